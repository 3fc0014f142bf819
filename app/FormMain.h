#pragma once
// The main window: toolbar, File, COM and language menus, the page control
// with the editor pages, and the six actions (read from the device, new
// configuration, open from a file, save to a file, write to the device,
// exit). It owns the bus session, the configuration image and the editors,
// and runs the device operations through its TOperationUi side (progress
// bar, busy toolbar, message boxes).

#include "CoreComp/rssess.h"
#include "app/AppSettings.h"
#include "config/ConfigImage.h"
#include "config/TextTables.h"
#include "device/OperationUi.h"
#include "editors/EditorConversion.h"
#include "editors/IndicationPages.h"

#include <QMainWindow>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QFileDialog;
class QLabel;
class QMenu;
class QProgressBar;
class QScrollArea;
class QTabWidget;
class QToolButton;
class QTranslator;
class TBusyInput;
class TFormAddCom;
class TStatusLine;
class TTonePlayer;
class TFormSearch;
class TfKeyCode;
class TfQuestions;

// What a test (or another start-up) may choose instead of the machine's.
struct TFormMainOptions {
    // The settings file; empty = beside the program, else the user's folder.
    QString SettingsPath;
    // The port names of the serial port list ("COM3", ...); unset = the
    // machine's list.
    std::function<QStringList()> PortNames;
    // A configuration file to open at start, as "Open from a File" loads it
    // (the program's command line: n4100cfg FILE.vconf).
    QString StartFile;
    // The sound preview's tones; null = the machine's speaker.
    TTonePlayer *Tones = nullptr;
};

using TMessageFunction = std::function<TMessageAnswer(TMessageKind, const QString &, TMessageButtons)>;

class TFormMain : public QMainWindow, public TOperationUi {
    Q_OBJECT
public:
    explicit TFormMain(TFormMainOptions options = {}, QWidget *parent = nullptr);
    ~TFormMain() override;

    // ---- TOperationUi ----
    void ProgressStart(int maximum) override;
    void ProgressStep(int by) override;
    void ProgressEnd() override;
    void SetBusy(bool busy) override;
    TMessageAnswer ShowMessage(TMessageKind kind, const QString &text, TMessageButtons buttons) override;
    void ProcessEvents() override;
    bool Cancelled() const override { return false; }

    // ---- seams ----
    // Shows a message box and returns the answer; a test replaces it.
    TMessageFunction MessageFunction;
    // The open and save dialogs; return the chosen path, empty when cancelled.
    std::function<QString()> AskOpenFileName;
    std::function<QString()> AskSaveFileName;
    // The report's save dialog; the chosen path, empty when cancelled.
    std::function<QString()> AskReportFileName;

    // ---- the six actions ----
    void BitBtnFindClick();
    void BitBtnCreatClick();
    void BitBtnLoadClick();
    void BitBtnSaveClick();
    // "Save report…": the HTML report of the configuration on screen.
    void NFileReportClick();
    void BitBtnWriteClick();
    void BitBtnCloseClick();

    // ---- menus ----
    void FCommPortClick(QAction *entry);
    void NAddComClick();
    void nLanguageRussianClick();
    void nLanguageEnglishClick();

    // Credential k (1..8): read from the device into ParamKey k.
    void ButtonKeyClick(int k);

    // Loads a configuration file as "Open from a File" does once the file is
    // chosen: its checks and messages (32, 33, 10), then the editors.
    bool OpenConfigFile(const QString &path);

    // The status line (port, running operation, last outcome) and the
    // input guard of the busy window.
    TStatusLine &StatusLine() const { return *fStatus; }
    bool InputBlocked() const;

    // ---- state ----
    TConfigImage &ConfigImage() { return fImage; }
    int SelectedComPort() const { return fComPort; }
    TLanguage Language() const { return fLanguage; }
    QString SettingsPath() const { return fSettingsPath; }
    TParamAll &ParamAll() { return fParamAll; }
    TIndicationPages *IndicationPages() const { return fIndicationPages.get(); }
    // The entries of the COM menu, in menu order.
    QList<QAction *> ComEntries() const;

    // Whether the selected port can be opened now; when it cannot, one message
    // says what is wrong and what to do, and false is returned.
    bool PortUsable();

    // The bus session and the windows of the run.
    std::unique_ptr<TRSSession> RSSession1;
    TFormSearch *FormSearch = nullptr;
    TfKeyCode *fKeyCode = nullptr;
    TfQuestions *fQuestions = nullptr;
    TFormAddCom *FormAddCom = nullptr;

    // Controls.
    QWidget *ToolBar1 = nullptr;
    QToolButton *BitBtnFind = nullptr;
    QToolButton *BitBtnCreat = nullptr;
    QToolButton *BitBtnLoad = nullptr;
    QToolButton *BitBtnSave = nullptr;
    QToolButton *BitBtnWrite = nullptr;
    QToolButton *BitBtnClose = nullptr;
    QProgressBar *ProgressBarOperation = nullptr;
    QTabWidget *PageControl = nullptr;
    QWidget *PageInfo = nullptr;
    QWidget *PageObject = nullptr;
    QWidget *PageMain = nullptr;
    QWidget *PageKey = nullptr;
    QWidget *PageSettings = nullptr;
    QWidget *PageSound = nullptr;
    QScrollArea *ScrollBox1 = nullptr;
    QLabel *LabelInfoName = nullptr;
    QLabel *ImageShow = nullptr;
    QLabel *LabelInfoComment = nullptr;
    QMenu *NFile = nullptr;
    QAction *NFileFind = nullptr;
    QAction *NFileCreat = nullptr;
    QAction *NFileLoad = nullptr;
    QAction *NFileSave = nullptr;
    QAction *NFileReport = nullptr;
    QAction *NFileWrite = nullptr;
    QAction *NAddCom = nullptr;
    QAction *NFileClose = nullptr;
    QMenu *NComPort = nullptr;
    QMenu *nLanguage = nullptr;
    QAction *nLanguageRussian = nullptr;
    QAction *nLanguageEnglish = nullptr;
    QFileDialog *OpenDialogFile = nullptr;
    QFileDialog *SaveDialogFile = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateFrame();
    void CreateMenus();
    void CreatePages();
    void FormCreate();
    void CreateDialogs();
    void LanguageRoutine();
    void BuildComMenu(const QStringList &portNames, int savedCom);
    QAction *AddComEntry(const QString &caption, int number, const QString &name);
    void ShowPortInStatus();
    // Busy for the whole of a device operation, not only its parts.
    void SetWindowBusy(bool busy);
    void SetLanguageFlag(TLanguage language);
    void ChooseLanguage(TLanguage language);
    // After a successful read, new configuration or load.
    void RemoveInfoPage();
    void ShowConfiguration();
    TMessageAnswer DefaultMessageBox(TMessageKind kind, const QString &text, TMessageButtons buttons);
    QString DefaultOpenFileName();
    QString DefaultSaveFileName();

    TFormMainOptions fOptions;
    QString fSettingsPath;
    TAppSettings fSettings;
    TConfigImage fImage;
    TParamAll fParamAll;
    std::unique_ptr<TIndicationPages> fIndicationPages;
    QActionGroup *fComGroup = nullptr;
    int fComPort = 1;
    TLanguage fLanguage = TLanguage::Russian;
    bool fFirstShowing = false;
    bool fBusy = false;
    bool fActionRunning = false; // one action at a time
    bool fSettingsWritten = false;
    std::unique_ptr<QTranslator> fQtTranslator;
    std::unique_ptr<TStatusLine> fStatus;
    TBusyInput *fBusyInput = nullptr;
};
