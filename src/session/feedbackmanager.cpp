/*
 * Queues user feedback in a small ini file and uploads it to the feedback endpoint on worker
 * threads. SaveFeedbackInfo raises the count in the FeedBack section and writes the entry under a
 * new FeedBack<n> section with succ=0. LoadUnSendFeedbackInfo walks the sections above a given id
 * for entries still at succ=0. PostFeedback sends one entry as JSON in a multipart form and sets
 * succ to 1 when the endpoint accepts it. Each read-modify-write of the queue file holds one
 * process-wide mutex. StartUpload and StartSendUnsent start threads that the destructor joins
 * after NotifyExit.
 */
#include "session/feedbackmanager.h"

#include "platform/exceptions.h"
#include "core/paths.h"
#include "core/utils.h"
#include "model/currentuser.h"
#include "sync/clientstrings.h"
#include "sync/httpsession.h"
#include "sync/urls.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QPair>
#include <QSysInfo>
#include <QTextStream>

#include <cmath>

namespace qx {

namespace {

QMutex& queueLock()
{
    static QMutex m;
    return m;
}

// Set by SetBrowserVersion and read by CollectSystemInfo; queueLock does not guard it.
QString& browserVersion()
{
    static QString v;
    return v;
}

// The queue and contact files are small ini files; kept in file order and
// rewritten whole through a temporary file, so a crash never leaves half a
// queue behind.
class TSmallIni {
public:
    // A missing or unreadable file gives an empty ini, so the first Save creates it.
    explicit TSmallIni(QString file) : fFile(std::move(file))
    {
        QFile f(fFile);
        if (!f.open(QIODevice::ReadOnly))
            return;
        QString section;
        for (const QString& raw : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
            const QString line = raw.trimmed();
            // Blank lines and lines starting with ';' are skipped.
            if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
                continue;
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
                section = line.mid(1, line.size() - 2);
                // Names compare without case, so a repeated header reopens the first section of
                // that name.
                if (find(section) < 0)
                    fSections.append({section, {}});
                continue;
            }
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            // A line with no '=', a leading '=' (empty key), or no section before it is dropped.
            if (eq <= 0 || section.isEmpty())
                continue;
            const QString key = line.left(eq).trimmed();
            // A key is added only when Value finds none, so the first of duplicate keys wins.
            if (Value(section, key, QString(), nullptr).isNull())
                fSections[find(section)].second.append({key, line.mid(eq + 1).trimmed()});
        }
    }

    // Section and key match without regard to case; found tells an absent key apart from one whose
    // value equals def.
    QString Value(const QString& section, const QString& key, const QString& def, bool* found = nullptr) const
    {
        const int s = find(section);
        if (s >= 0)
            for (const auto& kv : fSections[s].second)
                if (kv.first.compare(key, Qt::CaseInsensitive) == 0) {
                    if (found)
                        *found = true;
                    return kv.second;
                }
        if (found)
            *found = false;
        return def;
    }

    // The first spelling of section and key is kept; only the value changes.
    void SetValue(const QString& section, const QString& key, const QString& value)
    {
        int s = find(section);
        if (s < 0) {
            fSections.append({section, {}});
            s = static_cast<int>(fSections.size()) - 1;
        }
        for (auto& kv : fSections[s].second)
            if (kv.first.compare(key, Qt::CaseInsensitive) == 0) {
                kv.second = value;
                return;
            }
        fSections[s].second.append({key, value});
    }

