#pragma once
// Credential codes: 8-byte 1-Wire ROM codes (family code, six serial bytes,
// CRC-8) shown and typed as 16 hexadecimal characters, CRC byte first.

#include "config/ConfigImage.h"

#include <QString>
#include <array>

// Text of "no code".
inline const QString NoCodeText = QStringLiteral("0000000000000000");
constexpr int CodeTextLength = 16;

// 16 upper-case hexadecimal characters: byte 7 first, byte 0 last, high
// nibble first within a pair.
QString CodeToText(const TCodeBytes &code);

// Bytes of a code text: byte k from characters 15-2k and 16-2k (1-based).
// "1".."9", "A".."F", "a".."f" give their value; every other character, and
// any character missing from a short text, gives 0. Does not validate.
TCodeBytes TextToCode(const QString &text);

// Whether byte 7 is the CRC-8 of bytes 0..6 (eight zero bytes are valid).
bool CodeChecksumValid(const TCodeBytes &code);

// Results of CheckCodes.
constexpr int CheckCodesOk = 0;          // all eight codes acceptable
                                         // 1..8: checksum error in that code
constexpr int CheckCodesDuplicate = 9;   // codes First and Second are the same
constexpr int CheckCodesLength = 10;     // code First does not have 16 characters
constexpr int CheckCodesCharacters = 11; // code First has a character outside 0-9 A-F a-f

struct TCheckCodesResult {
    int Result = CheckCodesOk;
    int First = 0;  // N, or p for a duplicate
    int Second = 0; // q for a duplicate
    bool operator==(const TCheckCodesResult &) const = default;
};

// Examines the texts of codes 1..8 in four passes (length, checksum,
// duplicates, characters) and reports the first finding.
TCheckCodesResult CheckCodes(const std::array<QString, CodeCount> &texts);

// How the duplicate message ends: "!" when saving to a file, " !" when
// writing to a device.
enum class TCheckCodesEnding { SaveToFile, WriteToDevice };

struct TTextTables;

// The warning text of a failed check from messages 11..18 of the given text
// tables; numbers in decimal without leading zeros. Empty for CheckCodesOk or
// an unknown result.
QString CheckCodesMessage(const TCheckCodesResult &result, TCheckCodesEnding ending,
                          const TTextTables &tables);
// The same in the working language of the run.
QString CheckCodesMessage(const TCheckCodesResult &result, TCheckCodesEnding ending);
