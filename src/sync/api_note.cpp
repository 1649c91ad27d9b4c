/*
 * Converts notes and attachments between the local model and the service's JSON. Two builders
 * produce upload bodies from local rows, and two appliers copy fetched remote records onto local
 * rows. Applying a note rewrites its stored body only when the remote content's checksum differs
 * from the last one recorded.
 */
#include "api_note.h"

#include "core/cryptography.h"
#include "core/utils.h"
#include "model/models.h"
#include "model/tags.h"

#include <QJsonArray>

namespace qx {

QJsonObject BuildNoteJson(const TNote& note, bool doCreate)
{
    QJsonObject o;
    o[QStringLiteral("title")] = note.GetName();
    o[QStringLiteral("categoryId")] = note.GetCategoryRemoteID();
    o[QStringLiteral("sourceUrl")] = note.GetSourceUrl();
    QJsonArray tags;
    for (const QString& t : ParseTags(note.GetTags()))
        tags.append(t);
    o[QStringLiteral("tags")] = tags;
    // The body goes out on creation or when the local content changed; any other update sends an
    // empty string instead of the unchanged body.
    o[QStringLiteral("content")] = doCreate || note.GetIsContentChanged() ? note.GetContent() : QString();
    o[QStringLiteral("createTime")] = TSyncUtils::ConvertDateTimeToString(note.GetCreatedTime());
    o[QStringLiteral("updateTime")] = TSyncUtils::ConvertDateTimeToString(note.GetUpdatedTime());
    o[QStringLiteral("encrypted")] = note.GetIsEncrypted();
    // Starred maps to 1 and unstarred to 0; ApplyRemoteNote reads any value above 0 as starred.
    o[QStringLiteral("importance")] = note.GetIsStarred() ? 1 : 0;
    o[QStringLiteral("deleted")] = note.GetIsDeleted();
    // A password is sent only for an encrypted note.
    o[QStringLiteral("password")] = note.GetIsEncrypted() ? note.GetPassword() : QString();
    o[QStringLiteral("passwordHint")] = note.GetPasswordHint();
    return o;
}

QJsonObject BuildAttachmentJson(const TAttachment& attachment)
{
    QJsonObject o;
    o[QStringLiteral("noteId")] = attachment.GetNoteRemoteID();
    o[QStringLiteral("filename")] = attachment.GetFileName();
    o[QStringLiteral("type")] = WireName(attachment.GetAttachmentType());
    o[QStringLiteral("uploadTime")] = TSyncUtils::ConvertDateTimeToString(attachment.GetCreatedTime());
    return o;
}

void ApplyRemoteNote(const TRemoteNoteInfo& remote, TNote* note)
{
    // The pointer is checked first because every following line dereferences it.
    CheckNotNull(note, QStringLiteral("note"));
    const QJsonObject& o = remote.fJson;
    note->SetRemoteID(JsonString(o, QStringLiteral("id")));
    note->SetRemoteVersion(JsonString(o, QStringLiteral("version")));
    note->SetName(JsonString(o, QStringLiteral("title")));
    note->SetSourceUrl(JsonString(o, QStringLiteral("sourceUrl")));
    note->SetTags(remote.Tags());
    note->SetCreatedTime(TSyncUtils::ConvertStringToDateTime(JsonString(o, QStringLiteral("createTime"))));
    note->SetUpdatedTime(TSyncUtils::ConvertStringToDateTime(JsonString(o, QStringLiteral("updateTime"))));
    note->SetIsEncrypted(JsonBool(o, QStringLiteral("encrypted")));
    note->SetIsStarred(JsonInt64(o, QStringLiteral("importance")) > 0);
    note->SetIsDeleted(JsonBool(o, QStringLiteral("deleted")));
    // The password is not read from the remote record: a note with a local URL keeps its own, and
    // any other has it cleared.
    if (!note->GetHasLocalUrl())
        note->SetPassword(QString());
    note->SetPasswordHint(JsonString(o, QStringLiteral("passwordHint")));
    const QString content = remote.Content();
    const QString checksum = MD5Hex(content);
    // Fetching the same content twice gives the same checksum, so the second call leaves the
    // stored body and the content-changed flag untouched.
    if (checksum != note->GetLastRemoteContentChecksum()) {
        note->Access().SaveContent(content, false);
        // The body now matches the service, so the note is not treated as locally changed;
        // recording the checksum makes the next fetch's comparison skip an unchanged body.
        note->SetIsContentChanged(false);
        note->SetLastRemoteContentChecksum(checksum);
    }
}

void ApplyRemoteAttachment(const TRemoteAttachmentInfo& remote, TAttachment& attachment)
{
    attachment.SetRemoteID(remote.ID());
    attachment.SetRemoteVersion(remote.Version());
    attachment.SetName(remote.FileName());
    attachment.SetAttachmentType(TSyncUtils::ParseAttachmentType(remote.Type()));
    attachment.SetUrl(remote.Url());
    attachment.SetSize(remote.FileSize());
    attachment.SetChecksum(remote.Checksum());
    // Both created and updated times take the upload time.
    const QDateTime uploaded = TSyncUtils::ConvertStringToDateTime(remote.UploadTime());
    attachment.SetCreatedTime(uploaded);
    attachment.SetUpdatedTime(uploaded);
}

} // namespace qx
