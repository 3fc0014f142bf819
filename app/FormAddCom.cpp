/*
 * The add-port dialog pairs a line edit with an up-down control held to 1..99. OK closes the
 * dialog with the chosen number as its result code and Cancel closes it with 0. Execute centres
 * the dialog and hands back that code.
 */
#include "app/FormAddCom.h"

#include "app/DialogUi.h"
#include "app/UpDown.h"

#include <QLineEdit>
#include <QPushButton>

TFormAddCom::TFormAddCom(QWidget *mainWindow) : QDialog(mainWindow), fMainWindow(mainWindow)
{
    setObjectName(QStringLiteral("FormAddCom"));
    setWindowTitle(QStringLiteral("FormAddCom"));
    setModal(true);
    setFixedSize(200, 90);
    Edit1 = new QLineEdit(QStringLiteral("1"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(60, 14, 50, 24);
    Edit1->setAlignment(Qt::AlignRight);
    UpDown1 = new TUpDown(Edit1, 1, 99, this);
    UpDown1->setObjectName(QStringLiteral("UpDown1"));
    UpDown1->setGeometry(110, 14, 18, 24);
    ButtonOK = new QPushButton(QStringLiteral("OK"), this);
    ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
    ButtonOK->setGeometry(16, 52, 80, 26);
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    ButtonCancel->setGeometry(104, 52, 80, 26);
    // The port number itself is the exec() result, so numbers must stay above 0 to differ from
    // Cancel and from a rejected dialog, which also gives 0.
    connect(ButtonOK, &QPushButton::clicked, this, [this] { done(UpDown1->Position()); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(0); });
}

int TFormAddCom::Execute()
{
    CenterOver(this, fMainWindow);
    const int result = exec();
    // Any result that is not positive, including a dialog closed with Escape, reads as 0.
    return result > 0 ? result : 0;
}
