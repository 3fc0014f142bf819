#pragma once
// Pick-only lists that change nothing by accident and hide no text.
//
// One event filter on the application serves every list of the program (the
// pages and the dialogs):
// - a wheel turn over a closed list does not change its value: it scrolls the
//   page the list stands on (or does nothing where there is no such page); an
//   opened list still scrolls its own items, since its popup gets the wheel;
// - a closed list whose text does not fit shows the whole text as its tooltip.
// Qt already opens a list's popup as wide as its longest item.

#include <QComboBox>

// Installs the filter on the application once; later calls do nothing.
void InstallListGuard();

// A list that draws its text over the whole box, without the drop-down arrow:
// for lists too narrow for both (the 37-pixel colour lists). A click or a key
// still opens it as usual.
class TPlainList : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    // Where the text is drawn, in the list's own coordinates.
    QRect TextRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Where a list draws its text: the edit field of its style, or the whole box
// of a TPlainList.
QRect ListTextRect(const QComboBox *list);
// Whether the list's current text is wider than ListTextRect.
bool ListTextClipped(const QComboBox *list);
