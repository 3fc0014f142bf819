/*
 * Runs the modal device-search dialog. SearchDevice creates a TDeviceSearch for the selected port,
 * or port 1 when SelectedPort is unset, then opens the dialog and returns the chosen entry once it
 * closes. The reload button starts a search and, while one runs, stops it; the search's callbacks
 * fill the progress bar and the list. OK, double-click and Cancel are ignored during a search, and
 * Escape only stops it, so the dialog closes only after the search has ended.
 */
#include "app/FormSearch.h"

#include "config/TextTables.h"
#include "device/DeviceSearch.h"

#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

TFormSearch::TFormSearch(QWidget *mainWindow, TRSSession &session, TOperationUi &messages)
    : QDialog(mainWindow), fMainWindow(mainWindow), fSession(session), fUi(messages)
{
    setObjectName(QStringLiteral("FormSearch"));
    setModal(true);
    setFixedSize(420, 330);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setGeometry(8, 8, 404, 250);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(8, 264, 404, 14);
    // Addresses 1..126 map straight onto the bar; OnAddress never sets 127 on it.
    ProgressBar1->setRange(1, 126);
    ProgressBar1->setTextVisible(false);
    const auto button = [this](const char *name, QStyle::StandardPixmap picture, int x) {
        auto *b = new QPushButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(style()->standardIcon(picture));
        b->setIconSize(QSize(24, 24));
        b->setGeometry(x, 288, 40, 34);
        b->setAutoDefault(false);
        return b;
    };
    BitBtn1 = button("BitBtn1", QStyle::SP_BrowserReload, 8);
    BitBtnOk = button("BitBtnOk", QStyle::SP_DialogApplyButton, 324);
    BitBtnCancel = button("BitBtnCancel", QStyle::SP_DialogCancelButton, 372);
    connect(BitBtn1, &QPushButton::clicked, this, &TFormSearch::BitBtn1Click);
    connect(BitBtnOk, &QPushButton::clicked, this, &TFormSearch::BitBtnOkClick);
    connect(BitBtnCancel, &QPushButton::clicked, this, &TFormSearch::BitBtnCancelClick);
    // A double-click acts as OK, but only when no search is running.
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] {
        if (!Searching())
            BitBtnOkClick();
    });
}

TFormSearch::~TFormSearch() = default;

void TFormSearch::ApplyLanguage()
{
    setWindowTitle(Caption(70));
    BitBtn1->setToolTip(Caption(71));
    BitBtnOk->setToolTip(Caption(72));
    BitBtnCancel->setToolTip(Caption(73));
}

bool TFormSearch::Searching() const
{
    return fSearch && fSearch->Searching();
}

TSearchOutcome TFormSearch::Outcome() const
{
    // Completed is reported when no search object exists, as before SearchDevice or after it
    // returns.
    return fSearch ? fSearch->Outcome() : TSearchOutcome::Completed;
}

TSearchChoice TFormSearch::SearchDevice()
{
    CenterOver(this, fMainWindow);
    ProgressBar1->setValue(1);
    ListBox1->clear();
    fChoice = {};
    fUi.Reset();
    fSearch = std::make_unique<TDeviceSearch>(fSession, fUi, SelectedPort ? SelectedPort() : 1);
    SetIdle(true);
    exec();
    // The search object is dropped after exec, so its callbacks, which capture this dialog, do not
    // outlive this opening.
    fSearch.reset();
    return fChoice;
}

void TFormSearch::SetIdle(bool idle)
{
    // Only OK and Cancel are toggled; BitBtn1 stays enabled so that a running search can still be
    // stopped.
    BitBtnOk->setEnabled(idle);
    BitBtnCancel->setEnabled(idle);
}

void TFormSearch::BitBtn1Click()
{
    if (Searching()) {
        // Stop asks the search to end, and RequestCancel cancels any message or wait going through
        // fUi.
        fSearch->Stop();
        fUi.RequestCancel();
        return;
    }
    RunSearch();
}

void TFormSearch::RunSearch()
{
    if (!fSearch)
        return;
    if (PortUsable && !PortUsable())
        return;
    SetIdle(false);
    if (OnBusy)
        OnBusy(true);
    ListBox1->clear();
    fUi.Reset();
    // Each polled address moves the bar and shows its number in the title; for example, address 64
    // fills about half of the 1..126 range.
    fSearch->OnAddress = [this](int address) {
        if (address != 127)
            ProgressBar1->setValue(address);
        setWindowTitle(QString::number(address));
    };
    // The first entry found becomes current, so OK works without clicking the list.
    fSearch->OnFound = [this](int index) {
        ListBox1->addItem(fSearch->Lines().at(index));
        if (ListBox1->count() == 1)
            ListBox1->setCurrentRow(0);
    };
    fSearch->Start();
    // These steps restore the idle state and run once Start has returned.
    setWindowTitle(Message(29));
    ProgressBar1->setValue(1);
    SetIdle(true);
    if (OnBusy)
        OnBusy(false);
}

void TFormSearch::BitBtnOkClick()
{
    if (!fSearch || Searching())
        return;
    const auto choice = fSearch->Select(ListBox1->currentRow());
    if (!choice)
        return; // message 25 has been shown; the dialog stays open
    fChoice = *choice;
    accept();
}

void TFormSearch::BitBtnCancelClick()
{
    if (Searching())
        return;
    fChoice = {};
    QDialog::reject();
}

void TFormSearch::reject()
{
    // Escape or the close box: while a search runs it only stops the search,
    // the dialog closes once the search has ended.
    if (Searching()) {
        BitBtn1Click();
        return;
    }
    BitBtnCancelClick();
}
