/*
 * Runs the modal credential-code dialog. ReadCredentialCode resets the controls, preselects the
 * image's device address and waits in exec. Button1Click asks for confirmation, checks the port,
 * drains the device through a TCredentialReader and then starts the 100 ms PollTimer. Each tick
 * calls PollOnce until a code arrives, the reader stops or the device stops responding. The dialog
 * is accepted only when a code was read, and ReadCredentialCode returns that code or an empty
 * text.
 */
#include "app/KeyCode.h"

#include "app/UpDown.h"
#include "config/ConfigImage.h"
#include "config/TextTables.h"
#include "device/CredentialReader.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

TfKeyCode::TfKeyCode(QWidget *mainWindow, TRSSession &session, TConfigImage &image, TOperationUi &messages)
    : QDialog(mainWindow), fMainWindow(mainWindow), fSession(session), fImage(image), fUi(messages)
{
    setObjectName(QStringLiteral("fKeyCode"));
    setModal(true);
    setFixedSize(300, 150);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(16, 18, 150, 20);
    meAdress = new QLineEdit(QStringLiteral("1"), this);
    meAdress->setObjectName(QStringLiteral("meAdress"));
    meAdress->setGeometry(170, 16, 50, 24);
    meAdress->setAlignment(Qt::AlignRight);
    // The address can be set from 1 to 127.
    udAdress = new TUpDown(meAdress, 1, 127, this);
    udAdress->setObjectName(QStringLiteral("udAdress"));
    udAdress->setGeometry(220, 16, 18, 24);
    LabelWait = new QLabel(this);
    LabelWait->setObjectName(QStringLiteral("LabelWait"));
    LabelWait->setGeometry(16, 54, 268, 20);
    LabelWait->hide();
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(16, 58, 268, 14);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->hide();
    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(52, 104, 90, 28);
    Button2 = new QPushButton(this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(158, 104, 90, 28);
    for (QPushButton *b : {Button1, Button2})
        b->setAutoDefault(false);
    PollTimer = new QTimer(this);
    PollTimer->setObjectName(QStringLiteral("PollTimer"));
    PollTimer->setInterval(100);
    connect(Button1, &QPushButton::clicked, this, &TfKeyCode::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfKeyCode::Button2Click);
    connect(PollTimer, &QTimer::timeout, this, &TfKeyCode::PollTimerTick);
}

TfKeyCode::~TfKeyCode() = default;

void TfKeyCode::ApplyLanguage()
{
    Label1->setText(Caption(65));
    LabelWait->setText(Caption(66));
    Button1->setText(Caption(67));
    Button2->setText(Caption(68));
}

QString TfKeyCode::ReadCredentialCode()
{
    CenterOver(this, fMainWindow);
    fPolling = false;
    PollTimer->stop();
    udAdress->setEnabled(true);
    meAdress->setEnabled(true);
    Button1->setEnabled(true);
    LabelWait->hide();
    ProgressBar1->hide();
    fResult.clear();
    fUi.Reset();
    // An address of 0 in the image leaves the spin box at its last position.
    if (fImage.DeviceAddress != 0)
        udAdress->SetPosition(fImage.DeviceAddress);
    exec();
    fReader.reset();
    return fResult;
}

void TfKeyCode::Button1Click()
{
    // Any answer other than Yes leaves the dialog unchanged.
    if (fUi.ShowMessage(TMessageKind::Warning, Message(34), TMessageButtons::YesNo) != TMessageAnswer::Yes)
        return;
    udAdress->setEnabled(false);
    meAdress->setEnabled(false);
    Button1->setEnabled(false);
    if (PortUsable && !PortUsable()) {
        Finish();
        return;
    }
    // The spin box range of 1..127 fits in a byte, so the cast keeps the value.
    const auto a = static_cast<uint8_t>(udAdress->Position());
    ReportBusy(true);
    LabelWait->show();
    // Lets the wait label paint before the drain starts, while keeping clicks and keys from
    // reaching the dialog.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    fReader = std::make_unique<TCredentialReader>(fSession, fUi, SelectedPort ? SelectedPort() : 1);
    if (fReader->StartDrain(a) != TDrainResult::Drained) {
        Finish(); // message 35 has been shown, or the user cancelled
        return;
    }
    LabelWait->hide();
    fPolling = true;
    ProgressBar1->setValue(0);
    ProgressBar1->show();
    PollTimer->start(100);
}

void TfKeyCode::Button2Click()
{
    // RequestCancel goes out first so that a wait going through fUi ends too; when no polling is
    // running, the dialog closes at once.
    fUi.RequestCancel();
    if (fPolling) {
        fPolling = false; // the next tick closes the dialog
        return;
    }
    Finish();
}

void TfKeyCode::PollTimerTick()
{
    // The processEvents call below can deliver another timeout before this tick ends; this flag
    // makes that nested tick return at once.
    if (fInTick)
        return;
    fInTick = true;
    // Moves 5 per tick and wraps to 0 on reaching 100: 95 + 5 gives 0, so one sweep takes 20
    // ticks, which is 2 s at 100 ms.
    int position = ProgressBar1->value() + 5;
    ProgressBar1->setValue(position >= 100 ? 0 : position);
    QCoreApplication::processEvents();
    if (!fPolling || !fReader) {
        fInTick = false;
        Finish();
        return;
    }
    const TPollResult result = fReader->PollOnce();
    // Cleared before the result is handled so that the next tick can run.
    fInTick = false;
    switch (result) {
    case TPollResult::KeepPolling:
        return;
    case TPollResult::GotCode:
        fResult = fReader->Code();
        Finish();
        return;
    case TPollResult::Stopped:
    case TPollResult::NotResponding:
        Finish();
        return;
    }
}

void TfKeyCode::ReportBusy(bool busy)
{
    // Repeated calls with the same value are dropped, so OnBusy sees each change once even though
    // Finish and done both report false.
    if (busy == fBusyReported)
        return;
    fBusyReported = busy;
    if (OnBusy)
        OnBusy(busy);
}

void TfKeyCode::Finish()
{
    PollTimer->stop();
    fPolling = false;
    ReportBusy(false);
    // Calls the base done directly, so the override's RequestCancel is not sent here; nothing is
    // closed when the dialog is not shown.
    if (isVisible())
        QDialog::done(fResult.isEmpty() ? Rejected : Accepted);
}

// Reached by Escape, the close box and accept or reject; stopping the timer here keeps ticks from
// running after the dialog has closed.
void TfKeyCode::done(int result)
{
    // Closing by any means stops the polling.
    fPolling = false;
    PollTimer->stop();
    fUi.RequestCancel();
    ReportBusy(false);
    QDialog::done(result);
}
