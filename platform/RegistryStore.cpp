/*
 * Implements the file-backed registry store and the registry object over it. Reads go through
 * ReadStore, which checks what it opened, reads it within MaxFileSize and reuses a process-wide
 * cached parse while the bytes match. Writes go through Update, which locks a file beside the
 * link-resolved target, reads it again, applies the caller's change to a private copy, and writes
 * only when the copy reports a change: to a temporary file that is then renamed over the target.
 * Refusals reach one process-wide handler, at most once per path. TRegistry answers reads from the
 * snapshot taken at its last open or write.
 */
#include "platform/RegistryStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Holds an exclusive flock on a lock file for its lifetime.
class TFileLock {
public:
    explicit TFileLock(const QString &path)
    {
        // O_CREAT makes the lock file on first use; its content is never read or written, only the
        // flock on it matters.
        fFd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fFd < 0)
            return;
        int rc;
        // A signal can interrupt the blocking flock, so it is retried; any other failure leaves
        // fFd at -1 and Locked() false.
        do {
            rc = ::flock(fFd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fFd);
            fFd = -1;
        }
    }
    ~TFileLock()
    {
        if (fFd >= 0) {
            ::flock(fFd, LOCK_UN);
            ::close(fFd);
        }
    }
    TFileLock(const TFileLock &) = delete;
    TFileLock &operator=(const TFileLock &) = delete;
    bool Locked() const { return fFd >= 0; }

private:
    int fFd = -1;
};

bool WriteAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may accept fewer bytes than asked, so the loop advances by n until every byte is
        // written; an interrupted call is simply repeated.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Writes bytes to a temporary file beside fileName and renames it over.
