/*
 * Builds the 60 partition cells of the partition page on a fixed pixel grid, gives them captions
 * and list items from the working tables, enables the button controls by device model, and maps
 * list positions to stored codes and back. BuildParamObjPage must run before ParamObjPageLanguage
 * and ParamObjModelRule, because both only touch the widgets it stored in the page. The two code
 * arrays follow the order in which the lists show their items, so a list's current index is a
 * position in them.
 */
#include "editors/PartitionPage.h"

#include "config/TextTables.h"
#include "editors/FitText.h"
#include "editors/NumberEdits.h"

#include <QScrollArea>

namespace {

// The index into this array is the type list position, and the entry is the code stored for it;
// for example, position 13 stores code 17.
constexpr std::array<uint8_t, 16> PartitionTypeCodes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 20, 21};
// Position 0 stores 0 and positions 1..7 store 9..15. ButtonFunctionPosition computes the inverse
// as code - 8 instead of searching this array, so the two must change together.
constexpr std::array<uint8_t, 8> ButtonFunctionCodes{0, 9, 10, 11, 12, 13, 14, 15};

QFont CellFont(int points, bool bold)
{
    QFont font;
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

QLabel *CellLabel(QWidget *parent, int x, int y, int points, const QColor &colour)
{
    auto *label = new QLabel(parent);
    label->setFont(CellFont(points, true));
    // The colour of an enabled label; a disabled one greys out with its list.
    QPalette palette = label->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, colour);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    label->setPalette(palette);
    label->move(x, y);
    return label;
}

QComboBox *CellList(QWidget *parent, int x, int y, int w, int h)
{
    auto *list = new QComboBox(parent);
    list->setEditable(false);
    list->setFont(CellFont(9, false));
    list->setGeometry(x, y, w, h);
    return list;
}

QFrame *Separator(QWidget *parent, int x, int y, int w, int h)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::Box);
    line->setFrameShadow(QFrame::Sunken);
    line->setLineWidth(1);
    line->setGeometry(x, y, w, h);
    return line;
}

void FillList(QComboBox *list, const std::vector<TCodedItem> &items)
{
    // The selection is kept across a refill, such as a language change, by index and not by text.
    // An index that is out of range for the new items is not applied.
    const int position = list->currentIndex();
    list->clear();
    for (const TCodedItem &item : items)
        list->addItem(item.Name);
    if (position >= 0 && position < list->count())
        list->setCurrentIndex(position);
}

} // namespace

void BuildParamObjPage(TParamObjPage &page, QScrollArea *scrollBox)
{
    auto *contents = new QWidget;
    contents->setObjectName(QStringLiteral("ScrollBox1Contents"));
    contents->setFixedSize(5 * ObjColumnWidth, 12 * ObjRowHeight);
    // Cells run down each column first: cell i is in column i / 12 and row i % 12. So i = 13 sits
    // at x = 169, y = 72, and its widgets are named with 14.
    for (int i = 0; i < ObjCellCount; ++i) {
        const int x = ObjColumnWidth * (i / 12);
        const int y = ObjRowHeight * (i % 12);
        const QString n = QString::number(i + 1);
        page.ArrayLabelNumber[i] = CellLabel(contents, x + 2, y + 2, 11, QColor(0, 0, 255));
        page.ArrayLabelNumber[i]->setObjectName(QStringLiteral("ArrayLabelNumber") + n);
        page.ArrayLabelLabel[i] = CellLabel(contents, x + 73, y + 2, 11, Qt::black);
        page.ArrayLabelLabel[i]->setObjectName(QStringLiteral("ArrayLabelLabel") + n);
        auto *edit = new TEditNumberEdit(contents);
        edit->setObjectName(QStringLiteral("ArrayEditNumber") + n);
        edit->setFont(CellFont(9, false));
        // ParamObjPageLanguage sizes the captions from these x offsets (73, 133, 34, 40), so
        // moving a control means changing both places.
        edit->setGeometry(x + 133, y + 1, 34, 21);
        // Starts at 0, the same value an empty text is corrected to.
        edit->setText(QStringLiteral("0"));
        page.ArrayEditNumber[i] = edit;
        page.ArrayLabelInd[i] = CellLabel(contents, x + 2, y + 24, 10, Qt::black);
        page.ArrayLabelInd[i]->setObjectName(QStringLiteral("ArrayLabelInd") + n);
        page.ArrayComboBoxType[i] = CellList(contents, x + 34, y + 23, 133, 21);
        page.ArrayComboBoxType[i]->setObjectName(QStringLiteral("ArrayComboBoxType") + n);
        page.ArrayLabelBut[i] = CellLabel(contents, x + 2, y + 46, 11, Qt::black);
        page.ArrayLabelBut[i]->setObjectName(QStringLiteral("ArrayLabelBut") + n);
        page.ArrayComboBoxBut[i] = CellList(contents, x + 40, y + 45, 126, 21);
        page.ArrayComboBoxBut[i]->setObjectName(QStringLiteral("ArrayComboBoxBut") + n);
    }
    // One vertical line per column at its right edge (x + 167, 2 px wide, the rest of the 169 px
    // column), and one horizontal line under each row at y + 68.
    for (int k = 0; k < 5; ++k)
        page.ArrayPanelVert[k] = Separator(contents, ObjColumnWidth * k + 167, 0, 2, 860);
    for (int k = 0; k < 12; ++k)
        page.ArrayPanelHoriz[k] = Separator(contents, 0, ObjRowHeight * k + 68, 844, 2);
    scrollBox->setWidget(contents);
}

