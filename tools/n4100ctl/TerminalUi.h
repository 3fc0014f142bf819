#pragma once
// The terminal side of a device operation: a progress bar on standard error
// (only when it is a terminal), messages on standard error, confirmations
// answered by --yes or asked on the terminal, and Ctrl-C as the cancel request.

#include "device/OperationUi.h"

#include <QString>

#include <functional>

class TTerminalUi : public TOperationUi {
public:
    // assumeYes: every confirmation is answered with Yes without asking.
    explicit TTerminalUi(bool assumeYes);
    ~TTerminalUi() override;

    void ProgressStart(int maximum) override;
    void ProgressStep(int by) override;
    void ProgressEnd() override;
    void SetBusy(bool busy) override;
    TMessageAnswer ShowMessage(TMessageKind kind, const QString &text,
                               TMessageButtons buttons) override;
    void ProcessEvents() override;
    bool Cancelled() const override;

    // A one-line status (e.g. the address being searched) shown in place of
    // the progress bar; nothing when standard error is not a terminal.
    void Status(const QString &text);

    // Prints a line on standard error, clearing the progress line first.
    void Error(const QString &text);

    // Asked before an error message is shown: a non-empty text (the port
    // message of a port that was lost) is shown in its place, once; later
    // error messages of the same run are then left out, since they only
    // repeat the loss in other words ("the device is not responding").
    std::function<QString()> PortLoss;
    bool PortLossReported() const { return fPortLossReported; }

    // The text of the last message shown with only an OK button (a failure
    // or a notice), for a summary; empty when none was shown.
    QString LastNotice() const { return fLastNotice; }

    // Ctrl-C sets the cancel request; a second Ctrl-C ends the program.
    static void InstallInterruptHandler();

private:
    void Draw();
    void ClearLine();

    bool fAssumeYes;
    bool fTerminal;
    int fMaximum = 0;
    int fPosition = 0;
    int fDrawnPercent = -1;
    bool fLineShown = false;
    bool fPortLossReported = false;

    QString fLastNotice;
};
