#include "processor.h"

#include "core/cryptography.h"
#include "core/datafilestorage.h"
#include "core/datafilestoragebase.h"
#include "core/format.h"
#include "core/html.h"
#include "core/logging.h"
#include "model/notestore.h"
#include "sync/blockingcollection.h"
#include "sync/syncbase.h"
#include "sync/syncdoubts.h"
#include "sync/httpsession.h"
#include "sync/api_category.h"
#include "sync/api_note.h"
#include "sync/apis.h"
#include "sync/clientstrings.h"
#include "sync/syncexceptions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <optional>
#include <atomic>
#include <set>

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

// The handlers and merges of the processor.
struct TSyncProcessor::Impl {
    explicit Impl(TSyncProcessor& processor) : P(processor) {}
    TSyncProcessor& P;
    TNoteStore& S() { return *P.fNoteStore; }
    TSyncApis& Api() { return *P.fSyncApis; }

    // A note whose creation may have been stored without an answer takes
    // over the service's copy instead of being sent again.
    void AdoptStoredNotes();
    void AdoptStoredNotesAmong(const std::set<std::int64_t>& doubtful);
    // Notes in doubt that could not be looked for on the service: they are
    // not sent in this pass. A creation sent again before the first is ruled
    // out could leave the first on the service beside the note, and the row
    // keeps the body of one creation only, to know the stored copy by. The
    // service's notes that were not looked at wait as well: one of them may
    // be such a note's stored copy, which must not come down as a note of
    // its own.
    std::set<std::int64_t> HeldBack;
    QSet<QString> HeldBackRemote;
    // categories
    void MergeLocalDefaultCategories();
    void ApplyRemoteCategory(const TCategoryPtr& local, const TRemoteCategoryInfo& remote);
    void MergeRemoteCategories();
    TCategoryPtr AdoptStoredCategory(const TRemoteCategoryInfo& remote);
    TSyncTaskList GenerateCategorySyncTasks();
    // notes and attachments
    TSyncTaskList GenerateAttachmentTasks(const TNotePtr& note);
    void ProcessNoteAttachmentTasks(const TNotePtr& note);
    // Those it adds to the note or deletes go to `merged` too, when given.
    void MergeRemoteAttachments(const TNotePtr& note, const QList<TRemoteAttachmentInfo>& remote,
                                std::vector<TDomainObjectPtr>* merged = nullptr);
    void ApplyAttachmentSyncResult(const TAttachmentPtr& attachment, const TAttachmentSyncResult& result);
    // The note joins the local category of that remote ID (none: -1).
    void AssignCategory(const TNotePtr& note, const QString& categoryRemoteID);
    TRemoteNoteInfo RemoteNoteOf(TSyncTaskInfo& task);
    // The service's copy of an attachment whose upload was stored without
    // an answer: same name, time, size and bytes, and no attachment here
    // stands for it.
    std::optional<TRemoteAttachmentInfo> FindStoredAttachment(const TAttachmentPtr& attachment);
    // Marks and clears the creation in doubt in the row of this store.
    bool MarkRowInDoubt(const QString& table, std::int64_t id, const QString& sentChecksum = QString())
    {
        return TSyncDoubts::MarkRowInDoubt(S().Connection(), table, id, sentChecksum);
    }
    void ClearRowInDoubt(const QString& table, std::int64_t id, const std::optional<QString>& formerChecksum = std::nullopt)
    {
        TSyncDoubts::ClearRowInDoubt(S().Connection(), table, id, formerChecksum);
    }
    // The body checksum of the note creation on its way (empty otherwise).
    QString CreationSentChecksum;
    // The service answered the note creation on its way: it is stored there
    // even when recording its answer here fails.
    bool CreationAnswered = false;
    // The saved state of a note's row as this processor's store last read
    // or wrote it. Compared before a task writes its result, so that a user
    // edit saved meanwhile (or a copy of the note that went stale in this
    // store) is never written over or marked as sent.
    QString NoteRowStamp(std::int64_t noteID);
    void RecordNoteStamp(const TDomainObjectPtr& entity, bool afterSave);
    bool NoteUnchanged(std::int64_t noteID);
    void CheckNoteUnchanged(const TSyncTaskInfo& task, std::int64_t noteID);
    void CheckStillAsPlanned(const TSyncTaskInfo& task, const TNote& note);
    QHash<std::int64_t, QString> Stamps;
    QSet<std::int64_t> Tainted;
    // The same for attachment rows: a rename, new data or a delete saved
    // while the file is on its way up must still go out.
    QString AttachmentRowStamp(std::int64_t attachmentID);
    bool AttachmentUnchanged(std::int64_t attachmentID);
    TSyncOperation SavedSyncOperation(std::int64_t attachmentID);
    QHash<std::int64_t, QString> AttachmentStamps;
    QSet<std::int64_t> TaintedAttachments;
    // A save's rows are stamped together, right after its commit, with one
    // query per table instead of one per row; the event of each row then
    // finds its stamp taken.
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
    bool GuardsFailed = false;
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
    QSet<std::int64_t> FreshStamps;
    QSet<std::int64_t> FreshAttachmentStamps;
    // Downloads complete in their temporary files, waiting for their group.
    struct TPendingDownload {
        TAttachmentPtr Attachment;
        std::unique_ptr<TQxDataWriterStream> Writer;
    };
    std::vector<TPendingDownload> PendingDownloads;

    void CategoryUpload(TSyncTaskInfo& task);
    void CategoryDelete(TSyncTaskInfo& task);
    void NoteUpload(TSyncTaskInfo& task);
    void NoteDeleteRemote(TSyncTaskInfo& task);
    void NoteApplyRemote(TSyncTaskInfo& task);
    void NoteDeleteLocal(TSyncTaskInfo& task);
    void NoteConflict(TSyncTaskInfo& task);
    void AttachmentUpload(TSyncTaskInfo& task);
    void AttachmentDeleteRemote(TSyncTaskInfo& task);
    void AttachmentDownload(TSyncTaskInfo& task);
    void AttachmentDeleteLocal(TSyncTaskInfo& task);
};

TSyncProcessor::TSyncProcessor(ISyncProcessorHost& agent, TSyncDoubts& doubts, const TSyncTaskContext& task)
    : fSyncAgent(agent), fDoubts(doubts), fTaskContext(task), fRemoteMetadata(std::make_unique<TRemoteMetadata>()),
      fSyncApis(std::make_unique<TSyncApis>(task.CancellationToken(), true)), fRetry(agent, task),
      d(std::make_unique<Impl>(*this))
{
    fNoteStore = agent.CreateNestedNoteStore();
    TNoteStoreDataContext& context = fNoteStore->Context();
    context.GetOnBeforeRaiseEvents().Add([this](TObjectContext* c) { d->StampSavedRows(*c); });
    context.SetSaveCheck([this](TNoteStoreDataContext&) { d->CheckInsideSave(); });
    context.GetOnObjectLoaded().Add([this](TObjectContext*, const TDomainObjectPtr& e) { d->RecordNoteStamp(e, false); });
    context.GetOnObjectAdded().Add([this](TObjectContext*, const TDomainObjectPtr& e) { d->RecordNoteStamp(e, true); });
    context.GetOnObjectModified().Add([this](TObjectContext*, const TDomainObjectPtr& e) { d->RecordNoteStamp(e, true); });
}

TSyncProcessor::~TSyncProcessor()
{
    fFolderBatch.reset();
    // The store's events call into the handlers: it goes first.
    fNoteStore.reset();
}

bool TSyncProcessor::GetIsTerminated() const
{
    return fTaskContext.IsCancelled();
}

// ---------------------------------------------------------------- retries

void TSyncProcessor::ExecuteAction(const std::function<void()>& action, bool mayRepeat)
{
    fRetry.Execute(action, mayRepeat);
}

