/*
 * Builds two settings pages by hand at fixed pixel positions and stores every widget it creates in
 * the page structs. Separate functions fill the captions and lists in the working language and
 * enable fields by device model. ParamMainPageLanguage can run again on a language change because
 * it refills the lists while keeping their positions. SystemIndicatorPosition and
 * SystemIndicatorCode convert between a combo position and the indicator code at that position.
 */
#include "editors/DevicePage.h"

#include "app/Pictures.h"
#include "config/TextTables.h"
#include "editors/FitText.h"
#include "editors/NumberEdits.h"

#include <QFrame>

namespace {

// Position k of each system indicator combo stands for entry k here, and both conversion functions
// rely on this order.
constexpr std::array<uint8_t, 8> SystemIndicatorCodes{22, 23, 13, 14, 15, 16, 18, 19};
constexpr std::array<int, 8> SystemRowsY{165, 198, 230, 263, 295, 328, 360, 391};
// Top edge of each alarm time row in pixels; the labels sit one pixel lower to line up with the
// edits.
constexpr std::array<int, AlarmTimeCount> TimeRowsY{41, 66, 89, 113, 138, 162};
constexpr std::array<const char *, AlarmTimeCount> TimeNames{"Discharge", "Fire", "Panic",
                                                             "Intrusion", "Trouble", "Other"};
// Caption numbers of the six time labels, in TimeNames order.
constexpr std::array<int, AlarmTimeCount> TimeCaptions{48, 42, 43, 44, 45, 46};

QLabel *PageLabel(QWidget *parent, const QString &name, int x, int y)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPointSize(11);
    font.setBold(true);
    label->setFont(font);
    // The label is only placed here; it gets its text and fitting later through SetCaption.
    label->move(x, y);
    return label;
}

QCheckBox *PageCheck(QWidget *parent, const QString &name, int x, int y)
{
    auto *check = new QCheckBox(parent);
    check->setObjectName(name);
    check->setGeometry(x, y, 20, 20);
    return check;
}

void Line(QWidget *parent, int x, int y, int w, int h)
{
    auto *line = new QFrame(parent);
    // A 2-pixel sunken box serves as a horizontal or vertical separator line.
    line->setFrameShape(QFrame::Box);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(x, y, w, h);
}

// Caption n on a label that must end before x = right.
void SetCaption(QLabel *label, int caption, int right, double points = 11)
{
    label->setText(Caption(caption));
    // The width available is right minus the label's x minus a 4-pixel gap, so LabelMainPin at x 8
    // with right 339 gets 327.
    FitLabel(label, right - label->x() - 4, points);
}

} // namespace

void BuildParamMainPage(TParamMainPage &page, QWidget *pageMain)
{
    QWidget *p = pageMain;
    page.LabelMainPin = PageLabel(p, QStringLiteral("LabelMainPin"), 8, 18);
    page.MainParamPin = new TMainParamPinEdit(p);
    page.MainParamPin->setObjectName(QStringLiteral("MainParamPin"));
    page.MainParamPin->setGeometry(339, 16, 81, 21);

    page.LabelMain2U = PageLabel(p, QStringLiteral("LabelMain2U"), 8, 41);
    page.MainParam2U = PageCheck(p, QStringLiteral("MainParam2U"), 407, 41);
    page.LabelMainSeeDuress = PageLabel(p, QStringLiteral("LabelMainSeeDuress"), 8, 65);
    page.MainParamSeeDuress = PageCheck(p, QStringLiteral("MainParamSeeDuress"), 407, 65);
    page.LabelMainSpeeker = PageLabel(p, QStringLiteral("LabelMainSpeeker"), 8, 89);
    page.MainParamBell = PageCheck(p, QStringLiteral("MainParamBell"), 407, 89);
    page.LabelMainMute = PageLabel(p, QStringLiteral("LabelMainMute"), 8, 117);
    page.MainParamReset = PageCheck(p, QStringLiteral("MainParamReset"), 407, 117);
    Line(p, 0, 146, 433, 2);

    for (int k = 0; k < SystemIndicatorCount; ++k) {
        // Row numbers are zero-padded to two digits: row 0 becomes "01", giving LabelMainSys01 and
        // System01ParamType.
        const QString n = QStringLiteral("%1").arg(k + 1, 2, 10, QLatin1Char('0'));
        page.LabelMainSys[k] = PageLabel(p, QStringLiteral("LabelMainSys") + n, 7, SystemRowsY[k] + 2);
        auto *list = new QComboBox(p);
        list->setObjectName(QStringLiteral("System") + n + QStringLiteral("ParamType"));
        list->setGeometry(293, SystemRowsY[k], 129, 22);
        page.SystemParamType[k] = list;
    }
    Line(p, 0, 428, 433, 2);
    Line(p, 433, 0, 2, 430);

    page.LabelMainTime = PageLabel(p, QStringLiteral("LabelMainTime"), 450, 16);
    for (int t = 0; t < AlarmTimeCount; ++t) {
        const QString name = QString::fromLatin1(TimeNames[t]);
        page.LabelTime[t] = PageLabel(p, QStringLiteral("LabelMainTime") + name, 450, TimeRowsY[t] + 1);
        auto *edit = new TMainParamTimeEdit(p);
        edit->setObjectName(QStringLiteral("MainParamTime") + name);
        edit->setGeometry(709, TimeRowsY[t], 30, 21);
        edit->setText(QStringLiteral("0"));
        page.ParamTime[t] = edit;
    }
    page.LabelMainTimeFireAdd = PageLabel(p, QStringLiteral("LabelMainTimeFireAdd"), 754, 67);
    // The note beside the fire time is smaller and not bold; SetCaption later fits it at the same
    // 9 points.
    QFont note = page.LabelMainTimeFireAdd->font();
    note.setBold(false);
    note.setPointSize(9);
    page.LabelMainTimeFireAdd->setFont(note);
    Line(p, 435, 193, 565, 2);

    page.LabelMainReaderType = PageLabel(p, QStringLiteral("LabelMainReaderType"), 447, 215);
    page.ReaderType = new QComboBox(p);
    page.ReaderType->setObjectName(QStringLiteral("ReaderType"));
    page.ReaderType->setGeometry(685, 213, 172, 22);
    Line(p, 435, 249, 565, 2);
}

