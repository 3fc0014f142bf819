/*
 * Drives the status bar's two labels: the operation text stretches at the left and the port sits
 * at the right. Begin arms a read or write. Each ProgressStart opens the next part, with part 0
 * being the configuration bytes, and ProgressStep advances the count and redraws. Show returns to
 * the idle state, after which progress calls do nothing.
 */
#include "app/StatusLine.h"

#include "config/ConfigImage.h"
#include "config/TextTables.h"

#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QStatusBar>

#include <algorithm>
#include <array>

namespace {

// The configuration bytes below memory address n (0..ConfigSize): the read
// steps through all of memory in blocks, of which only these bytes count.
int UsedBytesBelow(int n)
{
    // Built once, on the first call: table[n] counts the used addresses in 0..n-1, so each lookup
    // takes constant time; with only addresses 0 and 2 used, the table starts 0,1,1,2.
    static const std::array<int, ConfigSize + 1> below = [] {
        std::array<int, ConfigSize + 1> table{};
        for (int k = 0; k < ConfigSize; ++k)
            table[k + 1] = table[k] + (InUsedMap(k) ? 1 : 0);
        return table;
    }();
    // Step sums past ConfigSize clamp to the last entry, the total of used bytes.
    return below[std::clamp(n, 0, ConfigSize)];
}

} // namespace

TStatusLine::TStatusLine(QMainWindow *window)
{
    QStatusBar *bar = window->statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    bar->setSizeGripEnabled(false);
    OperationLabel = new QLabel(bar);
    OperationLabel->setObjectName(QStringLiteral("StatusOperation"));
    OperationLabel->setTextFormat(Qt::PlainText);
    PortLabel = new QLabel(bar);
    PortLabel->setObjectName(QStringLiteral("StatusPort"));
    PortLabel->setTextFormat(Qt::PlainText);
    bar->addWidget(OperationLabel, 1);
    bar->addPermanentWidget(PortLabel);
}

void TStatusLine::SetPort(const QString &text)
{
    PortLabel->setText(text);
}

void TStatusLine::Show(const QString &text)
{
    fOperation = TStatusOperation::None;
    OperationLabel->setText(text);
}

QString TStatusLine::Text() const
{
    return OperationLabel->text();
}

void TStatusLine::Begin(TStatusOperation operation)
{
    fOperation = operation;
    fPart = -1;
    fValue = fMaximum = 0;
    fBytesDone = fBytesTotal = 0;
}

void TStatusLine::ProgressStart(int maximum)
{
    // Progress reports arriving before Begin, or after Show, are ignored.
    if (fOperation == TStatusOperation::None)
        return;
    ++fPart;
    fValue = 0;
    fSteps = 0;
    fMaximum = std::max(maximum, 0);
    // Only the first part sets the byte figures, so BytesDone and BytesTotal keep the
    // configuration counts through the code part.
    if (fPart == 0) {
        fBytesDone = 0;
        fBytesTotal = fMaximum;
    }
    ShowProgress();
}

void TStatusLine::ProgressStep(int by)
{
    if (fOperation == TStatusOperation::None)
        return;
    fSteps += by;
    // The read of the memory steps over every address and counts the
    // configuration bytes among them; every other part counts what it sends.
    const bool memoryRead = fOperation == TStatusOperation::Read && fPart == 0 && fMaximum == UsedByteCount;
    // A memory read turns the number of addresses stepped into the number of used bytes below
    // them: with addresses 0 and 2 used, 3 steps give 2. Either way the value is capped at
    // fMaximum.
    fValue = std::min(memoryRead ? UsedBytesBelow(fSteps) : fValue + by, fMaximum);
    if (fPart == 0)
        fBytesDone = fValue;
    ShowProgress();
}

void TStatusLine::ShowProgress()
{
    const bool read = fOperation == TStatusOperation::Read;
    QString text;
    if (fPart == 0) {
        text = StatusText(read ? TStatusText::Reading : TStatusText::Writing).arg(Number(fValue), Number(fMaximum));
    } else {
        // The read counts the codes' bytes, the write the codes themselves.
        const int unit = read ? CodeSize : 1;
        text = StatusText(read ? TStatusText::ReadingCodes : TStatusText::WritingCodes)
                   .arg(Number(fValue / unit), Number(fMaximum / unit));
    }
    OperationLabel->setText(text);
}

QString TStatusLine::Number(int n)
{
    // Digit grouping follows the working language: Russian grouping for Russian, English for any
    // other language.
    const QLocale locale(WorkingLanguage() == TLanguage::Russian ? QLocale::Russian : QLocale::English);
    return locale.toString(n);
}
