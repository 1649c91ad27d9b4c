#include "attachmentsync.h"

#include "core/datafilestorage.h"
#include "core/datafilestoragebase.h"
#include "core/format.h"
#include "core/htmltokenizer.h"
#include "core/logging.h"
#include "model/notestore.h"
#include "sync/api_note.h"
#include "sync/apis.h"
#include "sync/httpsession.h"
#include "sync/processor.h"
#include "sync/syncbase.h"
#include "sync/syncdoubts.h"
#include "sync/syncexceptions.h"
#include "sync/synchost.h"
#include "sync/syncretry.h"
#include "sync/syncrowguards.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace qx {

namespace {

TLocalAttachmentState stateOf(const TAttachment& a)
{
    TLocalAttachmentState s;
    s.ID = a.GetID();
    s.RemoteID = a.GetRemoteID();
    s.RemoteVersion = a.GetRemoteVersion();
    s.SyncOperation = a.GetSyncOperation();
    s.Name = a.GetName();
    s.IsDataReady = a.GetIsDataReady();
    s.NoteID = a.GetNoteID();
    return s;
}

// A data file that cannot be read whole must not go up: the service would
// keep an empty or partial copy for every device, and the item would read as
// sent. A missing file reads as empty, so it is looked for explicitly.
void CheckAttachmentData(const TAttachment& attachment, QIODevice* reader)
{
    const auto* file = dynamic_cast<const TAttachmentDataFile*>(attachment.GetData().get());
    if (file && !QFileInfo::exists(file->FileName()))
        throw ESyncLocalDataError(Format(QStringLiteral("附件“%s”的本地文件已丢失，无法上传。"), attachment.GetName()));
    if (auto* stream = dynamic_cast<TQxDataReaderStream*>(reader)) {
        try {
            stream->EnsureInitialized();
            stream->ActualSize();
        } catch (const Exception&) {
            throw ESyncLocalDataError(Format(QStringLiteral("附件“%s”的本地文件已损坏，无法上传。"), attachment.GetName()));
        }
    }
}

// Whether the attachment's data file reads to its end as its header says.
bool AttachmentDataReadsWhole(const TAttachment& attachment)
{
    if (!attachment.GetData())
        return false;
    try {
        const std::unique_ptr<QIODevice> reader = attachment.GetData()->CreateReader();
        if (auto* stream = dynamic_cast<TQxDataReaderStream*>(reader.get())) {
            stream->ReadAllContent();
            stream->CheckAtEnd();
        }
        return true;
    } catch (const Exception&) {
        return false;
    }
}

// The progress and cancellation of one attachment transfer. The main thread
// may cancel it through the note store's monitor list, also after the
// transfer (and its pipeline task) ended, so it keeps its own copies of what
// it needs.
class TAttachmentProgressMonitor : public IProgressMonitor, public std::enable_shared_from_this<TAttachmentProgressMonitor> {
public:
    TAttachmentProgressMonitor(const TSyncTaskContext& task, std::int64_t noteID, std::int64_t attachmentID)
        : fAgent(task.Agent()), fCancellationToken(task.CancellationToken())
    {
        fArgs.AttachmentID = attachmentID;
        fArgs.NoteID = noteID;
        fArgs.Status = attachWaiting;
    }
    void BeginWork(std::int64_t total) override
    {
        fArgs.TotalWork = total;
        fArgs.Status = attachTransfering;
        post(msgAttachmentBeginWork);
    }
    void Worked(std::int64_t done) override
    {
        fArgs.Worked = done;
        post(msgAttachmentWorked);
    }
    void EndWork() override
    {
        fArgs.Status = attachCompleted;
        post(msgAttachmentEndWork);
    }
    bool GetIsTerminated() const override { return fCancelled || fCancellationToken.stop_requested(); }
    void Terminate() override { fCancelled = true; }

private:
    // Only the transfer's own thread posts, while the agent runs it.
    void post(int message)
    {
        TAttachmentProgressEventArgs args = fArgs;
        args.IsCancelled = fCancelled;
        args.Monitor = shared_from_this();
        fAgent.PostTaskMessage(message, args);
    }

    TAttachmentProgressEventArgs fArgs;
    ISyncProcessorHost& fAgent;
    std::stop_token fCancellationToken;
    std::atomic<bool> fCancelled{false};
};

} // namespace

TAttachmentSyncUnit::TAttachmentSyncUnit(const TSyncUnitParts& parts) : TSyncUnitParts(parts) {}

