/*
 * Holds the process-wide base addresses of the services and the sync endpoint table built from
 * them, and derives the other service addresses on demand. Every base address lives in one Globals
 * object behind a read-write lock; the getters and setters reach their field through a member
 * pointer, and each setter strips trailing slashes. The endpoint table is built lazily from
 * SyncBaseUrl() by SyncUrls(), or rebuilt by InitializeSyncUrls() and ResetServiceUrls(). Setting
 * a base address does not rebuild the table, so call InitializeSyncUrls() after changing
 * SyncBaseUrl.
 */
#include "urls.h"

#include "core/lockedfields.h"

#include "model/notestore.h"

#include <QReadWriteLock>
#include <QUrl>

namespace qx {

namespace {

// Deployment values; every one of them can be replaced at start-up.
const char* const kDefaultSyncBase = "https://sync.qxnote.com";
const char* const kDefaultFileService = "https://file.qxnote.com";
const char* const kDefaultUpdateService = "https://api.qxnote.com";
const char* const kDefaultWebSite = "https://www.qxnote.com";
const char* const kDefaultStatistics = "https://stat.qxnote.com";
const char* const kDefaultHelpService = "https://help.qxnote.com";
const char* const kDefaultResourceService = "https://dl.qxnote.com";

// The single store for all addresses and the cached table. The lock guards every field below it,
// the table and its ready flag included.
struct Globals {
    QReadWriteLock lock;
    QString syncBase = QString::fromLatin1(kDefaultSyncBase);
    QString fileService = QString::fromLatin1(kDefaultFileService);
    QString updateService = QString::fromLatin1(kDefaultUpdateService);
    QString webSite = QString::fromLatin1(kDefaultWebSite);
    QString statistics = QString::fromLatin1(kDefaultStatistics);
    QString helpService = QString::fromLatin1(kDefaultHelpService);
    QString resourceService = QString::fromLatin1(kDefaultResourceService);
    // Stays stale after SetSyncBaseUrl until InitializeSyncUrls() runs again.
    TSyncUrls table;
    bool tableReady = false;
};

// A function-local static, so the store is built on first use whatever the order of static
// initialisation across files, including the builder registration below.
Globals& globals()
{
    static Globals g;
    return g;
}

// Takes a pointer to one QString member so one getter and one setter body serve all seven
// addresses.
QString read(QString Globals::*field)
{
    return ReadLocked(globals(), field);
}

void write(QString Globals::*field, const QString& value)
{
    WriteLocked(globals(), field, value);
}

QString withoutTrailingSlash(QString s)
{
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

int defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("https"))
        return 443;
    return -1;
}

// The note store names public addresses through this table; installed as
// soon as the table is part of the program.
const bool g_publicUrlBuilderInstalled = [] {
    // The flag chooses the address: true gives the public note URL, false the public category URL.
    SetPublicUrlBuilder([](bool isNote, const QString& userID, const QString& remoteID) {
        return isNote ? TUrls::GetPublicNoteUrl(userID, remoteID) : TUrls::GetPublicCategoryUrl(userID, remoteID);
    });
    return true;
}();

} // namespace

QString SyncBaseUrl() { return read(&Globals::syncBase); }
void SetSyncBaseUrl(const QString& url) { write(&Globals::syncBase, withoutTrailingSlash(url)); }
QString FileServiceUrlPrefix() { return read(&Globals::fileService); }
void SetFileServiceUrlPrefix(const QString& url) { write(&Globals::fileService, withoutTrailingSlash(url)); }
QString UpdateServiceUrl() { return read(&Globals::updateService); }
void SetUpdateServiceUrl(const QString& url) { write(&Globals::updateService, withoutTrailingSlash(url)); }
QString WebSiteUrl() { return read(&Globals::webSite); }
void SetWebSiteUrl(const QString& url) { write(&Globals::webSite, withoutTrailingSlash(url)); }
QString StatisticsServiceUrl() { return read(&Globals::statistics); }
void SetStatisticsServiceUrl(const QString& url) { write(&Globals::statistics, withoutTrailingSlash(url)); }
QString HelpServiceUrl() { return read(&Globals::helpService); }
void SetHelpServiceUrl(const QString& url) { write(&Globals::helpService, withoutTrailingSlash(url)); }
QString ResourceServiceUrl() { return read(&Globals::resourceService); }
void SetResourceServiceUrl(const QString& url) { write(&Globals::resourceService, withoutTrailingSlash(url)); }

// The defaults go through the setters like any override, so they are stored the same way, and the
// table is rebuilt at the end so it matches the restored sync base.
void ResetServiceUrls()
{
    SetSyncBaseUrl(QString::fromLatin1(kDefaultSyncBase));
    SetFileServiceUrlPrefix(QString::fromLatin1(kDefaultFileService));
    SetUpdateServiceUrl(QString::fromLatin1(kDefaultUpdateService));
    SetWebSiteUrl(QString::fromLatin1(kDefaultWebSite));
    SetStatisticsServiceUrl(QString::fromLatin1(kDefaultStatistics));
    SetHelpServiceUrl(QString::fromLatin1(kDefaultHelpService));
    SetResourceServiceUrl(QString::fromLatin1(kDefaultResourceService));
    InitializeSyncUrls();
}

