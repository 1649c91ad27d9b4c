// Property change notification and what reaches a change tracker.
#include "testentities.h"

#include <gtest/gtest.h>

#include <vector>

using namespace qx;
using namespace qxtest;

namespace {

// One call seen by the recording tracker: the entity, the property name, and its values before and
// after.
struct TRecordedChange {
    TDomainObject* entity;
    QString name;
    TValue oldValue;
    TValue newValue;
};

// Records every TrackPropertyChange call, so the tests can check which changes reach a tracker and
// when.
class TRecordingTracker : public IObjectChangeTracker {
public:
    void TrackPropertyChange(TDomainObject& entity, const QString& name, const TValue& oldValue, const TValue& newValue) override
    {
        changes.push_back({&entity, name, oldValue, newValue});
    }
    std::vector<TRecordedChange> changes;
};

struct EntityTest : ::testing::Test {
    std::shared_ptr<TTestNote> note = std::make_shared<TTestNote>();
    // Held by the fixture, which SetUp passes to SetChangeTracker. GoneTrackerIsNotCalled shows
    // that the note does not keep it alive.
    std::shared_ptr<TRecordingTracker> tracker = std::make_shared<TRecordingTracker>();
    QStringList fired;

    void SetUp() override
    {
        // Each notification must name this note as the sender; the property names are collected in
        // fired.
        note->OnPropertyChanged().Add([this](TNotifiableObject* sender, const QString& name) {
            EXPECT_EQ(sender, note.get());
            fired << name;
        });
        note->SetChangeTracker(tracker);
    }
};

TEST_F(EntityTest, EqualValueRaisesNothingAndCaseChangeIsAChange)
{
    // Setting each property to the value it already holds raises no event and records nothing.
    note->SetEntityState(TEntityState::esUnchanged);
    note->SetName(QString());
    note->SetIsStarred(false);
    note->SetRating(0.0);
    EXPECT_TRUE(fired.isEmpty());
    EXPECT_TRUE(tracker->changes.empty());

    note->SetName(QStringLiteral("a"));
    // Values compare case sensitively, so a to A is a change, recorded with a as the old value.
    note->SetName(QStringLiteral("A"));
    ASSERT_EQ(tracker->changes.size(), 2u);
    EXPECT_EQ(tracker->changes[1].oldValue.toString(), QStringLiteral("a"));
    EXPECT_EQ(tracker->changes[1].newValue.toString(), QStringLiteral("A"));
    EXPECT_EQ(fired, (QStringList{QStringLiteral("Name"), QStringLiteral("Name")}));
}

TEST_F(EntityTest, ValuesCarryThePropertyType)
{
    note->SetEntityState(TEntityState::esUnchanged);
    // Old and new values keep their property types: the enum, flags, date-time and integer read
    // back with the matching accessor. The creation time starts invalid.
    note->SetKind(TTestKind::Other);
    note->SetFlags(TTestFlags(TTestFlag::Text) | TTestFlag::Url);
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    note->SetCreatedTime(t);
    note->SetCategoryID(7);
    ASSERT_EQ(tracker->changes.size(), 4u);
    EXPECT_EQ(tracker->changes[0].oldValue.value<TTestKind>(), TTestKind::Plain);
    EXPECT_EQ(tracker->changes[0].newValue.value<TTestKind>(), TTestKind::Other);
    EXPECT_EQ(tracker->changes[1].newValue.value<TTestFlags>(), TTestFlags(TTestFlag::Text) | TTestFlag::Url);
    EXPECT_FALSE(tracker->changes[2].oldValue.toDateTime().isValid());
    EXPECT_EQ(tracker->changes[2].newValue.toDateTime(), t);
    EXPECT_EQ(tracker->changes[3].newValue.toLongLong(), 7);
}

TEST_F(EntityTest, TrackerHearsOnlyManagedEntitiesAfterTheHandlers)
{
    // Handlers always fire; the tracker only for states other than detached
    // and added, and only after the handlers saw the change.
    struct Case {
        TEntityState state;
        bool tracked;
    };
    const Case cases[] = {
        {TEntityState::esDetached, false}, {TEntityState::esAdded, false},   {TEntityState::esUnchanged, true},
        {TEntityState::esModified, true},  {TEntityState::esDeleted, true},
    };
    for (const Case& c : cases) {
        tracker->changes.clear();
        fired.clear();
        note->SetEntityState(c.state);
        // 99 shows if the handler never ran. The handler copies the tracker's count, which must
        // still be 0, proving the tracker is told after the handlers.
        size_t changesSeenByHandler = 99;
        const EventHandlerId id = note->OnPropertyChanged().Add(
            [&](TNotifiableObject*, const QString&) { changesSeenByHandler = tracker->changes.size(); });
        // Adding one makes a real change whatever the value was before.
        note->SetCategoryID(note->GetCategoryID() + 1);
        note->OnPropertyChanged().Remove(id);
        EXPECT_EQ(fired.size(), 1);
        EXPECT_EQ(changesSeenByHandler, 0u);
        EXPECT_EQ(tracker->changes.size(), c.tracked ? 1u : 0u) << static_cast<int>(c.state);
    }
}

TEST_F(EntityTest, GoneTrackerIsNotCalled)
{
    note->SetEntityState(TEntityState::esUnchanged);
    // With its only strong reference dropped, the note's tracker reads null, and setting a
    // property still fires the handlers.
    tracker.reset();
    note->SetName(QStringLiteral("x"));
    EXPECT_EQ(note->GetChangeTracker(), nullptr);
    EXPECT_EQ(fired.size(), 1);
}

TEST_F(EntityTest, OnPropertyChangedIsCreatedOnce)
{
    TMulticastPropertyChangedEvent* first = &note->OnPropertyChanged();
    EXPECT_EQ(first, &note->OnPropertyChanged());
    // Each call returns the same event object, holding only the fixture's handler.
    EXPECT_EQ(first->Count(), 1);
}

TEST(EventTest, HandlersRunInOrderAndRemoveByIdOrMethod)
{
    struct Listener {
        QStringList* log;
        void Hear(int v) { *log << QString::number(v); }
    };
    QStringList log;
    Listener a{&log};
    Event<int> e;
    // Handlers run in the order added. A member-function handler is removed by object and method,
    // and a second Remove finds nothing.
    e.Add(&a, &Listener::Hear);
    const EventHandlerId second = e.Add([&](int v) { log << QStringLiteral("second %1").arg(v); });
    e.Invoke(1);
    EXPECT_EQ(log, (QStringList{QStringLiteral("1"), QStringLiteral("second 1")}));
    EXPECT_TRUE(e.Remove(&a, &Listener::Hear));
    EXPECT_FALSE(e.Remove(&a, &Listener::Hear));
    EXPECT_TRUE(e.Remove(second));
    EXPECT_TRUE(e.IsEmpty());
}

TEST(EventTest, HandlerMayChangeTheListWhileRunning)
{
    Event<> e;
    int calls = 0;
    EventHandlerId self = 0;
    // Removing itself and adding a handler during Invoke does not change the pass in progress,
    // which runs the handlers present when it began. By the next pass the removed handler is gone
    // and the new one runs.
    self = e.Add([&] {
        ++calls;
        e.Remove(self);
        e.Add([&] { ++calls; });
    });
    e.Add([&] { ++calls; });
    e.Invoke(); // both original handlers, not the new one
    EXPECT_EQ(calls, 2);
    e.Invoke(); // the second original and the one added
    EXPECT_EQ(calls, 4);
}

} // namespace
