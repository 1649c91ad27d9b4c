#include "notesync.h"

#include "core/cryptography.h"
#include "core/format.h"
#include "core/html.h"
#include "core/logging.h"
#include "model/notestore.h"
#include "sync/api_note.h"
#include "sync/apis.h"
#include "sync/attachmentsync.h"
#include "sync/clientstrings.h"
#include "sync/httpsession.h"
#include "sync/processor.h"
#include "sync/syncdoubts.h"
#include "sync/syncexceptions.h"
#include "sync/synchost.h"
#include "sync/syncretry.h"
#include "sync/syncrowguards.h"

namespace qx {

void TNoteSyncUnit::AdoptStoredNotes()
{
    const std::set<std::int64_t> doubtful = Doubts.TakeNotesInDoubt(Store.Connection());
    try {
        AdoptStoredNotesAmong(doubtful);
    } catch (...) {
        // Whatever stops the look on its way leaves every note in doubt for
        // the next pass.
        for (const std::int64_t id : doubtful)
            Doubts.MarkCreationInDoubt(id);
        throw;
    }
}

void TNoteSyncUnit::AdoptStoredNotesAmong(const std::set<std::int64_t>& doubtful)
{
    if (doubtful.empty())
        return;
    std::vector<TNotePtr> pending;
    for (std::int64_t id : doubtful) {
        const TNotePtr note = Store.FindNote(id);
        if (note && note->GetSyncOperation() == soCreate && !note->HasRemoteID())
            pending.push_back(note);
    }
    if (pending.empty())
        return;
    QSet<QString> known;
    for (const TNoteInfo& n : Store.Context().GetLocalMetadata().Notes) {
        if (!n.RemoteID.isEmpty())
            known.insert(n.RemoteID);
    }
    QStringList unknown;
    for (auto it = Processor.RemoteMetadata().Notes.cbegin(); it != Processor.RemoteMetadata().Notes.cend(); ++it) {
        if (!known.contains(it.key()))
            unknown.append(it.key());
    }
    // The service's notes that nothing here knows: one of them may be a note
    // whose creation was stored while its answer got lost. Taking it over
    // keeps the note from reaching the service twice.
    bool adopted = false;
    bool lookFailed = false;
    for (qsizetype at = 0; at < unknown.size() && !pending.empty(); at += 20) {
        QHash<QString, TRemoteNoteInfo> remote;
        try {
            Processor.ExecuteAction([&] { remote = Api.GetRemoteNoteList(unknown.mid(at, 20)); });
        } catch (const ESyncFatalError&) {
            throw;
        } catch (const std::exception& e) {
            SyncLogger().Warn(QStringLiteral("Looking for notes stored without an answer failed; they wait for the next pass: ")
                              + ErrorMessageOf(e));
            for (const TNotePtr& n : pending) {
                Doubts.MarkCreationInDoubt(n->GetID());
                HeldBack.insert(n->GetID());
            }
            for (const QString& remoteID : unknown.mid(at))
                HeldBackRemote.insert(remoteID);
            Host.SyncRetryNeeded();
            if (TaskFailureFailsSync(e))
                Task.PostMessage(msgTaskFailed, SyncErrorInfoOf(e));
            lookFailed = true;
            break;
        }
        for (const TRemoteNoteInfo& r : remote) {
            const QString title = JsonString(r.fJson, QStringLiteral("title"));
            const QString created = JsonString(r.fJson, QStringLiteral("createTime"));
            const QString checksum = MD5Hex(r.Content());
            for (auto it = pending.begin(); it != pending.end(); ++it) {
                const TNotePtr& note = *it;
                if (!TSyncDoubts::IsStoredCopyOf(*note, title, created, checksum))
                    continue;
                SyncLogger().Info(Format(QStringLiteral("Note \"%s\" was stored by the service already; taken over."),
                                         note->GetName()));
                note->SetRemoteID(r.ID());
                note->SetRemoteVersion(r.Version());
                note->SetLastRemoteContentChecksum(checksum);
                // What else changed since goes out as an update.
                note->SetSyncOperation(soUpdate);
                pending.erase(it);
                adopted = true;
                break;
            }
        }
        // Another device may have edited the stored copy before this look:
        // it is still this client's note when its title and creation time
        // are the ones sent. Its text is not ours any more, so no version of
        // it is taken: the plan then meets the note as changed there, and an
        // edit made here since meets it as a conflict that keeps both texts.
        for (const TRemoteNoteInfo& r : remote) {
            const QString title = JsonString(r.fJson, QStringLiteral("title"));
            const QString created = JsonString(r.fJson, QStringLiteral("createTime"));
            const auto it = std::find_if(pending.begin(), pending.end(), [&](const TNotePtr& note) {
                return note->GetName() == title && TSyncUtils::ConvertDateTimeToString(note->GetCreatedTime()) == created;
            });
            if (it == pending.end())
                continue;
            const TNotePtr note = *it;
            SyncLogger().Info(Format(QStringLiteral("Note \"%s\" was stored by the service already and changed there since; taken over."),
                                     note->GetName()));
            note->SetRemoteID(r.ID());
            note->SetRemoteVersion(QString());
            // The row keeps the body that went out: a text unchanged since
            // has nothing of its own against the one there.
            const QString body = note->GetContentChecksum().isEmpty() ? MD5Hex(note->GetContent()) : note->GetContentChecksum();
            note->SetIsContentChanged(body.compare(note->GetLastRemoteContentChecksum(), Qt::CaseInsensitive) != 0);
            note->SetSyncOperation(soUpdate);
            pending.erase(it);
            adopted = true;
        }
    }
    // The list lacks these. A creation whose process ended while it was
    // sent (a kill, a crash, a quit cut short) may still be on its way and
    // land after the list was read: sent again now, it would be there twice.
    // It waits for a list read once the request can no longer arrive.
    if (!lookFailed) {
        for (const TNotePtr& note : pending) {
            if (!Doubts.MayStillArriveAfter(*note, Processor.RemoteMetadataReadAt()))
                continue;
            SyncLogger().Info(Format(QStringLiteral("Note \"%s\" may still reach the service; it is not sent again yet."),
                                     note->GetName()));
            Doubts.MarkCreationInDoubt(note->GetID());
            HeldBack.insert(note->GetID());
            Host.SyncRetryNeeded();
        }
    }
    if (adopted)
        Rows.Save();
}

void TNoteSyncUnit::CheckStillAsPlanned(const TSyncTaskInfo& task, const TNote& note)
{
    // The tasks were planned on the marks the notes had when the sync began;
    // this store reads a note only when its task comes. A note the user
    // edited in between is marked to be sent now: the service's version (or
    // its delete) must not replace the edit. Only the tasks that the plan
    // made; those a conflict makes of its own know the note is edited.
    if (Processor.NestingLevel() > 1)
        return;
    const TSyncOperation op = note.GetSyncOperation();
    if (op != soCreate && op != soUpdate)
        return;
    Host.SyncNeeded();
    throw ESyncException(Format(QStringLiteral("The note was changed during the sync; it syncs again: %s"), task.ToString()));
}

void TNoteSyncUnit::AssignCategory(const TNotePtr& note, const QString& categoryRemoteID)
{
    const TCategoryPtr category = categoryRemoteID.isEmpty() ? nullptr : Store.FindCategoryByRemoteID(categoryRemoteID);
    // The category object too, not only its ID: a note made in this store
    // resolves nothing by itself, and its upload reads the category.
    note->SetCategory(category);
    note->SetCategoryID(category ? category->GetID() : -1);
}

TRemoteNoteInfo TNoteSyncUnit::RemoteNoteOf(TSyncTaskInfo& task)
{
    if (task.fData.has_value())
        return std::any_cast<const TRemoteNoteInfo&>(task.fData);
    try {
        return Api.GetRemoteNote(task.fRemoteID);
    } catch (const EHttpProtocolException& e) {
        if (e.ErrorCode() != 404)
            throw;
        // Deleted on another device since the note list was read: nothing
        // failed. A fresh look at once applies the delete.
        if (Doubts.TakeFreshLook(task.fRemoteID)) {
            Host.SyncNeeded();
            throw ESyncException(Format(QStringLiteral("The note left the service during the sync; it syncs again: %s"),
                                        task.ToString()));
        }
        // Still listed after the fresh look: the service is out of step with
        // itself, and the note waits for the retry delays.
        throw ESyncException(Format(QStringLiteral("The service lists the note but cannot find it; it syncs later: %s"),
                                    task.ToString()));
    }
}

void TNoteSyncUnit::NoteUpload(TSyncTaskInfo& task)
{
    const std::int64_t id = *task.fID;
    const TNotePtr note = Store.FindNote(id);
    if (!note) {
        SyncLogger().Warn(Format(QStringLiteral("Note %d is gone; nothing to send."), id));
        return;
    }
    const bool create = task.fTaskType == taskCreateRemoteNote;
    // A note must not reach the server without its category (that would
    // file it elsewhere there for good): it waits for the category's upload.
    const TCategoryPtr category = note->GetCategory();
    if (category && !category->IsVirtual() && !category->HasRemoteID() && !note->GetIsDeleted())
        throw ESyncWaitingForCategory(
            Format(QStringLiteral("The category of note \"%s\" is not on the server yet."), note->GetName()));
    // A body that cannot be read must not replace the service's copy (or
    // start one): reading a missing body gives an empty text, which the row's
    // checksum tells apart from a note that is empty.
    if (create || note->GetIsContentChanged()) {
        QString content;
        try {
            content = note->GetContent();
        } catch (const Exception&) {
            throw ESyncLocalDataError(Format(QStringLiteral("笔记“%s”的内容文件已损坏，无法上传。"), note->GetName()));
        }
        const QString checksum = note->GetContentChecksum();
        if (content.isEmpty() && !checksum.isEmpty() && checksum.compare(MD5Hex(QString()), Qt::CaseInsensitive) != 0)
            throw ESyncLocalDataError(Format(QStringLiteral("笔记“%s”的内容文件已丢失，无法上传。"), note->GetName()));
    }
    // Links to pictures that are all on the server already go out as the
    // server's addresses.
    if (note->Access().ShouldReplaceLocalUrls() && Rows.NoteUnchanged(id))
        note->Access().TryReplaceLocalUrls();
    CreationSentChecksum = create ? MD5Hex(note->GetContent()) : QString();
    // An update's body may be stored while its answer gets lost; the next
    // pass must then know the service's copy for the one sent from here.
    const bool sendsBody = !create && note->GetIsContentChanged();
    const QString sentChecksum = sendsBody ? MD5Hex(note->GetContent()) : QString();
    if (sendsBody)
        Doubts.RecordContentSent(id, sentChecksum);
    // As for a new file: the row says the creation may be stored before it
    // goes, in case the process ends before the answer is recorded.
    const bool inDoubtBefore = create && TSyncDoubts::RowInDoubt(*note);
    // A creation whose mark cannot be written (a full disk) is not sent: its
    // answer could not be recorded either, and after a restart nothing would
    // say that the service may hold it.
    if (create
        && !TSyncDoubts::MarkRowInDoubt(Store.Connection(), QStringLiteral("Notes"), id, CreationSentChecksum, Doubts.Now())) {
        CreationSentChecksum.clear();
        throw ESyncLocalDataError(
            Format(QStringLiteral("笔记“%s”的同步状态无法写入本地数据库，暂不上传。"), note->GetName()));
    }
    TNoteSyncResult result;
    try {
        result = Api.CreateOrUpdateRemoteNote(note.get(), create);
    } catch (const std::exception& e) {
        // Surely not stored: the next pass sends it without looking.
        if (create && !inDoubtBefore && !MayHaveBeenStored(e) && !Processor.GetIsTerminated())
            TSyncDoubts::ClearRowInDoubt(Store.Connection(), QStringLiteral("Notes"), id, note->GetLastRemoteContentChecksum());
        throw;
    }
    CreationSentChecksum.clear();
    CreationAnswered = create;
    note->SetRemoteID(result.RemoteID);
    note->SetRemoteVersion(result.RemoteVersion);
    // The user saved the note while it was on its way: record where it lives
    // on the server, and nothing else of this store's older copy (its marks,
    // links replaced in its text), so the edit stays and goes out next.
    // An update's body is the service's at the answer's version: the row
    // records it with that version, or a later edit made on this version
    // would be measured against the body from before and read as a conflict.
    const auto keepEdit = [this, note, sentChecksum] {
        if (!sentChecksum.isEmpty())
            note->SetLastRemoteContentChecksum(sentChecksum);
        Rows.KeepChanges(note, [sent = !sentChecksum.isEmpty()](const QString& name) {
            return name == QLatin1String("RemoteID") || name == QLatin1String("RemoteVersion")
                   || (sent && name.compare(QLatin1String("LastRemoteContentChecksum"), Qt::CaseInsensitive) == 0);
        });
        SyncLogger().Info(Format(QStringLiteral("Note \"%s\" changed while it was sent; it syncs again."), note->GetName()));
        Host.SyncNeeded();
    };
    bool confirmed = false;
    if (Rows.NoteUnchanged(id)) {
        confirmed = true;
        note->SetSyncOperation(soNone);
        if (!note->GetHasLocalUrl())
            note->SetPassword(QString());
        if (note->GetIsContentChanged()) {
            if (note->GetContentChecksum().isEmpty())
                note->SetContentChecksum(MD5Hex(note->GetContent()));
            note->SetLastRemoteContentChecksum(note->GetContentChecksum());
        }
        note->SetIsContentChanged(false);
        Rows.Guards.push_back({[this, id] { return Rows.NoteUnchanged(id); }, keepEdit});
    } else {
        keepEdit();
    }
    if (create) {
        // A note made anew on the server (first upload, a server that lost
        // it, a conflict copy) needs its own copy of every attachment whose
        // data is here.
        for (const TAttachmentPtr& a : note->Attachments().ToVector()) {
            if (a->HasRemoteID() && a->GetSyncOperation() != soDelete && a->GetIsDataReady()) {
                a->SetRemoteID(QString());
                a->SetRemoteVersion(QString());
                a->SetSyncOperation(soCreate);
                a->SetIsDataChanged(true);
            }
        }
    }
    // Once the service's answer is recorded, what was sent is known by it.
    if (Rows.Save() && confirmed && sendsBody)
        Doubts.ForgetContentSent(id);
    Attachments.ProcessNoteAttachmentTasks(note);
}

void TNoteSyncUnit::NoteDeleteRemote(TSyncTaskInfo& task)
{
    const TNotePtr note = Store.FindNote(*task.fID);
    if (!note)
        return;
    Api.DeleteRemoteEntity(note.get());
    Store.RemoveObject(note);
    for (const TAttachmentPtr& a : note->Attachments().ToVector()) {
        a->SetIsDeleted(true);
        a->SetSyncOperation(soDelete);
        Store.RemoveObject(a);
    }
    Rows.Save();
}

void TNoteSyncUnit::NoteApplyRemote(TSyncTaskInfo& task)
{
    const bool prefetched = task.fData.has_value();
    const bool create = task.fTaskType == taskCreateLocalNote;
    const TRemoteNoteInfo remote = RemoteNoteOf(task);
    TNotePtr note;
    if (create) {
        note = Store._CreateNote();
    } else {
        note = Store.FindNote(*task.fID);
        if (!note)
            return;
        // The server's state must not replace an edit saved meanwhile; the
        // next sync meets it as a conflict and keeps both.
        Rows.CheckNoteUnchanged(task, *task.fID);
        CheckStillAsPlanned(task, *note);
    }
    const QString oldVersion = note->GetRemoteVersion();
    try {
        ApplyRemoteNote(remote, note.get());
        AssignCategory(note, remote.CategoryRemoteID());
        std::vector<TDomainObjectPtr> merged;
        Attachments.MergeRemoteAttachments(note, remote.Attachments(), &merged);
        note->SetSyncOperation(soNone);
        if (!create)
            Rows.AppliedUnsaved[note->GetID()] = std::move(merged);
    } catch (...) {
        // Half applied, the note must not look in step with the server (a
        // batch saves it with the others): the next sync applies it again.
        if (create) {
            for (const TAttachmentPtr& a : note->Attachments().ToVector())
                Store.RemoveObject(a);
            Store.RemoveObject(note);
        } else
            note->SetRemoteVersion(oldVersion);
        throw;
    }
    if (!prefetched)
        Rows.Save();
    Attachments.ProcessNoteAttachmentTasks(note);
}

void TNoteSyncUnit::NoteDeleteLocal(TSyncTaskInfo& task)
{
    const std::int64_t id = *task.fID;
    const TNotePtr note = Store.FindNote(id);
    if (!note)
        return;
    Rows.CheckNoteUnchanged(task, id);
    CheckStillAsPlanned(task, *note);
    const std::vector<TAttachmentPtr> attachments = note->Attachments().ToVector();
    // Saved by the user at the last moment: the note stays, and the next
    // pass sends it again.
    std::vector<TDomainObjectPtr> written{note};
    written.insert(written.end(), attachments.cbegin(), attachments.cend());
    Rows.GuardNoteDecision(id, std::move(written));
    note->Access().Delete();
    Store.RemoveObject(note);
    for (const TAttachmentPtr& a : attachments)
        Store.RemoveObject(a);
    Rows.SaveOrSyncAgain(task);
}

void TNoteSyncUnit::NoteConflict(TSyncTaskInfo& task)
{
    const std::int64_t id = *task.fID;
    const TNotePtr note = Store.FindNote(id);
    if (!note)
        return;
    const TRemoteNoteInfo remote = RemoteNoteOf(task);
    const QString remoteChecksum = MD5Hex(remote.Content());

    // Only the note's properties changed here: the server's version wins.
    if (!note->GetIsContentChanged()) {
        TSyncTaskInfo update = TSyncTaskInfo::UpdateLocalNote(id, task.fRemoteID);
        Processor.ProcessTask(update);
        return;
    }
    Rows.CheckNoteUnchanged(task, id);
    const QString localChecksum =
        note->GetContentChecksum().isEmpty() ? MD5Hex(note->GetContent()) : note->GetContentChecksum();
    if (remoteChecksum.compare(note->GetLastRemoteContentChecksum(), Qt::CaseInsensitive) == 0
        || remoteChecksum.compare(localChecksum, Qt::CaseInsensitive) == 0
        || Doubts.WasContentSent(id, remoteChecksum)) {
        // The server's content did not move (or equals ours, or is a body an
        // update from here stored while its answer got lost): ours goes up
        // against the new version.
        const std::vector<TAttachmentPtr> attachments = note->Attachments().ToVector();
        note->SetRemoteVersion(remote.Version());
        note->SetUpdatedTime(QDateTime::currentDateTime());
        note->SetSyncOperation(soUpdate);
        if (note->GetTags().isEmpty() && !remote.Tags().isEmpty())
            note->SetTags(remote.Tags());
        Attachments.MergeRemoteAttachments(note, remote.Attachments());
        // Saved by the user at the last moment: nothing of this is written,
        // and the next pass meets the conflict again with the user's save.
        // Sent from this store's copy, the save would go up in part (its
        // text, read late) and be recorded as the text the service holds.
        std::vector<TDomainObjectPtr> written{note};
        written.insert(written.end(), attachments.cbegin(), attachments.cend());
        for (const TAttachmentPtr& a : note->Attachments().ToVector())
            written.push_back(a);
        Rows.GuardNoteDecision(id, std::move(written));
        Rows.SaveOrSyncAgain(task);
        TSyncTaskInfo upload = TSyncTaskInfo::UpdateRemoteNote(id, note->GetRemoteID(), note->GetRemoteVersion());
        upload.fName = note->GetName();
        Processor.ProcessTask(upload);
        return;
    }

    // Both contents changed: both survive. The local note becomes a new
    // note under a new name; a new local note takes the server's version.
    const QString copyName = Format(QStringLiteral("%s（内容副本）"), note->GetName());
    note->SetName(copyName);
    note->SetRemoteID(QString());
    note->SetRemoteVersion(QString());
    note->SetSyncOperation(soCreate);
    note->SetUpdatedTime(QDateTime::currentDateTime());
    note->SetIsDeleted(false);

    const TNotePtr server = Store._CreateNote();
    // Every file the service holds for the note goes to the server's
    // version, which keeps the service's copy: were the copy to keep one, it
    // would send it again as its own and every file would be stored twice.
    // The copy keeps only what exists nowhere else: files added here and not
    // sent yet (its text may show them by their local address), and files
    // the other side removed meanwhile, which the server's version would
    // drop.
    QSet<QString> heldByService;
    for (const TRemoteAttachmentInfo& r : remote.Attachments())
        heldByService.insert(r.ID().toLower());
    // A picture the copy's text still shows by its local address (its links
    // are replaced only once every picture of the note is up) resolves only
    // among the copy's own attachments: it stays, and goes up once more as
    // the copy's, while the server's version gets the service's copy.
    QSet<QString> shownLocally;
    if (!note->GetIsEncrypted() && note->GetHasLocalUrl()) {
        QString unused;
        ReplaceLocalUrls(note->GetContent(), nullptr, unused, [&](QString& link, void*) {
            if (!link.startsWith(LocalAttachmentUrlPrefix, Qt::CaseInsensitive))
                return;
            // The text holds the name as the editor wrote it (escaped for
            // the markup and the address).
            for (const QString& name : LinkedFileNames(link.mid(LocalAttachmentUrlPrefix.size())))
                shownLocally.insert(name.toLower());
        });
    }
    const std::vector<TAttachmentPtr> attachments = note->Attachments().ToVector();
    for (const TAttachmentPtr& a : attachments) {
        const bool present = a->GetIsDataReady() && a->GetSyncOperation() != soDelete;
        const bool onlyHere = (present && shownLocally.contains(a->GetFileName().toLower()))
            || (a->HasRemoteID() ? present && !heldByService.contains(a->GetRemoteID().toLower())
                                 : !Doubts.AttachmentCreationInDoubt(*a));
        if (!onlyHere) {
            note->Access().RemoveAttachment(a);
            server->Access().AddAttachment(a);
        }
    }
    ApplyRemoteNote(remote, server.get());
    AssignCategory(server, remote.CategoryRemoteID());
    server->SetSyncOperation(soUpdate);
    server->SetUpdatedTime(QDateTime::currentDateTime());
    server->SetIsDeleted(false);
    Attachments.MergeRemoteAttachments(server, remote.Attachments());
    // Saved by the user at the last moment: nothing of the split is written,
    // and the next pass meets the conflict again with the user's save.
    std::vector<TDomainObjectPtr> written{note, server};
    written.insert(written.end(), attachments.cbegin(), attachments.cend());
    for (const TAttachmentPtr& a : server->Attachments().ToVector())
        written.push_back(a);
    Rows.GuardNoteDecision(id, std::move(written));
    Rows.SaveOrSyncAgain(task);

    TSyncTaskInfo createCopy = TSyncTaskInfo::CreateRemoteNote(id);
    createCopy.fName = copyName;
    Processor.ProcessTask(createCopy);
    TSyncTaskInfo updateServer =
        TSyncTaskInfo::UpdateRemoteNote(server->GetID(), server->GetRemoteID(), server->GetRemoteVersion());
    updateServer.fName = server->GetName();
    Processor.ProcessTask(updateServer);
}

} // namespace qx
