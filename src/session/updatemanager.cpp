/*
 * Checks for a newer client, downloads its installer and starts the install. StartCheckUpdate and
 * StartDownload each run one job on a single worker thread through runTask. fBusy keeps a second
 * job from starting, and each job's result is handed back to the object's thread, where the
 * signals are emitted. A shared terminate flag lets Cancel stop a download and drop a check's
 * result. The usual order is a check whose result LastInfo keeps, then a download of its address,
 * then InstallQuexa, which acts only on a file this run downloaded and verified.
 */
#include "session/updatemanager.h"

#include "core/logging.h"
#include "core/paths.h"
#include "sync/clientstrings.h"
#include "sync/httpsession.h"
#include "sync/urls.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <QUrl>
#include <QXmlStreamReader>

namespace qx {

namespace {

// Writes to the application log when there is one; without a logger the text is dropped.
void LogApp(const QString& text, bool error = false)
{
    if (auto* log = AppLogger()) {
        if (error)
            log->Error(text);
        else
            log->Info(text);
    }
}

// Reports the download's progress and lets Cancel cut the transfer.
class TDownloadMonitor : public IProgressMonitor {
public:
    // Runs on the download thread, so progress reaches the owner through queued calls; once the
    // flag is set, no more progress is posted.
    TDownloadMonitor(TUpdateManager* owner, std::shared_ptr<std::atomic_bool> terminate)
        : fOwner(owner), fTerminate(std::move(terminate))
    {
    }
    bool GetIsTerminated() const override { return fTerminate->load(); }
    void Terminate() override { fTerminate->store(true); }
    void BeginWork(std::int64_t total) override
    {
        fTotal = total;
        if (!GetIsTerminated())
            QMetaObject::invokeMethod(fOwner, [o = fOwner, total] { Q_EMIT o->DownloadStarted(total); }, Qt::QueuedConnection);
    }
    void Worked(std::int64_t done) override
    {
        if (!GetIsTerminated())
            QMetaObject::invokeMethod(fOwner, [o = fOwner, done, total = fTotal] { Q_EMIT o->DownloadProgress(done, total); }, Qt::QueuedConnection);
    }
    void EndWork() override {}

private:
    TUpdateManager* fOwner;
    std::shared_ptr<std::atomic_bool> fTerminate;
    std::int64_t fTotal = 0;
};

bool IsWebAddress(const QString& url)
{
    const QUrl u(url);
    return u.isValid() && !u.host().isEmpty() && (u.scheme() == QLatin1String("http") || u.scheme() == QLatin1String("https"));
}

// The desktop installs a Debian package with its package installer. Any
// other file handed to it (a ".desktop" launcher, a script) it may run, so
// only a file that is one by its content is kept: an "ar" archive whose
// first member is "debian-binary" with a format version.
bool IsDebianPackage(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Reads 72 bytes: the 8-byte archive magic, the 60-byte header of the first member and the
    // start of its data at offset 68. At least 70 are needed to see the two bytes of the version.
    const QByteArray head = f.read(8 + 60 + 4);
    if (head.size() < 8 + 60 + 2 || !head.startsWith("!<arch>\n"))
        return false;
    const QByteArray header = head.mid(8, 60);
    const QByteArray name = header.left(16);
    if (name != "debian-binary   " && name != "debian-binary/  ")
        return false;
    if (header.mid(58, 2) != "`\n")
        return false;
    return head.mid(68, 2) == "2.";
}

} // namespace

TUpdateManager::TUpdateManager(QObject* parent)
    : QObject(parent)
{
    // Registered so a TUpdateInfo can travel through queued signal connections.
    qRegisterMetaType<qx::TUpdateInfo>();
    // The default opener hands the file to the desktop; it can be replaced, and a null opener
    // makes InstallQuexa fail.
    OpenFile = [](const QString& file) { return QProcess::startDetached(QStringLiteral("xdg-open"), {file}); };
}

TUpdateManager::~TUpdateManager()
{
    // Raises the flag a running job watches before joining it.
    if (fTerminate)
        fTerminate->store(true);
    joinTask();
}

void TUpdateManager::joinTask()
{
    if (fTask.joinable())
        fTask.join();
}

// Reads the root, whatever its name, and its direct children only: the NeedUpdate attribute
// ("true" in any case), the value attributes of CurrentVersion and FileUrl, and Note's first text.
// For example <R NeedUpdate="TRUE"><CurrentVersion value="2.1"/></R> gives hasUpdate true and
// version 2.1. Fails on a reader error or when no root was seen.
bool TUpdateManager::ParseCheckUpdateData(const QByteArray& xml, TUpdateInfo& info)
{
    QXmlStreamReader reader(xml);
    bool inRoot = false;
    int depth = 0;
    QString current;
    bool rootSeen = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        // A DTD could name outside files or expand entities: never ours.
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return false;
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                rootSeen = true;
                inRoot = true;
                const QString need = reader.attributes().value(QLatin1String("NeedUpdate")).toString();
                info.hasUpdate = need.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            } else if (depth == 2 && inRoot) {
                current = reader.name().toString();
                if (current == QLatin1String("CurrentVersion"))
                    info.version = reader.attributes().value(QLatin1String("value")).toString();
                else if (current == QLatin1String("FileUrl"))
                    info.downloadUrl = reader.attributes().value(QLatin1String("value")).toString();
            }
        } else if (token == QXmlStreamReader::Characters && depth == 2 && current == QLatin1String("Note") && info.newFeatures.isEmpty()) {
            info.newFeatures = reader.text().toString();
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            // Back at the root's level, the child's name is forgotten, so text between children is
            // never taken as Note text.
            if (depth == 1)
                current.clear();
        }
    }
    if (reader.hasError() || !rootSeen)
        return false;
    // Without an update, the version, address and notes are cleared, so a caller never sees
    // details of an update it is not offered.
    if (!info.hasUpdate) {
        info.version.clear();
        info.downloadUrl.clear();
        info.newFeatures.clear();
    }
    return true;
}