TAttachmentSyncUnit::~TAttachmentSyncUnit() = default;

void TAttachmentSyncUnit::PublishDownloads()
{
    for (TPendingDownload& pending : std::exchange(PendingDownloads, {})) {
        try {
            pending.Writer->Publish();
            pending.Attachment->SetIsDataReady(true);
        } catch (const std::exception& e) {
            // Not ready: the next sync downloads it again.
            SyncLogger().Error(Format(QStringLiteral("Attachment \"%s\" could not be stored: %s"),
                                      pending.Attachment->GetName(), ErrorMessageOf(e)));
            Host.SyncRetryNeeded();
        }
    }
}

std::optional<TRemoteAttachmentInfo> TAttachmentSyncUnit::FindStoredAttachment(const TAttachmentPtr& attachment)
{
    const TNotePtr note = attachment->GetNote();
    if (!note || !note->HasRemoteID() || !attachment->GetData())
        return std::nullopt;
    TRemoteNoteInfo remote;
    try {
        remote = Api.GetRemoteNote(note->GetRemoteID());
    } catch (const EHttpProtocolException& e) {
        if (e.ErrorCode() != 404)
            throw;
        // No note there, so no copy of the file either: it goes up. Should
        // the note be gone for good, the upload's own answer says so.
        return std::nullopt;
    }
    TSyncDoubts::TDataDigest digest;
    for (const TRemoteAttachmentInfo& r : remote.Attachments()) {
        // One that an attachment here stands for already is not this one.
        if (r.ID().isEmpty() || note->Access().FindAttachmentByRemoteID(r.ID()))
            continue;
        if (TSyncDoubts::IsStoredCopyOf(attachment, r, digest))
            return r;
    }
    return std::nullopt;
}

TSyncTaskList TAttachmentSyncUnit::GenerateAttachmentTasks(const TNotePtr& note)
{
    TSyncTaskList tasks;
    for (const TAttachmentPtr& a : note->Attachments().ToVector()) {
        if (auto task = DecideAttachmentTask(stateOf(*a)))
            tasks.push_back(std::move(*task));
    }
    return tasks;
}

void TAttachmentSyncUnit::ProcessNoteAttachmentTasks(const TNotePtr& note)
{
    for (TSyncTaskInfo& task : GenerateAttachmentTasks(note)) {
        if (task.fTaskType == taskDownloadRemoteAttachment) {
            Processor.DownloadTasks().push_back(std::move(task));
            Host.AddTasks(1);
        } else {
            Processor.ProcessTask(task);
        }
    }
}