void TSyncProcessor::SendFatalError(const QString& errorClass, const QString& message)
{
    TSyncErrorInfo info;
    info.ErrorClass = errorClass;
    info.ErrorMessage = message;
    info.IsFatal = errorClass == QLatin1String("ESyncInvalidAuthToken") || errorClass == QLatin1String("ESyncCancelled")
                   || errorClass == QLatin1String("ESyncFatalError");
    info.IsCancelled = errorClass == QLatin1String("ESyncCancelled");
    fTaskContext.PostMessage(msgRemoteMetadataFailed, info);
}

// ---------------------------------------------------------------- first stage

void TSyncProcessor::RetrieveRemoteMetadata(TRemoteMetadata& metadata)
{
    fRemoteMetadataRead = false;
    SyncLogger().Debug(QStringLiteral("Retrieving the remote metadata..."));
    QElapsedTimer stopwatch;
    stopwatch.start();
    try {
        ExecuteAction([&] { metadata = fSyncApis->GetRemoteMetadata(); });
    } catch (const std::exception& e) {
        SendFatalError(ErrorClassOf(e), ErrorMessageOf(e));
        throw;
    }
    fRemoteMetadataRead = true;
    SyncLogger().Debug(Format(QStringLiteral("Remote metadata is ready. Elapsed: %d ms, TotalCategoryCount: %d, TotalNoteCount: %d"),
                              stopwatch.elapsed(), int(metadata.Categories.size()), int(metadata.Notes.size())));
    OrderRemoteCategories(metadata);
}

void TSyncProcessor::SyncCategories()
{
    RetrieveRemoteMetadata(*fRemoteMetadata);
    TNoteStore& store = *fNoteStore;
    SyncLogger().Debug(QStringLiteral("Sync Categories..."));
    store.CategoriesNeeded();
    d->MergeLocalDefaultCategories();
    d->MergeRemoteCategories();
    store.SaveChanges();

    TSyncTaskList tasks = d->GenerateCategorySyncTasks();
    bool deletedRemotely = false;
    for (TSyncTaskInfo& task : tasks) {
        if (GetIsTerminated())
            return;
        deletedRemotely |= task.fTaskType == taskDeleteRemoteCategory;
        ProcessTask(task);
    }
    // Deleting a category on the server moves its notes there: plan the
    // note work on a fresh reading.
    if (deletedRemotely && !GetIsTerminated()) {
        TRemoteMetadata again;
        RetrieveRemoteMetadata(again);
        *fRemoteMetadata = std::move(again);
    }
}

void TSyncProcessor::Impl::ApplyRemoteCategory(const TCategoryPtr& local, const TRemoteCategoryInfo& remote)
{
    qx::ApplyRemoteCategory(remote, *local);
    const TCategoryPtr parent = local->GetParent();
    const QString parentRemoteID = parent ? parent->GetRemoteID() : QString();
    if (parentRemoteID != remote.ParentRemoteID || local->GetAccessLevel() != remote.AccessLevel) {
        TCategoryPtr target = S().FindParentCategory(remote.ParentRemoteID, remote.AccessLevel);
        // The tree's own rules, without the user's ban on moving read-only
        // categories: the server places its default and system ones too.
        const bool fits = target && target.get() != local.get() && !local->Access().IsAncestorOf(target)
                          && (target->GetLevel() == 0 || (target->GetLevel() == 1 && !local->HasCategory()));
        if (fits) {
            if (parent)
                parent->Access().RemoveCategory(local);
            target->Access().AddCategory(local);
        } else {
            // The server's tree does not fit the local two levels (or would
            // make a loop): file the category at the top of its level.
            SyncLogger().Warn(Format(QStringLiteral("Category \"%s\" cannot go under its remote parent; placed at the top."),
                                     local->GetName()));
            const TCategoryPtr root = S().FindParentCategory(QString(), remote.AccessLevel);
            if (parent.get() != root.get()) {
                if (parent)
                    parent->Access().RemoveCategory(local);
                root->Access().AddCategory(local);
            }
        }
    }
    local->SetSyncOperation(soNone);
}

void TSyncProcessor::Impl::MergeLocalDefaultCategories()
{
    const auto findDefault = [this](TAccessLevel level) -> const TRemoteCategoryInfo& {
        for (const TRemoteCategoryInfo& c : P.fRemoteMetadata->Categories) {
            if (c.CategoryType == ctDefault && c.AccessLevel == level)
                return c;
        }
        throw EInvalidOperation(QStringLiteral("Item not found"));
    };
    const TCategoryPtr privateDefault = S().GetDefaultPrivateCategory();
    if (!privateDefault->HasRemoteID()) {
        ApplyRemoteCategory(privateDefault, findDefault(alPrivate));
        SyncLogger().Debug(QStringLiteral("Merged the default private category."));
    }
    const TCategoryPtr publicDefault = S().GetDefaultPublicCategory();
    if (!publicDefault->HasRemoteID()) {
        ApplyRemoteCategory(publicDefault, findDefault(alPublic));
        SyncLogger().Debug(QStringLiteral("Merged the default public category."));
    }
}

TCategoryPtr TSyncProcessor::Impl::AdoptStoredCategory(const TRemoteCategoryInfo& remote)
{
    // A local category still to be created with the same name in the same
    // place: its creation was stored by a request whose answer was lost, or
    // another device made the same one. Either way it is the same category.
    const TCategoryPtr parent = S().FindParentCategory(remote.ParentRemoteID, remote.AccessLevel);
    if (!parent || (!remote.ParentRemoteID.isEmpty() && parent->GetRemoteID() != remote.ParentRemoteID))
        return nullptr;
    for (const TCategoryPtr& c : parent->Categories().ToVector()) {
        if (c->GetSyncOperation() == soCreate && !c->HasRemoteID() && !c->GetIsDeleted() && c->GetName() == remote.Name
            && c->GetAccessLevel() == remote.AccessLevel) {
            SyncLogger().Info(Format(QStringLiteral("Category \"%s\" is on the service already; taken over."), c->GetName()));
            c->SetRemoteID(remote.RemoteID);
            c->SetRemoteVersion(remote.RemoteVersion);
            c->SetSyncOperation(soNone);
            return c;
        }
    }
    return nullptr;
}

void TSyncProcessor::Impl::MergeRemoteCategories()
{
    QSet<QString> remoteIDs;
    for (const TRemoteCategoryInfo& remote : P.fRemoteMetadata->Categories) {
        remoteIDs.insert(remote.RemoteID);
        TCategoryPtr local = S().FindCategoryByRemoteID(remote.RemoteID);
        if (!local)
            local = AdoptStoredCategory(remote);
        if (!local) {
            SyncLogger().Debug(Format(QStringLiteral("Creating local category from: \"%s\"."), remote.Name));
            const TCategoryPtr parent = S().FindParentCategory(remote.ParentRemoteID, remote.AccessLevel);
            const TCategoryPtr created = S()._CreateCategory();
            parent->Access().AddCategory(created);
            ApplyRemoteCategory(created, remote);
            continue;
        }
        switch (local->GetSyncOperation()) {
        case soNone:
            if (local->GetRemoteVersion() != remote.RemoteVersion) {
                SyncLogger().Debug(Format(QStringLiteral("Updating Local Category: \"%s\""), local->GetName()));
                ApplyRemoteCategory(local, remote);
            }
            break;
        case soCreate: // stored by the service, changed here since
        case soUpdate:
        case soDelete:
            // The local change goes out with the current version.
            local->SetRemoteVersion(remote.RemoteVersion);
            break;
        default:
            break;
        }
    }
    for (const TCategoryPtr& local : S().Categories().FindAll()) {
        const bool gone = local->HasRemoteID() ? !remoteIDs.contains(local->GetRemoteID()) : local->GetIsDeleted();
        if (!gone || local->GetEntityState() == TEntityState::esDeleted)
            continue;
        // A note moved into the category here and not sent yet stays alive:
        // it goes to the default category in this same save, so its row does
        // not keep the ID of a category that is gone, the note is sent from
        // there, and the main store has it moved before it hears of the
        // deletion (rather than moving it itself and then holding that move
        // as an unsaved change of a note the sync has sent meanwhile).
        for (const TNotePtr& note : S().Notes().FindAll(
                 TSqlCondition("CategoryID=:CategoryID AND SyncOperation<>0 AND IFNULL(IsDeleted,0)=0")
                     .Bind(QStringLiteral("CategoryID"), QVariant::fromValue<qint64>(local->GetID())))) {
            note->Access().MoveTo(S().GetDefaultPrivateCategory());
            SyncLogger().Debug(Format(QStringLiteral("Moved note \"%s\" out of a deleted category."), note->GetName()));
        }
        local->SetIsDeleted(true);
        if (const TCategoryPtr parent = local->GetParent())
            parent->Access().RemoveCategory(local);
        S().RemoveObject(local);
        SyncLogger().Debug(Format(QStringLiteral("Deleted local category: \"%s\""), local->GetName()));
    }
}

