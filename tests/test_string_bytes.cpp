// TStringBytes: the byte buffer of every bus frame.

#include <gtest/gtest.h>

#include <numeric>

#include "CoreComp/uStringBytes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// char16_t literals are already UTF-16, so the Cyrillic test texts do not depend on how the source
// file is encoded.
QString qs(const char16_t* text)
{
    return QString::fromUtf16(text);
}

Bytes sequence(size_t n, uint8_t first)
{
    // iota on uint8_t wraps past 255: sequence(300, 0) runs 0..255 and then 0..43.
    Bytes v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// A record as fresh storage would hold it: flag false, stale length and content.
TStringBytes staleRecord()
{
    // mvalue[0] is the length byte, so this record claims four bytes, two of them set; only the
    // false flag hides them.
    TStringBytes s;
    s.IsInitialize = false;
    s.mvalue[0] = 4;
    s.mvalue[1] = 0xAA;
    s.mvalue[2] = 0xBB;
    return s;
}

void expectRangeError(const std::function<void()>& f)
{
    // The check passes only for ERangeError with exactly that text; a normal return is a failure,
    // and any other exception escapes to the test.
    try {
        f();
        ADD_FAILURE() << "no range error";
    } catch (const ERangeError& e) {
        EXPECT_STREQ(e.what(), "range check error");
    }
}

} // namespace

TEST(StringBytes, UninitializedCountsAsEmptyAndSizeInitializesIt)
{
    TStringBytes s = staleRecord();
    // While the flag is false, every conversion reports empty content, whatever the length byte
    // says.
    EXPECT_TRUE(s.AsBytes().empty());
    EXPECT_TRUE(s.AsShortstring().empty());
    EXPECT_TRUE(s.AsString().isEmpty());
    const TStringBytes& cs = s;
    // Through a const reference, Size reports 0 without initializing the record.
    EXPECT_EQ(cs.Size(), 0);
    EXPECT_FALSE(s.IsInitialize) << "the const Size must not change the record";
    // getByte reads whatever the record holds, without initializing it.
    EXPECT_EQ(s.getByte(1), 0xAA);
    EXPECT_FALSE(s.IsInitialize);

    // The non-const Size initializes the record and zeroes its length byte, so position 0 reads 0
    // afterwards.
    EXPECT_EQ(s.Size(), 0);
    EXPECT_TRUE(s.IsInitialize);
    EXPECT_EQ(s.getByte(0), 0);
}

TEST(StringBytes, CheckInitLeavesAnInitializedRecordAlone)
{
    TStringBytes s(Bytes{1, 2, 3});
    // CheckInit acts only on an uninitialized record; here the three bytes survive it.
    s.CheckInit();
    EXPECT_EQ(s.AsBytes(), (Bytes{1, 2, 3}));
    // Clear empties the content and leaves the record initialized.
    s.Clear();
    EXPECT_TRUE(s.IsInitialize);
    EXPECT_EQ(s.Size(), 0);
}

TEST(StringBytes, ConstructionKeepsTheFirst255Bytes)
{
    const Bytes long300 = sequence(300, 0);
    const Bytes first255(long300.begin(), long300.begin() + 255);

    // One length byte limits the content to 255, so every constructor drops the rest: 300 bytes
    // keep 0..254.
    EXPECT_EQ(TStringBytes(long300).AsBytes(), first255);
    EXPECT_EQ(TStringBytes(std::span<const uint8_t>(long300)).AsBytes(), first255);
    const std::string raw(long300.begin(), long300.end());
    EXPECT_EQ(TStringBytes(raw).AsShortstring(), raw.substr(0, 255));
    // A QString goes through the code page character by character: each Ж becomes 0xC6, and 300 of
    // them clip to 255 bytes.
    EXPECT_EQ(TStringBytes(QString(300, QChar(u'Ж'))).AsBytes(), Bytes(255, 0xC6));
}

TEST(StringBytes, SingleCharactersAndBytes)
{
    struct Case { const char* name; TStringBytes value; uint8_t expected; };
    // Single QChar and char16_t values keep only their low byte, so Ж (U+0416) gives 0x16 and Ё
    // (U+0401) gives 0x01, while the same letter as a QString maps to 0xC6.
    const Case cases[] = {
        {"Char above 255 gives its low byte", TStringBytes(QChar(u'Ж')), 0x16},
        {"char16_t above 255 gives its low byte", TStringBytes(u'Ё'), 0x01},
        {"the same letter as text goes through the code page", TStringBytes(qs(u"Ж")), 0xC6},
        {"AnsiChar", TStringBytes('\xC6'), 0xC6},
        {"Byte", TStringBytes(uint8_t(0xFE)), 0xFE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.value.IsInitialize);
        EXPECT_EQ(c.value.AsBytes(), Bytes{c.expected});
    }
}

