/*
 * Converts credential codes between their eight ROM bytes and the 16-character text the user sees
 * and types. It also checks the texts of all eight codes before they are used, and turns a failed
 * check into a warning joined from numbered message pieces. TextToCode accepts any text and
 * CodeChecksumValid looks only at bytes. CheckCodes therefore tests length first and characters
 * last, and each pass reports only when the earlier passes found nothing.
 */
#include "config/CredentialCodes.h"

#include "config/OneWireCrc.h"
#include "config/TextTables.h"

namespace {

// Value of a code character; 0 for anything outside 1-9, A-F, a-f.
uint8_t CharValue(QChar c)
{
    // The character '0' is not matched here; it reaches the final return, which gives the same
    // value 0.
    const char16_t u = c.unicode();
    if (u >= u'1' && u <= u'9')
        return uint8_t(u - u'0');
    if (u >= u'A' && u <= u'F')
        return uint8_t(u - u'A' + 10);
    if (u >= u'a' && u <= u'f')
        return uint8_t(u - u'a' + 10);
    return 0;
}

bool AcceptedChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

} // namespace

QString CodeToText(const TCodeBytes &code)
{
    static const char Hex[] = "0123456789ABCDEF";
    QString text;
    text.reserve(CodeTextLength);
    // Byte 7, the CRC, is printed first. A code with 0x01 in byte 0 and 0xA2 in byte 7 gives a
    // text that starts "A2" and ends "01".
    for (int b = CodeSize - 1; b >= 0; --b) {
        text.append(QLatin1Char(Hex[code[b] >> 4]));
        text.append(QLatin1Char(Hex[code[b] & 0x0F]));
    }
    return text;
}

TCodeBytes TextToCode(const QString &text)
{
    // Character at 1-based position p, or 0 past the end of a short text.
    auto value = [&text](int p) -> uint8_t {
        return p <= text.size() ? CharValue(text[p - 1]) : 0;
    };
    TCodeBytes code{};
    for (int k = 0; k < CodeSize; ++k)
        code[k] = uint8_t((value(15 - 2 * k) << 4) | value(16 - 2 * k));
    return code;
}

bool CodeChecksumValid(const TCodeBytes &code)
{
    return OneWireCrc(code.data(), 7) == code[7];
}

TCheckCodesResult CheckCodes(const std::array<QString, CodeCount> &texts)
{
    for (int n = 1; n <= CodeCount; ++n)
        if (texts[n - 1].size() != CodeTextLength)
            return {CheckCodesLength, n, 0};

    for (int n = 1; n <= CodeCount; ++n)
        if (!CodeChecksumValid(TextToCode(texts[n - 1])))
            return {n, n, 0};

    for (int p = 1; p <= CodeCount; ++p) {
        // An all-zero text is skipped as the first of a pair, and a later text can only equal it
        // by being all-zero too, so any number of codes may be left empty.
        if (texts[p - 1] == NoCodeText)
            continue;
        for (int q = p + 1; q <= CodeCount; ++q)
            if (texts[p - 1] == texts[q - 1]) // case matters
                return {CheckCodesDuplicate, p, q};
    }

    for (int n = 1; n <= CodeCount; ++n)
        for (QChar c : texts[n - 1])
            if (!AcceptedChar(c))
                return {CheckCodesCharacters, n, 0};

    return {};
}

QString CheckCodesMessage(const TCheckCodesResult &result, TCheckCodesEnding ending,
                          const TTextTables &tables)
{
    // QStringList::value gives empty text for a missing entry, so with empty tables only the
    // numbers remain in the warning.
    auto message = [&tables](int n) { return tables.Messages.value(n - 1); };
    const QString n = QString::number(result.First);
    switch (result.Result) {
    case CheckCodesOk:
        return QString();
    case CheckCodesDuplicate:
        return message(13) + n + message(14) + QString::number(result.Second)
               + (ending == TCheckCodesEnding::SaveToFile ? QStringLiteral("!") : QStringLiteral(" !"));
    case CheckCodesLength:
        return message(15) + n + message(16);
    case CheckCodesCharacters:
        return message(17) + n + message(18);
    default:
        break;
    }
    // Results 1..8, the checksum errors, reach this point through the default branch.
    if (result.Result >= 1 && result.Result <= CodeCount)
        return message(11) + QString::number(result.Result) + message(12);
    return QString();
}

QString CheckCodesMessage(const TCheckCodesResult &result, TCheckCodesEnding ending)
{
    return CheckCodesMessage(result, ending, WorkingTables());
}
