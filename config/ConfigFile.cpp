/*
 * Reads and writes the configuration file: record 0 holds a four-byte marker and a model byte,
 * image bytes follow from record 1 through 112, and the codes sit in record 113. Loading goes from
 * LoadConfigFile to LoadConfigFrom to ReadContent, which fills a scratch TFileContent; only a
 * complete, matching file is committed into the image. Saving builds the bytes with
 * ConfigFileBytes, writes them to an exclusively created temporary file beside the target reached
 * through any links, syncs it, renames it over the target and syncs the folder. Failure reasons
 * come back through an optional int as errno values or FileNotRegular/FileTooLarge.
 */
#include "config/ConfigFile.h"

#include "config/TextTables.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::array<uint8_t, 4> FileMarker = {0x02, 0x2D, 0x00, 0x00};
// The model byte is the byte right after the marker in record 0.
constexpr int ModelByte = 4;
constexpr int ImageRecords = 111;                          // records 1..111, full
// Record 112 carries only the image's last bytes; the assert pins that count at 8.
constexpr int LastImageBytes = ConfigSize - ImageRecords * FileRecordSize; // 8 in record 112
constexpr int CodesRecord = 113;

static_assert(LastImageBytes == 8);
// All codes must fit in record 113.
static_assert(CodeCount * CodeSize <= FileRecordSize);

using TRecord = std::array<char, FileRecordSize>;

// What a file holds, read into scratch buffers before anything is committed.
struct TFileContent {
    TImageBytes Image{};
    TCodesBytes Codes{};
    TDeviceModel Model = TDeviceModel::None;
};

