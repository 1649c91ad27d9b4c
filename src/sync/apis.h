#pragma once

#include "core/synctypedef.h"
#include "network.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stop_token>

class QIODevice;

namespace qx {

class THttpSession;
class THttpConnectionCache;
class TSyncableItem;
class TCategory;
class TNote;
class TAttachment;

// One remote category as the metadata answer gives it.
struct TRemoteCategoryInfo {
    QJsonObject fJson;
    QString RemoteID;
    QString RemoteVersion;
    QString Name;
    QString ParentRemoteID;
    TAccessLevel AccessLevel = alPrivate;
    TCategoryType CategoryType = ctNormal;

    // Reads "id", "version", "name", "parentId", "accessLevel", "type"; an
    // access level or type outside the wire names raises.
    static TRemoteCategoryInfo FromJson(const QJsonObject& o);
};

// One remote attachment; members are read from the answer on demand.
struct TRemoteAttachmentInfo {
    QJsonObject fJson;

    QString ID() const;
    QString Version() const;
    QString FileName() const;
    QString Type() const;
    QString Url() const;
    std::int64_t FileSize() const;
    QString Checksum() const;
    QString UploadTime() const;
};

// One remote note.
struct TRemoteNoteInfo {
    QJsonObject fJson;
    QString fCategoryRemoteID;
    QList<TRemoteAttachmentInfo> fAttachments;

    // Keeps the object, reads "categoryId" and wraps every element of
    // "attachments" (a missing array gives none).
    static TRemoteNoteInfo FromJson(const QJsonObject& o);
    QString ID() const;
    QString Version() const;
    QString Content() const;
    // The strings of "tags" joined with ", ".
    QString Tags() const;
    const QString& CategoryRemoteID() const { return fCategoryRemoteID; }
    const QList<TRemoteAttachmentInfo>& Attachments() const { return fAttachments; }
};

struct TRemoteMetadata {
    QList<TRemoteCategoryInfo> Categories;
    QHash<QString, QString> Notes; // remote ID -> version
};

struct TCategorySyncResult {
    QString RemoteID;
    QString RemoteVersion;
};

struct TNoteSyncResult {
    QString RemoteID;
    QString RemoteVersion;
};

struct TAttachmentSyncResult {
    std::optional<TRemoteAttachmentInfo> AttachmentInfo;
    QString NoteRemoteID;
    QString PreNoteVersion;
    QString NoteVersion;
};

class TSyncUtils {
public:
    // The value whose wire name equals the text, letters compared without
    // regard to case; otherwise EArgumentException.
    static TAccessLevel ParseAccessLevel(const QString& text);
    static TCategoryType ParseCategoryType(const QString& text);
    static TAttachmentType ParseAttachmentType(const QString& text);
    // yyyy-mm-ddThh:nn:ssZ of the moment (any time spec), in UTC.
    static QString ConvertDateTimeToString(const QDateTime& time);
    // An ISO 8601 time with any offset as a UTC date-time; invalid when the
    // text is not one.
    static QDateTime ConvertStringToDateTime(const QString& text);
};

// A session for one sync request: the monitor, the client's User-Agent and
// the Authorization line of the current token.
// The cancel token reaches the request in flight.
std::unique_ptr<THttpSession> CreateSyncSession(IProgressMonitorPtr monitor = nullptr, std::stop_token cancel = {});
// If-Match: "version:<RemoteVersion>".
void AddIfMatchHeader(THttpSession& session, const TSyncableItem& item);
// The remote IDs joined with ","; an empty list is a programming error.
QString JoinRemoteIDs(const QStringList& remoteIDs);
// The delete address of a category, note or attachment.
QString GetDeleteUrl(const TSyncableItem* item);
// The answer of an attachment upload or delete; EMalformedAnswer when it is
// not a JSON object.
TAttachmentSyncResult ParseAttachmentSyncResult(const QString& text);

// The client of the note service's sync interface. Keeps nothing between
// calls (but its open connections, when asked to); each call makes and
// frees its own session. Transport failures and
// statuses of 400 and above reach the caller as the HTTP client's
// exceptions; only deletes take 404 as done. An answer that is not the JSON
// the call needs (a page of a captive portal, an empty body, an object
// without "id" where one is required) raises EMalformedAnswer: the caller
// must leave its item as it was.
class TSyncApis {
public:
    // Requests stop as soon as the token fires, also in the middle.
    // With keepConnections the calls reuse their connections (one run of
    // calls after the other, as a sync worker makes them); they are closed
    // when the client goes.
    explicit TSyncApis(std::stop_token cancel = {}, bool keepConnections = false);
    ~TSyncApis();

    TRemoteMetadata GetRemoteMetadata();
    TCategorySyncResult CreateOrUpdateRemoteCategory(const TCategory* category, bool doCreate);
    void DeleteRemoteCategory(const TCategory* category);
    TRemoteNoteInfo GetRemoteNote(const QString& remoteID);
    QHash<QString, TRemoteNoteInfo> GetRemoteNoteList(const QStringList& remoteIDs);
    TNoteSyncResult CreateOrUpdateRemoteNote(const TNote* note, bool doCreate);
    // expectedSize > 0 caps the bytes written into the stream.
    void DoDownloadRemoteAttachment(const QString& fileUrl, QIODevice* data, IProgressMonitorPtr monitor,
                                    std::int64_t expectedSize = 0);
    // data may be null when the file is not sent (not a creation and the
    // data did not change).
    TAttachmentSyncResult DoCreateOrUpdateRemoteAttachment(const TAttachment* attachment, QIODevice* data, bool doCreate,
                                                           IProgressMonitorPtr monitor);
    std::optional<TAttachmentSyncResult> DeleteRemoteAttachment(const TAttachment* attachment);
    // DELETE with If-Match; the answer text, empty when the item was gone (404).
    QString DeleteRemoteEntity(const TSyncableItem* item);

private:
    std::unique_ptr<THttpSession> Session(IProgressMonitorPtr monitor = nullptr) const;
    std::stop_token fCancel;
    // One processor's calls follow each other: they reuse its connections.
    std::shared_ptr<THttpConnectionCache> fConnections;
};

// Rebuilds the categories so that every category follows its parent; a
// category that is its own parent, an orphan and a member of a parent cycle
// become private, normal roots at the head.
void OrderRemoteCategories(TRemoteMetadata& metadata);

} // namespace qx
