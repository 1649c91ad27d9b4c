#pragma once

// The timers of the main window and their intervals, and the update check
// that runs on a worker thread so that a slow network never blocks the
// window.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

namespace qx {

namespace MainTimerIntervals {
constexpr int FirstStart = 500;
constexpr int Status = 5000;
constexpr int CheckUpdateFirst = 300000;
constexpr int CheckUpdateLater = 43200000;
constexpr int DelayCaptureScreen = 200;
constexpr int CloseTrayMenu = 300;
constexpr int SyncIfNoAutoSync = 600000;
constexpr int AutoSync = 1000;
constexpr int RefreshUI = 200;
// tmrRefreshUI repaints this many times per start.
constexpr int RefreshUITicks = 11;
constexpr int HideUserInfo = 1000;
constexpr int HideColorSkin = 1000;
constexpr int BatchNoteListUpdate = 2000;
// The tray menu stays open while the cursor is this close to it.
constexpr int TrayMenuMargin = 10;
} // namespace MainTimerIntervals

// Every timer of the main controller and the main window, made with its
// interval and kind; created stopped except the two that run for the life
// of the process (update check, periodic sync), which Start() starts.
class TMainTimers : public QObject {
    Q_OBJECT
public:
    explicit TMainTimers(QObject* parent = nullptr);

    // The two timers that run from the controller's creation.
    void Start();
    // The update check restarts itself with the long interval after the first.
    void UpdateCheckTicked();
    // Repaints the window a few times over the next seconds (after a show,
    // the first paints may come before the layout settled); a running
    // series is not restarted.
    void ForceRefreshUI();

    QTimer FirstStart;
    QTimer Status;
    QTimer CheckUpdate;
    QTimer DelayCaptureScreen;
    QTimer CloseTrayMenu;
    QTimer SyncIfNoAutoSync;
    QTimer AutoSync;
    QTimer RefreshUI;
    QTimer HideUserInfo;
    QTimer HideColorSkin;

    int RefreshUICount() const { return fRefreshUICount; }

Q_SIGNALS:
    // One of the repaints of ForceRefreshUI.
    void refreshUI();

private:
    int fRefreshUICount = 0;
};

// Runs the update check hook on a worker thread and reports on the thread
// of the checker. A check that is still running when another is asked for
// is not started twice.
class TUpdateChecker : public QObject {
    Q_OBJECT
public:
    // Answers whether an update is there; runs on a worker thread.
    using CheckHook = std::function<bool()>;

    explicit TUpdateChecker(QObject* parent = nullptr);
    ~TUpdateChecker() override;

    void SetCheckHook(CheckHook hook) { fHook = std::move(hook); }
    bool HasHook() const { return static_cast<bool>(fHook); }
    // False when no hook is set or a check is running.
    bool Start();
    bool IsRunning() const { return fRunning->load(); }

Q_SIGNALS:
    // On the checker's thread, after the hook returned (or raised: no update).
    void finished(bool updateAvailable);

private:
    CheckHook fHook;
    std::shared_ptr<std::atomic<bool>> fRunning;
};

} // namespace qx
