/*
 * Sends usage reports to the statistics service and keeps the undelivered ones in a queue file.
 * Each report runs ExecuteStatThread on a thread. It flushes the queue file, posts the new entry,
 * and appends that entry to the queue when the post fails or the shut-down flag is set. TReporter
 * sends a JSON-like body, DES-encrypted under a key derived from the request URL, through a
 * THttpSession. Background report threads are tracked in a process-wide ReportThreads record;
 * ShutDownReports cancels their requests through its shared stop token and joins them.
 */
#include "reportingimpl.h"

#include "clientstrings.h"
#include "core/cryptography.h"
#include "core/format.h"
#include "core/paths.h"
#include "core/utils.h"
#include "httpsession.h"
#include "urls.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLockFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <algorithm>
#include <condition_variable>
#include <stop_token>
#include <thread>
#include <vector>

namespace qx {

namespace {

// Day 0 of the queue's day numbers. DateTimeToDays counts from it, so noon on 1899-12-31 is 1.5.
const QDate kDayZero(1899, 12, 30);
// A report thread waits this long for another one to finish with the queue.
constexpr int kQueueLockWaitMs = 30000;

std::atomic<bool> g_windowsShutdown{false};

QString queueFile(const QString& folder)
{
    QString f = folder;
    // A separator is added only when it is missing. An empty folder gives a bare "history.data",
    // relative to the working directory.
    if (!f.isEmpty() && !f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return f + QStringLiteral("history.data");
}

// The queue file's lock, shared by the report threads of every process.
class QueueLock {
public:
    // The in-process mutex is taken first and held for the object's lifetime. The file lock is
    // then tried for up to kQueueLockWaitMs, and a lock file older than twice that counts as
    // stale.
    explicit QueueLock(const QString& folder)
        : fThreads(threadMutex())
        , fLock(queueFile(folder) + QStringLiteral(".lock"))
    {
        fLock.setStaleLockTime(2 * kQueueLockWaitMs);
        // A busy file lock does not throw, so callers must check IsLocked and do nothing when it
        // is false.
        fLocked = fLock.tryLock(kQueueLockWaitMs);
    }
    bool IsLocked() const { return fLocked; }

private:
    // Threads of this process queue up here; the file lock is for other processes.
    static std::mutex& threadMutex()
    {
        static std::mutex m;
        return m;
    }
    // Declared before fLock, so the mutex is taken before the file lock and released after it.
    std::lock_guard<std::mutex> fThreads;
    QLockFile fLock;
    bool fLocked = false;
};

QStringList readLines(const QString& fileName)
{
    QFile f(fileName);
    // A missing or unreadable file throws EFOpenError; every caller catches everything.
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(fileName);
    QStringList lines;
    for (QString line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // Empty lines, such as the one after the final "\r\n", are dropped.
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// Replaces the whole file at once: a reader never sees half of it.
void writeWhole(const QString& fileName, const QString& text)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    try {
        SaveFileWhole(fileName, text.toUtf8());
    } catch (const EFOpenError&) {
        // Rethrown with this file's name, so the error names the queue file.
        throw EFOpenError(fileName);
    }
}

} // namespace

QString ReportingActionName(TReportingActionType action)
{
    static const char* const names[] = {"None", "Launch", "Login", "RegisterAccount", "CreateNote", "HideToolbar", "Quit", "NoteCount"};
    // Values outside the table give "None" instead of indexing past the names.
    if (action < ratNone || action > ratNoteCount)
        return QStringLiteral("None");
    return QLatin1String(names[action]);
}

QString EntryTypeName(TEntryType type)
{
    switch (type) {
    case TEntryType::Install: return QStringLiteral("Install");
    case TEntryType::Uninstall: return QStringLiteral("Uninstall");
    default: return QStringLiteral("Action");
    }
}

double DateTimeToDays(const QDateTime& time)
{
    // Converted to local time first, because the queue stores local day numbers. The fraction is
    // the milliseconds since midnight divided by 86400000.
    const QDateTime local = time.toLocalTime();
    return static_cast<double>(kDayZero.daysTo(local.date())) + local.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime DaysToDateTime(double days)
{
    const double whole = std::floor(days);
    // The fraction is rounded to whole milliseconds and clamped. So 0.999999999 days rounds to
    // 86400000 ms and is clamped to 23:59:59.999 of the same day.
    qint64 ms = std::llround((days - whole) * 86400000.0);
    ms = std::clamp<qint64>(ms, 0, 86399999);
    return QDateTime(kDayZero.addDays(static_cast<qint64>(whole)), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)),
                     Qt::LocalTime);
}

QString HistoryLine(const TEntry& entry)
{
    // The number is always written with "." so that a change of the user's
    // locale does not make the queue unreadable.
    return QString::number(static_cast<int>(entry.EntryType)) + QLatin1Char(',')
        + QString::number(DateTimeToDays(entry.DateTime), 'f', 8) + QLatin1Char(',') + entry.Action + QLatin1Char(',')
        + entry.Data + QStringLiteral("\r\n");
}

std::optional<TEntry> ParseHistoryLine(const QString& line)
{
    const QStringList f = line.split(QLatin1Char(','));
    // Exactly four fields are required; a line with any other number of commas is skipped.
    if (f.size() != 4)
        return std::nullopt;
    bool ok = false;
    const int type = f[0].toInt(&ok);
    // Only the three TEntryType values are accepted. Infinite and NaN day numbers are rejected as
    // well, since DaysToDateTime cannot map them to a date.
    if (!ok || type < 0 || type > 2)
        return std::nullopt;
    const double days = f[1].toDouble(&ok);
    if (!ok || !std::isfinite(days))
        return std::nullopt;
    TEntry e;
    e.EntryType = static_cast<TEntryType>(type);
    e.DateTime = DaysToDateTime(days);
    e.Action = f[2];
    e.Data = f[3];
    return e;
}

// ---- TReporter ----------------------------------------------------------------

TReporter::TReporter()
    : fMachineID(GetLocalMachineID())
{
    THttpClientOptions options;
    // The token header goes to the statistics endpoint only.
    options.CredentialOrigins = {StatisticsServiceUrl()};
    // Every request watches the shared stop token, so ShutDownReports can cancel a post that is in
    // flight.
    options.Cancel = ReportCancellation();
    fHttp = std::make_unique<THttpSession>(options);
    fHttp->SetRequestContentType(QStringLiteral("application/json"));
}

TReporter::~TReporter() = default;

QString TReporter::GenerateHistory(const QList<TEntry>& entries)
{
    QString out;
    for (const TEntry& e : entries)
        out += HistoryLine(e);
    return out;
}

QString TReporter::BuildReportText(const QList<TEntry>& entries)
{
    // The body is JSON-like text with unquoted keys. Entries that are not actions leave out the
    // Action key.
    QString body = QStringLiteral("[\r\n");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const TEntry& e = entries[i];
        const QString date = e.DateTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (e.EntryType == TEntryType::Action)
            body += Format(QStringLiteral("{Type:\"%s\", Date:\"%s\", Action:\"%s\", Data:\"%s\"}"), EntryTypeName(e.EntryType),
                           date, e.Action, e.Data);
        else
            body += Format(QStringLiteral("{Type:\"%s\", Date:\"%s\", Data:\"%s\"}"), EntryTypeName(e.EntryType), date, e.Data);
        // Commas go only between entries; two entries give "[\r\n{...},\r\n{...}\r\n]".
        if (i + 1 < entries.size())
            body += QLatin1Char(',');
        body += QStringLiteral("\r\n");
    }
    body += QLatin1Char(']');
    return body;
}

QString TReporter::ReportUrl(const QString& ticket)
{
    return StatisticsServiceUrl() + QStringLiteral("/v1/report?ticket=") + ticket;
}

QByteArray TReporter::ReportKey(const QString& url)
{
    // The 16-byte MD5 digest of the URL is folded to 8 bytes, the DES key size, by XOR-ing its two
    // halves.
    const TBuffer digest = CreateMD5()->ComputeHash(url.toLatin1());
    return TBuffer::BitwiseXor(digest.Left(8), digest.Right(8)).Bytes();
}

bool TReporter::Post(const QList<TEntry>& entries, const TReportArgs& args)
{
    if (entries.isEmpty())
        return false;
    fHttp->SetUserAgent(Format(QStringLiteral("%s;pavix_desktop_windows/%s/%s/%s"), GetIEUserAgent(), args.SoftwareVersion,
                               fMachineID, args.Channel));
    if (!args.Token.isEmpty()) {
        // Custom headers are cleared before the auth header is added, so a reused reporter never
        // sends two. A post without a token keeps any header an earlier post set.
        fHttp->CustomHeader().clear();
        fHttp->AddHeader(QStringLiteral("auth: ") + args.Token);
    }
    return Post(BuildReportText(entries));
}

bool TReporter::Post(const QString& bodyText)
{
    try {
        // A fresh random 16-byte ticket per post makes each URL, and so each key, different.
        QByteArray ticketBytes(16, 0);
        CreateRandomNumberGenerator()->GetBytes(ticketBytes);
        const QString url = ReportUrl(TBuffer(ticketBytes).ToHexString());
        const TBuffer key(ReportKey(url));
        const IDESPtr des = CreateDES();
        des->SetCipherMode(TCipherMode::CBC);
        des->SetPaddingMode(TPaddingMode::PKCS7);
        des->SetKey(key);
        // The same 8 bytes serve as key and IV, and the ciphertext is posted as hex text.
        des->SetIV(key);
        const QByteArray hex = des->Encrypt(bodyText.toUtf8()).ToHexString().toLatin1();
        QBuffer request;
        request.setData(hex);
        request.open(QIODevice::ReadOnly);
        QBuffer answer;
        answer.open(QIODevice::ReadWrite);
        fHttp->Post(url, &request, &answer);
        // Only a reply of exactly "ok", quotes included and in any case, counts as delivered.
        return QString::fromUtf8(answer.data()).compare(QLatin1String("\"ok\""), Qt::CaseInsensitive) == 0;
    } catch (...) {
        // A report never fails its caller; the entry stays queued.
        return false;
    }
}

// ---- queue file ---------------------------------------------------------------

void FlushHistoryFile(const QString& folder, TReporter& reporter, const TReportArgs& args)
{
    const QString fileName = queueFile(folder);
    try {
        if (!QFileInfo::exists(fileName))
            return;
        // The entries are taken out of the queue under its lock and the lock
        // is let go before the post: a post may take as long as the network
        // lets it, and every other report would wait for it.
        QList<TEntry> entries;
        {
            QueueLock lock(folder);
            // Existence is checked again under the lock, because another thread or process may
            // have flushed the file in the meantime.
            if (!lock.IsLocked() || !QFileInfo::exists(fileName))
                return;
            // Lines that do not parse are lost when the file is removed.
            for (const QString& line : readLines(fileName)) {
                if (const auto e = ParseHistoryLine(line))
                    entries.append(*e);
            }
            // If the file cannot be removed, nothing is posted, so entries are never sent while
            // they are still queued.
            if (!QFile::remove(fileName))
                return;
        }
        if (entries.isEmpty() || reporter.Post(entries, args))
            return;
        // Not delivered: back to the head of the queue, before what other
        // reports queued meanwhile.
        QueueLock lock(folder);
        if (!lock.IsLocked())
            return;
        QByteArray queued;
        QFile f(fileName);
        if (f.exists() && f.open(QIODevice::ReadOnly)) {
            queued = f.readAll();
            f.close();
        }
        writeWhole(fileName, TReporter::GenerateHistory(entries) + QString::fromUtf8(queued));
    } catch (...) {
        // The queue stays as it is for the next report.
    }
}

void AppendHistory(const QString& folder, const TEntry& entry)
{
    const QString fileName = queueFile(folder);
    try {
        // The folder is created before locking, because the lock file lives next to the queue
        // file.
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QueueLock lock(folder);
        if (!lock.IsLocked())
            return;
        QByteArray old;
        QFile f(fileName);
        if (f.exists()) {
            // An existing file that cannot be read is left alone rather than replaced by this
            // entry alone.
            if (!f.open(QIODevice::ReadOnly))
                return;
            old = f.readAll();
            f.close();
        }
        // Old contents and the new line are written together while the lock is held, so no
        // concurrent append is lost.
        writeWhole(fileName, QString::fromUtf8(old) + HistoryLine(entry));
    } catch (...) {
        // Nothing of a report reaches the user.
    }
}

// ---- report threads -------------------------------------------------------------

void ExecuteStatThread(const TStatThreadArgs& args)
{
    try {
        TReportArgs report;
        QString channel;
        // Without installation info nothing is posted or queued.
        if (!ReadInstallationInfo(report.SoftwareVersion, channel))
            return;
        report.Channel = channel.isEmpty() ? QStringLiteral("Default") : channel;
        TReporter reporter;
        // Entries that fail the flush without a token are back in the queue, and the second flush
        // retries them with the auth header.
        FlushHistoryFile(args.LocalFilePath, reporter, report);
        report.Token = args.UserToken;
        if (!report.Token.isEmpty())
            FlushHistoryFile(args.LocalFilePath, reporter, report);
        TEntry entry;
        entry.EntryType = args.EntryType;
        entry.DateTime = QDateTime::currentDateTime();
        entry.Action = ReportingActionName(args.ActionType);
        entry.Data = args.Data;
        const bool posted = reporter.Post({entry}, report);
        if (!posted || args.WindowsShutdown)
            AppendHistory(args.LocalFilePath, entry);
    } catch (...) {
        // Reports are best effort and silent.
    }
}

namespace {

// The report threads that run without a waiting caller; shut-down joins them.
struct ReportThreads {
    std::mutex Lock;
    std::condition_variable Ended;
    // Threads started and not yet finished; each thread decrements it itself under Lock.
    int Running = 0;
    std::vector<std::thread> Threads;
    // Ids of threads that have finished but are not yet joined. A thread cannot join itself, so a
    // later caller reaps it.
    std::vector<std::thread::id> Finished;
    // Shared by every report's HTTP session. Once stopped it stays stopped until RestartReports
    // replaces it.
    std::stop_source Stop;

