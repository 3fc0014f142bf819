#pragma once
// What a device operation needs from whoever runs it.
//
// The operations (search, read, write, credential code reading) know nothing of
// widgets or terminals. They report progress, ask confirmations, show messages
// and let pending events run through this one interface; the window implements
// it with its progress bar and message boxes, the command-line tool with a
// terminal progress bar, prompts and --yes. A cancel request (the search's
// start/stop button, the credential dialog's Cancel, Ctrl-C in the terminal)
// is read back through Cancelled().

#include <QString>

// The four kinds of message box.
enum class TMessageKind { Warning, Error, Information, Confirmation };

// Buttons offered with a message; the answer is one of them.
enum class TMessageButtons { Ok, YesCancel, YesNo };
enum class TMessageAnswer { Ok, Yes, No, Cancel };

class TOperationUi {
public:
    virtual ~TOperationUi() = default;

    // Progress of a long operation: the range is set, then the position moves.
    virtual void ProgressStart(int maximum) = 0;
    virtual void ProgressStep(int by) = 0;
    virtual void ProgressEnd() = 0;

    // The six toolbar buttons are disabled while a device operation runs.
    virtual void SetBusy(bool busy) = 0;

    // Shows a message (text already composed from the working tables) and
    // returns the button pressed. Information and error boxes return Ok.
    virtual TMessageAnswer ShowMessage(TMessageKind kind, const QString &text,
                                       TMessageButtons buttons) = 0;

    // Lets pending user-interface events run (the stop buttons work through it).
    virtual void ProcessEvents() = 0;

    // True once the user asked to stop the running operation.
    virtual bool Cancelled() const = 0;
};
