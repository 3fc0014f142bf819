/*
 * The main window builds the tool bar, menus and tab pages, owns the bus session and the
 * configuration image, and runs the user actions on them. The constructor builds the frame, the
 * status line, the busy guard, the menus, the pages, then runs FormCreate (settings, language, COM
 * menu, editors) and makes the dialogs. Texts are set in LanguageRoutine at the first showing.
 * Action handlers share one TActionGuard flag. Device operations report through this window's
 * TOperationUi methods, and the settings are written once at closing.
 */
#include "app/FormMain.h"

#include "app/BusyInput.h"
#include "app/ComPortMenu.h"
#include "app/FormAddCom.h"
#include "app/FormSearch.h"
#include "app/KeyCode.h"
#include "app/Pictures.h"
#include "app/Questions.h"
#include "app/StatusLine.h"
#include "config/BaseImage.h"
#include "config/ConfigFile.h"
#include "config/ConfigHtmlReport.h"
#include "config/CredentialCodes.h"
#include "device/DeviceOperations.h"
#include "device/PortProblem.h"
#include "editors/ListGuard.h"
#include "platform/RegistryStore.h"
#include "platform/SerialPortList.h"
#include "ports/EthernetMeridan.h"
#include "ports/XRMeridan.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QDir>
#include <QSaveFile>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QTimer>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QVBoxLayout>

#include <exception>

namespace {

// The save dialog of "Save report…" (at the end of the file).
QString DefaultReportFileName(QWidget *parent);

const QColor FormColour(226, 235, 245);
const QString FileFilter = QStringLiteral("Файлы конфигурации (*.vconf)");
const QString FileExtension = QStringLiteral("vconf");

// The palette colour is painted only because autoFillBackground is switched on; without it the
// widget keeps its parent's background.
void Paint(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, FormColour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A picture drawn as it is, also while the page control is disabled (the
// information page is shown disabled at start and should not look greyed).
class TPictureLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // QLabel would grey its pixmap on a disabled page; this draws it unchanged and centred, by its
    // logical size: a 200 x 100 pixmap at device ratio 2 takes 100 x 50.
    void paintEvent(QPaintEvent *) override
    {
        const QPixmap picture = pixmap();
        if (picture.isNull())
            return;
        QPainter painter(this);
        const QSize size = picture.deviceIndependentSize().toSize();
        painter.drawPixmap(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), picture);
    }
};

// Texts of the information page keep their colour on the disabled page control.
void KeepColour(QLabel *label, const QColor &colour)
{
    // All three colour groups are set, so the text keeps its colour whether the window is active,
    // inactive or disabled.
    QPalette palette = label->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, colour);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Runs an action once at a time: a second one that arrives while the first is
// still running (from a nested event loop) is ignored.
class TActionGuard {
public:
    // fEntered records whether the flag was clear on entry; only the guard that set it clears it,
    // so a refused inner guard leaves the running action's flag set.
    explicit TActionGuard(bool &running) : fRunning(running), fEntered(!running) { fRunning = true; }
    ~TActionGuard()
    {
        if (fEntered)
            fRunning = false;
    }
    bool Entered() const { return fEntered; }

private:
    bool &fRunning;
    bool fEntered;
};

} // namespace

TFormMain::TFormMain(TFormMainOptions options, QWidget *parent)
    : QMainWindow(parent), fOptions(std::move(options))
{
    setObjectName(QStringLiteral("FormMain"));
    setWindowIcon(ProgramIcon());
    // Registry warnings (a registry file that cannot be used, a timing value
    // out of range) go to the log at once and, gathered, into one message
    // once the window is up and its language chosen.
    auto registryWarnings = std::make_shared<QList<std::function<QString()>>>();
    // Each warning is kept as a function that makes its text, so the gathered message is built
    // when shown, in the language chosen by then.
    auto warn = [this, registryWarnings](std::function<QString()> text) {
        qWarning("n4100cfg: %s", qPrintable(text()));
        registryWarnings->append(std::move(text));
        // Only the first warning of a batch schedules the zero-delay timer; later ones join the
        // list before it fires, and clearing the list lets a later warning start a new batch.
        if (registryWarnings->size() == 1)
            QTimer::singleShot(0, this, [this, registryWarnings] {
                QStringList texts;
                for (const auto &t : std::as_const(*registryWarnings))
                    texts.append(t());
                registryWarnings->clear();
                MessageFunction(TMessageKind::Warning, texts.join(QStringLiteral("\n\n")), TMessageButtons::Ok);
            });
    };
    // The handler holds warn, which holds this window; the destructor removes it again.
    TRegistryStore::SetProblemHandler([warn](const QString &path, TRegistryProblem problem) {
        warn([=] { return RegistryStoreWarning(problem, path); });
    });
    // The bus session, as the window's component.
    RSSession1 = std::make_unique<TRSSession>(this);
    RSSession1->OnParamWarning = [warn](const TRSSession::TParamWarning &w) {
        warn([=] { return RegistryValueWarning(w.Name, w.Value, w.Default); });
    };
    RSSession1->setObjectName(QStringLiteral("RSSession1"));
    // Port 1 is a starting value; BuildComMenu selects the saved port during FormCreate.
    RSSession1->SetComPort(1);
    RSSession1->SetWork(false);
    RSSession1->SetSearchPriority(0);
    RSSession1->SetCodeSession(true);

    // MessageFunction and the Ask functions are replaceable members; these defaults use this
    // window's message box and file dialogs.
    MessageFunction = [this](TMessageKind kind, const QString &text, TMessageButtons buttons) {
        return DefaultMessageBox(kind, text, buttons);
    };
    AskOpenFileName = [this] { return DefaultOpenFileName(); };
    AskSaveFileName = [this] { return DefaultSaveFileName(); };
    AskReportFileName = [this] { return DefaultReportFileName(this); };

    InstallListGuard();
    CreateFrame();
    fStatus = std::make_unique<TStatusLine>(this);
    fBusyInput = new TBusyInput(this);
    CreateMenus();
    CreatePages();
    FormCreate();
    CreateDialogs();
}

