/*
 * Builds two pages that write each change straight into the configuration image. The indication
 * page shows, for the chosen indication type, one row per indication row: colour steps, sound type
 * and priority, and the list of states. The sound page shows a strip of on/off steps for the
 * chosen sound pattern. Each control carries a 1-based Number, so a shared handler finds its row,
 * column or step from the sender. The indication page shares a state pool with the add-state
 * dialog: a state placed in a row leaves the pool, and a removed state goes back into it.
 * ApplyLanguage must run before a type is loaded, because it fills the lists and sets FTables,
 * which loading and the state lookups need.
 */
#include "editors/IndicationPage.h"

#include "editors/AddStateDialog.h"
#include "editors/LedPictures.h"
#include "editors/PreviewWindow.h"

#include <QFrame>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// RowPitch is the vertical distance between indication rows, and ColumnPitch is the horizontal
// distance between colour columns, both in pixels.
constexpr int RowPitch = 73;
constexpr int ColumnPitch = 37;
constexpr int TopBarHeight = 40;
// This is the x of the state lists (496), plus their width (546), plus a 6 px margin.
constexpr int BoxWidth = 496 + 546 + 6;
// This is the top of the last row, plus the list offset (24), plus the list height (66), plus a 6
// px margin.
constexpr int BoxHeight = RowPitch * (IndicationRowCount - 1) + 24 + 66 + 6;
// The priority list has 99 entries, and position p - 1 stands for priority p.
constexpr int PriorityCount = 99;
// The state at byte 6, bit 5 always has bit 6 of the same byte set and cleared together with it.
constexpr int SharedByteNumber = 6; // the state 6.5, which carries 6.6 along
constexpr int SharedByteBit = 5;
constexpr int CarriedByteBit = 6;

// Returns a copy of base with the given point size and weight, leaving base unchanged.
QFont SizedFont(const QFont &base, int points, bool bold = false)
{
    QFont font = base;
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

// The sunken frame line is parented to box, so box owns it and deletes it.
void Separator(QWidget *box, int x, int y, int w, int h, QFrame::Shape shape)
{
    auto *line = new QFrame(box);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(x, y, w, h);
}

} // namespace

// ---- Controls that know their number ------------------------------------------

TIndColorPosComboBox::TIndColorPosComboBox(int number, QWidget *parent)
    : TPlainList(parent), Number(number) {}
TSoundTypeComboBox::TSoundTypeComboBox(int number, QWidget *parent)
    : QComboBox(parent), Number(number) {}
TSoundPriorComboBox::TSoundPriorComboBox(int number, QWidget *parent)
    : QComboBox(parent), Number(number) {}
TEventAddButton::TEventAddButton(int number, QWidget *parent)
    : QPushButton(parent), Number(number) {}
TEventDelButton::TEventDelButton(int number, QWidget *parent)
    : QPushButton(parent), Number(number) {}
TSeeIndStateButton::TSeeIndStateButton(int number, QWidget *parent)
    : QPushButton(parent), Number(number) {}
TArraySoundPosImageElement::TArraySoundPosImageElement(int number, QWidget *parent)
    : QLabel(parent), Number(number) {}

// A left click emits Clicked with the element itself, so the sound page reads its Number. Other
// buttons fall through to QLabel's handling.
void TArraySoundPosImageElement::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit Clicked(this);
        return;
    }
    QLabel::mousePressEvent(event);
}

// Indication type positions whose numbers match the system indicator codes. In these types, green,
// yellow and half green become red, and the sound controls are disabled.
bool IsSystemIndicationType(int t)
{
    switch (t) {
    case 13: case 14: case 15: case 16: case 18: case 19: case 22: case 23:
        return true;
    default:
        return false;
    }
}

// The numbered entries start at 17. So the positions line up with priorities (position p - 1 for
// priority p) only when SoundPriorities holds sixteen entries.
QStringList SoundPriorityItems(const TTextTables &tables)
{
    QStringList items = tables.SoundPriorities;
    for (int p = 17; p <= 98; ++p)
        items << QString::number(p);
    items << QStringLiteral("99 - Min");
    return items;
}

// ---- Indication settings page ------------------------------------------------------