void ParamObjPageLanguage(TParamObjPage &page)
{
    const TTextTables &tables = WorkingTables();
    for (int i = 0; i < ObjCellCount; ++i) {
        // Each caption fits the room left of the next control of its cell.
        page.ArrayLabelNumber[i]->setText(Caption(15) + QLatin1Char(' ') + QString::number(i + 1));
        // Each width is the gap from the label's x to the next control's x, minus margins. The
        // number label at x + 2 gets 73 - 2 - 2 = 69 px before the next label at x + 73.
        FitLabel(page.ArrayLabelNumber[i], 73 - 2 - 2, 11);
        page.ArrayLabelLabel[i]->setText(Caption(16));
        FitLabel(page.ArrayLabelLabel[i], 133 - 73 - 1, 11);
        page.ArrayLabelInd[i]->setText(Caption(17));
        FitLabel(page.ArrayLabelInd[i], 34 - 2 - 1, 10);
        page.ArrayLabelBut[i]->setText(Caption(18));
        FitLabel(page.ArrayLabelBut[i], 40 - 2 - 1, 11);
        // Every cell gets the same items in both lists, and FillList keeps each cell's selection.
        FillList(page.ArrayComboBoxType[i], tables.PartitionTypes);
        FillList(page.ArrayComboBoxBut[i], tables.ButtonFunctions);
    }
}

void ParamObjModelRule(TParamObjPage &page, TDeviceModel model)
{
    // Only the VKD model has buttons; disabled lists keep their current selection.
    const bool buttons = model == TDeviceModel::VKD;
    for (int i = 0; i < ObjCellCount; ++i) {
        page.ArrayLabelBut[i]->setEnabled(buttons);
        page.ArrayComboBoxBut[i]->setEnabled(buttons);
    }
}

int PartitionTypePosition(uint8_t code)
{
    // A linear search over the 16 codes. An unknown code falls back to position 0, so passing that
    // position through PartitionTypeCode gives 0, not the original code.
    for (size_t p = 0; p < PartitionTypeCodes.size(); ++p)
        if (PartitionTypeCodes[p] == code)
            return static_cast<int>(p);
    return 0;
}

uint8_t PartitionTypeCode(int position)
{
    // No selection (-1) or a position past the array stores 0.
    if (position < 0 || position >= static_cast<int>(PartitionTypeCodes.size()))
        return 0;
    return PartitionTypeCodes[static_cast<size_t>(position)];
}

int ButtonFunctionPosition(uint8_t code)
{
    // Example: code 12 shows position 4; codes 1..8 and codes above 15 show position 0.
    return code >= 9 && code <= 15 ? code - 8 : 0;
}

uint8_t ButtonFunctionCode(int position)
{
    if (position < 0 || position >= static_cast<int>(ButtonFunctionCodes.size()))
        return 0;
    return ButtonFunctionCodes[static_cast<size_t>(position)];
}
