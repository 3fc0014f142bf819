#pragma once
// Windows-1251 (Russian Windows) code page, one byte per code point, both ways.
// The project's only code-page table: the bus byte buffers, the registry file and the
// XML-RPC documents all convert through it.
//
// Code points the code page cannot represent become '?' (one '?' per code point, so a
// surrogate pair gives one '?'). The undefined position 0x98 maps to U+0098 and back,
// so every byte value survives a round trip through text.

#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>

// Windows-1251 conversions, one byte per code point.
uint8_t AnsiFromUnicode(char32_t codePoint);   // '?' when not representable
char16_t UnicodeFromAnsi(uint8_t b);
std::string AnsiFromText(const QString& text); // all of it, no 255 cut
QString TextFromAnsi(const uint8_t* bytes, size_t n);
