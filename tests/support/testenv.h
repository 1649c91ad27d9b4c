#pragma once

#include <QByteArray>

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <set>

namespace qxtest {

// A Debian package of the given size ("ar" archive, "debian-binary" first):
// the only kind of update the client hands to the desktop.
QByteArray DebPackage(int size);

// The temporary folder that stands in for HOME for this test process. Every
// XDG_* variable points below it, so tests never touch the real user's data
// and can run in parallel.
QString homeDir();

// A fresh temporary folder below the test home; removed with the object.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    // path() + "/" + name
    QString file(const QString& name) const;

private:
    QTemporaryDir m_dir;
};

// A private (0700) folder to point XDG_RUNTIME_DIR at; removed with the
// object. Sockets live there, and a socket's path must fit in 108 bytes: the
// folder is made on a short path whatever TMPDIR says, as the real runtime
// folder (/run/user/<uid>) is.
class RuntimeFolder {
public:
    RuntimeFolder();
    QString path() const { return m_dir->path(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Writes bytes to a file, creating its folder; fails the test on error.
void writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);

// Runs the event loop until pred holds; the limit only guards against a hang,
// so tests never depend on the machine's speed.
bool waitFor(const std::function<bool()>& pred, int limitMs = 60000);

// The embedded browser's renderer processes that this process started and
// that still run.
int RendererProcesses();
std::set<int> RendererPids();
// Counts alone mislead when a renderer of an earlier page is still on its
// way out: a new one may take its place and leave the number as it was.
// Whether a renderer not among `before` runs (waiting for it), and whether
// every renderer started since `before` has gone (waiting for that).
bool waitForNewRenderer(const std::set<int>& before);
bool waitForNoRendererSince(const std::set<int>& before);

// Points HOME and every XDG_* folder below root (the runtime folder made
// private), so a program never touches the real user's data, and keeps the
// machine's proxies away from traffic to 127.0.0.1. Also lets the embedded
// browser run as root. For the mains of test and tool programs.
void usePrivateHome(const QString& root);

// Work that must happen before the test program's application object exists
// (URL schemes of the embedded browser, application attributes). Declare one
// at namespace scope in a test file:
//   static qxtest::BeforeApplication reg([] { ... });
struct BeforeApplication {
    explicit BeforeApplication(void (*fn)());
};
void runBeforeApplication();

// How many descriptors this process has open: a limit set a little above it
// leaves that much room, whatever numbers the open ones have (a descriptor
// inherited with a high number would otherwise hide a leak).
int openDescriptorCount();

// Lowers this process's soft limit of open descriptors for its lifetime.
class DescriptorLimit {
public:
    explicit DescriptorLimit(unsigned long limit);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool ok() const { return m_ok; }

private:
    unsigned long m_saved = 0;
    bool m_ok = false;
};

// Lowers this process's soft limit of file sizes for its lifetime: a write
// that would grow a file beyond it fails (EFBIG) for any user, root included,
// as on a full disk. The signal such a write raises is ignored meanwhile.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return m_ok; }

private:
    unsigned long m_saved = 0;
    void (*m_handler)(int) = nullptr;
    bool m_ok = false;
};

} // namespace qxtest