void TAttachmentSyncUnit::MergeRemoteAttachments(const TNotePtr& note, const QList<TRemoteAttachmentInfo>& remote,
                                                  std::vector<TDomainObjectPtr>* merged)
{
    QSet<QString> remoteIDs;
    for (const TRemoteAttachmentInfo& r : remote) {
        const QString id = r.ID();
        // Nothing here can be matched to an attachment without an ID.
        if (id.isEmpty())
            continue;
        remoteIDs.insert(id);
        if (const TAttachmentPtr here = note->Access().FindAttachmentByRemoteID(id)) {
            // Renamed or saved anew on another device and untouched here:
            // the service's version replaces what is kept here, and new bytes
            // come down with this pass's downloads. Skipping it would keep
            // the old name and data here for good, as the version would no
            // longer tell them apart.
            if (here->GetSyncOperation() == soNone && !r.Version().isEmpty()
                && r.Version() != here->GetRemoteVersion()) {
                const bool newData = r.FileSize() != here->GetSize() || r.Checksum().isEmpty()
                                     || r.Checksum().compare(here->GetChecksum(), Qt::CaseInsensitive) != 0;
                ApplyRemoteAttachment(r, *here);
                if (newData)
                    here->SetIsDataReady(false);
                if (merged)
                    merged->push_back(here);
            }
            continue;
        }
        // The copy an upload from here left on the service although its
        // answer never came (a cut connection, a stopped sync): the
        // attachment here takes it over instead of gaining a twin, and is
        // not sent again.
        TAttachmentPtr adopted;
        for (const TAttachmentPtr& local : note->Attachments().ToVector()) {
            TSyncDoubts::TDataDigest digest;
            if (local->GetSyncOperation() == soCreate && !local->HasRemoteID()
                && Doubts.AttachmentCreationInDoubt(*local) && TSyncDoubts::IsStoredCopyOf(local, r, digest)) {
                adopted = local;
                break;
            }
        }
        if (adopted) {
            SyncLogger().Info(Format(QStringLiteral("Attachment \"%s\" was stored by the service already; taken over."),
                                     adopted->GetName()));
            Doubts.ClearAttachmentCreationInDoubt(adopted->GetID());
            if (Rows.AttachmentUnchanged(adopted->GetID())) {
                ApplyRemoteAttachment(r, *adopted);
                adopted->SetSyncOperation(soNone);
                adopted->SetIsDataChanged(false);
                const std::int64_t adoptedID = adopted->GetID();
                Rows.Guards.push_back({[this, adoptedID] { return Rows.AttachmentUnchanged(adoptedID); },
                                  [this, adopted] { Rows.KeepAttachmentEdit(adopted); }});
            } else {
                // Saved here meanwhile: it stands for the service's copy,
                // and what was saved goes out as an update of it.
                adopted->SetRemoteID(r.ID());
                adopted->SetRemoteVersion(r.Version());
                adopted->SetUrl(r.Url());
                const TSyncOperation saved = Rows.SavedSyncOperation(adopted->GetID());
                adopted->SetSyncOperation(saved == soCreate || saved == soNone ? soUpdate : saved);
                Host.SyncNeeded();
            }
            continue;
        }
        const TAttachmentPtr a = Store._CreateAttachment();
        try {
            ApplyRemoteAttachment(r, *a);
        } catch (...) {
            Store.RemoveObject(a);
            throw;
        }
        a->SetSyncOperation(soNone);
        // The server's data: nothing to send back.
        a->SetIsDataChanged(false);
        note->Access().AddAttachment(a);
        if (merged)
            merged->push_back(a);
    }
    for (const TAttachmentPtr& a : note->Attachments().ToVector()) {
        const TSyncOperation op = a->GetSyncOperation();
        if (remoteIDs.contains(a->GetRemoteID()))
            continue;
        // Gone from the service but changed here since (a creation it stored
        // counts too): as a note edited here and deleted there, the file goes
        // up again as a new one with what was saved here. Updating the copy
        // the service no longer has would fail every pass.
        const bool changedHere = a->HasRemoteID() && (op == soCreate || op == soUpdate);
        if (changedHere && a->GetIsDataReady()) {
            SyncLogger().Info(Format(QStringLiteral("Attachment \"%s\" is gone from the service but was changed here; it goes up again."),
                                     a->GetName()));
            a->SetRemoteID(QString());
            a->SetRemoteVersion(QString());
            a->SetSyncOperation(soCreate);
            a->SetIsDataChanged(true);
            if (merged)
                merged->push_back(a);
            continue;
        }
        // Without its data here nothing of it is left to send.
        if (op == soNone || op == soDelete || changedHere) {
            a->Access().Delete();
            Store.RemoveObject(a);
            if (merged)
                merged->push_back(a);
        }
    }
}

void TAttachmentSyncUnit::ApplyAttachmentSyncResult(const TAttachmentPtr& attachment, const TAttachmentSyncResult& result)
{
    if (result.AttachmentInfo)
        ApplyRemoteAttachment(*result.AttachmentInfo, *attachment);
    if (result.NoteVersion.isEmpty())
        return;
    // The server moved the note's version by changing its attachment; a note
    // that changed in between keeps its version and meets the server again
    // as a conflict.
    const TNotePtr note = attachment->GetNote();
    if (note && note->GetRemoteVersion() == result.PreNoteVersion)
        note->SetRemoteVersion(result.NoteVersion);
}

