/*
 * Blocks user input to one window while a device operation runs, using an application-wide event
 * filter and a wait cursor. SetBusy counts nested calls: the first true installs the filter and
 * sets the cursor, and the matching last false drains pending events, removes the filter and
 * restores the cursor. eventFilter swallows mouse, key, shortcut, touch and tablet events aimed at
 * that window or its native window, and menu-action shortcuts; all other events pass.
 */
#include "app/BusyInput.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

TBusyInput::TBusyInput(QWidget *window) : QObject(window), fWindow(window) {}

TBusyInput::~TBusyInput()
{
    // The filter is installed exactly while the depth is above zero; qApp may already be gone when
    // the window is destroyed at shutdown.
    if (fDepth > 0 && qApp)
        qApp->removeEventFilter(this);
}

void TBusyInput::SetBusy(bool busy)
{
    if (busy) {
        if (fDepth++ == 0) {
            qApp->installEventFilter(this);
            if (fWindow)
                fWindow->setCursor(Qt::WaitCursor);
        }
        return;
    }
    // A false with nothing pending is ignored, so the count never goes below zero.
    if (fDepth == 0)
        return;
    if (--fDepth == 0) {
        // Input that came in during the operation is dropped before the
        // window takes input again.
        QCoreApplication::processEvents();
        qApp->removeEventFilter(this);
        if (fWindow)
            fWindow->unsetCursor();
    }
}

bool TBusyInput::IsUserInput(const QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        return true;
    default:
        return false;
    }
}

bool TBusyInput::eventFilter(QObject *watched, QEvent *event)
{
    if (fDepth == 0 || !fWindow || !IsUserInput(event))
        return false;
    // A widget is judged by its top-level window, so every child of the guarded window is blocked
    // while other dialogs stay usable.
    if (auto *widget = qobject_cast<QWidget *>(watched))
        return widget->window() == fWindow;
    if (auto *window = qobject_cast<QWindow *>(watched))
        return window == fWindow->windowHandle();
    // A menu entry's keyboard shortcut (Ctrl+R, ...) is sent to the entry.
    if (event->type() == QEvent::Shortcut && qobject_cast<QAction *>(watched))
        return true;
    return false;
}
