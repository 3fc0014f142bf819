/*
 * Wraps the Windows-1251 converters of platform/Cp1251.h for Qt types: Encode copies the converted
 * std::string into a QByteArray, and Decode reads the array's bytes as unsigned values.
 */
#include "ports/XmlRpcWin1251.h"

#include "platform/Cp1251.h"

namespace XmlRpcWin1251 {

QByteArray Encode(const QString& text) {
    const std::string bytes = AnsiFromText(text);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString Decode(const QByteArray& bytes) {
    return TextFromAnsi(reinterpret_cast<const uint8_t*>(bytes.constData()),
                        static_cast<size_t>(bytes.size()));
}

}  // namespace XmlRpcWin1251
