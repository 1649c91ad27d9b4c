/*
 * Implements the client side of the note service's sync interface: it turns JSON answers into
 * remote category, note and attachment records, maps wire names to enums, builds authorized HTTP
 * sessions, and sends the create, update, read and delete requests. Each TSyncApis call makes a
 * fresh session through Session(); the calls share only the cancel token and an optional
 * connection cache. Uploads and reads check that the answer carries the ID (and version) the
 * caller will store, and raise EMalformedAnswer otherwise. OrderRemoteCategories rewrites the
 * category list of a TRemoteMetadata so that parents come before their children.
 */
#include "apis.h"

#include "api_category.h"
#include "api_note.h"
#include "clientstrings.h"
#include "httpsession.h"
#include "model/models.h"
#include "sync/syncexceptions.h"
#include "urls.h"
#include "core/format.h"
#include "core/utils.h"

#include <QBuffer>
#include <QJsonArray>
#include <QTimeZone>

namespace qx {

namespace {

// The result is the index of the matching name cast to E, so the names array must list the wire
// names in the enum's value order; a match at names[2] gives E(2).
template <typename E, size_t N>
E parseWireName(const char* const (&names)[N], const QString& text, const char* message)
{
    for (size_t i = 0; i < N; ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return static_cast<E>(i);
    }
    // Text that matches no name raises, so one unknown value in an answer stops the whole parse
    // that reads it.
    throw EArgumentException(Format(QString::fromLatin1(message), text));
}

// Only the parent lookups in OrderRemoteCategories use this case-insensitive match;
// removeFirstWithId and the self-parent test compare exactly.
bool sameIdText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Works on a copy taken by value; clearing the parent makes the category a root, and its access
// level and type are forced as well.
TRemoteCategoryInfo asPrivateRoot(TRemoteCategoryInfo c)
{
    c.ParentRemoteID.clear();
    c.AccessLevel = alPrivate;
    c.CategoryType = ctNormal;
    return c;
}

// Removes only the first exact match, so a duplicated ID leaves its other entries in the list for
// a later pass.
void removeFirstWithId(QList<TRemoteCategoryInfo>& list, const QString& remoteID)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].RemoteID == remoteID) {
            list.removeAt(i);
            return;
        }
    }
}

// The start of an answer, for error texts.
QString answerHead(const QString& text)
{
    // The text passes through WithoutSecrets and has its whitespace collapsed before it is cut; a
    // 200-character page yields its first 80 characters plus "...".
    const QString t = WithoutSecrets(text).simplified();
    if (t.isEmpty())
        return QStringLiteral("(empty)");
    return t.size() > 80 ? t.left(80) + QStringLiteral("...") : t;
}

// The "id" and "version" of an upload's answer; both must be there, or the
// item would be stored as sent under no identity.
std::pair<QString, QString> requireIdAndVersion(const QString& text, const char* what)
{
    // A non-object answer gives an empty object here, so id and version come out empty and the
    // same check below reports it.
    const QJsonValue v = ParseJson(text);
    const QJsonObject o = v.toObject();
    const QString id = JsonString(o, QStringLiteral("id"));
    const QString version = JsonString(o, QStringLiteral("version"));
    if (!v.isObject() || id.isEmpty() || version.isEmpty()) {
        throw EMalformedAnswer(QStringLiteral("The %1 answer lacks its \"id\" or \"version\": %2")
                                   .arg(QLatin1String(what), answerHead(text)));
    }
    return {id, version};
}

} // namespace

// ---- records ---------------------------------------------------------------

