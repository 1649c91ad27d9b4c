#pragma once

// Our crash reporter: a fatal signal or an exception that nobody caught
// writes what happened and a backtrace to the "App" log (nothing before the
// log is open), then the process ends as it would have without us.

#include <QString>

namespace qx::app {

void InstallCrashHandler();

// "Unhandled exception. ClassName: %s. Message: %s.\r\nDetails: \r\n" + details,
// written at error level when the "App" logger exists.
void LogUnhandledException(const QString& className, const QString& message, const QString& details);

// The current thread's call stack, one frame a line.
QString CurrentBacktrace();

} // namespace qx::app