TFormMain::~TFormMain()
{
    // The handler goes first, so no registry warning reaches a window being destroyed.
    TRegistryStore::SetProblemHandler(nullptr);
    // The pages' windows and the dialogs go with the window; the session last.
    fIndicationPages.reset();
}

// ---------------------------------------------------------------------------
// Frame, menus, pages

void TFormMain::CreateFrame()
{
    Paint(this);
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("ClientArea"));
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    ToolBar1 = new QWidget(client);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setFixedHeight(40);
    // Buttons sit at fixed x positions 37 apart within a group; the larger steps from 74 to 119
    // and from 156 to 201 leave gaps between the groups.
    const auto toolButton = [this](const char *name, TToolPicture picture, int x) {
        auto *button = new QToolButton(ToolBar1);
        button->setObjectName(QString::fromLatin1(name));
        button->setIcon(ToolIcon(picture));
        button->setIconSize(QSize(32, 32));
        button->setAutoRaise(true);
        button->setGeometry(x, 1, 38, 38);
        return button;
    };
    BitBtnFind = toolButton("BitBtnFind", TToolPicture::Find, 0);
    BitBtnCreat = toolButton("BitBtnCreat", TToolPicture::Create, 37);
    BitBtnLoad = toolButton("BitBtnLoad", TToolPicture::Load, 74);
    BitBtnSave = toolButton("BitBtnSave", TToolPicture::Save, 119);
    BitBtnWrite = toolButton("BitBtnWrite", TToolPicture::Write, 156);
    BitBtnClose = toolButton("BitBtnClose", TToolPicture::Close, 201);
    connect(BitBtnFind, &QToolButton::clicked, this, &TFormMain::BitBtnFindClick);
    connect(BitBtnCreat, &QToolButton::clicked, this, &TFormMain::BitBtnCreatClick);
    connect(BitBtnLoad, &QToolButton::clicked, this, &TFormMain::BitBtnLoadClick);
    connect(BitBtnSave, &QToolButton::clicked, this, &TFormMain::BitBtnSaveClick);
    connect(BitBtnWrite, &QToolButton::clicked, this, &TFormMain::BitBtnWriteClick);
    connect(BitBtnClose, &QToolButton::clicked, this, &TFormMain::BitBtnCloseClick);

    // The bar stays hidden until ProgressStart or SetBusy shows it.
    ProgressBarOperation = new QProgressBar(ToolBar1);
    ProgressBarOperation->setObjectName(QStringLiteral("ProgressBarOperation"));
    ProgressBarOperation->setGeometry(290, 12, 205, 15);
    ProgressBarOperation->setTextVisible(false);
    ProgressBarOperation->hide();

    PageControl = new QTabWidget(client);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    // The pages stay disabled until ShowConfiguration enables them for a configuration.
    PageControl->setEnabled(false);
    layout->addWidget(ToolBar1);
    layout->addWidget(PageControl, 1);
    setCentralWidget(client);
}

