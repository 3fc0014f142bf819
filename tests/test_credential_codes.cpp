/*
 * Checks how credential codes move between eight bytes and sixteen hex characters, when a code's
 * checksum counts as valid, how CheckCodes judges a full set of CodeCount texts, and how
 * CheckCodesMessage words its result. CheckCodes returns a triple: a result number, the code
 * number it concerns and, for duplicates, a second code number. CheckCodesMessage renders that
 * triple with text tables chosen either explicitly or through the working language. The result
 * numbers used here are 0 for a pass, 10 for a wrong length, 9 for equal codes and 11 for bad
 * characters, while a checksum failure reports the code's own number.
 */
#include "config/CredentialCodes.h"
#include "config/OneWireCrc.h"
#include "config/TextTables.h"

#include <gtest/gtest.h>

namespace {

// A valid code text: family, six serial bytes and their CRC.
QString ValidText(uint8_t family, uint8_t serial)
{
    // Serial bytes differ with the serial argument, so two calls with different serials give
    // distinct texts, each with a correct CRC.
    TCodeBytes code = {family, serial, uint8_t(serial + 1), 0x10, 0x20, 0x30, 0x40, 0};
    code[7] = OneWireCrc(code.data(), 7);
    return CodeToText(code);
}

std::array<QString, CodeCount> AllEmpty()
{
    std::array<QString, CodeCount> texts;
    texts.fill(NoCodeText);
    return texts;
}

// The ROM code 02 1C B8 01 00 00 00 A2 and its text (CRC byte first).
const TCodeBytes RomCode = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2};
// Byte 7 comes first in the text and byte 0 last, so the bytes above appear reversed: A2 ... 02.
const QString RomText = QStringLiteral("A200000001B81C02");

} // namespace

TEST(CodeText, CodeToTextPutsTheCrcByteFirstInUpperCase)
{
    EXPECT_EQ(CodeToText(RomCode), RomText);
    EXPECT_EQ(CodeToText(TCodeBytes{}), NoCodeText);
    // Output is uppercase hex with byte 7 first, as 0xAB in byte 0 ends the text.
    EXPECT_EQ(CodeToText({0xAB, 0xCD, 0xEF, 0, 0, 0, 0, 0x01}), "0100000000EFCDAB");
}

TEST(CodeText, TextToCodeReadsPairsFromTheEnd)
{
    EXPECT_EQ(TextToCode(RomText), RomCode);
    // Lowercase hex reads the same as uppercase, and writing the code back produces uppercase.
    EXPECT_EQ(TextToCode(QStringLiteral("a200000001b81c02")), RomCode);
    EXPECT_EQ(CodeToText(TextToCode(QStringLiteral("a200000001b81c02"))), RomText);
    EXPECT_EQ(TextToCode(NoCodeText), TCodeBytes{});
}

TEST(CodeText, CharactersOutsideTheSetCountAsZero)
{
    // 'x' and 'G' stand where the text has '0'; the bytes are those of RomText.
    EXPECT_EQ(TextToCode(QStringLiteral("A2x0000001B81C02")), RomCode);
    EXPECT_EQ(TextToCode(QStringLiteral("A20000G001B81C02")), RomCode);
    // 'z' in place of the '1' of byte 3 gives 0 there.
    TCodeBytes expected = RomCode;
    expected[3] = 0x00;
    // 'z' is the low nibble of byte 3, so 0x01 becomes 0x00.
    EXPECT_EQ(TextToCode(QStringLiteral("A20000000zB81C02")), expected);
}

TEST(CodeText, ShortAndLongTextsAreSafe)
{
    EXPECT_EQ(TextToCode(QString()), TCodeBytes{});
    // Only characters 1..16 matter; missing ones count as 0.
    const TCodeBytes shortCode = TextToCode(QStringLiteral("A2"));
    // Text "A2" fills byte 7 only, and the missing characters count as 0.
    EXPECT_EQ(shortCode[7], 0xA2);
    // Characters past the sixteenth are ignored.
    EXPECT_EQ(TextToCode(RomText + QStringLiteral("FF")), RomCode);
}

TEST(CodeText, ChecksumValidity)
{
    EXPECT_TRUE(CodeChecksumValid(RomCode));
    // The all-zero code counts as valid.
    EXPECT_TRUE(CodeChecksumValid(TCodeBytes{}));
    TCodeBytes broken = RomCode;
    broken[7] ^= 1;
    EXPECT_FALSE(CodeChecksumValid(broken));
}

// ---- CheckCodes -------------------------------------------------------------------