TSyncTaskList TSyncProcessor::Impl::GenerateCategorySyncTasks()
{
    TSyncTaskList tasks;
    std::function<void(const TCategoryPtr&)> walk = [&](const TCategoryPtr& parent) {
        for (const TCategoryPtr& c : parent->Categories().ToVector()) {
            std::optional<TSyncTaskInfo> task;
            switch (c->GetSyncOperation()) {
            case soCreate:
                // A creation the service stored while the user changed the
                // category: the change goes out as an update.
                if (c->HasRemoteID())
                    task = TSyncTaskInfo::UpdateRemoteCategory(c->GetID(), c->GetRemoteID(), c->GetRemoteVersion());
                else
                    task = TSyncTaskInfo::CreateRemoteCategory(c->GetID());
                break;
            case soUpdate:
                task = TSyncTaskInfo::UpdateRemoteCategory(c->GetID(), c->GetRemoteID(), c->GetRemoteVersion());
                break;
            case soDelete:
                task = TSyncTaskInfo::DeleteRemoteCategory(c->GetID(), c->GetRemoteID(), c->GetRemoteVersion());
                break;
            default:
                break;
            }
            if (task) {
                task->fName = c->GetName();
                tasks.push_back(std::move(*task));
            }
            walk(c);
        }
    };
    walk(S().PrivateCategories());
    walk(S().PublicCategories());
    for (const TCategoryPtr& c : S().Categories().FindAll()) {
        if (c->GetIsDeleted() && c->HasRemoteID() && c->GetEntityState() != TEntityState::esDeleted) {
            TSyncTaskInfo task = TSyncTaskInfo::DeleteRemoteCategory(c->GetID(), c->GetRemoteID(), c->GetRemoteVersion());
            task.fName = c->GetName();
            tasks.push_back(std::move(task));
        }
    }
    return tasks;
}

void TSyncProcessor::Impl::AdoptStoredNotes()
{
    const std::set<std::int64_t> doubtful = P.fDoubts.TakeNotesInDoubt(S().Connection());
    try {
        AdoptStoredNotesAmong(doubtful);
    } catch (...) {
        // Whatever stops the look on its way leaves every note in doubt for
        // the next pass.
        for (const std::int64_t id : doubtful)
            P.fDoubts.MarkCreationInDoubt(id);
        throw;
    }
}

