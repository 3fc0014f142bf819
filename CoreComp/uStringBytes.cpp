/*
 * Implements TStringBytes, a length-prefixed byte string: mvalue[0] holds the length and positions
 * 1..length hold the content, never more than MaxSize bytes. Every constructor funnels through
 * assign, which truncates and marks the value initialised. A value never assigned behaves as
 * empty: mutating methods first call CheckInit to make it an empty initialised string, while const
 * readers simply return empty. Comparisons treat an uninitialised side as unequal to everything,
 * and text conversions go through AnsiFromText and TextFromAnsi.
 */
#include "CoreComp/uStringBytes.h"

#include <algorithm>
#include <cstring>

// --- construction --------------------------------------------------------------------

void TStringBytes::assign(const uint8_t* bytes, size_t n)
{
    // Input beyond MaxSize bytes is cut off without error; n of 0 still yields an initialised
    // empty string.
    const size_t len = std::min(n, MaxSize);
    IsInitialize = true;
    mvalue[0] = static_cast<uint8_t>(len);
    if (len > 0)
        std::memcpy(&mvalue[1], bytes, len);
}

TStringBytes::TStringBytes(const std::string& raw)
{
    assign(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

TStringBytes::TStringBytes(const char* raw)
{
    // A null pointer gives an initialised empty string rather than failing in strlen.
    assign(reinterpret_cast<const uint8_t*>(raw), raw ? std::strlen(raw) : 0);
}

TStringBytes::TStringBytes(const QString& text)
{
    const std::string ansi = AnsiFromText(text);
    assign(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size());
}

// Only the low byte of the code unit is kept, so U+0141 becomes byte 0x41.
TStringBytes::TStringBytes(QChar c) : TStringBytes(static_cast<uint8_t>(c.unicode() & 0xFF)) {}

TStringBytes::TStringBytes(char16_t c) : TStringBytes(static_cast<uint8_t>(c & 0xFF)) {}

TStringBytes::TStringBytes(char c) : TStringBytes(static_cast<uint8_t>(c)) {}

TStringBytes::TStringBytes(uint8_t b)
{
    assign(&b, 1);
}

TStringBytes::TStringBytes(const std::vector<uint8_t>& bytes)
{
    assign(bytes.data(), bytes.size());
}

TStringBytes::TStringBytes(std::span<const uint8_t> bytes)
{
    assign(bytes.data(), bytes.size());
}

// --- conversions ---------------------------------------------------------------------

std::string TStringBytes::AsShortstring() const
{
    if (!IsInitialize)
        return {};
    // Bytes past the length are never exposed; an uninitialised value gives an empty result
    // instead of stale buffer content.
    return std::string(reinterpret_cast<const char*>(&mvalue[1]), mvalue[0]);
}

std::vector<uint8_t> TStringBytes::AsBytes() const
{
    if (!IsInitialize)
        return {};
    return std::vector<uint8_t>(mvalue.begin() + 1, mvalue.begin() + 1 + mvalue[0]);
}

QString TStringBytes::AsString() const
{
    if (!IsInitialize)
        return {};
    return TextFromAnsi(&mvalue[1], mvalue[0]);
}

// --- operations ----------------------------------------------------------------------

void TStringBytes::CheckInit()
{
    if (!IsInitialize)
        Clear();
}

void TStringBytes::Clear()
{
    IsInitialize = true;
    mvalue[0] = 0;
}

uint8_t TStringBytes::Size()
{
    CheckInit();
    return mvalue[0];
}

uint8_t TStringBytes::Size() const
{
    return IsInitialize ? mvalue[0] : 0;
}

void TStringBytes::setSize(int sSize)
{
    CheckInit();
    const int len = std::clamp(sSize, 0, int(MaxSize));
    mvalue[0] = static_cast<uint8_t>(len);
    // Only the new content range 1..len is zeroed, so setSize(3) gives three zero bytes and
    // growing never reveals old data.
    std::fill(mvalue.begin() + 1, mvalue.begin() + 1 + len, uint8_t(0));
}

uint8_t* TStringBytes::getChar(int Index)
{
    CheckInit();
    // Index 0 is accepted here and yields the length byte itself; any index past the current
    // length throws.
    if (Index < 0 || Index > mvalue[0])
        throw ERangeError();
    return &mvalue[size_t(Index)];
}

void TStringBytes::setByte(int Index, uint8_t Value)
{
    CheckInit();
    // Position 0 is the length byte, not content: writing it through here would expose
    // whatever stale bytes lie behind the length, so it is refused like any position
    // outside the content.
    if (Index < 1 || Index > mvalue[0])
        throw ERangeError();
    mvalue[size_t(Index)] = Value;
}

void TStringBytes::Delete(int pos, int size)
{
    CheckInit();
    const int len = mvalue[0];
    // Positions are 1-based like the content; a position outside the content or a non-positive
    // size leaves the string unchanged.
    if (pos < 1 || pos > len || size <= 0)
        return;
    // The count is clipped to what remains: with length 5, Delete(4, 10) removes bytes 4 and 5 and
    // leaves length 3, after the tail is shifted down over the gap.
    const int count = std::min(size, len - pos + 1);
    std::copy(mvalue.begin() + pos + count, mvalue.begin() + len + 1, mvalue.begin() + pos);
    mvalue[0] = static_cast<uint8_t>(len - count);
}

void TStringBytes::Append(const uint8_t* bytes, size_t n)
{
    CheckInit();
    const size_t len = mvalue[0];
    // Bytes that would exceed MaxSize are dropped silently; the length never wraps.
    const size_t add = std::min(n, MaxSize - len);
    if (add > 0)
        std::memcpy(&mvalue[1 + len], bytes, add);
    mvalue[0] = static_cast<uint8_t>(len + add);
}

// --- operators -----------------------------------------------------------------------

TStringBytes operator+(const TStringBytes& a, const TStringBytes& b)
{
    TStringBytes r;
    // Clear makes the result initialised even when both operands are empty or uninitialised, whose
    // const Size() is 0.
    r.Clear();
    r.Append(&a.mvalue[1], a.Size());
    r.Append(&b.mvalue[1], b.Size());
    return r;
}

bool operator==(const TStringBytes& a, const TStringBytes& b)
{
    // With either side uninitialised both == and != return false, so != is not simply the negation
    // of ==.
    if (!a.IsInitialize || !b.IsInitialize)
        return false;
    return a.mvalue[0] == b.mvalue[0]
        && std::equal(a.mvalue.begin() + 1, a.mvalue.begin() + 1 + a.mvalue[0], b.mvalue.begin() + 1);
}

bool operator!=(const TStringBytes& a, const TStringBytes& b)
{
    if (!a.IsInitialize || !b.IsInitialize)
        return false;
    return !(a == b);
}

bool operator==(const TStringBytes& a, const QString& b)
{
    return a.IsInitialize && a.AsString() == b;
}

bool operator!=(const TStringBytes& a, const QString& b)
{
    return a.IsInitialize && a.AsString() != b;
}

bool operator!=(const QString& b, const TStringBytes& a)
{
    return a != b;
}

bool operator==(const TStringBytes& a, const std::string& b)
{
    // The std::string is converted to text and compared as text through AsString, not byte by
    // byte.
    return a == TextFromAnsi(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

bool operator!=(const TStringBytes& a, const std::string& b)
{
    return a != TextFromAnsi(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

bool operator!=(const std::string& b, const TStringBytes& a)
{
    return a != b;
}

bool operator==(const TStringBytes& a, const char* b)
{
    // A null pointer compares as an empty string.
    return a == std::string(b ? b : "");
}

bool operator!=(const TStringBytes& a, const char* b)
{
    return a != std::string(b ? b : "");
}

bool operator!=(const char* b, const TStringBytes& a)
{
    return a != b;
}
