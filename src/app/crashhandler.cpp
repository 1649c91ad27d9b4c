/*
 * Installs a terminate handler and fatal-signal handlers that write a class name, a message and a
 * backtrace through LogUnhandledException, then let the process end. onTerminate learns what was
 * thrown by rethrowing the current exception and then aborts. onSignal restores the signal's
 * default action and raises it again.
 */
#include "crashhandler.h"

#include "platform/exceptions.h"
#include "core/logging.h"

#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <execinfo.h>
#include <typeinfo>
#include <cxxabi.h>

namespace qx::app {

namespace {

QString demangle(const char* name)
{
    int status = 0;
    // On success the name comes back in a malloc'd buffer (status 0); otherwise the mangled name
    // is kept, and freeing a null buffer does nothing.
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString out = QString::fromLatin1(status == 0 && d ? d : name);
    std::free(d);
    return out;
}

void onTerminate()
{
    QString className = QStringLiteral("unknown");
    QString message;
    if (std::exception_ptr e = std::current_exception()) {
        try {
            // Rethrowing is the only way to read the held exception's type. Any other type keeps
            // "unknown" with an empty message.
            std::rethrow_exception(e);
        } catch (const Exception& ex) {
            className = QString::fromLatin1(ex.className());
            message = ex.message();
        } catch (const std::exception& ex) {
            className = demangle(typeid(ex).name());
            message = QString::fromUtf8(ex.what());
        } catch (...) {
        }
    } else {
        message = QStringLiteral("std::terminate without an exception");
    }
    LogUnhandledException(className, message, CurrentBacktrace());
    std::abort();
}

void onSignal(int sig)
{
    // Best effort: the process is broken already, and the log write may not
    // be safe here; the signal's default action follows in any case.
    std::signal(sig, SIG_DFL);
    // Set on the first entry, so a second fault during the log write does not log again.
    static volatile std::sig_atomic_t inside = 0;
    if (!inside) {
        inside = 1;
        LogUnhandledException(QStringLiteral("Signal"), QString::fromLatin1(strsignal(sig)), CurrentBacktrace());
    }
    // SIG_DFL was restored above, so this raise runs the default action.
    std::raise(sig);
}

} // namespace

QString CurrentBacktrace()
{
    // At most 64 frames. When backtrace_symbols fails, each frame is written as its hex address.
    void* frames[64];
    const int n = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, n);
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << (symbols ? QString::fromLocal8Bit(symbols[i]) : QStringLiteral("%1").arg(quintptr(frames[i]), 0, 16));
    std::free(symbols);
    return lines.join(QStringLiteral("\r\n"));
}

void LogUnhandledException(const QString& className, const QString& message, const QString& details)
{
    if (!AppLogger())
        return;
    AppLog(LogLevel::Error, QStringLiteral("Unhandled exception. ClassName: %1. Message: %2.\r\nDetails: \r\n%3")
                                .arg(className, message, details));
}

void InstallCrashHandler()
{
    std::set_terminate(onTerminate);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        std::signal(sig, onSignal);
}

} // namespace qx::app
