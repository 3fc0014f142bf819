#pragma once
// Text fields for numbers: the partition number field of the partition page,
// the access code field and the six alarm time fields of the device page.
//
// Each lets only the digits "0".."9" and backspace through its key filter
// (other typed characters are dropped; editing keys and shortcuts such as
// Ctrl+V keep working) and corrects its text after every change, typed,
// pasted or set by the program.

#include <QLineEdit>

class QKeyEvent;

class TDigitEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDigitEdit(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // True when the key may reach the field.
    static bool KeyAllowed(const QKeyEvent *event);
    // The corrected text for a text after a change (same text = no change).
    virtual QString Corrected(const QString &text) const = 0;

private:
    void TextChanged(const QString &text);
};

// Partition number: an empty text becomes "0", a text longer than four
// characters "9999"; so it holds 0..9999 as one to four digits (leading zeros
// as typed).
class TEditNumberEdit : public TDigitEdit {
    Q_OBJECT
public:
    explicit TEditNumberEdit(QWidget *parent = nullptr);
    // The key filter and the change rule, by their handler names.
    bool ParamObjEditNumberKeyPress(const QKeyEvent *event) const { return KeyAllowed(event); }
    static QString ParamObjEditNumberChange(const QString &text);

protected:
    QString Corrected(const QString &text) const override { return ParamObjEditNumberChange(text); }
};

// Access code: up to 12 digits; a longer text is cut to its first 12, an empty
// field stays empty. Characters other than digits that arrive by pasting are
// dropped, so the field always holds a code the device can store.
class TMainParamPinEdit : public TDigitEdit {
    Q_OBJECT
public:
    explicit TMainParamPinEdit(QWidget *parent = nullptr);
    bool MainParamPinKeyPress(const QKeyEvent *event) const { return KeyAllowed(event); }
    static QString MainParamPinChange(const QString &text);

protected:
    QString Corrected(const QString &text) const override { return MainParamPinChange(text); }
};

// Alarm sounding time: an empty text becomes "0"; a text of three or more
// characters whose value is above 255 becomes "255" (so 256 turns into 255
// while 0255 stays as typed). Pasted letters stay until the value is taken.
class TMainParamTimeEdit : public TDigitEdit {
    Q_OBJECT
public:
    explicit TMainParamTimeEdit(QWidget *parent = nullptr);
    bool MainParamTimeKeyPress(const QKeyEvent *event) const { return KeyAllowed(event); }
    static QString MainParamTimeChange(const QString &text);

protected:
    QString Corrected(const QString &text) const override { return MainParamTimeChange(text); }
};

// Whether a text is a decimal integer (digits only, at least one).
bool IsDecimalText(const QString &text);