TUpdateInfo TUpdateManager::CheckUpdateInfo()
{
    TUpdateInfo info;
    QString current = ClientFileVersion();
    if (current.isEmpty())
        current = QStringLiteral("1.0.0.0");
    LogApp(QStringLiteral("CheckUpdate start now,current Version:%1").arg(current));
    QByteArray answer;
    try {
        THttpSession http;
        QBuffer buffer(&answer);
        buffer.open(QIODevice::WriteOnly);
        http.Get(TUrls::GetAutoUpdateUrl(QString::fromLatin1(QUrl::toPercentEncoding(current))), &buffer);
    } catch (const std::exception& e) {
        LogApp(QStringLiteral("CheckUpdate http request Failed"), true);
        info.stepSucceed = false;
        return info;
    }
    info.stepSucceed = ParseCheckUpdateData(answer, info);
    if (!info.stepSucceed) {
        // An unreadable answer also forces hasUpdate off, since the parser may have set it before
        // failing.
        info.hasUpdate = false;
        return info;
    }
    if (!info.hasUpdate)
        LogApp(QStringLiteral("CheckUpdate done ,current version is latest."));
    return info;
}

void TUpdateManager::runTask(std::function<std::function<void()>()> work)
{
    // Waits for the previous worker to end; its job has already cleared fBusy, so at most its last
    // steps remain.
    joinTask();
    fBusy.store(true);
    fTask = std::thread([this, work = std::move(work)] {
        // The result reaches the main thread only once the task is no longer
        // busy: a download started in answer to a finished check must not be
        // dropped because the check's thread had not yet let go.
        std::function<void()> deliver = work();
        fBusy.store(false);
        QMetaObject::invokeMethod(this, [this, deliver = std::move(deliver)] {
            deliver();
            Q_EMIT TaskFinished();
        }, Qt::QueuedConnection);
    });
}

void TUpdateManager::StartCheckUpdate()
{
    if (fBusy.load())
        return;
    // A fresh flag for each check: a Cancel of an earlier job does not stop this one. Cancelling
    // this check makes its result vanish without any signal or change to LastInfo.
    fTerminate = std::make_shared<std::atomic_bool>(false);
    auto terminate = fTerminate;
    runTask([this, terminate] {
        const TUpdateInfo info = CheckUpdateInfo();
        return std::function<void()>([this, info, terminate] {
            if (terminate->load())
                return;
            SetLastInfo(info);
            Q_EMIT CheckFinished(info);
            if (info.hasUpdate) {
                LogApp(QStringLiteral("CheckUpdate the new version :%1").arg(info.version));
                Q_EMIT CheckHasUpdate(info);
            }
        });
    });
}

