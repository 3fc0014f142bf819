/*
 * Line edits that take only the digits 0 to 9. TDigitEdit swallows any key that would type another
 * character. After every text change, including pastes and setText, it replaces the text with
 * Corrected(text) whenever the two differ. The subclasses hold the rules for the three kinds of
 * field: an edit number clamped to four digits, a pin kept to twelve digits, and a time value
 * capped at 255, with an empty number or time becoming "0".
 */
#include "editors/NumberEdits.h"

#include <QKeyEvent>

bool IsDecimalText(const QString &text)
{
    // An empty text is not decimal, and any character outside ASCII 0 to 9 makes it false: for
    // example, "0a" or "-1".
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

TDigitEdit::TDigitEdit(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, &TDigitEdit::TextChanged);
}

bool TDigitEdit::KeyAllowed(const QKeyEvent *event)
{
    // Shortcuts (copy, paste, select all, undo) and keys that type nothing
    // (arrows, Home, End, Delete) are not characters: they pass.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return true;
    const QString text = event->text();
    if (event->key() == Qt::Key_Backspace || text.isEmpty())
        return true;
    // Input-method strings of several characters and control characters are refused. Pasted text
    // still gets past this check through Ctrl+V, which is why the text-change correction exists.
    if (text.size() != 1 || !text.at(0).isPrint())
        return false;
    return text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9');
}

void TDigitEdit::keyPressEvent(QKeyEvent *event)
{
    if (!KeyAllowed(event)) {
        // The refused key is accepted so it does not travel on to the parent widget.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TDigitEdit::TextChanged(const QString &text)
{
    const QString corrected = Corrected(text);
    if (corrected != text)
        setText(corrected); // runs this handler once more, with a stable text
}

TEditNumberEdit::TEditNumberEdit(QWidget *parent) : TDigitEdit(parent) {}

QString TEditNumberEdit::ParamObjEditNumberChange(const QString &text)
{
    // The length is checked, not the value: "" gives "0", "12345" gives "9999", and "0042" stays
    // "0042".
    if (text.isEmpty())
        return QStringLiteral("0");
    if (text.size() > 4)
        return QStringLiteral("9999");
    return text;
}

TMainParamPinEdit::TMainParamPinEdit(QWidget *parent) : TDigitEdit(parent) {}

QString TMainParamPinEdit::MainParamPinChange(const QString &text)
{
    // Only digits are kept, then the first 12: for example, "12-34" gives "1234".
    QString digits;
    for (QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    return digits.left(12);
}

TMainParamTimeEdit::TMainParamTimeEdit(QWidget *parent) : TDigitEdit(parent) {}

QString TMainParamTimeEdit::MainParamTimeChange(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("0");
    // Shorter texts are at most 99 and pass. For example, "0300" strips to "300", which is over
    // 255, so it gives "255". "1000" has four digits and gives "255" without any conversion.
    // "00255" stays as typed. A text that is not decimal comes back unchanged.
    if (text.size() >= 3 && IsDecimalText(text)) {
        // The value without leading zeros; more than three digits is above 255.
        QString value = text;
        while (value.size() > 1 && value.at(0) == QLatin1Char('0'))
            value.remove(0, 1);
        if (value.size() > 3 || value.toInt() > 255)
            return QStringLiteral("255");
    }
    return text;
}
