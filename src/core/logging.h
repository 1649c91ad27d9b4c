#pragma once

#include "format.h"

#include <QDateTime>
#include <QString>
#include <climits>
#include <exception>
#include <memory>

namespace qx {

// Levels of the logging core, ascending. A logger writes an event whose level
// is at least its own.
enum class LogLevel : int {
    All = INT_MIN,
    Debug = 10000,
    Info = 20000,
    Warn = 30000,
    Error = 40000,
    Fatal = 50000,
    Off = INT_MAX,
};

// The named-logger interface. Every level has a plain, a formatted and a
// with-exception form; the exception is accepted but not written (the line
// carries the message only).
class ILoggerEx {
public:
    virtual ~ILoggerEx() = default;
    virtual QString GetName() const = 0;
    virtual LogLevel GetLevel() const = 0;
    // Writes one event; never throws.
    virtual void Log(LogLevel level, const QString& message, const std::exception* e = nullptr) noexcept = 0;

    bool GetIsDebugEnabled() const { return enabled(LogLevel::Debug); }
    bool GetIsInfoEnabled() const { return enabled(LogLevel::Info); }
    bool GetIsWarnEnabled() const { return enabled(LogLevel::Warn); }
    bool GetIsErrorEnabled() const { return enabled(LogLevel::Error); }
    bool GetIsFatalEnabled() const { return enabled(LogLevel::Fatal); }

    void Debug(const QString& m) noexcept { Log(LogLevel::Debug, m); }
    void Debug(const QString& m, const std::exception& e) noexcept { Log(LogLevel::Debug, m, &e); }
    void Info(const QString& m) noexcept { Log(LogLevel::Info, m); }
    void Info(const QString& m, const std::exception& e) noexcept { Log(LogLevel::Info, m, &e); }
    void Warn(const QString& m) noexcept { Log(LogLevel::Warn, m); }
    void Warn(const QString& m, const std::exception& e) noexcept { Log(LogLevel::Warn, m, &e); }
    void Error(const QString& m) noexcept { Log(LogLevel::Error, m); }
    void Error(const QString& m, const std::exception& e) noexcept { Log(LogLevel::Error, m, &e); }
    void Fatal(const QString& m) noexcept { Log(LogLevel::Fatal, m); }
    void Fatal(const QString& m, const std::exception& e) noexcept { Log(LogLevel::Fatal, m, &e); }

    template <typename... A> void DebugFormat(const QString& f, A&&... a) noexcept { logFormat(LogLevel::Debug, f, std::forward<A>(a)...); }
    template <typename... A> void InfoFormat(const QString& f, A&&... a) noexcept { logFormat(LogLevel::Info, f, std::forward<A>(a)...); }
    template <typename... A> void WarnFormat(const QString& f, A&&... a) noexcept { logFormat(LogLevel::Warn, f, std::forward<A>(a)...); }
    template <typename... A> void ErrorFormat(const QString& f, A&&... a) noexcept { logFormat(LogLevel::Error, f, std::forward<A>(a)...); }
    template <typename... A> void FatalFormat(const QString& f, A&&... a) noexcept { logFormat(LogLevel::Fatal, f, std::forward<A>(a)...); }

    void EnterMethod(const QString& methodName) noexcept { Debug(QStringLiteral("Entering method ") + methodName); }
    void ExitMethod(const QString& methodName) noexcept { Debug(QStringLiteral("Exit method ") + methodName); }

private:
    bool enabled(LogLevel l) const { return static_cast<int>(l) >= static_cast<int>(GetLevel()); }
    template <typename... A> void logFormat(LogLevel l, const QString& f, A&&... a) noexcept
    {
        try {
            Log(l, Format(f, std::forward<A>(a)...));
        } catch (...) {
            // Formatting may allocate; a logging call must never raise.
        }
    }
};

using ILoggerExPtr = std::shared_ptr<ILoggerEx>;

// Opens the process-wide monthly log file; the first name wins for the life of
// the process. Raises "Logfile path [%s] is invalid or unaccessable" when the
// folder cannot be made.
void OpenLogFile(const QString& fileName);
// Whether the log file is open, and its name.
bool IsLogFileOpen();
QString LogFileName();
// Closes the log so that a test can open another one in the same process.
void CloseLogFileForTests();

// Appends the UTF-8 bytes of the text to the log file in one write under the
// file's lock. Returns false when nothing was written (no file, write error).
bool WriteLogText(const QString& text) noexcept;

// "[yyyy-mm-dd hh:nn:ss tid:main] Name: message\r\n"
QString FormatLogLine(const QDateTime& localTime, const QString& thread, const QString& loggerName, const QString& message);

ILoggerExPtr CreatePlainFileLogger(const QString& name);

// "Sync" exists from the start of the process.
ILoggerEx& SyncLogger();
// "App" exists only once the launcher has opened the log; null before.
ILoggerEx* AppLogger();
void SetAppLogger(ILoggerExPtr logger);

// Logs through "App" when it exists; the call sites that the system guards
// with "when the App logger exists" use these.
void AppLog(LogLevel level, const QString& message) noexcept;
template <typename... A> void AppLogFormat(LogLevel level, const QString& f, A&&... a) noexcept
{
    if (AppLogger()) {
        try {
            AppLog(level, Format(f, std::forward<A>(a)...));
        } catch (...) {
        }
    }
}

} // namespace qx
