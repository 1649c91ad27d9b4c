#include "agent.h"

#include "core/logging.h"
#include "model/models.h"
#include "model/notestore.h"
#include "sync/processor.h"
#include "sync/syncexceptions.h"
#include "core/mainthread.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <deque>

namespace qx {

struct TSyncAgent::Pipeline {
    std::stop_source Cancel;
    TBlockingCollection<TSyncWorkItem> Work;
    TBlockingCollection<TSyncWorkItem> Downloads;
    std::shared_ptr<ChangeCollection> Changes;
    std::vector<TSyncThreads::TJob> Stages;
    std::atomic<int> WorkersLeft{0};
    std::atomic<int> StagesLeft{0};

    // The last stage task to end marks the changes complete: only then can
    // no nested store save any more.
    void StageEnded()
    {
        if (--StagesLeft == 0)
            Changes->CompleteAdding();
    }
};

namespace {

// Properties that say whether an item still has to be sent. When the main
// store holds unsaved edits of the item, the values the sync saved must not
// replace them: the edits would be saved as already sent.
const QString SyncMarkerProperties[] = {QStringLiteral("SyncOperation"), QStringLiteral("IsContentChanged"),
                                        QStringLiteral("IsDataChanged")};

} // namespace

TSyncAgent::TSyncAgent(TNoteStore* noteStore) : fNoteStore(noteStore) {}

TSyncAgent::~TSyncAgent()
{
    fAlive.reset();
    if (fSyncPipeline)
        fSyncPipeline->Cancel.request_stop();
    JoinPipeline();
    fCollectorStop.request_stop();
    JoinCollector();
    // No thread of the agent outlives it, nor the store it was given.
    fThreads.reset();
}

void TSyncAgent::SetNoteStore(TNoteStore* noteStore)
{
    std::lock_guard lock(fNoteStoreLock);
    fNoteStore = noteStore;
    fOrphansLookedFor = false;
}

void TSyncAgent::Terminate()
{
    TSyncAgentBase::Terminate();
    if (fSyncPipeline)
        fSyncPipeline->Cancel.request_stop();
}

bool TSyncAgent::IsBusy() const
{
    return fCollector.has_value();
}

std::stop_token TSyncAgent::CancellationToken() const
{
    return fSyncPipeline ? fSyncPipeline->Cancel.get_token() : std::stop_token();
}

void TSyncAgent::BeginSync()
{
    fDoubts.ForgetFreshLooks();
    TSyncAgentBase::BeginSync();
}

std::unique_ptr<TNoteStore> TSyncAgent::CreateNestedNoteStore()
{
    std::unique_ptr<TNoteStore> nested;
    {
        std::lock_guard lock(fNoteStoreLock);
        if (!fNoteStore)
            throw ESyncCancelled();
        std::lock_guard monitor(fNoteStore->Monitor());
        nested = fNoteStore->_CreateNestedNoteStore();
    }
    if (!nested || !nested->IsOpen())
        throw ESyncException(QStringLiteral("The note database could not be opened for sync."));
    std::shared_ptr<ChangeCollection> changes = fDataContextChanges;
    nested->Context().GetOnBeforeRaiseEvents().Add(
        [this, changes](TObjectContext* context) { DataContextChanging(changes, *context); });
    return nested;
}

void TSyncAgent::DataContextChanging(const std::shared_ptr<ChangeCollection>& changes, TObjectContext& context)
{
    if (!changes || changes->IsAddingCompleted())
        return;
    TObjectContextChangeEntries entries = context.GetChangeEntries();
    if (entries.empty())
        return;
    if (fAfterSaveHook) {
        TSavedItems items;
        for (const TObjectContextChangeEntry& entry : entries) {
            if (!entry.EntityClass)
                continue;
            if (entry.EntityClass->InheritsFrom(TNote::StaticClassInfo())) {
                // Only what moves a note's body, or the body it has in step
                // with the service, on.
                const bool moved = !entry.PropertyChanges || entry.PropertyChanges->Find(QStringLiteral("ContentChecksum"))
                                   || entry.PropertyChanges->Find(QStringLiteral("LastRemoteContentCheckSum"));
                if (moved)
                    items.Notes.push_back(entry.EntityID);
            }
            else if (entry.EntityClass->InheritsFrom(TCategory::StaticClassInfo()))
                items.Categories.push_back(entry.EntityID);
            else if (entry.EntityClass->InheritsFrom(TAttachment::StaticClassInfo()))
                items.Attachments.push_back(entry.EntityID);
        }
        fAfterSaveHook(items);
    }
    changes->TryAdd(std::move(entries));
}

void TSyncAgent::PostTaskMessage(int messageID, std::any payload)
{
    // One queued call takes every message that comes before the main thread
    // gets to it: five workers finishing a task each woke the main thread
    // (and lost their core to it) once per task. Each message is still
    // handled on its own, in the order it was sent.
    bool post = false;
    {
        std::lock_guard lock(fMessageLock);
        fMessages.push_back({messageID, std::move(payload)});
        post = !std::exchange(fMessagesPosted, true);
    }
    // Dropped once the agent is gone.
    if (post && !PostToMainThread(fAlive, [this] { HandleQueuedTaskMessages(); })) {
        // No event loop: nothing would ever handle them.
        std::lock_guard lock(fMessageLock);
        fMessages.clear();
        fMessagesPosted = false;
    }
}

void TSyncAgent::HandleQueuedTaskMessages()
{
    const std::weak_ptr<int> alive = fAlive;
    {
        std::lock_guard lock(fMessageLock);
        fMessagesPosted = false;
    }
    for (;;) {
        TaskMessage message;
        bool post = false;
        {
            std::lock_guard lock(fMessageLock);
            if (fMessages.empty())
                return;
            message = std::move(fMessages.front());
            fMessages.pop_front();
            // A handler may run an event loop of its own (a dialog): the
            // messages behind this one must be handled there too, in order.
            post = !fMessages.empty() && !std::exchange(fMessagesPosted, true);
        }
        if (post)
            PostToMainThread(fAlive, [this] { HandleQueuedTaskMessages(); });
        HandleTaskMessage(message.ID, message.Payload);
        if (alive.expired())
            return;
    }
}

void TSyncAgent::ServiceUnreachable(const TSyncErrorInfo& error)
{
    // The user hears why the pass ended early; the retry of a later pass
    // does the rest.
    EndPassForLater(QStringLiteral("The service cannot be reached; the rest waits for a later pass."), &error);
}

void TSyncAgent::ServiceBusy(int retryAfterMs)
{
    // A busy service is a passing failure, like any 5xx of a single task:
    // the later pass is all the user needs to hear of, not an error.
    RetryNoSoonerThan(retryAfterMs);
    EndPassForLater(QStringLiteral("The service is busy; the rest waits for a later pass."), nullptr);
}

void TSyncAgent::EndPassForLater(const QString& why, const TSyncErrorInfo* error)
{
    SyncRetryNeeded();
    if (fServiceUnreachable.exchange(true))
        return;
    SyncLogger().Warn(why);
    // Before the stop: the pass cannot end before the user's error is on
    // its way.
    if (error)
        PostTaskMessage(msgTaskFailed, *error);
    if (fSyncPipeline)
        fSyncPipeline->Cancel.request_stop();
}

void TSyncAgent::TaskFatalError(const TSyncErrorInfo& error)
{
    // A task cut off because the service was found unreachable or busy
    // waits for the later pass like the rest.
    if (error.IsCancelled && fServiceUnreachable) {
        SyncRetryNeeded();
        return;
    }
    {
        std::lock_guard lock(fFatalLock);
        if (!fFirstFatal)
            fFirstFatal = error;
    }
    // Stop every stage at once, before the main thread hears of it, so that
    // no further request goes out.
    fIsTerminated = true;
    if (fSyncPipeline)
        fSyncPipeline->Cancel.request_stop();
    PostTaskMessage(msgTaskFatalError, error);
}

void TSyncAgent::PrepareSync()
{
    fServiceUnreachable = false;
    fBusyAnswers = 0;
    fHasError = false;
    fError = TSyncErrorInfo();
    {
        std::lock_guard lock(fFatalLock);
        fFirstFatal.reset();
    }
    fTotalTasks = 0;
    fCompletedTasks = 0;
    fDataContextChanges = std::make_shared<ChangeCollection>();
    fCollectorStop = std::stop_source();
    fCollector = fThreads->Run([this, changes = fDataContextChanges, stop = fCollectorStop.get_token()] {
        CollectDataContextChanges(changes, stop);
    });
}

void TSyncAgent::DoSync()
{
    JoinPipeline();
    JoinCollector();
    PrepareSync();
    auto pipeline = std::make_unique<Pipeline>();
    Pipeline& p = *pipeline;
    p.Changes = fDataContextChanges;
    const int workers = std::max(1, fWorkerCount);
    p.WorkersLeft = workers;
    p.StagesLeft = workers + 2;
    fSyncPipeline = std::move(pipeline);
    p.Stages.push_back(fThreads->Run([this, &p] {
        // Before this sync's workers write anything into the data folders.
        RemoveOrphanDataFilesOnce(p);
        GenerateTasksStage(p);
        p.Work.CompleteAdding();
        p.StageEnded();
    }));
    for (int i = 0; i < workers; ++i) {
        p.Stages.push_back(fThreads->Run([this, &p] {
            ProcessTasksStage(p);
            if (--p.WorkersLeft == 0)
                p.Downloads.CompleteAdding();
            p.StageEnded();
        }));
    }
    p.Stages.push_back(fThreads->Run([this, &p] {
        DownloadStage(p);
        p.StageEnded();
    }));
}

void TSyncAgent::RemoveOrphanDataFilesOnce(Pipeline& p)
{
    // Off the account's open, on a connection of its own, and ordered with
    // log-out like every other stage of the sync.
    if (fOrphansLookedFor || p.Cancel.stop_requested())
        return;
    try {
        const std::unique_ptr<TNoteStore> nested = CreateNestedNoteStore();
        bool complete = true;
        nested->RemoveOrphanDataFiles(&complete);
        // A folder somebody was writing into waits for the next sync.
        fOrphansLookedFor = complete;
    } catch (const std::exception& e) {
        // Left for the next sync: nothing is lost by waiting.
        SyncLogger().Warn(Format(QStringLiteral("Looking for data files without their rows failed: %s"),
                                 QString::fromUtf8(e.what())));
    }
}

void TSyncAgent::JoinPipeline()
{
    if (!fSyncPipeline)
        return;
    for (const TSyncThreads::TJob& stage : fSyncPipeline->Stages)
        fThreads->Wait(stage);
    fSyncPipeline.reset();
}

void TSyncAgent::JoinCollector()
{
    if (!fCollector)
        return;
    fThreads->Wait(*fCollector);
    fCollector.reset();
}

void TSyncAgent::GenerateTasksStage(Pipeline& p)
{
    TSyncTaskContext task(*this, p.Cancel.get_token());
    bool reported = false;
    try {
        TSyncProcessor processor(*this, fDoubts, task);
        try {
            processor.SyncCategories();
        } catch (...) {
            // A failed metadata read has already been reported (10091).
            reported = !processor.RemoteMetadataRead();
            throw;
        }
        if (task.IsCancelled())
            return;
        int count = 0;
        TSyncWorkList work;
        processor.GenerateSyncTasks(count, work);
        fTotalTasks += count;
        for (TSyncWorkItem& item : work)
            p.Work.TryAdd(std::move(item));
    } catch (const std::exception& e) {
        if (reported || task.IsCancelled())
            return;
        // Anything else means this sync did nothing: it must not read as a
        // clean sync.
        const TSyncErrorInfo info = SyncErrorInfoOf(e);
        SyncLogger().Error(Format(QStringLiteral("Generating the sync tasks failed: %s: %s"), info.ErrorClass,
                                  info.ErrorMessage));
        PostTaskMessage(msgStageFailed, info);
    }
}

void TSyncAgent::ProcessTasksStage(Pipeline& p)
{
    TSyncTaskContext task(*this, p.Cancel.get_token());
    std::unique_ptr<TSyncProcessor> processor;
    TSyncWorkItem item;
    while (!task.IsCancelled() && p.Work.Take(item, task.CancellationToken())) {
        if (task.IsCancelled())
            break;
        if (!item.IsList && item.Tasks.front().fTaskType == taskDownloadRemoteAttachment) {
            p.Downloads.TryAdd(std::move(item));
            continue;
        }
        try {
            if (!processor) {
                processor = std::make_unique<TSyncProcessor>(*this, fDoubts, task);
                processor->SetDeferredNoteCommits(true);
            }
            if (item.IsList)
                processor->ProcessBatchTasks(item.Tasks);
            else
                processor->ProcessTask(item.Tasks.front());
        } catch (const std::exception& e) {
            const TSyncErrorInfo info = SyncErrorInfoOf(e);
            SyncLogger().Error(Format(QStringLiteral("%s: %s"), info.ErrorClass, info.ErrorMessage));
            if (info.IsFatal) {
                TaskFatalError(info);
                break;
            }
            // The item's tasks stay for the next sync; the others go on.
            SyncRetryNeeded();
            if (TaskFailureFailsSync(e))
                PostTaskMessage(msgTaskFailed, info);
            for (std::size_t i = 0; i < item.Tasks.size(); ++i)
                PostTaskMessage(msgTaskCompleted, {});
        }
        if (processor && !processor->DownloadTasks().empty()) {
            p.Downloads.TryAdd(TSyncWorkItem::List(processor->DownloadTasks()));
            processor->DownloadTasks().clear();
        }
    }
    // The new notes still waiting to be committed; the downloads (which
    // start once every worker has ended) find them in the database.
    if (processor) {
        try {
            processor->SaveDeferred();
        } catch (const std::exception& e) {
            const TSyncErrorInfo info = SyncErrorInfoOf(e);
            SyncLogger().Error(Format(QStringLiteral("%s: %s"), info.ErrorClass, info.ErrorMessage));
            SyncRetryNeeded();
            if (TaskFailureFailsSync(e))
                PostTaskMessage(msgTaskFailed, info);
        }
    }
}

void TSyncAgent::DownloadStage(Pipeline& p)
{
    TSyncTaskContext task(*this, p.Cancel.get_token());
    // The downloads start only once every worker has ended: the stage waits
    // for the workers' last hand-over instead of being woken by each of
    // them (one wake-up per note with a file cost the workers their turn on
    // a busy machine).
    std::deque<TSyncWorkItem> items;
    if (!p.Downloads.TakeAllWhenCompleted(items, task.CancellationToken()) || task.IsCancelled())
        return;
    TSyncTaskList gathered;
    for (TSyncWorkItem& item : items) {
        for (TSyncTaskInfo& t : item.Tasks)
            gathered.push_back(std::move(t));
    }
    if (gathered.empty())
        return;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const int count = static_cast<int>(gathered.size());
    // Alone, the downloads of a large account took as long as all its notes:
    // each group of them goes on a thread of its own, as many as there are
    // workers. They still start only once every worker has ended.
    const int threads = std::clamp((count + DownloadSaveInterval - 1) / DownloadSaveInterval, 1, std::max(1, fWorkerCount));
    if (threads == 1) {
        RunDownloads(task, gathered);
    } else {
        std::vector<TSyncTaskList> parts(threads);
        for (int i = 0; i < count; ++i)
            parts[static_cast<std::size_t>(std::int64_t(i) * threads / count)].push_back(std::move(gathered[i]));
        std::vector<std::jthread> runners;
        runners.reserve(parts.size());
        for (TSyncTaskList& part : parts)
            runners.emplace_back([this, &task, &part] { RunDownloads(task, part); });
    }
    SyncLogger().Info(Format(QStringLiteral("Downloads: %d in %d ms"), count, stopwatch.elapsed()));
}

void TSyncAgent::RunDownloads(const TSyncTaskContext& task, TSyncTaskList& tasks)
{
    try {
        TSyncProcessor processor(*this, fDoubts, task);
        // One transaction and one disk sync per download would cost more
        // than the download: the files are synced and the ready marks saved
        // a few dozen at a time (a mark lost in a crash only makes the next
        // sync download that file again).
        processor.SetDeferredSaves(true);
        int unsaved = 0;
        QElapsedTimer sinceSave;
        sinceSave.start();
        for (TSyncTaskInfo& t : tasks) {
            if (task.IsCancelled())
                break;
            processor.ProcessTask(t);
            // Large files fill a group slowly: what came down is put in place
            // at least twice a second.
            if (++unsaved >= DownloadSaveInterval || sinceSave.elapsed() >= DownloadSaveMs) {
                processor.SaveDeferred();
                unsaved = 0;
                sinceSave.restart();
            }
        }
        processor.SaveDeferred();
    } catch (const std::exception& e) {
        const TSyncErrorInfo info = SyncErrorInfoOf(e);
        SyncLogger().Error(Format(QStringLiteral("%s: %s"), info.ErrorClass, info.ErrorMessage));
        if (info.IsFatal) {
            TaskFatalError(info);
        } else {
            SyncRetryNeeded();
            if (TaskFailureFailsSync(e))
                PostTaskMessage(msgTaskFailed, info);
        }
    }
}

void TSyncAgent::CollectDataContextChanges(std::shared_ptr<ChangeCollection> changes, std::stop_token stop)
{
    TObjectContextChangeEntries list;
    QElapsedTimer stopwatch;
    stopwatch.start();
    while (!changes->IsCompleted() && !stop.stop_requested()) {
        TObjectContextChangeEntries taken;
        if (changes->TryTake(taken, std::chrono::milliseconds(50), stop))
            list.insert(list.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
        if (!list.empty() && stopwatch.elapsed() > fFlushMs) {
            PostTaskMessage(msgDataContextChanges, std::move(list));
            list = TObjectContextChangeEntries();
            // The pause gives the main thread room between merges; once
            // every stage has ended there is nothing left to make room for,
            // and the sync would end up to a pause later than it has to.
            changes->WaitForAddingCompleted(std::chrono::milliseconds(fPauseMs), stop);
            stopwatch.restart();
        }
    }
    if (!list.empty())
        PostTaskMessage(msgDataContextChanges, std::move(list));
    PostTaskMessage(msgCollectorFinished, 0);
}

void TSyncAgent::MarkError(const TSyncErrorInfo& error)
{
    // The first failure is the one the user sees.
    if (fHasError)
        return;
    fHasError = true;
    fError = error;
}

void TSyncAgent::MergeChanges(const TObjectContextChangeEntries& entries)
{
    TNoteStore* store;
    {
        std::lock_guard lock(fNoteStoreLock);
        store = fNoteStore;
    }
    if (!store || !store->IsOpen())
        return;
    TObjectContextChangeEntries merged;
    merged.reserve(entries.size());
    // The body checksum a note has once the entries taken so far are merged:
    // the sync may change one body twice within one handover (links replaced,
    // then a re-sent picture's address followed), and the second change
    // starts where the first ends, not where the window is now.
    QHash<std::int64_t, QString> checksumAfterMerge;
    for (const TObjectContextChangeEntry& entry : entries) {
        // The sync removes only notes the service knew. One that is new to
        // the service here was saved by the user after the sync's delete
        // committed, and written again as a new note: it stays, and the
        // window that shows it too.
        if (entry.ChangeType == TObjectChangeType::octDelete && entry.EntityClass
            && entry.EntityClass->InheritsFrom(TNote::StaticClassInfo())) {
            const auto* note =
                dynamic_cast<const TNote*>(store->Context().GetRepository(entry.EntityClass).Lookup(entry.EntityID).get());
            if (note && note->GetSyncOperation() == soCreate && note->GetRemoteID().isEmpty())
                continue;
        }
        if (entry.ChangeType != TObjectChangeType::octUpdate || !entry.PropertyChanges || !entry.EntityClass) {
            merged.push_back(entry);
            continue;
        }
        const TDomainObjectPtr local = store->Context().GetRepository(entry.EntityClass).Lookup(entry.EntityID);
        const TPropertyChanges::TChange* checksum = entry.PropertyChanges->Find(QStringLiteral("ContentChecksum"));
        // The user saved a new body of this note after the sync read it (the
        // body's checksum moved on here since): the row holds that edit,
        // marked to be sent and based on the version it was made on, and the
        // window must keep showing it. The next sync meets both sides as a
        // conflict and keeps both.
        if (const auto* note = dynamic_cast<const TNote*>(local.get());
            note && local->GetEntityState() != TEntityState::esModified && note->GetSyncOperation() != soNone && checksum) {
            const auto after = checksumAfterMerge.constFind(entry.EntityID);
            const QString current = after != checksumAfterMerge.constEnd() ? after.value() : note->GetContentChecksum();
            if (checksum->OldValue.toString().compare(current, Qt::CaseInsensitive) != 0)
                continue;
        }
        if (checksum && dynamic_cast<const TNote*>(local.get()))
            checksumAfterMerge.insert(entry.EntityID, checksum->NewValue.toString());
        TPropertyChangesPtr pending;
        if (!local || local->GetEntityState() != TEntityState::esModified
            || !store->Context().GetChangeTracker().GetObjectChangedProperties(*local, pending) || !pending) {
            merged.push_back(entry);
            continue;
        }
        // The user edited the item since it was read for this sync and has
        // not saved yet: keep the edits and the marks that send them. A note
        // also keeps the version and content checksum its edit was made on,
        // so that the next sync meets the server's change as a conflict
        // instead of writing over it.
        const bool isNote = entry.EntityClass->InheritsFrom(TNote::StaticClassInfo());
        // The item was created on the service meanwhile: the mark that sends
        // the edits must not create it a second time, and the edits were made
        // on the version just created, not on an older one of the service.
        bool created = false;
        if (auto* item = dynamic_cast<TSyncableItem*>(local.get()); item && item->GetSyncOperation() == soCreate) {
            const TPropertyChanges::TChange* remoteID = entry.PropertyChanges->Find(QStringLiteral("RemoteID"));
            if (remoteID && !remoteID->NewValue.toString().isEmpty()) {
                item->SetSyncOperation(soUpdate);
                created = true;
            }
        }
        // The answer to this client's own sending: the service's new version
        // holds the very body the user's edit was made on, so the edit is
        // based on that version. Keeping the older one would make the next
        // sync take the user's own text for another device's and copy the
        // note.
        bool ownAnswer = false;
        if (isNote && !created) {
            const TPropertyChanges::TChange* sent = entry.PropertyChanges->Find(QStringLiteral("LastRemoteContentCheckSum"));
            if (sent && !sent->NewValue.toString().isEmpty()) {
                const TPropertyChanges::TChange* body = pending->Find(QStringLiteral("ContentChecksum"));
                const QString base =
                    body ? body->StoredValue.toString() : static_cast<const TNote*>(local.get())->GetContentChecksum();
                ownAnswer = sent->NewValue.toString().compare(base, Qt::CaseInsensitive) == 0;
            }
        }
        auto kept = std::make_shared<TPropertyChanges>();
        for (const TPropertyChanges::TChange& c : entry.PropertyChanges->Items()) {
            const bool marker = std::find(std::begin(SyncMarkerProperties), std::end(SyncMarkerProperties), c.Name)
                                    != std::end(SyncMarkerProperties)
                                || (isNote && !created && !ownAnswer && (c.Name == QLatin1String("RemoteVersion")
                                               || c.Name == QLatin1String("LastRemoteContentCheckSum")));
            if (const TPropertyChanges::TChange* mine = pending->Find(c.Name)) {
                // A value the user set back to what the row held is no edit:
                // the service's value is taken as if it had not been touched.
                const TPropertyInfo* member =
                    store->Context().GetRepository(entry.EntityClass).GetMetadata().FindMember(c.Name);
                if (mine->Forced || !member || member->GetValue(*local) != mine->StoredValue)
                    continue;
                pending->Remove(c.Name);
            }
            if (marker) {
                // Make the user's next save write the item's own mark.
                const TPropertyInfo* property =
                    store->Context().GetRepository(entry.EntityClass).GetMetadata().FindProperty(c.Name);
                if (property)
                    store->Context().GetChangeTracker().TrackPropertyChange(*local, property->Name(), c.NewValue,
                                                                            property->GetValue(*local));
                continue;
            }
            kept->Set(c.Name, c.OldValue, c.NewValue);
        }
        TObjectContextChangeEntry copy = entry;
        copy.PropertyChanges = kept;
        merged.push_back(std::move(copy));
    }
    store->MergeChanges(merged);
}

void TSyncAgent::HandleTaskMessage(int messageID, const std::any& payload)
{
    TNoteStore* store;
    {
        std::lock_guard lock(fNoteStoreLock);
        store = fNoteStore && fNoteStore->IsOpen() ? fNoteStore : nullptr;
    }
    switch (messageID) {
    case msgDataContextChanges:
        MergeChanges(std::any_cast<const TObjectContextChangeEntries&>(payload));
        break;
    case msgAttachmentBeginWork:
    case msgAttachmentWorked:
    case msgAttachmentEndWork: {
        if (!store)
            break;
        const auto& args = std::any_cast<const TAttachmentProgressEventArgs&>(payload);
        if (messageID == msgAttachmentBeginWork)
            store->AddAttachmentMonitor(args.Monitor, args.AttachmentID);
        store->OnAttachmentProgress().Invoke(store, args);
        if (messageID == msgAttachmentEndWork)
            store->RemoveAttachmentMonitor(args.AttachmentID);
        break;
    }
    case msgAttachmentUploaded:
        OnAttachmentUploaded().Invoke(std::any_cast<const TAttachmentUploadInfo&>(payload));
        break;
    case msgTaskCompleted: {
        const int completed = ++fCompletedTasks;
        DoSyncProgress(QString(), completed, std::max<int>(fTotalTasks, completed));
        break;
    }
    case msgCollectorFinished:
        JoinPipeline();
        JoinCollector();
        if (GetIsTerminated() && !fHasError) {
            // Stopped from outside before any task noticed: not a clean sync.
            const ESyncCancelled cancelled;
            MarkError({QString::fromLatin1(cancelled.className()), cancelled.message(), true, true});
        }
        fSyncStatistics.IsSuccessful = !fHasError;
        fSyncStatistics.IsCancelled = fError.IsCancelled;
        fSyncStatistics.ErrorClass = fError.ErrorClass;
        fSyncStatistics.ErrorMessage = fError.ErrorMessage;
        // Local changes do not start another pass against a service that
        // cannot be reached or is busy: the scheduled retry takes them along.
        if (fServiceUnreachable)
            fNeedSync = false;
        EndSync();
        break;
    case msgRemoteMetadataFailed: {
        const auto& error = std::any_cast<const TSyncErrorInfo&>(payload);
        MarkError(error);
        // An invalid token or a cancel ends the sync for good; other
        // failures (offline) leave the next try to the timers.
        if (error.IsFatal)
            fIsTerminated = true;
        if (fSyncPipeline)
            fSyncPipeline->Cancel.request_stop();
        break;
    }
    case msgTaskFatalError: {
        std::optional<TSyncErrorInfo> first;
        {
            std::lock_guard lock(fFatalLock);
            first = fFirstFatal;
        }
        MarkError(first ? *first : std::any_cast<const TSyncErrorInfo&>(payload));
        if (GetIsTerminated() && SyncStatus() != Synchronizing)
            break; // a second worker's report of the same stop
        Terminate();
        SetSyncStatus(syncError);
        break;
    }
    case msgStageFailed:
    case msgTaskFailed:
        MarkError(std::any_cast<const TSyncErrorInfo&>(payload));
        break;
    default:
        break;
    }
}

} // namespace qx
