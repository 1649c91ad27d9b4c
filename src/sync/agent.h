#pragma once

#include "orm/changetracker.h"
#include "sync/blockingcollection.h"
#include "sync/syncbase.h"
#include "sync/syncdoubts.h"
#include "sync/synchost.h"
#include "sync/synctasks.h"
#include "sync/syncthreads.h"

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

// Runs a sync as a background pipeline: one task generates the work, five
// workers execute it, each with its own processor and nested note store on
// its own connection, and one task runs the attachment downloads after the
// workers have finished (many downloads on as many threads as there are
// workers). A collector gathers what the nested stores saved
// and hands it to the main note store on the main thread, about twice a
// second. Every message from the background is handled on the main thread.
class TSyncAgent : public TSyncAgentBase, public ISyncProcessorHost {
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
    std::unique_ptr<TNoteStore> CreateNestedNoteStore() override;

    // --- settings, mostly for tests ---
    void SetWorkerCount(int count) { fWorkerCount = count; }
    int WorkerCount() const { return fWorkerCount; }
    void SetRetryPolicy(TSyncRetryPolicy policy) { fRetryPolicy = std::move(policy); }
    const TSyncRetryPolicy& RetryPolicy() const override { return fRetryPolicy; }
    // Runs on the worker right before a sync's store saves, with what the
    // save writes: the moment a user's save could fall between the sync's
    // last look at a row and its write.
    void SetBeforeSaveHook(TBeforeSaveHook hook) { fBeforeSaveHook = std::move(hook); }
    const TBeforeSaveHook& BeforeSaveHook() const override { return fBeforeSaveHook; }
    // Runs on the worker right after a sync's store committed, before what
    // it wrote reaches the main thread, with what it wrote (of notes, those
    // whose body, or the body known to be the service's, it moved on): the
    // moment a user's save could fall between the sync's write and its merge
    // into the main store.
    void SetAfterSaveHook(TBeforeSaveHook hook) { fAfterSaveHook = std::move(hook); }
    // What the agent knows of requests whose fate is open (tests set its
    // clock before a sync).
    TSyncDoubts& Doubts() { return fDoubts; }
    // The collector's flush interval and pause (500 ms and 200 ms).
    void SetCollectorTimings(int flushMs, int pauseMs)
    {
        fFlushMs = flushMs;
        fPauseMs = pauseMs;
    }

    // --- from the pipeline (any thread) ---
    void PostTaskMessage(int messageID, std::any payload) override;
    // A fatal task error: no further request of this sync, the pipeline
    // stops, and the main thread terminates the agent.
    void TaskFatalError(const TSyncErrorInfo& error) override;
    // The service could not be reached (refused, timed out): the pass ends
    // at once, and what it had left waits for the retry of a later pass
    // instead of each item trying and waiting in turn. The cancels this
    // causes are no fatal errors.
    void ServiceUnreachable(const TSyncErrorInfo& error) override;
    bool IsServiceUnreachable() const { return fServiceUnreachable; }
    // A service that stays busy (5xx, 429) ends the pass the same way.
    int ServiceBusyAnswer() override { return ++fBusyAnswers; }
    void ServiceAnswered() override
    {
        if (fBusyAnswers.load(std::memory_order_relaxed) != 0)
            fBusyAnswers = 0;
    }
    void ServiceBusy(int retryAfterMs) override;
    // A nested task came up (attachments of a note, re-uploads, conflict
    // halves, downloads): the total grows with the work.
    void AddTasks(int count) override { fTotalTasks += count; }
    void SyncNeeded() override { TSyncAgentBase::SyncNeeded(); }
    void SyncRetryNeeded() override { TSyncAgentBase::SyncRetryNeeded(); }
    std::stop_token CancellationToken() const;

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
    void JoinCollector();
    void RemoveOrphanDataFilesOnce(Pipeline& pipeline);
    // Ends the pass; what it had left waits for a later one. With an error,
    // the user hears of it.
    void EndPassForLater(const QString& why, const TSyncErrorInfo* error);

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
    // Every stage of a pass and the collector run on these; they wait
    // between passes and end with the agent.
    std::unique_ptr<TSyncThreads> fThreads = std::make_unique<TSyncThreads>();
    std::unique_ptr<Pipeline> fSyncPipeline;
    std::shared_ptr<ChangeCollection> fDataContextChanges;
    // The running collector, until its end has been handled.
    std::optional<TSyncThreads::TJob> fCollector;
    std::stop_source fCollectorStop;
    bool fHasError = false;
    TSyncErrorInfo fError;
    // The fatal error that stopped the pipeline. Other workers' requests end
    // with a cancel once it is stopped, and their reports may reach the main
    // thread first: the user must see the cause, not the cancels it caused.
    std::mutex fFatalLock;
    std::optional<TSyncErrorInfo> fFirstFatal;
    // The creations whose answer was lost, kept across this agent's syncs
    // and handed to each of their processors.
    TSyncDoubts fDoubts;
    // The pass ended early because the service could not be reached or
    // stayed busy.
    std::atomic<bool> fServiceUnreachable{false};
    // Busy answers of this pass since the last answered request.
    std::atomic<int> fBusyAnswers{0};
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
