#pragma once
// The credential code dialog: reads the code of a key or card presented to a
// reader attached to the device. The device's stored events are read out and
// discarded first, then new events are polled every 100 ms until one carries
// a code.

#include "app/DialogUi.h"

#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class TConfigImage;
class TCredentialReader;
class TRSSession;
class TUpDown;

class TfKeyCode : public QDialog {
    Q_OBJECT
public:
    TfKeyCode(QWidget *mainWindow, TRSSession &session, TConfigImage &image, TOperationUi &messages);
    ~TfKeyCode() override;

    std::function<int()> SelectedPort;
    // Asked before the events are read: whether the selected port can be used
    // (it tells the user what is wrong itself when it cannot).
    std::function<bool()> PortUsable;
    // Told when the device is being read (true) and when that ends (false).
    std::function<void(bool)> OnBusy;

    // Captions 65..68.
    void ApplyLanguage();

    // Opens the dialog and returns the code read (16 characters) or an empty
    // text.
    QString ReadCredentialCode();

    bool Polling() const { return fPolling; }

    // The read and cancel buttons and the poll tick.
    void Button1Click();
    void Button2Click();
    void PollTimerTick();

    QLabel *Label1;
    QLineEdit *meAdress;
    TUpDown *udAdress;
    QLabel *LabelWait;
    QProgressBar *ProgressBar1;
    QPushButton *Button1;
    QPushButton *Button2;
    QTimer *PollTimer;

public slots:
    void done(int result) override;

private:
    void Finish();

    QWidget *fMainWindow;
    TRSSession &fSession;
    TConfigImage &fImage;
    TDialogUi fUi;
    std::unique_ptr<TCredentialReader> fReader;
    bool fPolling = false;
    bool fInTick = false;
    bool fBusyReported = false;
    void ReportBusy(bool busy);
    QString fResult;
};