void TAttachmentSyncUnit::AttachmentUpload(TSyncTaskInfo& task)
{
    const TAttachmentPtr attachment = Store.FindAttachment(*task.fID);
    if (!attachment)
        return;
    auto monitor = std::make_shared<TAttachmentProgressMonitor>(Task, attachment->GetNoteID(), attachment->GetID());
    const bool sendsFile = attachment->GetSyncOperation() == soCreate || attachment->GetIsDataChanged();
    std::unique_ptr<QIODevice> reader;
    if (sendsFile) {
        if (!attachment->GetData())
            throw ESyncException(QStringLiteral("Attachment.Data property was not assigned."));
        reader = attachment->GetData()->CreateReader();
        CheckAttachmentData(*attachment, reader.get());
    }
    const QString oldUrl = attachment->GetUrl();
    // One that has a service ID is on the service already: creating it again
    // would leave a second copy there.
    const bool create = task.fTaskType == taskCreateRemoteAttachment && !attachment->HasRemoteID();
    TAttachmentSyncResult result;
    std::optional<TRemoteAttachmentInfo> stored;
    // An earlier try may have been stored although its answer was lost (a
    // cut connection, a timeout): sending the file again would leave two
    // copies on the service, so its copy is looked for first.
    const bool inDoubtBefore = create && Doubts.AttachmentCreationInDoubt(*attachment);
    if (inDoubtBefore)
        stored = FindStoredAttachment(attachment);
    // The service may store the file and the process end before anything is
    // recorded here (a quit cut short by the exit watchdog, a kill, a crash):
    // the row is marked before the file goes, so the next pass looks for the
    // service's copy first instead of sending a second one (and bringing the
    // first down as another attachment). The answer's ID and version replace
    // the mark.
    if (create && !stored)
        TSyncDoubts::MarkRowInDoubt(Store.Connection(), QStringLiteral("Attachments"), attachment->GetID());
    if (stored) {
        SyncLogger().Info(Format(QStringLiteral("Attachment \"%s\" was stored by the service already; taken over."),
                                 attachment->GetName()));
        // The note's version moved with it, but from which version is not
        // known: the note keeps its own and meets the service's again.
        result.AttachmentInfo = stored;
    } else {
        try {
            result = Api.DoCreateOrUpdateRemoteAttachment(attachment.get(), reader.get(), create, monitor);
        } catch (const std::exception& e) {
            // A file damaged past its header fails only while it goes up; the
            // request was cut before its end, so nothing was stored.
            const bool damaged = sendsFile && dynamic_cast<const EHttpSocketError*>(&e) && !Processor.GetIsTerminated()
                                 && !AttachmentDataReadsWhole(*attachment);
            if (create && !damaged && MayHaveBeenStored(e)) {
                Doubts.MarkAttachmentCreationInDoubt(attachment->GetID());
            } else if (create && !inDoubtBefore) {
                // Surely not stored: the next pass sends it without looking.
                TSyncDoubts::ClearRowInDoubt(Store.Connection(), QStringLiteral("Attachments"), attachment->GetID());
            }
            if (damaged)
                throw ESyncLocalDataError(Format(QStringLiteral("附件“%s”的本地文件已损坏，无法上传。"), attachment->GetName()));
            throw;
        }
    }
    if (create)
        Doubts.ClearAttachmentCreationInDoubt(attachment->GetID());
    ApplyAttachmentSyncResult(attachment, result);
    const std::int64_t attachmentID = attachment->GetID();
    if (Rows.AttachmentUnchanged(attachmentID)) {
        attachment->SetSyncOperation(soNone);
        if (sendsFile)
            attachment->SetIsDataChanged(false);
        Rows.Guards.push_back({[this, attachmentID] { return Rows.AttachmentUnchanged(attachmentID); },
                          [this, attachment] { Rows.KeepAttachmentEdit(attachment); }});
    } else {
        // The user saved the attachment while it went up: it keeps its
        // service ID, and what was saved goes out with the next pass, as an
        // update (or a delete) of that copy.
        const TSyncOperation saved = Rows.SavedSyncOperation(attachmentID);
        attachment->SetSyncOperation(saved == soCreate || saved == soNone ? soUpdate : saved);
        SyncLogger().Info(Format(QStringLiteral("Attachment \"%s\" changed while it was sent; it syncs again."),
                                 attachment->GetName()));
        Host.SyncNeeded();
    }
    reader.reset();

    bool linksReplaced = false;
    const TNotePtr note = attachment->GetNote();
    // A note the user saved meanwhile is not rewritten from this store's
    // older copy; its own upload replaces the links later.
    if (note && Rows.NoteUnchanged(note->GetID())) {
        const std::int64_t noteID = note->GetID();
        Rows.Guards.push_back({[this, noteID] { return Rows.NoteUnchanged(noteID); }, [this, note, &linksReplaced] {
                              // Only the version the file's answer moved.
                              Rows.KeepChanges(note, [](const QString& name) { return name == QLatin1String("RemoteVersion"); });
                              linksReplaced = false;
                          }});
        linksReplaced = note->Access().TryReplaceLocalUrls();
        // A re-sent attachment has a new address: links to the old one in
        // the body follow it.
        const QString newUrl = attachment->GetUrl();
        if (!oldUrl.isEmpty() && !newUrl.isEmpty() && oldUrl != newUrl && !note->GetIsEncrypted()) {
            // Whole attribute values only: the address may stand in the
            // text or inside another value too, and the new one, from the
            // service, is written escaped.
            const QString body = note->GetContent();
            const QString replaced = RewriteHtmlAttributes(
                body, [&](const THtmlToken&, const THtmlAttribute&, const QString& value) -> std::optional<QString> {
                    return value == oldUrl ? std::optional<QString>(newUrl) : std::nullopt;
                });
            if (replaced != body) {
                note->Access().SaveContent(replaced, false);
                linksReplaced = true;
            }
        }
    }
    Rows.Save();

    TAttachmentUploadInfo info;
    info.ID = attachment->GetID();
    info.NoteID = attachment->GetNoteID();
    info.FileName = attachment->GetFileName();
    info.Url = attachment->GetUrl();
    Task.PostMessage(msgAttachmentUploaded, info);

    if (linksReplaced) {
        TSyncTaskInfo upload = TSyncTaskInfo::UpdateRemoteNote(note->GetID(), note->GetRemoteID(), note->GetRemoteVersion());
        Processor.ProcessTask(upload);
    }
}

