/*
 * Drives TSyncAgentBase through a ManualAgent whose passes only count and end when the test calls
 * Finish. This lets the tests check status events, the extra pass after SyncNeeded, Terminate,
 * retry back-off and its timer, the minimum busy time, and progress percentages. processUntil
 * pumps the Qt event loop for the cases that depend on timers. The last test posts task messages
 * to a TSyncAgent from several threads and checks that the main thread handles them one by one and
 * in order, even while a handler runs a nested loop.
 */
#include "sync/agent.h"
#include "sync/syncbase.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <thread>
#include <vector>

using namespace qx;

namespace {

// DoSync only counts passes and never ends one; Finish calls EndSync, which either ends the run or
// starts the next pass.
class ManualAgent : public TSyncAgentBase {
public:
    explicit ManualAgent(int minimumBusyMs = 0) { SetMinimumBusyMs(minimumBusyMs); }
    void Finish() { EndSync(); }
    void Progress(int completed, int total) { DoSyncProgress(QString(), completed, total); }
    int passes = 0;

protected:
    void DoSync() override { ++passes; }
};

// Runs the event loop until the condition holds (bounded for a broken run).
template <typename F>
bool processUntil(F condition)
{
    // Sleeps in the event loop; the timer wakes it to look again.
    QTimer wake;
    wake.start(20);
    QElapsedTimer t;
    t.start();
    // Gives up after 30 s, and the condition is checked once more after the loop, so a timeout
    // returns false.
    while (!condition() && t.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return condition();
}

} // namespace

TEST(SyncAgentBase, StatusFlow)
{
    ManualAgent agent;
    std::vector<TSyncStatus> seen;
    agent.OnSyncStatusChanged().Add([&](TSyncAgentBase* a) { seen.push_back(a->SyncStatus()); });
    EXPECT_EQ(agent.SyncStatus(), syncReady);
    agent.Sync();
    EXPECT_TRUE(agent.IsRunning());
    agent.Sync(); // ignored while running
    EXPECT_EQ(agent.passes, 1);
    agent.Finish();
    EXPECT_EQ(agent.SyncStatus(), syncFinished);
    // Exactly two status events are seen: Synchronizing at the start and syncFinished at the end,
    // with none for the ignored Sync.
    EXPECT_EQ(seen, (std::vector<TSyncStatus>{Synchronizing, syncFinished}));
}

TEST(SyncAgentBase, LocalChangesDuringASyncRunExactlyOneMorePass)
{
    ManualAgent agent;
    agent.Sync();
    // Two SyncNeeded calls during one pass merge into a single extra pass, which starts inside
    // Finish.
    agent.SyncNeeded();
    agent.SyncNeeded();
    agent.Finish();
    EXPECT_EQ(agent.passes, 2);
    EXPECT_TRUE(agent.IsRunning());
    // NeedSync is cleared once the extra pass starts.
    EXPECT_FALSE(agent.NeedSync());
    agent.Finish();
    EXPECT_EQ(agent.passes, 2);
    EXPECT_EQ(agent.SyncStatus(), syncFinished);
}

TEST(SyncAgentBase, TerminateEndsWithoutAnotherPass)
{
    ManualAgent agent;
    agent.Sync();
    agent.SyncNeeded();
    // Terminate finishes at once and drops the pending SyncNeeded, so the later Finish starts no
    // pass.
    agent.Terminate();
    EXPECT_EQ(agent.SyncStatus(), syncFinished);
    agent.Finish();
    EXPECT_EQ(agent.passes, 1);
}

TEST(SyncAgentBase, FailedTasksBackOffInsteadOfSyncingAgainAtOnce)
{
    ManualAgent agent;
    // Delays are used in order and the last one repeats: 100000 for the first failure, then 200000
    // for every later one.
    agent.SetRetryDelays({100000, 200000});
    agent.Sync();
    agent.SyncRetryNeeded();
    agent.Finish();
    EXPECT_EQ(agent.passes, 1) << "a failing item started the next pass at once";
    EXPECT_EQ(agent.SyncStatus(), syncFinished);
    // ScheduledRetryDelayMs is -1 whenever no retry is pending.
    EXPECT_EQ(agent.ScheduledRetryDelayMs(), 100000);

    // The scheduled pass is replaced by a manual one; each failing pass waits longer.
    agent.Sync();
    // A manual Sync cancels the pending retry.
    EXPECT_EQ(agent.ScheduledRetryDelayMs(), -1);
    agent.SyncRetryNeeded();
    agent.Finish();
    EXPECT_EQ(agent.ScheduledRetryDelayMs(), 200000);
    agent.Sync();
    agent.SyncRetryNeeded();
    agent.Finish();
    EXPECT_EQ(agent.ScheduledRetryDelayMs(), 200000);

    // A clean pass resets the back-off.
    agent.Sync();
    agent.Finish();
    EXPECT_EQ(agent.ScheduledRetryDelayMs(), -1);
    agent.Sync();
    agent.SyncRetryNeeded();
    agent.Finish();
    EXPECT_EQ(agent.ScheduledRetryDelayMs(), 100000);
}

TEST(SyncAgentBase, RetryPassStartsFromTheTimer)
{
    ManualAgent agent;
    // Even a zero delay goes through the timer, so the second pass starts only once the event loop
    // runs.
    agent.SetRetryDelays({0});
    agent.Sync();
    agent.SyncRetryNeeded();
    agent.Finish();
    ASSERT_TRUE(processUntil([&] { return agent.passes == 2; }));
    EXPECT_TRUE(agent.IsRunning());
}

TEST(SyncAgentBase, AQuickSyncStaysBusyForItsMinimumTime)
{
    // A Finish before 150 ms leaves the agent running until that time is up, and a SyncNeeded
    // inside that window gets its pass from the event loop.
    ManualAgent agent(150);
    agent.Sync();
    agent.Finish();
    EXPECT_TRUE(agent.IsRunning());
    agent.SyncNeeded(); // arrives while finishing: still gets its pass
    ASSERT_TRUE(processUntil([&] { return agent.passes == 2; }));
    agent.Finish();
    ASSERT_TRUE(processUntil([&] { return agent.SyncStatus() == syncFinished; }));
    // The elapsed time covers both passes and is at least the minimum.
    EXPECT_GE(agent.SyncStatistics().GetElapsed(), 150);
}

TEST(SyncAgentBase, ProgressPercentNeverPassesHundred)
{
    ManualAgent agent;
    std::vector<int> percents;
    agent.OnSyncProgress().Add([&](TSyncAgentBase*, const TSyncProgressEventArgs& a) { percents.push_back(a.CompletedPercent); });
    agent.Progress(0, 0);
    agent.Progress(1, 3);
    // 0 of 0 gives 0 rather than dividing by zero, 1 of 3 rounds down to 33, and 13 of 10 is
    // capped at 100.
    agent.Progress(13, 10);
    EXPECT_EQ(percents, (std::vector<int>{0, 33, 100}));
}

// Workers' messages reach the main thread in bursts: each is still handled
// on its own and in order, and a handler that waits in an event loop of its
// own (a dialog) still gets the messages behind its own.
TEST(SyncAgent, MessagesFromManyThreadsAreHandledOneByOneInOrderAlsoUnderANestedLoop)
{
    TSyncAgent agent(nullptr);
    // Four threads post 300 messages each; the first handler call runs a nested loop until all
    // 1200 are counted, and the messages handled inside that loop must still reach the handler in
    // order.
    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    constexpr int kTotal = kThreads * kEach;
    std::vector<int> seen;
    bool nestedDone = false;
    agent.OnSyncProgress().Add([&](TSyncAgentBase*, const TSyncProgressEventArgs& a) {
        seen.push_back(a.CompletedTasks);
        if (seen.size() == 1)
            nestedDone = processUntil([&] { return agent.CompletedTasks() == kTotal; });
    });
    {
        // jthreads join at the end of this block, so every message has been posted before the
        // outer loop runs.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&agent] {
                for (int j = 0; j < kEach; ++j)
                    agent.PostTaskMessage(msgTaskCompleted, {});
            });
    }
    ASSERT_TRUE(processUntil([&] { return agent.CompletedTasks() == kTotal; }));
    EXPECT_TRUE(nestedDone);
    ASSERT_EQ(seen.size(), std::size_t(kTotal));
    // The n-th event must report n completed tasks, so no message is skipped, merged or reordered.
    for (int i = 0; i < kTotal; ++i)
        ASSERT_EQ(seen[std::size_t(i)], i + 1);
}
