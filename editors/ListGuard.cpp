/*
 * One application-wide event filter serves every combo box: Show events widen a list's popup,
 * Wheel events over a closed list are sent on to the scroll area the list stands in and are
 * swallowed, and ToolTip events show a clipped current text whole. TPlainList draws only the frame
 * and then centres its text over an inset rectangle. ListTextRect and ListTextClipped measure that
 * rectangle for both kinds of list, so the tooltip decision matches what is actually drawn.
 */
#include "editors/ListGuard.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QHelpEvent>
#include <QPointer>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QToolTip>
#include <QWheelEvent>

namespace {

// The text keeps this much room from each side of a plain list.
constexpr int PlainListMargin = 2;

// Walks up the parents to the nearest scroll area. It stops at the list's own window, so a list in
// a dialog never scrolls a page of the window behind it. Returns null when there is none.
QAbstractScrollArea *PageUnder(QWidget *widget)
{
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w))
            return area;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

class TListGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Show is checked for any object, not only combo boxes, because a popup is a separate
        // top-level widget. Returning false lets the popup show normally.
        if (event->type() == QEvent::Show) {
            WidenPopup(watched);
            return false;
        }
        // The filter sees every event of the application, so all other types leave at once.
        if (event->type() != QEvent::Wheel && event->type() != QEvent::ToolTip)
            return false;
        auto *list = qobject_cast<QComboBox *>(watched);
        if (!list)
            return false;
        if (event->type() == QEvent::Wheel)
            return Wheel(list, static_cast<QWheelEvent *>(event));
        return ToolTip(list, static_cast<QHelpEvent *>(event));
    }

private:
    // A list's popup is as wide as its longest item (and never narrower
    // than the list).
    static void WidenPopup(QObject *watched)
    {
        auto *popup = qobject_cast<QWidget *>(watched);
        if (!popup || !popup->isWindow())
            return;
        auto *list = qobject_cast<QComboBox *>(popup->parent());
        // This accepts only the window that holds the list's own view, not any other top-level
        // widget whose parent is a combo box.
        if (!list || list->view()->window() != popup)
            return;
        QAbstractItemView *view = list->view();
        // For example, widest item 150 plus two 1-pixel frames gives 152. With more items than
        // maxVisibleItems, add a scroll bar of, say, 16 for 168. If the popup is 4 pixels wider
        // than its view, that gives 172. The popup only grows here and never shrinks.
        int need = view->sizeHintForColumn(0) + 2 * view->frameWidth();
        if (list->count() > list->maxVisibleItems())
            need += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
        need += popup->width() - view->width();
        if (popup->width() < need)
            popup->resize(need, popup->height());
    }

    // The wheel goes to the page under the list; the list never sees it.
    static bool Wheel(QComboBox *list, QWheelEvent *event)
    {
        QAbstractScrollArea *area = PageUnder(list);
        // With no page to scroll, the wheel is still swallowed, so the list's value stays
        // unchanged.
        if (!area)
            return true;
        QWidget *viewport = area->viewport();
        // The position is mapped into the viewport's coordinates so the page sees the wheel at the
        // same screen point. Every other field is copied, and sendEvent delivers the event
        // synchronously.
        const QPointF position = list->mapTo(viewport, event->position());
        QWheelEvent forwarded(position, event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                              event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                              event->source(), event->pointingDevice());
        QCoreApplication::sendEvent(viewport, &forwarded);
        return true;
    }

    // A list with a tooltip of its own keeps it; otherwise a clipped text
    // is shown whole.
    static bool ToolTip(QComboBox *list, QHelpEvent *event)
    {
        // Returning false lets Qt show the list's own tooltip as usual.
        if (!list->toolTip().isEmpty())
            return false;
        if (ListTextClipped(list))
            QToolTip::showText(event->globalPos(), list->currentText(), list);
        else
            QToolTip::hideText();
        return true;
    }
};

} // namespace

void InstallListGuard()
{
    // The guard's parent is qApp, so it is deleted with the application and the QPointer goes
    // null. A call under a later application installs it again, and a call before qApp exists
    // installs nothing.
    static QPointer<TListGuard> guard;
    if (guard || !qApp)
        return;
    guard = new TListGuard(qApp);
    qApp->installEventFilter(guard);
}

QRect TPlainList::TextRect() const
{
    // For a 37-pixel list this leaves 33 pixels of text width, 2 on each side.
    return rect().adjusted(PlainListMargin, 0, -PlainListMargin, 0);
}

void TPlainList::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Only the frame is drawn, and the text and icon are cleared, so the style paints neither its
    // own text nor the arrow. The text is then centred over TextRect in the button text colour,
    // greyed when disabled.
    option.subControls = QStyle::SC_ComboBoxFrame;
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.setFont(font());
    painter.drawItemText(TextRect(), Qt::AlignCenter, palette(), isEnabled(), currentText(),
                         QPalette::ButtonText);
}

QRect ListTextRect(const QComboBox *list)
{
    if (const auto *plain = qobject_cast<const TPlainList *>(list))
        return plain->TextRect();
    QStyleOptionComboBox option;
    // For an ordinary list, the option is rebuilt from its state (palette, font, editable, frame)
    // and the style is asked where its edit field lies.
    option.initFrom(list);
    option.editable = list->isEditable();
    option.frame = list->hasFrame();
    option.subControls = QStyle::SC_All;
    return list->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, list);
}

bool ListTextClipped(const QComboBox *list)
{
    const QString text = list->currentText();
    // An empty text never counts as clipped. Otherwise the text's advance in the list's font is
    // compared with the text width: for example, a 40-pixel text in a 33-pixel plain list is
    // clipped.
    if (text.isEmpty())
        return false;
    return list->fontMetrics().horizontalAdvance(text) > ListTextRect(list).width();
}