TParamIndPage::TParamIndPage(TConfigImage &image, TfAddState &addState, TFormSeeInd &preview, QWidget *parent)
    : QWidget(parent)
    , FImage(image)
    , FAddState(addState)
    , FPreview(preview)
{
    setObjectName("ParamIndPage");
    auto *topBar = new QWidget(this);
    topBar->setFixedHeight(TopBarHeight);
    NumberSettingsInd = new QComboBox(topBar);
    NumberSettingsInd->setObjectName("NumberSettingsInd");
    // Only the height comes from the size hint; position and width are fixed pixels.
    NumberSettingsInd->setGeometry(8, 8, 294, NumberSettingsInd->sizeHint().height());
    NumberSettingsInd->setMaxVisibleItems(24);
    ButtonIndSee = new QPushButton(topBar);
    ButtonIndSee->setObjectName("ButtonIndSee");
    ButtonIndSee->setGeometry(327, 6, 74, 25);
    // activated fires only on a user's choice, not on setCurrentIndex. That is why
    // SelectIndicationType calls the handler itself.
    connect(NumberSettingsInd, &QComboBox::activated, this, [this] { NumberSettingsIndChange(); });
    connect(ButtonIndSee, &QPushButton::clicked, this, [this] { ButtonIndSeeClick(); });

    ScrollBox2 = new QScrollArea(this);
    ScrollBox2->setObjectName("ScrollBox2");
    // The box is created without a parent; setWidget reparents it to the scroll area, which then
    // owns it.
    auto *box = new QWidget;
    // A fixed size larger than the view makes the scroll area scroll instead of squeezing the
    // rows.
    box->setFixedSize(BoxWidth, BoxHeight);
    BuildRows(box);
    ScrollBox2->setWidget(box);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addWidget(ScrollBox2, 1);
}

