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

template <typename E, size_t N>
E parseWireName(const char* const (&names)[N], const QString& text, const char* message)
{
    for (size_t i = 0; i < N; ++i) {
        if (text.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return static_cast<E>(i);
    }
    throw EArgumentException(Format(QString::fromLatin1(message), text));
}

bool sameIdText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

TRemoteCategoryInfo asPrivateRoot(TRemoteCategoryInfo c)
{
    c.ParentRemoteID.clear();
    c.AccessLevel = alPrivate;
    c.CategoryType = ctNormal;
    return c;
}

void removeFirstWithId(QList<TRemoteCategoryInfo>& list, const QString& remoteID)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].RemoteID == remoteID) {
            list.removeAt(i);
            return;
        }
    }
}

} // namespace

// ---- records ---------------------------------------------------------------

TRemoteCategoryInfo TRemoteCategoryInfo::FromJson(const QJsonObject& o)
{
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
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QDateTime TSyncUtils::ConvertStringToDateTime(const QString& text)
{
    const QDateTime t = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

// ---- support ----------------------------------------------------------------

std::unique_ptr<THttpSession> CreateSyncSession(IProgressMonitorPtr monitor)
{
    auto session = std::make_unique<THttpSession>(std::move(monitor));
    session->SetUserAgent(ClientUserAgent());
    session->AddHeader(GetAuthorizationHeader());
    return session;
}

void AddIfMatchHeader(THttpSession& session, const TSyncableItem& item)
{
    session.AddHeader(Format(QStringLiteral("If-Match: \"version:%s\""), item.GetRemoteVersion()));
}

QString JoinRemoteIDs(const QStringList& remoteIDs)
{
    Q_ASSERT_X(!remoteIDs.isEmpty(), "JoinRemoteIDs", "remoteIDs should not be empty.");
    if (remoteIDs.isEmpty())
        throw EInvalidOperation(QStringLiteral("remoteIDs should not be empty."));
    return remoteIDs.join(QLatin1Char(','));
}

QString GetDeleteUrl(const TSyncableItem* item)
{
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

TAttachmentSyncResult ParseAttachmentSyncResult(const QString& text)
{
    const QJsonValue v = ParseJson(text);
    if (!v.isObject())
        throw ESyncException(QStringLiteral("The attachment answer is not a JSON object."));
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

TRemoteMetadata TSyncApis::GetRemoteMetadata()
{
    const auto session = CreateSyncSession();
    const QJsonValue answer = session->GetJson(SyncUrls().ListAllMetadata);
    const QJsonObject o = answer.toObject();
    if (!answer.isObject() || !o.value(QStringLiteral("categories")).isArray() || !o.value(QStringLiteral("metadata")).isArray())
        throw ESyncException(QStringLiteral("The metadata answer lacks its categories or note versions."));
    TRemoteMetadata m;
    for (const QJsonValue& c : o.value(QStringLiteral("categories")).toArray())
        m.Categories.append(TRemoteCategoryInfo::FromJson(c.toObject()));
    for (const QJsonValue& n : o.value(QStringLiteral("metadata")).toArray()) {
        const QJsonObject e = n.toObject();
        m.Notes.insert(JsonString(e, QStringLiteral("id")), JsonString(e, QStringLiteral("version")));
    }
    return m;
}

TCategorySyncResult TSyncApis::CreateOrUpdateRemoteCategory(const TCategory* category, bool doCreate)
{
    CheckNotNull(category, QStringLiteral("category"));
    const auto session = CreateSyncSession();
    const TSyncUrls urls = SyncUrls();
    QString url = urls.CreateCategoryUrl;
    if (!doCreate) {
        url = TUrls::FormatIdUrl(urls.UpdateCategoryUrlFormat, category->GetRemoteID());
        AddIfMatchHeader(*session, *category);
    }
    const QJsonObject o = session->PostJson(url, BuildCategoryJson(*category)).toObject();
    return {JsonString(o, QStringLiteral("id")), JsonString(o, QStringLiteral("version"))};
}

void TSyncApis::DeleteRemoteCategory(const TCategory* category)
{
    DeleteRemoteEntity(category);
}

TRemoteNoteInfo TSyncApis::GetRemoteNote(const QString& remoteID)
{
    const auto session = CreateSyncSession();
    const QJsonValue answer = session->GetJson(TUrls::FormatIdUrl(SyncUrls().ReadNoteUrlFormat, remoteID));
    if (!answer.isObject())
        throw ESyncException(QStringLiteral("The note answer is not a JSON object."));
    return TRemoteNoteInfo::FromJson(answer.toObject());
}

QHash<QString, TRemoteNoteInfo> TSyncApis::GetRemoteNoteList(const QStringList& remoteIDs)
{
    QStringList encoded;
    for (const QString& id : remoteIDs)
        encoded.append(TUrls::EncodeId(id));
    QString url = SyncUrls().ReadNoteListUrlFormat;
    url.replace(url.indexOf(QLatin1String("%s")), 2, JoinRemoteIDs(encoded));
    const auto session = CreateSyncSession();
    const QJsonValue answer = session->GetJson(url);
    if (!answer.isArray())
        throw ESyncException(QStringLiteral("The note list answer is not a JSON array."));
    QHash<QString, TRemoteNoteInfo> out;
    for (const QJsonValue& v : answer.toArray()) {
        TRemoteNoteInfo n = TRemoteNoteInfo::FromJson(v.toObject());
        out.insert(n.ID(), n);
    }
    return out;
}

TNoteSyncResult TSyncApis::CreateOrUpdateRemoteNote(const TNote* note, bool doCreate)
{
    CheckNotNull(note, QStringLiteral("note"));
    const auto session = CreateSyncSession();
    const TSyncUrls urls = SyncUrls();
    QString url = urls.CreateNoteUrl;
    if (!doCreate) {
        url = TUrls::FormatIdUrl(urls.UpdateNoteUrlFormat, note->GetRemoteID());
        AddIfMatchHeader(*session, *note);
        if (!note->GetIsContentChanged())
            session->AddHeader(QStringLiteral("X-Update-Control: skip-content"));
    }
    const QJsonObject o = session->PostJson(url, BuildNoteJson(*note, doCreate)).toObject();
    return {JsonString(o, QStringLiteral("id")), JsonString(o, QStringLiteral("version"))};
}

void TSyncApis::DoDownloadRemoteAttachment(const QString& fileUrl, QIODevice* data, IProgressMonitorPtr monitor)
{
    CheckNotNull(data, QStringLiteral("data"));
    const auto session = CreateSyncSession(std::move(monitor));
    session->AddHeader(QStringLiteral("Cookie: .PavixVisiting=true"));
    session->Get(fileUrl, data);
}

TAttachmentSyncResult TSyncApis::DoCreateOrUpdateRemoteAttachment(const TAttachment* attachment, QIODevice* data,
                                                                  bool doCreate, IProgressMonitorPtr monitor)
{
    CheckNotNull(attachment, QStringLiteral("attachment"));
    const bool sendFile = attachment->GetSyncOperation() == soCreate || attachment->GetIsDataChanged();
    if (sendFile)
        CheckNotNull(data, QStringLiteral("data"));
    const auto session = CreateSyncSession(std::move(monitor));
    if (!sendFile)
        session->AddHeader(QStringLiteral("X-Update-Control: skip-file"));
    TMultipartFormData form;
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
    QBuffer answer;
    answer.open(QIODevice::ReadWrite);
    session->Post(url, form, &answer);
    return ParseAttachmentSyncResult(QString::fromUtf8(answer.data()));
}

std::optional<TAttachmentSyncResult> TSyncApis::DeleteRemoteAttachment(const TAttachment* attachment)
{
    CheckNotNull(attachment, QStringLiteral("attachment"));
    const QString answer = DeleteRemoteEntity(attachment);
    if (answer.isEmpty())
        return std::nullopt;
    return ParseAttachmentSyncResult(answer);
}

QString TSyncApis::DeleteRemoteEntity(const TSyncableItem* item)
{
    const auto session = CreateSyncSession();
    try {
        const QString url = GetDeleteUrl(item);
        AddIfMatchHeader(*session, *item);
        return session->Delete(url);
    } catch (...) {
        // The item is already gone from the service: that is what we wanted.
        if (session->ResponseCode() == 404)
            return QString();
        throw;
    }
}

// ---- ordering -----------------------------------------------------------------

void OrderRemoteCategories(TRemoteMetadata& metadata)
{
    QList<TRemoteCategoryInfo> old = metadata.Categories;
    QList<TRemoteCategoryInfo> ordered;
    for (const TRemoteCategoryInfo& c : metadata.Categories) {
        if (c.ParentRemoteID.isEmpty()) {
            ordered.append(c);
            removeFirstWithId(old, c.RemoteID);
        }
    }
    while (!old.isEmpty()) {
        const qsizetype before = old.size();
        const QList<TRemoteCategoryInfo> snapshot = old;
        for (const TRemoteCategoryInfo& c : snapshot) {
            if (c.ParentRemoteID == c.RemoteID) {
                ordered.prepend(asPrivateRoot(c));
                removeFirstWithId(old, c.RemoteID);
                continue;
            }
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
            ordered.prepend(asPrivateRoot(old.first()));
            old.removeFirst();
        }
    }
    metadata.Categories = ordered;
}

} // namespace qx
