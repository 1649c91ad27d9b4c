/*
 * Tests how TTaskbarSyncIndicator turns a sync agent's passes into calls on an ITaskbarProgress,
 * and how TLauncherEntryProgress turns states and values into launcher-entry property maps and
 * Update signals on a bus. ManualAgent lets a test start a pass with Sync, report progress and end
 * it with a chosen outcome. RecordingTaskbar logs each call as a short string, so a whole sequence
 * is compared in one assertion. The bus is exercised twice: with no session bus, where nothing may
 * fail, and, when the tools are installed, on a private dbus-daemon whose dbus-monitor output is
 * searched for the signal.
 */
#include "sync/taskbar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#ifdef QX_HAVE_DBUS
#include <QDBusConnection>
#endif

using namespace qx;

namespace {

// An agent whose passes end when the test says so.
class ManualAgent : public TSyncAgentBase {
public:
    // Zeroes the base's minimum busy time, so the end of each pass follows Finish without a wait.
    ManualAgent() { SetMinimumBusyMs(0); }
    void Finish(bool successful)
    {
        // The outcome is stored before EndSync, so whatever reacts to the end of the pass reads
        // this pass's result and not the previous one.
        fSyncStatistics.IsSuccessful = successful;
        EndSync();
    }
    // The message is left empty; only the two counts reach the indicator's log.
    void Progress(int completed, int total) { DoSyncProgress(QString(), completed, total); }
    int passes = 0;

protected:
    // Only counts passes: the pass stays open until the test calls Finish.
    void DoSync() override { ++passes; }
};

struct Recorded {
    QStringList calls;
};

// Writes into a Recorded it does not own, so the log survives the indicator that owns this taskbar
// and can still be checked after the indicator is destroyed.
class RecordingTaskbar : public ITaskbarProgress {
public:
    explicit RecordingTaskbar(Recorded* r) : m(r) {}
    void SetProgressState(TTaskbarProgressState state) override
    {
        // Indexed by the state's integer value, so this order must follow the enum's: NoProgress
        // gives "none", Indeterminate "busy" and Error "error".
        static const char* names[] = {"none", "busy", "normal", "error"};
        m->calls << QString::fromLatin1(names[static_cast<int>(state)]);
    }
    void SetProgressValue(std::int64_t completed, std::int64_t total) override
    {
        // Logs completed 1 of total 4 as "1/4".
        m->calls << QStringLiteral("%1/%2").arg(completed).arg(total);
    }
    Recorded* m;
};

} // namespace

TEST(TaskbarIndicator, StateMapping)
{
    // Finished and error map alike: NoProgress when the sync succeeded, Error when it did not.
    EXPECT_EQ(TTaskbarSyncIndicator::StateFor(syncReady, false), TTaskbarProgressState::NoProgress);
    EXPECT_EQ(TTaskbarSyncIndicator::StateFor(Synchronizing, false), TTaskbarProgressState::Indeterminate);
    EXPECT_EQ(TTaskbarSyncIndicator::StateFor(syncFinished, true), TTaskbarProgressState::NoProgress);
    EXPECT_EQ(TTaskbarSyncIndicator::StateFor(syncFinished, false), TTaskbarProgressState::Error);
    EXPECT_EQ(TTaskbarSyncIndicator::StateFor(syncError, true), TTaskbarProgressState::NoProgress);
    EXPECT_EQ(TTaskbarSyncIndicator::StateFor(syncError, false), TTaskbarProgressState::Error);
}

TEST(TaskbarIndicator, FollowsTheAgentUntilDestroyed)
{
    ManualAgent agent;
    Recorded rec;
    {
        // The indicator takes ownership of the recording taskbar, while rec outlives it.
        TTaskbarSyncIndicator indicator(&agent, std::make_unique<RecordingTaskbar>(&rec));
        agent.Sync();
        agent.Progress(1, 4);
        agent.Finish(false); // a failed sync leaves the error state
        agent.Sync();
        agent.Progress(4, 4);
        agent.Finish(true); // a successful one clears it
        // Each Sync shows "busy" again, and progress is logged as its value with no separate state
        // call before it.
        EXPECT_EQ(rec.calls, (QStringList{"busy", "1/4", "error", "busy", "4/4", "none"}));
    }
    // After the indicator is gone, a new pass must add nothing, so six entries remain.
    agent.Sync();
    EXPECT_EQ(rec.calls.size(), 6) << "the destroyed indicator still listens";
}

