#pragma once

#include <QString>
#include <QStringList>

namespace qx {

// Base addresses of the services. Each is a setting: the launcher replaces
// the defaults with the per-user overrides before the first call. No
// trailing slash.
QString SyncBaseUrl();
void SetSyncBaseUrl(const QString& url);
QString FileServiceUrlPrefix();
void SetFileServiceUrlPrefix(const QString& url);
// The update service's API host, the web site and the statistics host.
QString UpdateServiceUrl();
void SetUpdateServiceUrl(const QString& url);
QString WebSiteUrl();
void SetWebSiteUrl(const QString& url);
QString StatisticsServiceUrl();
void SetStatisticsServiceUrl(const QString& url);
// Where feedback goes.
QString HelpServiceUrl();
void SetHelpServiceUrl(const QString& url);
// The provider's download server for the desktop's resource files (the tool
// bar's application lists, fetched from "<this>/res/<id>").
QString ResourceServiceUrl();
void SetResourceServiceUrl(const QString& url);
// Puts every base address back to its built-in default and rebuilds the table.
void ResetServiceUrls();

// The REST endpoints of the note service. "%s" stands for a remote ID (or
// several, joined with ","); fill it with TUrls::FormatIdUrl so the ID is
// percent-encoded where it enters the path.
struct TSyncUrls {
    QString BaseUrl;
    QString CreateCategoryUrl;
    QString UpdateCategoryUrlFormat;
    QString DeleteCategoryUrlFormat;
    QString CreateNoteUrl;
    QString ReadNoteUrlFormat;
    QString ReadNoteListUrlFormat;
    QString UpdateNoteUrlFormat;
    QString DeleteNoteUrlFormat;
    QString CreateAttachmentUrl;
    QString UpdateAttachmentUrlFormat;
    QString DeleteAttachmentUrlFormat;
    QString AccountAuthenticate;
    QString AccountActivate;
    QString AccountInfo;
    QString ListAllMetadata;
    // The passport sign-in: a user name and password give an access token.
    QString AccountSignIn;
};

// Fills the table from SyncBaseUrl().
void InitializeSyncUrls(TSyncUrls& table);
// Rebuilds the process-wide table from SyncBaseUrl().
void InitializeSyncUrls();
// A copy of the process-wide table.
TSyncUrls SyncUrls();

class TUrls {
public:
    // True when the url is an address of the file service: it starts with
    // FileServiceUrlPrefix (letters compared without regard to case) and the
    // prefix ends there at a host or path boundary.
    static bool IsFileServiceUrl(const QString& url);
    static QString GetAutoUpdateUrl(const QString& currentVersion);
    static QString GetFeedbackPostUrl();
    static QString GetPublicCategoryUrl(const QString& userID, const QString& categoryRemoteID);
    static QString GetPublicNoteUrl(const QString& userID, const QString& noteRemoteID);

    // The remote ID percent-encoded for one path segment.
    static QString EncodeId(const QString& remoteID);
    // The format with its "%s" replaced by the encoded ID.
    static QString FormatIdUrl(const QString& format, const QString& remoteID);
    // Scheme, host and port equal (default ports filled in, letters of scheme
    // and host compared without regard to case).
    static bool SameOrigin(const QString& a, const QString& b);
    // Origins that may receive the account's credentials (Authorization, the
    // file-service cookie): the note service and the file service.
    static QStringList CredentialOrigins();
};

} // namespace qx
