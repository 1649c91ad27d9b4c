// Change tracking, change entries, and merging them into another context.
#include "ormfixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qx;
using namespace qxtest;

namespace {

// Each test gets a fresh file database with notes 1 to 3, in categories 10 and 20, and one
// attachment on note 1, plus a context on its connection.
struct ChangeTrackerTest : ::testing::Test {
    TempDir dir;
    std::unique_ptr<TTestDatabase> database;
    // Shared with any second context, so both draw from one sequence. It starts at 100, so the
    // first generated ID is 101.
    std::shared_ptr<TMemoryEntityIDGenerator> ids = std::make_shared<TMemoryEntityIDGenerator>(100);
    std::unique_ptr<TTestContext> context;

    void SetUp() override
    {
        database = std::make_unique<TTestDatabase>(dir.file(QStringLiteral("notes.db")));
        database->db().Execute(QString::fromLatin1(kTestSchema));
        database->db().Execute(QStringLiteral("INSERT INTO Notes (ID, Name, CategoryID) VALUES (1, 'one', 10), (2, 'two', 10), (3, 'three', 20);"
                                              "INSERT INTO Attachments (ID, Name, NoteID, Size) VALUES (1, 'a.png', 1, 100);"));
        context = std::make_unique<TTestContext>(database->connection(), ids);
    }

