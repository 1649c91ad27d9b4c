/*
 * Tests NamedMutex and RuntimeDir. NamedMutex is a lock named by a string, and each name maps to a
 * .lock file in the runtime folder. RuntimeDir chooses that folder and checks it. Names become
 * file names through percent-encoding. A lock is tried against a second object in this process,
 * and against Holder, a run of this same binary that takes the lock and reports back. RuntimeEnv
 * points XDG_RUNTIME_DIR at a temporary folder, so the folder checks run on folders that the tests
 * build.
 */
#include "platform/namedmutex.h"
#include "platform/runtimedir.h"

#include "platform/exceptions.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

using qx::platform::NamedMutex;
using qx::platform::RuntimeDir;

namespace {

// The slash and braces in this name must all be encoded to give a single file name.
const QString kClientMutex = QStringLiteral("QxNote/{5721FEEB-8A7E-4537-8A37-C27EE35BF1AF}");

// Points XDG_RUNTIME_DIR elsewhere for one test and puts it back afterwards.
class RuntimeEnv {
public:
    // The old value is read before it is replaced, and the destructor puts it back.
    explicit RuntimeEnv(const QString& dir) : m_old(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", dir.toLocal8Bit());
    }
    ~RuntimeEnv() { qputenv("XDG_RUNTIME_DIR", m_old); }

private:
    QByteArray m_old;
};

// Another process of this test program that takes the mutex: it prints "held"
// or "busy" and, holding it, waits until its standard input closes or it is
// killed. Each test process has its own runtime folder, so the helper is told
// ours.
class Holder {
public:
    // Runs only the disabled helper test of this binary. The lock name and this process's runtime
    // folder are passed through the environment, and the child's error output is shown with ours.
    explicit Holder(const QString& name)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QX_MUTEX_HELPER_NAME"), name);
        env.insert(QStringLiteral("QX_MUTEX_HELPER_RUNTIME"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_also_run_disabled_tests"),
                         QStringLiteral("--gtest_filter=NamedMutexHelper.DISABLED_HoldOrReport")});
    }
    ~Holder()
    {
        // A child still holding the lock is killed, so it cannot outlive the test and keep the
        // lock.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(-1);
        }
    }
    // The helper's verdict: "held" or "busy".
    QByteArray verdict()
    {
        // GoogleTest's own lines come first on the same output.
        for (;;) {
            while (!m_process.canReadLine()) {
                // Blocks until output arrives. A child that exits without a verdict yields "no
                // answer".
                if (!m_process.waitForReadyRead(-1))
                    return "no answer";
            }
            const QByteArray line = m_process.readLine().trimmed();
            if (line == "held" || line == "busy")
                return line;
        }
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(-1);
    }

private:
    QProcess m_process;
};

} // namespace

// Runs only inside Holder's child process.
TEST(NamedMutexHelper, DISABLED_HoldOrReport)
{
    // Takes the parent's runtime folder before the mutex is made, so both processes open the same
    // lock file.
    qputenv("XDG_RUNTIME_DIR", qgetenv("QX_MUTEX_HELPER_RUNTIME"));
    NamedMutex m(qEnvironmentVariable("QX_MUTEX_HELPER_NAME"));
    const bool held = m.tryLock();
    std::printf("%s\n", held ? "held" : "busy");
    std::fflush(stdout);
    if (held) {
        char c;
        // Standard input stays open, so in practice the child keeps the lock until it is killed.
        while (::read(0, &c, 1) > 0) {
        }
    }
}

TEST(NamedMutexTest, NamesMapToOneSafeFileEach)
{
    // '/' becomes %2F and the braces become %7B and %7D.
    EXPECT_EQ(NamedMutex::fileNameFor(kClientMutex), QStringLiteral("QxNote%2F%7B5721FEEB-8A7E-4537-8A37-C27EE35BF1AF%7D.lock"));
    // Dots are encoded too, so ".." cannot become a folder step.
    EXPECT_EQ(NamedMutex::fileNameFor(QStringLiteral("..")), QStringLiteral("%2E%2E.lock"));
    EXPECT_NE(NamedMutex::fileNameFor(QStringLiteral("a/b")), NamedMutex::fileNameFor(QStringLiteral("a_b")));
    // "a/b" already maps to "a%2Fb.lock", so a literal '%' must be encoded as well for these two
    // names to differ.
    EXPECT_NE(NamedMutex::fileNameFor(QStringLiteral("a%2Fb")), NamedMutex::fileNameFor(QStringLiteral("a/b")));
    // A non-ASCII name is encoded byte by byte from UTF-8.
    EXPECT_EQ(NamedMutex::fileNameFor(QStringLiteral("锁")), QStringLiteral("%E9%94%81.lock"));

    NamedMutex m(kClientMutex);
    EXPECT_EQ(m.filePath(), RuntimeDir() + NamedMutex::fileNameFor(kClientMutex));
    // Constructing the object creates the file, before any lock is taken.
    EXPECT_TRUE(QFile::exists(m.filePath()));

    // An empty name and a 300-character name are both refused.
    EXPECT_THROW(NamedMutex{QString()}, qx::EArgumentException);
    EXPECT_THROW(NamedMutex{QString(300, QLatin1Char('x'))}, qx::EArgumentException);
}

