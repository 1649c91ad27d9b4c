#pragma once

#include "orm/changetracker.h"
#include "sync/blockingcollection.h"
#include "sync/processor.h"
#include "sync/syncbase.h"

#include <any>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <functional>
#include <vector>

namespace qx {

class TNoteStore;
class TObjectContext;

// Messages from the pipeline to the main thread.
enum TSyncTaskMessageID : int {
    msgDataContextChanges = 100,   // TObjectContextChangeEntries
    msgAttachmentBeginWork = 103,  // TAttachmentProgressEventArgs
    msgAttachmentWorked = 104,     // TAttachmentProgressEventArgs
    msgAttachmentEndWork = 105,    // TAttachmentProgressEventArgs
    msgAttachmentUploaded = 106,   // TAttachmentUploadInfo
    msgTaskCompleted = 111,        // none
    msgCollectorFinished = 999,    // none
    msgRemoteMetadataFailed = 10091, // TSyncErrorInfo
    msgTaskFatalError = 10092,     // TSyncErrorInfo
    msgStageFailed = 10093,        // TSyncErrorInfo
    msgTaskFailed = 10094,         // TSyncErrorInfo: a task failed in a way the user must hear of
};

struct TSyncErrorInfo {
    QString ErrorClass;
    QString ErrorMessage;
    bool IsFatal = false;
    bool IsCancelled = false;
};

// Runs a sync as a background pipeline: one task generates the work, five
// workers execute it, each with its own processor and nested note store on
// its own connection, and one task runs the attachment downloads after the
// workers have finished (many downloads on as many threads as there are
// workers). A collector gathers what the nested stores saved
// and hands it to the main note store on the main thread, about twice a
// second. Every message from the background is handled on the main thread.
class TSyncAgent : public TSyncAgentBase {
public:
    // The main note store of the signed-in account (not owned; may be null).
    explicit TSyncAgent(TNoteStore* noteStore);
    ~TSyncAgent() override;

    // Stops the running pipeline; message 999 follows once it has stopped.
    void Terminate() override;
    // The session's stores closed (null) or changed.
    void SetNoteStore(TNoteStore* noteStore);

    // A nested store of the main store for one processor (any thread); what
    // it saves is collected for the main thread.
    std::unique_ptr<TNoteStore> CreateNestedNoteStore();

    // --- settings, mostly for tests ---
    void SetWorkerCount(int count) { fWorkerCount = count; }
    int WorkerCount() const { return fWorkerCount; }
    void SetRetryPolicy(TSyncRetryPolicy policy) { fRetryPolicy = std::move(policy); }
    const TSyncRetryPolicy& RetryPolicy() const { return fRetryPolicy; }
    // Runs on the worker right before a sync's store saves, with what the
    // save writes: the moment a user's save could fall between the sync's
    // last look at a row and its write.
    struct TSavedItems {
        std::vector<std::int64_t> Notes;
        std::vector<std::int64_t> Categories;
        std::vector<std::int64_t> Attachments;
    };
    using TBeforeSaveHook = std::function<void(const TSavedItems& items)>;
    void SetBeforeSaveHook(TBeforeSaveHook hook) { fBeforeSaveHook = std::move(hook); }
    const TBeforeSaveHook& BeforeSaveHook() const { return fBeforeSaveHook; }
    // Runs on the worker right after a sync's store committed, before what
    // it wrote reaches the main thread, with what it wrote (of notes, those
    // whose body, or the body known to be the service's, it moved on): the
    // moment a user's save could fall between the sync's write and its merge
    // into the main store.
    void SetAfterSaveHook(TBeforeSaveHook hook) { fAfterSaveHook = std::move(hook); }
    // The collector's flush interval and pause (500 ms and 200 ms).
    void SetCollectorTimings(int flushMs, int pauseMs)
    {
        fFlushMs = flushMs;
        fPauseMs = pauseMs;
    }

