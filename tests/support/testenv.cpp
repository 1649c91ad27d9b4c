/*
 * Sets up the environment every test process runs in and provides the helpers tests share.
 * usePrivateHome points HOME and the XDG variables below one root and creates a short-path private
 * runtime folder once per process; a Qt post routine releases it when the application object goes.
 * BeforeApplication objects queue functions that runBeforeApplication calls, so main must call it
 * before it builds the application. The remaining helpers stand alone: file access, a wait that
 * sleeps in the event loop, limits that restore themselves, a minimal Debian archive, and a /proc
 * scan for renderer descendants.
 */
#include "testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <csignal>
#include <vector>

#include <cstdlib>
#include <unistd.h>
#include <dirent.h>
#include <sys/resource.h>

namespace qxtest {

QString homeDir()
{
    return QString::fromLocal8Bit(qgetenv("HOME"));
}

// The template puts the folder under the private home. A failure to create it is only recorded
// with EXPECT, so the test goes on with an invalid folder.
TempDir::TempDir()
    : m_dir(homeDir() + QStringLiteral("/tmp-XXXXXX"))
{
    EXPECT_TRUE(m_dir.isValid());
}

QString TempDir::file(const QString& name) const
{
    return m_dir.path() + QLatin1Char('/') + name;
}

void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // ASSERT in this void helper returns from writeFile only, not from the calling test. The size
    // comparison below catches both a short write and a failed one.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// /tmp is tried first because it gives the shortest socket paths; TMPDIR is used only if that
// fails. Either way the folder is then made owner-only.
RuntimeFolder::RuntimeFolder() : m_dir(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/qxrt-XXXXXX")))
{
    if (!m_dir->isValid())
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/qxrt-XXXXXX"));
    QFile::setPermissions(m_dir->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

namespace {
std::vector<void (*)()>& beforeApplicationHooks()
{
    // A function-local static, so BeforeApplication objects built during other files' static
    // initialisation find the list ready, whatever the order of initialisation.
    static std::vector<void (*)()> hooks;
    return hooks;
}
} // namespace

BeforeApplication::BeforeApplication(void (*fn)())
{
    beforeApplicationHooks().push_back(fn);
}

void usePrivateHome(const QString& root)
{
    const QByteArray h = root.toLocal8Bit();
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (h + "/Documents").constData(), 1);
    // Lives as long as the application object. Removed when that goes, not
    // by a static's destructor after main: a folder that cannot be removed
    // is reported through Qt's logging, which by then is torn down.
    static RuntimeFolder* runtime = [] {
        // The lambda runs once per process, so later calls reuse the same folder and register the
        // routine once.
        qAddPostRoutine([] {
            delete runtime;
            runtime = nullptr;
        });
        return new RuntimeFolder;
    }();
    setenv("XDG_RUNTIME_DIR", runtime->path().toLocal8Bit().constData(), 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    if (getuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

void runBeforeApplication()
{
    for (auto fn : beforeApplicationHooks())
        fn();
}

bool waitFor(const std::function<bool()>& pred, int limitMs)
{
    // pred is checked before the deadline, so a condition already true returns true even with a
    // limit of 0, and one that turns true at the last look still counts.
    QDeadlineTimer deadline(limitMs);
    // Sleeps in the event loop between looks instead of spinning: a test that
    // waits must leave the processor to the threads and programs it waits
    // for, or a loaded machine runs them late. The timer wakes the loop for
    // conditions that change without an event (another thread, a file).
    QTimer wake;
    wake.start(5);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int openDescriptorCount()
{
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            // Skipping names that start with a dot drops '.' and '..'. When /proc cannot be read,
            // the count is 0.
            if (e->d_name[0] != '.')
                ++count;
        }
        ::closedir(d);
    }
    return count; // the listing's own descriptor included: one spare
}

DescriptorLimit::DescriptorLimit(unsigned long limit)
{
    rlimit current{};
    if (::getrlimit(RLIMIT_NOFILE, &current) != 0)
        return;
    m_saved = current.rlim_cur;
    // Only the soft limit changes; the hard one stays. If either call fails, for example because
    // the limit is above the hard one, ok() is false and the destructor leaves the limit alone.
    current.rlim_cur = limit;
    m_ok = ::setrlimit(RLIMIT_NOFILE, &current) == 0;
}

DescriptorLimit::~DescriptorLimit()
{
    if (!m_ok)
        return;
    rlimit current{};
    ::getrlimit(RLIMIT_NOFILE, &current);
    current.rlim_cur = m_saved;
    ::setrlimit(RLIMIT_NOFILE, &current);
}

FileSizeLimit::FileSizeLimit(unsigned long bytes)
{
    rlimit current{};
    if (::getrlimit(RLIMIT_FSIZE, &current) != 0)
        return;
    m_saved = current.rlim_cur;
    // SIGXFSZ is ignored before the limit drops, so an oversized write returns EFBIG instead of
    // ending the process.
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    current.rlim_cur = bytes;
    m_ok = ::setrlimit(RLIMIT_FSIZE, &current) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    if (m_ok) {
        rlimit current{};
        ::getrlimit(RLIMIT_FSIZE, &current);
        current.rlim_cur = m_saved;
        ::setrlimit(RLIMIT_FSIZE, &current);
    }
    std::signal(SIGXFSZ, m_handler);
}

QByteArray DebPackage(int size)
{
    const auto header = [](const QByteArray& name, qint64 n) {
        return name.leftJustified(16, ' ') + QByteArray("0").leftJustified(12, ' ') + QByteArray("0").leftJustified(6, ' ')
               + QByteArray("0").leftJustified(6, ' ') + QByteArray("100644").leftJustified(8, ' ')
               + QByteArray::number(n).leftJustified(10, ' ') + "`\n";
    };
    QByteArray out = "!<arch>\n" + header("debian-binary", 4) + "2.0\n";
    // The second member fills the rest exactly. With size 1000, the magic, first header and
    // "2.0\n" take 8+60+4 = 72 bytes, so rest = 1000-72-60 = 868 and the total is 1000. size must
    // be at least 132 for this to add up.
    const int rest = size - static_cast<int>(out.size()) - 60;
    return out + header("control.tar.xz", rest) + QByteArray(rest, '\0');
}

namespace {

QByteArray fileBytesOrNone(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The embedded browser's renderer processes of this test program: its
// descendants that the browser's zygote forked (they keep the zygote's
// command line) or that were started as renderers.
std::set<int> RendererPids()
{
    std::map<int, int> parentOf;
    std::map<int, QList<QByteArray>> argsOf;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        const QByteArray stat = fileBytesOrNone(QStringLiteral("/proc/%1/stat").arg(pid));
        // The command name in stat sits in parentheses and may hold spaces or ')', so fields are
        // read after the last ')' and its space. For '123 (a b) S 45 ...' they are 'S', '45', and
        // so on, where field 1 is the parent.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2)
            continue;
        parentOf[pid] = fields[1].toInt();
        argsOf[pid] = fileBytesOrNone(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
    }
    const auto isZygote = [&](int pid) {
        const QList<QByteArray>& args = argsOf[pid];
        return args.contains("--type=zygote") && !args.contains("--no-zygote-sandbox");
    };
    std::set<int> pids;
    for (const auto& [pid, args] : argsOf) {
        const bool renderer = args.contains("--type=renderer") || (isZygote(pid) && isZygote(parentOf[pid]));
        if (!renderer)
            continue;
        // Climbs the parents until it reaches this process, pid 1, or a parent outside the scan
        // (which ends the walk as 0). Only true descendants are kept.
        for (int p = parentOf[pid]; p > 1; p = parentOf.count(p) ? parentOf[p] : 0) {
            if (p == int(QCoreApplication::applicationPid())) {
                pids.insert(pid);
                break;
            }
        }
    }
    return pids;
}

int RendererProcesses()
{
    return static_cast<int>(RendererPids().size());
}

bool waitForNewRenderer(const std::set<int>& before)
{
    return waitFor([&] {
        const std::set<int> now = RendererPids();
        return std::any_of(now.begin(), now.end(), [&](int pid) { return !before.count(pid); });
    });
}

bool waitForNoRendererSince(const std::set<int>& before)
{
    return waitFor([&] {
        const std::set<int> now = RendererPids();
        // Also true when no renderer runs at all. Renderers in before that have since ended don't
        // matter.
        return std::all_of(now.begin(), now.end(), [&](int pid) { return before.count(pid) > 0; });
    });
}

} // namespace qxtest
