/*
 * Detects whether a note or attachment row was saved by someone else while a sync worked on it,
 * and makes the sync's own saves yield to such edits. A row's stamp is the text of its watched
 * columns, taken before work starts (RecordNoteStamp) or in bulk right after a save
 * (StampSavedRows), and compared again later. A row found changed is tainted for good, so it never
 * again counts as unchanged. Guards queued by GuardNoteDecision are checked by CheckInsideSave; a
 * failing guard takes the sync's writes for that note out of the change tracker and sets the note
 * aside, so Save reports false and SaveOrSyncAgain asks for another pass.
 */
#include "syncrowguards.h"

#include "core/format.h"
#include "core/logging.h"
#include "model/notestore.h"
#include "sync/synchost.h"
#include "sync/syncexceptions.h"

namespace qx {

namespace {

// The columns whose change means that somebody else saved the row.
const QString NoteStampColumns = QStringLiteral(
    "SyncOperation, UpdatedTime, ContentChecksum, IsContentChanged, Name, CategoryID, Tags, IsDeleted, IsStarred, "
    "IsEncrypted, Password, PasswordHint, SourceUrl");
// The same idea for attachments, including the data columns, so that a replaced file counts as
// another save.
const QString AttachmentStampColumns =
    QStringLiteral("SyncOperation, Name, IsDeleted, NoteID, LocalSource, Size, Checksum, IsDataChanged, UpdatedTime");

// Empty when no row has that ID, so a deleted row later compares unequal to any stamp taken while
// it existed.
QString rowStamp(const IDBConnectionPtr& connection, const QString& select, std::int64_t id)
{
    const IDBCommandPtr command = connection->CreateCommand();
    command->SetCommandText(select);
    command->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qlonglong>(id));
    const IDataReaderPtr reader = command->ExecuteReader();
    QString stamp;
    if (reader->Next()) {
        for (int i = 0; i < reader->GetFieldCount(); ++i) {
            stamp += reader->IsDBNull(i) ? QStringLiteral("<null>") : reader->GetItem(reader->GetFieldName(i)).toString();
            // The separator keeps neighbouring values apart: "ab" then "c" and "a" then "bc" give
            // different stamps.
            stamp += QChar(0x1f);
        }
    }
    reader->Close();
    return stamp;
}

} // namespace

QString TSyncRowGuards::NoteRowStamp(std::int64_t noteID)
{
    return rowStamp(Store.Connection(), QStringLiteral("SELECT ") + NoteStampColumns + QStringLiteral(" FROM Notes WHERE ID = :ID"),
                    noteID);
}

QString TSyncRowGuards::AttachmentRowStamp(std::int64_t attachmentID)
{
    return rowStamp(Store.Connection(),
                    QStringLiteral("SELECT ") + AttachmentStampColumns + QStringLiteral(" FROM Attachments WHERE ID = :ID"),
                    attachmentID);
}

void TSyncRowGuards::RecordNoteStamp(const TDomainObjectPtr& entity, bool afterSave)
{
    if (const auto* attachment = dynamic_cast<const TAttachment*>(entity.get())) {
        // A stamp taken by StampSavedRows for this save is already current; removing it from the
        // fresh set makes it count once only.
        if (afterSave && FreshAttachmentStamps.remove(attachment->GetID()))
            return;
        // After a save, a tainted attachment keeps its old stamp so that it keeps failing the
        // comparison.
        if (!afterSave || !TaintedAttachments.contains(attachment->GetID()))
            AttachmentStamps.insert(attachment->GetID(), AttachmentRowStamp(attachment->GetID()));
        return;
    }
    const auto* note = dynamic_cast<const TNote*>(entity.get());
    // A tainted note stays tainted: restamping it after a save would make the foreign edit look
    // unchanged.
    if (!note || (afterSave && Tainted.contains(note->GetID())))
        return;
    if (afterSave && FreshStamps.remove(note->GetID()))
        return;
    Stamps.insert(note->GetID(), NoteRowStamp(note->GetID()));
}

