// The text tables: sizes, exact texts, numbering and the once-per-run working set.

#include "config/TextTables.h"

#include <gtest/gtest.h>

#include <QSet>
#include <algorithm>
#include <set>
#include <vector>

namespace {

// Every test that covers both languages loops over these two.
constexpr TLanguage Languages[] = {TLanguage::Russian, TLanguage::English};

const char *LanguageLabel(TLanguage language)
{
    // Any language other than Russian is labelled English; these two are all this file uses.
    return language == TLanguage::Russian ? "Russian" : "English";
}

// Expected texts are written as UTF-8 literals and decoded here into QString.
QString U(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The source line of a state, "n.b".
QString StateKey(const TTableEventPriborElement &state)
{
    // Byte 8, bit 2 gives "8.2", which identifies a state row apart from its translated name.
    return QStringLiteral("%1.%2").arg(state.ByteNumber).arg(state.ByteBit);
}

// ---------------------------------------------------------------------------
// Sizes

TEST(TextTables, EveryTableHasItsNumberOfEntriesInBothLanguages)
{
    for (TLanguage language : Languages) {
        SCOPED_TRACE(LanguageLabel(language));
        // SourceTables gives one language's built-in tables, independent of the working set tested
        // at the end.
        const TTextTables &t = SourceTables(language);
        // Qt lists report a signed count and std::vector tables a size_t, hence the mix of plain
        // and u literals.
        EXPECT_EQ(t.Messages.size(), 35);
        EXPECT_EQ(t.Captions.size(), 99);
        EXPECT_EQ(t.DeviceTypeNames.size(), 57);
        EXPECT_EQ(t.States.size(), 58u);
        EXPECT_EQ(t.PartitionTypes.size(), 16u);
        EXPECT_EQ(t.ButtonFunctions.size(), 8u);
        EXPECT_EQ(t.SystemIndicatorTypes.size(), 8u);
        EXPECT_EQ(t.ReaderIndicationTypes.size(), 3);
        EXPECT_EQ(t.IndicationTypes.size(), 24);
        EXPECT_EQ(t.Colours.size(), 5);
        EXPECT_EQ(t.SoundPriorities.size(), 16);
        EXPECT_EQ(t.SoundTypes.size(), 31);
        EXPECT_EQ(t.PreviewDurations.size(), 4);
    }
}

TEST(TextTables, BothLanguagesAgreeOnCountsCodesAndStateKeys)
{
    const TTextTables &ru = SourceTables(TLanguage::Russian);
    const TTextTables &en = SourceTables(TLanguage::English);
    EXPECT_EQ(ru.Messages.size(), en.Messages.size());
    EXPECT_EQ(ru.Captions.size(), en.Captions.size());
    EXPECT_EQ(ru.DeviceTypeNames.size(), en.DeviceTypeNames.size());
    EXPECT_EQ(ru.ReaderIndicationTypes.size(), en.ReaderIndicationTypes.size());
    EXPECT_EQ(ru.IndicationTypes.size(), en.IndicationTypes.size());
    EXPECT_EQ(ru.Colours.size(), en.Colours.size());
    EXPECT_EQ(ru.SoundPriorities.size(), en.SoundPriorities.size());
    EXPECT_EQ(ru.SoundTypes.size(), en.SoundTypes.size());
    EXPECT_EQ(ru.PreviewDurations.size(), en.PreviewDurations.size());

    // States are paired row by row through their byte and bit, so a row index names the same state
    // in both languages.
    ASSERT_EQ(ru.States.size(), en.States.size());
    for (std::size_t i = 0; i < ru.States.size(); ++i)
        EXPECT_EQ(StateKey(ru.States[i]), StateKey(en.States[i])) << "row " << i;

    // An ASSERT inside the lambda leaves only the lambda, so a size mismatch in one list still
    // lets the later lists be compared.
    const auto sameCodes = [](const std::vector<TCodedItem> &a, const std::vector<TCodedItem> &b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(a[i].Code, b[i].Code) << "position " << i;
    };
    // Coded lists must carry the same code at each position; only the names differ by language.
    sameCodes(ru.PartitionTypes, en.PartitionTypes);
    sameCodes(ru.ButtonFunctions, en.ButtonFunctions);
    sameCodes(ru.SystemIndicatorTypes, en.SystemIndicatorTypes);
}

// ---------------------------------------------------------------------------
// Exact texts

enum class TTable { Message, Caption, StateName, ButtonFunction, PartitionType, IndicationType,
                    // Selects the table that Entry reads.
                    Colour, SoundType, SoundPriority, PreviewDuration };

struct TSpotCheck {
    TLanguage Language;
    TTable Table;
    int Index;          // messages and captions 1-based, all other lists 0-based
    const char *Text;   // exact UTF-8 text
};

// Qt lists are read with value(), so an index outside the list yields "<missing>" and a readable
// mismatch; std::vector tables use at(), which throws and fails the test on a bad index.
QString Entry(const TTextTables &t, TTable table, int index)
{
    switch (table) {
    // Messages and captions are numbered from 1, hence index - 1.
    case TTable::Message: return t.Messages.value(index - 1, U("<missing>"));
    case TTable::Caption: return t.Captions.value(index - 1, U("<missing>"));
    case TTable::StateName: return t.States.at(std::size_t(index)).NameEvent;
    case TTable::ButtonFunction: return t.ButtonFunctions.at(std::size_t(index)).Name;
    case TTable::PartitionType: return t.PartitionTypes.at(std::size_t(index)).Name;
    case TTable::IndicationType: return t.IndicationTypes.value(index, U("<missing>"));
    case TTable::Colour: return t.Colours.value(index, U("<missing>"));
    case TTable::SoundType: return t.SoundTypes.value(index, U("<missing>"));
    case TTable::SoundPriority: return t.SoundPriorities.value(index, U("<missing>"));
    case TTable::PreviewDuration: return t.PreviewDurations.value(index, U("<missing>"));
    }
    return QString();
}

constexpr auto RU = TLanguage::Russian;
constexpr auto EN = TLanguage::English;

// Each entry pins one text that is easy to get wrong: doubled blanks, backslashes, blanks around
// pieces joined to numbers, quotes, and a one-character ellipsis.
const TSpotCheck SpotChecks[] = {
    // the COM menu placeholder
    {RU, TTable::Message, 1, "COM1 (не найден)"},
    {EN, TTable::Message, 1, "COM1 (not found)"},
    // doubled blanks and backslashes
    {RU, TTable::Message, 4, "N4100-VD\\VKD 2.45:  Адрес"},
    {EN, TTable::Message, 4, "N4100-VD\\VKD 2.45 :  Address"},
    {EN, TTable::Message, 13, "The operation will NOT be done: the code of the credential №"},
    {EN, TTable::Message, 17, "The operation will NOT be done: the  code of the credential №"},
    {RU, TTable::Message, 17, "Операция не будет выполнена, так как в коде идентификатора №"},
    // pieces joined to numbers: leading and trailing blanks
    {EN, TTable::Message, 14, " is the same as the code of the credential №"},
    {EN, TTable::Message, 16, " must consist of 16 characters!"},
    {EN, TTable::Message, 18, " contains incorrect characters!"},
    {RU, TTable::Message, 14, "идентичен коду идентификатора №"},
    {RU, TTable::Message, 26, "Адрес "},
    {RU, TTable::Message, 27, " : N4100-VKD версии "},
    {EN, TTable::Message, 28, " of version "},
    {EN, TTable::Message, 12, "!"},
    {EN, TTable::Message, 35, "The device is not responding..."},
    // captions
    {RU, TTable::Caption, 1, "N4100-VD\\VKD 2.45"},
    {RU, TTable::Caption, 47, "Отображать состояние \"Принуждение\""},
    {EN, TTable::Caption, 47, "Display the status \"Duress\""},
    {EN, TTable::Caption, 48, "Discharge, Pre-discharge delay\\hold"},
    {RU, TTable::Caption, 50, "Тип индикации считывателя:"},
    {RU, TTable::Caption, 70, "Search Devices"},
    {RU, TTable::Caption, 71, "Старт \\ останов поиска"},
    {EN, TTable::Caption, 90, "LED TROUBLE"},
    // states: 8.2 is row 56; its English name has two blanks and one ellipsis character
    {EN, TTable::StateName, 56,
     "Restored  tamper\\output\\equipment\\polling loop\\communication\\power…\\connection\\Obstruction removed"},
    {RU, TTable::StateName, 56,
     "Восстановление корпуса\\выхода\\внутр.зоны\\оборудования\\ДПЛС\\канала связи\\питания... \\ связи с входом\\выходом \\ Помеха устранена"},
    {EN, TTable::StateName, 44, "Waiting for a response from the controller..."},
    {RU, TTable::StateName, 0, "Останов задержки пуска"},
    {EN, TTable::StateName, 57, "RCU restored"},
    // value lists
    {RU, TTable::ButtonFunction, 3, "Взятие\\Снятие"},
    {EN, TTable::ButtonFunction, 6, "Deactivate\\Activate"},
    {EN, TTable::PartitionType, 14, "20 Executive Device"},
    {EN, TTable::IndicationType, 20, "Partition indication of type \"20 Executive device\""},
    {RU, TTable::IndicationType, 0, "Индикация раздела типа \"0 Охранный\""},
    {EN, TTable::IndicationType, 13, "System indication of type \"13 Fire Pre-alarm\""},
    {RU, TTable::IndicationType, 23, "СИСТЕМНАЯ индикация типа \"23 Пожар\""},
    {RU, TTable::Colour, 4, "Зп"},
    {EN, TTable::Colour, 4, "GH"},
    {RU, TTable::SoundType, 0, "0 - нет звука"},
    {EN, TTable::SoundType, 5, "5"},
    {EN, TTable::SoundType, 7, "7 - Pre-discharge delay"},
    {RU, TTable::SoundPriority, 1, "2 - Зад. пуска (Двухтональный)"},
    {EN, TTable::SoundPriority, 15, "16 - Trouble"},
    // the Russian unit is a Latin "c"
    {RU, TTable::PreviewDuration, 0, "4 c"},
    {EN, TTable::PreviewDuration, 3, "32 s"},
};

TEST(TextTables, TrickyTextsAreExact)
{
    for (const TSpotCheck &check : SpotChecks) {
        // The trace names the language, the table number and the index, so a failure points
        // straight at the entry.
        SCOPED_TRACE(testing::Message() << LanguageLabel(check.Language) << " table "
                                        << int(check.Table) << " entry " << check.Index);
        const QString text = Entry(SourceTables(check.Language), check.Table, check.Index);
        // The texts are compared as std::string, so a failure prints the UTF-8 text.
        EXPECT_EQ(text.toStdString(), std::string(check.Text));
    }
}

TEST(TextTables, EllipsisOfState82IsOneCharacter)
{
    // Row 56 holds state 8.2: bytes 1 to 7 give 56 keys, less the absent 6.8, so 55 rows numbered
    // 0..54; 8.1 is then row 55 and 8.2 row 56.
    const QString name = SourceTables(TLanguage::English).States.at(56).NameEvent;
    EXPECT_EQ(StateKey(SourceTables(TLanguage::English).States.at(56)), U("8.2"));
    // U+2026 is the single ellipsis character; the next check rules out a spelling with dots.
    EXPECT_EQ(name.count(QChar(0x2026)), 1);
    EXPECT_FALSE(name.contains(U("..")));
}

TEST(TextTables, ExactlyTheListedCaptionsAreEmpty)
{
    std::set<int> expected;
    // 9 + 3 + 2 + 3 + 4 + 9 = 30 empty captions, which the assertion below confirms before the
    // tables are compared.
    for (int n = 51; n <= 59; ++n) expected.insert(n);
    for (int n = 62; n <= 64; ++n) expected.insert(n);
    for (int n : {69, 74}) expected.insert(n);
    for (int n = 77; n <= 79; ++n) expected.insert(n);
    for (int n = 86; n <= 89; ++n) expected.insert(n);
    for (int n = 91; n <= 99; ++n) expected.insert(n);
    ASSERT_EQ(expected.size(), 30u);

    for (TLanguage language : Languages) {
        SCOPED_TRACE(LanguageLabel(language));
        const QStringList &captions = SourceTables(language).Captions;
        std::set<int> empty;
        // Captions are numbered from 1 to match the numbers in the expected set.
        for (int n = 1; n <= captions.size(); ++n)
            if (captions.at(n - 1).isEmpty())
                empty.insert(n);
        EXPECT_EQ(empty, expected);
    }
}

TEST(TextTables, NoMessageIsEmpty)
{
    // SourceMessage takes the 1-based numbers 1..35.
    for (TLanguage language : Languages)
        for (int n = 1; n <= 35; ++n)
            EXPECT_FALSE(SourceMessage(language, n).isEmpty()) << LanguageLabel(language) << " " << n;
}

// ---------------------------------------------------------------------------
// State table

TEST(TextTables, StateKeysRunInOrderWithoutGaps83)
{
    QStringList expected;
    // 8 bytes of 8 bits give 64 keys; removing the six absent ones leaves the 58 rows that the
    // size test expects.
    for (int byte = 1; byte <= 8; ++byte)
        for (int bit = 1; bit <= 8; ++bit)
            expected.append(QStringLiteral("%1.%2").arg(byte).arg(bit));
    for (const char *absent : {"6.8", "8.3", "8.5", "8.6", "8.7", "8.8"})
        expected.removeOne(U(absent));

    for (TLanguage language : Languages) {
        SCOPED_TRACE(LanguageLabel(language));
        QStringList keys;
        for (const TTableEventPriborElement &state : SourceTables(language).States)
            keys.append(StateKey(state));
        // Comparing whole lists also checks the order: byte first, then bit.
        EXPECT_EQ(keys, expected);
    }
}

// The editors find a state by its name, so only 6.5 and 6.6 may share one.
TEST(TextTables, StateNamesAreUniqueExceptTheShared65And66)
{
    for (TLanguage language : Languages) {
        SCOPED_TRACE(LanguageLabel(language));
        const auto &states = SourceTables(language).States;
        QString name65, name66;
        QSet<QString> others;
        for (const TTableEventPriborElement &state : states) {
            const QString key = StateKey(state);
            EXPECT_FALSE(state.NameEvent.isEmpty()) << key.toStdString();
            // 6.5 and 6.6 are kept out of the uniqueness set; their names must match each other
            // and appear nowhere else.
            if (key == U("6.5"))
                name65 = state.NameEvent;
            else if (key == U("6.6"))
                name66 = state.NameEvent;
            else {
                EXPECT_FALSE(others.contains(state.NameEvent)) << "duplicate name at " << key.toStdString();
                others.insert(state.NameEvent);
            }
        }
        EXPECT_FALSE(name65.isEmpty());
        EXPECT_EQ(name65, name66);
        EXPECT_FALSE(others.contains(name65));
    }
}

// ---------------------------------------------------------------------------
// Value lists

TEST(TextTables, CodedListsHoldTheirCodesInListOrder)
{
    // Partition and system indicator codes together cover 0..23 without overlap, the 24 entries of
    // IndicationTypes.
    const std::vector<uint8_t> partition{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 17, 20, 21};
    const std::vector<uint8_t> button{0, 9, 10, 11, 12, 13, 14, 15};
    // The system list is not sorted: 22 and 23 come first.
    const std::vector<uint8_t> system{22, 23, 13, 14, 15, 16, 18, 19};
    // The codes are taken in list order, so the comparison checks order as well as membership.
    const auto codes = [](const std::vector<TCodedItem> &list) {
        std::vector<uint8_t> result;
        for (const TCodedItem &item : list)
            result.push_back(item.Code);
        return result;
    };
    for (TLanguage language : Languages) {
        SCOPED_TRACE(LanguageLabel(language));
        const TTextTables &t = SourceTables(language);
        EXPECT_EQ(codes(t.PartitionTypes), partition);
        EXPECT_EQ(codes(t.ButtonFunctions), button);
        EXPECT_EQ(codes(t.SystemIndicatorTypes), system);
    }
}

// A name that starts with a number: the number alone, or the number and a blank.
bool StartsWithNumber(const QString &name, int number)
{
    const QString digits = QString::number(number);
    // The blank stops a shorter number from matching a longer one: number 1 accepts "1" and "1 x"
    // but not "10 x".
    return name == digits || name.startsWith(digits + QLatin1Char(' '));
}

TEST(TextTables, NumberedNamesStartWithTheirNumber)
{
    for (TLanguage language : Languages) {
        SCOPED_TRACE(LanguageLabel(language));
        const TTextTables &t = SourceTables(language);
        for (const TCodedItem &item : t.PartitionTypes)
            EXPECT_TRUE(StartsWithNumber(item.Name, item.Code)) << item.Name.toStdString();
        // System indicator names need " - " after the code, as in "13 - ...".
        for (const TCodedItem &item : t.SystemIndicatorTypes)
            EXPECT_TRUE(item.Name.startsWith(QString::number(item.Code) + U(" - "))) << item.Name.toStdString();
        // Reader indication types are numbered from 0.
        for (int i = 0; i < t.ReaderIndicationTypes.size(); ++i)
            EXPECT_TRUE(StartsWithNumber(t.ReaderIndicationTypes.at(i), i)) << i;
        for (int s = 0; s < t.SoundTypes.size(); ++s)
            EXPECT_TRUE(StartsWithNumber(t.SoundTypes.at(s), s)) << s;
        // Sound priorities are numbered from 1, so entry 15 starts with "16", as in "16 -
        // Trouble".
        for (int p = 0; p < t.SoundPriorities.size(); ++p)
            EXPECT_TRUE(StartsWithNumber(t.SoundPriorities.at(p), p + 1)) << p;
        // Sound types 10..30 are the bare number and nothing more.
        for (int s = 10; s <= 30; ++s)
            EXPECT_EQ(t.SoundTypes.at(s), QString::number(s));
    }
}

TEST(TextTables, IndicationTypeIsPrefixAndQuotedName)
{
    struct TPrefixes { TLanguage Language; const char *Partition; const char *System; };
    const TPrefixes prefixes[] = {
        {TLanguage::Russian, "Индикация раздела типа ", "СИСТЕМНАЯ индикация типа "},
        {TLanguage::English, "Partition indication of type ", "System indication of type "},
    };
    for (const TPrefixes &p : prefixes) {
        SCOPED_TRACE(LanguageLabel(p.Language));
        const TTextTables &t = SourceTables(p.Language);
        std::set<int> systemTypes;
        for (const TCodedItem &item : t.SystemIndicatorTypes)
            systemTypes.insert(item.Code);
        // The system codes decide which prefix each indication type must carry.
        ASSERT_EQ(systemTypes, (std::set<int>{13, 14, 15, 16, 18, 19, 22, 23}));

        for (int type = 0; type < t.IndicationTypes.size(); ++type) {
            SCOPED_TRACE(type);
            const QString text = t.IndicationTypes.at(type);
            // A type that is a system indicator code takes the system prefix, and every other type
            // the partition prefix.
            const QString prefix = U(systemTypes.count(type) ? p.System : p.Partition);
            ASSERT_TRUE(text.startsWith(prefix + QLatin1Char('"'))) << text.toStdString();
            ASSERT_TRUE(text.endsWith(QLatin1Char('"')));
            // The name starts after the prefix and the opening quote, and its length is the total
            // less the prefix and both quotes.
            const QString name = text.mid(prefix.size() + 1, text.size() - prefix.size() - 2);
            EXPECT_FALSE(name.contains(QLatin1Char('"')));
            EXPECT_TRUE(StartsWithNumber(name, type)) << name.toStdString();
            // partition types 0..12 and 21 lend their names unchanged
            if (type <= 12 || type == 21) {
                // Type 20 stays out of this check: its partition name is "20 Executive Device",
                // while the indication text says "20 Executive device".
                const auto &partition = t.PartitionTypes;
                const auto it = std::find_if(partition.begin(), partition.end(),
                                             [type](const TCodedItem &item) { return item.Code == type; });
                ASSERT_NE(it, partition.end());
                EXPECT_EQ(name, it->Name);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Device type names

TEST(TextTables, DeviceTypeNameSourceTable)
{
    const std::set<int> unknown{5, 6, 12, 17, 21};
    for (TLanguage language : Languages) {
        SCOPED_TRACE(LanguageLabel(language));
        const QStringList &names = SourceTables(language).DeviceTypeNames;
        ASSERT_EQ(names.size(), 57);
        EXPECT_EQ(names.at(10), U("N4100-VD"));
        EXPECT_EQ(names.at(44), U("N4100-VKD"));
        QSet<QString> seen;
        for (int code = 0; code < names.size(); ++code) {
            const QString &name = names.at(code);
            if (unknown.count(code)) {
                EXPECT_EQ(name, U("???")) << code;
            } else {
                EXPECT_NE(name, U("???")) << code;
                EXPECT_FALSE(name.isEmpty()) << code;
                EXPECT_FALSE(seen.contains(name)) << "duplicate name for code " << code;
                seen.insert(name);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Language-independent texts and direct reads of the source tables

TEST(TextTables, RestartMessageAndLanguageNames)
{
    // These texts come straight from the language and do not depend on the working set.
    EXPECT_EQ(RestartMessage(TLanguage::Russian), U("Необходимо перезапустить программу!"));
    EXPECT_EQ(RestartMessage(TLanguage::English), U("The program must be restarted!"));
    EXPECT_EQ(LanguageName(TLanguage::Russian), U("Русский"));
    EXPECT_EQ(LanguageName(TLanguage::English), U("English"));
}

TEST(TextTables, SourceMessageIsOneBasedAndEmptyOutOfRange)
{
    for (TLanguage language : Languages) {
        SCOPED_TRACE(LanguageLabel(language));
        const QStringList &messages = SourceTables(language).Messages;
        // Message 1 is the first entry and 35 the last; 0, negative numbers and numbers past 35
        // give an empty text.
        EXPECT_EQ(SourceMessage(language, 1), messages.first());
        EXPECT_EQ(SourceMessage(language, 35), messages.last());
        for (int n : {0, -1, 36, 1000})
            EXPECT_TRUE(SourceMessage(language, n).isEmpty()) << n;
    }
}

// ---------------------------------------------------------------------------
// The working set. It is process-wide and filled once per run, so this is the
// only test that touches it, and it walks through its whole life in order.

TEST(TextTables, WorkingSetIsFilledOnceAndThenFixed)
{
    // Before the first showing: empty, but the source tables already serve message 1.
    ASSERT_FALSE(WorkingTablesFilled());
    EXPECT_TRUE(Message(1).isEmpty());
    EXPECT_TRUE(Caption(1).isEmpty());
    EXPECT_TRUE(WorkingTables().Messages.isEmpty());
    EXPECT_TRUE(WorkingTables().States.empty());
    EXPECT_EQ(DeviceTypeName(10), U("???"));
    EXPECT_EQ(SourceMessage(TLanguage::English, 1), U("COM1 (not found)"));

    // The first selection fills the working set from that language's source tables.
    SelectWorkingLanguage(TLanguage::English);
    ASSERT_TRUE(WorkingTablesFilled());
    EXPECT_EQ(WorkingLanguage(), TLanguage::English);

    // A later choice of the other language changes nothing in this run.
    SelectWorkingLanguage(TLanguage::Russian);
    EXPECT_TRUE(WorkingTablesFilled());
    // The second selection is ignored, so the working language stays English for the rest of the
    // run.
    EXPECT_EQ(WorkingLanguage(), TLanguage::English);

    const TTextTables &working = WorkingTables();
    const TTextTables &english = SourceTables(TLanguage::English);
    // The working set must match the English source tables list by list.
    EXPECT_EQ(working.Messages, english.Messages);
    EXPECT_EQ(working.Captions, english.Captions);
    EXPECT_EQ(working.DeviceTypeNames, english.DeviceTypeNames);
    EXPECT_EQ(working.IndicationTypes, english.IndicationTypes);
    EXPECT_EQ(working.SoundPriorities, english.SoundPriorities);
    EXPECT_EQ(working.PreviewDurations, english.PreviewDurations);
    ASSERT_EQ(working.States.size(), english.States.size());
    EXPECT_EQ(working.States.at(56).NameEvent, english.States.at(56).NameEvent);
    ASSERT_EQ(working.PartitionTypes.size(), english.PartitionTypes.size());
    EXPECT_EQ(working.PartitionTypes.at(0).Name, U("0 Intrusion"));

    // Numbered reads: 1-based, empty outside the table.
    EXPECT_EQ(Message(1), U("COM1 (not found)"));
    EXPECT_EQ(Message(35), U("The device is not responding..."));
    EXPECT_EQ(Caption(1), U("N4100-VD\\VKD 2.45"));
    EXPECT_EQ(Caption(90), U("LED TROUBLE"));
    // Message numbers run 1..35 and caption numbers 1..99, so 36 and 100 fall outside; caption 99
    // exists but is one of the empty captions.
    for (int n : {0, -1, 36})
        EXPECT_TRUE(Message(n).isEmpty()) << n;
    for (int n : {0, 99, 100})
        EXPECT_TRUE(Caption(n).isEmpty()) << n;

    struct TTypeName { int Code; const char *Name; };
    const TTypeName typeNames[] = {
        {10, "N4100-VD"}, {44, "N4100-VKD"}, {5, "???"}, {21, "???"},
        {56, nullptr},  // a name of its own, whatever it is
        {57, "???"}, {58, "???"}, {255, "???"}, {-1, "???"},
    };
    for (const TTypeName &entry : typeNames) {
        SCOPED_TRACE(entry.Code);
        // For code 56 the expected name comes from the English source table, not a fixed text.
        if (entry.Name)
            EXPECT_EQ(DeviceTypeName(entry.Code), U(entry.Name));
        else
            EXPECT_EQ(DeviceTypeName(entry.Code), english.DeviceTypeNames.at(entry.Code));
    }
}

} // namespace
