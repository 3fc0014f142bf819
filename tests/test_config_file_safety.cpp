// A configuration file is never lost: a save that fails for any reason leaves
// the previous file byte for byte and no temporary file behind; targets that
// are not regular files are refused; reading never blocks and never reads
// without bound; messages name the file and the reason.

#include "config/ConfigFile.h"
#include "config/TextTables.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The write seam of a test: fails with failErrno once `allowed` bytes went
// through (0 failErrno: reports a write of nothing, as a full device may).
struct TInjectedFailure {
    // Bytes still to be let through, counted down by each successful write and set again before
    // each case.
    static inline long Allowed = 0;
    static inline int FailErrno = ENOSPC;

    // Passes at most Allowed bytes to the real write, so a large request becomes a short write.
    // For example, with Allowed 100, a call for 8664 bytes writes 100 and the next call fails.
    static long Write(int fd, const void *bytes, unsigned long count)
    {
        if (Allowed <= 0) {
            // A zero return with errno untouched models a device that accepts nothing. The test
            // expects the save to report this as ENOSPC.
            if (FailErrno == 0)
                return 0;
            errno = FailErrno;
            return -1;
        }
        const unsigned long now = std::min<unsigned long>(count, static_cast<unsigned long>(Allowed));
        const long n = ::write(fd, bytes, now);
        // Only bytes that were really written reduce the budget, so a failing real write leaves it
        // as it was.
        if (n > 0)
            Allowed -= n;
        return n;
    }
};

// image is what each save writes and other is what the existing file holds beforehand. They differ
// in image bytes and model, so the file's contents show which one it holds.
class ConfigFileSafety : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (int n = 0; n < ConfigSize; ++n)
            image.Image[n] = uint8_t(n * 7 + 3);
        image.Model = TDeviceModel::VD;
        image.Loaded = true;
        other = image;
        other.Image.fill(0x5A);
        other.Model = TDeviceModel::VKD;
    }
    // The seams are static state shared by all tests. Restoring the real write and clearing the
    // rename hook keeps one test's injection from reaching the next, even when a test stops part
    // way.
    void TearDown() override
    {
        ConfigFileSeams::Write = &::write;
        ConfigFileSeams::BeforeRename = nullptr;
    }

    QString PathOf(const QString &name) const { return dir.filePath(name); }

    static QByteArray Contents(const QString &path)
    {
        QFile file(path);
        // An unreadable file yields a marker text unlike any configuration file's bytes, so the
        // comparison fails visibly.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    static void Put(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Every name in a folder, hidden ones (the temporary files) included.
    static QStringList Names(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    QTemporaryDir dir;
    TConfigImage image; // what the tests save
    TConfigImage other; // what an existing file holds
};

// Each case lets a set number of bytes through before the write fails with its errno. The save
// must report that errno, keep the old file byte for byte and leave only the target name in the
// folder. A write of nothing must be reported as ENOSPC.
TEST_F(ConfigFileSafety, AFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    struct Case {
        const char *name;
        long allowed;
        int failErrno;
        int expected;
    } cases[] = {
        {"no space at the start", 0, ENOSPC, ENOSPC},
        {"no space half-way", ConfigFileSize / 2, ENOSPC, ENOSPC},
        {"a write of nothing", 100, 0, ENOSPC},
        {"quota", 76, EDQUOT, EDQUOT},
        {"I/O error", 4000, EIO, EIO},
    };
    const QString path = PathOf(QStringLiteral("kept.vconf"));
    const QByteArray old = ConfigFileBytes(other);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The old file is written again for each case, so damage from one case cannot be masked by
        // the next.
        Put(path, old);
        TInjectedFailure::Allowed = c.allowed;
        TInjectedFailure::FailErrno = c.failErrno;
        ConfigFileSeams::Write = &TInjectedFailure::Write;
        int error = -1;
        EXPECT_EQ(SaveConfigFile(image, path, &error), TSaveResult::Failed);
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(Contents(path), old);
        EXPECT_EQ(Names(dir.path()), QStringList{QStringLiteral("kept.vconf")});
    }
    // After the failures, the real write must still save normally and report error 0.
    ConfigFileSeams::Write = &::write;
    int error = -1;
    EXPECT_EQ(SaveConfigFile(image, path, &error), TSaveResult::Ok);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Contents(path), ConfigFileBytes(image));
    EXPECT_EQ(Names(dir.path()), QStringList{QStringLiteral("kept.vconf")});
}

