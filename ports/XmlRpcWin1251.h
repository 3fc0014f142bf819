#pragma once
// Windows-1251 text conversion for the XML-RPC layer.
//
// Every document, header line and digest input of the line-driver service
// travels in the Windows-1251 code page, so one character is one byte and a
// Content-Length in characters equals the byte count. The conversion is our own
// table (no dependency on the platform's codec set): bytes 0x00..0x7F are ASCII,
// 0x80..0xFF map through kWin1251High. Byte 0x98, unassigned in the code page,
// maps to U+0098 so that every byte survives a round trip.

#include <QByteArray>
#include <QString>

namespace XmlRpcWin1251 {

// Unicode code points of the bytes 0x80..0xFF.
extern const char16_t kWin1251High[128];

// Text to bytes; a character without a place in the code page becomes '?'.
QByteArray Encode(const QString& text);

// Bytes to text; never fails.
QString Decode(const QByteArray& bytes);

}  // namespace XmlRpcWin1251
