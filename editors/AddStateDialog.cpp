/*
 * Implements a modal picker over a sorted list of names. The owner fills and edits the list
 * through the pool methods, which keep names in PoolNameLess order. Execute clears any earlier
 * choice, shows the dialog and returns the entry selected when OK is pressed or an entry is
 * double-clicked.
 */
#include "editors/AddStateDialog.h"

#include "config/TextTables.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

bool PoolNameLess(const QString &a, const QString &b)
{
    // Names equal when case is ignored fall back to a code-unit comparison, so "ABC" sorts before
    // "abc" because 'A' is 65 and 'a' is 97.
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    if (folded != 0)
        return folded < 0;
    return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

void CentreOverMainWindow(QWidget *dialog)
{
    QWidget *owner = dialog->parentWidget();
    if (!owner)
        return;
    // A main frame at left 100 and width 1000 with this 735-wide dialog gives left 100 + 265 / 2 =
    // 232 under integer division.
    const QRect main = owner->window()->frameGeometry();
    dialog->move(main.left() + (main.width() - dialog->width()) / 2,
                 main.top() + (main.height() - dialog->height()) / 2);
}

TfAddState::TfAddState(QWidget *parent)
    : QDialog(parent)
{
    setObjectName("fAddState");
    setWindowTitle(QString());
    setModal(true);
    setFixedSize(735, 440);

    IndAllListEvent = new QListWidget(this);
    IndAllListEvent->setObjectName("IndAllListEvent");
    IndAllListEvent->setSelectionMode(QAbstractItemView::SingleSelection);
    bGetStateOk = new QPushButton(this);
    bGetStateOk->setObjectName("bGetStateOk");
    bGetStateCancel = new QPushButton(this);
    bGetStateCancel->setObjectName("bGetStateCancel");

    auto *bar = new QHBoxLayout;
    bar->addStretch(1);
    bar->addWidget(bGetStateOk);
    bar->addWidget(bGetStateCancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(IndAllListEvent, 1);
    layout->addLayout(bar);

    connect(bGetStateOk, &QPushButton::clicked, this, [this] { GetStateOkClick(); });
    // OK and a double click both go through GetStateOkClick; Cancel rejects directly, so no choice
    // is recorded.
    connect(bGetStateCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(IndAllListEvent, &QListWidget::itemDoubleClicked, this, [this] { GetStateOkClick(); });
}

void TfAddState::ApplyLanguage(const TTextTables &tables)
{
    // Captions are numbered from 1 and the table from 0; a missing entry gives an empty caption.
    bGetStateOk->setText(tables.Captions.value(60 - 1));
    bGetStateCancel->setText(tables.Captions.value(61 - 1));
}

void TfAddState::ClearPool()
{
    IndAllListEvent->clear();
}

void TfAddState::FillPool(QStringList names)
{
    // The stable sort keeps identical names in arrival order; the list itself allows duplicates.
    std::stable_sort(names.begin(), names.end(), PoolNameLess);
    IndAllListEvent->clear();
    IndAllListEvent->addItems(names);
}

void TfAddState::AddToPool(const QString &name)
{
    int at = 0;
    const int count = IndAllListEvent->count();
    // Walks past every name not greater than the new one, so the new name lands after its equals.
    // Adding "banana" to apple, Banana inserts at row 2.
    while (at < count && !PoolNameLess(name, IndAllListEvent->item(at)->text()))
        ++at;
    IndAllListEvent->insertItem(at, name);
}

int TfAddState::FindName(const QString &name) const
{
    for (int row = 0; row < IndAllListEvent->count(); ++row)
        if (IndAllListEvent->item(row)->text() == name)
            return row;
    return -1;
}

bool TfAddState::RemoveFromPool(const QString &name)
{
    const int row = FindName(name);
    if (row < 0)
        return false;
    delete IndAllListEvent->takeItem(row);
    return true;
}

bool TfAddState::PoolContains(const QString &name) const
{
    return FindName(name) >= 0;
}

QStringList TfAddState::Pool() const
{
    QStringList names;
    names.reserve(IndAllListEvent->count());
    for (int row = 0; row < IndAllListEvent->count(); ++row)
        names << IndAllListEvent->item(row)->text();
    return names;
}

void TfAddState::GetStateOkClick()
{
    const QList<QListWidgetItem *> selected = IndAllListEvent->selectedItems();
    FHasChoice = !selected.isEmpty();
    FChosen = FHasChoice ? selected.first()->text() : QString();
    // Accepts even with nothing selected; Execute then returns false because FHasChoice is false.
    accept();
}

bool TfAddState::Execute(QString &chosen)
{
    FHasChoice = false;
    FChosen.clear();
    // Clearing the selection and current row makes each showing start with no entry chosen, so OK
    // alone cannot return an earlier pick.
    IndAllListEvent->clearSelection();
    IndAllListEvent->setCurrentRow(-1);
    IndAllListEvent->scrollToTop();
    CentreOverMainWindow(this);
    const int result = exec();
    if (result != QDialog::Accepted || !FHasChoice)
        return false;
    chosen = FChosen;
    return true;
}
