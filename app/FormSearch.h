#pragma once
// The device search dialog: polls the bus for devices, lists them and lets
// the user choose an N4100-VD or N4100-VKD with configuration version 2.45.

#include "app/DialogUi.h"
#include "device/DeviceSearch.h"
#include "device/SearchList.h"

#include <QDialog>
#include <functional>
#include <memory>

class QListWidget;
class QProgressBar;
class QPushButton;
class TDeviceSearch;
class TRSSession;

class TFormSearch : public QDialog {
    Q_OBJECT
public:
    // messages: where the dialog's messages go (the main window).
    TFormSearch(QWidget *mainWindow, TRSSession &session, TOperationUi &messages);
    ~TFormSearch() override;

    // The COM port the search uses (the one selected in the main window).
    std::function<int()> SelectedPort;
    // Asked before a search starts: whether the selected port can be used
    // (it tells the user what is wrong itself when it cannot).
    std::function<bool()> PortUsable;
    // Told when a search starts (true) and ends (false).
    std::function<void(bool)> OnBusy;

    // Caption 70 and the hints 71..73.
    void ApplyLanguage();

    // Opens the dialog (idle, empty list, progress at 1) centred over the
    // main window. Address 0 when nothing was chosen.
    TSearchChoice SearchDevice();

    bool Searching() const;
    // How the last search ended (a lost port has shown the port message).
    TSearchOutcome Outcome() const;

    // The start/stop, select and cancel buttons.
    void BitBtn1Click();
    void BitBtnOkClick();
    void BitBtnCancelClick();

    QListWidget *ListBox1;
    QProgressBar *ProgressBar1;
    QPushButton *BitBtn1;
    QPushButton *BitBtnOk;
    QPushButton *BitBtnCancel;

public slots:
    void reject() override;

private:
    void RunSearch();
    void SetIdle(bool idle);

    QWidget *fMainWindow;
    TRSSession &fSession;
    TDialogUi fUi;
    std::unique_ptr<TDeviceSearch> fSearch;
    TSearchChoice fChoice;
};