TEST(StringBytes, CodePageKnownLettersAndRoundTrip)
{
    // Ё ё № € А я, and the first and last Cyrillic capitals.
    EXPECT_EQ(TStringBytes(qs(u"Ёё№€Ая")).AsBytes(), (Bytes{0xA8, 0xB8, 0xB9, 0x88, 0xC0, 0xFF}));
    EXPECT_EQ(TStringBytes(qs(u"Az09")).AsBytes(), (Bytes{'A', 'z', '0', '9'}));

    // Every byte survives bytes -> text -> bytes.
    const Bytes all = sequence(255, 1);
    // Bytes 1 to 255 cover every value but 0, and each must come back unchanged after the trip
    // through text.
    const TStringBytes s(all);
    EXPECT_EQ(TStringBytes(s.AsString()).AsBytes(), all);
    // One character per byte: 255 bytes give a 255-character text.
    EXPECT_EQ(s.AsString().size(), 255);
}

TEST(StringBytes, UnrepresentableTextBecomesQuestionMarks)
{
    // A CJK letter, a supplementary code point (surrogate pair) and a lone surrogate.
    QString text = qs(u"a中b") + QString::fromUcs4(U"\U0001F600") + QChar(0xD800) + qs(u"c");
    // Seven UTF-16 units give six bytes: the surrogate pair stands for one character and becomes
    // one '?', and the lone surrogate becomes another.
    EXPECT_EQ(TStringBytes(text).AsBytes(), (Bytes{'a', '?', 'b', '?', '?', 'c'}));
}

TEST(StringBytes, SetSizeZeroesTheContent)
{
    TStringBytes s(sequence(10, 1));
    // setSize keeps no prefix; the three bytes become zeroes, not 1, 2, 3.
    s.setSize(3);
    EXPECT_EQ(s.AsBytes(), (Bytes{0, 0, 0}));
    // A size above 255 is clamped to 255.
    s.setSize(300);
    EXPECT_EQ(s.Size(), 255);
    EXPECT_EQ(s.AsBytes(), Bytes(255, 0));

    TStringBytes fresh = staleRecord();
    // setSize also initializes a stale record and drops the length it claimed.
    fresh.setSize(0);
    EXPECT_TRUE(fresh.IsInitialize);
    EXPECT_EQ(fresh.Size(), 0);
}

TEST(StringBytes, BuildingARequestBySetByteAndByConcatenationAgree)
{
    TStringBytes bySet;
    // setSize(0) first initializes the default-constructed record; setByte positions then run
    // 1..6, while the request vector is indexed from 0.
    bySet.setSize(0);
    bySet.setSize(6);
    const Bytes request{1, 6, 0, 13, 0, 0};
    for (int i = 1; i <= 6; ++i)
        bySet.setByte(i, request[size_t(i) - 1]);
    // Each + appends one byte operand, and the result stays initialized.
    const TStringBytes byConcat = TStringBytes(uint8_t(1)) + uint8_t(6) + uint8_t(0) + uint8_t(13)
                                  + uint8_t(0) + uint8_t(0);
    EXPECT_EQ(bySet.AsBytes(), request);
    EXPECT_EQ(byConcat.AsBytes(), request);
    EXPECT_TRUE(bySet == byConcat);
}

TEST(StringBytes, PositionsOutsideTheContentRaiseAndChangeNothing)
{
    TStringBytes s(Bytes{1, 2, 3});
    // Writable positions are 1..Size, so 4, 0 and -1 all fail on three bytes; getChar also accepts
    // 0, the length byte, which is why only 4 and -1 fail for it.
    expectRangeError([&] { s.setByte(4, 9); });
    expectRangeError([&] { s.setByte(0, 9); });
    expectRangeError([&] { s.setByte(-1, 9); });
    expectRangeError([&] { s.getChar(4); });
    expectRangeError([&] { s.getChar(-1); });
    EXPECT_EQ(s.AsBytes(), (Bytes{1, 2, 3}));

    TStringBytes fresh;
    // A write to an uninitialized record still fails, yet leaves the record initialized and empty.
    expectRangeError([&] { fresh.setByte(1, 9); });
    EXPECT_TRUE(fresh.IsInitialize);
    EXPECT_EQ(fresh.Size(), 0);
}