TEST(CheckCodes, PassesAndFindings)
{
    const QString a = ValidText(0x01, 0x11);
    const QString b = ValidText(0x01, 0x22);
    QString badCrc = ValidText(0x01, 0x33);
    // Switching the first character between '0' and '1' changes the high nibble of the CRC byte,
    // so the checksum fails.
    badCrc[0] = badCrc[0] == u'0' ? u'1' : u'0';
    const QString lower = RomText.toLower();
    // A character outside the set where the text has '0': checksum unchanged.
    const QString badCharCrcOk = QStringLiteral("A2x0000001B81C02");
    // A character outside the set where the text has '1': checksum broken.
    const QString badCharCrcBroken = QStringLiteral("A20000000xB81C02");

    struct Case {
        const char *Name;
        std::array<QString, CodeCount> Texts;
        TCheckCodesResult Expected;
    };
    auto with = [](std::initializer_list<std::pair<int, QString>> codes) {
        std::array<QString, CodeCount> texts = AllEmpty();
        // Code numbers are 1-based, so entry n goes to index n - 1.
        for (const auto &[n, text] : codes)
            texts[n - 1] = text;
        return texts;
    };
    // The passes run in order: length for every code, then checksum, then duplicates, then
    // characters, so an earlier pass wins even at a higher code number. Duplicates compare the
    // text exactly, so case differences don't count, and three equal codes report only the first
    // pair.
    const Case cases[] = {
        {"all empty", AllEmpty(), {0, 0, 0}},
        {"valid distinct codes", with({{1, a}, {2, b}, {8, RomText}}), {0, 0, 0}},
        {"15 characters in code 3, bad CRC in code 1",
         with({{1, badCrc}, {3, a.left(15)}}), {10, 3, 0}},
        {"17 characters in code 3", with({{3, a + u'0'}}), {10, 3, 0}},
        {"empty text in code 8", with({{8, QString()}}), {10, 8, 0}},
        {"bad CRC in code 6", with({{2, a}, {6, badCrc}}), {6, 6, 0}},
        {"bad CRC in code 1", with({{1, badCrc}}), {1, 1, 0}},
        {"codes 2 and 5 equal", with({{1, a}, {2, b}, {5, b}}), {9, 2, 5}},
        {"codes 2, 5 and 7 equal", with({{2, b}, {5, b}, {7, b}}), {9, 2, 5}},
        {"upper and lower case not duplicates", with({{2, RomText}, {5, lower}}), {0, 0, 0}},
        {"checksum pass before duplicates", with({{2, a}, {4, badCrc}, {5, a}}), {4, 4, 0}},
        {"bad character with intact checksum", with({{4, badCharCrcOk}}), {11, 4, 0}},
        {"bad character breaking the checksum", with({{4, badCharCrcBroken}}), {4, 4, 0}},
        {"duplicates before characters", with({{3, badCharCrcOk}, {6, badCharCrcOk}}), {9, 3, 6}},
        {"non-Latin letter breaking the checksum", with({{7, QStringLiteral("A20000000ЖB81C02")}}),
         {7, 7, 0}},
        {"non-Latin letter with intact checksum", with({{7, QStringLiteral("A2Ж0000001B81C02")}}),
         {11, 7, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckCodes(c.Texts), c.Expected) << c.Name;
}

// ---- Messages ----------------------------------------------------------------------

TEST(CheckCodesMessage, ExactTextsInBothLanguages)
{
    using E = TCheckCodesEnding;
    struct Case {
        TCheckCodesResult Result;
        E Ending;
        const char *Russian;
        const char *English;
    };
    const Case cases[] = {
        {{3, 3, 0}, E::SaveToFile,
         "Операция не будет выполнена, так как в коде идентификатора №3ошибка контрольной суммы!",
         "The operation will NOT be done: a checksum error has detected in the code of the credential №3!"},
        {{8, 8, 0}, E::WriteToDevice,
         "Операция не будет выполнена, так как в коде идентификатора №8ошибка контрольной суммы!",
         "The operation will NOT be done: a checksum error has detected in the code of the credential №8!"},
        {{9, 2, 6}, E::SaveToFile,
         "Операция не будет выполнена, так как код идентификатора №2идентичен коду идентификатора №6!",
         "The operation will NOT be done: the code of the credential №2 is the same as the code of the credential №6!"},
        {{9, 2, 6}, E::WriteToDevice,
         "Операция не будет выполнена, так как код идентификатора №2идентичен коду идентификатора №6 !",
         "The operation will NOT be done: the code of the credential №2 is the same as the code of the credential №6 !"},
        {{10, 1, 0}, E::SaveToFile,
         "Операция не будет выполнена, так как код идентификатора №1не 16-ти значный!",
         "The operation will NOT be done: the code of the credential №1 must consist of 16 characters!"},
        {{11, 7, 0}, E::WriteToDevice,
         "Операция не будет выполнена, так как в коде идентификатора №7присутствуют некорректные символы!",
         "The operation will NOT be done: the  code of the credential №7 contains incorrect characters!"},
        {{0, 0, 0}, E::SaveToFile, "", ""},
    };
    // The same triple must give the fixed text in each language. The Russian strings lack a space
    // after the number, the duplicate message for writing to the device adds " !" at the end, and
    // result 0 gives an empty string.
    for (const Case &c : cases) {
        EXPECT_EQ(CheckCodesMessage(c.Result, c.Ending, SourceTables(TLanguage::Russian)),
                  QString::fromUtf8(c.Russian));
        EXPECT_EQ(CheckCodesMessage(c.Result, c.Ending, SourceTables(TLanguage::English)),
                  QString::fromUtf8(c.English));
    }
}

TEST(CheckCodesMessage, WorkingLanguageIsUsed)
{
    // The two-argument overload uses the working language, so this test sets that language itself
    // rather than depending on test order.
    SelectWorkingLanguage(TLanguage::English);
    const TCheckCodesResult duplicate{9, 4, 5};
    EXPECT_EQ(CheckCodesMessage(duplicate, TCheckCodesEnding::WriteToDevice),
              QString::fromUtf8("The operation will NOT be done: the code of the credential №4"
                                " is the same as the code of the credential №5 !"));
}
