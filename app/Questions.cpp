/*
 * A modal, fixed-size dialog that asks which of two device types a new configuration uses. The
 * constructor builds a label, two radio buttons and two buttons. ApplyLanguage fills in their
 * texts from captions. ChooseNewModel runs the dialog and returns the chosen type code, or 0.
 */
#include "app/Questions.h"

#include "app/DialogUi.h"
#include "config/ConfigImage.h"
#include "config/TextTables.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

TfQuestions::TfQuestions(QWidget *mainWindow) : QDialog(mainWindow), fMainWindow(mainWindow)
{
    setObjectName(QStringLiteral("fQuestions"));
    setModal(true);
    setFixedSize(360, 150);
    LabelQuestions = new QLabel(this);
    LabelQuestions->setObjectName(QStringLiteral("LabelQuestions"));
    LabelQuestions->setGeometry(16, 12, 330, 20);
    rbType44 = new QRadioButton(this);
    rbType44->setObjectName(QStringLiteral("rbType44"));
    rbType44->setGeometry(32, 40, 200, 22);
    // One radio button starts checked, so Button1 always has a type to return; the two buttons
    // share a parent, so Qt's auto-exclusivity keeps exactly one checked.
    rbType44->setChecked(true);
    rbType10 = new QRadioButton(this);
    rbType10->setObjectName(QStringLiteral("rbType10"));
    rbType10->setGeometry(32, 66, 200, 22);
    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(90, 108, 90, 28);
    Button1->setDefault(true);
    Button2 = new QPushButton(this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(190, 108, 90, 28);
    // exec returns the type code of whichever radio button is checked at the moment of the click.
    connect(Button1, &QPushButton::clicked, this,
            [this] { done(rbType44->isChecked() ? DeviceTypeVKD : DeviceTypeVD); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(0); });
}

void TfQuestions::ApplyLanguage()
{
    setWindowTitle(Caption(80));
    LabelQuestions->setText(Caption(81));
    rbType44->setText(Caption(82));
    rbType10->setText(Caption(83));
    Button1->setText(Caption(84));
    Button2->setText(Caption(85));
}

int TfQuestions::ChooseNewModel()
{
    CenterOver(this, fMainWindow);
    const int result = exec();
    // Closing the window ends exec with QDialog::Rejected (0), and any other unexpected result is
    // also folded to 0, so callers only ever see the two type codes or 0.
    return result == DeviceTypeVKD || result == DeviceTypeVD ? result : 0;
}