namespace {

// The stamps of many rows at once: the same text per row as rowStamp gives,
// by ID. The IDs go in as parameters, a few hundred per query.
void stampRows(const IDBConnectionPtr& connection, const QString& columns, const QString& table,
               const QList<std::int64_t>& ids, QHash<std::int64_t, QString>& stamps, QSet<std::int64_t>& fresh)
{
    // 450 IDs make three queries, of 200, 200 and 50 parameters.
    constexpr qsizetype Chunk = 200;
    for (qsizetype at = 0; at < ids.size(); at += Chunk) {
        const QList<std::int64_t> part = ids.mid(at, Chunk);
        QStringList names;
        for (qsizetype i = 0; i < part.size(); ++i)
            names << QStringLiteral(":P%1").arg(i);
        const IDBCommandPtr command = connection->CreateCommand();
        command->SetCommandText(QStringLiteral("SELECT ID, ") + columns + QStringLiteral(" FROM ") + table
                                + QStringLiteral(" WHERE ID IN (") + names.join(QLatin1Char(',')) + QLatin1Char(')'));
        for (qsizetype i = 0; i < part.size(); ++i)
            command->AddPrameter(QStringLiteral("P%1").arg(i), QVariant::fromValue<qlonglong>(part[i]));
        const IDataReaderPtr reader = command->ExecuteReader();
        while (reader->Next()) {
            // The ID is column 0 and is left out of the stamp, so the text matches what rowStamp
            // gives for the same row.
            const std::int64_t id = reader->GetInt64(0);
            QString stamp;
            for (int i = 1; i < reader->GetFieldCount(); ++i) {
                stamp += reader->IsDBNull(i) ? QStringLiteral("<null>") : reader->GetItem(reader->GetFieldName(i)).toString();
                stamp += QChar(0x1f);
            }
            stamps.insert(id, stamp);
            // Only rows actually found are marked fresh; an ID with no row keeps its earlier stamp
            // and is not marked.
            fresh.insert(id);
        }
        reader->Close();
    }
}

} // namespace

void TSyncRowGuards::StampSavedRows(TObjectContext& context)
{
    // Fresh marks belong to one save only; any left over from an earlier save must not skip a
    // later stamp.
    FreshStamps.clear();
    FreshAttachmentStamps.clear();
    QList<std::int64_t> notes;
    QList<std::int64_t> attachments;
    const TObjectChangeTrackerManager& tracker = context.GetChangeTracker();
    // Deleted objects are not restamped; only rows this save added or changed get new stamps.
    for (const auto* list : {&tracker.AddedObjects(), &tracker.ChangedObjects()}) {
        for (const TDomainObjectPtr& entity : *list) {
            if (dynamic_cast<const TAttachment*>(entity.get())) {
                if (!TaintedAttachments.contains(entity->GetID()))
                    attachments.append(entity->GetID());
            } else if (dynamic_cast<const TNote*>(entity.get())) {
                if (!Tainted.contains(entity->GetID()))
                    notes.append(entity->GetID());
            }
        }
    }
    if (!notes.isEmpty())
        stampRows(Store.Connection(), NoteStampColumns, QStringLiteral("Notes"), notes, Stamps, FreshStamps);
    if (!attachments.isEmpty())
        stampRows(Store.Connection(), AttachmentStampColumns, QStringLiteral("Attachments"), attachments,
                  AttachmentStamps, FreshAttachmentStamps);
}

bool TSyncRowGuards::AttachmentUnchanged(std::int64_t attachmentID)
{
    if (TaintedAttachments.contains(attachmentID))
        return false;
    const auto it = AttachmentStamps.constFind(attachmentID);
    // A row never stamped counts as unchanged, since nothing says it was edited.
    if (it == AttachmentStamps.constEnd() || AttachmentRowStamp(attachmentID) == it.value())
        return true;
    TaintedAttachments.insert(attachmentID);
    return false;
}

TSyncOperation TSyncRowGuards::SavedSyncOperation(std::int64_t attachmentID)
{
    const IDBCommandPtr command = Store.Connection()->CreateCommand();
    command->SetCommandText(QStringLiteral("SELECT SyncOperation FROM Attachments WHERE ID = :ID"));
    command->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qlonglong>(attachmentID));
    const IDataReaderPtr reader = command->ExecuteReader();
    // A missing row or a null column reads as an update.
    TSyncOperation op = soUpdate;
    if (reader->Next() && !reader->IsDBNull(0))
        op = static_cast<TSyncOperation>(reader->GetItem(reader->GetFieldName(0)).toInt());
    reader->Close();
    return op;
}

bool TSyncRowGuards::NoteUnchanged(std::int64_t noteID)
{
    if (Tainted.contains(noteID))
        return false;
    const auto it = Stamps.constFind(noteID);
    if (it == Stamps.constEnd() || NoteRowStamp(noteID) == it.value())
        return true;
    Tainted.insert(noteID);
    return false;
}

void TSyncRowGuards::CheckNoteUnchanged(const TSyncTaskInfo& task, std::int64_t noteID)
{
    if (NoteUnchanged(noteID))
        return;
    // The edit itself asks for the next pass.
    Host.SyncNeeded();
    // A plain ESyncException fails only this task; the note stays for the next sync.
    throw ESyncException(Format(QStringLiteral("The note was changed during the sync; it syncs again: %s"), task.ToString()));
}

