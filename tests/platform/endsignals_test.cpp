#include "platform/endsignals.h"

#include "testenv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

using qx::platform::TEndSignalWatcher;

namespace {

struct sigaction currentAction(int s)
{
    struct sigaction a = {};
    ::sigaction(s, nullptr, &a);
    return a;
}

} // namespace

TEST(EndSignalWatcherTest, EverySignalReachesTheLoopAndTheOldHandlingComesBackAfterwards)
{
    // Before: SIGHUP ignored, SIGTERM with its default (ending the process).
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
    const auto termBefore = currentAction(SIGTERM).sa_handler;
    {
        std::vector<int> seen;
        TEndSignalWatcher watcher({SIGTERM, SIGHUP}, [&](int s) { seen.push_back(s); });
        ASSERT_TRUE(watcher.isWatching());
        // A second watcher in the same process leaves the signals alone.
        TEndSignalWatcher second({SIGTERM}, [](int) { ADD_FAILURE() << "the second watcher was called"; });
        EXPECT_FALSE(second.isWatching());

        // Sent together, before the loop runs: none is lost, and a second
        // SIGTERM ends nothing.
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_EQ(::raise(SIGHUP), 0);
        EXPECT_TRUE(seen.empty()) << "called from the loop, never from the signal handler";
        ASSERT_TRUE(qxtest::waitFor([&] { return seen.size() == 3; })) << seen.size();
        EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGTERM, SIGHUP}));

        // More signals than the pipe holds at once: the handler never blocks.
        for (int i = 0; i < 70000; ++i)
            ::raise(SIGHUP);
        ASSERT_TRUE(qxtest::waitFor([&] { return seen.size() > 3; }));
    }
    EXPECT_EQ(currentAction(SIGHUP).sa_handler, SIG_IGN);
    EXPECT_EQ(currentAction(SIGTERM).sa_handler, termBefore);
    ::sigaction(SIGHUP, &before, nullptr);

    // Once the first is gone, another watcher can take over.
    std::vector<int> seen;
    TEndSignalWatcher next({SIGHUP}, [&](int s) { seen.push_back(s); });
    ASSERT_TRUE(next.isWatching());
    ASSERT_EQ(::raise(SIGHUP), 0);
    ASSERT_TRUE(qxtest::waitFor([&] { return seen.size() == 1; }));
}
