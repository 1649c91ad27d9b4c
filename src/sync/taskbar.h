#pragma once

#include "syncbase.h"

#include <QString>
#include <QVariantMap>
#include <memory>

namespace qx {

// Listens to a sync agent's status and progress events. The agent must
// outlive the listener.
class TSyncListener {
public:
    explicit TSyncListener(TSyncAgentBase* syncAgent);
    virtual ~TSyncListener();
    TSyncListener(const TSyncListener&) = delete;
    TSyncListener& operator=(const TSyncListener&) = delete;

    TSyncAgentBase* SyncAgent() const { return fSyncAgent; }

protected:
    virtual void SyncStatusChanged(TSyncAgentBase* sender) {}
    virtual void SyncProgress(TSyncAgentBase* sender, const TSyncProgressEventArgs& args) {}

private:
    TSyncAgentBase* fSyncAgent;
    EventHandlerId fStatusHandler = 0;
    EventHandlerId fProgressHandler = 0;
};

// The states a launcher button shows.
enum class TTaskbarProgressState { NoProgress, Indeterminate, Normal, Error };

// Where the indicator shows its state: the desktop's launcher entry.
class ITaskbarProgress {
public:
    virtual ~ITaskbarProgress() = default;
    virtual void SetProgressState(TTaskbarProgressState state) = 0;
    virtual void SetProgressValue(std::int64_t completed, std::int64_t total) = 0;
};

// The launcher-entry protocol of the Linux desktops (Unity, KDE Plasma, Dash
// to Dock): signal Update(app_uri, properties) of the interface
// com.canonical.Unity.LauncherEntry on the session bus. It has no
// indeterminate or error state: a busy sync shows an empty bar, an error
// marks the entry urgent.
class TLauncherEntryProgress : public ITaskbarProgress {
public:
    static constexpr const char* Interface = "com.canonical.Unity.LauncherEntry";
    static constexpr const char* ObjectPath = "/com/canonical/unity/launcherentry/qxnote";
    static constexpr const char* ApplicationUri = "application://qxnote.desktop";

    // An empty connection name means the session bus.
    explicit TLauncherEntryProgress(const QString& connectionName = QString());
    void SetProgressState(TTaskbarProgressState state) override;
    void SetProgressValue(std::int64_t completed, std::int64_t total) override;

    // The properties of the Update signal for a state and for a progress value.
    static QVariantMap PropertiesFor(TTaskbarProgressState state);
    static QVariantMap PropertiesFor(std::int64_t completed, std::int64_t total);

private:
    // Nothing happens without a bus.
    void SendUpdate(const QVariantMap& properties);
    QString fConnectionName;
};

// Shows the sync on the program's launcher button: a busy bar while a sync
// runs, the task progress as it arrives, the error state when a sync ended
// unsuccessfully.
class TTaskbarSyncIndicator : public TSyncListener {
public:
    // True when a session bus is reachable; without one the session makes no
    // indicator.
    static bool IsAvailable();

    // Shows through the session bus's launcher entry.
    explicit TTaskbarSyncIndicator(TSyncAgentBase* syncAgent);
    TTaskbarSyncIndicator(TSyncAgentBase* syncAgent, std::unique_ptr<ITaskbarProgress> taskbar);

    // The state shown for an agent's status and last statistics.
    static TTaskbarProgressState StateFor(TSyncStatus status, bool lastSyncSuccessful);

protected:
    void SyncStatusChanged(TSyncAgentBase* sender) override;
    void SyncProgress(TSyncAgentBase* sender, const TSyncProgressEventArgs& args) override;

private:
    std::unique_ptr<ITaskbarProgress> fTaskbarList;
};

} // namespace qx