    // --- from the pipeline (any thread) ---
    void PostTaskMessage(int messageID, std::any payload);
    // A fatal task error: no further request of this sync, the pipeline
    // stops, and the main thread terminates the agent.
    void TaskFatalError(const TSyncErrorInfo& error);
    // The service could not be reached (refused, timed out): the pass ends
    // at once, and what it had left waits for the retry of a later pass
    // instead of each item trying and waiting in turn. The cancels this
    // causes are no fatal errors.
    void ServiceUnreachable(const TSyncErrorInfo& error);
    bool IsServiceUnreachable() const { return fServiceUnreachable; }
    // A nested task came up (attachments of a note, re-uploads, conflict
    // halves, downloads): the total grows with the work.
    void AddTasks(int count) { fTotalTasks += count; }
    std::stop_token CancellationToken() const;
    // Notes whose creation may have been stored by the service although its
    // answer never came; the next task generation looks for them there.
    void MarkCreationInDoubt(std::int64_t noteID);
    std::set<std::int64_t> TakeCreationsInDoubt();
    // Whether the rows an earlier agent marked in doubt still wait to be
    // read; true only the first time (this agent's own marks it holds).
    bool TakeRowDoubtsUnread() { return !fRowDoubtsRead.exchange(true); }
    void RowDoubtsNotRead() { fRowDoubtsRead = false; }
    // Attachments whose upload may have been stored by the service although
    // its answer never came: before they are sent again, the service's copy
    // is looked for and taken over.
    void MarkAttachmentCreationInDoubt(std::int64_t attachmentID);
    bool IsAttachmentCreationInDoubt(std::int64_t attachmentID);
    void ClearAttachmentCreationInDoubt(std::int64_t attachmentID);
    // The bodies that updates of a note sent (their checksums) since the
    // service last confirmed one: an update whose answer got lost may still
    // have been stored, and the service's copy must then be known for ours,
    // not for another device's edit.
    void RecordContentSent(std::int64_t noteID, const QString& checksum);
    bool WasContentSent(std::int64_t noteID, const QString& checksum);
    void ForgetContentSent(std::int64_t noteID);
    // A note the service lists but cannot find when read alone gets one
    // fresh look at once per sync (it was most likely deleted meanwhile);
    // true the first time for that note. A service that keeps listing it
    // must not keep the client syncing back to back.
    bool TakeFreshLook(const QString& remoteID);

    int TotalTasks() const { return fTotalTasks; }
    int CompletedTasks() const { return fCompletedTasks; }

protected:
    void BeginSync() override;
    void DoSync() override;
    bool IsBusy() const override;

private:
    struct Pipeline;
    using ChangeCollection = TBlockingCollection<TObjectContextChangeEntries>;

    void HandleTaskMessage(int messageID, const std::any& payload);
    void HandleQueuedTaskMessages();
    void PrepareSync();
    void GenerateTasksStage(Pipeline& pipeline);
    void ProcessTasksStage(Pipeline& pipeline);
    void DownloadStage(Pipeline& pipeline);
    void RunDownloads(const TSyncTaskContext& task, TSyncTaskList& tasks);
    void CollectDataContextChanges(std::shared_ptr<ChangeCollection> changes, std::stop_token stop);
    void DataContextChanging(const std::shared_ptr<ChangeCollection>& changes, TObjectContext& context);
    void MergeChanges(const TObjectContextChangeEntries& entries);
    void MarkError(const TSyncErrorInfo& error);
    void JoinPipeline();
    void RemoveOrphanDataFilesOnce(Pipeline& pipeline);

    // Expires when the agent goes: messages still queued for it are dropped.
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
    // The messages on their way to the main thread, in the order they were
    // sent, and whether a call that handles them is already queued there.
    struct TaskMessage {
        int ID = 0;
        std::any Payload;
    };
    std::mutex fMessageLock;
    std::deque<TaskMessage> fMessages;
    bool fMessagesPosted = false;
    std::mutex fNoteStoreLock;
    TNoteStore* fNoteStore;
    // Data files left without rows are looked for once per store.
    std::atomic<bool> fOrphansLookedFor{false};
    std::unique_ptr<Pipeline> fSyncPipeline;
    std::shared_ptr<ChangeCollection> fDataContextChanges;
    std::jthread fCollector;
    bool fHasError = false;
    TSyncErrorInfo fError;
    // The fatal error that stopped the pipeline. Other workers' requests end
    // with a cancel once it is stopped, and their reports may reach the main
    // thread first: the user must see the cause, not the cancels it caused.
    std::mutex fFatalLock;
    std::optional<TSyncErrorInfo> fFirstFatal;
    std::mutex fDoubtLock;
    std::set<std::int64_t> fCreationsInDoubt;
    std::set<std::int64_t> fAttachmentCreationsInDoubt;
    std::set<QString> fFreshLooks;
    std::map<std::int64_t, std::set<QString>> fContentSent;
    std::atomic<bool> fRowDoubtsRead{false};
    std::atomic<bool> fServiceUnreachable{false};
    std::atomic<int> fTotalTasks{0};
    std::atomic<int> fCompletedTasks{0};
    int fWorkerCount = 5;
    TSyncRetryPolicy fRetryPolicy;
    TBeforeSaveHook fBeforeSaveHook;
    TBeforeSaveHook fAfterSaveHook;
    static constexpr int DownloadSaveInterval = 50;
    static constexpr int DownloadSaveMs = 500;
    int fFlushMs = 500;
    int fPauseMs = 200;
};

} // namespace qx
