/*
 * Shows a sync agent's status and progress on the desktop launcher entry. TSyncListener subscribes
 * to the agent's status and progress events and removes its handlers when it is destroyed.
 * TTaskbarSyncIndicator maps those events to a progress state or a fraction and passes them to an
 * ITaskbarProgress. TLauncherEntryProgress turns them into property maps sent as a D-Bus "Update"
 * signal. It does nothing when built without D-Bus or when the bus is not connected.
 */
#include "taskbar.h"

#include <algorithm>

#ifdef QX_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace qx {

// The handlers capture this, and the destructor removes them with the tokens kept here. With a
// null agent none is added and none is removed.
TSyncListener::TSyncListener(TSyncAgentBase* syncAgent) : fSyncAgent(syncAgent)
{
    if (!fSyncAgent)
        return;
    fStatusHandler = fSyncAgent->OnSyncStatusChanged().Add([this](TSyncAgentBase* sender) { SyncStatusChanged(sender); });
    fProgressHandler = fSyncAgent->OnSyncProgress().Add(
        [this](TSyncAgentBase* sender, const TSyncProgressEventArgs& args) { SyncProgress(sender, args); });
}

TSyncListener::~TSyncListener()
{
    if (!fSyncAgent)
        return;
    fSyncAgent->OnSyncStatusChanged().Remove(fStatusHandler);
    fSyncAgent->OnSyncProgress().Remove(fProgressHandler);
}

TLauncherEntryProgress::TLauncherEntryProgress(const QString& connectionName) : fConnectionName(connectionName) {}

// Each state sets only the keys it needs. Normal only shows the bar and leaves the fraction to the
// other overload, while Error hides the bar and marks the entry urgent.
QVariantMap TLauncherEntryProgress::PropertiesFor(TTaskbarProgressState state)
{
    QVariantMap p;
    switch (state) {
    case TTaskbarProgressState::NoProgress:
        p.insert(QStringLiteral("progress-visible"), false);
        p.insert(QStringLiteral("urgent"), false);
        break;
    case TTaskbarProgressState::Indeterminate:
        p.insert(QStringLiteral("progress"), 0.0);
        p.insert(QStringLiteral("progress-visible"), true);
        p.insert(QStringLiteral("urgent"), false);
        break;
    case TTaskbarProgressState::Normal:
        p.insert(QStringLiteral("progress-visible"), true);
        break;
    case TTaskbarProgressState::Error:
        p.insert(QStringLiteral("progress-visible"), false);
        p.insert(QStringLiteral("urgent"), true);
        break;
    }
    return p;
}

// For example, 3 of 4 gives 0.75. A total of 0 or less gives 0, and completed above total is
// clamped to 1.
QVariantMap TLauncherEntryProgress::PropertiesFor(std::int64_t completed, std::int64_t total)
{
    double fraction = 0.0;
    if (total > 0)
        fraction = std::clamp(static_cast<double>(completed) / static_cast<double>(total), 0.0, 1.0);
    QVariantMap p;
    p.insert(QStringLiteral("progress"), fraction);
    p.insert(QStringLiteral("progress-visible"), true);
    return p;
}

void TLauncherEntryProgress::SetProgressState(TTaskbarProgressState state)
{
    SendUpdate(PropertiesFor(state));
}

void TLauncherEntryProgress::SetProgressValue(std::int64_t completed, std::int64_t total)
{
    SendUpdate(PropertiesFor(completed, total));
}

void TLauncherEntryProgress::SendUpdate(const QVariantMap& properties)
{
#ifdef QX_HAVE_DBUS
    // An empty connection name means the session bus; otherwise the named connection is used.
    QDBusConnection bus = fConnectionName.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(fConnectionName);
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(ObjectPath), QString::fromLatin1(Interface),
                                                     QStringLiteral("Update"));
    signal << QString::fromLatin1(ApplicationUri) << properties;
    bus.send(signal);
#else
    (void)properties;
#endif
}

bool TTaskbarSyncIndicator::IsAvailable()
{
#ifdef QX_HAVE_DBUS
    return QDBusConnection::sessionBus().isConnected();
#else
    return false;
#endif
}

// When the session bus is not connected, no launcher object is made and every event is ignored.
TTaskbarSyncIndicator::TTaskbarSyncIndicator(TSyncAgentBase* syncAgent)
    : TTaskbarSyncIndicator(syncAgent, IsAvailable() ? std::make_unique<TLauncherEntryProgress>() : nullptr)
{
}

TTaskbarSyncIndicator::TTaskbarSyncIndicator(TSyncAgentBase* syncAgent, std::unique_ptr<ITaskbarProgress> taskbar)
    : TSyncListener(syncAgent), fTaskbarList(std::move(taskbar))
{
}

// Finished and error share the last line: a successful last sync clears the bar and a failed one
// shows Error. So syncError with IsSuccessful true gives NoProgress.
TTaskbarProgressState TTaskbarSyncIndicator::StateFor(TSyncStatus status, bool lastSyncSuccessful)
{
    switch (status) {
    case syncReady:
        return TTaskbarProgressState::NoProgress;
    case Synchronizing:
        return TTaskbarProgressState::Indeterminate;
    case syncFinished:
    case syncError:
        break;
    }
    return lastSyncSuccessful ? TTaskbarProgressState::NoProgress : TTaskbarProgressState::Error;
}

void TTaskbarSyncIndicator::SyncStatusChanged(TSyncAgentBase* sender)
{
    if (!fTaskbarList || !sender)
        return;
    fTaskbarList->SetProgressState(StateFor(sender->SyncStatus(), sender->SyncStatistics().IsSuccessful));
}

void TTaskbarSyncIndicator::SyncProgress(TSyncAgentBase* sender, const TSyncProgressEventArgs& args)
{
    // Unlike the status handler, the sender is not used here.
    if (!fTaskbarList)
        return;
    fTaskbarList->SetProgressValue(args.CompletedTasks, args.TotalTasks);
}

} // namespace qx