void TSyncProcessor::Impl::AdoptStoredNotesAmong(const std::set<std::int64_t>& doubtful)
{
    if (doubtful.empty())
        return;
    std::vector<TNotePtr> pending;
    for (std::int64_t id : doubtful) {
        const TNotePtr note = S().FindNote(id);
        if (note && note->GetSyncOperation() == soCreate && !note->HasRemoteID())
            pending.push_back(note);
    }
    if (pending.empty())
        return;
    QSet<QString> known;
    for (const TNoteInfo& n : S().Context().GetLocalMetadata().Notes) {
        if (!n.RemoteID.isEmpty())
            known.insert(n.RemoteID);
    }
    QStringList unknown;
    for (auto it = P.fRemoteMetadata->Notes.cbegin(); it != P.fRemoteMetadata->Notes.cend(); ++it) {
        if (!known.contains(it.key()))
            unknown.append(it.key());
    }
    // The service's notes that nothing here knows: one of them may be a note
    // whose creation was stored while its answer got lost. Taking it over
    // keeps the note from reaching the service twice.
    bool adopted = false;
    for (qsizetype at = 0; at < unknown.size() && !pending.empty(); at += 20) {
        QHash<QString, TRemoteNoteInfo> remote;
        try {
            P.ExecuteAction([&] { remote = Api().GetRemoteNoteList(unknown.mid(at, 20)); });
        } catch (const ESyncFatalError&) {
            throw;
        } catch (const std::exception& e) {
            SyncLogger().Warn(QStringLiteral("Looking for notes stored without an answer failed; they wait for the next pass: ")
                              + ErrorMessageOf(e));
            for (const TNotePtr& n : pending) {
                P.fDoubts.MarkCreationInDoubt(n->GetID());
                HeldBack.insert(n->GetID());
            }
            for (const QString& remoteID : unknown.mid(at))
                HeldBackRemote.insert(remoteID);
            P.fSyncAgent.SyncRetryNeeded();
            if (TaskFailureFailsSync(e))
                P.fTaskContext.PostMessage(msgTaskFailed, SyncErrorInfoOf(e));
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
    }
    if (adopted)
        Save();
}

void TSyncProcessor::GenerateSyncTasks(int& taskCount, TSyncWorkList& workList)
{
    d->AdoptStoredNotes();
    const TLocalMetadata local = fNoteStore->Context().GetLocalMetadata();
    std::vector<TLocalNoteState> notes;
    notes.reserve(local.Notes.size());
    for (const TNoteInfo& n : local.Notes)
        notes.push_back({n.ID, n.RemoteID, n.RemoteVersion, n.SyncOperation, n.Name});

    TSyncTaskList noteTasks = GenerateNoteTasks(notes, fRemoteMetadata->Notes);
    // A note held back keeps its files back too: they go up after it.
    QSet<std::int64_t> notesWithTask(d->HeldBack.cbegin(), d->HeldBack.cend());
    std::erase_if(noteTasks, [this](const TSyncTaskInfo& t) {
        if (t.fTaskType == taskCreateLocalNote)
            return d->HeldBackRemote.contains(t.fRemoteID);
        return t.fTaskType == taskCreateRemoteNote && t.fID && d->HeldBack.count(*t.fID) > 0;
    });
    for (const TSyncTaskInfo& t : noteTasks) {
        if (t.fID)
            notesWithTask.insert(*t.fID);
    }
    taskCount = static_cast<int>(noteTasks.size());
    workList = ScheduleNoteTasks(noteTasks);

    std::vector<TLocalAttachmentState> attachments;
    attachments.reserve(local.Attachments.size());
    for (const TAttachmentInfo& a : local.Attachments) {
        attachments.push_back({a.ID, a.RemoteID, a.RemoteVersion, a.SyncOperation, a.Name, a.IsDataReady,
                               a.NoteID.value_or(0)});
    }
    for (TSyncTaskInfo& t : GenerateOrphanAttachmentTasks(attachments, notesWithTask)) {
        workList.push_back(TSyncWorkItem::Single(std::move(t)));
        ++taskCount;
    }
}

// ---------------------------------------------------------------- running tasks

void TSyncProcessor::ProcessTask(TSyncTaskInfo& task)
{
    SyncLogger().Debug(QStringLiteral("Processing ") + task.ToString());
    const bool counted = task.fTaskType > taskDeleteRemoteCategory;
    // Work that comes up inside a task grows the total, so that progress
    // never passes the whole.
    if (counted && fNesting > 0)
        fSyncAgent.AddTasks(1);
    ++fNesting;
    const bool createsNote = task.fTaskType == taskCreateRemoteNote;
    // A creation is not sent twice on a guess; the next sync finds out
    // whether the service stored it.
    const bool creates = createsNote || task.fTaskType == taskCreateRemoteCategory;
    try {
        ExecuteAction([&] { Dispatch(task); }, !creates);
    } catch (const std::exception& e) {
        --fNesting;
        const QString sentChecksum = createsNote ? std::exchange(d->CreationSentChecksum, {}) : QString();
        // Stored by the service, and recording its answer failed here (a
        // full disk): the next pass takes the stored copy over.
        const bool answered = createsNote && std::exchange(d->CreationAnswered, false);
        // A creation cut by the stop of the sync (a refused token met by
        // another worker, a cancel) may have been stored as well.
        if (createsNote && task.fID
            && (answered || MayHaveBeenStored(e) || dynamic_cast<const ESyncCancelled*>(&e))) {
            fDoubts.MarkCreationInDoubt(*task.fID);
            d->MarkRowInDoubt(QStringLiteral("Notes"), *task.fID, sentChecksum);
        }
        const TSyncErrorInfo info = SyncErrorInfoOf(e);
        SyncLogger().Error(info.ErrorClass + QStringLiteral(": ") + info.ErrorMessage);
        if (info.IsFatal) {
            fSyncAgent.TaskFatalError(info);
            return;
        }
        fSyncAgent.SyncRetryNeeded();
        if (TaskFailureFailsSync(e))
            fTaskContext.PostMessage(msgTaskFailed, info);
        if (counted)
            fTaskContext.PostMessage(msgTaskCompleted);
        return;
    }
    --fNesting;
    if (createsNote)
        d->CreationAnswered = false;
    if (counted)
        fTaskContext.PostMessage(msgTaskCompleted);
}

void TSyncProcessor::SetDeferredSaves(bool value)
{
    fDeferredSaves = value;
    if (value && !fFolderBatch)
        fFolderBatch = std::make_unique<TDataFolderSyncBatch>();
    else if (!value)
        fFolderBatch.reset();
}

void TSyncProcessor::SaveDeferred()
{
    fDeferredNotes = 0;
    // The downloaded files are on disk, in one go, before they take their
    // names; and their names before their ready marks.
    if (fFolderBatch)
        fFolderBatch->Flush();
    for (Impl::TPendingDownload& pending : std::exchange(d->PendingDownloads, {})) {
        try {
            pending.Writer->Publish();
            pending.Attachment->SetIsDataReady(true);
        } catch (const std::exception& e) {
            // Not ready: the next sync downloads it again.
            SyncLogger().Error(Format(QStringLiteral("Attachment \"%s\" could not be stored: %s"),
                                      pending.Attachment->GetName(), ErrorMessageOf(e)));
            fSyncAgent.SyncRetryNeeded();
        }
    }
    if (fFolderBatch)
        fFolderBatch->Flush();
    d->Save();
}

void TSyncProcessor::ProcessTasks(TSyncTaskList& tasks)
{
    for (TSyncTaskInfo& t : tasks)
        ProcessTask(t);
}

void TSyncProcessor::ProcessBatchTasks(TSyncTaskList& tasks)
{
    QStringList remoteIDs;
    for (const TSyncTaskInfo& t : tasks)
        remoteIDs.append(t.fRemoteID);
    QHash<QString, TRemoteNoteInfo> notes;
    ExecuteAction([&] { notes = fSyncApis->GetRemoteNoteList(remoteIDs); });
    for (TSyncTaskInfo& t : tasks) {
        // A note missing from the answer is read on its own by its task.
        const auto it = notes.constFind(t.fRemoteID);
        if (it != notes.constEnd())
            t.fData = it.value();
        ProcessTask(t);
    }
    // Stored together at the batch's end (or by the first save of a task
    // of it): notes the user saved meanwhile keep what was saved.
    // Notes that are new here wait for a few batches more and are committed
    // together: nobody can have edited them meanwhile, and one that a crash
    // takes is only read again by the next sync. Everything else commits
    // with its batch, as the edits of a user must not wait.
    if (fDeferredNoteCommits) {
        const bool allNew = std::all_of(tasks.cbegin(), tasks.cend(),
                                        [](const TSyncTaskInfo& t) { return t.fTaskType == taskCreateLocalNote; });
        fDeferredNotes += static_cast<int>(tasks.size());
        if (!allNew || fDeferredNotes >= DeferredNoteLimit)
            SaveDeferred();
        return;
    }
    d->Save();
}

void TSyncProcessor::Dispatch(TSyncTaskInfo& task)
{
    switch (task.fTaskType) {
    case taskCreateRemoteCategory:
    case taskUpdateRemoteCategory:
        return d->CategoryUpload(task);
    case taskDeleteRemoteCategory:
        return d->CategoryDelete(task);
    case taskCreateRemoteNote:
    case taskUpdateRemoteNote:
        return d->NoteUpload(task);
    case taskDeleteRemoteNote:
        return d->NoteDeleteRemote(task);
    case taskCreateLocalNote:
    case taskUpdateLocalNote:
        return d->NoteApplyRemote(task);
    case taskDeleteLocalNote:
        return d->NoteDeleteLocal(task);
    case taskSolveNoteConflict:
        return d->NoteConflict(task);
    case taskCreateRemoteAttachment:
    case taskUpdateRemoteAttachment:
        return d->AttachmentUpload(task);
    case taskDeleteRemoteAttachment:
        return d->AttachmentDeleteRemote(task);
    case taskDownloadRemoteAttachment:
        return d->AttachmentDownload(task);
    case taskDeleteLocalAttachment:
        return d->AttachmentDeleteLocal(task);
    }
}

// ---------------------------------------------------------------- helpers

namespace {

// The columns whose change means that somebody else saved the row.
const QString NoteStampColumns = QStringLiteral(
    "SyncOperation, UpdatedTime, ContentChecksum, IsContentChanged, Name, CategoryID, Tags, IsDeleted, IsStarred, "
    "IsEncrypted, Password, PasswordHint, SourceUrl");
const QString AttachmentStampColumns =
    QStringLiteral("SyncOperation, Name, IsDeleted, NoteID, LocalSource, Size, Checksum, IsDataChanged, UpdatedTime");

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
            stamp += QChar(0x1f);
        }
    }
    reader->Close();
    return stamp;
}

} // namespace

QString TSyncProcessor::Impl::NoteRowStamp(std::int64_t noteID)
{
    return rowStamp(S().Connection(), QStringLiteral("SELECT ") + NoteStampColumns + QStringLiteral(" FROM Notes WHERE ID = :ID"),
                    noteID);
}

QString TSyncProcessor::Impl::AttachmentRowStamp(std::int64_t attachmentID)
{
    return rowStamp(S().Connection(),
                    QStringLiteral("SELECT ") + AttachmentStampColumns + QStringLiteral(" FROM Attachments WHERE ID = :ID"),
                    attachmentID);
}

void TSyncProcessor::Impl::RecordNoteStamp(const TDomainObjectPtr& entity, bool afterSave)
{
    if (const auto* attachment = dynamic_cast<const TAttachment*>(entity.get())) {
        if (afterSave && FreshAttachmentStamps.remove(attachment->GetID()))
            return;
        if (!afterSave || !TaintedAttachments.contains(attachment->GetID()))
            AttachmentStamps.insert(attachment->GetID(), AttachmentRowStamp(attachment->GetID()));
        return;
    }
    const auto* note = dynamic_cast<const TNote*>(entity.get());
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
            const std::int64_t id = reader->GetInt64(0);
            QString stamp;
            for (int i = 1; i < reader->GetFieldCount(); ++i) {
                stamp += reader->IsDBNull(i) ? QStringLiteral("<null>") : reader->GetItem(reader->GetFieldName(i)).toString();
                stamp += QChar(0x1f);
            }
            stamps.insert(id, stamp);
            fresh.insert(id);
        }
        reader->Close();
    }
}

} // namespace

