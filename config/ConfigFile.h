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

// Writes the file, never leaving a damaged or half-written one: the bytes go
// to a temporary file beside the target, which is flushed to the disk
// (fsync), closed and only then renamed over the target; the folder is
// synced after that. On any failure the temporary file is removed and an
// existing target stays byte for byte as it was. A target that exists and is
// not a regular file (FIFO, device node, socket, folder) is refused, never
// replaced; a symbolic link is written through to the file it leads to and
// stays a link. An existing target keeps its permission bits; a new one gets
// the usual ones (0666 less the umask). error, when given, receives the
// reason of a failure (an errno value or FileNotRegular), 0 on success.
TSaveResult SaveConfigFile(const TConfigImage &image, const QString &path, int *error = nullptr);

// Loads a file. On Ok: Image and Codes replaced, Loaded := true, and when no
// device is attached Model from the file (0 -> N4100-VKD, any other value
// N4100-VD) and Version := 245. With a device attached the file's model must
// match Model. On any other result the image is unchanged.
// Only a regular file is read, and never with a wait: a FIFO or device node
// is refused at once (FileNotRegular), and so is a file far larger than the
// format (FileTooLarge, more than ConfigFileSize + ConfigFileSlack bytes).
// error, when given, receives the reason of an Unreadable result (an errno
// value or one of those codes; 0 for a file that is too short).
TLoadResult LoadConfigFile(TConfigImage &image, const QString &path, int *error = nullptr);

// Bytes a file may hold beyond the format before it is refused as too large.
constexpr int ConfigFileSlack = 64 * 1024;

// The same from an open readable device (reads from its current position).
TLoadResult LoadConfigFrom(TConfigImage &image, QIODevice &source);

// "<path>: <reason>" for a file problem, in the working language: the
// program's own words for the common reasons, the system's text otherwise.
QString FileProblemText(const QString &path, int error);

// Message n of the tables followed, when error is not 0, by the file and the
// reason on a line of their own: what the window and n4100ctl show for a
// file that could not be read (message 10) or written (message 21).
QString FileFailureText(int message, const QString &path, int error);

// Seams for the tests: the write call used for the file's bytes (to inject a
// full disk) and a hook run after the temporary file is complete and closed,
// just before the rename (to kill a save half-way). Both default to the
// plain behaviour.
namespace ConfigFileSeams {
using TWrite = long (*)(int fd, const void *bytes, unsigned long count);
extern TWrite Write;
extern void (*BeforeRename)();
}