    bool Save() const
    {
        // The folder is created first so that the first entry can be written.
        QDir().mkpath(QFileInfo(fFile).absolutePath());
        QByteArray out;
        for (const auto& s : fSections) {
            // Written with CRLF line ends; the reader splits on '\n' and trims, so it reads either
            // kind.
            out += '[' + s.first.toUtf8() + "]\r\n";
            for (const auto& kv : s.second)
                out += kv.first.toUtf8() + '=' + kv.second.toUtf8() + "\r\n";
        }
        try {
            // Whole or not at all: the feedback already waiting stays.
            SaveFileWhole(fFile, out);
        } catch (const EStreamError&) {
            return false;
        }
        // Owner read and write only, since the entries hold contact details.
        QFile::setPermissions(fFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    }

    QList<QString> Sections() const
    {
        QList<QString> r;
        for (const auto& s : fSections)
            r.append(s.first);
        return r;
    }

private:
    // Linear search without regard to case; -1 when absent.
    int find(const QString& section) const
    {
        for (int i = 0; i < fSections.size(); ++i)
            if (fSections[i].first.compare(section, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    QString fFile;
    QList<QPair<QString, QList<QPair<QString, QString>>>> fSections;
};

QString JsonText(const QString& s)
{
    // A one-element array renders the string with JSON's escapes.
    QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    // Stripping the brackets from ["..."] leaves the JSON string with its quotes, ready for
    // PostFeedback's template.
    return QString::fromUtf8(a.mid(1, a.size() - 2));
}

// Whole days since 30 December 1899, to the nearest day.
int DayNumber(const QDateTime& local)
{
    const qint64 days = QDate(1899, 12, 30).daysTo(local.date());
    // Days from a fixed base, plus one from noon on: 11:59 keeps the day, 12:00 rounds up.
    return static_cast<int>(days + (local.time().msecsSinceStartOfDay() >= 12 * 3600 * 1000 ? 1 : 0));
}

void MarkSent(int id)
{
    // The file is read again under the lock, so an entry saved meanwhile by another thread
    // survives the rewrite.
    QMutexLocker lock(&queueLock());
    TSmallIni ini(GetFeedbackFileName());
    ini.SetValue(QStringLiteral("FeedBack") + QString::number(id), QStringLiteral("succ"), QStringLiteral("1"));
    ini.Save();
}

} // namespace

TFeedbackManager::TFeedbackManager(QObject* parent)
    : QObject(parent)
{
}

TFeedbackManager::~TFeedbackManager()
{
    // The stop flag is raised before the join, so an upload that has not started posting skips its
    // request; one already posting is waited for.
    NotifyExit();
    WaitForUploads();
}

void TFeedbackManager::SetBrowserVersion(const QString& version)
{
    browserVersion() = version;
}

QString TFeedbackManager::EncodeLineBreaks(const QString& text)
{
    QString r = text;
    r.replace(QLatin1Char('\r'), QLatin1String("#13"));
    // A line break would end the ini line, so \r and \n are stored as #13 and #10.
    r.replace(QLatin1Char('\n'), QLatin1String("#10"));
    return r;
}

QString TFeedbackManager::DecodeLineBreaks(const QString& text)
{
    QString r = text;
    r.replace(QLatin1String("#10"), QLatin1String("\n"));
    r.replace(QLatin1String("#13"), QLatin1String("\r"));
    return r;
}

void TFeedbackManager::CollectSystemInfo()
{
    if (!browserVersion().isEmpty())
        fFeedbackInfo.fBrowser = browserVersion();
    // Product name, kernel type and kernel version, joined with spaces.
    fFeedbackInfo.fOs = QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    fFeedbackInfo.fFeedbackType = 1;
    fFeedbackInfo.fFeedbackStatus = TFeedbackStatus::UnHandle;
    if (!ClientFileVersion().isEmpty())
        fFeedbackInfo.fVerion = ClientFileVersion();
    fFeedbackInfo.fProduct = QStringLiteral("QxNote");
}

int TFeedbackManager::SaveFeedbackInfo()
{
    QMutexLocker lock(&queueLock());
    TSmallIni ini(GetFeedbackFileName());
    // A missing count reads as 0, so the first entry is FeedBack1; each save takes count+1, and an
    // id is never used twice.
    const int n = ini.Value(QStringLiteral("FeedBack"), QStringLiteral("count"), QStringLiteral("0")).toInt() + 1;
    fFeedbackInfo.fID = n;
    ini.SetValue(QStringLiteral("FeedBack"), QStringLiteral("count"), QString::number(n));
    const QString section = QStringLiteral("FeedBack") + QString::number(n);
    // Encoded so that a description with line breaks stays on one ini line.
    ini.SetValue(section, QStringLiteral("content"), EncodeLineBreaks(fFeedbackInfo.fDesc));
    ini.SetValue(section, QStringLiteral("qq"), fFeedbackInfo.fQQ);
    ini.SetValue(section, QStringLiteral("mail"), fFeedbackInfo.fEmail);
    ini.SetValue(section, QStringLiteral("uid"), fFeedbackInfo.fUserID);
    ini.SetValue(section, QStringLiteral("nick"), fFeedbackInfo.fNickName);
    // Stored but not read back by LoadUnSendFeedbackInfo.
    ini.SetValue(section, QStringLiteral("day"), QString::number(DayNumber(QDateTime::currentDateTime())));
    ini.SetValue(section, QStringLiteral("succ"), QStringLiteral("0"));
    // Throws instead of answering an id for an entry that is not on disk.
    if (!ini.Save())
        throw std::runtime_error("The feedback could not be queued.");
    return n;
}

int TFeedbackManager::LoadUnSendFeedbackInfo(int afterID)
{
    QMutexLocker lock(&queueLock());
    TSmallIni ini(GetFeedbackFileName());
    const int count = ini.Value(QStringLiteral("FeedBack"), QStringLiteral("count"), QStringLiteral("0")).toInt();
    // Starts one above afterID and at least at 1; e.g. afterID 3 with count 5 looks at 4 and 5.
    for (int n = std::max(1, afterID + 1); n <= count; ++n) {
        const QString section = QStringLiteral("FeedBack") + QString::number(n);
        bool found = false;
        const QString succ = ini.Value(section, QStringLiteral("succ"), QString(), &found);
        // Skips sections without succ and those whose succ is non-zero.
        if (!found || succ.toInt() != 0)
            continue;
        fFeedbackInfo.fDesc = DecodeLineBreaks(ini.Value(section, QStringLiteral("content"), QString()));
        fFeedbackInfo.fQQ = ini.Value(section, QStringLiteral("qq"), QString());
        fFeedbackInfo.fEmail = ini.Value(section, QStringLiteral("mail"), QString());
        fFeedbackInfo.fUserID = ini.Value(section, QStringLiteral("uid"), QString());
        fFeedbackInfo.fNickName = ini.Value(section, QStringLiteral("nick"), QString());
        // fID lets PostFeedback mark this entry sent.
        fFeedbackInfo.fID = n;
        return n;
    }
    // 0: nothing unsent above afterID.
    return 0;
}

bool TFeedbackManager::PostFeedback(const TFeedbackInfo& info)
{
    // The strings are escaped by JsonText; the two numbers fill %10 and %11 through the later arg
    // calls.
    const QString json = QStringLiteral("{\"desc\":%1,\"browser\":%2,\"email\":%3,\"os\":%4,\"qq\":%5,\"userid\":%6,"
                                        "\"nickname\":%7,\"version\":%8,\"product\":%9,\"type\":%10,\"status\":%11}")
                             .arg(JsonText(info.fDesc), JsonText(info.fBrowser), JsonText(info.fEmail), JsonText(info.fOs),
                                  JsonText(info.fQQ), JsonText(info.fUserID), JsonText(info.fNickName), JsonText(info.fVerion),
                                  JsonText(info.fProduct))
                             .arg(int(info.fFeedbackType))
                             .arg(static_cast<int>(info.fFeedbackStatus));
    QString answer;
    int code = 0;
    // Any std::exception from the session or the URL counts as not sent.
    try {
        THttpSession http;
        if (!ClientUserAgent().isEmpty())
            http.SetUserAgent(ClientUserAgent());
        TMultipartFormData form;
        form.AddFormField(QStringLiteral("data"), json.toUtf8(), QStringLiteral("text/plain"), QStringLiteral("utf-8"));
        QByteArray body;
        QBuffer response(&body);
        response.open(QIODevice::WriteOnly);
        http.Post(TUrls::GetFeedbackPostUrl(), form, &response);
        answer = QString::fromUtf8(body);
        code = http.ResponseCode();
    } catch (const std::exception&) {
        // Not sent: the entry stays in the queue for the next run.
        return false;
    }
    // Accepted only on a 2xx status with a body containing '1'; e.g. a 200 whose body has no '1'
    // leaves the entry queued.
    const bool accepted = code >= 200 && code < 300 && answer.contains(QLatin1Char('1'));
    // Only an entry taken from the queue (fID above 0) is marked.
    if (accepted && info.fID > 0)
        MarkSent(info.fID);
    return accepted;
}

void TFeedbackManager::StartUpload()
{
    // A blank or whitespace-only description starts no thread, and UploadFinished is not emitted.
    if (fFeedbackInfo.fDesc.trimmed().isEmpty())
        return;
    // Each upload gets a fresh flag, and NotifyExit sets only the latest one.
    fTerminate = std::make_shared<std::atomic_bool>(false);
    auto terminate = fTerminate;
    // Copied so that the thread never reads fFeedbackInfo while the caller changes it.
    const TFeedbackInfo info = fFeedbackInfo;
    ++fUploadings;
    fThreads.emplace_back([this, terminate, info] {
        bool accepted = false;
        if (!terminate->load())
            accepted = PostFeedback(info);
        --fUploadings;
        // Queued to this object's thread, so UploadFinished is emitted there and not on the
        // worker.
        QMetaObject::invokeMethod(this, [this, accepted] { Q_EMIT UploadFinished(accepted); }, Qt::QueuedConnection);
    });
}

int TFeedbackManager::QueuedCount()
{
    QMutexLocker lock(&queueLock());
    TSmallIni ini(GetFeedbackFileName());
    return ini.Value(QStringLiteral("FeedBack"), QStringLiteral("count"), QStringLiteral("0")).toInt();
}

void TFeedbackManager::StartSendUnsent()
{
    // Fixed now, on the caller's thread: a feedback the user writes while
    // this runs is its window's to send, not sent a second time from here.
    const int upToID = QueuedCount();
    ++fUploadings;
    fThreads.emplace_back([this, upToID] {
        // SendUnsentFeedback uses its own manager, so this object's fFeedbackInfo is left alone.
        SendUnsentFeedback(upToID);
        --fUploadings;
    });
}

void TFeedbackManager::NotifyExit()
{
    if (fTerminate)
        fTerminate->store(true);
}

void TFeedbackManager::WaitForUploads()
{
    for (auto& t : fThreads)
        if (t.joinable())
            t.join();
    // Cleared so that a later call does not join the same threads again.
    fThreads.clear();
}

void TFeedbackManager::ReadContact(QString& email, QString& qq)
{
    // Read without queueLock; the contact file is separate from the queue.
    TSmallIni ini(GetFeedbackUserFileName());
    email = ini.Value(QStringLiteral("User"), QStringLiteral("Email"), QString());
    qq = ini.Value(QStringLiteral("User"), QStringLiteral("QQ"), QString());
}

void TFeedbackManager::WriteContact(const QString& email, const QString& qq)
{
    TSmallIni ini(GetFeedbackUserFileName());
    ini.SetValue(QStringLiteral("User"), QStringLiteral("Email"), email);
    ini.SetValue(QStringLiteral("User"), QStringLiteral("QQ"), qq);
    ini.Save();
}

int SendUnsentFeedback(int upToID)
{
    // No thread is started on this manager, so its destructor has nothing to join.
    TFeedbackManager manager;
    int accepted = 0;
    // Each entry is tried once per run, so one the endpoint keeps refusing
    // cannot hold the run.
    for (int id = manager.LoadUnSendFeedbackInfo(0); id > 0 && (upToID < 0 || id <= upToID);
         id = manager.LoadUnSendFeedbackInfo(id)) {
        // A blank entry stays unsent and is skipped at every run.
        if (manager.Info().fDesc.trimmed().isEmpty())
            continue;
        // Fills in browser, OS, version and product, which the queue does not store.
        manager.CollectSystemInfo();
        if (TFeedbackManager::PostFeedback(manager.Info()))
            ++accepted;
    }
    return accepted;
}

} // namespace qx
