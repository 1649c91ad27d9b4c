#pragma once

#include "core/dbcommand.h"

#include <QString>

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace qx {

class TAttachment;
class TNote;
class TSyncableItem;
struct TRemoteAttachmentInfo;

// Creations whose answer was lost: the service may hold them although
// nothing here says so. Kept by the agent for all of its syncs and shared by
// the processors of one sync (any thread); each such creation is also marked
// in its own row, so that the doubt outlives the agent (signing out and in,
// a restart).
class TSyncDoubts {
public:
    // Notes whose creation may have been stored by the service although its
    // answer never came; the next task generation looks for them there.
    void MarkCreationInDoubt(std::int64_t noteID);
    // These and, the first time only, the notes whose rows an earlier agent
    // marked in doubt. Should reading the rows fail, every one stays in doubt.
    std::set<std::int64_t> TakeNotesInDoubt(const IDBConnectionPtr& connection);

    // Attachments whose upload may have been stored by the service although
    // its answer never came: before they are sent again, the service's copy
    // is looked for and taken over.
    void MarkAttachmentCreationInDoubt(std::int64_t attachmentID);
    bool IsAttachmentCreationInDoubt(std::int64_t attachmentID);
    void ClearAttachmentCreationInDoubt(std::int64_t attachmentID);
    // Known here or marked in its row.
    bool AttachmentCreationInDoubt(const TAttachment& attachment);

    // The bodies that updates of a note sent (their checksums) since the
    // service last confirmed one: an update whose answer got lost may still
    // have been stored, and the service's copy must then be known for ours,
    // not for another device's edit. Kept in a file of the account's own as
    // well (written before the update goes), so that a restart or a kill
    // between the update and the next pass does not forget them. A missing
    // or damaged file reads as empty: the worst that follows is a conflict
    // copy that keeps both texts.
    void SetSentRecordFile(const QString& fileName);
    void RecordContentSent(std::int64_t noteID, const QString& checksum);
    bool WasContentSent(std::int64_t noteID, const QString& checksum);
    void ForgetContentSent(std::int64_t noteID);
    // The file's name in the folder of the account's note database.
    static QString SentRecordFileName(const QString& noteDatabaseFile);

    // --- creations that may still be on their way ---
    // The clock of the marks below, in ms since the epoch (replaceable for
    // tests).
    void SetClock(std::function<std::int64_t()> clock);
    std::int64_t Now() const;
    // How long after it left a request that the service never answered may
    // still reach it: the time after which a request that moved nothing
    // counts as dead.
    static std::int64_t InFlightLimitMs();
    // When the note's creation left a process that ended before it could
    // record how the request went (none: the row has no such mark).
    static std::optional<std::int64_t> InFlightSince(const TSyncableItem& item);
    // Whether the creation may still reach the service after a list of the
    // service's notes read at that moment: the list's lack of it proves
    // nothing yet.
    bool MayStillArriveAfter(const TSyncableItem& item, std::int64_t listReadAt) const;

    // A note the service lists but cannot find when read alone gets one
    // fresh look at once per sync (it was most likely deleted meanwhile);
    // true the first time for that note. A service that keeps listing it
    // must not keep the client syncing back to back.
    bool TakeFreshLook(const QString& remoteID);
    // A new sync begins: every note gets its fresh look again.
    void ForgetFreshLooks();

    // --- the marks in the rows ---
    // A creation in doubt is marked in its own row too. Such a row has no
    // service ID, so its version is free to hold the mark; the service's
    // first answer replaces it, and creating ignores it. Marks the row only
    // while it still has no service ID.
    // A note's row also keeps the checksum of the body that went out: the
    // user may type on before the next pass looks, and the service's copy
    // must still be known for that note's.
    // With inFlightSince the request leaves at that moment, and the mark
    // says so until this process records how it went.
    // False when the mark could not be written.
    static bool MarkRowInDoubt(const IDBConnectionPtr& connection, const QString& table, std::int64_t id,
                               const QString& sentChecksum = QString(),
                               std::optional<std::int64_t> inFlightSince = std::nullopt);
    // Takes the mark back from a row whose creation surely was not stored;
    // a note's row gets back the body checksum it had.
    static void ClearRowInDoubt(const IDBConnectionPtr& connection, const QString& table, std::int64_t id,
                                const std::optional<QString>& formerChecksum = std::nullopt);
    static bool RowInDoubt(const TSyncableItem& item);

    // --- knowing the service's copy of a creation in doubt ---
    // The digest of the local bytes, worked out once, on first need.
    struct TDataDigest {
        std::int64_t Size = -1;
        QString Checksum;
    };
    // Whether the service's attachment is the stored copy of an upload here
    // whose answer was lost: same name, time, size and bytes.
    static bool IsStoredCopyOf(const std::shared_ptr<TAttachment>& attachment, const TRemoteAttachmentInfo& r,
                               TDataDigest& digest);
    // Whether the service's note (its title, creation time and body
    // checksum) is the stored copy of the note's creation.
    static bool IsStoredCopyOf(const TNote& note, const QString& title, const QString& createTime,
                               const QString& checksum);

private:
    std::set<std::int64_t> TakeCreationsInDoubt();
    // Whether the rows an earlier agent marked in doubt still wait to be
    // read; true only the first time (this agent's own marks it holds).
    bool TakeRowDoubtsUnread() { return !fRowDoubtsRead.exchange(true); }
    void RowDoubtsNotRead() { fRowDoubtsRead = false; }

    // Under fLock.
    void SentRecordNeeded();
    void WriteSentRecord();

    std::mutex fLock;
    std::set<std::int64_t> fCreationsInDoubt;
    std::set<std::int64_t> fAttachmentCreationsInDoubt;
    std::set<QString> fFreshLooks;
    std::map<std::int64_t, std::set<QString>> fContentSent;
    QString fSentRecordFile;
    bool fSentRecordRead = false;
    std::atomic<bool> fRowDoubtsRead{false};
    std::function<std::int64_t()> fClock;
};

} // namespace qx