void TAttachmentSyncUnit::AttachmentDeleteRemote(TSyncTaskInfo& task)
{
    const TAttachmentPtr attachment = Store.FindAttachment(*task.fID);
    if (!attachment)
        return;
    const std::optional<TAttachmentSyncResult> result = Api.DeleteRemoteAttachment(attachment.get());
    if (result) {
        ApplyAttachmentSyncResult(attachment, *result);
        // The answer moves the note's version. A note the user saved
        // meanwhile takes the version and nothing else of this store's copy,
        // and the rest of the pass knows it was saved: this store's older
        // text must not go up for it, nor be written over it.
        if (const TNotePtr note = attachment->GetNote()) {
            const std::int64_t noteID = note->GetID();
            Rows.Guards.push_back({[this, noteID] { return Rows.NoteUnchanged(noteID); }, [this, note] {
                                  Rows.KeepChanges(note, [](const QString& name) { return name == QLatin1String("RemoteVersion"); });
                              }});
        }
    }
    Store.RemoveObject(attachment);
    Rows.Save();
}

void TAttachmentSyncUnit::AttachmentDownload(TSyncTaskInfo& task)
{
    const TAttachmentPtr attachment = Store.FindAttachment(*task.fID);
    if (!attachment || attachment->GetIsDataReady())
        return;
    if (!attachment->GetData())
        throw ESyncException(QStringLiteral("Attachment.Data property was not assigned."));
    auto monitor = std::make_shared<TAttachmentProgressMonitor>(Task, attachment->GetNoteID(), attachment->GetID());
    QDir().mkpath(Store.UserAttachmentsPath());
    {
        std::unique_ptr<TQxDataWriterStream> writer = attachment->GetData()->CreateWriter();
        Api.DoDownloadRemoteAttachment(attachment->GetUrl(), writer.get(), monitor, attachment->GetSize());
        // Ready only once the data file is complete and holds what the
        // server said it would; a failure leaves the old file (or none) and
        // the next sync downloads again.
        const std::int64_t received = writer->ActualSize();
        if (attachment->GetSize() > 0 && received != attachment->GetSize()) {
            throw ESyncException(Format(QStringLiteral("Attachment \"%s\" came down with %d of %d bytes."),
                                        attachment->GetName(), received, attachment->GetSize()));
        }
        if (DeferredSaves) {
            // Synced, moved into place and marked ready with the others of
            // its group (SaveDeferred).
            writer->Prepare();
            PendingDownloads.push_back({attachment, std::move(writer)});
            return;
        }
        writer->Commit();
    }
    attachment->SetIsDataReady(true);
    Rows.Save();
}

void TAttachmentSyncUnit::AttachmentDeleteLocal(TSyncTaskInfo& task)
{
    const TAttachmentPtr attachment = Store.FindAttachment(*task.fID);
    if (!attachment)
        return;
    attachment->Access().Delete();
    Store.RemoveObject(attachment);
    Rows.Save();
    SyncLogger().Debug(Format(QStringLiteral("Destroyed local attachment: \"%s\" ID: %d"), attachment->GetName(),
                              attachment->GetID()));
}

} // namespace qx