TRemoteCategoryInfo TRemoteCategoryInfo::FromJson(const QJsonObject& o)
{
    // The whole object is kept in fJson. An access level or type text outside the wire names
    // throws out of this call, and so out of GetRemoteMetadata.
    TRemoteCategoryInfo c;
    c.fJson = o;
    c.RemoteID = JsonString(o, QStringLiteral("id"));
    c.RemoteVersion = JsonString(o, QStringLiteral("version"));
    c.Name = JsonString(o, QStringLiteral("name"));
    c.ParentRemoteID = JsonString(o, QStringLiteral("parentId"));
    c.AccessLevel = TSyncUtils::ParseAccessLevel(JsonString(o, QStringLiteral("accessLevel")));
    c.CategoryType = TSyncUtils::ParseCategoryType(JsonString(o, QStringLiteral("type")));
    return c;
}

// These accessors read fJson again on every call; nothing is cached.
QString TRemoteAttachmentInfo::ID() const { return JsonString(fJson, QStringLiteral("id")); }
QString TRemoteAttachmentInfo::Version() const { return JsonString(fJson, QStringLiteral("version")); }
QString TRemoteAttachmentInfo::FileName() const { return JsonString(fJson, QStringLiteral("filename")); }
QString TRemoteAttachmentInfo::Type() const { return JsonString(fJson, QStringLiteral("type")); }
QString TRemoteAttachmentInfo::Url() const { return JsonString(fJson, QStringLiteral("url")); }
std::int64_t TRemoteAttachmentInfo::FileSize() const { return JsonInt64(fJson, QStringLiteral("filesize")); }
QString TRemoteAttachmentInfo::Checksum() const { return JsonString(fJson, QStringLiteral("checksum")); }
QString TRemoteAttachmentInfo::UploadTime() const { return JsonString(fJson, QStringLiteral("uploadTime")); }

TRemoteNoteInfo TRemoteNoteInfo::FromJson(const QJsonObject& o)
{
    TRemoteNoteInfo n;
    n.fJson = o;
    // An element of "attachments" that is not an object becomes an empty object whose ID() is
    // empty, and the callers skip such entries.
    n.fCategoryRemoteID = JsonString(o, QStringLiteral("categoryId"));
    for (const QJsonValue& a : o.value(QStringLiteral("attachments")).toArray())
        n.fAttachments.append(TRemoteAttachmentInfo{a.toObject()});
    return n;
}

QString TRemoteNoteInfo::ID() const { return JsonString(fJson, QStringLiteral("id")); }
QString TRemoteNoteInfo::Version() const { return JsonString(fJson, QStringLiteral("version")); }
QString TRemoteNoteInfo::Content() const { return JsonString(fJson, QStringLiteral("content")); }

QString TRemoteNoteInfo::Tags() const
{
    QStringList tags;
    // A tag that is not a string becomes an empty string, so ["a", 5] gives "a, ".
    for (const QJsonValue& t : fJson.value(QStringLiteral("tags")).toArray())
        tags.append(t.toString());
    return tags.join(QStringLiteral(", "));
}

// ---- TSyncUtils -------------------------------------------------------------

TAccessLevel TSyncUtils::ParseAccessLevel(const QString& text)
{
    return parseWireName<TAccessLevel>(AccessLevelNames, text, "Unknown access level: %s");
}

TCategoryType TSyncUtils::ParseCategoryType(const QString& text)
{
    return parseWireName<TCategoryType>(CategoryTypeNames, text, "Unknown category type: %s");
}

TAttachmentType TSyncUtils::ParseAttachmentType(const QString& text)
{
    return parseWireName<TAttachmentType>(AttachmentTypeNames, text, "Unknown attachment type: %s");
}

