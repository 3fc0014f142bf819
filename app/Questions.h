#pragma once
// The model chooser of a new configuration.

#include <QDialog>

class QLabel;
class QPushButton;
class QRadioButton;

class TfQuestions : public QDialog {
    Q_OBJECT
public:
    explicit TfQuestions(QWidget *mainWindow);

    // Captions 80..85 of the working tables.
    void ApplyLanguage();
    // Shows the dialog centred over the main window: 44 (N4100-VKD) or 10
    // (N4100-VD) for Create with that choice, 0 for Cancel or closing. The
    // choice stays for the next time.
    int ChooseNewModel();

    QLabel *LabelQuestions;
    QRadioButton *rbType44;
    QRadioButton *rbType10;
    QPushButton *Button1;
    QPushButton *Button2;

private:
    QWidget *fMainWindow;
};
