#include "syncdoubts.h"

#include "core/cryptography.h"
#include "core/logging.h"
#include "model/notestore.h"
#include "sync/apis.h"
#include "sync/syncretry.h"

#include <QCryptographicHash>

namespace qx {

namespace {

// What the version of a row without a service ID holds while its creation
// is in doubt. Such a row never holds a version of the service's, so the
// mark cannot be mistaken for one.
const QString kCreationInDoubtMark = QStringLiteral("?in-doubt");

} // namespace

void TSyncDoubts::MarkCreationInDoubt(std::int64_t noteID)
{
    std::lock_guard lock(fLock);
    fCreationsInDoubt.insert(noteID);
}

std::set<std::int64_t> TSyncDoubts::TakeCreationsInDoubt()
{
    std::lock_guard lock(fLock);
    return std::exchange(fCreationsInDoubt, {});
}

std::set<std::int64_t> TSyncDoubts::TakeNotesInDoubt(const IDBConnectionPtr& connection)
{
    std::set<std::int64_t> doubtful = TakeCreationsInDoubt();
    if (!TakeRowDoubtsUnread())
        return doubtful;
    try {
        const IDBCommandPtr command = connection->CreateCommand();
        command->SetCommandText(QStringLiteral("SELECT ID FROM Notes WHERE SyncOperation = :Op AND RemoteVersion = :Mark "
                                               "AND (RemoteID IS NULL OR RemoteID = '')"));
        command->AddPrameter(QStringLiteral("Op"), int(soCreate));
        command->AddPrameter(QStringLiteral("Mark"), kCreationInDoubtMark);
        const IDataReaderPtr reader = command->ExecuteReader();
        while (reader->Next())
            doubtful.insert(reader->GetInt64(0));
        reader->Close();
    } catch (...) {
        RowDoubtsNotRead();
        for (const std::int64_t id : doubtful)
            MarkCreationInDoubt(id);
        throw;
    }
    return doubtful;
}

void TSyncDoubts::MarkAttachmentCreationInDoubt(std::int64_t attachmentID)
{
    std::lock_guard lock(fLock);
    fAttachmentCreationsInDoubt.insert(attachmentID);
}

bool TSyncDoubts::IsAttachmentCreationInDoubt(std::int64_t attachmentID)
{
    std::lock_guard lock(fLock);
    return fAttachmentCreationsInDoubt.count(attachmentID) != 0;
}

void TSyncDoubts::ClearAttachmentCreationInDoubt(std::int64_t attachmentID)
{
    std::lock_guard lock(fLock);
    fAttachmentCreationsInDoubt.erase(attachmentID);
}

bool TSyncDoubts::AttachmentCreationInDoubt(const TAttachment& attachment)
{
    return IsAttachmentCreationInDoubt(attachment.GetID()) || RowInDoubt(attachment);
}

void TSyncDoubts::RecordContentSent(std::int64_t noteID, const QString& checksum)
{
    std::lock_guard lock(fLock);
    fContentSent[noteID].insert(checksum.toLower());
}

bool TSyncDoubts::WasContentSent(std::int64_t noteID, const QString& checksum)
{
    std::lock_guard lock(fLock);
    const auto it = fContentSent.find(noteID);
    return it != fContentSent.end() && it->second.count(checksum.toLower()) != 0;
}

void TSyncDoubts::ForgetContentSent(std::int64_t noteID)
{
    std::lock_guard lock(fLock);
    fContentSent.erase(noteID);
}

bool TSyncDoubts::TakeFreshLook(const QString& remoteID)
{
    std::lock_guard lock(fLock);
    return fFreshLooks.insert(remoteID).second;
}

void TSyncDoubts::ForgetFreshLooks()
{
    std::lock_guard lock(fLock);
    fFreshLooks.clear();
}

bool TSyncDoubts::MarkRowInDoubt(const IDBConnectionPtr& connection, const QString& table, std::int64_t id,
                                 const QString& sentChecksum)
{
    try {
        const IDBCommandPtr command = connection->CreateCommand();
        command->SetCommandText(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET RemoteVersion = :Mark")
                                + (sentChecksum.isEmpty() ? QString() : QStringLiteral(", LastRemoteContentChecksum = :Sent"))
                                + QStringLiteral(" WHERE ID = :ID AND (RemoteID IS NULL OR RemoteID = '')"));
        command->AddPrameter(QStringLiteral("Mark"), kCreationInDoubtMark);
        if (!sentChecksum.isEmpty())
            command->AddPrameter(QStringLiteral("Sent"), sentChecksum);
        command->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qlonglong>(id));
        command->ExecuteNonQuery();
        return true;
    } catch (const std::exception& e) {
        // The agent still knows; only a restart before the next pass risks a
        // second copy.
        SyncLogger().Warn(QStringLiteral("Keeping a creation in doubt failed: ") + ErrorMessageOf(e));
        return false;
    }
}

