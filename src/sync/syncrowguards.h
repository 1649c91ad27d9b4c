#pragma once

#include "model/models.h"
#include "sync/synctasks.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace qx {

class ISyncProcessorHost;
class TNoteStore;
class TObjectContext;

// The saves of one processor's nested store, and the row stamps that keep
// them from writing over what the user saved meanwhile.
class TSyncRowGuards {
public:
    TSyncRowGuards(TNoteStore& store, ISyncProcessorHost& host) : Store(store), Host(host) {}

    // The saved state of a note's row as this processor's store last read
    // or wrote it. Compared before a task writes its result, so that a user
    // edit saved meanwhile (or a copy of the note that went stale in this
    // store) is never written over or marked as sent.
    QString NoteRowStamp(std::int64_t noteID);
    void RecordNoteStamp(const TDomainObjectPtr& entity, bool afterSave);
    bool NoteUnchanged(std::int64_t noteID);
    void CheckNoteUnchanged(const TSyncTaskInfo& task, std::int64_t noteID);
    // The same for attachment rows: a rename, new data or a delete saved
    // while the file is on its way up must still go out.
    QString AttachmentRowStamp(std::int64_t attachmentID);
    bool AttachmentUnchanged(std::int64_t attachmentID);
    TSyncOperation SavedSyncOperation(std::int64_t attachmentID);
    // A save's rows are stamped together inside its transaction, once they
    // are written and before the commit, with one query per table instead of
    // one per row; the event of each row then finds its stamp taken.
    void StampSavedRows(TObjectContext& context);

    // Notes that took the service's version in memory and wait for the
    // next save (a batch stores them together, and any save of its tasks
    // does too). One the user saved meanwhile keeps what was saved: the
    // service's version stays out of it, and the next pass meets both as a
    // conflict. Every save of the processor goes through Save. With each
    // note, the files the service's version added or deleted: they stay out
    // with it (a file deleted under data the user saved for it would lose
    // that data).
    QHash<std::int64_t, std::vector<TDomainObjectPtr>> AppliedUnsaved;
    // Those taken out stay out for the rest of the pass: a later result that
    // touches the note in memory (a file's answer moving its version) would
    // otherwise put the service's version under the user's edit.
    QSet<std::int64_t> SetAside;
    // Stores what the processor changed. False when a decision of the save
    // was taken back because its row moved meanwhile (see Guards).
    bool Save();
    // Decisions that rest on a row being as this store last saw it (a note
    // marked as sent, a note deleted or turned into a copy, a category marked
    // as sent). The row is looked at again inside the save that writes the
    // decision, with the database's write lock held, so no save of the user's
    // can fall between the look and the write; when the row moved, Otherwise
    // takes the decision back and the user's save stands.
    struct TRowGuard {
        std::function<bool()> Holds;
        std::function<void()> Otherwise;
    };
    std::vector<TRowGuard> Guards;
    // Runs inside the store's save, with the write lock held.
    void CheckInsideSave();
    // A decision about the note that stands only while its row is as this
    // store saw it. Saved by the user meanwhile: none of the entities is
    // written, and the note sits out the rest of the pass.
    void GuardNoteDecision(std::int64_t noteID, std::vector<TDomainObjectPtr> written);
    // Saves; a decision taken back fails the task, and the note syncs again.
    void SaveOrSyncAgain(const TSyncTaskInfo& task);
    // Takes the entity's recorded changes out of the save but those kept.
    void KeepChanges(const TDomainObjectPtr& entity, const std::function<bool(const QString&)>& keep);
    // An attachment the user saved meanwhile keeps what was saved; it stands
    // for the service's copy, and the change goes out as an update of it.
    void KeepAttachmentEdit(const TAttachmentPtr& attachment);

private:
    TNoteStore& Store;
    ISyncProcessorHost& Host;
    QHash<std::int64_t, QString> Stamps;
    QSet<std::int64_t> Tainted;
    QHash<std::int64_t, QString> AttachmentStamps;
    QSet<std::int64_t> TaintedAttachments;
    QSet<std::int64_t> FreshStamps;
    QSet<std::int64_t> FreshAttachmentStamps;
    bool GuardsFailed = false;
};

} // namespace qx