TEST(NamedMutexTest, SecondHolderInThisProcessFailsUntilReleased)
{
    NamedMutex first(kClientMutex);
    NamedMutex second(kClientMutex);
    ASSERT_TRUE(first.tryLock());
    // Locking again through the same object succeeds.
    EXPECT_TRUE(first.tryLock()); // already ours
    // The lock holds between objects, not just between processes.
    EXPECT_FALSE(second.tryLock());
    first.unlock();
    EXPECT_TRUE(second.tryLock());
    EXPECT_FALSE(first.tryLock());
}

TEST(NamedMutexTest, OtherProcessCannotTakeAHeldMutex)
{
    NamedMutex mine(kClientMutex);
    ASSERT_TRUE(mine.tryLock());
    Holder other(kClientMutex);
    // The child gets "busy" because this process holds the same name.
    EXPECT_EQ(other.verdict(), "busy");

    // Another name is independent.
    Holder unrelated(QStringLiteral("QxNote/{059C2D67-00FB-4BCE-920E-40ADED842A93}"));
    EXPECT_EQ(unrelated.verdict(), "held");
}

TEST(NamedMutexTest, DeadHolderReleasesTheMutex)
{
    Holder other(kClientMutex);
    ASSERT_EQ(other.verdict(), "held");
    NamedMutex mine(kClientMutex);
    EXPECT_FALSE(mine.tryLock());
    // The child dies with the lock held. The tryLock that follows must succeed without any unlock.
    other.kill(); // no unlock, no clean exit
    EXPECT_TRUE(mine.tryLock());
}

TEST(RuntimeDirTest, CreatesAPrivateFolder)
{
    qxtest::TempDir base;
    RuntimeEnv env(base.path());
    const QString dir = RuntimeDir();
    // The folder is qxnote inside XDG_RUNTIME_DIR, with a trailing slash.
    EXPECT_EQ(dir, base.path() + QStringLiteral("/qxnote/"));
    struct stat st{};
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(RuntimeDir(), dir); // an existing private folder is accepted
}

TEST(RuntimeDirTest, RefusesUnsafeFolders)
{
    struct Case {
        const char* what;
        void (*make)(const QByteArray& folder, const QByteArray& target);
    };
    const Case cases[] = {
        {"symbolic link to a private folder",
         [](const QByteArray& folder, const QByteArray& target) {
             ASSERT_EQ(::mkdir(target.constData(), 0700), 0);
             ASSERT_EQ(::symlink(target.constData(), folder.constData()), 0);
         }},
        {"folder open to the group",
         [](const QByteArray& folder, const QByteArray&) {
             ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
             ASSERT_EQ(::chmod(folder.constData(), 0750), 0);
         }},
        {"folder open to everyone",
         [](const QByteArray& folder, const QByteArray&) {
             ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
             ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
         }},
        {"plain file", [](const QByteArray& folder, const QByteArray&) { qxtest::writeFile(QFile::decodeName(folder), "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxtest::TempDir base;
        RuntimeEnv env(base.path());
        // Each case builds qxnote in a fresh base. elsewhere is used only as the target of the
        // symbolic link.
        c.make(QFile::encodeName(base.file(QStringLiteral("qxnote"))), QFile::encodeName(base.file(QStringLiteral("elsewhere"))));
        EXPECT_THROW(RuntimeDir(), qx::Exception);
        // NamedMutex needs the runtime folder, so it fails the same way.
        EXPECT_THROW(NamedMutex{kClientMutex}, qx::Exception);
    }
}

TEST(RuntimeDirTest, RefusesAFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    qxtest::TempDir base;
    RuntimeEnv env(base.path());
    const QByteArray folder = QFile::encodeName(base.file(QStringLiteral("qxnote")));
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    // The folder is private but owned by another user.
    ASSERT_EQ(::chown(folder.constData(), 65534, 65534), 0);
    // The refusal names the folder and its owner, for the message that says
    // why the program does not start.
    try {
        RuntimeDir();
        ADD_FAILURE() << "the folder was taken";
    } catch (const qx::platform::ERuntimeDirError& e) {
        EXPECT_EQ(e.Folder(), QFile::decodeName(folder));
        EXPECT_TRUE(e.Owner().contains(QStringLiteral("uid 65534"))) << e.Owner().toStdString();
        EXPECT_TRUE(e.message().contains(e.Owner())) << e.message().toStdString();
    }
}

TEST(RuntimeDirTest, WithoutSessionFolderFallsBackToAPrivateTempFolder)
{
    qxtest::TempDir tmp;
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // The guard saves the caller's value; the variable is then unset entirely.
    RuntimeEnv env{QString()};
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    const QString dir = RuntimeDir();
    if (hadTmp)
        qputenv("TMPDIR", oldTmp);
    else
        qunsetenv("TMPDIR");
    // The fallback is a folder in TMPDIR named qxnote- followed by the effective user id.
    EXPECT_EQ(dir, tmp.path() + QStringLiteral("/qxnote-%1/").arg(::geteuid()));
}
