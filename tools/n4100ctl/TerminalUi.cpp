/*
 * Implements the terminal side of a device operation, with all output going to standard error.
 * Draw, Status and ClearLine share fLineShown, so any message first erases the last progress or
 * status line and the line is wiped again when the object is destroyed. The bar is drawn only when
 * standard error is a terminal, and it is redrawn only when the whole percentage changes. A
 * confirmation is answered by assumeYes, by the terminal on standard input, or else by refusal. A
 * SIGINT handler sets one process-wide flag, and Cancelled reads that flag.
 */
#include "tools/n4100ctl/TerminalUi.h"

#include <QCoreApplication>
#include <QTextStream>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// This flag is shared by every TTerminalUi and written from the signal handler, hence atomic.
// Nothing resets it, so once Ctrl-C is pressed every later Cancelled() call returns true.
std::atomic<bool> gInterrupted{false};

// It restores the default SIGINT action, so a second Ctrl-C is not caught and ends the process.
extern "C" void OnInterrupt(int)
{
    gInterrupted.store(true);
    // The next Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

// The text is converted to the local 8-bit encoding and flushed at once, because the progress and
// status lines end in no newline and would otherwise stay buffered.
void Put(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

constexpr int BarWidth = 40;

} // namespace

TTerminalUi::TTerminalUi(bool assumeYes) : fAssumeYes(assumeYes), fTerminal(isatty(STDERR_FILENO) == 1)
{
}

TTerminalUi::~TTerminalUi()
{
    ClearLine();
}

void TTerminalUi::InstallInterruptHandler()
{
    std::signal(SIGINT, OnInterrupt);
}

void TTerminalUi::ClearLine()
{
    if (fTerminal && fLineShown) {
        // The carriage return plus the erase-to-end-of-line sequence blanks the bar or status line
        // before the next output.
        Put(QStringLiteral("\r\033[K"));
        fLineShown = false;
    }
}

void TTerminalUi::Draw()
{
    if (!fTerminal || fMaximum <= 0)
        return;
    // The position is clamped so that steps overshooting the maximum show 100%. The 100LL product
    // avoids int overflow with large maxima. Example: position 37 of 200 gives 18%, so 40*18/100 =
    // 7 '#' and 33 '.'.
    const int position = std::min(fPosition, fMaximum);
    const int percent = static_cast<int>(100LL * position / fMaximum);
    if (percent == fDrawnPercent)
        return;
    fDrawnPercent = percent;
    const int filled = BarWidth * percent / 100;
    Put(QStringLiteral("\r[%1%2] %3%")
            .arg(QString(filled, QLatin1Char('#')), QString(BarWidth - filled, QLatin1Char('.')))
            .arg(percent, 3));
    fLineShown = true;
}

void TTerminalUi::ProgressStart(int maximum)
{
    fMaximum = maximum;
    fPosition = 0;
    // Setting this to -1 makes the first Draw print even at 0%, since no real percentage equals
    // -1.
    fDrawnPercent = -1;
    Draw();
}

void TTerminalUi::ProgressStep(int by)
{
    fPosition += by;
    Draw();
}

void TTerminalUi::ProgressEnd()
{
    // With a maximum of 0, later Draw calls do nothing until the next ProgressStart.
    fMaximum = 0;
    ClearLine();
}

void TTerminalUi::SetBusy(bool) {}

void TTerminalUi::Status(const QString &text)
{
    if (!fTerminal)
        return;
    Put(QStringLiteral("\r\033[K") + text);
    fLineShown = true;
}

void TTerminalUi::Error(const QString &text)
{
    ClearLine();
    Put(text + QLatin1Char('\n'));
}

TMessageAnswer TTerminalUi::ShowMessage(TMessageKind kind, const QString &text, TMessageButtons buttons)
{
    ClearLine();
    // After a port loss has been printed once, every later error message of this object is
    // swallowed and answered Ok.
    if (kind == TMessageKind::Error && PortLoss) {
        if (fPortLossReported)
            return TMessageAnswer::Ok;
        const QString loss = PortLoss();
        if (!loss.isEmpty()) {
            fPortLossReported = true;
            Put(loss + QLatin1Char('\n'));
            return TMessageAnswer::Ok;
        }
    }
    if (buttons == TMessageButtons::Ok) {
        fLastNotice = text;
        Put(text + QLatin1Char('\n'));
        return TMessageAnswer::Ok;
    }
    // Refusing means No for a Yes/No question and Cancel for the other button sets.
    const TMessageAnswer refusal =
        buttons == TMessageButtons::YesNo ? TMessageAnswer::No : TMessageAnswer::Cancel;
    if (fAssumeYes)
        return TMessageAnswer::Yes;
    Put(text + QStringLiteral(" [y/N] "));
    // Without a terminal on standard input nobody can answer, so the prompt line is ended and the
    // question is refused.
    if (isatty(STDIN_FILENO) != 1) {
        Put(QStringLiteral("\n"));
        return refusal;
    }
    QTextStream in(stdin);
    const QString reply = in.readLine().trimmed().toLower();
    // The reply is trimmed and lowercased before comparison; an empty reply or any other word
    // refuses.
    const bool yes = reply == QLatin1String("y") || reply == QLatin1String("yes")
        || reply == QStringLiteral("д") || reply == QStringLiteral("да");
    return yes ? TMessageAnswer::Yes : refusal;
}

void TTerminalUi::ProcessEvents()
{
    QCoreApplication::processEvents();
}

bool TTerminalUi::Cancelled() const
{
    return gInterrupted.load();
}
