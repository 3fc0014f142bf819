#include "CoreComp/uStringBytes.h"

#include <algorithm>
#include <cstring>

namespace {

// Windows-1251, bytes 0x80..0xFF. Bytes below 0x80 are ASCII. 0x98 is not assigned in
// the code page; it maps to U+0098 so that every byte survives a trip through text.
constexpr std::array<char16_t, 128> Cp1251High = {
    // 0x80
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    // 0x90
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,
    // 0xA0
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    // 0xB0
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    // 0xC0
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,
    // 0xD0
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    // 0xE0
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    // 0xF0
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

constexpr uint8_t Unrepresentable = '?';

} // namespace

uint8_t AnsiFromUnicode(char32_t codePoint)
{
    if (codePoint < 0x80)
        return static_cast<uint8_t>(codePoint);
    for (size_t i = 0; i < Cp1251High.size(); ++i)
        if (Cp1251High[i] == codePoint)
            return static_cast<uint8_t>(0x80 + i);
    return Unrepresentable;
}

char16_t UnicodeFromAnsi(uint8_t b)
{
    return b < 0x80 ? char16_t(b) : Cp1251High[b - 0x80];
}

std::string AnsiFromText(const QString& text)
{
    std::string out;
    out.reserve(size_t(text.size()));
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i; // a supplementary code point: never in the code page
            out.push_back(char(Unrepresentable));
        } else if (QChar::isSurrogate(u)) {
            out.push_back(char(Unrepresentable));
        } else {
            out.push_back(char(AnsiFromUnicode(u)));
        }
    }
    return out;
}

QString TextFromAnsi(const uint8_t* bytes, size_t n)
{
    QString out;
    out.reserve(qsizetype(n));
    for (size_t i = 0; i < n; ++i)
        out.append(QChar(UnicodeFromAnsi(bytes[i])));
    return out;
}

// --- construction --------------------------------------------------------------------

void TStringBytes::assign(const uint8_t* bytes, size_t n)
{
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
    assign(reinterpret_cast<const uint8_t*>(raw), raw ? std::strlen(raw) : 0);
}

TStringBytes::TStringBytes(const QString& text)
{
    const std::string ansi = AnsiFromText(text);
    assign(reinterpret_cast<const uint8_t*>(ansi.data()), ansi.size());
}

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
    std::fill(mvalue.begin() + 1, mvalue.begin() + 1 + len, uint8_t(0));
}

uint8_t* TStringBytes::getChar(int Index)
{
    CheckInit();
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
    if (pos < 1 || pos > len || size <= 0)
        return;
    const int count = std::min(size, len - pos + 1);
    std::copy(mvalue.begin() + pos + count, mvalue.begin() + len + 1, mvalue.begin() + pos);
    mvalue[0] = static_cast<uint8_t>(len - count);
}

void TStringBytes::Append(const uint8_t* bytes, size_t n)
{
    CheckInit();
    const size_t len = mvalue[0];
    const size_t add = std::min(n, MaxSize - len);
    if (add > 0)
        std::memcpy(&mvalue[1 + len], bytes, add);
    mvalue[0] = static_cast<uint8_t>(len + add);
}

// --- operators -----------------------------------------------------------------------

TStringBytes operator+(const TStringBytes& a, const TStringBytes& b)
{
    TStringBytes r;
    r.Clear();
    r.Append(&a.mvalue[1], a.Size());
    r.Append(&b.mvalue[1], b.Size());
    return r;
}

bool operator==(const TStringBytes& a, const TStringBytes& b)
{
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
