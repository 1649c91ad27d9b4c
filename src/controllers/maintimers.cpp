/*
 * Sets up the main window's timers with their intervals and kinds, and runs the update check hook
 * on a detached worker thread. The constructor only configures; Start launches the update check
 * and the periodic sync timers. The update check timer moves itself to the long interval on its
 * first tick through UpdateCheckTicked. ForceRefreshUI runs the repeating refresh timer for a
 * bounded series counted in fRefreshUICount. TUpdateChecker shares its running flag with the
 * worker through a shared_ptr, so the flag outlives the checker.
 */
#include "controllers/maintimers.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <thread>

namespace qx {

TMainTimers::TMainTimers(QObject* parent) : QObject(parent)
{
    using namespace MainTimerIntervals;
    // Sets interval and kind only; no timer is started here.
    const auto make = [](QTimer& t, int interval, bool singleShot) {
        t.setInterval(interval);
        t.setSingleShot(singleShot);
    };
    make(FirstStart, MainTimerIntervals::FirstStart, false);
    make(Status, MainTimerIntervals::Status, false);
    // Starts with the short first interval; the first tick switches it to CheckUpdateLater.
    make(CheckUpdate, CheckUpdateFirst, false);
    make(DelayCaptureScreen, MainTimerIntervals::DelayCaptureScreen, true);
    make(CloseTrayMenu, MainTimerIntervals::CloseTrayMenu, false);
    make(SyncIfNoAutoSync, MainTimerIntervals::SyncIfNoAutoSync, false);
    make(AutoSync, MainTimerIntervals::AutoSync, true);
    make(RefreshUI, MainTimerIntervals::RefreshUI, false);
    make(HideUserInfo, MainTimerIntervals::HideUserInfo, false);
    make(HideColorSkin, MainTimerIntervals::HideColorSkin, false);
    connect(&CheckUpdate, &QTimer::timeout, this, &TMainTimers::UpdateCheckTicked);
    connect(&RefreshUI, &QTimer::timeout, this, [this] {
        // Each tick counts, and the timer stops at RefreshUITicks: 11 ticks at 200 ms give a
        // series of about 2.2 s. The refresh is still emitted on the last tick.
        ++fRefreshUICount;
        if (fRefreshUICount >= RefreshUITicks)
            RefreshUI.stop();
        Q_EMIT refreshUI();
    });
}

void TMainTimers::Start()
{
    CheckUpdate.start();
    SyncIfNoAutoSync.start();
}

void TMainTimers::UpdateCheckTicked()
{
    // start(int) restarts with the new interval, so this happens once; later ticks find the long
    // interval and leave the timer alone.
    if (CheckUpdate.interval() != MainTimerIntervals::CheckUpdateLater)
        CheckUpdate.start(MainTimerIntervals::CheckUpdateLater);
}

void TMainTimers::ForceRefreshUI()
{
    // A running series is not extended; the count resets only when a new series starts.
    if (RefreshUI.isActive())
        return;
    fRefreshUICount = 0;
    RefreshUI.start();
}

TUpdateChecker::TUpdateChecker(QObject* parent)
    : QObject(parent), fRunning(std::make_shared<std::atomic<bool>>(false))
{
}

TUpdateChecker::~TUpdateChecker() = default;

bool TUpdateChecker::Start()
{
    // exchange sets the flag and returns the old value in one step, so of two racing calls only
    // one sees false and launches.
    if (!fHook || fRunning->exchange(true))
        return false;
    QPointer<TUpdateChecker> self(this);
    // The worker captures copies of the hook and of the shared flag, not members of this, so it
    // keeps working after the checker is destroyed.
    std::thread([hook = fHook, running = fRunning, self] {
        bool available = false;
        try {
            available = hook();
        } catch (const std::exception& e) {
            // The next period tries again; nothing to show the user.
            AppLogFormat(LogLevel::Error, QStringLiteral("Update check failed: %s"), QString::fromUtf8(e.what()));
        }
        // Cleared before the report is queued, so a handler of finished can start the next check
        // at once.
        running->store(false);
        // The checker may be gone by now (the program quits while the
        // network hangs): the guard drops the report then.
        if (QCoreApplication* app = QCoreApplication::instance()) {
            // Queued to the application object, so the lambda runs on that object's thread through
            // its event loop.
            QMetaObject::invokeMethod(
                app, [self, available] {
                    if (self)
                        Q_EMIT self->finished(available);
                },
                Qt::QueuedConnection);
        }
    }).detach();
    return true;
}

} // namespace qx
