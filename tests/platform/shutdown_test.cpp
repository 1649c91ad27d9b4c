#include "platform/shutdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace qx::platform;
using namespace std::chrono_literals;

namespace {

void sayAtExit()
{
    std::fputs("atexit ran\n", stderr);
}

// Blocks the calling thread for good, as a hanging shut-down step would.
[[noreturn]] void blockForever()
{
    for (;;)
        ::pause();
}

class ShutdownTest : public ::testing::Test {
protected:
    // Re-executes the test program for each child: fork-only children of a
    // process with threads may deadlock.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST_F(ShutdownTest, ChangeMessageFilterAdmitsNothing)
{
    EXPECT_EQ(ChangeMessageFilter(74, 1), 0);
    EXPECT_EQ(ChangeMessageFilter(1636, 1), 0);
}

TEST_F(ShutdownTest, ForceExitEndsAtOnceWithZeroAndNoFinalisation)
{
    EXPECT_EXIT(
        {
            std::atexit(sayAtExit);
            std::fputs("before\n", stderr);
            ForceExit();
        },
        ::testing::ExitedWithCode(0), ::testing::AllOf(::testing::HasSubstr("before"), ::testing::Not(::testing::HasSubstr("atexit ran"))));
}

TEST_F(ShutdownTest, WatchdogEndsABlockedShutdown)
{
    EXPECT_EXIT(
        {
            std::atexit(sayAtExit);
            StartExitWatchdog(1ms);
            blockForever();
            std::fputs("Exit OK\n", stderr);
        },
        ::testing::ExitedWithCode(kWatchdogExitCode), ::testing::Not(::testing::HasSubstr("ran")));
}

TEST_F(ShutdownTest, SecondStartKeepsTheFirstWatchdog)
{
    // The second call would fire at once; only the first (far off) may count.
    EXPECT_EXIT(
        {
            StartExitWatchdog(1h);
            StartExitWatchdog(0ms);
            SuspendExitWatchdog();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ShutdownTest, SuspendedWatchdogNeverFires)
{
    EXPECT_EXIT(
        {
            StartExitWatchdog(1h);
            SuspendExitWatchdog();
            SuspendExitWatchdog(); // a second suspension does nothing
            std::fputs("Exit OK\n", stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::HasSubstr("Exit OK"));
}

TEST_F(ShutdownTest, SuspendWithoutWatchdogDoesNothing)
{
    SuspendExitWatchdog();
    SUCCEED();
}
