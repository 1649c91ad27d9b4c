#pragma once

#include "core/event.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class QObject;
class QTimer;

namespace qx {

enum TSyncStatus : int { syncReady = 0, Synchronizing = 1, syncFinished = 2, syncError = 3 };

// What the last sync did; the main window shows it.
struct TSyncStatistics {
    QElapsedTimer fStopwatch;
    QDateTime StartTime;
    QDateTime FinishTime;
    bool IsSuccessful = false;
    bool IsCancelled = false;
    bool IsOffline = false;
    // The class name of the failure ("ESyncInvalidAuthToken"), empty without one.
    QString ErrorClass;
    QString ErrorMessage;

    void Start();
    void Stop();
    // Milliseconds since Start (up to Stop once stopped).
    std::int64_t GetElapsed() const;

private:
    std::int64_t fStoppedAt = -1;
};

struct TSyncProgressEventArgs {
    int TotalTasks = 0;
    int CompletedTasks = 0;
    int CompletedPercent = 0;
    QString Message;
};

// One finished attachment upload.
struct TAttachmentUploadInfo {
    std::int64_t ID = 0;
    std::int64_t NoteID = 0;
    QString FileName;
    QString Url;
};

class TSyncAgentBase;
using TSyncStatusChangedEvent = Event<TSyncAgentBase*>;
using TSyncProgressEvent = Event<TSyncAgentBase*, const TSyncProgressEventArgs&>;
using TAttachmentUploadedEvent = Event<const TAttachmentUploadInfo&>;

// The one object through which the rest of the system starts a sync and
// watches it. Status, events and statistics belong to the main thread; the
// flags may be set from any thread.
//
// Two reasons to sync again are kept apart: local changes (SyncNeeded) start
// the next pass as soon as the current one ends, while a task that failed
// (SyncRetryNeeded) only schedules a later pass with a growing delay, so an
// item that always fails cannot keep the client syncing back to back.
class TSyncAgentBase {
public:
    TSyncAgentBase();
    virtual ~TSyncAgentBase();
    TSyncAgentBase(const TSyncAgentBase&) = delete;
    TSyncAgentBase& operator=(const TSyncAgentBase&) = delete;

    TSyncStatus SyncStatus() const { return fSyncStatus; }
    const TSyncStatistics& SyncStatistics() const { return fSyncStatistics; }
    bool IsRunning() const { return fSyncStatus == Synchronizing; }
    // No sync runs, finishes or winds down.
    bool IsIdle() const { return !IsRunning() && !fFinishing && !IsBusy(); }
    bool IsTerminated() const { return GetIsTerminated(); }
    bool NeedSync() const { return fNeedSync; }
    // Some task of the last pass failed and waits for a later one; stays set
    // until the next pass begins.
    bool RetryNeeded() const { return fRetryNeeded; }
    // Stored for the settings; the sync does not read it.
    bool AutoDownloadAttachments() const { return fAutoDownloadAttachments; }
    void SetAutoDownloadAttachments(bool value) { fAutoDownloadAttachments = value; }

    TSyncStatusChangedEvent& OnSyncStatusChanged() { return fOnSyncStatusChanged; }
    TSyncProgressEvent& OnSyncProgress() { return fOnSyncProgress; }
    TAttachmentUploadedEvent& OnAttachmentUploaded() { return fOnAttachmentUploaded; }

    // Main thread. Does nothing while a sync runs.
    void Sync();
    // Local data changed: sync again once the running pass ends. Any thread.
    void SyncNeeded() { fNeedSync = true; }
    // A task failed in a way worth another try later. Any thread.
    void SyncRetryNeeded() { fRetryNeeded = true; }
    // The service asked for no new try before that many milliseconds (its
    // Retry-After): the retry of this pass waits at least as long, up to
    // half an hour. Any thread.
    void RetryNoSoonerThan(int ms);
    // Stops the running sync; no further pass starts on its own.
    virtual void Terminate();
    virtual void SetSyncStatus(TSyncStatus status);

    // The least time a sync shows as busy (600 ms), so a quick one is still
    // visible. Tests shorten it.
    void SetMinimumBusyMs(int ms) { fMinimumBusyMs = ms; }
    // Delays of the passes that retry failed tasks, one per consecutive
    // failing pass; the last one repeats. Empty = never retry on its own.
    void SetRetryDelays(std::vector<int> delaysMs) { fRetryDelaysMs = std::move(delaysMs); }
    // The delay of the retry pass that is scheduled now, -1 when none is.
    int ScheduledRetryDelayMs() const { return fScheduledRetryMs; }

protected:
    virtual bool GetIsTerminated() const { return fIsTerminated; }
    virtual void BeginSync();
    // Decides between another pass at once and the end of the sync.
    virtual void EndSync();
    virtual void DoSync() = 0;
    // True while background work of the last pass still runs (after a
    // Terminate the status is no longer Synchronizing, but a new pass must
    // wait until the old one has stopped).
    virtual bool IsBusy() const { return false; }
    void DoSyncProgress(const QString& message, int completed, int total);
    // The main thread's object for timers and queued calls.
    QObject* MainThreadObject() const { return fMainThreadObject.get(); }

    std::atomic<bool> fNeedSync{false};
    std::atomic<bool> fRetryNeeded{false};
    std::atomic<int> fRetryNotBeforeMs{0};
    std::atomic<bool> fIsTerminated{false};
    TSyncStatistics fSyncStatistics;

private:
    void FinishSync();
    void ScheduleRetry();
    void CancelRetry();

    TSyncStatus fSyncStatus = syncReady;
    bool fAutoDownloadAttachments = false;
    bool fFinishing = false;
    TSyncStatusChangedEvent fOnSyncStatusChanged;
    TSyncProgressEvent fOnSyncProgress;
    TAttachmentUploadedEvent fOnAttachmentUploaded;
    std::unique_ptr<QObject> fMainThreadObject;
    QTimer* fFinishTimer = nullptr;
    QTimer* fRetryTimer = nullptr;
    int fMinimumBusyMs = 600;
    std::vector<int> fRetryDelaysMs{60000, 120000, 300000, 600000, 1800000};
    int fFailedPasses = 0;
    int fScheduledRetryMs = -1;
};

} // namespace qx