void TParamIndPage::BuildRows(QWidget *box)
{
    LabelSeeColor = new QLabel(box);
    LabelSeeColor->setObjectName("LabelSeeColor");
    LabelSeeColor->move(28, 1);
    LabelSeeSound = new QLabel(box);
    LabelSeeSound->setObjectName("LabelSeeSound");
    LabelSeeSound->move(335, 1);
    LabelSeeState = new QLabel(box);
    LabelSeeState->setObjectName("LabelSeeState");
    LabelSeeState->move(492, 1);
    // Vertical lines at x 329 and 457 divide the colour, sound and state columns.
    Separator(box, 329, 0, 2, BoxHeight, QFrame::VLine);
    Separator(box, 457, 0, 2, BoxHeight, QFrame::VLine);
    // A horizontal line sits above each row, at y = 19 + RowPitch * k.
    for (int k = 0; k < IndicationRowCount; ++k)
        Separator(box, 0, 19 + RowPitch * k, BoxWidth, 2, QFrame::HLine);

    const QFont numberFont = SizedFont(font(), 14, true);
    const QFont colourFont = SizedFont(font(), 9);
    const QFont soundFont = SizedFont(font(), 8);
    const QFont labelFont = SizedFont(font(), 9, true);
    // Black while enabled; a label greys out with its list.
    QPalette black = palette();
    black.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
    black.setColor(QPalette::Inactive, QPalette::WindowText, Qt::black);

    for (int r = 0; r < IndicationRowCount; ++r) {
        const int top = RowPitch * r;
        const int number = r + 1;

        auto *label = new QLabel(QString::number(number), box);
        label->setFont(numberFont);
        label->setPalette(black);
        // One-digit numbers start at x 7 and two-digit numbers at x 2, so row 9 sits at 7 and row
        // 10 at 2.
        label->move(number <= 9 ? 7 : 2, top + 28);
        label->adjustSize();
        ArrayLabelNumber[r] = label;

        auto *see = new TSeeIndStateButton(number, box);
        see->setGeometry(3, top + 57, 22, 22);
        see->setIcon(QIcon(ButtonPicture(TButtonPicture::Preview)));
        see->setIconSize(QSize(16, 16));
        // Each lambda captures its own button, so one handler serves every row.
        connect(see, &QPushButton::clicked, this, [this, see] { SeeIndStateClick(see); });
        ArraySeeIndState[r] = see;

        for (int c = 0; c < PatternSteps; ++c) {
            // Colour lists are numbered across all rows: row r, column c gets Number PatternSteps
            // * r + c + 1. IndColorPosClick divides by PatternSteps to recover r and c.
            const int i = PatternSteps * r + c;
            auto *colour = new TIndColorPosComboBox(i + 1, box);
            colour->setFont(colourFont);
            colour->setGeometry(28 + ColumnPitch * c, top + 26, 37, 21);
            connect(colour, &QComboBox::activated, this, [this, colour] { IndColorPosClick(colour); });
            ArrayIndColorPos[i] = colour;
            auto *picture = new QLabel(box);
            picture->setGeometry(29 + ColumnPitch * c, top + 50, 36, 36);
            picture->setScaledContents(true);
            // Each picture shows Off until a type is loaded.
            picture->setPixmap(LedPicture(TColour::Off));
            ArrayIndColorPosImage[i] = picture;
        }

        auto *typeLabel = new QLabel(box);
        typeLabel->setFont(labelFont);
        typeLabel->move(335, top + 22);
        ArraySoundTypeLabel[r] = typeLabel;
        auto *soundType = new TSoundTypeComboBox(number, box);
        soundType->setFont(soundFont);
        soundType->setGeometry(335, top + 35, 121, 21);
        connect(soundType, &QComboBox::activated, this, [this, soundType] { SoundTypeClick(soundType); });
        ArraySoundType[r] = soundType;

        auto *priorLabel = new QLabel(box);
        priorLabel->setFont(labelFont);
        priorLabel->move(335, top + 55);
        ArraySoundPriorLabel[r] = priorLabel;
        auto *prior = new TSoundPriorComboBox(number, box);
        prior->setFont(soundFont);
        prior->setGeometry(335, top + 69, 121, 21);
        connect(prior, &QComboBox::activated, this, [this, prior] { SoundPriorClick(prior); });
        ArraySoundPrior[r] = prior;

        // Only rows below EditableRowCount get add and delete buttons; later rows get none.
        if (r < EditableRowCount) {
            auto *add = new TEventAddButton(number, box);
            add->setGeometry(463, top + 24, 30, 30);
            add->setIcon(QIcon(ButtonPicture(TButtonPicture::Add)));
            connect(add, &QPushButton::clicked, this, [this, add] { EventAddClick(add); });
            ArrayEventAdd[r] = add;
            auto *del = new TEventDelButton(number, box);
            del->setGeometry(463, top + 59, 30, 30);
            del->setIcon(QIcon(ButtonPicture(TButtonPicture::Delete)));
            connect(del, &QPushButton::clicked, this, [this, del] { EventDelClick(del); });
            ArrayEventDel[r] = del;
        } else {
            // The last row shows the sound it has stored but cannot change it.
            soundType->setEnabled(false);
            prior->setEnabled(false);
            typeLabel->setEnabled(false);
            priorLabel->setEnabled(false);
        }

        auto *states = new QListWidget(box);
        states->setFont(soundFont);
        states->setGeometry(496, top + 24, 546, 66);
        ArrayListEvent[r] = states;
    }
}

void TParamIndPage::ApplyLanguage(const TTextTables &tables)
{
    // Only a pointer is kept, so the tables must stay alive for as long as the page uses them.
    FTables = &tables;
    // Caption numbers are 1-based. value() returns an empty string for a number outside the table.
    ButtonIndSee->setText(tables.Captions.value(33 - 1));
    LabelSeeColor->setText(tables.Captions.value(34 - 1));
    LabelSeeSound->setText(tables.Captions.value(35 - 1));
    LabelSeeState->setText(tables.Captions.value(36 - 1));
    LabelSeeColor->adjustSize();
    LabelSeeSound->adjustSize();
    LabelSeeState->adjustSize();

    NumberSettingsInd->clear();
    NumberSettingsInd->addItems(tables.IndicationTypes);
    // No selection at first, so CurrentType returns -1 and every handler does nothing until a type
    // is chosen.
    NumberSettingsInd->setCurrentIndex(-1);
    for (TIndColorPosComboBox *colour : ArrayIndColorPos) {
        colour->clear();
        colour->addItems(tables.Colours);
        colour->setCurrentIndex(-1);
    }
    // The priority list is built once and copied into each row.
    const QStringList priorities = SoundPriorityItems(tables);
    for (int r = 0; r < IndicationRowCount; ++r) {
        ArraySoundTypeLabel[r]->setText(tables.Captions.value(37 - 1));
        ArraySoundTypeLabel[r]->adjustSize();
        ArraySoundPriorLabel[r]->setText(tables.Captions.value(38 - 1));
        ArraySoundPriorLabel[r]->adjustSize();
        ArraySoundType[r]->clear();
        ArraySoundType[r]->addItems(tables.SoundTypes);
        ArraySoundType[r]->setCurrentIndex(-1);
        ArraySoundPrior[r]->clear();
        ArraySoundPrior[r]->addItems(priorities);
        ArraySoundPrior[r]->setCurrentIndex(-1);
    }
}

