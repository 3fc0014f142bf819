/*
 * Turns a read-only line edit into a bounded counter. Two auto-repeating buttons are stacked in a
 * layout, and an event filter sits on the edit. All of them go through SetPosition, which clamps
 * the value and writes the number back into the edit. The starting position is taken from the
 * edit's current text.
 */
#include "app/UpDown.h"

#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

TUpDown::TUpDown(QLineEdit *edit, int minimum, int maximum, QWidget *parent)
    : QWidget(parent), fEdit(edit), fMinimum(minimum), fMaximum(maximum), fPosition(minimum)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fUp = new QToolButton(this);
    fUp->setArrowType(Qt::UpArrow);
    fUp->setAutoRepeat(true);
    fDown = new QToolButton(this);
    fDown->setArrowType(Qt::DownArrow);
    fDown->setAutoRepeat(true);
    for (QToolButton *button : {fUp, fDown}) {
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // NoFocus keeps keyboard focus on the edit, where the key filter works.
        button->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(button);
    }
    connect(fUp, &QToolButton::clicked, this, [this] { SetPosition(fPosition + 1); });
    connect(fDown, &QToolButton::clicked, this, [this] { SetPosition(fPosition - 1); });
    fEdit->setReadOnly(true);
    fEdit->installEventFilter(this);
    // toInt yields 0 for text that is not a number, and that 0 is then clamped into the range.
    SetPosition(fEdit->text().toInt());
}

void TUpDown::SetPosition(int position)
{
    fPosition = std::clamp(position, fMinimum, fMaximum);
    fEdit->setText(QString::number(fPosition));
}

bool TUpDown::eventFilter(QObject *watched, QEvent *event)
{
    // While the widget is disabled, keys and wheel events pass through untouched.
    if (watched == fEdit && isEnabled()) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Page keys move by 10: at 95 in a range of 0..100, PageUp gives 100 after clamping.
            const int step = key == Qt::Key_Up ? 1 : key == Qt::Key_Down ? -1
                           : key == Qt::Key_PageUp ? 10 : key == Qt::Key_PageDown ? -10 : 0;
            if (step != 0) {
                SetPosition(fPosition + step);
                return true;
            }
        } else if (event->type() == QEvent::Wheel) {
            const int delta = static_cast<QWheelEvent *>(event)->angleDelta().y();
            if (delta != 0)
                SetPosition(fPosition + (delta > 0 ? 1 : -1));
            // Wheel events over the edit are always consumed, even with a zero delta; each nonzero
            // event moves one step, whatever its size.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
