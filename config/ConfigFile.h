#pragma once
// The configuration file (".vconf"): 114 records of 76 bytes, 8664 bytes.
//   record 0      bytes 0..3 format marker 02 2D 00 00, byte 4 model
//                 (0 = N4100-VKD, 1 = N4100-VD), rest zero / ignored
//   records 1..111  Image bytes 76(n-1) .. 76(n-1)+75
//   record 112    bytes 0..7 Image bytes 8436..8443, rest zero / ignored
//   record 113    bytes 0..63 Codes 1..8, rest zero / ignored
// Anything after record 113 is ignored on reading.
//
// Neither operation shows a message; the caller turns the result into the
// system's messages.

#include "config/ConfigImage.h"

#include <QByteArray>
#include <QString>

class QIODevice;

constexpr int FileRecordSize = 76;
constexpr int FileRecordCount = 114;
constexpr int ConfigFileSize = FileRecordSize * FileRecordCount; // 8664
constexpr uint8_t FileModelVKD = 0;
constexpr uint8_t FileModelVD = 1;

enum class TLoadResult {
    Ok,
    WrongMarker, // caller shows message 32, then message 10
    OtherModel,  // attached device of another model: message 33, then message 10
    Unreadable,  // missing, unreadable, too short, I/O error: message 10
};

enum class TSaveResult {
    Ok,
    Failed, // caller shows message 21
};

// The 8664 bytes of the file for an image (padding zero).
QByteArray ConfigFileBytes(const TConfigImage &image);

// Writes the file. The bytes go to a temporary file in the same folder that
// replaces the target only after everything was written, flushed and closed,
// so a failed save never leaves a damaged file in place of an existing one.
TSaveResult SaveConfigFile(const TConfigImage &image, const QString &path);

// Loads a file. On Ok: Image and Codes replaced, Loaded := true, and when no
// device is attached Model from the file (0 -> N4100-VKD, any other value
// N4100-VD) and Version := 245. With a device attached the file's model must
// match Model. On any other result the image is unchanged.
TLoadResult LoadConfigFile(TConfigImage &image, const QString &path);

// The same from an open readable device (reads from its current position).
TLoadResult LoadConfigFrom(TConfigImage &image, QIODevice &source);