// Returns -1 for no selection and for a position at or beyond IndicationTypeCount.
int TParamIndPage::CurrentType() const
{
    const int t = NumberSettingsInd->currentIndex();
    return (t >= 0 && t < IndicationTypeCount) ? t : -1;
}

// Returns the names in the order the list shows them. at() throws for a row outside the array.
QStringList TParamIndPage::RowStates(int r) const
{
    QStringList names;
    const QListWidget *list = ArrayListEvent.at(r);
    for (int k = 0; k < list->count(); ++k)
        names << list->item(k)->text();
    return names;
}

// This call is needed because setCurrentIndex alone does not emit activated.
void TParamIndPage::SelectIndicationType(int t)
{
    NumberSettingsInd->setCurrentIndex(t);
    NumberSettingsIndChange();
}

// Returns the first state with that name. It returns nullptr before ApplyLanguage or when no state
// matches.
const TTableEventPriborElement *TParamIndPage::FirstStateNamed(const QString &name) const
{
    if (!FTables)
        return nullptr;
    for (const TTableEventPriborElement &state : FTables->States)
        if (state.NameEvent == name)
            return &state;
    return nullptr;
}

// Looks up by byte and bit, both 1-based. FTables is not checked here, so callers must run only
// after ApplyLanguage.
const TTableEventPriborElement *TParamIndPage::StateAt(int byteNumber, int byteBit) const
{
    for (const TTableEventPriborElement &state : FTables->States)
        if (state.ByteNumber == byteNumber && state.ByteBit == byteBit)
            return &state;
    return nullptr;
}

bool TParamIndPage::IsSharedState(const TTableEventPriborElement &state) const
{
    return state.ByteNumber == SharedByteNumber && state.ByteBit == SharedByteBit;
}

void TParamIndPage::SetMaskBits(int r, const TTableEventPriborElement &state, bool present)
{
    // The mask is written for whichever type is selected now.
    const int t = CurrentType();
    // SetRowState keeps the row invariant: the first state clears an empty
    // (all 0xFF) mask, and taking the last one out makes it all 0xFF again.
    FImage.SetRowState(t, r, state.ByteNumber, state.ByteBit, present);
    if (IsSharedState(state))
        FImage.SetRowState(t, r, SharedByteNumber, CarriedByteBit, present);
}

bool TParamIndPage::PutState(int r, const TTableEventPriborElement &state)
{
    // When the name is no longer in the pool (an earlier row took it), nothing is shown or
    // written, and false is returned.
    if (!FAddState.RemoveFromPool(state.NameEvent))
        return false;
    ArrayListEvent[r]->addItem(state.NameEvent);
    SetMaskBits(r, state, true);
    return true;
}

bool TParamIndPage::RemoveState(int r, const TTableEventPriborElement &state)
{
    QListWidget *list = ArrayListEvent[r];
    int at = -1;
    // Looks for the first item with the state's name; a row holds each name at most once, since
    // the pool hands it out once.
    for (int k = 0; k < list->count() && at < 0; ++k)
        if (list->item(k)->text() == state.NameEvent)
            at = k;
    if (at < 0)
        return false;
    // The name goes back into the pool before the item is dropped, so the add dialog can offer it
    // again.
    FAddState.AddToPool(state.NameEvent);
    // takeItem hands ownership of the item to the caller, so it is deleted here.
    delete list->takeItem(at);
    SetMaskBits(r, state, false);
    return true;
}