TEST(TaskbarIndicator, LauncherEntryProperties)
{
    // Busy shows the progress bar, an error is shown as urgent without a bar, and no progress
    // clears both.
    const QVariantMap busy = TLauncherEntryProgress::PropertiesFor(TTaskbarProgressState::Indeterminate);
    EXPECT_TRUE(busy.value("progress-visible").toBool());
    EXPECT_FALSE(busy.value("urgent").toBool());
    const QVariantMap error = TLauncherEntryProgress::PropertiesFor(TTaskbarProgressState::Error);
    EXPECT_TRUE(error.value("urgent").toBool());
    EXPECT_FALSE(error.value("progress-visible").toBool());
    const QVariantMap none = TLauncherEntryProgress::PropertiesFor(TTaskbarProgressState::NoProgress);
    EXPECT_FALSE(none.value("urgent").toBool());
    EXPECT_FALSE(none.value("progress-visible").toBool());
    // The fraction is completed over total: 1/4 gives 0.25, 13/10 is held at 1.0, and a zero total
    // gives 0.0 rather than a division by zero.
    EXPECT_DOUBLE_EQ(TLauncherEntryProgress::PropertiesFor(1, 4).value("progress").toDouble(), 0.25);
    EXPECT_DOUBLE_EQ(TLauncherEntryProgress::PropertiesFor(13, 10).value("progress").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(TLauncherEntryProgress::PropertiesFor(0, 0).value("progress").toDouble(), 0.0);
}

TEST(TaskbarIndicator, NothingHappensWithoutASessionBus)
{
    // The test process has no session bus: no indicator is offered, and an
    // indicator made anyway touches nothing.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With the bus address variable removed, IsAvailable must report that no indicator can be
    // offered.
    EXPECT_FALSE(TTaskbarSyncIndicator::IsAvailable());
    ManualAgent agent;
    // Built with no taskbar of its own; the whole pass below must run without anything reaching
    // the test as a failure.
    TTaskbarSyncIndicator indicator(&agent);
    agent.Sync();
    agent.Progress(1, 2);
    agent.Finish(true);
    // A connection name that was never opened: setting a state through it must not throw.
    TLauncherEntryProgress(QStringLiteral("no-such-connection")).SetProgressState(TTaskbarProgressState::Error);
}

#ifdef QX_HAVE_DBUS
// The Update signal reaches a private bus as the desktops read it.
TEST(TaskbarIndicator, SendsLauncherEntryUpdatesOnTheBus)
{
    QProcess daemon;
    // --nofork keeps the daemon as this child, so kill stops it, and --print-address=1 writes the
    // bus address to standard output, where the first line is read below.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    if (!daemon.waitForStarted(10000))
        GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());

    QProcess monitor;
    // The match rule limits the monitor to signals of the LauncherEntry interface.
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--address"), address, QStringLiteral("--monitor"),
                   QStringLiteral("type='signal',interface='com.canonical.Unity.LauncherEntry'")});
    if (!monitor.waitForStarted(10000)) {
        // The daemon is stopped before skipping, so no bus process outlives the test.
        daemon.kill();
        daemon.waitForFinished();
        GTEST_SKIP() << "dbus-monitor is not installed";
    }
    const QString name = QStringLiteral("qxtest-launcher");
    // The connection is opened under the same name that TLauncherEntryProgress is given below,
    // which is how the entry reaches this private bus.
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    ASSERT_TRUE(bus.isConnected());

    // The monitor subscribes asynchronously: send until its output shows the
    // signal (the deadline only bounds a broken setup).
    TLauncherEntryProgress entry(name);
    QByteArray seen;
    QDeadlineTimer deadline(30000);
    // The signal's lines may arrive in several reads: wait for its last part.
    while (!deadline.hasExpired() && !(seen.contains("progress\"") && seen.contains("double 0.25"))) {
        entry.SetProgressValue(1, 4);
        monitor.waitForReadyRead(200);
        seen += monitor.readAllStandardOutput();
    }
    // The connection is dropped before the daemon is killed.
    QDBusConnection::disconnectFromBus(name);
    monitor.kill();
    monitor.waitForFinished();
    daemon.kill();
    daemon.waitForFinished();

    // The checks run after teardown on everything seen, so a loop that timed out fails here
    // instead of hanging.
    EXPECT_TRUE(seen.contains("member=Update"));
    EXPECT_TRUE(seen.contains("path=/com/canonical/unity/launcherentry/qxnote"));
    EXPECT_TRUE(seen.contains("string \"application://qxnote.desktop\""));
    EXPECT_TRUE(seen.contains("double 0.25"));
}
#endif
