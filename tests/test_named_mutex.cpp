/*
 * Tests TNamedMutex, a named object that exists for as long as some handle to it is open in any
 * process, kept as a ".mutex" file in TNamedMutex::Folder(). The fixture points XDG_RUNTIME_DIR at
 * a fresh temporary directory for each test and restores it afterwards. THolder forks children
 * that create the mutex and report over a pipe, so tests can check the object while another
 * process holds it, after that process ends or is killed, and when several processes create it at
 * once.
 */
#include "platform/NamedMutex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class NamedMutexTest : public ::testing::Test {
protected:
    QTemporaryDir runtime;
    // Read when the fixture is constructed, before SetUp replaces it.
    QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    void SetUp() override { qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path())); }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved); }
};

// A child process that creates the mutex, reports whether it already existed
// ('1') or not ('0'), and holds it until it is told to end.
struct THolder {
    pid_t pid = -1;
    int report = -1;   // read end: one byte from the child
    int release = -1;  // write end: one byte lets the child end

    // Returns a default holder with pid -1 if a pipe cannot be made; if fork fails, pid is -1 too
    // and the caller's ASSERT catches it.
    static THolder Start(const char *name)
    {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            return {};
        const pid_t pid = fork();
        if (pid == 0) {
            close(up[0]);
            close(down[1]);
            TNamedMutex m = TNamedMutex::Create(QString::fromLatin1(name));
            // 'x' reports a mutex that could not be made.
            const char c = !m.IsValid() ? 'x' : m.AlreadyExisted() ? '1' : '0';
            if (write(up[1], &c, 1) != 1)
                _exit(2);
            // Waits for one byte (not for end of file: later children inherit
            // the write ends of the earlier children's pipes).
            char buf;
            // _exit skips the parent's exit handlers and test teardown copied into the child. A
            // read of 0 (end of file) also counts as a clean exit; only a read error gives 3.
            _exit(read(down[0], &buf, 1) >= 0 ? 0 : 3);
        }
        // The parent keeps only the read end of the report pipe and the write end of the release
        // pipe.
        close(up[1]);
        close(down[0]);
        return {pid, up[0], down[1]};
    }
    char Report() const
    {
        char c = 0;
        // Blocks until the child writes, and gives 0 if the pipe closes without a byte.
        return read(report, &c, 1) == 1 ? c : 0;
    }
    bool Finish()
    {
        const char go = 'g';
        const bool sent = write(release, &go, 1) == 1;
        close(release);
        close(report);
        int status = 0;
        // True only if the byte was sent and the child exited normally with status 0; waitpid also
        // reaps it.
        return sent && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(NamedMutexTest, ObjectHeldByAChildExistsUntilTheChildEnds)
{
    EXPECT_FALSE(TNamedMutex::Exists(QStringLiteral("RIDAD")));
    THolder child = THolder::Start("RIDAD");
    ASSERT_GT(child.pid, 0);
    ASSERT_EQ(child.Report(), '0');
    EXPECT_TRUE(TNamedMutex::Exists(QStringLiteral("RIDAD")));
    EXPECT_FALSE(TNamedMutex::Exists(QStringLiteral("ridad"))) << "names are case-sensitive";

    TNamedMutex mine = TNamedMutex::Create(QStringLiteral("RIDAD"));
    ASSERT_TRUE(mine.IsValid());
    EXPECT_TRUE(mine.AlreadyExisted());
    // Closed before the child ends, so the child is the last holder.
    mine.Close();

    ASSERT_TRUE(child.Finish());
    EXPECT_FALSE(TNamedMutex::Exists(QStringLiteral("RIDAD")));
    EXPECT_FALSE(TNamedMutex::Open(QStringLiteral("RIDAD")).IsValid());
}

TEST_F(NamedMutexTest, KilledHolderReleasesTheObject)
{
    THolder child = THolder::Start("MutexMERIDAN485");
    ASSERT_EQ(child.Report(), '0');
    ASSERT_TRUE(TNamedMutex::Exists(QStringLiteral("MutexMERIDAN485")));
    // SIGKILL cannot be caught, so the object disappears without the child running any cleanup of
    // its own.
    kill(child.pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
    close(child.release);
    close(child.report);
    EXPECT_FALSE(TNamedMutex::Exists(QStringLiteral("MutexMERIDAN485")));
}

TEST_F(NamedMutexTest, ExactlyOneOfManySimultaneousCreatorsCreatesIt)
{
    constexpr int kCreators = 6;
    std::vector<THolder> children;
    for (int i = 0; i < kCreators; ++i) {
        children.push_back(THolder::Start("MERIDAN_RS485_MUTEX"));
        ASSERT_GT(children.back().pid, 0);
    }
    int created = 0, opened = 0;
    for (THolder &c : children) {
        const char r = c.Report();
        // Exactly one of the six racing children may report '0' (created); all the others must
        // report '1'.
        created += r == '0';
        opened += r == '1';
    }
    EXPECT_EQ(created, 1);
    EXPECT_EQ(opened, kCreators - 1);
    for (THolder &c : children)
        EXPECT_TRUE(c.Finish());
    EXPECT_FALSE(TNamedMutex::Exists(QStringLiteral("MERIDAN_RS485_MUTEX")));
}

TEST_F(NamedMutexTest, WithinOneProcessTheLastCloseEndsTheObject)
{
    TNamedMutex first = TNamedMutex::Create(QStringLiteral("MERIDAN"));
    ASSERT_TRUE(first.IsValid());
    EXPECT_FALSE(first.AlreadyExisted());
    TNamedMutex second = TNamedMutex::Open(QStringLiteral("MERIDAN"));
    ASSERT_TRUE(second.IsValid());
    EXPECT_TRUE(second.AlreadyExisted());

    first.Close();
    EXPECT_TRUE(TNamedMutex::Exists(QStringLiteral("MERIDAN")));
    // Moving hands the handle over without closing it, and leaves the source invalid.
    TNamedMutex moved = std::move(second);
    EXPECT_FALSE(second.IsValid());
    EXPECT_TRUE(TNamedMutex::Exists(QStringLiteral("MERIDAN")));
    moved.Close();
    EXPECT_FALSE(TNamedMutex::Exists(QStringLiteral("MERIDAN")));
}

TEST_F(NamedMutexTest, OddNamesStayInsideTheFolder)
{
    EXPECT_FALSE(TNamedMutex::Create(QString()).IsValid());
    TNamedMutex m = TNamedMutex::Create(QStringLiteral("Global\\../x/y"));
    ASSERT_TRUE(m.IsValid());
    EXPECT_TRUE(TNamedMutex::Exists(QStringLiteral("Global\\../x/y")));
    // Backslashes and slashes become '_', so "Global\\../x/y" is stored as "Global_.._x_y.mutex"
    // inside the folder.
    EXPECT_TRUE(QFile::exists(TNamedMutex::Folder() + QStringLiteral("/Global_.._x_y.mutex")));
}

TEST_F(NamedMutexTest, FolderWritableByOthersIsRefused)
{
    const QString folder = TNamedMutex::Folder();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Owner rwx plus write and search for others; Create must then refuse the folder.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                                  QFileDevice::ExeOther));
    EXPECT_FALSE(TNamedMutex::Create(QStringLiteral("MERIDAN")).IsValid());
}

}  // namespace
