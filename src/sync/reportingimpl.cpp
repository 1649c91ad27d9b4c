#include "reportingimpl.h"

#include "clientstrings.h"
#include "core/cryptography.h"
#include "core/format.h"
#include "core/paths.h"
#include "httpsession.h"
#include "urls.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

namespace qx {

namespace {

const QDate kDayZero(1899, 12, 30);
// A report thread waits this long for another one to finish with the queue.
constexpr int kQueueLockWaitMs = 30000;

std::atomic<bool> g_windowsShutdown{false};

QString queueFile(const QString& folder)
{
    QString f = folder;
    if (!f.isEmpty() && !f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return f + QStringLiteral("history.data");
}

// The queue file's lock, shared by the report threads of every process.
class QueueLock {
public:
    explicit QueueLock(const QString& folder)
        : fThreads(threadMutex())
        , fLock(queueFile(folder) + QStringLiteral(".lock"))
    {
        fLock.setStaleLockTime(2 * kQueueLockWaitMs);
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
    std::lock_guard<std::mutex> fThreads;
    QLockFile fLock;
    bool fLocked = false;
};

QStringList readLines(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(fileName);
    QStringList lines;
    for (QString line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// Replaces the whole file at once: a reader never sees half of it.
void writeWhole(const QString& fileName, const QString& text)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EFOpenError(fileName);
    f.write(text.toUtf8());
    if (!f.commit())
        throw EWriteError(fileName);
}

} // namespace

QString ReportingActionName(TReportingActionType action)
{
    static const char* const names[] = {"None", "Launch", "Login", "RegisterAccount", "CreateNote", "HideToolbar", "Quit", "NoteCount"};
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
    const QDateTime local = time.toLocalTime();
    return static_cast<double>(kDayZero.daysTo(local.date())) + local.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime DaysToDateTime(double days)
{
    const double whole = std::floor(days);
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
    if (f.size() != 4)
        return std::nullopt;
    bool ok = false;
    const int type = f[0].toInt(&ok);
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
    QString body = QStringLiteral("[\r\n");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const TEntry& e = entries[i];
        const QString date = e.DateTime.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (e.EntryType == TEntryType::Action)
            body += Format(QStringLiteral("{Type:\"%s\", Date:\"%s\", Action:\"%s\", Data:\"%s\"}"), EntryTypeName(e.EntryType),
                           date, e.Action, e.Data);
        else
            body += Format(QStringLiteral("{Type:\"%s\", Date:\"%s\", Data:\"%s\"}"), EntryTypeName(e.EntryType), date, e.Data);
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
        fHttp->CustomHeader().clear();
        fHttp->AddHeader(QStringLiteral("auth: ") + args.Token);
    }
    return Post(BuildReportText(entries));
}

bool TReporter::Post(const QString& bodyText)
{
    try {
        QByteArray ticketBytes(16, 0);
        CreateRandomNumberGenerator()->GetBytes(ticketBytes);
        const QString url = ReportUrl(TBuffer(ticketBytes).ToHexString());
        const TBuffer key(ReportKey(url));
        const IDESPtr des = CreateDES();
        des->SetCipherMode(TCipherMode::CBC);
        des->SetPaddingMode(TPaddingMode::PKCS7);
        des->SetKey(key);
        des->SetIV(key);
        const QByteArray hex = des->Encrypt(bodyText.toUtf8()).ToHexString().toLatin1();
        QBuffer request;
        request.setData(hex);
        request.open(QIODevice::ReadOnly);
        QBuffer answer;
        answer.open(QIODevice::ReadWrite);
        fHttp->Post(url, &request, &answer);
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
        // Held across the post, so that an entry appended meanwhile by another
        // report is not overwritten by the rest of this one.
        QueueLock lock(folder);
        if (!lock.IsLocked() || !QFileInfo::exists(fileName))
            return;
        QList<TEntry> entries;
        for (const QString& line : readLines(fileName)) {
            if (const auto e = ParseHistoryLine(line))
                entries.append(*e);
        }
        if (reporter.Post(entries, args))
            entries.clear();
        if (entries.isEmpty())
            QFile::remove(fileName);
        else
            writeWhole(fileName, TReporter::GenerateHistory(entries));
    } catch (...) {
        // The queue stays as it is for the next report.
    }
}

void AppendHistory(const QString& folder, const TEntry& entry)
{
    const QString fileName = queueFile(folder);
    try {
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        QueueLock lock(folder);
        if (!lock.IsLocked())
            return;
        QByteArray old;
        QFile f(fileName);
        if (f.exists()) {
            if (!f.open(QIODevice::ReadOnly))
                return;
            old = f.readAll();
            f.close();
        }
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
        if (!ReadInstallationInfo(report.SoftwareVersion, channel))
            return;
        report.Channel = channel.isEmpty() ? QStringLiteral("Default") : channel;
        TReporter reporter;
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
        std::thread t(ExecuteStatThread, args);
        if (wait)
            t.join();
        else
            t.detach();
    } catch (...) {
        // No thread, no report.
    }
}

void SetReportingShutdownFlag(bool windowsShutdown)
{
    g_windowsShutdown = windowsShutdown;
}

void ReportInstall()
{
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
