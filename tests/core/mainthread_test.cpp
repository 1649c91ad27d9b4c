/*
 * Checks PostToMainThread and DeleteOnMainThread driven from a worker thread. Posted notices must
 * run on the main thread in posting order, and a notice tied to a receiver must be skipped once
 * that receiver is gone. An object whose last reference dies on a worker must be destroyed on the
 * main thread. Delivery happens only while the test pumps events with processEvents.
 */
#include "core/mainthread.h"
#include "platform/threads.h"
#include "testenv.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace qx;

namespace {

// Its destructor records whether it ran on the main thread, which is how the test sees where
// deletion happened.
struct Probe {
    std::atomic<bool>* deleted;
    std::atomic<bool>* onMain;
    ~Probe()
    {
        *onMain = platform::isMainThread();
        *deleted = true;
    }
};

} // namespace

TEST(MainThreadTest, WorkerNoticesRunOnTheMainThreadInOrderAndNotAfterTheirReceiver)
{
    std::vector<int> seen;
    bool allOnMain = true;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            PostToMainThread([&seen, &allOnMain, i] {
                allOnMain &= platform::isMainThread();
                seen.push_back(i);
            });
        }
    });
    worker.join();
    auto receiver = std::make_shared<int>(0);
    bool ranForGone = false;
    PostToMainThread(receiver, [&] { ranForGone = true; });
    receiver.reset();
    ASSERT_TRUE(qxtest::waitFor([&] {
        QCoreApplication::processEvents();
        return seen.size() == 50;
    }));
    // One more pump gives the receiver-tied notice, posted after the 50, its chance to run before
    // the test checks that it did not.
    QCoreApplication::processEvents();
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnMain);
    EXPECT_FALSE(ranForGone) << "a notice reached a receiver that was gone";
}

TEST(MainThreadTest, AnObjectDroppedByAWorkerEndsOnTheMainThread)
{
    std::atomic<bool> deleted{false};
    std::atomic<bool> onMain{false};
    std::shared_ptr<Probe> owner(new Probe{&deleted, &onMain}, &DeleteOnMainThread<Probe>);
    std::shared_ptr<Probe> held = owner;
    // Dropping owner first leaves the worker's copy as the last reference, so the deleter is
    // invoked from the worker.
    owner.reset();
    std::thread worker([held = std::move(held)]() mutable { held.reset(); });
    worker.join();
    ASSERT_TRUE(qxtest::waitFor([&] {
        QCoreApplication::processEvents();
        return deleted.load();
    }));
    EXPECT_TRUE(onMain.load());
}
