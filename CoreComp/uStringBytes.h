#pragma once
// TStringBytes: the byte buffer in which every bus frame travels through the program.
//
// A value record of 257 bytes: the IsInitialize flag, one length byte and 255 content
// bytes. It is copied by value. Content is addressed from 1 (byte 0 of mvalue is the
// length byte). Nothing ever holds more than 255 bytes: every operation that would build
// a longer value keeps the first 255 bytes and drops the rest.
//
// A record whose flag is false counts as empty. CheckInit turns it into an initialized
// empty record; Size, setSize, getChar, setByte and Delete call CheckInit first.
//
// Text goes through the Windows-1251 (Russian Windows) code page in both directions.
// Code points the code page cannot represent become '?' (one '?' per code point, so a
// surrogate pair gives one '?'). The undefined position 0x98 maps to U+0098 and back,
// so every byte value survives a round trip through text.
//
// Errors: positions outside the content raise ERangeError ("range check error").

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <QChar>
#include <QString>

#include "platform/Cp1251.h"

// The one exception of the bus layer: a byte position outside a buffer, a negative
// timing parameter, an address outside the per-address tables.
class ERangeError : public std::out_of_range {
public:
    ERangeError() : std::out_of_range("range check error") {}
};


struct TStringBytes {
    static constexpr size_t MaxSize = 255;

    bool IsInitialize = false;
    std::array<uint8_t, MaxSize + 1> mvalue{}; // [0] = length, [1..255] = content

    TStringBytes() = default;

    // Implicit conversions (the result is always initialized).
    TStringBytes(const std::string& raw);             // ShortString / AnsiString: raw bytes
    TStringBytes(const char* raw);                    // a literal: raw bytes, like std::string
    TStringBytes(const QString& text);                // UTF-16 text through the code page
    TStringBytes(QChar c);                            // Char: low 8 bits, no code page
    TStringBytes(char16_t c);                         // Char: low 8 bits, no code page
    TStringBytes(char c);                             // AnsiChar: the byte itself
    TStringBytes(uint8_t b);                          // Byte
    TStringBytes(const std::vector<uint8_t>& bytes);  // byte array, first 255
    TStringBytes(std::span<const uint8_t> bytes);     // byte array, first 255

    // Explicit conversions; all of them give empty results for an uninitialized record.
    std::string AsShortstring() const;
    std::vector<uint8_t> AsBytes() const;
    QString AsString() const;
    explicit operator std::string() const { return AsShortstring(); }
    explicit operator std::vector<uint8_t>() const { return AsBytes(); }
    explicit operator QString() const { return AsString(); }

    void CheckInit();
    void Clear();

    // CheckInit, then the content length.
    uint8_t Size();
    // The same length without marking the record initialized (0 when uninitialized).
    uint8_t Size() const;

    // CheckInit; length := sSize (cut to 0..255), then all sSize content bytes are 0.
    void setSize(int sSize);

    // CheckInit; a pointer to content byte Index (0 = the length byte).
    // Index above the length (or negative) raises ERangeError.
    uint8_t* getChar(int Index);

    // The raw byte at position Index of mvalue: no initialization, no range check.
    // The position type keeps the read inside the record.
    uint8_t getByte(uint8_t Index) const { return mvalue[Index]; }

    // CheckInit; content byte Index := Value. Index outside 1..length raises ERangeError
    // and changes nothing.
    void setByte(int Index, uint8_t Value);

    // CheckInit; removes size bytes from 1-based position pos with the clipping of a text
    // delete: pos outside 1..length or size <= 0 removes nothing; size is cut at the end.
    void Delete(int pos, int size);

    // Appends as much of bytes as fits; marks the record initialized.
    void Append(const uint8_t* bytes, size_t n);

private:
    void assign(const uint8_t* bytes, size_t n);
};

// Concatenation: every pairing with Char, AnsiChar, Byte, ShortString, string and
// AnsiString in either order goes through the implicit conversions above. An
// uninitialized operand counts as empty; the result is initialized, first 255 bytes.
TStringBytes operator+(const TStringBytes& a, const TStringBytes& b);

// True only when both are initialized and hold the same bytes.
bool operator==(const TStringBytes& a, const TStringBytes& b);
// True only when both are initialized and differ.
bool operator!=(const TStringBytes& a, const TStringBytes& b);

// Comparison with text: false (for == and for !=) when the buffer is uninitialized;
// otherwise the content converted from the code page is compared with the text.
// Byte strings (std::string, char literals) are converted from the code page first.
bool operator==(const TStringBytes& a, const QString& b);
bool operator!=(const TStringBytes& a, const QString& b);
bool operator!=(const QString& b, const TStringBytes& a);
bool operator==(const TStringBytes& a, const std::string& b);
bool operator!=(const TStringBytes& a, const std::string& b);
bool operator!=(const std::string& b, const TStringBytes& a);
bool operator==(const TStringBytes& a, const char* b);
bool operator!=(const TStringBytes& a, const char* b);
bool operator!=(const char* b, const TStringBytes& a);