void BuildParamKeyPage(TParamKeyPage &page, QWidget *pageKey)
{
    for (int k = 0; k < CodeCount; ++k) {
        // Rows are 25 pixels apart starting at 16, so the fourth code row (k = 3) sits at y 91.
        const int y = 16 + 25 * k;
        const QString n = QString::number(k + 1);
        // The first code's label is named Label306, the next Label307, and so on.
        auto *label = PageLabel(pageKey, QStringLiteral("Label") + QString::number(306 + k), 8, y + 3);
        label->setText(n);
        label->adjustSize();
        page.LabelKey[k] = label;
        auto *edit = new QLineEdit(pageKey);
        edit->setObjectName(QStringLiteral("ParamKey") + n);
        QFont font = edit->font();
        font.setBold(true);
        edit->setFont(font);
        // Sizes the font so sixteen digits fit the edit's 163-pixel width less 12 pixels.
        FitFont(edit, QStringLiteral("0000000000000000"), 163 - 12, 11);
        edit->setGeometry(26, y, 163, 24);
        page.ParamKey[k] = edit;
        auto *button = new QToolButton(pageKey);
        button->setObjectName(QStringLiteral("ButtonKey") + n);
        button->setIcon(KeyReadIcon());
        button->setGeometry(195, y, 24, 24);
        page.ButtonKey[k] = button;
    }
}

void ParamMainPageLanguage(TParamMainPage &page)
{
    SetCaption(page.LabelMainPin, 20, 339);
    SetCaption(page.LabelMain2U, 22, 407);
    SetCaption(page.LabelMainSeeDuress, 47, 407);
    SetCaption(page.LabelMainSpeeker, 23, 407);
    SetCaption(page.LabelMainMute, 24, 407);
    for (int k = 0; k < SystemIndicatorCount; ++k)
        SetCaption(page.LabelMainSys[k], k < 7 ? 25 + k : 90, 293);
    SetCaption(page.LabelMainTime, 21, 1000);
    for (int t = 0; t < AlarmTimeCount; ++t)
        SetCaption(page.LabelTime[t], TimeCaptions[t], 709);
    SetCaption(page.LabelMainTimeFireAdd, 49, 1000, 9);
    SetCaption(page.LabelMainReaderType, 50, 685);

    const TTextTables &tables = WorkingTables();
    for (QComboBox *list : page.SystemParamType) {
        // The index is kept across the refill. An empty combo reports -1, so a first fill selects
        // item 0.
        const int position = list->currentIndex();
        list->clear();
        for (const TCodedItem &item : tables.SystemIndicatorTypes)
            list->addItem(item.Name);
        list->setCurrentIndex(std::max(position, 0));
    }
    const int reader = page.ReaderType->currentIndex();
    page.ReaderType->clear();
    // Only table entries 0 and 2 are offered, so combo position 1 means table entry 2. With fewer
    // than three entries the combo stays empty.
    if (tables.ReaderIndicationTypes.size() >= 3) {
        page.ReaderType->addItem(tables.ReaderIndicationTypes.at(0));
        page.ReaderType->addItem(tables.ReaderIndicationTypes.at(2));
    }
    page.ReaderType->setCurrentIndex(std::max(reader, 0));
}

void ParamMainModelRule(TParamMainPage &page, TDeviceModel model)
{
    // A VKD enables the PIN and bell fields and disables the reader type; every other model, None
    // included, gets the reverse.
    const bool vkd = model == TDeviceModel::VKD;
    page.LabelMainPin->setEnabled(vkd);
    page.MainParamPin->setEnabled(vkd);
    page.LabelMainSpeeker->setEnabled(vkd);
    page.MainParamBell->setEnabled(vkd);
    page.LabelMainReaderType->setEnabled(!vkd);
    page.ReaderType->setEnabled(!vkd);
}

int SystemIndicatorPosition(uint8_t code)
{
    for (size_t p = 0; p < SystemIndicatorCodes.size(); ++p)
        if (SystemIndicatorCodes[p] == code)
            return static_cast<int>(p);
    // An unknown code falls back to position 0, which is code 22; code 13 gives position 2.
    return 0;
}

uint8_t SystemIndicatorCode(int position)
{
    // Out-of-range positions, such as -1 from an empty combo, map to code 22; position 5 gives 16.
    if (position < 0 || position >= static_cast<int>(SystemIndicatorCodes.size()))
        return SystemIndicatorCodes[0];
    return SystemIndicatorCodes[static_cast<size_t>(position)];
}
