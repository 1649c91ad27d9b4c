#include "platform/lockedvalue.h"

#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace qx;

namespace {

TLockedValue<std::shared_ptr<int>>& slot()
{
    static TLockedValue<std::shared_ptr<int>> value;
    return value;
}

} // namespace

TEST(LockedValueTest, AReplacedValueIsReleasedOutsideTheLock)
{
    // The last holder of the old value reads the slot while it goes away, as
    // a user object that logs on its end would; inside the lock this hangs.
    std::atomic<int> seenOnRelease{-1};
    slot().Set(std::shared_ptr<int>(new int(1), [&seenOnRelease](int* p) {
        const std::shared_ptr<int> now = slot().Get();
        seenOnRelease = now ? *now : 0;
        delete p;
    }));
    slot().Set(std::make_shared<int>(2));
    EXPECT_EQ(seenOnRelease.load(), 2);
    EXPECT_EQ(*slot().Exchange(nullptr), 2);
    EXPECT_EQ(slot().Get(), nullptr);
}

TEST(LockedValueTest, ReadersOnOtherThreadsSeeOnlyWholeValues)
{
    TLockedValue<QString> value;
    value.Set(QStringLiteral("aaaa"));
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&value, &torn, t] {
            const QString mine = QString(4, QChar(u'b' + t));
            for (int i = 0; i < 2000; ++i) {
                value.Set(mine);
                const QString seen = value.Get();
                if (seen.size() != 4 || seen.count(seen.front()) != 4)
                    torn = true;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(torn.load());
}