bool TSyncRowGuards::Save()
{
    // The hook hears of changed and deleted items only, not added ones, and is not called when
    // there are none.
    if (const auto& hook = Host.BeforeSaveHook()) {
        ISyncProcessorHost::TSavedItems items;
        const TObjectChangeTrackerManager& tracker = Store.Context().GetChangeTracker();
        for (const auto* list : {&tracker.ChangedObjects(), &tracker.DeletedObjects()}) {
            for (const TDomainObjectPtr& entity : *list) {
                if (dynamic_cast<const TNote*>(entity.get()))
                    items.Notes.push_back(entity->GetID());
                else if (dynamic_cast<const TCategory*>(entity.get()))
                    items.Categories.push_back(entity->GetID());
                else if (dynamic_cast<const TAttachment*>(entity.get()))
                    items.Attachments.push_back(entity->GetID());
            }
        }
        if (!items.Notes.empty() || !items.Categories.empty() || !items.Attachments.empty())
            hook(items);
    }
    // GuardsFailed is set only in CheckInsideSave, so the result covers the guards checked between
    // this reset and the end of SaveChanges.
    GuardsFailed = false;
    // A save with nothing to write checks nothing: its decisions go too.
    struct TEnd {
        TSyncRowGuards& d;
        // Runs even when SaveChanges throws, so guards and applied changes never carry over into a
        // later save.
        ~TEnd()
        {
            d.Guards.clear();
            d.AppliedUnsaved.clear();
        }
    } end{*this};
    Store.SaveChanges();
    return !GuardsFailed;
}

void TSyncRowGuards::CheckInsideSave()
{
    // std::exchange empties the list first, so each guard is checked once even if a failing one
    // leads to more work.
    for (TRowGuard& guard : std::exchange(Guards, {})) {
        if (!guard.Holds()) {
            GuardsFailed = true;
            guard.Otherwise();
        }
    }
    const QHash<std::int64_t, std::vector<TDomainObjectPtr>> applied = std::exchange(AppliedUnsaved, {});
    for (auto it = applied.cbegin(); it != applied.cend(); ++it) {
        const std::int64_t id = it.key();
        if (NoteUnchanged(id))
            continue;
        // A note that no longer exists in the store is skipped, and nothing is set aside for it.
        if (const TNotePtr note = Store.FindNote(id)) {
            SyncLogger().Info(Format(QStringLiteral("Note \"%s\" was saved while the service's version waited to be stored; it syncs again."),
                                     note->GetName()));
            SetAside.insert(id);
            for (const TDomainObjectPtr& a : it.value())
                Store.Context().GetChangeTracker().Remove(*a);
            Host.SyncNeeded();
        }
    }
    // SetAside is not cleared here, so a note set aside once stays out of every later save made
    // through these guards.
    for (const std::int64_t id : std::as_const(SetAside)) {
        if (const TNotePtr note = Store.FindNote(id))
            Store.Context().GetChangeTracker().Remove(*note);
    }
}

void TSyncRowGuards::GuardNoteDecision(std::int64_t noteID, std::vector<TDomainObjectPtr> written)
{
    // The guard holds while the note's stamp is unchanged; otherwise its written objects are
    // dropped from the tracker, and the rest of the save still goes ahead.
    Guards.push_back({[this, noteID] { return NoteUnchanged(noteID); }, [this, noteID, written = std::move(written)] {
                          SetAside.insert(noteID);
                          TObjectChangeTrackerManager& tracker = Store.Context().GetChangeTracker();
                          for (const TDomainObjectPtr& entity : written)
                              tracker.Remove(*entity);
                      }});
}

void TSyncRowGuards::SaveOrSyncAgain(const TSyncTaskInfo& task)
{
    if (Save())
        return;
    Host.SyncNeeded();
    throw ESyncException(Format(QStringLiteral("The note was changed during the sync; it syncs again: %s"), task.ToString()));
}

void TSyncRowGuards::KeepChanges(const TDomainObjectPtr& entity, const std::function<bool(const QString&)>& keep)
{
    TObjectChangeTrackerManager& tracker = Store.Context().GetChangeTracker();
    TPropertyChangesPtr changes;
    // False means the entity has no tracked changes, and it is left as it is.
    if (!tracker.GetObjectChangedProperties(*entity, changes))
        return;
    // The whole entry is dropped and only the kept properties are tracked again; if no change list
    // came back, the entity stays untracked.
    tracker.Remove(*entity);
    if (!changes)
        return;
    for (const TPropertyChanges::TChange& change : changes->Items()) {
        if (keep(change.Name))
            tracker.TrackPropertyChange(*entity, change.Name, change.OldValue, change.NewValue);
    }
}

void TSyncRowGuards::KeepAttachmentEdit(const TAttachmentPtr& attachment)
{
    KeepChanges(attachment, [](const QString& name) {
        return name != QLatin1String("SyncOperation") && name != QLatin1String("IsDataChanged");
    });
    const TSyncOperation saved = SavedSyncOperation(attachment->GetID());
    // The saved state wins over the sync's: a pending delete stays a delete, while a row saved as
    // create or as nothing goes out as an update, since the service may already hold it.
    attachment->SetSyncOperation(saved == soCreate || saved == soNone ? soUpdate : saved);
    SyncLogger().Info(Format(QStringLiteral("Attachment \"%s\" changed while it was sent; it syncs again."),
                             attachment->GetName()));
    Host.SyncNeeded();
}

} // namespace qx
