#pragma once

#include <QString>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace qx {

class TNoteStore;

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

// How failed requests are tried again: the waits before the second, third
// and fourth run. The wait itself is replaceable (tests record it instead of
// sleeping); it must return early once the token fires.
struct TSyncRetryPolicy {
    std::vector<int> WaitsMs{0, 3000, 6000};
    std::function<void(int ms, std::stop_token stop)> Wait;
};

// What a processor needs from the one that runs the sync: its nested stores,
// its settings, and where a task's outcome goes. Called from the pipeline's
// threads.
class ISyncProcessorHost {
public:
    // What a sync's store save writes, handed to the hook right before it.
    struct TSavedItems {
        std::vector<std::int64_t> Notes;
        std::vector<std::int64_t> Categories;
        std::vector<std::int64_t> Attachments;
    };
    using TBeforeSaveHook = std::function<void(const TSavedItems& items)>;

    // A nested store of the main store for one processor; what it saves is
    // collected for the main thread.
    virtual std::unique_ptr<TNoteStore> CreateNestedNoteStore() = 0;
    virtual const TSyncRetryPolicy& RetryPolicy() const = 0;
    virtual const TBeforeSaveHook& BeforeSaveHook() const = 0;
    // Delivered on the main thread, in order.
    virtual void PostTaskMessage(int messageID, std::any payload) = 0;
    // No further request of this sync.
    virtual void TaskFatalError(const TSyncErrorInfo& error) = 0;
    // The pass ends at once; what it had left waits for a later one.
    virtual void ServiceUnreachable(const TSyncErrorInfo& error) = 0;
    // The service answered a request as too busy (5xx, 429): how many such
    // answers the pass has had in a row, this one included.
    virtual int ServiceBusyAnswer() = 0;
    // A request of the pass was answered: the run of busy answers ends.
    virtual void ServiceAnswered() = 0;
    // The service is too busy for this pass: it ends at once, and what it
    // had left waits for a later one, which the service asked to come no
    // sooner than retryAfterMs (-1: it did not say).
    virtual void ServiceBusy(int retryAfterMs) = 0;
    // A nested task came up: the total grows with the work.
    virtual void AddTasks(int count) = 0;
    // Local data changed: another pass once this one ends.
    virtual void SyncNeeded() = 0;
    // A task failed in a way worth another try later.
    virtual void SyncRetryNeeded() = 0;

protected:
    ~ISyncProcessorHost() = default;
};

// The pipeline task that owns a processor: its channel to the main thread
// and its cancellation (shared by every task of one sync).
class TSyncTaskContext {
public:
    TSyncTaskContext(ISyncProcessorHost& agent, std::stop_token cancel) : fAgent(agent), fCancel(std::move(cancel)) {}
    ISyncProcessorHost& Agent() const { return fAgent; }
    bool IsCancelled() const { return fCancel.stop_requested(); }
    const std::stop_token& CancellationToken() const { return fCancel; }
    // Delivered to the agent's handler on the main thread, in order.
    void PostMessage(int messageID, std::any payload = {}) const { fAgent.PostTaskMessage(messageID, std::move(payload)); }

private:
    ISyncProcessorHost& fAgent;
    std::stop_token fCancel;
};

} // namespace qx