// A real small file system, where the test may mount one (root with mount
// rights): a full tmpfs, then the same read-only.
TEST_F(ConfigFileSafety, FullAndReadOnlyFileSystems)
{
    const QString mountPoint = PathOf(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QByteArray point = QFile::encodeName(mountPoint);
    // mount needs privileges, so without them the test is skipped rather than failed. The 64k size
    // leaves room for the old file and lets the filler take the rest.
    if (mount("tmpfs", point.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Detaching in a destructor unmounts the file system even when an assertion below ends the
    // test early.
    struct Unmount {
        QByteArray Point;
        ~Unmount() { umount2(Point.constData(), MNT_DETACH); }
    } unmount{point};

    const QString path = mountPoint + QStringLiteral("/kept.vconf");
    const QByteArray old = ConfigFileBytes(other);
    Put(path, old);
    // Fill what is left, so the temporary copy finds no room.
    {
        QFile filler(mountPoint + QStringLiteral("/filler"));
        // Writes are unbuffered so they fail as soon as the file system is full, and the loop
        // stops at the first short block.
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
    }
    int error = -1;
    EXPECT_EQ(SaveConfigFile(image, path, &error), TSaveResult::Failed);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(Contents(path), old);
    // Only the filler and the old file may remain, so the temporary copy that found no room must
    // have been removed.
    EXPECT_EQ(Names(mountPoint), (QStringList{QStringLiteral("filler"), QStringLiteral("kept.vconf")}));

    // Removing the filler frees space, so the read-only remount alone must cause the EROFS
    // failure.
    ASSERT_TRUE(QFile::remove(mountPoint + QStringLiteral("/filler")));
    ASSERT_EQ(mount("tmpfs", point.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
        << std::strerror(errno);
    EXPECT_EQ(SaveConfigFile(image, path, &error), TSaveResult::Failed);
    EXPECT_EQ(error, EROFS);
    EXPECT_EQ(Contents(path), old);
}

// A FIFO, a folder, a socket, a character device and a symlink to that device are all refused with
// FileNotRegular. Each must still exist with its type after the attempt, and the folder listing
// must not change.
TEST_F(ConfigFileSafety, TargetsThatAreNotRegularFilesAreRefusedAndKept)
{
    const QString fifo = PathOf(QStringLiteral("fifo.vconf"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString folder = PathOf(QStringLiteral("folder.vconf"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString socketPath = PathOf(QStringLiteral("socket.vconf"));
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketName = QFile::encodeName(socketPath);
    // The strict comparison leaves room for the terminating zero, which the zero-initialised
    // address already holds.
    ASSERT_LT(size_t(socketName.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketName.constData(), size_t(socketName.size()));
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    const QString linkToDevice = PathOf(QStringLiteral("null.vconf"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), linkToDevice));

    struct Case {
        QString path;
        // Checks the entry's type after the save attempt. stat follows the link, so the link case
        // expects a character device.
        std::function<bool(const struct stat &)> stillThere;
    } cases[] = {
        {fifo, [](const struct stat &st) { return S_ISFIFO(st.st_mode); }},
        {folder, [](const struct stat &st) { return S_ISDIR(st.st_mode); }},
        {socketPath, [](const struct stat &st) { return S_ISSOCK(st.st_mode); }},
        {QStringLiteral("/dev/null"), [](const struct stat &st) { return S_ISCHR(st.st_mode); }},
        {linkToDevice, [](const struct stat &st) { return S_ISCHR(st.st_mode); }},
    };
    const QStringList before = Names(dir.path());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        int error = -1;
        EXPECT_EQ(SaveConfigFile(image, c.path, &error), TSaveResult::Failed);
        EXPECT_EQ(error, FileNotRegular);
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(c.path).constData(), &st), 0);
        EXPECT_TRUE(c.stillThere(st));
    }
    EXPECT_EQ(Names(dir.path()), before);
    // The link itself must not have been replaced by a regular file.
    EXPECT_TRUE(QFileInfo(linkToDevice).isSymLink());
    close(sock);
}

// A save through an absolute, a relative or a chained link must update the real file, keep the
// link a link and keep the file's 0640 mode bits.
TEST_F(ConfigFileSafety, SymbolicLinksAreWrittenThroughAndStayLinks)
{
    ASSERT_TRUE(QDir().mkpath(PathOf(QStringLiteral("real"))));
    const QString real = PathOf(QStringLiteral("real/target.vconf"));
    Put(real, ConfigFileBytes(other));
    ASSERT_EQ(chmod(QFile::encodeName(real).constData(), 0640), 0);
    // An absolute link, a relative one and a link to that link.
    const QString absolute = PathOf(QStringLiteral("absolute.vconf"));
    const QString relative = PathOf(QStringLiteral("relative.vconf"));
    const QString chained = PathOf(QStringLiteral("chained.vconf"));
    ASSERT_TRUE(QFile::link(real, absolute));
    ASSERT_EQ(symlink("real/target.vconf", QFile::encodeName(relative).constData()), 0);
    ASSERT_EQ(symlink("relative.vconf", QFile::encodeName(chained).constData()), 0);

    TConfigImage saved = image;
    for (const QString &link : {absolute, relative, chained}) {
        SCOPED_TRACE(link.toStdString());
        // Changing one byte on each pass makes each save's result differ from the one before.
        saved.Image[0] = uint8_t(saved.Image[0] + 1);
        int error = -1;
        ASSERT_EQ(SaveConfigFile(saved, link, &error), TSaveResult::Ok) << std::strerror(error);
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(Contents(real), ConfigFileBytes(saved));
        struct stat st {};
        ASSERT_EQ(stat(QFile::encodeName(real).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its permission bits";
    }
    // No temporary file may remain beside the real file.
    EXPECT_EQ(Names(PathOf(QStringLiteral("real"))), QStringList{QStringLiteral("target.vconf")});
}

// A save killed after the temporary file is complete, just before the rename:
// the old file is whole. A save run to its end: the new file is whole.
TEST_F(ConfigFileSafety, ASaveKilledBeforeTheRenameLeavesTheOldFile)
{
    const QString path = PathOf(QStringLiteral("killed.vconf"));
    const QByteArray old = ConfigFileBytes(other);
    Put(path, old);
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "killed" : "completed");
        // The save runs in a forked child so that SIGKILL ends only the child, and the parent then
        // inspects the file.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (kill)
                ConfigFileSeams::BeforeRename = [] { ::kill(getpid(), SIGKILL); };
            // _exit skips the destructors and atexit handlers the child inherited from the test
            // process, and the exit code carries the save result.
            _exit(SaveConfigFile(image, path) == TSaveResult::Ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (kill) {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
            EXPECT_EQ(Contents(path), old);
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(Contents(path), ConfigFileBytes(image));
        }
    }
}

// A child saving two configurations by turns is killed at arbitrary moments:
// the file is always exactly one of the two.
TEST_F(ConfigFileSafety, KillsAtArbitraryMomentsNeverLeaveHalfAFile)
{
    const QString path = PathOf(QStringLiteral("turns.vconf"));
    const QByteArray first = ConfigFileBytes(other);
    const QByteArray second = ConfigFileBytes(image);
    Put(path, first);
    // The sleep grows from 2000 µs by 1700 µs per round, up to 20700 µs in round 11, so the kills
    // land at different points of the save cycle.
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child alternates between image and other until it is killed.
            for (int k = 0;; ++k)
                SaveConfigFile(k % 2 ? other : image, path);
        }
        usleep(static_cast<useconds_t>(2000 + round * 1700));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const QByteArray now = Contents(path);
        // A torn or empty file matches neither, and its size is printed.
        EXPECT_TRUE(now == first || now == second) << "round " << round << ": " << now.size() << " bytes";
    }
}

// Loads of a FIFO, /dev/zero, a folder, a missing file and an oversized file must return promptly
// with their own error code. A file exactly ConfigFileSlack bytes longer than the format still
// loads.
TEST_F(ConfigFileSafety, ReadingRefusesWhatIsNotARegularFileWithoutWaiting)
{
    const QString fifo = PathOf(QStringLiteral("fifo.vconf"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString large = PathOf(QStringLiteral("large.vconf"));
    // One byte over the slack makes the file too large: the valid bytes plus ConfigFileSlack+1
    // zeros give FileTooLarge, while plus ConfigFileSlack they load.
    Put(large, ConfigFileBytes(image) + QByteArray(ConfigFileSlack + 1, '\0'));
    const QString largest = PathOf(QStringLiteral("largest-allowed.vconf"));
    Put(largest, ConfigFileBytes(image) + QByteArray(ConfigFileSlack, '\0'));

    struct Case {
        QString path;
        TLoadResult result;
        int error;
    } cases[] = {
        {fifo, TLoadResult::Unreadable, FileNotRegular},
        {QStringLiteral("/dev/zero"), TLoadResult::Unreadable, FileNotRegular},
        {dir.path(), TLoadResult::Unreadable, FileNotRegular},
        {PathOf(QStringLiteral("missing.vconf")), TLoadResult::Unreadable, ENOENT},
        {large, TLoadResult::Unreadable, FileTooLarge},
        {largest, TLoadResult::Ok, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Loading into a copy of other shows, on failure, that no image byte changed.
        TConfigImage loaded = other;
        const TConfigImage before = loaded;
        int error = -1;
        // A FIFO without a writer would block a plain open or read for good:
        // the load runs apart, so that a hang fails the test instead.
        auto load = std::async(std::launch::async, [&] { return LoadConfigFile(loaded, c.path, &error); });
        ASSERT_EQ(load.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the load hangs";
        EXPECT_EQ(load.get(), c.result);
        EXPECT_EQ(error, c.error);
        if (c.result == TLoadResult::Ok)
            EXPECT_EQ(loaded.Image, image.Image);
        else
            EXPECT_EQ(loaded.Image, before.Image);
    }
}

TEST_F(ConfigFileSafety, ReadingWithoutPermissionNamesTheReason)
{
    // Root bypasses permission bits, so the EACCES checks would not hold.
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: file permissions do not stop root";
    const QString path = PathOf(QStringLiteral("locked.vconf"));
    Put(path, ConfigFileBytes(image));
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0), 0);
    int error = -1;
    EXPECT_EQ(LoadConfigFile(other, path, &error), TLoadResult::Unreadable);
    EXPECT_EQ(error, EACCES);
    // A folder without write permission stops the save from creating any file in it.
    ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0555), 0);
    EXPECT_EQ(SaveConfigFile(image, PathOf(QStringLiteral("new.vconf")), &error), TSaveResult::Failed);
    EXPECT_EQ(error, EACCES);
    // Write permission is restored so the temporary folder can be removed.
    chmod(dir.path().toLocal8Bit().constData(), 0755);
}

// FileReasonText gives fixed English and Russian wording for a set of error codes, including
// FileNotRegular, and an empty text for any other code.
TEST_F(ConfigFileSafety, ReasonsInBothLanguages)
{
    struct Case {
        int error;
        const char *english;
        const char *russian;
    } cases[] = {
        {ENOENT, "file not found", "файл не найден"},
        {EACCES, "permission denied", "нет прав доступа"},
        {ENOSPC, "no space left on the disk", "на диске нет места"},
        {EROFS, "read-only file system", "файловая система только для чтения"},
        {FileNotRegular, "not a regular file", "это не обычный файл"},
        {EIO, "input/output error", "ошибка ввода-вывода"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FileReasonText(TLanguage::English, c.error), QString::fromUtf8(c.english));
        EXPECT_EQ(FileReasonText(TLanguage::Russian, c.error), QString::fromUtf8(c.russian));
    }
    // No words of our own: the system's text.
    EXPECT_TRUE(FileReasonText(TLanguage::English, ENAMETOOLONG).isEmpty());
    // FileProblemText prefixes the path and falls back to the system's strerror text when there is
    // no wording of its own.
    EXPECT_EQ(FileProblemText(QStringLiteral("/x/a.vconf"), ENAMETOOLONG),
              QStringLiteral("/x/a.vconf: ") + QString::fromLocal8Bit(std::strerror(ENAMETOOLONG)));
    SelectWorkingLanguage(TLanguage::English);
    // FileFailureText puts message 21 first, then the path and the reason in the working language
    // on the next line. Error 0 gives the message alone.
    EXPECT_EQ(FileFailureText(21, QStringLiteral("/x/a.vconf"), ENOSPC),
              Message(21) + QStringLiteral("\n/x/a.vconf: no space left on the disk"));
    EXPECT_EQ(FileFailureText(10, QStringLiteral("/x/a.vconf"), 0), Message(10));
}

} // namespace
