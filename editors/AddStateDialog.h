#pragma once
// The add-state dialog: the pool of states still free for the indication type
// shown on the indication page, kept sorted alphabetically, from which the
// user picks one to add to a row. The indication page owns the content of the
// pool (it rebuilds it on each type and moves names in and out of it); the
// dialog shows it and reports a choice.

#include <QDialog>
#include <QString>
#include <QStringList>

class QListWidget;
class QPushButton;
struct TTextTables;

class TfAddState : public QDialog {
    Q_OBJECT
public:
    explicit TfAddState(QWidget *parent = nullptr);

    // Button captions 60 and 61 of the working tables.
    void ApplyLanguage(const TTextTables &tables);

    // The pool. Names are kept sorted alphabetically (case-insensitive,
    // case-sensitive among equals), whatever order they arrive in.
    void ClearPool();
    void FillPool(QStringList names);       // replaces the whole pool
    void AddToPool(const QString &name);
    bool RemoveFromPool(const QString &name); // false (nothing changed) when absent
    bool PoolContains(const QString &name) const;
    QStringList Pool() const;

    // Shows the dialog modally, centred over the main window, with no entry
    // selected. True, with the entry's text in chosen, only when OK was
    // pressed while an entry was selected.
    bool Execute(QString &chosen);

    QListWidget *IndAllListEvent;
    QPushButton *bGetStateOk;
    QPushButton *bGetStateCancel;

private:
    int FindName(const QString &name) const; // row or -1
    void GetStateOkClick();

    QString FChosen;
    bool FHasChoice = false;
};

// Alphabetical order of the pool: case-insensitive first.
bool PoolNameLess(const QString &a, const QString &b);

// Places a dialog over the main window: left = main left + (main width -
// dialog width) / 2, likewise for the top. Does nothing without a main window.
void CentreOverMainWindow(QWidget *dialog);