void TSyncProcessor::Impl::StampSavedRows(TObjectContext& context)
{
    FreshStamps.clear();
    FreshAttachmentStamps.clear();
    QList<std::int64_t> notes;
    QList<std::int64_t> attachments;
    const TObjectChangeTrackerManager& tracker = context.GetChangeTracker();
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
    // A single row costs no more on its own.
    if (notes.size() > 1)
        stampRows(S().Connection(), NoteStampColumns, QStringLiteral("Notes"), notes, Stamps, FreshStamps);
    if (attachments.size() > 1)
        stampRows(S().Connection(), AttachmentStampColumns, QStringLiteral("Attachments"), attachments,
                  AttachmentStamps, FreshAttachmentStamps);
}

bool TSyncProcessor::Impl::AttachmentUnchanged(std::int64_t attachmentID)
{
    if (TaintedAttachments.contains(attachmentID))
        return false;
    const auto it = AttachmentStamps.constFind(attachmentID);
    if (it == AttachmentStamps.constEnd() || AttachmentRowStamp(attachmentID) == it.value())
        return true;
    TaintedAttachments.insert(attachmentID);
    return false;
}

TSyncOperation TSyncProcessor::Impl::SavedSyncOperation(std::int64_t attachmentID)
{
    const IDBCommandPtr command = S().Connection()->CreateCommand();
    command->SetCommandText(QStringLiteral("SELECT SyncOperation FROM Attachments WHERE ID = :ID"));
    command->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qlonglong>(attachmentID));
    const IDataReaderPtr reader = command->ExecuteReader();
    TSyncOperation op = soUpdate;
    if (reader->Next() && !reader->IsDBNull(0))
        op = static_cast<TSyncOperation>(reader->GetItem(reader->GetFieldName(0)).toInt());
    reader->Close();
    return op;
}

bool TSyncProcessor::Impl::NoteUnchanged(std::int64_t noteID)
{
    if (Tainted.contains(noteID))
        return false;
    const auto it = Stamps.constFind(noteID);
    if (it == Stamps.constEnd() || NoteRowStamp(noteID) == it.value())
        return true;
    Tainted.insert(noteID);
    return false;
}

void TSyncProcessor::Impl::CheckNoteUnchanged(const TSyncTaskInfo& task, std::int64_t noteID)
{
    if (NoteUnchanged(noteID))
        return;
    // The edit itself asks for the next pass.
    P.fSyncAgent.SyncNeeded();
    throw ESyncException(Format(QStringLiteral("The note was changed during the sync; it syncs again: %s"), task.ToString()));
}

bool TSyncProcessor::Impl::Save()
{
    if (const auto& hook = P.fSyncAgent.BeforeSaveHook()) {
        ISyncProcessorHost::TSavedItems items;
        const TObjectChangeTrackerManager& tracker = S().Context().GetChangeTracker();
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
    GuardsFailed = false;
    // A save with nothing to write checks nothing: its decisions go too.
    struct TEnd {
        Impl& d;
        ~TEnd()
        {
            d.Guards.clear();
            d.AppliedUnsaved.clear();
        }
    } end{*this};
    S().SaveChanges();
    return !GuardsFailed;
}

void TSyncProcessor::Impl::CheckInsideSave()
{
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
        if (const TNotePtr note = S().FindNote(id)) {
            SyncLogger().Info(Format(QStringLiteral("Note \"%s\" was saved while the service's version waited to be stored; it syncs again."),
                                     note->GetName()));
            SetAside.insert(id);
            for (const TDomainObjectPtr& a : it.value())
                S().Context().GetChangeTracker().Remove(*a);
            P.fSyncAgent.SyncNeeded();
        }
    }
    for (const std::int64_t id : std::as_const(SetAside)) {
        if (const TNotePtr note = S().FindNote(id))
            S().Context().GetChangeTracker().Remove(*note);
    }
}

void TSyncProcessor::Impl::GuardNoteDecision(std::int64_t noteID, std::vector<TDomainObjectPtr> written)
{
    Guards.push_back({[this, noteID] { return NoteUnchanged(noteID); }, [this, noteID, written = std::move(written)] {
                          SetAside.insert(noteID);
                          TObjectChangeTrackerManager& tracker = S().Context().GetChangeTracker();
                          for (const TDomainObjectPtr& entity : written)
                              tracker.Remove(*entity);
                      }});
}

void TSyncProcessor::Impl::SaveOrSyncAgain(const TSyncTaskInfo& task)
{
    if (Save())
        return;
    P.fSyncAgent.SyncNeeded();
    throw ESyncException(Format(QStringLiteral("The note was changed during the sync; it syncs again: %s"), task.ToString()));
}

void TSyncProcessor::Impl::KeepChanges(const TDomainObjectPtr& entity, const std::function<bool(const QString&)>& keep)
{
    TObjectChangeTrackerManager& tracker = S().Context().GetChangeTracker();
    TPropertyChangesPtr changes;
    if (!tracker.GetObjectChangedProperties(*entity, changes))
        return;
    tracker.Remove(*entity);
    if (!changes)
        return;
    for (const TPropertyChanges::TChange& change : changes->Items()) {
        if (keep(change.Name))
            tracker.TrackPropertyChange(*entity, change.Name, change.OldValue, change.NewValue);
    }
}

void TSyncProcessor::Impl::KeepAttachmentEdit(const TAttachmentPtr& attachment)
{
    KeepChanges(attachment, [](const QString& name) {
        return name != QLatin1String("SyncOperation") && name != QLatin1String("IsDataChanged");
    });
    const TSyncOperation saved = SavedSyncOperation(attachment->GetID());
    attachment->SetSyncOperation(saved == soCreate || saved == soNone ? soUpdate : saved);
    SyncLogger().Info(Format(QStringLiteral("Attachment \"%s\" changed while it was sent; it syncs again."),
                             attachment->GetName()));
    P.fSyncAgent.SyncNeeded();
}

void TSyncProcessor::Impl::CheckStillAsPlanned(const TSyncTaskInfo& task, const TNote& note)
{
    // The tasks were planned on the marks the notes had when the sync began;
    // this store reads a note only when its task comes. A note the user
    // edited in between is marked to be sent now: the service's version (or
    // its delete) must not replace the edit. Only the tasks that the plan
    // made; those a conflict makes of its own know the note is edited.
    if (P.fNesting > 1)
        return;
    const TSyncOperation op = note.GetSyncOperation();
    if (op != soCreate && op != soUpdate)
        return;
    P.fSyncAgent.SyncNeeded();
    throw ESyncException(Format(QStringLiteral("The note was changed during the sync; it syncs again: %s"), task.ToString()));
}

void TSyncProcessor::Impl::AssignCategory(const TNotePtr& note, const QString& categoryRemoteID)
{
    const TCategoryPtr category = categoryRemoteID.isEmpty() ? nullptr : S().FindCategoryByRemoteID(categoryRemoteID);
    // The category object too, not only its ID: a note made in this store
    // resolves nothing by itself, and its upload reads the category.
    note->SetCategory(category);
    note->SetCategoryID(category ? category->GetID() : -1);
}