QString TUpdateManager::TemporaryFileName()
{
    return GetCommonDataPath() + QStringLiteral("Update.tmp");
}

QString TUpdateManager::InstallerFileName() const
{
    // The desktop picks the installer's handler by the file's type: the
    // only type kept is a Debian package, whatever the address names.
    return GetCommonDataPath() + QStringLiteral("Update.deb");
}

void TUpdateManager::StartDownload()
{
    if (fBusy.load())
        return;
    // The check's flag is reused unless it was cancelled or never made, so a download does not
    // start already stopped.
    if (!fTerminate || fTerminate->load())
        fTerminate = std::make_shared<std::atomic_bool>(false);
    // Cleared before the job starts, so InstallQuexa refuses while this download runs or after it
    // fails.
    fDownloaded.store(false);
    auto terminate = fTerminate;
    const QString url = LastInfo().downloadUrl;
    runTask([this, terminate, url] {
        bool ok = false;
        QString error;
        const QString temp = TemporaryFileName();
        if (!terminate->load()) {
            if (!IsWebAddress(url)) {
                error = QStringLiteral("下载地址无效");
            } else {
                LogApp(QStringLiteral("Download start now, url: %1").arg(url));
                QFile::remove(temp);
                QDir().mkpath(QFileInfo(temp).absolutePath());
                QFile file(temp);
                if (!file.open(QIODevice::WriteOnly)) {
                    error = file.errorString();
                } else {
                    try {
                        auto monitor = std::make_shared<TDownloadMonitor>(this, terminate);
                        THttpSession http(monitor);
                        http.Get(url, &file);
                        file.close();
                        // A download counts only when it was not cancelled, the file was written
                        // without error, and its content is a Debian package.
                        ok = !terminate->load() && file.error() == QFileDevice::NoError;
                        if (ok && !IsDebianPackage(temp)) {
                            ok = false;
                            error = QStringLiteral("下载失败");
                            LogApp(QStringLiteral("DownloadUpdate refused: the file is not a Debian package"), true);
                        }
                    } catch (const std::exception& e) {
                        error = QString::fromUtf8(e.what());
                        if (!terminate->load())
                            LogApp(QStringLiteral("DownloadUpdate failed"), true);
                    }
                }
                if (!ok)
                    QFile::remove(temp); // a cancelled or failed download leaves nothing behind
            }
        }
        if (ok)
            LogApp(QStringLiteral("Download Sucess"));
        // Stored on the worker before the result is posted, so InstallQuexa called from
        // DownloadFinished already sees it.
        fDownloaded.store(ok);
        return std::function<void()>(
            [this, ok, error] { Q_EMIT DownloadFinished(ok, error.isEmpty() && !ok ? QStringLiteral("下载失败") : error); });
    });
}

TUpdateInfo TUpdateManager::LastInfo() const
{
    std::lock_guard l(fInfoLock);
    return fUpdateInfo;
}

void TUpdateManager::SetLastInfo(const TUpdateInfo& info)
{
    std::lock_guard l(fInfoLock);
    fUpdateInfo = info;
}

void TUpdateManager::Cancel()
{
    // Only raises the flag: the download's monitor then reports itself terminated, and a check's
    // queued result is dropped. Nothing waits here.
    if (fTerminate)
        fTerminate->store(true);
}

bool TUpdateManager::InstallQuexa()
{
    // Only what this run downloaded whole: never a file left from before.
    if (!fDownloaded.load())
        return false;
    // The verified download is moved to its installer name, replacing an older one; when no
    // temporary file is there, the installer a previous call moved is used.
    const QString installer = InstallerFileName();
    if (QFile::exists(TemporaryFileName())) {
        QFile::remove(installer);
        if (!QFile::rename(TemporaryFileName(), installer))
            return false;
    }
    // Checked again because the installer on disk may not be the file that was verified; a file
    // that fails is deleted.
    if (!IsDebianPackage(installer)) {
        QFile::remove(installer);
        return false;
    }
    // Returns true once the opener has accepted the file; the install itself is not waited for.
    if (!OpenFile || !OpenFile(installer))
        return false;
    LogApp(QStringLiteral("Install quexa start now"));
    return true;
}

} // namespace qx
