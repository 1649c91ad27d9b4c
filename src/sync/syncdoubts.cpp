#include "syncdoubts.h"

#include "core/cryptography.h"
#include "core/logging.h"
#include "core/utils.h"
#include "model/notestore.h"
#include "sync/apis.h"
#include "sync/proxy.h"
#include "sync/syncretry.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace qx {

namespace {

// What the version of a row without a service ID holds while its creation
// is in doubt. Such a row never holds a version of the service's, so the
// mark cannot be mistaken for one. A creation that may still be on its way
// adds "@" and the moment it last was.
const QString kCreationInDoubtMark = QStringLiteral("?in-doubt");
const QChar kInFlightSeparator = QLatin1Char('@');

QString markText(std::optional<std::int64_t> inFlightSince)
{
    return inFlightSince ? kCreationInDoubtMark + kInFlightSeparator + QString::number(*inFlightSince)
                         : kCreationInDoubtMark;
}

// The rows whose version holds a mark, with or without its moment.
const QString kMarkedRow = QStringLiteral("substr(RemoteVersion, 1, %1) = :Mark").arg(kCreationInDoubtMark.size());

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
        command->SetCommandText(QStringLiteral("SELECT ID FROM Notes WHERE SyncOperation = :Op AND ") + kMarkedRow
                                + QStringLiteral(" AND (RemoteID IS NULL OR RemoteID = '')"));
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

QString TSyncDoubts::SentRecordFileName(const QString& noteDatabaseFile)
{
    return QFileInfo(noteDatabaseFile).absolutePath() + QStringLiteral("/SyncSentBodies.json");
}

void TSyncDoubts::SetSentRecordFile(const QString& fileName)
{
    std::lock_guard lock(fLock);
    if (fileName == fSentRecordFile)
        return;
    // Another account: what is known of the last one is not this one's.
    fSentRecordFile = fileName;
    fContentSent.clear();
    fSentRecordRead = false;
}

void TSyncDoubts::SentRecordNeeded()
{
    if (fSentRecordRead || fSentRecordFile.isEmpty())
        return;
    fSentRecordRead = true;
    QFile file(fSentRecordFile);
    if (!file.exists())
        return;
    // Only a record of our own is read back, and a damaged one is dropped:
    // the bodies it named then meet the service as another device's.
    std::map<std::int64_t, std::set<QString>> read;
    bool damaged = !file.open(QIODevice::ReadOnly);
    const QJsonDocument doc = damaged ? QJsonDocument() : QJsonDocument::fromJson(file.read(4 * 1024 * 1024));
    damaged = damaged || !doc.isObject();
    const QJsonObject notes = doc.object();
    for (auto it = notes.begin(); it != notes.end() && !damaged; ++it) {
        bool ok = false;
        const std::int64_t id = it.key().toLongLong(&ok);
        damaged = !ok || !it.value().isArray();
        for (const QJsonValue& v : it.value().toArray()) {
            const QString checksum = v.toString();
            if (checksum.size() != 32) {
                damaged = true;
                break;
            }
            read[id].insert(checksum.toLower());
        }
    }
    if (damaged) {
        SyncLogger().Warn(QStringLiteral("The record of the note bodies sent is damaged; it is started anew: ") + fSentRecordFile);
        return;
    }
    for (auto& [id, sums] : read)
        fContentSent[id].insert(sums.cbegin(), sums.cend());
}

void TSyncDoubts::WriteSentRecord()
{
    if (fSentRecordFile.isEmpty())
        return;
    if (fContentSent.empty()) {
        if (!QFile::exists(fSentRecordFile) || QFile::remove(fSentRecordFile))
            return;
    }
    QJsonObject notes;
    for (const auto& [id, sums] : fContentSent) {
        QJsonArray list;
        for (const QString& sum : sums)
            list.append(sum);
        notes.insert(QString::number(id), list);
    }
    const QByteArray bytes = QJsonDocument(notes).toJson(QJsonDocument::Compact);
    // Written whole or not at all, and readable by this user only (it names
    // the account's notes). The file commits before the update leaves.
    QSaveFile file(fSentRecordFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        try {
            WriteAll(file, bytes.constData(), bytes.size());
            if (file.commit())
                return;
        } catch (const Exception&) {
        }
    }
    // This process still knows; only a restart before the next pass could
    // take the service's copy for another device's edit, which keeps both
    // texts as a conflict copy.
    SyncLogger().Warn(QStringLiteral("The record of the note bodies sent could not be written: ") + file.errorString());
}

void TSyncDoubts::RecordContentSent(std::int64_t noteID, const QString& checksum)
{
    std::lock_guard lock(fLock);
    SentRecordNeeded();
    if (fContentSent[noteID].insert(checksum.toLower()).second)
        WriteSentRecord();
}

bool TSyncDoubts::WasContentSent(std::int64_t noteID, const QString& checksum)
{
    std::lock_guard lock(fLock);
    SentRecordNeeded();
    const auto it = fContentSent.find(noteID);
    return it != fContentSent.end() && it->second.count(checksum.toLower()) != 0;
}

void TSyncDoubts::ForgetContentSent(std::int64_t noteID)
{
    std::lock_guard lock(fLock);
    SentRecordNeeded();
    if (fContentSent.erase(noteID) != 0)
        WriteSentRecord();
}

void TSyncDoubts::SetClock(std::function<std::int64_t()> clock)
{
    fClock = std::move(clock);
}

std::int64_t TSyncDoubts::Now() const
{
    return fClock ? fClock() : QDateTime::currentMSecsSinceEpoch();
}

std::int64_t TSyncDoubts::InFlightLimitMs()
{
    const int seconds = CurrentNetworkSettings().StallTimeoutSeconds;
    return 1000LL * (seconds > 0 ? seconds : TNetworkSettings().StallTimeoutSeconds);
}

std::optional<std::int64_t> TSyncDoubts::InFlightSince(const TSyncableItem& item)
{
    if (!RowInDoubt(item))
        return std::nullopt;
    const QString mark = item.GetRemoteVersion();
    if (mark.size() <= kCreationInDoubtMark.size())
        return std::nullopt;
    bool ok = false;
    const std::int64_t since = mark.mid(kCreationInDoubtMark.size() + 1).toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(since) : std::nullopt;
}

bool TSyncDoubts::MayStillArriveAfter(const TSyncableItem& item, std::int64_t listReadAt) const
{
    const std::optional<std::int64_t> since = InFlightSince(item);
    if (!since)
        return false;
    const std::int64_t limit = InFlightLimitMs();
    // A moment far ahead of the clock (the clock was set back) must not hold
    // the note back for as long.
    if (*since > Now() + limit)
        return false;
    return listReadAt < *since + limit;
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
                                 const QString& sentChecksum, std::optional<std::int64_t> inFlightSince)
{
    try {
        const IDBCommandPtr command = connection->CreateCommand();
        command->SetCommandText(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET RemoteVersion = :Mark")
                                + (sentChecksum.isEmpty() ? QString() : QStringLiteral(", LastRemoteContentChecksum = :Sent"))
                                + QStringLiteral(" WHERE ID = :ID AND (RemoteID IS NULL OR RemoteID = '')"));
        command->AddPrameter(QStringLiteral("Mark"), markText(inFlightSince));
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
                                + QStringLiteral(" WHERE ID = :ID AND ") + kMarkedRow
                                + QStringLiteral(" AND (RemoteID IS NULL OR RemoteID = '')"));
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
    if (item.HasRemoteID())
        return false;
    const QString version = item.GetRemoteVersion();
    return version.startsWith(kCreationInDoubtMark)
           && (version.size() == kCreationInDoubtMark.size() || version.at(kCreationInDoubtMark.size()) == kInFlightSeparator);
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