QString TSyncUtils::ConvertDateTimeToString(const QDateTime& time)
{
    // Milliseconds are dropped; the 'T' and 'Z' in the pattern are written as they stand.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QDateTime TSyncUtils::ConvertStringToDateTime(const QString& text)
{
    // Surrounding whitespace is trimmed first; text that does not parse gives a null QDateTime
    // rather than an exception.
    const QDateTime t = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

// ---- support ----------------------------------------------------------------

std::unique_ptr<THttpSession> CreateSyncSession(IProgressMonitorPtr monitor, std::stop_token cancel)
{
    // The session gets the cancel token, the User-Agent and the current Authorization header
    // before any request is made on it.
    auto session = std::make_unique<THttpSession>(std::move(monitor));
    session->SetCancellation(std::move(cancel));
    session->SetUserAgent(ClientUserAgent());
    session->AddHeader(GetAuthorizationHeader());
    return session;
}

void AddIfMatchHeader(THttpSession& session, const TSyncableItem& item)
{
    // The version is placed inside the quotes as it stands; an item with no version sends
    // "version:".
    session.AddHeader(Format(QStringLiteral("If-Match: \"version:%s\""), item.GetRemoteVersion()));
}

QString JoinRemoteIDs(const QStringList& remoteIDs)
{
    // The check runs before any request, so an empty batch never reaches the network.
    if (remoteIDs.isEmpty())
        throw EInvalidOperation(QStringLiteral("remoteIDs should not be empty."));
    return remoteIDs.join(QLatin1Char(','));
}

QString GetDeleteUrl(const TSyncableItem* item)
{
    // An item without a RemoteID has nothing on the service to address, so it is refused. The type
    // tests run in the order category, note, attachment.
    CheckNotNull(item, QStringLiteral("item"));
    if (item->GetRemoteID().isEmpty())
        throw EArgumentException(QStringLiteral("Missing RemoteID."));
    const TSyncUrls urls = SyncUrls();
    QString format;
    if (dynamic_cast<const TCategory*>(item))
        format = urls.DeleteCategoryUrlFormat;
    else if (dynamic_cast<const TNote*>(item))
        format = urls.DeleteNoteUrlFormat;
    else if (dynamic_cast<const TAttachment*>(item))
        format = urls.DeleteAttachmentUrlFormat;
    else
        throw EArgumentException(Format(QStringLiteral("Unexpected SyncableItem Type: %s."),
                                        item->ClassInfo().ClassName()));
    return TUrls::FormatIdUrl(format, item->GetRemoteID());
}

// AttachmentInfo is set only when the answer has a non-empty "id", and then it holds the whole
// object; the note fields are read either way.
TAttachmentSyncResult ParseAttachmentSyncResult(const QString& text)
{
    const QJsonValue v = ParseJson(text);
    if (!v.isObject())
        throw EMalformedAnswer(QStringLiteral("The attachment answer is not a JSON object: ") + answerHead(text));
    const QJsonObject o = v.toObject();
    TAttachmentSyncResult r;
    if (!JsonString(o, QStringLiteral("id")).isEmpty())
        r.AttachmentInfo = TRemoteAttachmentInfo{o};
    r.NoteRemoteID = JsonString(o, QStringLiteral("noteId"));
    r.PreNoteVersion = JsonString(o, QStringLiteral("preNoteVersion"));
    r.NoteVersion = JsonString(o, QStringLiteral("noteVersion"));
    return r;
}

// ---- TSyncApis --------------------------------------------------------------

TSyncApis::TSyncApis(std::stop_token cancel, bool keepConnections) : fCancel(std::move(cancel))
{
    // Without keepConnections no cache exists, and each session opens its own connections.
    if (keepConnections)
        fConnections = std::make_shared<THttpConnectionCache>();
}

TSyncApis::~TSyncApis() = default;

std::unique_ptr<THttpSession> TSyncApis::Session(IProgressMonitorPtr monitor) const
{
    // Each session shares this client's cancel token and, if present, its connection cache.
    auto session = CreateSyncSession(std::move(monitor), fCancel);
    if (fConnections)
        session->SetConnections(fConnections);
    return session;
}

TRemoteMetadata TSyncApis::GetRemoteMetadata()
{
    const auto session = Session();
    QByteArray bytes;
    const QJsonValue answer = session->GetJson(SyncUrls().ListAllMetadata, &bytes);
    const QJsonObject o = answer.toObject();
    // Both arrays must be present; without them an empty list would read as every item having been
    // deleted on the service.
    if (!answer.isObject() || !o.value(QStringLiteral("categories")).isArray() || !o.value(QStringLiteral("metadata")).isArray()) {
        throw EMalformedAnswer(QStringLiteral("The metadata answer lacks its categories or note versions: ")
                               + answerHead(QString::fromUtf8(bytes)));
    }
    TRemoteMetadata m;
    // An entry without an ID cannot be matched to anything here; skipping
    // it would read as "deleted on the server" for the item it stands for.
    for (const QJsonValue& c : o.value(QStringLiteral("categories")).toArray()) {
        TRemoteCategoryInfo info = TRemoteCategoryInfo::FromJson(c.toObject());
        if (info.RemoteID.isEmpty())
            throw EMalformedAnswer(QStringLiteral("The metadata answer holds a category without an ID."));
        m.Categories.append(std::move(info));
    }
    const QJsonArray notes = o.value(QStringLiteral("metadata")).toArray();
    m.Notes.reserve(notes.size());
    for (const QJsonValue& n : notes) {
        const QJsonObject e = n.toObject();
        const QString id = JsonString(e, QStringLiteral("id"));
        if (id.isEmpty())
            throw EMalformedAnswer(QStringLiteral("The metadata answer holds a note without an ID."));
        // A repeated note ID keeps the last version listed, because QHash::insert replaces the
        // earlier entry.
        m.Notes.insert(id, JsonString(e, QStringLiteral("version")));
    }
    return m;
}

TCategorySyncResult TSyncApis::CreateOrUpdateRemoteCategory(const TCategory* category, bool doCreate)
{
    CheckNotNull(category, QStringLiteral("category"));
    const auto session = Session();
    const TSyncUrls urls = SyncUrls();
    QString url = urls.CreateCategoryUrl;
    // An update goes to the item's own address and carries If-Match with its stored version; a
    // creation goes to the create address without it.
    if (!doCreate) {
        url = TUrls::FormatIdUrl(urls.UpdateCategoryUrlFormat, category->GetRemoteID());
        AddIfMatchHeader(*session, *category);
    }
    const auto [id, version] =
        requireIdAndVersion(session->PostJson(url, QString::fromUtf8(JsonToUtf8(BuildCategoryJson(*category)))), "category");
    return {id, version};
}

void TSyncApis::DeleteRemoteCategory(const TCategory* category)
{
    DeleteRemoteEntity(category);
}

TRemoteNoteInfo TSyncApis::GetRemoteNote(const QString& remoteID)
{
    const auto session = Session();
    const QString text = session->Get(TUrls::FormatIdUrl(SyncUrls().ReadNoteUrlFormat, remoteID));
    const QJsonValue answer = ParseJson(text);
    if (!answer.isObject() || JsonString(answer.toObject(), QStringLiteral("id")).isEmpty())
        throw EMalformedAnswer(QStringLiteral("The note answer is not a note: ") + answerHead(text));
    return TRemoteNoteInfo::FromJson(answer.toObject());
}

QHash<QString, TRemoteNoteInfo> TSyncApis::GetRemoteNoteList(const QStringList& remoteIDs)
{
    // Each ID is URL-encoded before the join; JoinRemoteIDs throws for an empty list before any
    // request is made.
    QStringList encoded;
    for (const QString& id : remoteIDs)
        encoded.append(TUrls::EncodeId(id));
    QString url = SyncUrls().ReadNoteListUrlFormat;
    // Only the first "%s" in the address format is replaced, by the whole comma-joined list.
    url.replace(url.indexOf(QLatin1String("%s")), 2, JoinRemoteIDs(encoded));
    const auto session = Session();
    const QString text = session->Get(url);
    const QJsonValue answer = ParseJson(text);
    if (!answer.isArray())
        throw EMalformedAnswer(QStringLiteral("The note list answer is not a JSON array: ") + answerHead(text));
    QHash<QString, TRemoteNoteInfo> out;
    for (const QJsonValue& v : answer.toArray()) {
        TRemoteNoteInfo n = TRemoteNoteInfo::FromJson(v.toObject());
        // A note without an ID is read again on its own by its task.
        if (!n.ID().isEmpty())
            out.insert(n.ID(), n);
    }
    return out;
}

TNoteSyncResult TSyncApis::CreateOrUpdateRemoteNote(const TNote* note, bool doCreate)
{
    CheckNotNull(note, QStringLiteral("note"));
    const auto session = Session();
    const TSyncUrls urls = SyncUrls();
    QString url = urls.CreateNoteUrl;
    if (!doCreate) {
        url = TUrls::FormatIdUrl(urls.UpdateNoteUrlFormat, note->GetRemoteID());
        AddIfMatchHeader(*session, *note);
        // With this header the content is left out of the update; BuildNoteJson sends an empty
        // content in that case.
        if (!note->GetIsContentChanged())
            session->AddHeader(QStringLiteral("X-Update-Control: skip-content"));
    }
    const auto [id, version] =
        requireIdAndVersion(session->PostJson(url, QString::fromUtf8(JsonToUtf8(BuildNoteJson(*note, doCreate)))), "note");
    return {id, version};
}

void TSyncApis::DoDownloadRemoteAttachment(const QString& fileUrl, QIODevice* data, IProgressMonitorPtr monitor,
                                           std::int64_t expectedSize)
{
    CheckNotNull(data, QStringLiteral("data"));
    const auto session = Session(std::move(monitor));
    // A file goes to disk, not memory: it is bounded by the size the
    // service announced (a compressed answer may unpack to far more).
    session->SetMaxAnswerBytes(expectedSize > 0 ? expectedSize : -1);
    session->AddHeader(QStringLiteral("Cookie: .PavixVisiting=true"));
    session->Get(fileUrl, data);
}

TAttachmentSyncResult TSyncApis::DoCreateOrUpdateRemoteAttachment(const TAttachment* attachment, QIODevice* data,
                                                                  bool doCreate, IProgressMonitorPtr monitor)
{
    CheckNotNull(attachment, QStringLiteral("attachment"));
    // The file goes up only for a creation or changed data; otherwise data may be null and the
    // skip-file header is sent instead.
    const bool sendFile = attachment->GetSyncOperation() == soCreate || attachment->GetIsDataChanged();
    if (sendFile)
        CheckNotNull(data, QStringLiteral("data"));
    const auto session = Session(std::move(monitor));
    if (!sendFile)
        session->AddHeader(QStringLiteral("X-Update-Control: skip-file"));
    TMultipartFormData form;
    // The metadata is a text field named "attachment"; the file part is named "file" with the file
    // name "attachment".
    form.AddFormField(QStringLiteral("attachment"), JsonToUtf8(BuildAttachmentJson(*attachment)), QStringLiteral("text/plain"),
                      QStringLiteral("utf8"));
    if (sendFile)
        form.AddFile(QStringLiteral("file"), QStringLiteral("attachment"), data, QStringLiteral("application/octet-stream"));
    const TSyncUrls urls = SyncUrls();
    QString url = urls.CreateAttachmentUrl;
    if (!doCreate) {
        url = TUrls::FormatIdUrl(urls.UpdateAttachmentUrlFormat, attachment->GetRemoteID());
        AddIfMatchHeader(*session, *attachment);
    }
    // The answer is collected in memory and then parsed as UTF-8.
    QBuffer answer;
    answer.open(QIODevice::ReadWrite);
    session->Post(url, form, &answer);
    const QString text = QString::fromUtf8(answer.data());
    TAttachmentSyncResult result = ParseAttachmentSyncResult(text);
    // Without its ID the attachment would count as sent and never be found
    // on the server again.
    if (!result.AttachmentInfo || result.AttachmentInfo->Version().isEmpty())
        throw EMalformedAnswer(QStringLiteral("The attachment answer lacks its \"id\" or \"version\": ") + answerHead(text));
    return result;
}

std::optional<TAttachmentSyncResult> TSyncApis::DeleteRemoteAttachment(const TAttachment* attachment)
{
    CheckNotNull(attachment, QStringLiteral("attachment"));
    const QString answer = DeleteRemoteEntity(attachment);
    // An empty text comes from a 404 and also from an empty success body; both give nullopt and
    // leave the note's version unchanged.
    if (answer.isEmpty())
        return std::nullopt;
    return ParseAttachmentSyncResult(answer);
}

QString TSyncApis::DeleteRemoteEntity(const TSyncableItem* item)
{
    const auto session = Session();
    // GetDeleteUrl runs inside the try, so its argument errors pass through the same handler and
    // are rethrown unless the status is 404.
    try {
        const QString url = GetDeleteUrl(item);
        AddIfMatchHeader(*session, *item);
        return session->Delete(url);
    } catch (...) {
        // The item is already gone from the service: that is what we wanted.
        if (session->ResponseCode() == 404)
            return QString();
        // Every failure other than a 404 reaches the caller unchanged.
        throw;
    }
}

// ---- ordering -----------------------------------------------------------------

void OrderRemoteCategories(TRemoteMetadata& metadata)
{
    // old holds the categories still to be placed; the first pass moves every root across in its
    // original order.
    QList<TRemoteCategoryInfo> old = metadata.Categories;
    QList<TRemoteCategoryInfo> ordered;
    for (const TRemoteCategoryInfo& c : metadata.Categories) {
        if (c.ParentRemoteID.isEmpty()) {
            ordered.append(c);
            removeFirstWithId(old, c.RemoteID);
        }
    }
    // Each pass places what it can. A child goes right after its parent, so siblings placed later
    // in a pass end up ahead of earlier ones. An orphan becomes a root at the head. A category
    // whose parent is still waiting stays for a later pass. Example: A is a root, B has parent A,
    // C has parent B, D has parent X, which is missing. The first pass gives [A]; the next pass
    // gives [A,B], then [A,B,C], then [D,A,B,C] with D made private.
    while (!old.isEmpty()) {
        const qsizetype before = old.size();
        const QList<TRemoteCategoryInfo> snapshot = old;
        for (const TRemoteCategoryInfo& c : snapshot) {
            if (c.ParentRemoteID == c.RemoteID) {
                ordered.prepend(asPrivateRoot(c));
                removeFirstWithId(old, c.RemoteID);
                continue;
            }
            // The parent's index is looked up again for every child, because prepends and inserts
            // shift positions during the pass.
            qsizetype parentAt = -1;
            for (qsizetype i = 0; i < ordered.size(); ++i) {
                if (sameIdText(ordered[i].RemoteID, c.ParentRemoteID)) {
                    parentAt = i;
                    break;
                }
            }
            if (parentAt >= 0) {
                ordered.insert(parentAt + 1, c);
                removeFirstWithId(old, c.RemoteID);
                continue;
            }
            // A parent that is still in old will be placed later, so its child waits instead of
            // becoming a root.
            const bool parentWaiting = std::any_of(old.cbegin(), old.cend(), [&](const TRemoteCategoryInfo& o) {
                return sameIdText(o.RemoteID, c.ParentRemoteID);
            });
            if (!parentWaiting) {
                ordered.prepend(asPrivateRoot(c));
                removeFirstWithId(old, c.RemoteID);
            }
        }
        // Only a parent cycle leaves a pass without progress: its first member
        // becomes a root, and the rest of the cycle follows it.
        if (old.size() == before) {
            // With E whose parent is F and F whose parent is E, no pass makes progress; E becomes
            // a root here, and the next pass places F after it.
            ordered.prepend(asPrivateRoot(old.first()));
            old.removeFirst();
        }
    }
    metadata.Categories = ordered;
}

} // namespace qx
