#pragma once
// A read-only number field with its up/down buttons: the field shows the
// position, the buttons (and the arrow keys, page keys and the mouse wheel
// over the field) move it within the range.

#include <QLineEdit>
#include <QWidget>

class QToolButton;

class TUpDown : public QWidget {
    Q_OBJECT
public:
    // edit: the field it drives (shows the position, read-only).
    TUpDown(QLineEdit *edit, int minimum, int maximum, QWidget *parent = nullptr);

    int Position() const { return fPosition; }
    void SetPosition(int position); // clamped to the range
    int Minimum() const { return fMinimum; }
    int Maximum() const { return fMaximum; }
    QToolButton *UpButton() const { return fUp; }
    QToolButton *DownButton() const { return fDown; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *fEdit;
    QToolButton *fUp;
    QToolButton *fDown;
    int fMinimum;
    int fMaximum;
    int fPosition;
};
