/*
 * Each name stays alive through a shared flock on its ".mutex" file, which sits in a per-user
 * folder that is checked for owner and permissions. Acquire first takes a blocking exclusive flock
 * on a ".guard" file. The existence test, the choice between create and open, and the switch to a
 * shared hold then happen with no other process in between. The guard is released when Acquire
 * returns. A TNamedMutex owns the descriptor of its hold, can be moved but not copied, and closing
 * that descriptor releases the hold.
 */
#include "platform/NamedMutex.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Repeats flock() when a signal interrupts it (EINTR); any other failure comes back as the nonzero
// result with errno set.
int FlockRetry(int fd, int op)
{
    int rc;
    do {
        rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// The folder, created when missing; empty when it is not safe to use.
QString EnsureFolder()
{
    const QString folder = TNamedMutex::Folder();
    const QByteArray path = QFile::encodeName(folder);
    // An existing folder is accepted here and checked below; any other mkdir error gives up.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st {};
    // lstat does not follow a link, so a link in place of the folder fails S_ISDIR; the folder
    // must also belong to this user and have no group or other write bit.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0022) != 0)
        return QString();
    return folder;
}

QString FileBase(const QString &folder, const QString &name)
{
    // Path separators become '_' so the name stays inside the folder: "a/b" gives "<folder>/a_b".
    QString safe = name;
    safe.replace(u'/', u'_').replace(u'\\', u'_');
    return folder + u'/' + safe;
}

int OpenFile(const QString &path, bool create)
{
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link; files created
    // here get mode 0600.
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    return ::open(QFile::encodeName(path).constData(), flags, 0600);
}

// Holds the guard of one name for its lifetime.
class TGuard {
public:
    // Blocks until no other process holds the guard; a failed open or lock leaves Held() false.
    explicit TGuard(const QString &path) : fFd(OpenFile(path, true))
    {
        if (fFd >= 0 && FlockRetry(fFd, LOCK_EX) != 0) {
            ::close(fFd);
            fFd = -1;
        }
    }
    ~TGuard()
    {
        if (fFd >= 0)
            ::close(fFd);  // closing releases the lock
    }
    TGuard(const TGuard &) = delete;
    TGuard &operator=(const TGuard &) = delete;
    bool Held() const { return fFd >= 0; }

private:
    int fFd;
};

}  // namespace

QString TNamedMutex::Folder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/n4100cfg");
    // Without XDG_RUNTIME_DIR, the uid in the name keeps users apart.
    return QStringLiteral("/tmp/n4100cfg-%1").arg(::getuid());
}

TNamedMutex::~TNamedMutex() { Close(); }

// The moved-from object gives up its descriptor, so only one destructor closes it.
TNamedMutex::TNamedMutex(TNamedMutex &&other) noexcept
    : fFd(other.fFd), fAlreadyExisted(other.fAlreadyExisted), fName(std::move(other.fName))
{
    other.fFd = -1;
}

TNamedMutex &TNamedMutex::operator=(TNamedMutex &&other) noexcept
{
    if (this != &other) {
        Close();
        fFd = other.fFd;
        fAlreadyExisted = other.fAlreadyExisted;
        fName = std::move(other.fName);
        other.fFd = -1;
    }
    return *this;
}

void TNamedMutex::Close()
{
    if (fFd >= 0) {
        ::close(fFd);
        fFd = -1;
    }
}

TNamedMutex TNamedMutex::Acquire(const QString &name, bool create)
{
    TNamedMutex m;
    // An empty name gives an invalid object without touching the folder.
    const QString folder = name.isEmpty() ? QString() : EnsureFolder();
    if (folder.isEmpty())
        return m;
    const QString base = FileBase(folder, name);
    TGuard guard(base + QStringLiteral(".guard"));
    if (!guard.Held())
        return m;
    const int fd = OpenFile(base + QStringLiteral(".mutex"), create);
    if (fd < 0)
        return m;
    // Nobody else can be between these steps: they all hold the guard.
    const bool existed = FlockRetry(fd, LOCK_EX | LOCK_NB) != 0;
    // The exclusive lock succeeds only when no other descriptor holds the file. In that case,
    // unless Open asked for an existing object, the same descriptor's lock is converted to shared,
    // and that shared lock is the hold. When the object already exists, the shared lock joins the
    // other holders' locks. Closing fd on failure drops whatever lock it got.
    if ((!existed && !create) || FlockRetry(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return m;
    }
    // The guard is still held here; it is released when Acquire returns, after the shared hold is
    // in place.
    m.fFd = fd;
    m.fAlreadyExisted = existed;
    m.fName = name;
    return m;
}

TNamedMutex TNamedMutex::Create(const QString &name) { return Acquire(name, true); }

TNamedMutex TNamedMutex::Open(const QString &name) { return Acquire(name, false); }

// The hold opened for the test is closed again when the temporary is destroyed.
bool TNamedMutex::Exists(const QString &name) { return Open(name).IsValid(); }
