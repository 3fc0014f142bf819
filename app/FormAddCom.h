#pragma once
// The add-port dialog: a port number 1..99 (texts not translated).

#include <QDialog>

class QLineEdit;
class QPushButton;
class TUpDown;

class TFormAddCom : public QDialog {
    Q_OBJECT
public:
    explicit TFormAddCom(QWidget *mainWindow);

    // Shows the dialog centred over the main window; the number in the field
    // when OK is pressed, 0 otherwise.
    int Execute();

    QLineEdit *Edit1;
    TUpDown *UpDown1;
    QPushButton *ButtonOK;
    QPushButton *ButtonCancel;

private:
    QWidget *fMainWindow;
};
