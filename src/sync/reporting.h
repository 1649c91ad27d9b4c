#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>

namespace qx {

enum TReportingActionType : int {
    ratNone = 0,
    ratLaunch,
    ratLogin,
    ratRegisterAccount,
    ratCreateNote,
    ratHideToolbar,
    ratQuit,
    ratNoteCount,
};

// The name sent for an action ("None", "Launch", ...).
QString ReportingActionName(TReportingActionType action);

enum class TEntryType : int { Install = 0, Uninstall = 1, Action = 2 };

// "Install", "Uninstall", "Action".
QString EntryTypeName(TEntryType type);

struct TEntry {
    TEntryType EntryType = TEntryType::Action;
    QDateTime DateTime; // local time
    QString Action; // the action's name, "None" for the other entry types
    QString Data;
};

struct TReportArgs {
    QString SoftwareVersion;
    QString Channel;
    QString Token;
};

// Start a report on a thread of its own; they never block or fail the caller.
void ReportInstall();
void ReportUninstall();
void ReportAction(TReportingActionType action, const QString& data = QString());

// At shut-down, before the exit watchdog's time runs out: lets running
// reports finish for up to `grace`, then cancels their requests and waits for
// them until `limit` (counted from the call). No report starts afterwards.
// False when a report thread was still running at the limit.
bool ShutDownReports(std::chrono::milliseconds grace = std::chrono::milliseconds(1000),
                     std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// Whether the user session was told that the desktop session is ending; such
// reports are also queued after a successful post.
void SetReportingShutdownFlag(bool windowsShutdown);

} // namespace qx
