/*
 * Runs one sync from start to end on the main thread. Sync returns while a pass runs, finishes or
 * is busy; otherwise it cancels any pending retry, begins statistics and status, and calls the
 * subclass's DoSync. EndSync then chooses one of three paths: another pass at once for local
 * changes, a hold until the minimum busy time passes, or FinishSync. FinishSync schedules a
 * delayed retry pass when a task failed. The flags set from other threads are atomics, and both
 * single-shot timers are owned by the main-thread object.
 */
#include "syncbase.h"

#include "core/logging.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

namespace qx {

void TSyncStatistics::Start()
{
    *this = TSyncStatistics();
    StartTime = QDateTime::currentDateTime();
    fStopwatch.start();
}

void TSyncStatistics::Stop()
{
    fStoppedAt = fStopwatch.isValid() ? fStopwatch.elapsed() : 0;
    FinishTime = QDateTime::currentDateTime();
}

std::int64_t TSyncStatistics::GetElapsed() const
{
    // While running fStoppedAt is -1; once stopped, the frozen value is returned on every later
    // call.
    if (fStoppedAt >= 0)
        return fStoppedAt;
    return fStopwatch.isValid() ? fStopwatch.elapsed() : 0;
}

TSyncAgentBase::TSyncAgentBase() : fMainThreadObject(std::make_unique<QObject>())
{
    fFinishTimer = new QTimer(fMainThreadObject.get());
    fFinishTimer->setSingleShot(true);
    // Fires when the busy hold has passed; until then fFinishing makes Sync return without
    // starting a pass.
    QObject::connect(fFinishTimer, &QTimer::timeout, fMainThreadObject.get(), [this] {
        fFinishing = false;
        // Local changes that arrived while the sync showed its busy state
        // still get their pass.
        if (fNeedSync && !IsTerminated()) {
            SyncLogger().Info(QStringLiteral("Sync again..."));
            fNeedSync = false;
            fRetryNeeded = false;
            DoSync();
            return;
        }
        FinishSync();
    });
    fRetryTimer = new QTimer(fMainThreadObject.get());
    fRetryTimer->setSingleShot(true);
    QObject::connect(fRetryTimer, &QTimer::timeout, fMainThreadObject.get(), [this] {
        fScheduledRetryMs = -1;
        Sync();
    });
}

TSyncAgentBase::~TSyncAgentBase() = default;

void TSyncAgentBase::Sync()
{
    if (IsRunning() || fFinishing || IsBusy())
        return;
    CancelRetry();
    BeginSync();
    DoSync();
}

void TSyncAgentBase::BeginSync()
{
    fIsTerminated = false;
    fRetryNeeded = false;
    fRetryNotBeforeMs = 0;
    // This pass reads the local changes made so far; only later ones ask
    // for another.
    fNeedSync = false;
    fSyncStatistics.Start();
    SetSyncStatus(Synchronizing);
    SyncLogger().Info(QString(60, QLatin1Char('-')));
    SyncLogger().Info(QStringLiteral("Start Sync..."));
}

void TSyncAgentBase::EndSync()
{
    if (fNeedSync && !IsTerminated()) {
        SyncLogger().Info(QStringLiteral("Sync again..."));
        fNeedSync = false;
        // The new pass tries the failed items again anyway.
        fRetryNeeded = false;
        DoSync();
        return;
    }
    // Example: minimum 600 ms, pass took 150 ms, so remaining is 450 and the status stays
    // Synchronizing 450 ms longer; a terminated sync finishes at once.
    const std::int64_t remaining = fMinimumBusyMs - fSyncStatistics.GetElapsed();
    if (remaining > 0 && !IsTerminated()) {
        fFinishing = true;
        fFinishTimer->start(static_cast<int>(remaining));
        return;
    }
    FinishSync();
}

void TSyncAgentBase::FinishSync()
{
    fNeedSync = false;
    fSyncStatistics.Stop();
    SetSyncStatus(syncFinished);
    SyncLogger().Info(Format(QStringLiteral("Sync Finished. Elapsed: %d ms"), fSyncStatistics.GetElapsed()));
    // A terminated sync never schedules a retry, and a clean pass resets the growing delay back to
    // the first entry.
    if (fRetryNeeded && !IsTerminated())
        ScheduleRetry();
    else
        fFailedPasses = 0;
    // The flag stays until the next pass begins: the status texts read it
    // long after this event, and must not call the pass complete meanwhile.
}

void TSyncAgentBase::ScheduleRetry()
{
    if (fRetryDelaysMs.empty())
        return;
    // With the default delays the first failing pass waits 60000 ms, the second 120000, and the
    // sixth and later clamp to the last, 1800000; a larger service wait wins through max.
    const std::size_t index = std::min<std::size_t>(fFailedPasses, fRetryDelaysMs.size() - 1);
    ++fFailedPasses;
    fScheduledRetryMs = std::max(fRetryDelaysMs[index], fRetryNotBeforeMs.load());
    SyncLogger().Info(Format(QStringLiteral("Some tasks failed; next try in %d s."), fScheduledRetryMs / 1000));
    fRetryTimer->start(fScheduledRetryMs);
}

void TSyncAgentBase::RetryNoSoonerThan(int ms)
{
    // A service may ask for any wait; the client still tries within the
    // longest of its own retry delays.
    constexpr int LongestWaitMs = 30 * 60 * 1000;
    // Example: 3600000 becomes 1800000, and a negative request becomes 0.
    const int wait = std::clamp(ms, 0, LongestWaitMs);
    int current = fRetryNotBeforeMs.load();
    // Only raises the value; on failure compare_exchange_weak reloads current, so the loop stops
    // once any thread has stored an equal or larger wait.
    while (wait > current && !fRetryNotBeforeMs.compare_exchange_weak(current, wait)) {
    }
}

void TSyncAgentBase::CancelRetry()
{
    fRetryTimer->stop();
    fScheduledRetryMs = -1;
}

void TSyncAgentBase::Terminate()
{
    fIsTerminated = true;
    CancelRetry();
    SetSyncStatus(syncFinished);
    // A sync held only for its busy time is finished now, and FinishSync then skips the retry
    // because the sync is terminated.
    if (fFinishing) {
        fFinishTimer->stop();
        fFinishing = false;
        FinishSync();
    }
}

void TSyncAgentBase::SetSyncStatus(TSyncStatus status)
{
    // Repeated statuses fire no event, so Terminate followed by FinishSync reports syncFinished
    // only once.
    if (status == fSyncStatus)
        return;
    fSyncStatus = status;
    fOnSyncStatusChanged.Invoke(this);
}

void TSyncAgentBase::DoSyncProgress(const QString& message, int completed, int total)
{
    TSyncProgressEventArgs args;
    args.TotalTasks = total;
    args.CompletedTasks = completed;
    // Computed in 64 bits and capped at 100: 3 of 7 gives 42, and a total of 0 leaves the percent
    // at 0.
    if (total > 0)
        args.CompletedPercent = static_cast<int>(std::min<std::int64_t>(100, std::int64_t(completed) * 100 / total));
    args.Message = message;
    fOnSyncProgress.Invoke(this, args);
}

} // namespace qx