    // Returns the note with that ID from the given context, reading it from the database when it
    // is not in memory.
    std::shared_ptr<TTestNote> note(TObjectContext& c, std::int64_t id)
    {
        return std::static_pointer_cast<TTestNote>(c.FindOne(&TTestNote::StaticClassInfo(), id));
    }
    TObjectChangeTrackerManager& tracker() { return context->GetChangeTracker(); }
};

TEST_F(ChangeTrackerTest, LatestTransitionPerPropertyAndOneListEntry)
{
    const auto one = note(*context, 1);
    one->SetName(QStringLiteral("B"));
    // The record for Name holds only the latest transition, B to C, not the one from the original
    // "one".
    one->SetName(QStringLiteral("C"));
    one->SetContent(QStringLiteral("body")); // tracked though not a column
    // The object is listed once however many properties change.
    ASSERT_EQ(tracker().ChangedObjects().size(), 1u);
    EXPECT_EQ(one->GetEntityState(), TEntityState::esModified);
    TPropertyChangesPtr changes;
    ASSERT_TRUE(tracker().GetObjectChangedProperties(*one, changes));
    ASSERT_EQ(changes->Count(), 2);
    EXPECT_EQ(changes->Find(QStringLiteral("Name"))->OldValue.toString(), QStringLiteral("B"));
    EXPECT_EQ(changes->Find(QStringLiteral("Name"))->NewValue.toString(), QStringLiteral("C"));
    // Property names in the record compare case sensitively.
    EXPECT_EQ(changes->Find(QStringLiteral("name")), nullptr); // names compare exactly
    tracker().Clear();
    // After Clear the query returns false and sets the out pointer to null.
    EXPECT_FALSE(tracker().GetObjectChangedProperties(*one, changes));
    EXPECT_EQ(changes, nullptr);
}

TEST_F(ChangeTrackerTest, AddedRemovedAndUnmanagedEntities)
{
    auto added = context->CreateInstance<TTestNote>();
    added->SetID(50);
    context->AddObject(added);
    // Changes to an entity waiting to be inserted are not tracked as changes.
    added->SetName(QStringLiteral("set while waiting to be inserted"));
    EXPECT_TRUE(tracker().ChangedObjects().empty());
    // Adding an entity that is already added throws.
    EXPECT_THROW(context->AddObject(added), EInvalidOperation);

    // Removing an added entity takes it off the added list and puts it on the deleted list.
    context->RemoveObject(added);
    EXPECT_TRUE(tracker().AddedObjects().empty());
    EXPECT_EQ(tracker().DeletedObjects().size(), 1u);

    auto loose = std::make_shared<TTestNote>(); // never managed
    // RemoveObject ignores an entity this context never managed, so the deleted list stays at one.
    context->RemoveObject(loose);
    EXPECT_EQ(tracker().DeletedObjects().size(), 1u);

    // A deleted entity that changes enters the changed list without a record.
    const auto two = note(*context, 2);
    context->RemoveObject(two);
    two->SetName(QStringLiteral("x"));
    TPropertyChangesPtr changes;
    // Changed while deleted: the entity is reported as changed, with no property record, and its
    // state stays deleted.
    EXPECT_TRUE(tracker().GetObjectChangedProperties(*two, changes));
    EXPECT_EQ(changes, nullptr);
    EXPECT_EQ(two->GetEntityState(), TEntityState::esDeleted);
}

TEST_F(ChangeTrackerTest, DetachedEntityIsNoLongerTrackedOrOwned)
{
    const auto one = note(*context, 1);
    one->SetName(QStringLiteral("changed"));
    // Detach takes the entity out of the tracker but keeps its state; later sets are not recorded.
    // CleanUp leaves its values alone, and the context reads a new object for ID 1.
    context->Detach(one);
    EXPECT_TRUE(tracker().IsEmpty());
    EXPECT_EQ(one->GetEntityState(), TEntityState::esModified);
    one->SetName(QStringLiteral("again"));
    EXPECT_TRUE(tracker().IsEmpty());
    context->CleanUp();
    EXPECT_EQ(one->GetName(), QStringLiteral("again"));
    EXPECT_NE(note(*context, 1), one);
}

TEST_F(ChangeTrackerTest, EntriesOfAnotherThreadMergeWithoutSqlOrTracking)
{
    // The main context has everything loaded.
    context->LoadAll();
    const auto one = note(*context, 1);
    const auto two = note(*context, 2);
    QStringList fired;
    one->OnPropertyChanged().Add([&](TNotifiableObject*, const QString& n) { fired << n; });

    // A worker saves through its own connection and context and turns its
    // save into change entries.
    TObjectContextChangeEntries entries;
    // The worker uses its own connection and context on the same file and shares only the ID
    // generator with the main context.
    std::thread worker([&] {
        TTestDatabase workerDb(dir.file(QStringLiteral("notes.db")));
        TTestContext nested(workerDb.connection(), ids);
        auto n1 = note(nested, 1);
        n1->SetName(QStringLiteral("renamed"));
        n1->SetIsStarred(true);
        n1->SetContent(QStringLiteral("<p>body</p>"));
        auto created = nested.CreateInstance<TTestNote>();
        created->SetID(nested.GenerateNextID(TTestNote::StaticClassInfo()));
        created->SetName(QStringLiteral("created"));
        nested.AddObject(created);
        nested.RemoveObject(note(nested, 2));
        // The hook captures this save's change entries from the saving context.
        nested.GetOnBeforeRaiseEvents().Add([&](TObjectContext* c) { entries = c->GetChangeEntries(); });
        nested.SaveChanges();
    });
    worker.join();

    // The entries come as the insert, then the update, then the delete. The insert got 101 from
    // the shared generator. The update lists its properties in the order they were set, Content
    // included.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].ChangeType, TObjectChangeType::octInsert);
    EXPECT_EQ(entries[0].EntityID, 101);
    EXPECT_EQ(entries[1].ChangeType, TObjectChangeType::octUpdate);
    EXPECT_EQ(entries[1].PropertyChanges->Names(), (QStringList{"Name", "IsStarred", "Content"}));
    EXPECT_EQ(entries[2].ChangeType, TObjectChangeType::octDelete);

    QStringList events;
    context->GetOnObjectAdded().Add([&](TObjectContext*, const TDomainObjectPtr& e) { events << QStringLiteral("added %1").arg(e->GetID()); });
    context->GetOnObjectModified().Add([&](TObjectContext*, const TDomainObjectPtr& e) { events << QStringLiteral("modified %1").arg(e->GetID()); });
    context->GetOnObjectRemoved().Add([&](TObjectContext*, const TDomainObjectPtr& e) { events << QStringLiteral("removed %1").arg(e->GetID()); });
    context->GetOnObjectMerged().Add([&](TObjectContext*, const TDomainObjectPtr& e, const TObjectContextChangeEntry& entry) {
        events << QStringLiteral("merged %1").arg(entry.EntityID);
        EXPECT_NE(e, nullptr);
    });
    database->takeTrace();
    // Each entry is applied in place, and the merged event fires before the matching added,
    // modified or removed event.
    context->MergeChanges(entries);

    EXPECT_TRUE(database->takeTrace().isEmpty()); // everything was in memory: no SQL
    EXPECT_EQ(events, (QStringList{"merged 101", "added 101", "merged 1", "modified 1", "merged 2", "removed 2"}));
    EXPECT_EQ(one->GetName(), QStringLiteral("renamed"));
    EXPECT_TRUE(one->GetIsStarred());
    EXPECT_EQ(one->GetContent(), QStringLiteral("<p>body</p>"));
    // Handlers on the entity hear each merged property, in entry order.
    EXPECT_EQ(fired, (QStringList{"Name", "IsStarred", "Content"})); // views hear of it
    // Merged values are not recorded as local changes and leave the entity unchanged.
    EXPECT_EQ(one->GetEntityState(), TEntityState::esUnchanged);
    EXPECT_TRUE(tracker().IsEmpty());
    const auto created = note(*context, 101);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetEntityState(), TEntityState::esUnchanged);
    EXPECT_EQ(created->GetName(), QStringLiteral("created"));
    // A merged delete raises removed but leaves the entity in the identity map. FindAll therefore
    // counts four notes: the three loaded and the inserted one.
    EXPECT_EQ(note(*context, 2), two); // stays in the map; listeners drop it
    EXPECT_EQ(context->FindAll(&TTestNote::StaticClassInfo()).size(), 4u);
    // Merged entities are tracked again afterwards.
    one->SetName(QStringLiteral("local"));
    created->SetName(QStringLiteral("local too"));
    EXPECT_EQ(tracker().ChangedObjects().size(), 2u);
}

