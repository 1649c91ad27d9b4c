#include "processor.h"

#include "core/datafilestorage.h"
#include "core/format.h"
#include "core/logging.h"
#include "model/notestore.h"
#include "sync/apis.h"
#include "sync/attachmentsync.h"
#include "sync/categorysync.h"
#include "sync/notesync.h"
#include "sync/syncdoubts.h"
#include "sync/syncexceptions.h"
#include "sync/syncrowguards.h"

#include <QElapsedTimer>

#include <algorithm>

namespace qx {

TSyncProcessor::TSyncProcessor(ISyncProcessorHost& agent, TSyncDoubts& doubts, const TSyncTaskContext& task)
    : fSyncAgent(agent), fDoubts(doubts), fTaskContext(task), fRemoteMetadata(std::make_unique<TRemoteMetadata>()),
      fSyncApis(std::make_unique<TSyncApis>(task.CancellationToken(), true)), fRetry(agent, task)
{
    fNoteStore = agent.CreateNestedNoteStore();
    doubts.SetSentRecordFile(TSyncDoubts::SentRecordFileName(fNoteStore->DatabaseFileName()));
    fRows = std::make_unique<TSyncRowGuards>(*fNoteStore, agent);
    const TSyncUnitParts parts{*this, agent, doubts, task, *fSyncApis, *fNoteStore, *fRows};
    fCategories = std::make_unique<TCategorySyncUnit>(parts);
    fAttachments = std::make_unique<TAttachmentSyncUnit>(parts);
    fNotes = std::make_unique<TNoteSyncUnit>(parts, *fAttachments);
    TNoteStoreDataContext& context = fNoteStore->Context();
    // Stamped before the commit: a user's save right after it must read as
    // a change, not as what this store wrote.
    context.SetAfterWrite([this](TNoteStoreDataContext& c) { fRows->StampSavedRows(c); });
    context.SetSaveCheck([this](TNoteStoreDataContext&) { fRows->CheckInsideSave(); });
    context.GetOnObjectLoaded().Add([this](TObjectContext*, const TDomainObjectPtr& e) { fRows->RecordNoteStamp(e, false); });
    context.GetOnObjectAdded().Add([this](TObjectContext*, const TDomainObjectPtr& e) { fRows->RecordNoteStamp(e, true); });
    context.GetOnObjectModified().Add([this](TObjectContext*, const TDomainObjectPtr& e) { fRows->RecordNoteStamp(e, true); });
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
    // Taken before the first try: the list shows at least what the service
    // held at this moment.
    fRemoteMetadataReadAt = fDoubts.Now();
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
    fCategories->MergeLocalDefaultCategories();
    fCategories->MergeRemoteCategories();
    store.SaveChanges();

    TSyncTaskList tasks = fCategories->GenerateCategorySyncTasks();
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

void TSyncProcessor::GenerateSyncTasks(int& taskCount, TSyncWorkList& workList)
{
    fNotes->AdoptStoredNotes();
    const TLocalMetadata local = fNoteStore->Context().GetLocalMetadata();
    std::vector<TLocalNoteState> notes;
    notes.reserve(local.Notes.size());
    for (const TNoteInfo& n : local.Notes)
        notes.push_back({n.ID, n.RemoteID, n.RemoteVersion, n.SyncOperation, n.Name});

    TSyncTaskList noteTasks = GenerateNoteTasks(notes, fRemoteMetadata->Notes);
    // A note held back keeps its files back too: they go up after it.
    QSet<std::int64_t> notesWithTask(fNotes->HeldBack.cbegin(), fNotes->HeldBack.cend());
    std::erase_if(noteTasks, [this](const TSyncTaskInfo& t) {
        if (t.fTaskType == taskCreateLocalNote)
            return fNotes->HeldBackRemote.contains(t.fRemoteID);
        return t.fTaskType == taskCreateRemoteNote && t.fID && fNotes->HeldBack.count(*t.fID) > 0;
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
        const QString sentChecksum = createsNote ? std::exchange(fNotes->CreationSentChecksum, {}) : QString();
        // Stored by the service, and recording its answer failed here (a
        // full disk): the next pass takes the stored copy over.
        const bool answered = createsNote && std::exchange(fNotes->CreationAnswered, false);
        // A creation cut by the stop of the sync (a refused token met by
        // another worker, a cancel) may have been stored as well.
        if (createsNote && task.fID
            && (answered || MayHaveBeenStored(e) || dynamic_cast<const ESyncCancelled*>(&e))) {
            fDoubts.MarkCreationInDoubt(*task.fID);
            // The request ended here (answered, cut or refused): the mark
            // no longer says it may still be on its way, as it does for a
            // process that ends before it can record anything.
            TSyncDoubts::MarkRowInDoubt(fNoteStore->Connection(), QStringLiteral("Notes"), *task.fID, sentChecksum);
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
        fNotes->CreationAnswered = false;
    if (counted)
        fTaskContext.PostMessage(msgTaskCompleted);
}

void TSyncProcessor::SetDeferredSaves(bool value)
{
    fAttachments->DeferredSaves = value;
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
    fAttachments->PublishDownloads();
    if (fFolderBatch)
        fFolderBatch->Flush();
    fRows->Save();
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
    fRows->Save();
}

void TSyncProcessor::Dispatch(TSyncTaskInfo& task)
{
    switch (task.fTaskType) {
    case taskCreateRemoteCategory:
    case taskUpdateRemoteCategory:
        return fCategories->CategoryUpload(task);
    case taskDeleteRemoteCategory:
        return fCategories->CategoryDelete(task);
    case taskCreateRemoteNote:
    case taskUpdateRemoteNote:
        return fNotes->NoteUpload(task);
    case taskDeleteRemoteNote:
        return fNotes->NoteDeleteRemote(task);
    case taskCreateLocalNote:
    case taskUpdateLocalNote:
        return fNotes->NoteApplyRemote(task);
    case taskDeleteLocalNote:
        return fNotes->NoteDeleteLocal(task);
    case taskSolveNoteConflict:
        return fNotes->NoteConflict(task);
    case taskCreateRemoteAttachment:
    case taskUpdateRemoteAttachment:
        return fAttachments->AttachmentUpload(task);
    case taskDeleteRemoteAttachment:
        return fAttachments->AttachmentDeleteRemote(task);
    case taskDownloadRemoteAttachment:
        return fAttachments->AttachmentDownload(task);
    case taskDeleteLocalAttachment:
        return fAttachments->AttachmentDeleteLocal(task);
    }
}

} // namespace qx