void InitializeSyncUrls(TSyncUrls& t)
{
    t.BaseUrl = SyncBaseUrl() + QStringLiteral("/v1.2/");
    t.AccountAuthenticate = t.BaseUrl + QStringLiteral("account/pcauthenticate");
    t.AccountActivate = t.BaseUrl + QStringLiteral("account/activate");
    t.AccountInfo = t.BaseUrl + QStringLiteral("account/metadata");
    t.ListAllMetadata = t.BaseUrl + QStringLiteral("metadata-and-note-categories");
    t.AccountSignIn = t.BaseUrl + QStringLiteral("account/signin");
    t.CreateCategoryUrl = t.BaseUrl + QStringLiteral("note-category");
    t.UpdateCategoryUrlFormat = t.BaseUrl + QStringLiteral("note-category/%s");
    t.DeleteCategoryUrlFormat = t.BaseUrl + QStringLiteral("note-category/%s");
    t.CreateNoteUrl = t.BaseUrl + QStringLiteral("note");
    t.ReadNoteUrlFormat = t.BaseUrl + QStringLiteral("note/%s");
    t.ReadNoteListUrlFormat = t.BaseUrl + QStringLiteral("notes/%s");
    t.UpdateNoteUrlFormat = t.BaseUrl + QStringLiteral("note/%s");
    t.DeleteNoteUrlFormat = t.BaseUrl + QStringLiteral("note/%s");
    t.CreateAttachmentUrl = t.BaseUrl + QStringLiteral("note-attachment");
    t.UpdateAttachmentUrlFormat = t.BaseUrl + QStringLiteral("note-attachment/%s");
    // Deleting an attachment uses the same address as updating it.
    t.DeleteAttachmentUrlFormat = t.UpdateAttachmentUrlFormat;
}

// The table is filled in a local first and copied in under the write lock, so a reader never sees
// a half-filled table.
void InitializeSyncUrls()
{
    TSyncUrls t;
    InitializeSyncUrls(t);
    Globals& g = globals();
    QWriteLocker l(&g.lock);
    g.table = t;
    g.tableReady = true;
}

// Returns a copy, so callers keep a consistent table even if it is rebuilt while they use it.
TSyncUrls SyncUrls()
{
    Globals& g = globals();
    {
        QReadLocker l(&g.lock);
        if (g.tableReady)
            return g.table;
    }
    // Reached only before the first build; the read lock is dropped first because the rebuild
    // takes the write lock.
    InitializeSyncUrls();
    QReadLocker l(&g.lock);
    return g.table;
}

bool TUrls::IsFileServiceUrl(const QString& url)
{
    const QString prefix = FileServiceUrlPrefix();
    if (prefix.isEmpty() || !url.startsWith(prefix, Qt::CaseInsensitive))
        return false;
    // "https://file.host" must not accept "https://file.host.example.org".
    if (url.size() == prefix.size())
        return true;
    const QChar next = url.at(prefix.size());
    return next == QLatin1Char('/') || next == QLatin1Char('?') || next == QLatin1Char('#')
        || (next == QLatin1Char(':') && prefix.count(QLatin1Char(':')) == 1);
}

QString TUrls::GetAutoUpdateUrl(const QString& currentVersion)
{
    return UpdateServiceUrl() + QStringLiteral("/ClientUpdate.ashx?ClientType=desktop&CurrentVersion=") + currentVersion;
}

QString TUrls::GetFeedbackPostUrl()
{
    return HelpServiceUrl() + QStringLiteral("/feedback/post");
}

QString TUrls::GetPublicCategoryUrl(const QString& userID, const QString& categoryRemoteID)
{
    return WebSiteUrl() + QStringLiteral("/u/") + EncodeId(userID) + QStringLiteral("#/c/") + EncodeId(categoryRemoteID);
}

QString TUrls::GetPublicNoteUrl(const QString& userID, const QString& noteRemoteID)
{
    return WebSiteUrl() + QStringLiteral("/u/") + EncodeId(userID) + QStringLiteral("#/n/") + EncodeId(noteRemoteID);
}

QString TUrls::EncodeId(const QString& remoteID)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(remoteID));
}

// Replaces only the first "%s"; a format without one comes back unchanged. The ID is encoded, so
// "a/b" enters the path as "a%2Fb" and stays one segment.
QString TUrls::FormatIdUrl(const QString& format, const QString& remoteID)
{
    QString out = format;
    const qsizetype at = out.indexOf(QLatin1String("%s"));
    if (at >= 0)
        out.replace(at, 2, EncodeId(remoteID));
    return out;
}

bool TUrls::SameOrigin(const QString& a, const QString& b)
{
    const QUrl ua(a), ub(b);
    if (!ua.isValid() || !ub.isValid() || ua.host().isEmpty())
        return false;
    const QString sa = ua.scheme().toLower(), sb = ub.scheme().toLower();
    return sa == sb && ua.host().compare(ub.host(), Qt::CaseInsensitive) == 0
        && ua.port(defaultPort(sa)) == ub.port(defaultPort(sb));
}

// Read at call time, so it follows any overrides set since start-up.
QStringList TUrls::CredentialOrigins()
{
    return {SyncBaseUrl(), FileServiceUrlPrefix()};
}

} // namespace qx