void TSyncDoubts::ClearRowInDoubt(const IDBConnectionPtr& connection, const QString& table, std::int64_t id,
                                  const std::optional<QString>& formerChecksum)
{
    try {
        const IDBCommandPtr command = connection->CreateCommand();
        command->SetCommandText(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET RemoteVersion = ''")
                                + (formerChecksum ? QStringLiteral(", LastRemoteContentChecksum = :Former") : QString())
                                + QStringLiteral(" WHERE ID = :ID AND RemoteVersion = :Mark"
                                                 " AND (RemoteID IS NULL OR RemoteID = '')"));
        command->AddPrameter(QStringLiteral("Mark"), kCreationInDoubtMark);
        if (formerChecksum)
            command->AddPrameter(QStringLiteral("Former"), *formerChecksum);
        command->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qlonglong>(id));
        command->ExecuteNonQuery();
    } catch (const std::exception& e) {
        // Only costs the next pass a look at the service first.
        SyncLogger().Warn(QStringLiteral("Clearing a creation in doubt failed: ") + ErrorMessageOf(e));
    }
}

bool TSyncDoubts::RowInDoubt(const TSyncableItem& item)
{
    return !item.HasRemoteID() && item.GetRemoteVersion() == kCreationInDoubtMark;
}

bool TSyncDoubts::IsStoredCopyOf(const TAttachmentPtr& attachment, const TRemoteAttachmentInfo& r, TDataDigest& digest)
{
    if (r.ID().isEmpty() || !attachment->GetData())
        return false;
    if (r.FileName() != attachment->GetFileName()
        || r.UploadTime() != TSyncUtils::ConvertDateTimeToString(attachment->GetCreatedTime()))
        return false;
    if (digest.Size < 0) {
        // The same name and time could be another copy of the same file
        // dropped twice: the bytes decide.
        const std::unique_ptr<QIODevice> reader = attachment->GetData()->CreateReader();
        QCryptographicHash md5(QCryptographicHash::Md5);
        digest.Size = 0;
        QByteArray chunk;
        while (!(chunk = reader->read(256 * 1024)).isEmpty()) {
            md5.addData(chunk);
            digest.Size += chunk.size();
        }
        digest.Checksum = QString::fromLatin1(md5.result().toHex());
    }
    if (r.FileSize() != digest.Size)
        return false;
    return r.Checksum().isEmpty() || r.Checksum().compare(digest.Checksum, Qt::CaseInsensitive) == 0;
}

bool TSyncDoubts::IsStoredCopyOf(const TNote& note, const QString& title, const QString& createTime,
                                 const QString& checksum)
{
    // The body that went out, when the row kept it: the user may have typed
    // on (and the title followed the text) since.
    const bool sentBody = !note.GetLastRemoteContentChecksum().isEmpty()
                          && note.GetLastRemoteContentChecksum().compare(checksum, Qt::CaseInsensitive) == 0;
    return TSyncUtils::ConvertDateTimeToString(note.GetCreatedTime()) == createTime
           && (sentBody || (note.GetName() == title && MD5Hex(note.GetContent()) == checksum));
}

} // namespace qx
