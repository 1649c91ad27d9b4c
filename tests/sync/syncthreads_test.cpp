// The threads a sync runs on: they wait between passes for the next one, and
// none of them outlives its agent, whether it ends idle or in the middle of
// a pass, so the store can close right after.
#include "platform/threads.h"
#include "syncfixture.h"

#include <QFileInfo>

#include <set>

using namespace qx;

namespace qxtest {
namespace {

// Notes which threads open a store for the sync.
class RecordingAgent : public TSyncAgent {
public:
    using TSyncAgent::TSyncAgent;
    std::unique_ptr<TNoteStore> CreateNestedNoteStore() override
    {
        {
            std::lock_guard lock(fLock);
            fThreads.insert(platform::currentThreadId());
        }
        return TSyncAgent::CreateNestedNoteStore();
    }
    std::set<std::int64_t> Threads()
    {
        std::lock_guard lock(fLock);
        return fThreads;
    }

private:
    std::mutex fLock;
    std::set<std::int64_t> fThreads;
};

bool Alive(std::int64_t tid)
{
    return QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(tid));
}

class SyncThreadsTest : public SyncScenarioTest {
protected:
    RecordingAgent& UseRecordingAgent(SyncClient& c)
    {
        auto agent = std::make_unique<RecordingAgent>(c.store.get());
        agent->SetMinimumBusyMs(0);
        agent->SetRetryDelays({});
        agent->SetCollectorTimings(20, 0);
        RecordingAgent& raw = *agent;
        c.agent = std::move(agent);
        return raw;
    }
};

} // namespace

TEST_F(SyncThreadsTest, PassesRunOnThreadsThatWaitBetweenThemAndEndWithTheAgent)
{
    for (int i = 0; i < 12; ++i)
        service->AddNote(token, ServerNote(QStringLiteral("note %1").arg(i), QStringLiteral("<p>%1</p>").arg(i)));

    struct Case {
        const char* name;
        bool endMidPass;
    };
    for (const Case& test : {Case{"ends idle", false}, Case{"ends in the middle of a pass", true}}) {
        SCOPED_TRACE(test.name);
        SyncClient& c = NewClient(QString::fromLatin1(test.name).replace(' ', '_'));
        RecordingAgent& agent = UseRecordingAgent(c);
        // The first pass brings the notes, on the workers too; the next ones
        // have nothing to do.
        SyncNow(c);
        ASSERT_EQ(c.S().RecentNotes().GetNotes().Count(), 12);
        const std::set<std::int64_t> first = agent.Threads();
        ASSERT_FALSE(first.empty());
        for (int pass = 0; pass < 4; ++pass) {
            SyncNow(c);
            ASSERT_TRUE(c.agent->SyncStatistics().IsSuccessful);
        }
        const std::set<std::int64_t> all = agent.Threads();
        for (const std::int64_t tid : all)
            EXPECT_TRUE(Alive(tid)) << "thread " << tid << " of an earlier pass no longer waits";
        // Later passes took threads that were waiting: no more of them than
        // one pass runs at once (a generator, five workers, the downloads and
        // the collector).
        EXPECT_LE(all.size(), 8u);

        if (test.endMidPass) {
            service->AddNote(token, ServerNote(QStringLiteral("late"), QStringLiteral("<p>late</p>")));
            c.agent->Sync();
            ASSERT_TRUE(c.agent->IsRunning());
        }
        c.agent.reset();
        // The store closes right after its agent, as at sign-out.
        c.store.reset();
        for (const std::int64_t tid : all)
            EXPECT_TRUE(ProcessUntil([&] { return !Alive(tid); })) << "thread " << tid << " outlived its agent";
    }
}

} // namespace qxtest