    // Joins the threads that have ended (their ids are in Finished).
    void ReapLocked()
    {
        for (auto it = Threads.begin(); it != Threads.end();) {
            if (std::find(Finished.begin(), Finished.end(), it->get_id()) != Finished.end()) {
                // join returns promptly: the thread pushed its id under Lock as its last step, so
                // only its return remains.
                it->join();
                it = Threads.erase(it);
            } else {
                ++it;
            }
        }
        Finished.clear();
    }
};

ReportThreads& reportThreads()
{
    static ReportThreads* threads = new ReportThreads(); // outlives every report thread
    return *threads;
}

} // namespace

std::stop_token ReportCancellation()
{
    return reportThreads().Stop.get_token();
}

void StartStatThread(TEntryType entryType, TReportingActionType actionType, const QString& token, bool windowsShutdown,
                     bool wait, const QString& data, const QString& localFilePath)
{
    TStatThreadArgs args;
    args.EntryType = entryType;
    args.ActionType = actionType;
    args.UserToken = token;
    args.WindowsShutdown = windowsShutdown;
    args.Data = data;
    args.LocalFilePath = localFilePath;
    try {
        if (wait) {
            // A waited report runs on its own thread and is joined here. It is not counted in
            // Running, so ShutDownReports never waits for it.
            std::thread t(ExecuteStatThread, args);
            t.join();
            return;
        }
        ReportThreads& r = reportThreads();
        std::lock_guard l(r.Lock);
        r.ReapLocked();
        // Checked under Lock, so no thread starts after ShutDownReports has requested stop.
        if (r.Stop.stop_requested())
            return; // shutting down: no new report
        ++r.Running;
        // args is captured by value because this frame returns before the thread runs.
        r.Threads.emplace_back([args] {
            ExecuteStatThread(args);
            ReportThreads& r = reportThreads();
            std::lock_guard l(r.Lock);
            --r.Running;
            // The id is pushed under Lock after the work is done, so a reaper that sees it joins a
            // thread that is about to end.
            r.Finished.push_back(std::this_thread::get_id());
            r.Ended.notify_all();
        });
    } catch (...) {
        // No thread, no report.
    }
}

void RestartReports()
{
    ReportThreads& r = reportThreads();
    std::lock_guard l(r.Lock);
    r.ReapLocked();
    // A fresh source lets later reports run; sessions built earlier keep the old, stopped token.
    r.Stop = std::stop_source();
}

bool ShutDownReports(std::chrono::milliseconds grace, std::chrono::milliseconds limit)
{
    ReportThreads& r = reportThreads();
    std::unique_lock l(r.Lock);
    const auto start = std::chrono::steady_clock::now();
    // A report that is under way (the quit report) gets its chance first.
    r.Ended.wait_until(l, start + grace, [&] { return r.Running == 0; });
    if (r.Running > 0) {
        // Cancelling aborts the posts under way, and the time left up to limit is given to them;
        // with 1000 and 2000 ms that is at most 1000 ms more.
        r.Stop.request_stop();
        r.Ended.wait_until(l, start + limit, [&] { return r.Running == 0; });
    }
    // Stop is requested again for the case where all threads ended within the grace time, so no
    // report starts afterwards.
    r.Stop.request_stop();
    r.ReapLocked();
    // A thread that did not end in time is left to the process's end.
    for (std::thread& t : r.Threads)
        t.detach();
    r.Threads.clear();
    // True when every counted thread ended within the limit.
    return r.Running == 0;
}

void SetReportingShutdownFlag(bool windowsShutdown)
{
    g_windowsShutdown = windowsShutdown;
}

void ReportInstall()
{
    // Each report takes the current token and shut-down flag at the moment it starts.
    StartStatThread(TEntryType::Install, ratNone, CurrentAuthToken(), g_windowsShutdown, false, QString(), GetCommonDataPath());
}

void ReportUninstall()
{
    StartStatThread(TEntryType::Uninstall, ratNone, CurrentAuthToken(), g_windowsShutdown, false, QString(), GetCommonDataPath());
}

void ReportAction(TReportingActionType action, const QString& data)
{
    StartStatThread(TEntryType::Action, action, CurrentAuthToken(), g_windowsShutdown, false, data, GetCommonDataPath());
}

} // namespace qx