// Reads one whole record; false on an I/O error or when the data ends first.
bool ReadRecord(QIODevice &source, TRecord &record)
{
    // A read may return fewer bytes than asked, so it is repeated. A return of 0 means the data
    // ended before the record was full.
    qint64 got = 0;
    while (got < FileRecordSize) {
        const qint64 n = source.read(record.data() + got, FileRecordSize - got);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

TLoadResult ReadContent(const TConfigImage &image, QIODevice &source, TFileContent &content)
{
    TRecord record;
    if (!ReadRecord(source, record))
        return TLoadResult::Unreadable;
    for (size_t b = 0; b < FileMarker.size(); ++b)
        if (uint8_t(record[b]) != FileMarker[b])
            return TLoadResult::WrongMarker;

    const uint8_t model = uint8_t(record[ModelByte]);
    // With a device attached, the file must be for the attached model, which is kept. Without one,
    // any byte other than FileModelVKD is taken as VD.
    if (image.DeviceAddress != 0) {
        const uint8_t expected = image.Model == TDeviceModel::VKD ? FileModelVKD : FileModelVD;
        if (model != expected)
            return TLoadResult::OtherModel;
        content.Model = image.Model;
    } else {
        content.Model = model == FileModelVKD ? TDeviceModel::VKD : TDeviceModel::VD;
    }

    for (int n = 1; n <= ImageRecords + 1; ++n) {
        if (!ReadRecord(source, record))
            return TLoadResult::Unreadable;
        const int count = n <= ImageRecords ? FileRecordSize : LastImageBytes;
        // Record n fills image bytes from (n-1)×FileRecordSize on, e.g. record 2 fills the second
        // block. Record 112 copies only its 8 bytes.
        const int at = (n - 1) * FileRecordSize;
        std::copy_n(record.begin(), count, content.Image.begin() + at);
    }

    if (!ReadRecord(source, record))
        return TLoadResult::Unreadable;
    // Only the first Codes.size() bytes of record 113 are used, and anything after that record is
    // ignored.
    std::copy_n(record.begin(), content.Codes.size(), content.Codes.begin());
    return TLoadResult::Ok;
}

void Commit(TConfigImage &image, const TFileContent &content)
{
    image.Image = content.Image;
    image.Codes = content.Codes;
    // Model and Version change only without an attached device; the device fields are never
    // touched.
    if (image.DeviceAddress == 0) {
        image.Model = content.Model;
        image.Version = ConfigVersion;
    }
    image.Loaded = true;
}

} // namespace

QByteArray ConfigFileBytes(const TConfigImage &image)
{
    // The buffer starts zero-filled, so unused bytes of records 0, 112 and 113 are written as
    // zeros. Any model other than VKD, None included, is written as FileModelVD.
    QByteArray bytes(ConfigFileSize, '\0');
    char *out = bytes.data();
    std::copy(FileMarker.begin(), FileMarker.end(), out);
    out[ModelByte] = char(image.Model == TDeviceModel::VKD ? FileModelVKD : FileModelVD);
    std::copy(image.Image.begin(), image.Image.end(), out + FileRecordSize);
    std::copy(image.Codes.begin(), image.Codes.end(), out + CodesRecord * FileRecordSize);
    return bytes;
}

namespace ConfigFileSeams {
// WriteAll calls through this pointer, which defaults to the POSIX write.
TWrite Write = &::write;
// Null means nothing runs before the rename.
void (*BeforeRename)() = nullptr;
}

namespace {

// Gives the reason to the caller and the result to return.
template <typename TResult>
TResult Report(int *error, int reason, TResult result)
{
    // error may be null, in which case only the result is returned.
    if (error)
        *error = reason;
    return result;
}

std::string Folder(const std::string &path)
{
    // For example, "a.cfg" gives ".", "/a.cfg" gives "/" and "dir/a.cfg" gives "dir".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links from path to the file they lead to (which need not
// exist yet). 0, or the reason the chain cannot be followed.
int ResolveLinks(std::string &path)
{
    // After 40 links the chain is given up with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        // readlink does not add a terminating NUL and may return as many bytes as the buffer
        // holds. When st_size is 0, 256 bytes are used.
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return errno;
        target.resize(static_cast<size_t>(n));
        // A relative target is taken from the link's own folder, e.g. "dir/link" pointing to
        // "x.cfg" becomes "dir/x.cfg".
        path = !target.empty() && target[0] == '/' ? target : Folder(path) + "/" + target;
    }
    return ELOOP;
}

// Writes all bytes through the seam; 0 or the reason.
int WriteAll(int fd, const char *bytes, size_t count)
{
    while (count > 0) {
        const long n = ConfigFileSeams::Write(fd, bytes, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A write of zero bytes would repeat forever, so it is reported as ENOSPC.
        if (n == 0)
            return ENOSPC;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return 0;
}

// A new file beside target, created exclusively; -1 with errno on failure.
int CreateTemporary(const std::string &target, std::string &name)
{
    const std::string folder = Folder(target);
    const std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A hidden name in the target's folder keeps the rename within one file system. O_EXCL
        // refuses an existing name, so a collision is retried up to 100 times with a new random
        // number; other errors return at once.
        name = folder + "/." + base + ".tmp" + std::to_string(getpid()) + "."
            + std::to_string(QRandomGenerator::global()->generate());
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

int SyncFolder(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = 0;
    // Some file systems cannot sync a folder at all (EINVAL); that is no loss.
    if (fsync(fd) != 0 && errno != EINVAL)
        result = errno;
    close(fd);
    return result;
}

} // namespace

TSaveResult SaveConfigFile(const TConfigImage &image, const QString &path, int *error)
{
    const QByteArray bytes = ConfigFileBytes(image);
    std::string target = QFile::encodeName(path).toStdString();
    // The target is the file at the end of any links, so the links themselves stay in place.
    if (const int reason = ResolveLinks(target))
        return Report(error, reason, TSaveResult::Failed);
    struct stat st {};
    const bool exists = stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT)
        return Report(error, errno, TSaveResult::Failed);
    if (exists && !S_ISREG(st.st_mode))
        return Report(error, FileNotRegular, TSaveResult::Failed);

    std::string temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0)
        return Report(error, errno, TSaveResult::Failed);
    int reason = 0;
    // The old file's permission bits are copied onto the temporary file, so the rename keeps them.
    // A new file gets 0666 less the umask.
    if (exists && fchmod(fd, st.st_mode & 07777) != 0)
        reason = errno;
    if (reason == 0)
        reason = WriteAll(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    if (reason == 0 && fsync(fd) != 0)
        reason = errno;
    // An error from close still fails the save, since delayed write errors can surface there.
    if (close(fd) != 0 && reason == 0)
        reason = errno;
    if (reason == 0 && ConfigFileSeams::BeforeRename)
        ConfigFileSeams::BeforeRename();
    if (reason == 0 && rename(temporary.c_str(), target.c_str()) != 0)
        reason = errno;
    // On any failure the temporary file is removed and the target is left as it was.
    if (reason != 0) {
        unlink(temporary.c_str());
        return Report(error, reason, TSaveResult::Failed);
    }
    // The new name must reach the disk too, or a crash could bring back the
    // old file (or none) after the save was reported done.
    if (const int synced = SyncFolder(Folder(target)))
        return Report(error, synced, TSaveResult::Failed);
    return Report(error, 0, TSaveResult::Ok);
}

TLoadResult LoadConfigFrom(TConfigImage &image, QIODevice &source)
{
    TFileContent content;
    // The image is changed only when the whole file reads Ok.
    const TLoadResult result = ReadContent(image, source, content);
    if (result == TLoadResult::Ok)
        Commit(image, content);
    return result;
}

TLoadResult LoadConfigFile(TConfigImage &image, const QString &path, int *error)
{
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Report(error, errno, TLoadResult::Unreadable);
    // A file may be up to ConfigFileSlack bytes longer than ConfigFileSize. Trailing bytes are
    // ignored by ReadContent.
    const qint64 limit = qint64(ConfigFileSize) + ConfigFileSlack;
    QByteArray bytes;
    int reason = 0;
    struct stat st {};
    if (fstat(fd, &st) != 0)
        reason = errno;
    else if (!S_ISREG(st.st_mode))
        reason = FileNotRegular;
    else if (st.st_size > limit)
        reason = FileTooLarge;
    else {
        // One byte more than allowed tells a file that grew since fstat.
        bytes.resize(limit + 1);
        qint64 got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                reason = errno;
                break;
            }
            if (n == 0)
                break;
            got += n;
        }
        bytes.resize(got);
        if (reason == 0 && got > limit)
            reason = FileTooLarge;
    }
    if (close(fd) != 0 && reason == 0)
        reason = errno;
    // File-level failures give Unreadable with a reason. Content failures such as WrongMarker
    // report error 0.
    if (reason != 0)
        return Report(error, reason, TLoadResult::Unreadable);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return Report(error, 0, LoadConfigFrom(image, buffer));
}

QString FileProblemText(const QString &path, int error)
{
    // FileReasonText gives its own text for a reason; an empty result falls back to the system
    // text for errno.
    QString reason = FileReasonText(WorkingLanguage(), error);
    if (reason.isEmpty())
        reason = QString::fromLocal8Bit(std::strerror(error));
    return path + QStringLiteral(": ") + reason;
}

QString FileFailureText(int message, const QString &path, int error)
{
    QString text = Message(message);
    // The path line is added only when there is a reason to show.
    if (error != 0)
        text += QLatin1Char('\n') + FileProblemText(path, error);
    return text;
}