void TParamIndPage::NumberSettingsIndChange()
{
    const int t = CurrentType();
    if (t < 0 || !FTables)
        return;
    const bool system = IsSystemIndicationType(t);

    // Colours as read, then through the click handler: every column is
    // written back with the canonical nibbles (and only red survives in a
    // system type), so loading a type can change the image.
    for (int i = 0; i < IndColorPosCount; ++i)
        ArrayIndColorPos[i]->setCurrentIndex(int(FImage.ColourStep(t, i / PatternSteps, i % PatternSteps)));
    for (TIndColorPosComboBox *colour : ArrayIndColorPos)
        IndColorPosClick(colour);

    for (int r = 0; r < IndicationRowCount; ++r) {
        // The stored sound type is used directly as the list position. A priority outside 1..99,
        // such as 0, leaves the list without a selection.
        ArraySoundType[r]->setCurrentIndex(FImage.SoundType(t, r));
        const int priority = FImage.Priority(t, r);
        ArraySoundPrior[r]->setCurrentIndex(priority >= 1 && priority <= PriorityCount ? priority - 1 : -1);
    }

    // The pool: every state once (6.5 comes in under the name of 6.6).
    QStringList pool;
    pool.reserve(int(FTables->States.size()));
    for (const TTableEventPriborElement &state : FTables->States)
        if (!IsSharedState(state))
            pool << state.NameEvent;
    // The pool must be refilled before the rows below take their states from it. Otherwise names
    // left over from the previous type would decide what is shown.
    FAddState.FillPool(pool);

    // The rows' states in mask bit order. A name already taken by an earlier
    // row stays out of the later one (its bit stays set); a bit without a
    // state (8.3) is not shown and stays set.
    for (int r = 0; r < IndicationRowCount; ++r) {
        ArrayListEvent[r]->clear();
        // An empty row keeps its all-0xFF mask and shows no states.
        if (FImage.RowEmpty(t, r))
            continue;
        // Byte n, bit b reads bit b - 1 of mask byte n - 1. For example, state 6.5 is bit 4 (0x10)
        // of StateMask[5].
        for (int n = 1; n <= 8; ++n)
            for (int b = 1; b <= 8; ++b) {
                if (!((FImage.StateMask(t, r)[n - 1] >> (b - 1)) & 1))
                    continue;
                if (const TTableEventPriborElement *state = StateAt(n, b))
                    PutState(r, *state);
            }
    }

    for (int r = 0; r < IndicationRowCount; ++r) {
        if (system) {
            // These values are for display only: setCurrentIndex does not emit activated, so the
            // image keeps its stored sound type and priority.
            ArraySoundType[r]->setCurrentIndex(0);
            ArraySoundPrior[r]->setCurrentIndex(PriorityCount - 1);
        }
        // A system type locks every row, and any type locks the rows from EditableRowCount on.
        const bool editable = !system && r < EditableRowCount;
        ArraySoundType[r]->setEnabled(editable);
        ArraySoundPrior[r]->setEnabled(editable);
        ArraySoundTypeLabel[r]->setEnabled(editable);
        ArraySoundPriorLabel[r]->setEnabled(editable);
    }
}

void TParamIndPage::IndColorPosClick(TIndColorPosComboBox *sender)
{
    const int t = CurrentType();
    if (t < 0)
        return;
    // The 1-based Number gives the flat index, then the row and the column; see BuildRows.
    const int i = sender->Number - 1;
    const int r = i / PatternSteps;
    const int c = i % PatternSteps;
    int picked = sender->currentIndex();
    if (IsSystemIndicationType(t) && (picked == int(TColour::Green) || picked == int(TColour::Yellow)
                                      || picked == int(TColour::GreenHalf))) {
        picked = int(TColour::Red);
        // The list is set to red as well, so the list, the picture and the stored nibble agree.
        sender->setCurrentIndex(picked);
    }
    // Both columns of the pair are written from their lists; a list without a
    // selection counts as off.
    for (const int column : {c, c ^ 1}) {
        const int position = ArrayIndColorPos[PatternSteps * r + column]->currentIndex();
        // Positions past GreenHalf, and no selection, are stored as Off.
        const TColour colour = (position >= 0 && position <= int(TColour::GreenHalf)) ? TColour(position) : TColour::Off;
        FImage.SetColourStep(t, r, column, colour);
    }
    // Only the clicked column's picture is redrawn; the partner column's picture is left as it
    // was.
    ArrayIndColorPosImage[i]->setPixmap(LedPicture(picked));
}