TEST_F(ChangeTrackerTest, MergeReadsEntitiesNotLoadedYet)
{
    // Note 3 is not in memory yet, so the merge reads it from the database before applying the
    // changes.
    TObjectContextChangeEntry update{TObjectChangeType::octUpdate, 3, &TTestNote::StaticClassInfo(), nullptr, nullptr};
    auto changes = std::make_shared<TPropertyChanges>();
    changes->Set(QStringLiteral("CategoryID"), TValue::fromValue<qint64>(20), TValue::fromValue<qint64>(30));
    changes->Set(QStringLiteral("Kind"), TValue::fromValue(TTestKind::Plain), TValue::fromValue(TTestKind::Other));
    // A property name the class lacks does not make the merge throw.
    changes->Set(QStringLiteral("NoSuchProperty"), TValue(), TValue(1));
    update.PropertyChanges = changes;
    context->MergeChanges(update);
    const auto three = note(*context, 3);
    EXPECT_EQ(three->GetCategoryID(), 30);
    EXPECT_EQ(three->GetKind(), TTestKind::Other);
    EXPECT_TRUE(tracker().IsEmpty());
}

TEST_F(ChangeTrackerTest, EntriesWithoutTheirEntity)
{
    int modified = 0;
    int removed = 0;
    int mergedWithoutEntity = 0;
    context->GetOnObjectModified().Add([&](TObjectContext*, const TDomainObjectPtr&) { ++modified; });
    context->GetOnObjectRemoved().Add([&](TObjectContext*, const TDomainObjectPtr&) { ++removed; });
    context->GetOnObjectMerged().Add([&](TObjectContext*, const TDomainObjectPtr& e, const TObjectContextChangeEntry&) {
        if (!e)
            ++mergedWithoutEntity;
    });
    // Notes 999 and 998 do not exist; the update of note 1 has no property record. The expected
    // counts are modified once, removed never, and merged with a null entity once.
    const TObjectContextChangeEntries entries{
        {TObjectChangeType::octUpdate, 999, &TTestNote::StaticClassInfo(), nullptr, nullptr}, // skipped, logged
        {TObjectChangeType::octDelete, 998, &TTestNote::StaticClassInfo(), nullptr, nullptr},
        {TObjectChangeType::octUpdate, 1, &TTestNote::StaticClassInfo(), nullptr, nullptr}, // no record
    };
    context->MergeChanges(entries);
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(mergedWithoutEntity, 1);

    // An insert entry must carry the entity to add; without one the merge throws.
    const TObjectContextChangeEntry insertWithoutClone{TObjectChangeType::octInsert, 5, &TTestNote::StaticClassInfo(), nullptr, nullptr};
    EXPECT_THROW(context->MergeChanges(insertWithoutClone), EInvalidOperation);
}

TEST_F(ChangeTrackerTest, MergedInsertReplacesAnEntityThatStaysValidForItsHolder)
{
    const auto held = note(*context, 1);
    auto clone = std::make_shared<TTestNote>();
    clone->SetID(1);
    clone->SetName(QStringLiteral("from elsewhere"));
    // A merged insert for an ID already in the map puts the clone in the old entity's place and
    // gives it this context. The old object keeps its values, and changes to it are no longer
    // tracked.
    context->MergeChanges(TObjectContextChangeEntry{TObjectChangeType::octInsert, 1, &TTestNote::StaticClassInfo(), clone, nullptr});
    EXPECT_EQ(note(*context, 1), clone);
    EXPECT_EQ(clone->GetContext(), context.get());
    EXPECT_EQ(held->GetName(), QStringLiteral("one"));
    held->SetName(QStringLiteral("ignored"));
    EXPECT_TRUE(tracker().IsEmpty());
}

TEST_F(ChangeTrackerTest, FailingReplayGivesTheTrackerBack)
{
    const auto one = note(*context, 1);
    // The handler throws when IsStarred is applied, so the replay stops there: Name already holds
    // the merged value and CategoryID stays 10.
    one->OnPropertyChanged().Add([](TNotifiableObject*, const QString& n) {
        if (n == QStringLiteral("IsStarred"))
            throw EInvalidOperation(QStringLiteral("view failed"));
    });
    auto changes = std::make_shared<TPropertyChanges>();
    changes->Set(QStringLiteral("Name"), QStringLiteral("one"), QStringLiteral("merged"));
    changes->Set(QStringLiteral("IsStarred"), false, true);
    changes->Set(QStringLiteral("CategoryID"), 10, 11);
    EXPECT_THROW(context->MergeChanges(TObjectContextChangeEntry{TObjectChangeType::octUpdate, 1, &TTestNote::StaticClassInfo(),
                                                                 nullptr, changes}),
                 EInvalidOperation);
    EXPECT_EQ(one->GetName(), QStringLiteral("merged"));
    EXPECT_EQ(one->GetCategoryID(), 10);
    EXPECT_TRUE(tracker().IsEmpty());
    // Even after the throw, local changes are recorded again.
    one->SetCategoryID(12);
    EXPECT_EQ(tracker().ChangedObjects().size(), 1u);
}

} // namespace
