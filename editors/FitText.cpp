/*
 * Shrinks a widget's font in half-point steps until a sample text fits a pixel width; FitLabel
 * applies this to a label's own text.
 */
#include "editors/FitText.h"

#include <QFontMetrics>
#include <QLabel>

void FitFont(QWidget *widget, const QString &sample, int maxWidth, double points)
{
    QFont font = widget->font();
    for (double size = points;; size -= 0.5) {
        font.setPointSizeF(size);
        // The loop stops at 6 pt even if the text is still too wide.
        if (size <= 6.0 || QFontMetrics(font).horizontalAdvance(sample) <= maxWidth)
            break;
    }
    widget->setFont(font);
}

void FitLabel(QLabel *label, int maxWidth, double points)
{
    FitFont(label, label->text(), maxWidth, points);
    label->adjustSize();
}
