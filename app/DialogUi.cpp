/*
 * Centres a dialog over the main window's frame, and gives dialogs a cancel check that first lets
 * pending events, a stop-button click among them, run.
 */
#include "app/DialogUi.h"

#include <QCoreApplication>
#include <QWidget>
#include <cmath>

void CenterOver(QWidget *dialog, const QWidget *mainWindow)
{
    if (!mainWindow)
        return;
    const QRect main = mainWindow->frameGeometry();
    const QSize size = dialog->size();
    // Example: a frame at left 100 and 1008 wide with a dialog 200 wide gives 100 + 404 = 504.
    const int left = main.left() + static_cast<int>(std::lround((main.width() - size.width()) / 2.0));
    const int top = main.top() + static_cast<int>(std::lround((main.height() - size.height()) / 2.0));
    dialog->move(left, top);
}

void TDialogUi::ProcessEvents()
{
    QCoreApplication::processEvents();
}

bool TDialogUi::Cancelled() const
{
    QCoreApplication::processEvents();
    return fCancelRequested;
}
