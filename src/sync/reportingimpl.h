#pragma once

#include "reporting.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stop_token>

namespace qx {

class THttpSession;

// Sends usage entries to the statistics endpoint. The body is DES-CBC
// encrypted under a key derived from the request address.
class TReporter {
public:
    TReporter();
    ~TReporter();

    // False without entries or when the endpoint does not answer "ok".
    bool Post(const QList<TEntry>& entries, const TReportArgs& args);
    bool Post(const QString& bodyText);
    // The queue lines of the entries, concatenated.
    static QString GenerateHistory(const QList<TEntry>& entries);
    // The body text of the entries.
    static QString BuildReportText(const QList<TEntry>& entries);
    // The request address for a ticket.
    static QString ReportUrl(const QString& ticket);
    // The 8-byte DES key (and IV) of a request address.
    static QByteArray ReportKey(const QString& url);

    THttpSession& Http() { return *fHttp; }

private:
    QString fMachineID;
    std::unique_ptr<THttpSession> fHttp;
};

// One queue line: "%d,%0.8f,%s,%s\r\n" (type ordinal, days since
// 1899-12-30 in local time with "." as separator whatever the locale, action,
// data).
QString HistoryLine(const TEntry& entry);
// A line without its line end; nothing when it does not have exactly four
// fields, a type of 0 to 2 and a date number.
std::optional<TEntry> ParseHistoryLine(const QString& line);
// Days since 1899-12-30 of a local date-time, and back.
double DateTimeToDays(const QDateTime& local);
QDateTime DaysToDateTime(double days);

// Sends the queued entries of the folder's "history.data" and keeps what was
// not delivered. Errors are swallowed; the file keeps its entries.
void FlushHistoryFile(const QString& folder, TReporter& reporter, const TReportArgs& args);
// Appends the entry's line to the folder's queue file.
void AppendHistory(const QString& folder, const TEntry& entry);

// The work of one report thread.
struct TStatThreadArgs {
    TEntryType EntryType = TEntryType::Action;
    TReportingActionType ActionType = ratNone;
    QString UserToken;
    QString LocalFilePath; // the queue folder, ending with "/"
    QString Data;
    bool WindowsShutdown = false;
};
void ExecuteStatThread(const TStatThreadArgs& args);

// Starts a report thread; a waiting caller gets it back when it has ended.
// Threads started without waiting are joined by ShutDownReports.
void StartStatThread(TEntryType entryType, TReportingActionType actionType, const QString& token, bool windowsShutdown,
                     bool wait, const QString& data, const QString& localFilePath);

// Cancels the requests of report threads still running at shut-down.
std::stop_token ReportCancellation();
// Lets reports start again after ShutDownReports (tests).
void RestartReports();

} // namespace qx
