#pragma once
// Busy means busy: while a device operation runs, the mouse and the keyboard
// do nothing in the main window. Their events are dropped as they arrive,
// not kept for later, so nothing the user clicked during a read replays
// after it; a busy cursor shows over the window. Other windows (the search
// dialog's stop button, the credential dialog's Cancel, a message box) keep
// working.

#include <QObject>
#include <QPointer>

class QWidget;

class TBusyInput : public QObject {
public:
    explicit TBusyInput(QWidget *window);
    ~TBusyInput() override;

    // Nests: busy until as many SetBusy(false) as SetBusy(true).
    void SetBusy(bool busy);
    bool Busy() const { return fDepth > 0; }

    // Whether the event is user input (mouse, wheel, keys, shortcuts, touch).
    static bool IsUserInput(const QEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> fWindow;
    int fDepth = 0;
};