TEST(StringBytes, GetCharPointsIntoTheRecord)
{
    TStringBytes s(Bytes{1, 2, 3});
    // getChar returns a pointer into the record itself, so the write through it at position 3
    // shows in AsBytes.
    EXPECT_EQ(*s.getChar(0), 3) << "position 0 is the length byte";
    *s.getChar(3) = 0x33;
    s.setByte(1, 0x11);
    EXPECT_EQ(s.AsBytes(), (Bytes{0x11, 2, 0x33}));
}

TEST(StringBytes, DeleteClipsLikeATextDelete)
{
    struct Case { int pos; int size; Bytes expected; };
    // Positions count from 1 and the count is cut at the end: Delete(2, 2) on 1..5 removes 2 and
    // 3, and Delete(4, 10) keeps 1..3; a position outside 1..Size or a count of zero or less
    // changes nothing.
    const Case cases[] = {
        {2, 2, {1, 4, 5}},
        {1, 5, {}},
        {4, 10, {1, 2, 3}},       // size cut at the end
        {5, 1, {1, 2, 3, 4}},
        {6, 1, {1, 2, 3, 4, 5}},  // beyond the end: nothing
        {0, 2, {1, 2, 3, 4, 5}},
        {-3, 2, {1, 2, 3, 4, 5}},
        {2, 0, {1, 2, 3, 4, 5}},
        {2, -1, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Delete(" << c.pos << ", " << c.size << ")");
        TStringBytes s(Bytes{1, 2, 3, 4, 5});
        s.Delete(c.pos, c.size);
        EXPECT_EQ(s.AsBytes(), c.expected);
    }
    TStringBytes fresh = staleRecord();
    // Delete on a stale record initializes it rather than removing anything from the content it
    // claimed.
    fresh.Delete(1, 1);
    EXPECT_TRUE(fresh.IsInitialize);
    EXPECT_EQ(fresh.Size(), 0);
}

TEST(StringBytes, ConcatenationKeepsTheFirst255Bytes)
{
    const Bytes a = sequence(200, 0);
    const Bytes b = sequence(100, 100);
    // 200 + 100 bytes clip to 255, so only the first 55 bytes of b, the values 100..154, are kept.
    const TStringBytes r = TStringBytes(a) + TStringBytes(b);
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.begin() + 55);
    EXPECT_EQ(r.Size(), 255);
    EXPECT_EQ(r.AsBytes(), expected);
}