void TParamIndPage::SoundTypeClick(TSoundTypeComboBox *sender)
{
    const int t = CurrentType();
    const int position = sender->currentIndex();
    if (t < 0 || position < 0)
        return;
    // The list position is stored as the sound type, in row Number - 1.
    FImage.SetSoundType(t, sender->Number - 1, uint8_t(position));
}

void TParamIndPage::SoundPriorClick(TSoundPriorComboBox *sender)
{
    const int t = CurrentType();
    const int position = sender->currentIndex();
    if (t < 0 || position < 0)
        return;
    // Positions are 0-based and priorities 1-based, so position 0 stores priority 1 and position
    // 98 stores 99.
    FImage.SetPriority(t, sender->Number - 1, uint8_t(position + 1));
}

void TParamIndPage::EventAddClick(TEventAddButton *sender)
{
    const int r = sender->Number - 1;
    // Rows from EditableRowCount on have no add button, and no type selected means no mask to
    // write.
    if (CurrentType() < 0 || r < 0 || r >= EditableRowCount)
        return;
    QString chosen;
    // A false return leaves the row and the pool unchanged.
    if (!FAddState.Execute(chosen))
        return;
    const TTableEventPriborElement *state = FirstStateNamed(chosen);
    if (!state)
        return;
    // The waiting-for-a-response state (6.5 with 6.6) never shares a row with
    // exactly one other state.
    const QListWidget *list = ArrayListEvent[r];
    if (list->count() == 1) {
        const TTableEventPriborElement *only = FirstStateNamed(list->item(0)->text());
        if ((only && IsSharedState(*only)) || IsSharedState(*state)) {
            // Notice is optional; without it the refusal is silent.
            if (Notice)
                Notice(StatusText(TStatusText::StateRefused));
            return;
        }
    }
    // PutState can still refuse when the chosen name has already left the pool.
    PutState(r, *state);
}

void TParamIndPage::EventDelClick(TEventDelButton *sender)
{
    const int r = sender->Number - 1;
    if (CurrentType() < 0 || r < 0 || r >= EditableRowCount)
        return;
    // Only the first selected item is removed.
    const QList<QListWidgetItem *> selected = ArrayListEvent[r]->selectedItems();
    if (selected.isEmpty())
        return;
    const TTableEventPriborElement *state = FirstStateNamed(selected.first()->text());
    if (!state)
        return;
    RemoveState(r, *state);
}

void TParamIndPage::SeeIndStateClick(TSeeIndStateButton *sender)
{
    const int t = CurrentType();
    if (t < 0)
        return;
    // Each row's state names are copied at the time of the click and passed with the row's 1-based
    // number.
    std::array<QStringList, IndicationRowCount> states;
    for (int r = 0; r < IndicationRowCount; ++r)
        states[r] = RowStates(r);
    FPreview.ShowPreview(TFormSeeInd::TSeeMode::OneRow, sender->Number, t, states);
}

void TParamIndPage::ButtonIndSeeClick()
{
    const int t = CurrentType();
    if (t < 0)
        return;
    std::array<QStringList, IndicationRowCount> states;
    for (int r = 0; r < IndicationRowCount; ++r)
        states[r] = RowStates(r);
    // All rows are previewed, starting from row 1.
    FPreview.ShowPreview(TFormSeeInd::TSeeMode::AllRows, 1, t, states);
}

// ---- Sound settings page ----------------------------------------------------------