bool ReplaceFile(const QString &fileName, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(fileName);
    QByteArray temp = target + ".tmp-XXXXXX";
    // mkostemp replaces the XXXXXX with a unique suffix, so the temporary file is in the target's
    // directory and rename stays on the same file system.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The new file takes the permission bits of the file it replaces; when there is none yet it
    // gets 0644.
    const mode_t mode = ::stat(target.constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // The data is flushed to disk before the rename, so the name never points at a file whose
    // content has not reached the disk.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    // A failing close can still lose written data, so it counts as a failure, but the descriptor
    // is closed whatever happened before.
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(temp.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    // Flushing the directory makes the rename itself persistent; a failure here is ignored because
    // the new content is already in place.
    const QByteArray dir = QFile::encodeName(QFileInfo(fileName).absolutePath());
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// The last content read from a path and its parse. Reading a file again costs
// little; parsing it is what the cache saves, and comparing the bytes (rather
// than times, which move in coarse steps) makes sure it is the same content.
struct TCached {
    QByteArray Bytes;
    std::shared_ptr<const TRegFile> File;
};

struct TProcessState {
    // Guards Cache, Reported and Handler; the handler itself is always called with it released.
    std::mutex Lock;
    QHash<QString, TCached> Cache;  // by the path as given
    QSet<QString> Reported;
    TRegistryStore::TProblemHandler Handler;
};

TProcessState &State()
{
    static TProcessState state;
    return state;
}

void Report(const QString &path, TRegistryProblem problem)
{
    // The handler is copied out and called after the lock is released, so a handler that calls
    // SetProblemHandler or reaches Report again does not deadlock on the non-recursive mutex.
    TRegistryStore::TProblemHandler handler;
    {
        TProcessState &s = State();
        std::lock_guard<std::mutex> guard(s.Lock);
        // Without a handler nothing is marked: the next reader reports it.
        if (s.Reported.contains(path) || !s.Handler)
            return;
        s.Reported.insert(path);
        handler = s.Handler;
    }
    handler(path, problem);
}

// A problem with what the path names, if any (a missing file is none).
bool Refused(const struct stat &st, TRegistryProblem &problem)
{
    if (!S_ISREG(st.st_mode)) {
        problem = TRegistryProblem::NotRegularFile;
        return true;
    }
    if (st.st_size > TRegistryStore::MaxFileSize) {
        problem = TRegistryProblem::TooLarge;
        return true;
    }
    return false;
}

// One shared empty parse stands for every missing, unreadable or refused store, so those cases
// need no parsing.
const std::shared_ptr<const TRegFile> &EmptyFile()
{
    static const std::shared_ptr<const TRegFile> empty = std::make_shared<const TRegFile>();
    return empty;
}

// Reads the store: open without blocking (a FIFO must not hang us), look at
// what was opened, then read at most the bound.
std::shared_ptr<const TRegFile> ReadStore(const QString &fileName)
{
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; fstat on the opened
    // descriptor then checks the very object that will be read.
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return EmptyFile();
    struct stat st {};
    TRegistryProblem problem{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return EmptyFile();
    }
    if (Refused(st, problem)) {
        ::close(fd);
        Report(fileName, problem);
        return EmptyFile();
    }
    QByteArray bytes;
    // The buffer starts at the size fstat gave. For a 100-byte file the first read fills it, got
    // equals the size, the buffer grows to 65636, the next read returns 0, and truncate brings it
    // back to 100. An empty file goes the same way from size 0.
    bytes.resize(qsizetype(st.st_size));
    qsizetype got = 0;
    bool ok = true;
    for (;;) {
        if (got == bytes.size()) {
            // The file may have grown since fstat: go on, within the bound.
            if (bytes.size() > TRegistryStore::MaxFileSize) {
                ok = false;
                break;
            }
            // Growth is capped at MaxFileSize + 1, so a file that keeps growing fills exactly that
            // much, fails the check above, and got exceeding the bound reports it as too large.
            bytes.resize(std::min<qsizetype>(bytes.size() + 65536, TRegistryStore::MaxFileSize + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    if (!ok) {
        if (got > TRegistryStore::MaxFileSize)
            Report(fileName, TRegistryProblem::TooLarge);
        return EmptyFile();
    }
    bytes.truncate(got);
    TProcessState &s = State();
    {
        std::lock_guard<std::mutex> guard(s.Lock);
        const auto it = s.Cache.constFind(fileName);
        // Equal bytes mean the cached parse still describes the file, and the same shared object
        // is returned without parsing.
        if (it != s.Cache.constEnd() && it->Bytes == bytes)
            return it->File;
    }
    // Parsing runs without the lock, so two threads may parse the same bytes; the later insert
    // replaces the earlier, and both results are correct.
    auto file = std::make_shared<const TRegFile>(TRegFile::Parse(bytes));
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Cache.insert(fileName, TCached{bytes, file});
    return file;
}

// The file a write goes to: the target of a symbolic link (followed through
// every level), else the path itself.
QString WriteTarget(const QString &fileName)
{
    QString path = fileName;
    // Links are followed up to 40 levels; after that the last path reached is used. symLinkTarget
    // gives an absolute path, so a relative link resolves against its own directory.
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            return path;
        const QString target = info.symLinkTarget();
        if (target.isEmpty())
            return path;
        path = target;
    }
    return path;
}

}  // namespace

TRegistryStore::TRegistryStore(const QString &fileName) : fFileName(fileName) {}

void TRegistryStore::SetProblemHandler(TProblemHandler handler)
{
    TProcessState &s = State();
    std::lock_guard<std::mutex> guard(s.Lock);
    s.Handler = std::move(handler);
}

QString TRegistryStore::DefaultPath()
{
    const QString explicitPath = qEnvironmentVariable("N4100CFG_REGISTRY");
    if (!explicitPath.isEmpty())
        return explicitPath;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/n4100cfg/registry.reg");
}

std::shared_ptr<const TRegFile> TRegistryStore::Load() const { return ReadStore(fFileName); }

bool TRegistryStore::Update(const std::function<bool(TRegFile &)> &change, std::shared_ptr<const TRegFile> *result) const
{
    // A refused store is left exactly as it is: not even a lock file beside it.
    struct stat st {};
    TRegistryProblem problem{};
    // stat follows links, so this checks the object the store finally names, before any directory
    // or lock file is created beside it.
    if (::stat(QFile::encodeName(fFileName).constData(), &st) == 0 && Refused(st, problem)) {
        Report(fFileName, problem);
        return false;
    }
    const QString target = WriteTarget(fFileName);
    const QFileInfo info(target);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    TFileLock lock(target + QStringLiteral(".lock"));
    if (!lock.Locked())
        return false;
    // Checked again under the lock, because the file may have been replaced between the first
    // check and taking the lock.
    if (::stat(QFile::encodeName(target).constData(), &st) == 0 && Refused(st, problem)) {
        Report(fFileName, problem);
        return false;
    }
    const std::shared_ptr<const TRegFile> current = ReadStore(target);
    // The change works on a copy, so the shared cached parse that other readers may hold is never
    // altered.
    TRegFile doc = *current;
    if (!change(doc))
        return false;
    // A change that altered nothing (an existing key, an equal value) succeeds without writing,
    // and the parse just read is the result.
    if (!doc.Modified()) {
        if (result)
            *result = current;
        return true;
    }
    const QByteArray bytes = doc.Serialize();
    if (!ReplaceFile(target, bytes))
        return false;
    if (result)
        *result = std::make_shared<const TRegFile>(TRegFile::Parse(bytes));
    return true;
}

// ---------------------------------------------------------------------------
// The registry object

TRegistry::TRegistry() : fStore(TRegistryStore::DefaultPath()) {}

TRegistry::TRegistry(const QString &storeFile) : fStore(storeFile) {}

// For example "\SOFTWARE\\KVARTA" normalises to "SOFTWARE\KVARTA" and gives
// "HKEY_LOCAL_MACHINE\SOFTWARE\KVARTA"; an empty or all-backslash key gives RootKey alone.
QString TRegistry::FullPath(const QString &key) const
{
    const QString p = TRegFile::NormalizePath(key);
    return p.isEmpty() ? RootKey : RootKey + u'\\' + p;
}

bool TRegistry::OpenKey(const QString &key, bool canCreate)
{
    std::shared_ptr<const TRegFile> doc = fStore.Load();
    const QString full = FullPath(key);
    if (!doc->KeyExists(full)) {
        if (!canCreate)
            return false;
        // The update hands back the parse as written, so the snapshot already holds the new key;
        // when the key exists, no lock is taken and nothing is written.
        if (!fStore.Update([&](TRegFile &d) { return d.EnsureKey(full); }, &doc))
            return false;
    }
    fSnapshot = std::move(doc);
    fCurrentPath = TRegFile::NormalizePath(key);
    fOpen = true;
    // Reset here; OpenKeyReadOnly sets it after this returns, so reopening through OpenKey always
    // gives a writable key.
    fReadOnly = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString &key)
{
    if (!OpenKey(key, false))
        return false;
    fReadOnly = true;
    return true;
}

void TRegistry::CloseKey()
{
    fOpen = false;
    fReadOnly = false;
    fCurrentPath.clear();
    fSnapshot.reset();
}

bool TRegistry::KeyExists(const QString &key) { return fStore.Load()->KeyExists(FullPath(key)); }

bool TRegistry::CreateKey(const QString &key)
{
    const QString full = FullPath(key);
    if (fStore.Load()->KeyExists(full))
        return true;
    // Checked again inside the update because another process may have made the key after Load;
    // then the copy stays unmodified and nothing is written.
    return fStore.Update([&](TRegFile &d) { return d.KeyExists(full) || d.EnsureKey(full); });
}

bool TRegistry::DeleteKey(const QString &key)
{
    const QString full = FullPath(key);
    // DeleteKey returns false for a missing key, which makes Update fail without writing.
    return fStore.Update([&](TRegFile &d) { return d.DeleteKey(full); });
}

const TRegValue *TRegistry::Find(const QString &name) const
{
    // Reads come from the snapshot, so changes made by other processes since the open or last
    // write are not seen here.
    return fOpen && fSnapshot ? fSnapshot->FindValue(FullPath(fCurrentPath), name) : nullptr;
}

bool TRegistry::ValueExists(const QString &name) const { return Find(name) != nullptr; }

TRegDataType TRegistry::GetDataType(const QString &name) const
{
    const TRegValue *v = Find(name);
    return v ? v->Type : TRegDataType::rdUnknown;
}

QString TRegistry::ReadString(const QString &name, const QString &def) const
{
    const TRegValue *v = Find(name);
    if (!v || (v->Type != TRegDataType::rdString && v->Type != TRegDataType::rdExpandString))
        return def;
    return v->Text;
}

int TRegistry::ReadInteger(const QString &name, int def) const
{
    const TRegValue *v = Find(name);
    if (!v || v->Type != TRegDataType::rdInteger)
        return def;
    // The dword is reinterpreted as signed: 0xFFFFFFFF reads as -1, the value WriteInteger stores
    // for -1.
    return int(int32_t(v->Dword));
}

// A missing or non-dword value gives def; any non-zero dword is true.
bool TRegistry::ReadBool(const QString &name, bool def) const { return ReadInteger(name, def ? 1 : 0) != 0; }

QStringList TRegistry::GetValueNames() const
{
    return fOpen && fSnapshot ? fSnapshot->ValueNames(FullPath(fCurrentPath)) : QStringList{};
}

QStringList TRegistry::GetKeyNames() const
{
    return fOpen && fSnapshot ? fSnapshot->SubKeyNames(FullPath(fCurrentPath)) : QStringList{};
}

bool TRegistry::WriteValue(const TRegValue &value)
{
    if (!fOpen || fReadOnly)
        return false;
    const QString full = FullPath(fCurrentPath);
    // On success Update refreshes fSnapshot with the content as written; on failure it leaves the
    // snapshot as it was.
    return fStore.Update([&](TRegFile &d) { return d.SetValue(full, value); }, &fSnapshot);
}

bool TRegistry::WriteString(const QString &name, const QString &value)
{
    TRegValue v;
    v.Name = name;
    v.Type = TRegDataType::rdString;
    v.Text = value;
    return WriteValue(v);
}

bool TRegistry::WriteExpandString(const QString &name, const QString &value)
{
    TRegValue v;
    v.Name = name;
    v.Type = TRegDataType::rdExpandString;
    v.Text = value;
    return WriteValue(v);
}

bool TRegistry::WriteInteger(const QString &name, int value)
{
    TRegValue v;
    v.Name = name;
    v.Type = TRegDataType::rdInteger;
    v.Dword = uint32_t(value);
    return WriteValue(v);
}

bool TRegistry::WriteBool(const QString &name, bool value) { return WriteInteger(name, value ? 1 : 0); }

bool TRegistry::DeleteValue(const QString &name)
{
    if (!fOpen || fReadOnly)
        return false;
    const QString full = FullPath(fCurrentPath);
    // RemoveValue returns false for an absent value, so deleting one that is not there fails and
    // writes nothing.
    return fStore.Update([&](TRegFile &d) { return d.RemoveValue(full, name); }, &fSnapshot);
}