TEST(StringBytes, ConcatenationPairingsInEitherOrder)
{
    const TStringBytes ab(Bytes{'a', 'b'});
    const TStringBytes uninit;
    struct Case { const char* name; TStringBytes value; Bytes expected; };
    // Character operands give their low byte, text operands pass through the code page, and
    // std::string bytes are taken as they are; an uninitialized operand counts as empty, and the
    // result is always initialized.
    const Case cases[] = {
        {"bytes + bytes", ab + ab, {'a', 'b', 'a', 'b'}},
        {"bytes + Char", ab + QChar(u'Ж'), {'a', 'b', 0x16}},
        {"Char + bytes", QChar(u'Ж') + ab, {0x16, 'a', 'b'}},
        {"bytes + char16_t", ab + u'Ж', {'a', 'b', 0x16}},
        {"bytes + AnsiChar", ab + 'c', {'a', 'b', 'c'}},
        {"AnsiChar + bytes", 'c' + ab, {'c', 'a', 'b'}},
        {"bytes + Byte", ab + uint8_t(0xF0), {'a', 'b', 0xF0}},
        {"Byte + bytes", uint8_t(0xF0) + ab, {0xF0, 'a', 'b'}},
        {"bytes + ShortString", ab + std::string("\xC6z"), {'a', 'b', 0xC6, 'z'}},
        {"ShortString + bytes", std::string("\xC6z") + ab, {0xC6, 'z', 'a', 'b'}},
        {"bytes + text", ab + qs(u"Жz"), {'a', 'b', 0xC6, 'z'}},
        {"text + bytes", qs(u"Жz") + ab, {0xC6, 'z', 'a', 'b'}},
        {"uninitialized + Byte", uninit + uint8_t(7), {7}},
        {"bytes + uninitialized", ab + uninit, {'a', 'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.value.IsInitialize);
        EXPECT_EQ(c.value.AsBytes(), c.expected);
    }
    const TStringBytes both = uninit + uninit;
    EXPECT_TRUE(both.IsInitialize);
    EXPECT_EQ(both.Size(), 0);
}

TEST(StringBytes, EqualityNeedsBothOperandsInitialized)
{
    const TStringBytes x(Bytes{1, 2, 3});
    const TStringBytes same(Bytes{1, 2, 3});
    const TStringBytes other(Bytes{1, 2, 4});
    const TStringBytes shorter(Bytes{1, 2});
    TStringBytes empty;
    empty.Clear();
    const TStringBytes uninit;
    struct Case { const char* name; const TStringBytes& a; const TStringBytes& b; bool eq; bool ne; };
    // When either side is uninitialized, both == and != are false; each pair is also checked with
    // the operands swapped.
    const Case cases[] = {
        {"equal", x, same, true, false},
        {"different byte", x, other, false, true},
        {"different length", x, shorter, false, true},
        {"empty vs empty", empty, empty, true, false},
        {"uninitialized vs empty", uninit, empty, false, false},
        {"initialized vs uninitialized", x, uninit, false, false},
        {"both uninitialized", uninit, uninit, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.eq);
        EXPECT_EQ(c.a != c.b, c.ne);
        EXPECT_EQ(c.b == c.a, c.eq);
        EXPECT_EQ(c.b != c.a, c.ne);
    }
}

TEST(StringBytes, ComparisonWithText)
{
    const TStringBytes word(qs(u"Жаба"));
    const TStringBytes uninit;
    TStringBytes empty;
    empty.Clear();

    // Text is compared after conversion through the code page, so the match is exact and
    // case-sensitive: Жаба and жаба differ.
    EXPECT_TRUE(word == qs(u"Жаба"));
    EXPECT_FALSE(word != qs(u"Жаба"));
    EXPECT_TRUE(qs(u"Жаба") == word);
    EXPECT_FALSE(qs(u"Жаба") != word);
    EXPECT_TRUE(word != qs(u"жаба"));
    EXPECT_TRUE(qs(u"жаба") != word);
    EXPECT_TRUE(word == std::string("\xC6\xE0\xE1\xE0"));
    EXPECT_TRUE(std::string("\xC6\xE0\xE1\xE1") != word);
    EXPECT_TRUE(TStringBytes("abc") == "abc");
    EXPECT_TRUE("abd" != TStringBytes("abc"));

    // An initialized empty record equals an empty QString; an uninitialized one compares false
    // under both == and != for every kind of text.
    EXPECT_TRUE(empty == QString());
    EXPECT_FALSE(uninit == QString());
    EXPECT_FALSE(uninit != QString());
    EXPECT_FALSE(qs(u"x") != uninit);
    EXPECT_FALSE(uninit == std::string());
    EXPECT_FALSE(std::string("x") != uninit);
    EXPECT_FALSE(uninit == "");
    EXPECT_FALSE("x" != uninit);
}

TEST(StringBytes, ConversionsOutOfTheBuffer)
{
    const TStringBytes s(qs(u"Ок"));
    EXPECT_EQ(s.AsShortstring(), std::string("\xCE\xEA"));
    // The conversion operators give the same results as the As methods.
    EXPECT_EQ(std::string(s), std::string("\xCE\xEA"));
    EXPECT_EQ(s.AsBytes(), (Bytes{0xCE, 0xEA}));
    EXPECT_EQ(std::vector<uint8_t>(s), (Bytes{0xCE, 0xEA}));
    EXPECT_EQ(s.AsString(), qs(u"Ок"));
    EXPECT_EQ(QString(s), qs(u"Ок"));
}

TEST(StringBytes, CopiesAreIndependentValues)
{
    TStringBytes a(Bytes{1, 2, 3});
    TStringBytes b = a;
    b.setByte(1, 9);
    EXPECT_EQ(a.AsBytes(), (Bytes{1, 2, 3}));
    EXPECT_EQ(b.AsBytes(), (Bytes{9, 2, 3}));
    // 257 bytes are the length byte, 255 content bytes and the flag, all inside the object, so a
    // copy duplicates the content itself.
    static_assert(sizeof(TStringBytes) == 257);
}