std::optional<TRemoteAttachmentInfo> TSyncProcessor::Impl::FindStoredAttachment(const TAttachmentPtr& attachment)
{
    const TNotePtr note = attachment->GetNote();
    if (!note || !note->HasRemoteID() || !attachment->GetData())
        return std::nullopt;
    TRemoteNoteInfo remote;
    try {
        remote = Api().GetRemoteNote(note->GetRemoteID());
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

TRemoteNoteInfo TSyncProcessor::Impl::RemoteNoteOf(TSyncTaskInfo& task)
{
    if (task.fData.has_value())
        return std::any_cast<const TRemoteNoteInfo&>(task.fData);
    try {
        return Api().GetRemoteNote(task.fRemoteID);
    } catch (const EHttpProtocolException& e) {
        if (e.ErrorCode() != 404)
            throw;
        // Deleted on another device since the note list was read: nothing
        // failed. A fresh look at once applies the delete.
        if (P.fDoubts.TakeFreshLook(task.fRemoteID)) {
            P.fSyncAgent.SyncNeeded();
            throw ESyncException(Format(QStringLiteral("The note left the service during the sync; it syncs again: %s"),
                                        task.ToString()));
        }
        // Still listed after the fresh look: the service is out of step with
        // itself, and the note waits for the retry delays.
        throw ESyncException(Format(QStringLiteral("The service lists the note but cannot find it; it syncs later: %s"),
                                    task.ToString()));
    }
}

TSyncTaskList TSyncProcessor::Impl::GenerateAttachmentTasks(const TNotePtr& note)
{
    TSyncTaskList tasks;
    for (const TAttachmentPtr& a : note->Attachments().ToVector()) {
        if (auto task = DecideAttachmentTask(stateOf(*a)))
            tasks.push_back(std::move(*task));
    }
    return tasks;
}

void TSyncProcessor::Impl::ProcessNoteAttachmentTasks(const TNotePtr& note)
{
    for (TSyncTaskInfo& task : GenerateAttachmentTasks(note)) {
        if (task.fTaskType == taskDownloadRemoteAttachment) {
            P.fDownloadTasks.push_back(std::move(task));
            P.fSyncAgent.AddTasks(1);
        } else {
            P.ProcessTask(task);
        }
    }
}

void TSyncProcessor::Impl::MergeRemoteAttachments(const TNotePtr& note, const QList<TRemoteAttachmentInfo>& remote,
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
                && P.fDoubts.AttachmentCreationInDoubt(*local) && TSyncDoubts::IsStoredCopyOf(local, r, digest)) {
                adopted = local;
                break;
            }
        }
        if (adopted) {
            SyncLogger().Info(Format(QStringLiteral("Attachment \"%s\" was stored by the service already; taken over."),
                                     adopted->GetName()));
            P.fDoubts.ClearAttachmentCreationInDoubt(adopted->GetID());
            if (AttachmentUnchanged(adopted->GetID())) {
                ApplyRemoteAttachment(r, *adopted);
                adopted->SetSyncOperation(soNone);
                adopted->SetIsDataChanged(false);
                const std::int64_t adoptedID = adopted->GetID();
                Guards.push_back({[this, adoptedID] { return AttachmentUnchanged(adoptedID); },
                                  [this, adopted] { KeepAttachmentEdit(adopted); }});
            } else {
                // Saved here meanwhile: it stands for the service's copy,
                // and what was saved goes out as an update of it.
                adopted->SetRemoteID(r.ID());
                adopted->SetRemoteVersion(r.Version());
                adopted->SetUrl(r.Url());
                const TSyncOperation saved = SavedSyncOperation(adopted->GetID());
                adopted->SetSyncOperation(saved == soCreate || saved == soNone ? soUpdate : saved);
                P.fSyncAgent.SyncNeeded();
            }
            continue;
        }
        const TAttachmentPtr a = S()._CreateAttachment();
        try {
            ApplyRemoteAttachment(r, *a);
        } catch (...) {
            S().RemoveObject(a);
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
            S().RemoveObject(a);
            if (merged)
                merged->push_back(a);
        }
    }
}

void TSyncProcessor::Impl::ApplyAttachmentSyncResult(const TAttachmentPtr& attachment, const TAttachmentSyncResult& result)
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

// ---------------------------------------------------------------- handlers

namespace {

// The saved sync mark of a category when its row no longer holds what this
// store read (the user renamed, moved or deleted it meanwhile); nothing when
// it still does.
std::optional<TSyncOperation> categoryChangedSince(const IDBConnectionPtr& connection, const TCategory& category,
                                                   TSyncOperation readOp)
{
    const IDBCommandPtr command = connection->CreateCommand();
    command->SetCommandText(
        QStringLiteral("SELECT SyncOperation, Name, ParentID, AccessLevel, IsDeleted FROM Categories WHERE ID = :ID"));
    command->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qlonglong>(category.GetID()));
    const IDataReaderPtr reader = command->ExecuteReader();
    std::optional<TSyncOperation> changed;
    if (reader->Next()) {
        const auto value = [&](int i) { return reader->GetItem(reader->GetFieldName(i)); };
        const auto op = static_cast<TSyncOperation>(value(0).toInt());
        if (op != readOp || value(1).toString() != category.GetName()
            || value(2).toLongLong() != category.GetParentID() || value(3).toInt() != int(category.GetAccessLevel())
            || value(4).toBool() != category.GetIsDeleted())
            changed = op;
    }
    reader->Close();
    return changed;
}

} // namespace

void TSyncProcessor::Impl::CategoryUpload(TSyncTaskInfo& task)
{
    const TCategoryPtr category = S().FindCategory(*task.fID);
    if (!category)
        return;
    // One that has a service ID is there already (its creation was stored
    // while the user changed it): creating it again would leave two.
    const bool create = task.fTaskType == taskCreateRemoteCategory && !category->HasRemoteID();
    const TSyncOperation readOp = category->GetSyncOperation();
    const TCategorySyncResult result = Api().CreateOrUpdateRemoteCategory(category.get(), create);
    category->SetRemoteID(result.RemoteID);
    category->SetRemoteVersion(result.RemoteVersion);
    // The user changed the category while it went up: what was saved goes
    // out with the next pass, as an update (or a delete) of the copy the
    // service now has.
    const auto keepEdit = [this, category](TSyncOperation saved) {
        category->SetSyncOperation(saved == soCreate || saved == soNone ? soUpdate : saved);
        SyncLogger().Info(Format(QStringLiteral("Category \"%s\" changed while it was sent; it syncs again."),
                                 category->GetName()));
        P.fSyncAgent.SyncNeeded();
    };
    if (const std::optional<TSyncOperation> saved = categoryChangedSince(S().Connection(), *category, readOp)) {
        keepEdit(*saved);
    } else {
        category->SetSyncOperation(soNone);
        std::shared_ptr<std::optional<TSyncOperation>> moved = std::make_shared<std::optional<TSyncOperation>>();
        Guards.push_back({[this, category, readOp, moved] {
                              *moved = categoryChangedSince(S().Connection(), *category, readOp);
                              return !moved->has_value();
                          },
                          [keepEdit, moved] { keepEdit(**moved); }});
    }
    Save();
}

void TSyncProcessor::Impl::CategoryDelete(TSyncTaskInfo& task)
{
    const TCategoryPtr category = S().FindCategory(*task.fID);
    if (!category)
        return;
    Api().DeleteRemoteCategory(category.get());
    S().RemoveObject(category);
    Save();
}