TParamSoundPage::TParamSoundPage(TConfigImage &image, TFormSeeInd &preview, QWidget *parent)
    : QWidget(parent)
    , FImage(image)
    , FPreview(preview)
{
    setObjectName("ParamSoundPage");
    NumberSettingsSound = new QComboBox(this);
    NumberSettingsSound->setObjectName("NumberSettingsSound");
    NumberSettingsSound->setGeometry(8, 8, 169, NumberSettingsSound->sizeHint().height());
    // The steps stand in one strip, 28 px apart, starting at x 8.
    NumberSettingsSound->setMaxVisibleItems(30);
    connect(NumberSettingsSound, &QComboBox::activated, this, [this] { NumberSettingsSoundChange(); });

    for (int k = 0; k < SoundSteps; ++k) {
        auto *step = new TArraySoundPosImageElement(k + 1, this);
        step->setGeometry(8 + 28 * k, 48, 28, 28);
        step->setScaledContents(true);
        step->setPixmap(SoundStepPicture(false));
        // The element passes itself, so the handler toggles step Number - 1.
        connect(step, &TArraySoundPosImageElement::Clicked, this,
                [this](TArraySoundPosImageElement *sender) { SoundParamColorPosClick(sender); });
        ArraySoundPosImage[k] = step;
    }

    ComboBoxSoundSee = new QComboBox(this);
    ComboBoxSoundSee->setObjectName("ComboBoxSoundSee");
    ComboBoxSoundSee->setGeometry(88, 104, 49, ComboBoxSoundSee->sizeHint().height());
    ButtonSoundSee = new QPushButton(this);
    ButtonSoundSee->setObjectName("ButtonSoundSee");
    ButtonSoundSee->setGeometry(8, 102, 75, 25);
    connect(ButtonSoundSee, &QPushButton::clicked, this, [this] { ButtonSoundSeeClick(); });
    // Tab in reading order: the play button stands left of its duration.
    setTabOrder(NumberSettingsSound, ButtonSoundSee);
    setTabOrder(ButtonSoundSee, ComboBoxSoundSee);
}

void TParamSoundPage::ApplyLanguage(const TTextTables &tables)
{
    ButtonSoundSee->setText(tables.Captions.value(40 - 1));
    NumberSettingsSound->clear();
    // The first sound type is left out, so list position p stands for sound p + 1.
    NumberSettingsSound->addItems(tables.SoundTypes.mid(1, SoundTypeCount - 1));
    // Setting the index here does not redraw the steps; SelectSound or a user's choice does.
    NumberSettingsSound->setCurrentIndex(0);
    ComboBoxSoundSee->clear();
    ComboBoxSoundSee->addItems(tables.PreviewDurations);
    ComboBoxSoundSee->setCurrentIndex(0);
}

void TParamSoundPage::SelectSound(int position)
{
    // The explicit call is needed because setCurrentIndex alone does not emit activated.
    NumberSettingsSound->setCurrentIndex(position);
    NumberSettingsSoundChange();
}

void TParamSoundPage::NumberSettingsSoundChange()
{
    const int position = NumberSettingsSound->currentIndex();
    if (position < 0)
        return;
    const int s = position + 1;
    // Redraws every step from the image, so the strip matches the stored pattern.
    for (int k = 0; k < SoundSteps; ++k)
        ArraySoundPosImage[k]->setPixmap(SoundStepPicture(FImage.SoundStep(s, k)));
}

void TParamSoundPage::SoundParamColorPosClick(TArraySoundPosImageElement *sender)
{
    const int position = NumberSettingsSound->currentIndex();
    if (position < 0)
        return;
    const int s = position + 1;
    const int k = sender->Number - 1;
    // Each click flips the stored step: off becomes on, and on becomes off. The picture then
    // follows the new value.
    const bool on = !FImage.SoundStep(s, k);
    FImage.SetSoundStep(s, k, on);
    sender->setPixmap(SoundStepPicture(on));
}

void TParamSoundPage::ButtonSoundSeeClick()
{
    const int position = NumberSettingsSound->currentIndex();
    if (position < 0)
        return;
    // The pattern number is position + 1, and the duration list position is passed unchanged.
    FPreview.StartSoundPreview(position + 1, ComboBoxSoundSee->currentIndex());
    // The notice follows the start call, and only when no tone can be played and a Notice handler
    // is set.
    if (!FPreview.CanPlayTones() && Notice)
        Notice(StatusText(TStatusText::NoAudioOutput));
}