void TFormMain::CreateMenus()
{
    // Menu titles and entry texts are left empty here; LanguageRoutine fills them at the first
    // showing.
    NFile = menuBar()->addMenu(QString());
    NFile->setObjectName(QStringLiteral("NFile"));
    const auto entry = [this](QMenu *menu, const char *name) {
        QAction *action = menu->addAction(QString());
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    NFileFind = entry(NFile, "NFileFind");
    NFileCreat = entry(NFile, "NFileCreat");
    NFileLoad = entry(NFile, "NFileLoad");
    NFile->addSeparator();
    NFileSave = entry(NFile, "NFileSave");
    NFileReport = entry(NFile, "NFileReport");
    NFileWrite = entry(NFile, "NFileWrite");
    NFile->addSeparator();
    NAddCom = entry(NFile, "NAddCom");
    NFile->addSeparator();
    NFileClose = entry(NFile, "NFileClose");
    // The usual shortcuts, shown beside the entries.
    NFileFind->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    NFileCreat->setShortcut(QKeySequence::New);
    NFileLoad->setShortcut(QKeySequence::Open);
    NFileSave->setShortcut(QKeySequence::Save);
    NFileWrite->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    NFileClose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The entries reuse the tool buttons' icons, so CreateFrame must run before this.
    NFileFind->setIcon(BitBtnFind->icon());
    NFileCreat->setIcon(BitBtnCreat->icon());
    NFileLoad->setIcon(BitBtnLoad->icon());
    NFileSave->setIcon(BitBtnSave->icon());
    NFileWrite->setIcon(BitBtnWrite->icon());
    NFileClose->setIcon(BitBtnClose->icon());
    connect(NFileFind, &QAction::triggered, this, &TFormMain::BitBtnFindClick);
    connect(NFileCreat, &QAction::triggered, this, &TFormMain::BitBtnCreatClick);
    connect(NFileLoad, &QAction::triggered, this, &TFormMain::BitBtnLoadClick);
    connect(NFileSave, &QAction::triggered, this, &TFormMain::BitBtnSaveClick);
    connect(NFileReport, &QAction::triggered, this, &TFormMain::NFileReportClick);
    connect(NFileWrite, &QAction::triggered, this, &TFormMain::BitBtnWriteClick);
    connect(NAddCom, &QAction::triggered, this, &TFormMain::NAddComClick);
    connect(NFileClose, &QAction::triggered, this, &TFormMain::BitBtnCloseClick);

    NComPort = menuBar()->addMenu(QString());
    NComPort->setObjectName(QStringLiteral("NComPort"));
    NComPort->setToolTipsVisible(true); // each entry's device path and stable name
    // In the exclusive group one port entry is checked at a time, and a chosen entry reaches
    // FCommPortClick.
    fComGroup = new QActionGroup(this);
    fComGroup->setExclusive(true);
    connect(fComGroup, &QActionGroup::triggered, this, &TFormMain::FCommPortClick);

    nLanguage = menuBar()->addMenu(QString());
    nLanguage->setObjectName(QStringLiteral("nLanguage"));
    // The language entries show their language's own name and flag rather than a caption from the
    // language tables.
    nLanguageRussian = nLanguage->addAction(LanguageName(TLanguage::Russian));
    nLanguageRussian->setObjectName(QStringLiteral("nLanguageRussian"));
    nLanguageRussian->setIcon(FlagPicture(TLanguage::Russian));
    nLanguageRussian->setCheckable(true);
    nLanguageEnglish = nLanguage->addAction(LanguageName(TLanguage::English));
    nLanguageEnglish->setObjectName(QStringLiteral("nLanguageEnglish"));
    nLanguageEnglish->setIcon(FlagPicture(TLanguage::English));
    nLanguageEnglish->setCheckable(true);
    connect(nLanguageRussian, &QAction::triggered, this, &TFormMain::nLanguageRussianClick);
    connect(nLanguageEnglish, &QAction::triggered, this, &TFormMain::nLanguageEnglishClick);
}

void TFormMain::CreatePages()
{
    // Each page is made without a parent; addTab gives it to the page control, and the order of
    // these calls is the tab order.
    const auto page = [this](const char *name) {
        auto *widget = new QWidget;
        widget->setObjectName(QString::fromLatin1(name));
        Paint(widget);
        PageControl->addTab(widget, QString());
        return widget;
    };
    PageInfo = page("PageInfo");
    PageObject = page("PageObject");
    PageMain = page("PageMain");
    PageKey = page("PageKey");
    PageSettings = page("PageSettings");
    PageSound = page("PageSound");

    auto *info = new QVBoxLayout(PageInfo);
    info->addStretch(1);
    LabelInfoName = new QLabel(PageInfo);
    LabelInfoName->setObjectName(QStringLiteral("LabelInfoName"));
    QFont big = LabelInfoName->font();
    big.setPointSize(24);
    big.setBold(true);
    LabelInfoName->setFont(big);
    LabelInfoName->setAlignment(Qt::AlignCenter);
    KeepColour(LabelInfoName, QColor(20, 40, 110));
    ImageShow = new TPictureLabel(PageInfo);
    ImageShow->setObjectName(QStringLiteral("ImageShow"));
    ImageShow->setAlignment(Qt::AlignCenter);
    LabelInfoComment = new QLabel(PageInfo);
    LabelInfoComment->setObjectName(QStringLiteral("LabelInfoComment"));
    QFont comment = LabelInfoComment->font();
    comment.setPointSize(14);
    LabelInfoComment->setFont(comment);
    LabelInfoComment->setAlignment(Qt::AlignCenter);
    KeepColour(LabelInfoComment, QColor(40, 60, 90));
    info->addWidget(LabelInfoName);
    info->addSpacing(12);
    info->addWidget(ImageShow);
    info->addSpacing(12);
    info->addWidget(LabelInfoComment);
    info->addStretch(1);

    auto *objLayout = new QVBoxLayout(PageObject);
    objLayout->setContentsMargins(0, 0, 0, 0);
    ScrollBox1 = new QScrollArea(PageObject);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    Paint(ScrollBox1->viewport());
    objLayout->addWidget(ScrollBox1);

    BuildParamMainPage(fParamAll.ParamMainPage, PageMain);
    BuildParamKeyPage(fParamAll.ParamKeyPage, PageKey);
    // The buttons are counted from 0 but the keys from 1: the first button calls
    // ButtonKeyClick(1).
    for (int k = 0; k < CodeCount; ++k)
        connect(fParamAll.ParamKeyPage.ButtonKey[k], &QToolButton::clicked, this,
                [this, k] { ButtonKeyClick(k + 1); });
}

void TFormMain::FormCreate()
{
    // 1. The settings file; the window goes to its saved place (back on a
    // screen when that place is on none).
    fSettingsPath = fOptions.SettingsPath.isEmpty() ? SettingsFilePath() : fOptions.SettingsPath;
    fSettings = ReadSettingsFile(fSettingsPath);
    // The client area of 1008 x 622 lies between the menu and the status line.
    resize(1008, 622 + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
    QPoint place(fSettings.FormLeft, fSettings.FormTop);
    // With no screens reported the saved place is kept; otherwise a point 40 right of and 20 below
    // it must lie on some screen. Example: (-500, 100) on one 1920 x 1080 screen fails and the
    // window goes to (100, 100).
    bool onScreen = QGuiApplication::screens().isEmpty();
    for (const QScreen *screen : QGuiApplication::screens())
        onScreen = onScreen || screen->availableGeometry().contains(place + QPoint(40, 20));
    if (!onScreen)
        place = QPoint(TAppSettings{}.FormLeft, TAppSettings{}.FormTop);
    move(place);

    // 2. The language of the run: only the exact text "Rus" selects Russian.
    fLanguage = fSettings.Language == QStringLiteral("Rus") ? TLanguage::Russian : TLanguage::English;
    SetLanguageFlag(fLanguage);

    // 3. The COM menu and the selected port.
    BuildComMenu(fOptions.PortNames ? fOptions.PortNames() : MachinePortNames(), fSettings.Com);

    // 4. The editor controls created in code.
    BuildParamObjPage(fParamAll.ParamObjPage, ScrollBox1);
    TIndicationPagesContext context;
    context.MainWindow = this;
    context.PageSettings = PageSettings;
    context.PageSound = PageSound;
    // The pages get the image's address; fImage is reassigned below but stays the same object, so
    // the pointer stays valid.
    context.Image = &fImage;
    context.Notice = [this](const QString &text) { fStatus->Show(text); };
    context.Tones = fOptions.Tones;
    fIndicationPages = CreateIndicationPages(context);

    // 5. An empty configuration image; the language routine runs at the first showing.
    fImage = TConfigImage{};
    // The language routine waits for this flag in showEvent.
    fFirstShowing = true;
}

void TFormMain::CreateDialogs()
{
    // The dialogs ask for the selected port and its usability when they run, so they always see
    // the current choice.
    FormSearch = new TFormSearch(this, *RSSession1, *this);
    FormSearch->SelectedPort = [this] { return fComPort; };
    FormSearch->PortUsable = [this] { return PortUsable(); };
    // OnBusy only blocks input and sets the status text; the tool buttons stay enabled, unlike
    // SetBusy.
    FormSearch->OnBusy = [this](bool busy) {
        SetWindowBusy(busy);
        fStatus->Show(busy ? StatusText(TStatusText::Searching) : QString());
    };
    fIndicationPages->CreatePreviewWindow();
    fKeyCode = new TfKeyCode(this, *RSSession1, fImage, *this);
    fKeyCode->SelectedPort = [this] { return fComPort; };
    fKeyCode->PortUsable = [this] { return PortUsable(); };
    fKeyCode->OnBusy = [this](bool busy) {
        SetWindowBusy(busy);
        fStatus->Show(busy ? StatusText(TStatusText::ReadingCredential) : QString());
    };
    fIndicationPages->CreateAddStateDialog();
    fQuestions = new TfQuestions(this);
    FormAddCom = new TFormAddCom(this);
}

// ---------------------------------------------------------------------------
// COM menu

QAction *TFormMain::AddComEntry(const QString &caption, int number, const QString &name)
{
    // The entry's data is its port number, which FCommPortClick reads; the object name is the
    // plain "COMn" caption.
    QAction *action = NComPort->addAction(caption);
    action->setObjectName(name);
    action->setData(number);
    action->setCheckable(true);
    // Which device the entry stands for: its path and, when there is one,
    // its stable name under /dev/serial/by-id.
    const QString path = GetComName(number);
    // A number with no device path gets no tooltip.
    if (!path.isEmpty()) {
        const QString stable = StableSerialName(path);
        // The stable name goes on a second line only when it exists and differs from the path.
        const QString tip = stable.isEmpty() || stable == path ? path : path + QLatin1Char('\n') + stable;
        action->setToolTip(tip);
        action->setStatusTip(tip);
    }
    fComGroup->addAction(action);
    return action;
}

void TFormMain::ShowPortInStatus()
{
    // Before the working tables are filled this does nothing; LanguageRoutine calls it again once
    // they are.
    if (!WorkingTablesFilled())
        return;
    // The text depends on the session's port class: Ethernet, the service connection with
    // host:port from its saved settings, or a serial device path, or a no-device text when there
    // is no path.
    const TCommMeridanAbstract *port = RSSession1->CommMeridan();
    QString text;
    if (dynamic_cast<const TEthernetMeridan *>(port)) {
        text = StatusText(TStatusText::PortEthernet).arg(fComPort);
    } else if (dynamic_cast<const TXRMeridan *>(port)) {
        const TXRSettings service = TXRSettings::Load();
        text = StatusText(TStatusText::PortService)
                   .arg(fComPort)
                   .arg(service.ServHost + QLatin1Char(':') + QString::number(service.ServPort));
    } else {
        const QString path = GetComName(fComPort);
        text = path.isEmpty() ? StatusText(TStatusText::PortNoDevice).arg(fComPort)
                              : StatusText(TStatusText::Port).arg(fComPort).arg(path);
    }
    fStatus->SetPort(text);
}

void TFormMain::BuildComMenu(const QStringList &portNames, int savedCom)
{
    for (uint8_t n : ComMenuOrder(ComPortNumbers(portNames)))
        AddComEntry(ComCaption(n), n, ComCaption(n));
    // The session can reach ports 1..127; a saved number outside them is
    // taken as port 1.
    const int com = savedCom >= 1 && savedCom <= 127 ? savedCom : 1;
    bool found = false;
    // Every entry with the number is chosen in turn, so with duplicate entries the last one ends
    // up checked.
    for (QAction *entry : ComEntries())
        if (entry->data().toInt() == com) {
            FCommPortClick(entry);
            found = true;
        }
    if (found)
        return;
    // A number not listed gets its own entry; with no ports at all, port 1 gets an entry captioned
    // with source message 1. Either way that new last entry is selected.
    if (!ComEntries().isEmpty())
        AddComEntry(ComCaption(com), com, ComCaption(com));
    else
        AddComEntry(SourceMessage(fLanguage, 1), 1, ComCaption(1));
    FCommPortClick(ComEntries().last());
}

QList<QAction *> TFormMain::ComEntries() const
{
    return fComGroup->actions();
}

void TFormMain::FCommPortClick(QAction *entry)
{
    if (!entry)
        return;
    // The entry's number, kept to its low 8 bits, becomes both the window's port and the session's
    // port.
    fComPort = entry->data().toInt() & 0xFF;
    entry->setChecked(true);
    RSSession1->SetComPort(fComPort);
    ShowPortInStatus();
}

void TFormMain::NAddComClick()
{
    const int n = FormAddCom->Execute();
    // 0 means the dialog was cancelled; a number already listed changes nothing, not even the
    // selection.
    if (n == 0)
        return;
    for (QAction *entry : ComEntries())
        if (entry->data().toInt() == n)
            return;
    FCommPortClick(AddComEntry(ComCaption(n), n, ComCaption(n)));
}

bool TFormMain::PortUsable()
{
    // The session takes the current port and reloads its timing parameters before the port is
    // opened.
    try {
        RSSession1->SetComPort(fComPort);
        RSSession1->ReloadParams();
    } catch (const std::exception &) {
        // Bad timing parameters: the operation itself reports its failure.
        return true;
    }
    // Only when the port cannot be opened is the user told why, with the device path, and the
    // operation refused.
    if (RSSession1->InitPort())
        return true;
    ShowMessage(TMessageKind::Error, SessionPortProblem(*RSSession1, fComPort, GetComName(fComPort)),
                TMessageButtons::Ok);
    return false;
}

// ---------------------------------------------------------------------------
// Language

void TFormMain::SetLanguageFlag(TLanguage language)
{
    nLanguage->menuAction()->setIcon(FlagPicture(language));
    nLanguageRussian->setChecked(language == TLanguage::Russian);
    nLanguageEnglish->setChecked(language == TLanguage::English);
}

void TFormMain::ChooseLanguage(TLanguage language)
{
    // Choosing another language changes only the flag and the value saved at closing; the texts
    // already shown stay until the program restarts.
    if (fLanguage == language) {
        SetLanguageFlag(fLanguage); // a click on the checked entry leaves it checked
        return;
    }
    fLanguage = language;
    SetLanguageFlag(language);
    ShowMessage(TMessageKind::Information, RestartMessage(language), TMessageButtons::Ok);
}

void TFormMain::nLanguageRussianClick()
{
    ChooseLanguage(TLanguage::Russian);
}

void TFormMain::nLanguageEnglishClick()
{
    ChooseLanguage(TLanguage::English);
}

void TFormMain::showEvent(QShowEvent *event)
{
    // The language routine and the start file run only on the first showing, never again after a
    // minimise and restore.
    if (fFirstShowing) {
        fFirstShowing = false;
        LanguageRoutine();
        // A file named on the command line opens once the window is up.
        if (!fOptions.StartFile.isEmpty())
            QTimer::singleShot(0, this, [this] {
                TActionGuard guard(fActionRunning);
                if (guard.Entered())
                    OpenConfigFile(fOptions.StartFile);
            });
    }
    QMainWindow::showEvent(event);
}

void TFormMain::LanguageRoutine()
{
    // 1. The working tables of the language of the run (once per run), and
    // Qt's own texts (standard buttons, file dialogs) in the same language.
    SelectWorkingLanguage(fLanguage);
    // The picture and the Qt translator follow the working language of the run as reported after
    // selection, not fLanguage directly.
    const TLanguage run = WorkingLanguage();
    // Qt's Russian texts are installed once, only when the file loads; the translator is kept so
    // it lives as long as the window, and a missing file leaves Qt's own texts in English.
    if (run == TLanguage::Russian && !fQtTranslator) {
        auto translator = std::make_unique<QTranslator>();
        if (translator->load(QStringLiteral("qtbase_ru"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator.get());
            fQtTranslator = std::move(translator);
        }
    }

    // 2. The information page picture.
    ImageShow->setPixmap(InfoPicture(run));

    // 3. Captions and hints.
    setWindowTitle(Caption(1));
    // The menu titles with their mnemonics (Alt+first letter).
    NFile->setTitle(QLatin1Char('&') + Caption(2));
    NFileFind->setText(Caption(3));
    NFileCreat->setText(Caption(4));
    NFileLoad->setText(Caption(5));
    NFileSave->setText(Caption(6));
    NFileReport->setText(ReportText(TReportText::SaveReport));
    NFileWrite->setText(Caption(7));
    NAddCom->setText(Caption(8));
    NFileClose->setText(Caption(9));
    NComPort->setTitle(QLatin1Char('&') + Caption(10));
    BitBtnFind->setToolTip(Caption(3));
    BitBtnCreat->setToolTip(Caption(4));
    BitBtnLoad->setToolTip(Caption(5));
    BitBtnSave->setToolTip(Caption(6));
    BitBtnWrite->setToolTip(Caption(7));
    BitBtnClose->setToolTip(Caption(9));
    // Pages are found by widget, not by position, and one not in the page control (index -1) is
    // skipped.
    const std::array<std::pair<QWidget *, int>, 6> pages{{{PageInfo, 11}, {PageObject, 14}, {PageMain, 19},
                                                          {PageKey, 41}, {PageSettings, 32}, {PageSound, 39}}};
    for (const auto &[page, caption] : pages) {
        const int index = PageControl->indexOf(page);
        if (index >= 0)
            PageControl->setTabText(index, Caption(caption));
    }
    LabelInfoName->setText(Caption(12));
    LabelInfoComment->setText(Caption(13));

    // 4. Captions and lists of the editors and the dialogs.
    ParamObjPageLanguage(fParamAll.ParamObjPage);
    ParamMainPageLanguage(fParamAll.ParamMainPage);
    FormSearch->ApplyLanguage();
    fKeyCode->ApplyLanguage();
    fQuestions->ApplyLanguage();
    fIndicationPages->ApplyLanguage();
    ShowPortInStatus();

    // The file dialogs, made now so that their own texts are in the language of the run.
    OpenDialogFile = new QFileDialog(this);
    OpenDialogFile->setObjectName(QStringLiteral("OpenDialogFile"));
    OpenDialogFile->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialogFile->setFileMode(QFileDialog::ExistingFile);
    SaveDialogFile = new QFileDialog(this);
    SaveDialogFile->setObjectName(QStringLiteral("SaveDialogFile"));
    SaveDialogFile->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialogFile->setFileMode(QFileDialog::AnyFile);
    SaveDialogFile->setOption(QFileDialog::DontConfirmOverwrite); // message 20 asks instead
    for (QFileDialog *dialog : {OpenDialogFile, SaveDialogFile}) {
        dialog->setNameFilter(FileFilter);
        dialog->setDefaultSuffix(FileExtension);
    }
}

// ---------------------------------------------------------------------------
// Closing

void TFormMain::closeEvent(QCloseEvent *event)
{
    // Closing is refused while a device operation or a dialog's operation holds the window busy.
    if (fBusy || fBusyInput->Busy()) {
        // A device operation is running: it ends first, and the user is told why.
        event->ignore();
        ShowMessage(TMessageKind::Information, StatusText(TStatusText::CloseWhileBusy), TMessageButtons::Ok);
        return;
    }
    // The settings are written once, even when a later close event arrives.
    if (!fSettingsWritten) {
        fSettings.Com = fComPort;
        fSettings.FormLeft = pos().x();
        fSettings.FormTop = pos().y();
        // English is stored as "Eng", which FormCreate reads back as English because only "Rus"
        // selects Russian.
        fSettings.Language = fLanguage == TLanguage::English ? QStringLiteral("Eng") : QStringLiteral("Rus");
        if (!WriteSettingsFile(fSettingsPath, fSettings))
            qWarning("n4100cfg: the settings could not be written to %s", qPrintable(fSettingsPath));
        fSettingsWritten = true;
    }
    RSSession1->ClosePortFile();
    event->accept();
}

// ---------------------------------------------------------------------------
// TOperationUi

void TFormMain::ProgressStart(int maximum)
{
    // The status line counts the bytes as well; its counters give the done and total figures shown
    // after a failed read or write.
    fStatus->ProgressStart(maximum);
    // At least 1, since a 0..0 range makes the bar a busy indicator: a maximum of 0 gives the
    // range 0..1.
    ProgressBarOperation->setRange(0, std::max(maximum, 1));
    ProgressBarOperation->setValue(0);
    ProgressBarOperation->show();
}

void TFormMain::ProgressStep(int by)
{
    // Steps stop at the maximum: 95 + 10 with a maximum of 100 gives 100.
    ProgressBarOperation->setValue(std::min(ProgressBarOperation->value() + by, ProgressBarOperation->maximum()));
    fStatus->ProgressStep(by);
    ProcessEvents();
}

void TFormMain::ProgressEnd()
{
    // SetBusy(false) later hides the full bar and resets it to 0.
    ProgressBarOperation->setValue(ProgressBarOperation->maximum());
}

void TFormMain::SetBusy(bool busy)
{
    // Busy also disables the tool buttons; the menu entries stay enabled, but the busy guard drops
    // their input.
    fBusy = busy;
    fBusyInput->SetBusy(busy);
    for (QToolButton *button : {BitBtnFind, BitBtnCreat, BitBtnLoad, BitBtnSave, BitBtnWrite, BitBtnClose})
        button->setEnabled(!busy);
    ProgressBarOperation->setVisible(busy);
    if (!busy)
        ProgressBarOperation->setValue(0);
    ProcessEvents();
}

void TFormMain::ProcessEvents()
{
    // Repaints (the progress bar and the status line). The mouse and the
    // keyboard reach the window's busy guard here, which drops them: the
    // window does not start another action in the middle of a read or write,
    // nor later.
    QCoreApplication::processEvents();
}

void TFormMain::SetWindowBusy(bool busy)
{
    // Unlike SetBusy, only the input guard changes; the tool buttons and the progress bar stay as
    // they are.
    fBusyInput->SetBusy(busy);
}

bool TFormMain::InputBlocked() const
{
    return fBusyInput->Busy();
}

TMessageAnswer TFormMain::ShowMessage(TMessageKind kind, const QString &text, TMessageButtons buttons)
{
    // Without a message function every question reads as Cancel.
    return MessageFunction ? MessageFunction(kind, text, buttons) : TMessageAnswer::Cancel;
}

TMessageAnswer TFormMain::DefaultMessageBox(TMessageKind kind, const QString &text, TMessageButtons buttons)
{
    QMessageBox box(this);
    box.setWindowTitle(windowTitle());
    box.setText(text);
    switch (kind) {
    case TMessageKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case TMessageKind::Error: box.setIcon(QMessageBox::Critical); break;
    case TMessageKind::Information: box.setIcon(QMessageBox::Information); break;
    case TMessageKind::Confirmation: box.setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
    case TMessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case TMessageButtons::YesCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case TMessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        break;
    }
    box.exec();
    // Escape gives the escape button set above; a box closed with no standard button falls back to
    // Ok for an Ok box, No for Yes/No and Cancel for Yes/Cancel.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes: return TMessageAnswer::Yes;
    case QMessageBox::No: return TMessageAnswer::No;
    case QMessageBox::Ok: return TMessageAnswer::Ok;
    default: return buttons == TMessageButtons::Ok ? TMessageAnswer::Ok
                  : buttons == TMessageButtons::YesNo ? TMessageAnswer::No : TMessageAnswer::Cancel;
    }
}

QString TFormMain::DefaultOpenFileName()
{
    // Before LanguageRoutine has made the dialog, the answer is an empty name, the same as a
    // cancelled dialog.
    if (!OpenDialogFile || OpenDialogFile->exec() != QDialog::Accepted || OpenDialogFile->selectedFiles().isEmpty())
        return QString();
    return OpenDialogFile->selectedFiles().constFirst();
}

QString TFormMain::DefaultSaveFileName()
{
    if (!SaveDialogFile || SaveDialogFile->exec() != QDialog::Accepted || SaveDialogFile->selectedFiles().isEmpty())
        return QString();
    return SaveDialogFile->selectedFiles().constFirst();
}

// ---------------------------------------------------------------------------
// The six actions

void TFormMain::RemoveInfoPage()
{
    // The first tab is removed only while its caption equals message 3; its widget is deleted and
    // PageInfo cleared so nothing reaches the deleted page. Later calls find another page there
    // and do nothing.
    if (PageControl->count() > 0 && PageControl->tabText(0) == Message(3)) {
        QWidget *page = PageControl->widget(0);
        PageControl->removeTab(0);
        if (page == PageInfo)
            PageInfo = nullptr;
        delete page;
    }
}

void TFormMain::ShowConfiguration()
{
    // The editors are filled from the image first; the indication pages and the model rule then
    // act on the filled editors, and only then do the pages become usable.
    ImageToEditors(fImage, fParamAll);
    fIndicationPages->ImageLoaded();
    ApplyModelRule(fParamAll, fImage.Model);
    PageControl->setEnabled(true);
}

void TFormMain::BitBtnFindClick()
{
    TActionGuard guard(fActionRunning);
    if (!guard.Entered())
        return;
    // Confirmation is asked only when a device has been read, since its address is then set.
    if (fImage.DeviceAddress != 0
        && ShowMessage(TMessageKind::Warning, Message(2), TMessageButtons::YesCancel) != TMessageAnswer::Yes)
        return;
    // The image is marked empty before the search, so a cancelled or failed search leaves nothing
    // to save or write; the model and version still come from the choice.
    PageControl->setCurrentIndex(0);
    PageControl->setEnabled(false);
    fImage.DeviceAddress = 0;
    fImage.Loaded = false;

    const TSearchChoice choice = FormSearch->SearchDevice();
    fImage.Model = choice.Model;
    fImage.Version = choice.Version;
    // Address 0 means the search was stopped or nothing was chosen.
    if (choice.Address == 0) {
        fStatus->Show(StatusText(TStatusText::SearchCancelled));
        return;
    }

    TDeviceOperations operations(*RSSession1, fImage, *this, fComPort);
    fStatus->Begin(TStatusOperation::Read);
    SetWindowBusy(true);
    const TOperationResult result = operations.ReadDevice(choice.Address, choice.Model, choice.Version);
    SetWindowBusy(false);
    // A failed read shows the bytes done and expected from the status line, and the title changes;
    // the pages stay disabled.
    if (result != TOperationResult::Success) {
        fStatus->Show(StatusText(TStatusText::ReadFailed)
                          .arg(TStatusLine::Number(fStatus->BytesDone()), TStatusLine::Number(fStatus->BytesTotal())));
        setWindowTitle(Message(6));
        return;
    }
    fStatus->Show(StatusText(TStatusText::ReadDone).arg(choice.Address).arg(ModelName(choice.Model)));
    RemoveInfoPage();
    PageControl->setCurrentIndex(0);
    setWindowTitle(Message(4) + QString::number(choice.Address));
    ShowConfiguration();
}

void TFormMain::BitBtnCreatClick()
{
    TActionGuard guard(fActionRunning);
    if (!guard.Entered())
        return;
    // CreateConfiguration gets a confirmation callback and a model choice; false means nothing was
    // created and the window stays as it was.
    const bool created = CreateConfiguration(
        fImage,
        [this] {
            return ShowMessage(TMessageKind::Confirmation, Message(7), TMessageButtons::YesCancel)
                == TMessageAnswer::Yes;
        },
        [this] { return fQuestions->ChooseNewModel(); });
    if (!created)
        return;
    RemoveInfoPage();
    PageControl->setCurrentIndex(0);
    ShowConfiguration();
    fStatus->Show(StatusText(TStatusText::Created).arg(ModelName(fImage.Model)));
}

void TFormMain::BitBtnLoadClick()
{
    TActionGuard guard(fActionRunning);
    if (!guard.Entered())
        return;
    // The question differs according to whether a device has been read.
    const int question = fImage.DeviceAddress != 0 ? 8 : 9;
    if (ShowMessage(TMessageKind::Confirmation, Message(question), TMessageButtons::YesCancel)
        != TMessageAnswer::Yes)
        return;
    const QString path = AskOpenFileName ? AskOpenFileName() : QString();
    if (path.isEmpty())
        return;
    OpenConfigFile(path);
}

bool TFormMain::OpenConfigFile(const QString &path)
{
    int error = 0;
    const TLoadResult result = LoadConfigFile(fImage, path, &error);
    if (result != TLoadResult::Ok) {
        // Marker and model problems get their own message first; the general file message always
        // follows.
        if (result == TLoadResult::WrongMarker)
            ShowMessage(TMessageKind::Error, Message(32), TMessageButtons::Ok);
        else if (result == TLoadResult::OtherModel)
            ShowMessage(TMessageKind::Error, Message(33), TMessageButtons::Ok);
        ShowMessage(TMessageKind::Error, FileFailureText(10, path, error), TMessageButtons::Ok);
        return false;
    }
    RemoveInfoPage();
    PageControl->setCurrentIndex(0);
    // Only a loaded file or a read device marks the image loaded, which saving and writing need.
    fImage.Loaded = true;
    ShowConfiguration();
    fStatus->Show(StatusText(TStatusText::Opened).arg(QDir::toNativeSeparators(path)));
    return true;
}

void TFormMain::BitBtnSaveClick()
{
    TActionGuard guard(fActionRunning);
    if (!guard.Entered())
        return;
    if (!fImage.Loaded) {
        fStatus->Show(StatusText(TStatusText::NothingLoaded));
        return;
    }
    // The credential codes are checked before any question, so the user is not asked to confirm a
    // save that would be refused.
    const TCheckCodesResult check = CheckCodes(CredentialTexts(fParamAll.ParamKeyPage));
    if (check.Result != CheckCodesOk) {
        ShowMessage(TMessageKind::Warning, CheckCodesMessage(check, TCheckCodesEnding::SaveToFile),
                    TMessageButtons::Ok);
        return;
    }
    if (ShowMessage(TMessageKind::Confirmation, Message(19), TMessageButtons::YesCancel) != TMessageAnswer::Yes)
        return;
    QString path = AskSaveFileName ? AskSaveFileName() : QString();
    if (path.isEmpty())
        return;
    // The extension is added only when the name has none: "conf1" becomes "conf1.vconf", while
    // "my.file" stays as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + FileExtension;
    // The save dialog does not confirm an overwrite, so it is asked here.
    if (QFileInfo::exists(path)
        && ShowMessage(TMessageKind::Confirmation, Message(20), TMessageButtons::YesCancel) != TMessageAnswer::Yes)
        return;
    // The editors reach the image only after every question has been answered, so a cancel leaves
    // the image as it was.
    EditorsToImage(fParamAll, fImage);
    int error = 0;
    if (SaveConfigFile(fImage, path, &error) != TSaveResult::Ok)
        ShowMessage(TMessageKind::Error, FileFailureText(21, path, error), TMessageButtons::Ok);
    else
        fStatus->Show(StatusText(TStatusText::Saved).arg(QDir::toNativeSeparators(path)));
}

void TFormMain::BitBtnWriteClick()
{
    TActionGuard guard(fActionRunning);
    if (!guard.Entered())
        return;
    // Writing needs both a loaded image and a device address; the status line says which one is
    // missing.
    if (!fImage.Loaded || fImage.DeviceAddress == 0) {
        // Nothing to do, as before; the status line says why.
        fStatus->Show(StatusText(fImage.Loaded ? TStatusText::WriteWithoutDevice : TStatusText::NothingLoaded));
        return;
    }
    const TCheckCodesResult check = CheckCodes(CredentialTexts(fParamAll.ParamKeyPage));
    if (check.Result != CheckCodesOk) {
        ShowMessage(TMessageKind::Warning, CheckCodesMessage(check, TCheckCodesEnding::WriteToDevice),
                    TMessageButtons::Ok);
        return;
    }
    if (ShowMessage(TMessageKind::Confirmation, Message(22), TMessageButtons::YesCancel) != TMessageAnswer::Yes)
        return;
    // The editors are copied into the image before the port check, so the image holds the editors'
    // values even when the port turns out unusable.
    EditorsToImage(fParamAll, fImage);
    if (!PortUsable())
        return;
    TDeviceOperations operations(*RSSession1, fImage, *this, fComPort);
    fStatus->Begin(TStatusOperation::Write);
    SetWindowBusy(true);
    const TOperationResult result = operations.WriteDevice(); // shows its own messages (30, 31, 23)
    SetWindowBusy(false);
    const TWriteCounts &written = operations.LastWrite();
    // Counts pick a singular or plural text: 1 gives the one form, 0 or 2 the many form.
    switch (result) {
    case TOperationResult::Success:
        if (written.Bytes == 0 && written.Codes == 0) {
            fStatus->Show(StatusText(TStatusText::NothingToWrite));
        } else {
            const auto count = [](int n, TStatusText one, TStatusText many) {
                return StatusText(n == 1 ? one : many).arg(TStatusLine::Number(n));
            };
            fStatus->Show(StatusText(TStatusText::Written)
                              .arg(count(written.Bytes, TStatusText::ByteCountOne, TStatusText::ByteCountMany),
                                   count(written.Runs, TStatusText::RunCountOne, TStatusText::RunCountMany),
                                   count(written.Codes, TStatusText::CodeCountOne, TStatusText::CodeCountMany)));
        }
        break;
    case TOperationResult::Failure:
        fStatus->Show(StatusText(TStatusText::WriteFailed)
                          .arg(TStatusLine::Number(fStatus->BytesDone()), TStatusLine::Number(fStatus->BytesTotal())));
        break;
    case TOperationResult::Cancelled:
        fStatus->Show(StatusText(TStatusText::WriteCancelled));
        break;
    }
}

void TFormMain::BitBtnCloseClick()
{
    // Only Yes closes while a device has been read; with none the window closes without asking.
    if (fImage.DeviceAddress != 0
        && ShowMessage(TMessageKind::Warning, Message(24), TMessageButtons::YesNo) != TMessageAnswer::Yes)
        return;
    close();
}

void TFormMain::ButtonKeyClick(int k)
{
    // A number outside 1..CodeCount does nothing; an empty code means none was read, and the field
    // keeps its text.
    if (k < 1 || k > CodeCount)
        return;
    const QString code = fKeyCode->ReadCredentialCode();
    if (!code.isEmpty())
        fParamAll.ParamKeyPage.ParamKey[k - 1]->setText(code);
}

// ---------------------------------------------------------------------------
// "Save report…": the same HTML page as n4100ctl report, for the configuration
// as the editors show it now.

namespace {

QString DefaultReportFileName(QWidget *parent)
{
    // A new dialog each time, so its texts follow the Qt translator installed by then.
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("ReportDialogFile"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite); // message 20 asks instead
    dialog.setNameFilter(ReportText(TReportText::HtmlFilter));
    dialog.setDefaultSuffix(QStringLiteral("html"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

} // namespace

void TFormMain::NFileReportClick()
{
    TActionGuard guard(fActionRunning);
    // Nothing happens without a loaded configuration, not even a message.
    if (!guard.Entered() || !fImage.Loaded)
        return;
    QString path = AskReportFileName ? AskReportFileName() : QString();
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".html");
    if (QFileInfo::exists(path)
        && ShowMessage(TMessageKind::Confirmation, Message(20), TMessageButtons::YesCancel) != TMessageAnswer::Yes)
        return;
    EditorsToImage(fParamAll, fImage);
    // The report shows the editors' current values, so they are copied into the image first.
    const QString html = ConfigHtmlReport(fImage, QFileInfo(path).fileName(), QDateTime::currentDateTime(), {});
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure at
    // any step leaves an existing file unchanged.
    if (!file.open(QIODevice::WriteOnly) || file.write(html.toUtf8()) < 0 || !file.commit())
        ShowMessage(TMessageKind::Error, Message(21), TMessageButtons::Ok);
}
