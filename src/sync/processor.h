#pragma once

#include "sync/synchost.h"
#include "sync/syncretry.h"
#include "sync/synctasks.h"

#include <QString>

#include <any>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace qx {

class TSyncDoubts;
class TNoteStore;
class TSyncApis;
struct TRemoteMetadata;
class TAttachment;
class TNote;
class TCategory;
class TDataFolderSyncBatch;
class TSyncRowGuards;
class TCategorySyncUnit;
class TNoteSyncUnit;
class TAttachmentSyncUnit;

// Runs the tasks of one pipeline task against the note service and its own
// nested note store. Used by exactly one thread. The creations in doubt are
// the agent's, shared by every processor of its syncs. The work itself is
// done by its category, note and attachment units; the processor plans it,
// runs each task through the retry executor and hands a task to its unit.
class TSyncProcessor {
public:
    TSyncProcessor(ISyncProcessorHost& agent, TSyncDoubts& doubts, const TSyncTaskContext& task);
    ~TSyncProcessor();
    TSyncProcessor(const TSyncProcessor&) = delete;
    TSyncProcessor& operator=(const TSyncProcessor&) = delete;

    bool GetIsTerminated() const;
    TNoteStore& NoteStore() { return *fNoteStore; }
    // Download tasks met while processing, for the last stage.
    TSyncTaskList& DownloadTasks() { return fDownloadTasks; }

    // --- the first stage ---
    // Reads the remote metadata, merges the remote categories into the local
    // tree and sends the local category changes.
    void SyncCategories();
    // The note and attachment tasks of this sync as work items.
    void GenerateSyncTasks(int& taskCount, TSyncWorkList& workList);
    void RetrieveRemoteMetadata(TRemoteMetadata& metadata);
    const TRemoteMetadata& RemoteMetadata() const { return *fRemoteMetadata; }
    // Whether the last metadata read succeeded.
    bool RemoteMetadataRead() const { return fRemoteMetadataRead; }
    // When the reading of the service's list that this pass plans on began
    // (the doubts' clock).
    std::int64_t RemoteMetadataReadAt() const { return fRemoteMetadataReadAt; }

    // --- the workers ---
    // Runs the action; socket errors and answers of a busy service (5xx,
    // 429) are tried again after the policy's waits (TSyncRetryExecutor). 401 becomes ESyncInvalidAuthToken; any failure
    // once the sync is cancelled becomes ESyncCancelled; nothing runs at all
    // once it is cancelled.
    // A creation may have been stored by a request whose answer was lost:
    // with mayRepeat false such a failure is not tried again in this sync
    // (the next sync looks for the stored item first).
    void ExecuteAction(const std::function<void()>& action, bool mayRepeat = true);
    // Sends the fatal error of the metadata read to the agent.
    void SendFatalError(const QString& errorClass, const QString& message);
    void ProcessTask(TSyncTaskInfo& task);
    void ProcessTasks(TSyncTaskList& tasks);
    // How many tasks run inside each other now: 1 for a task of the plan,
    // more for the work one of them brings up.
    int NestingLevel() const { return fNesting; }
    // Fetches the remote notes of up to five tasks with one request and runs
    // the tasks; a failed fetch is raised to the caller.
    void ProcessBatchTasks(TSyncTaskList& tasks);

    // With deferred saves the download handler leaves its data file and its
    // save to SaveDeferred, which the caller runs every few dozen downloads;
    // the files of a group are synced together and their folder once. Call
    // on the processor's own thread.
    void SetDeferredSaves(bool value);
    // With deferred note commits, batches of notes that are new here are
    // committed a few batches at a time (the caller runs SaveDeferred once
    // more at its end); any other batch commits at once, with them.
    void SetDeferredNoteCommits(bool value) { fDeferredNoteCommits = value; }
    void SaveDeferred();
    // New notes committed together with deferred note commits.
    static constexpr int DeferredNoteLimit = 50;

private:
    void Dispatch(TSyncTaskInfo& task);

    ISyncProcessorHost& fSyncAgent;
    TSyncDoubts& fDoubts;
    const TSyncTaskContext& fTaskContext;
    std::unique_ptr<TNoteStore> fNoteStore;
    std::unique_ptr<TRemoteMetadata> fRemoteMetadata;
    std::unique_ptr<TSyncApis> fSyncApis;
    TSyncTaskList fDownloadTasks;
    int fNesting = 0;
    bool fRemoteMetadataRead = false;
    std::int64_t fRemoteMetadataReadAt = 0;
    bool fDeferredNoteCommits = false;
    int fDeferredNotes = 0;
    std::unique_ptr<TDataFolderSyncBatch> fFolderBatch;
    TSyncRetryExecutor fRetry;
    std::unique_ptr<TSyncRowGuards> fRows;
    std::unique_ptr<TCategorySyncUnit> fCategories;
    std::unique_ptr<TAttachmentSyncUnit> fAttachments;
    std::unique_ptr<TNoteSyncUnit> fNotes;
};

} // namespace qx
