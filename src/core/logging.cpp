/*
 * Keeps one process-wide log file behind a mutex: OpenLogFile opens it once, and WriteLogText
 * appends to it. Each logger builds a stamped line and hands it to WriteLogText, which answers
 * false while no file is open, so lines logged before the open are lost. The Sync logger is made
 * on first use. The App logger is swapped under its own mutex and read without a lock through an
 * atomic raw pointer, and no logger it held is ever freed.
 */
#include "logging.h"

#include "platform/exceptions.h"
#include "platform/threads.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

namespace {

// fd -1 means no open file; the mutex guards both fields and is held for each whole line written,
// so lines from different threads never interleave.
struct LoggingFile {
    std::mutex lock;
    QString fileName;
    int fd = -1;
};

LoggingFile& logFile()
{
    static LoggingFile* f = new LoggingFile; // outlives every static logger user
    return *f;
}

QString formatLine(const QString& stamp, const QString& thread, const QString& loggerName, const QString& message)
{
    // Gives "[stamp tid:thread] Name: message" with a CRLF ending, whatever the platform.
    return Format(QStringLiteral("[%s tid:%s] %s: %s\r\n"), stamp, thread, loggerName, message);
}

QString stampOf(const QDateTime& localTime)
{
    return localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The local time of a log line, made once a second per thread: finding the
// local time re-reads the time zone each time, and a sync logs thousands of
// lines a second from every worker.
const QString& currentStamp()
{
    // thread_local needs no lock; -1 matches no real time, so the first call on a thread always
    // builds the stamp, and the returned reference stays valid until that thread's next call in a
    // later second.
    thread_local std::time_t second = -1;
    thread_local QString stamp;
    const std::time_t now = std::time(nullptr);
    if (now != second) {
        stamp = stampOf(QDateTime::fromSecsSinceEpoch(now));
        second = now;
    }
    return stamp;
}

class TPlainFileLogger final : public ILoggerEx {
public:
    explicit TPlainFileLogger(QString name) : m_name(std::move(name)) {}
    QString GetName() const override { return m_name; }
    LogLevel GetLevel() const override { return LogLevel::All; }
    // GetLevel is All (INT_MIN), so every level passes this test; the exception pointer is
    // ignored.
    void Log(LogLevel level, const QString& message, const std::exception*) noexcept override
    {
        if (static_cast<int>(level) < static_cast<int>(GetLevel()))
            return;
        try {
            const QString thread = platform::isMainThread()
                ? QStringLiteral("main")
                : QString::number(platform::currentThreadId());
            WriteLogText(formatLine(currentStamp(), thread, m_name, message));
        } catch (...) {
            // Logging never raises; the line is lost.
        }
    }

private:
    QString m_name;
};

std::mutex g_appLock;
ILoggerExPtr g_app;
std::atomic<ILoggerEx*> g_appRaw{nullptr};

} // namespace

// Once a file is open, later calls return at once without looking at their name, even a different
// one.
void OpenLogFile(const QString& fileName)
{
    LoggingFile& f = logFile();
    std::lock_guard guard(f.lock);
    if (f.fd >= 0)
        return;
    const QFileInfo info(fileName);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        throw Exception(Format(QStringLiteral("Logfile path [%s] is invalid or unaccessable"), folder));
    const QByteArray path = QFile::encodeName(info.absoluteFilePath());
    // O_APPEND puts every write at the current end of the file, even when other handles append to
    // it too; fchmod applies 0600 also to a file that already existed.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Exception(Format(QStringLiteral("Logfile path [%s] is invalid or unaccessable"), folder));
    ::fchmod(fd, 0600);
    struct stat st {};
    // The byte-order mark goes only into an empty file, so reopening this month's file does not
    // put a second mark in the middle; the write's result is ignored.
    if (::fstat(fd, &st) == 0 && st.st_size == 0) {
        static const char bom[3] = {'\xEF', '\xBB', '\xBF'};
        [[maybe_unused]] ssize_t w = ::write(fd, bom, 3);
    }
    f.fileName = fileName;
    f.fd = fd;
}

bool IsLogFileOpen()
{
    LoggingFile& f = logFile();
    std::lock_guard guard(f.lock);
    return f.fd >= 0;
}

QString LogFileName()
{
    LoggingFile& f = logFile();
    std::lock_guard guard(f.lock);
    return f.fileName;
}

void CloseLogFileForTests()
{
    LoggingFile& f = logFile();
    std::lock_guard guard(f.lock);
    if (f.fd >= 0)
        ::close(f.fd);
    f.fd = -1;
    f.fileName.clear();
}

bool WriteLogText(const QString& text) noexcept
{
    try {
        // Converting before taking the lock keeps allocation out of the locked part.
        const QByteArray bytes = text.toUtf8();
        LoggingFile& f = logFile();
        std::lock_guard guard(f.lock);
        if (f.fd < 0)
            return false;
        const char* p = bytes.constData();
        qsizetype left = bytes.size();
        // ::write may write fewer bytes than asked, so the loop keeps going from where it stopped.
        // EINTR retries; any other error returns false and may leave part of the line written.
        while (left > 0) {
            const ssize_t w = ::write(f.fd, p, static_cast<size_t>(left));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            p += w;
            left -= w;
        }
        return true;
    } catch (...) {
        return false;
    }
}

QString FormatLogLine(const QDateTime& localTime, const QString& thread, const QString& loggerName, const QString& message)
{
    return formatLine(stampOf(localTime), thread, loggerName, message);
}

ILoggerExPtr CreatePlainFileLogger(const QString& name)
{
    return std::make_shared<TPlainFileLogger>(name);
}

ILoggerEx& SyncLogger()
{
    // Heap-held and never deleted, so the logger still exists while other statics are being torn
    // down.
    static ILoggerExPtr* sync = new ILoggerExPtr(CreatePlainFileLogger(QStringLiteral("Sync")));
    return **sync;
}

ILoggerEx* AppLogger()
{
    return g_appRaw.load(std::memory_order_acquire);
}

void SetAppLogger(ILoggerExPtr logger)
{
    std::lock_guard guard(g_appLock);
    // The previous logger is kept alive: another thread may still hold its raw pointer.
    static std::vector<ILoggerExPtr>* retired = new std::vector<ILoggerExPtr>;
    if (g_app)
        retired->push_back(g_app);
    g_app = std::move(logger);
    // The release store pairs with the acquire load in AppLogger, so a reader that sees the
    // pointer also sees a fully built logger.
    g_appRaw.store(g_app.get(), std::memory_order_release);
}

void AppLog(LogLevel level, const QString& message) noexcept
{
    if (ILoggerEx* app = AppLogger())
        app->Log(level, message);
}

} // namespace qx