void TSyncProcessor::Impl::NoteUpload(TSyncTaskInfo& task)
{
    const std::int64_t id = *task.fID;
    const TNotePtr note = S().FindNote(id);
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
    if (note->Access().ShouldReplaceLocalUrls() && NoteUnchanged(id))
        note->Access().TryReplaceLocalUrls();
    CreationSentChecksum = create ? MD5Hex(note->GetContent()) : QString();
    // An update's body may be stored while its answer gets lost; the next
    // pass must then know the service's copy for the one sent from here.
    const bool sendsBody = !create && note->GetIsContentChanged();
    const QString sentChecksum = sendsBody ? MD5Hex(note->GetContent()) : QString();
    if (sendsBody)
        P.fDoubts.RecordContentSent(id, sentChecksum);
    // As for a new file: the row says the creation may be stored before it
    // goes, in case the process ends before the answer is recorded.
    const bool inDoubtBefore = create && TSyncDoubts::RowInDoubt(*note);
    // A creation whose mark cannot be written (a full disk) is not sent: its
    // answer could not be recorded either, and after a restart nothing would
    // say that the service may hold it.
    if (create && !MarkRowInDoubt(QStringLiteral("Notes"), id, CreationSentChecksum)) {
        CreationSentChecksum.clear();
        throw ESyncLocalDataError(
            Format(QStringLiteral("笔记“%s”的同步状态无法写入本地数据库，暂不上传。"), note->GetName()));
    }
    TNoteSyncResult result;
    try {
        result = Api().CreateOrUpdateRemoteNote(note.get(), create);
    } catch (const std::exception& e) {
        // Surely not stored: the next pass sends it without looking.
        if (create && !inDoubtBefore && !MayHaveBeenStored(e) && !P.GetIsTerminated())
            ClearRowInDoubt(QStringLiteral("Notes"), id, note->GetLastRemoteContentChecksum());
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
        KeepChanges(note, [sent = !sentChecksum.isEmpty()](const QString& name) {
            return name == QLatin1String("RemoteID") || name == QLatin1String("RemoteVersion")
                   || (sent && name.compare(QLatin1String("LastRemoteContentChecksum"), Qt::CaseInsensitive) == 0);
        });
        SyncLogger().Info(Format(QStringLiteral("Note \"%s\" changed while it was sent; it syncs again."), note->GetName()));
        P.fSyncAgent.SyncNeeded();
    };
    bool confirmed = false;
    if (NoteUnchanged(id)) {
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
        Guards.push_back({[this, id] { return NoteUnchanged(id); }, keepEdit});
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
    if (Save() && confirmed && sendsBody)
        P.fDoubts.ForgetContentSent(id);
    ProcessNoteAttachmentTasks(note);
}

void TSyncProcessor::Impl::NoteDeleteRemote(TSyncTaskInfo& task)
{
    const TNotePtr note = S().FindNote(*task.fID);
    if (!note)
        return;
    Api().DeleteRemoteEntity(note.get());
    S().RemoveObject(note);
    for (const TAttachmentPtr& a : note->Attachments().ToVector()) {
        a->SetIsDeleted(true);
        a->SetSyncOperation(soDelete);
        S().RemoveObject(a);
    }
    Save();
}

void TSyncProcessor::Impl::NoteApplyRemote(TSyncTaskInfo& task)
{
    const bool prefetched = task.fData.has_value();
    const bool create = task.fTaskType == taskCreateLocalNote;
    const TRemoteNoteInfo remote = RemoteNoteOf(task);
    TNotePtr note;
    if (create) {
        note = S()._CreateNote();
    } else {
        note = S().FindNote(*task.fID);
        if (!note)
            return;
        // The server's state must not replace an edit saved meanwhile; the
        // next sync meets it as a conflict and keeps both.
        CheckNoteUnchanged(task, *task.fID);
        CheckStillAsPlanned(task, *note);
    }
    const QString oldVersion = note->GetRemoteVersion();
    try {
        ApplyRemoteNote(remote, note.get());
        AssignCategory(note, remote.CategoryRemoteID());
        std::vector<TDomainObjectPtr> merged;
        MergeRemoteAttachments(note, remote.Attachments(), &merged);
        note->SetSyncOperation(soNone);
        if (!create)
            AppliedUnsaved[note->GetID()] = std::move(merged);
    } catch (...) {
        // Half applied, the note must not look in step with the server (a
        // batch saves it with the others): the next sync applies it again.
        if (create) {
            for (const TAttachmentPtr& a : note->Attachments().ToVector())
                S().RemoveObject(a);
            S().RemoveObject(note);
        } else
            note->SetRemoteVersion(oldVersion);
        throw;
    }
    if (!prefetched)
        Save();
    ProcessNoteAttachmentTasks(note);
}

void TSyncProcessor::Impl::NoteDeleteLocal(TSyncTaskInfo& task)
{
    const std::int64_t id = *task.fID;
    const TNotePtr note = S().FindNote(id);
    if (!note)
        return;
    CheckNoteUnchanged(task, id);
    CheckStillAsPlanned(task, *note);
    const std::vector<TAttachmentPtr> attachments = note->Attachments().ToVector();
    // Saved by the user at the last moment: the note stays, and the next
    // pass sends it again.
    std::vector<TDomainObjectPtr> written{note};
    written.insert(written.end(), attachments.cbegin(), attachments.cend());
    GuardNoteDecision(id, std::move(written));
    note->Access().Delete();
    S().RemoveObject(note);
    for (const TAttachmentPtr& a : attachments)
        S().RemoveObject(a);
    SaveOrSyncAgain(task);
}

void TSyncProcessor::Impl::NoteConflict(TSyncTaskInfo& task)
{
    const std::int64_t id = *task.fID;
    const TNotePtr note = S().FindNote(id);
    if (!note)
        return;
    const TRemoteNoteInfo remote = RemoteNoteOf(task);
    const QString remoteChecksum = MD5Hex(remote.Content());

    // Only the note's properties changed here: the server's version wins.
    if (!note->GetIsContentChanged()) {
        TSyncTaskInfo update = TSyncTaskInfo::UpdateLocalNote(id, task.fRemoteID);
        P.ProcessTask(update);
        return;
    }
    CheckNoteUnchanged(task, id);
    const QString localChecksum =
        note->GetContentChecksum().isEmpty() ? MD5Hex(note->GetContent()) : note->GetContentChecksum();
    if (remoteChecksum.compare(note->GetLastRemoteContentChecksum(), Qt::CaseInsensitive) == 0
        || remoteChecksum.compare(localChecksum, Qt::CaseInsensitive) == 0
        || P.fDoubts.WasContentSent(id, remoteChecksum)) {
        // The server's content did not move (or equals ours, or is a body an
        // update from here stored while its answer got lost): ours goes up
        // against the new version.
        const std::vector<TAttachmentPtr> attachments = note->Attachments().ToVector();
        note->SetRemoteVersion(remote.Version());
        note->SetUpdatedTime(QDateTime::currentDateTime());
        note->SetSyncOperation(soUpdate);
        if (note->GetTags().isEmpty() && !remote.Tags().isEmpty())
            note->SetTags(remote.Tags());
        MergeRemoteAttachments(note, remote.Attachments());
        // Saved by the user at the last moment: nothing of this is written,
        // and the next pass meets the conflict again with the user's save.
        // Sent from this store's copy, the save would go up in part (its
        // text, read late) and be recorded as the text the service holds.
        std::vector<TDomainObjectPtr> written{note};
        written.insert(written.end(), attachments.cbegin(), attachments.cend());
        for (const TAttachmentPtr& a : note->Attachments().ToVector())
            written.push_back(a);
        GuardNoteDecision(id, std::move(written));
        SaveOrSyncAgain(task);
        TSyncTaskInfo upload = TSyncTaskInfo::UpdateRemoteNote(id, note->GetRemoteID(), note->GetRemoteVersion());
        upload.fName = note->GetName();
        P.ProcessTask(upload);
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

    const TNotePtr server = S()._CreateNote();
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
                                 : !P.fDoubts.AttachmentCreationInDoubt(*a));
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
    MergeRemoteAttachments(server, remote.Attachments());
    // Saved by the user at the last moment: nothing of the split is written,
    // and the next pass meets the conflict again with the user's save.
    std::vector<TDomainObjectPtr> written{note, server};
    written.insert(written.end(), attachments.cbegin(), attachments.cend());
    for (const TAttachmentPtr& a : server->Attachments().ToVector())
        written.push_back(a);
    GuardNoteDecision(id, std::move(written));
    SaveOrSyncAgain(task);

    TSyncTaskInfo createCopy = TSyncTaskInfo::CreateRemoteNote(id);
    createCopy.fName = copyName;
    P.ProcessTask(createCopy);
    TSyncTaskInfo updateServer =
        TSyncTaskInfo::UpdateRemoteNote(server->GetID(), server->GetRemoteID(), server->GetRemoteVersion());
    updateServer.fName = server->GetName();
    P.ProcessTask(updateServer);
}

void TSyncProcessor::Impl::AttachmentUpload(TSyncTaskInfo& task)
{
    const TAttachmentPtr attachment = S().FindAttachment(*task.fID);
    if (!attachment)
        return;
    auto monitor = std::make_shared<TAttachmentProgressMonitor>(P.fTaskContext, attachment->GetNoteID(), attachment->GetID());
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
    const bool inDoubtBefore = create && P.fDoubts.AttachmentCreationInDoubt(*attachment);
    if (inDoubtBefore)
        stored = FindStoredAttachment(attachment);
    // The service may store the file and the process end before anything is
    // recorded here (a quit cut short by the exit watchdog, a kill, a crash):
    // the row is marked before the file goes, so the next pass looks for the
    // service's copy first instead of sending a second one (and bringing the
    // first down as another attachment). The answer's ID and version replace
    // the mark.
    if (create && !stored)
        MarkRowInDoubt(QStringLiteral("Attachments"), attachment->GetID());
    if (stored) {
        SyncLogger().Info(Format(QStringLiteral("Attachment \"%s\" was stored by the service already; taken over."),
                                 attachment->GetName()));
        // The note's version moved with it, but from which version is not
        // known: the note keeps its own and meets the service's again.
        result.AttachmentInfo = stored;
    } else {
        try {
            result = Api().DoCreateOrUpdateRemoteAttachment(attachment.get(), reader.get(), create, monitor);
        } catch (const std::exception& e) {
            // A file damaged past its header fails only while it goes up; the
            // request was cut before its end, so nothing was stored.
            const bool damaged = sendsFile && dynamic_cast<const EHttpSocketError*>(&e) && !P.GetIsTerminated()
                                 && !AttachmentDataReadsWhole(*attachment);
            if (create && !damaged && MayHaveBeenStored(e)) {
                P.fDoubts.MarkAttachmentCreationInDoubt(attachment->GetID());
            } else if (create && !inDoubtBefore) {
                // Surely not stored: the next pass sends it without looking.
                ClearRowInDoubt(QStringLiteral("Attachments"), attachment->GetID());
            }
            if (damaged)
                throw ESyncLocalDataError(Format(QStringLiteral("附件“%s”的本地文件已损坏，无法上传。"), attachment->GetName()));
            throw;
        }
    }
    if (create)
        P.fDoubts.ClearAttachmentCreationInDoubt(attachment->GetID());
    ApplyAttachmentSyncResult(attachment, result);
    const std::int64_t attachmentID = attachment->GetID();
    if (AttachmentUnchanged(attachmentID)) {
        attachment->SetSyncOperation(soNone);
        if (sendsFile)
            attachment->SetIsDataChanged(false);
        Guards.push_back({[this, attachmentID] { return AttachmentUnchanged(attachmentID); },
                          [this, attachment] { KeepAttachmentEdit(attachment); }});
    } else {
        // The user saved the attachment while it went up: it keeps its
        // service ID, and what was saved goes out with the next pass, as an
        // update (or a delete) of that copy.
        const TSyncOperation saved = SavedSyncOperation(attachmentID);
        attachment->SetSyncOperation(saved == soCreate || saved == soNone ? soUpdate : saved);
        SyncLogger().Info(Format(QStringLiteral("Attachment \"%s\" changed while it was sent; it syncs again."),
                                 attachment->GetName()));
        P.fSyncAgent.SyncNeeded();
    }
    reader.reset();

    bool linksReplaced = false;
    const TNotePtr note = attachment->GetNote();
    // A note the user saved meanwhile is not rewritten from this store's
    // older copy; its own upload replaces the links later.
    if (note && NoteUnchanged(note->GetID())) {
        const std::int64_t noteID = note->GetID();
        Guards.push_back({[this, noteID] { return NoteUnchanged(noteID); }, [this, note, &linksReplaced] {
                              // Only the version the file's answer moved.
                              KeepChanges(note, [](const QString& name) { return name == QLatin1String("RemoteVersion"); });
                              linksReplaced = false;
                          }});
        linksReplaced = note->Access().TryReplaceLocalUrls();
        // A re-sent attachment has a new address: links to the old one in
        // the body follow it.
        const QString newUrl = attachment->GetUrl();
        if (!oldUrl.isEmpty() && !newUrl.isEmpty() && oldUrl != newUrl && !note->GetIsEncrypted()) {
            const QString body = note->GetContent();
            if (body.contains(oldUrl)) {
                QString replaced = body;
                replaced.replace(oldUrl, newUrl);
                note->Access().SaveContent(replaced, false);
                linksReplaced = true;
            }
        }
    }
    Save();

    TAttachmentUploadInfo info;
    info.ID = attachment->GetID();
    info.NoteID = attachment->GetNoteID();
    info.FileName = attachment->GetFileName();
    info.Url = attachment->GetUrl();
    P.fTaskContext.PostMessage(msgAttachmentUploaded, info);

    if (linksReplaced) {
        TSyncTaskInfo upload = TSyncTaskInfo::UpdateRemoteNote(note->GetID(), note->GetRemoteID(), note->GetRemoteVersion());
        P.ProcessTask(upload);
    }
}

void TSyncProcessor::Impl::AttachmentDeleteRemote(TSyncTaskInfo& task)
{
    const TAttachmentPtr attachment = S().FindAttachment(*task.fID);
    if (!attachment)
        return;
    const std::optional<TAttachmentSyncResult> result = Api().DeleteRemoteAttachment(attachment.get());
    if (result) {
        ApplyAttachmentSyncResult(attachment, *result);
        // The answer moves the note's version. A note the user saved
        // meanwhile takes the version and nothing else of this store's copy,
        // and the rest of the pass knows it was saved: this store's older
        // text must not go up for it, nor be written over it.
        if (const TNotePtr note = attachment->GetNote()) {
            const std::int64_t noteID = note->GetID();
            Guards.push_back({[this, noteID] { return NoteUnchanged(noteID); }, [this, note] {
                                  KeepChanges(note, [](const QString& name) { return name == QLatin1String("RemoteVersion"); });
                              }});
        }
    }
    S().RemoveObject(attachment);
    Save();
}

void TSyncProcessor::Impl::AttachmentDownload(TSyncTaskInfo& task)
{
    const TAttachmentPtr attachment = S().FindAttachment(*task.fID);
    if (!attachment || attachment->GetIsDataReady())
        return;
    if (!attachment->GetData())
        throw ESyncException(QStringLiteral("Attachment.Data property was not assigned."));
    auto monitor = std::make_shared<TAttachmentProgressMonitor>(P.fTaskContext, attachment->GetNoteID(), attachment->GetID());
    QDir().mkpath(S().UserAttachmentsPath());
    {
        std::unique_ptr<TQxDataWriterStream> writer = attachment->GetData()->CreateWriter();
        Api().DoDownloadRemoteAttachment(attachment->GetUrl(), writer.get(), monitor, attachment->GetSize());
        // Ready only once the data file is complete and holds what the
        // server said it would; a failure leaves the old file (or none) and
        // the next sync downloads again.
        const std::int64_t received = writer->ActualSize();
        if (attachment->GetSize() > 0 && received != attachment->GetSize()) {
            throw ESyncException(Format(QStringLiteral("Attachment \"%s\" came down with %d of %d bytes."),
                                        attachment->GetName(), received, attachment->GetSize()));
        }
        if (P.fDeferredSaves) {
            // Synced, moved into place and marked ready with the others of
            // its group (SaveDeferred).
            writer->Prepare();
            PendingDownloads.push_back({attachment, std::move(writer)});
            return;
        }
        writer->Commit();
    }
    attachment->SetIsDataReady(true);
    Save();
}

void TSyncProcessor::Impl::AttachmentDeleteLocal(TSyncTaskInfo& task)
{
    const TAttachmentPtr attachment = S().FindAttachment(*task.fID);
    if (!attachment)
        return;
    attachment->Access().Delete();
    S().RemoveObject(attachment);
    Save();
    SyncLogger().Debug(Format(QStringLiteral("Destroyed local attachment: \"%s\" ID: %d"), attachment->GetName(),
                              attachment->GetID()));
}

} // namespace qx
