#pragma once
// What the modal dialogs share: centring over the main window, and the
// operation interface a dialog hands to the device operation it drives
// (messages go through the main window's, the dialog's stop button sets the
// cancel request, pending events run so that button works).

#include "device/OperationUi.h"

#include <functional>

class QWidget;

// left = main left + (main width - dialog width) / 2, likewise for the top,
// rounded.
void CenterOver(QWidget *dialog, const QWidget *mainWindow);

class TDialogUi : public TOperationUi {
public:
    explicit TDialogUi(TOperationUi &messages) : fMessages(messages) {}

    void ProgressStart(int) override {}
    void ProgressStep(int) override {}
    void ProgressEnd() override {}
    void SetBusy(bool) override {}
    TMessageAnswer ShowMessage(TMessageKind kind, const QString &text, TMessageButtons buttons) override
    {
        return fMessages.ShowMessage(kind, text, buttons);
    }
    // Runs every pending event, user input included: the dialog's stop or
    // cancel button is read here.
    void ProcessEvents() override;
    // Lets pending events run first, so a press of the stop button made
    // while an operation is busy is seen between two of its requests.
    bool Cancelled() const override;

    void RequestCancel() { fCancelRequested = true; }
    void Reset() { fCancelRequested = false; }

private:
    TOperationUi &fMessages;
    bool fCancelRequested = false;
};
