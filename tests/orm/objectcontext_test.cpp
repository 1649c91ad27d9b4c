// Loading, the identity map, the SQL the mapper writes, and saving.
#include "ormfixture.h"

#include "core/utils.h"

#include <gtest/gtest.h>

#include <functional>

using namespace qx;
using namespace qxtest;

namespace {

// The mapped columns of a note in mapping order, shared by the expected SELECT, INSERT and UPDATE
// texts; Type is the column of the Kind property.
const QString kNoteColumns = QStringLiteral("ID,Name,IsDeleted,CategoryID,Type,Flags,Rating,IsStarred,CreatedTime,Checksum");

struct ObjectContextTest : ::testing::Test {
    // Members are destroyed in reverse order, so the context goes before the database it reads,
    // and the directory is removed last.
    TempDir dir;
    std::unique_ptr<TTestDatabase> database;
    // Seeded with 100, so the first generated identifier is 101, as the save test expects.
    std::shared_ptr<TMemoryEntityIDGenerator> ids = std::make_shared<TMemoryEntityIDGenerator>(100);
    std::unique_ptr<TTestContext> context;

    void SetUp() override
    {
        database = std::make_unique<TTestDatabase>(dir.file(QStringLiteral("notes.db")));
        database->db().Execute(QString::fromLatin1(kTestSchema));
        // Row 1 holds zeros and a zero time, row 2 nonzero values of every type, row 3 other
        // values and a NULL Checksum; rows 1 and 2 share category 10.
        database->db().Execute(QStringLiteral(
            "INSERT INTO Notes VALUES (1, 'one', 0, 10, 0, 0, 0, 0, 0, 'c1');"
            "INSERT INTO Notes VALUES (2, 'two', 0, 10, 1, 6, 1.5, 1, 1700000000123, 'c2');"
            "INSERT INTO Notes VALUES (3, 'three', 0, 20, 2, 64, 0, 0, 0, NULL);"));
        context = std::make_unique<TTestContext>(database->connection(), ids);
        // Discards the setup statements so that each test's trace starts empty.
        database->takeTrace();
    }

    std::shared_ptr<TTestNote> note(std::int64_t id)
    {
        // Null when nothing has that identifier, as for 42 below.
        return std::static_pointer_cast<TTestNote>(context->FindOne(&TTestNote::StaticClassInfo(), id));
    }
};

TEST_F(ObjectContextTest, SqlTextsOfTheRepository)
{
    TRepository& notes = context->GetRepository(&TTestNote::StaticClassInfo());
    // The repository builds each statement from the mapping: parameters are named after their
    // columns, and an UPDATE sets only the listed properties, separated from WHERE by CRLF.
    EXPECT_EQ(notes.SelectAllSql(), QStringLiteral("SELECT ") + kNoteColumns + QStringLiteral(" FROM Notes"));
    EXPECT_EQ(notes.SelectOneSql(), QStringLiteral("SELECT ") + kNoteColumns + QStringLiteral(" FROM Notes WHERE ID=:ID"));
    EXPECT_EQ(notes.SelectWhereSql(), QStringLiteral("SELECT ") + kNoteColumns + QStringLiteral(" FROM Notes WHERE "));
    EXPECT_EQ(notes.InsertSql(),
              QStringLiteral("INSERT INTO Notes (") + kNoteColumns
                  + QStringLiteral(") VALUES(:ID,:Name,:IsDeleted,:CategoryID,:Type,:Flags,:Rating,:IsStarred,:CreatedTime,:Checksum)"));
    EXPECT_EQ(notes.DeleteSql(), QStringLiteral("DELETE FROM Notes WHERE ID=:ID"));
    EXPECT_EQ(notes.UpdateSql({QStringLiteral("Name"), QStringLiteral("IsStarred")}),
              QStringLiteral("UPDATE Notes SET Name=:Name,IsStarred=:IsStarred\r\nWHERE ID=:ID"));
    // A subclass without a repository of its own uses its parent's.
    EXPECT_EQ(&context->GetRepository(&TTestPlainNote::StaticClassInfo()), &notes);
    // TTestItem has no table name and no repository of its own, so asking for one throws.
    EXPECT_THROW(context->GetRepository(&TTestItem::StaticClassInfo()), EInvalidOperation);
}

TEST_F(ObjectContextTest, LoadedRowsCarryTheirValues)
{
    const std::shared_ptr<TTestNote> two = note(2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetEntityState(), TEntityState::esUnchanged);
    EXPECT_EQ(two->GetName(), QStringLiteral("two"));
    EXPECT_EQ(two->GetKind(), TTestKind::Special);
    EXPECT_EQ(two->GetFlags(), TTestFlags(TTestFlag::Text) | TTestFlag::Image);
    EXPECT_EQ(two->GetRating(), 1.5);
    EXPECT_TRUE(two->GetIsStarred());
    // The stored integer is read as milliseconds since the epoch, and the time is kept in UTC.
    EXPECT_EQ(two->GetCreatedTime(), QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    EXPECT_EQ(two->GetCreatedTime().timeSpec(), Qt::UTC);
    EXPECT_NE(two->GetAttachments(), nullptr); // a new empty list
    EXPECT_EQ(two->GetContext(), context.get());
    const std::shared_ptr<TTestNote> one = note(1);
    EXPECT_FALSE(one->GetCreatedTime().isValid()); // 0 is the empty time
    EXPECT_EQ(note(3)->GetChecksum(), QString()); // NULL leaves the property as it was
    EXPECT_EQ(note(42), nullptr);
}

TEST_F(ObjectContextTest, NullLeavesThePropertyAsItWasButZeroAndEmptyAreValues)
{
    database->db().Execute(QStringLiteral("INSERT INTO Attachments (ID, Name, NoteID, Size) VALUES (1, NULL, 5, NULL), (2, '', 5, 0);"));
    TObjectSet<TTestAttachment> attachments(*context);
    // The attachment's defaults show through where the column is NULL, so the name stays unnamed
    // and the size -1, while an empty text and a 0 replace them.
    EXPECT_EQ(attachments.FindOne(1)->GetName(), QStringLiteral("unnamed"));
    EXPECT_EQ(attachments.FindOne(1)->GetSize(), -1);
    EXPECT_EQ(attachments.FindOne(2)->GetName(), QString());
    EXPECT_EQ(attachments.FindOne(2)->GetSize(), 0);
}

// Rows usually come in ascending identifier order, which loading counts on
// to look each up only once; rows out of that order or repeated must still
// give one entity per identifier, the first row's.
TEST_F(ObjectContextTest, LoadAllKeepsTheFirstRowOfAnIdentifierInAnyOrder)
{
    // CREATE TABLE AS copies the columns without the primary key, so the rebuilt table accepts
    // repeated identifiers in any order.
    database->db().Execute(QStringLiteral(
        "CREATE TABLE Unkeyed AS SELECT * FROM Notes WHERE 0; DROP TABLE Notes; ALTER TABLE Unkeyed RENAME TO Notes;"
        "INSERT INTO Notes (ID, Name) VALUES (3, 'first 3'), (1, 'one'), (3, 'second 3'), (2, 'two'), (5, 'five'),"
        " (5, 'second 5'), (4, 'four');"));
    context->LoadAll();
    QStringList loaded;
    for (const TDomainObjectPtr& e : context->FindAll(&TTestNote::StaticClassInfo()))
        loaded << QString::number(e->GetID()) + QLatin1Char(':') + std::static_pointer_cast<TTestNote>(e)->GetName();
    // One entity per identifier, in the order each identifier first appears; the second rows of 3
    // and 5 are dropped.
    EXPECT_EQ(loaded, QStringList({"3:first 3", "1:one", "2:two", "5:five", "4:four"}));
}

TEST_F(ObjectContextTest, IdentityMapRulesOfLoadAll)
{
    // An entity in memory wins over its row, and the table is read once.
    const std::shared_ptr<TTestNote> two = note(2);
    two->SetName(QStringLiteral("edited"));
    int loaded = 0;
    context->GetOnObjectLoaded().Add([&](TObjectContext*, const TDomainObjectPtr&) { ++loaded; });
    context->LoadAll();
    // Only rows 1 and 3 are new; row 2 is already mapped, so no load event fires for it and the
    // in-memory edit survives.
    EXPECT_EQ(loaded, 2);
    EXPECT_EQ(note(2), two);
    EXPECT_EQ(two->GetName(), QStringLiteral("edited"));
    database->db().Execute(QStringLiteral("INSERT INTO Notes (ID, Name) VALUES (4, 'late')"));
    database->takeTrace();
    context->LoadAll();
    // A second LoadAll runs no SQL at all, so the row inserted after the first one stays unseen
    // until FindOne asks for it by identifier.
    EXPECT_TRUE(database->takeTrace().isEmpty());
    EXPECT_EQ(context->FindAll(&TTestNote::StaticClassInfo()).size(), 3u);
    // FindOne still finds a row that is not in the map.
    EXPECT_EQ(note(4)->GetName(), QStringLiteral("late"));
    EXPECT_EQ(context->FindAll(&TTestNote::StaticClassInfo()).size(), 4u);
}

TEST_F(ObjectContextTest, FindAllWithConditionBindsItsParameters)
{
    const std::shared_ptr<TTestNote> one = note(1);
    // The condition text follows the SELECT's WHERE, and its named parameters are bound; row 1
    // comes back as the entity already held, not as a copy.
    auto found = context->FindAll(&TTestNote::StaticClassInfo(), TSqlCondition("CategoryID=:Category ORDER BY ID").Bind("Category", 10));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], one); // taken from the identity map
    EXPECT_EQ(found[1]->GetID(), 2);
    // A hostile value is a value, not SQL.
    found = context->FindAll(&TTestNote::StaticClassInfo(), TSqlCondition("Name=:Name").Bind("Name", "x' OR 1=1 --"));
    // The quote is bound as data, so only a name equal to that whole text could match.
    EXPECT_TRUE(found.empty());
    TObjectSet<TTestNote> set(*context);
    EXPECT_EQ(set.FindAll(TSqlCondition("Name=:N").Bind("N", "three")).at(0)->GetID(), 3);
    // Count gives 3, the fixture's three notes.
    EXPECT_EQ(set.Count(), 3);
}

TEST_F(ObjectContextTest, SaveWritesInsertUpdateDeleteInOneTransactionThenRaisesEvents)
{
    const std::shared_ptr<TTestNote> one = note(1);
    const std::shared_ptr<TTestNote> two = note(2);
    auto added = context->CreateInstance<TTestNote>();
    added->SetID(context->GenerateNextID(TTestNote::StaticClassInfo()));
    added->SetName(QStringLiteral("new"));
    context->AddObject(added);
    one->SetName(QStringLiteral("first"));
    one->SetIsStarred(true);
    // Name changed twice and IsStarred once still make one UPDATE of those two columns, writing
    // the last value, uno.
    one->SetName(QStringLiteral("uno"));
    // Removing a loaded entity queues its DELETE.
    context->RemoveObject(two);
    database->takeTrace();

    QStringList events;
    context->GetOnBeforeRaiseEvents().Add([&](TObjectContext*) { events << QStringLiteral("before"); });
    context->GetOnObjectAdded().Add([&](TObjectContext*, const TDomainObjectPtr& e) { events << QStringLiteral("added %1").arg(e->GetID()); });
    context->GetOnObjectModified().Add([&](TObjectContext*, const TDomainObjectPtr& e) { events << QStringLiteral("modified %1").arg(e->GetID()); });
    context->GetOnObjectRemoved().Add([&](TObjectContext*, const TDomainObjectPtr& e) { events << QStringLiteral("removed %1").arg(e->GetID()); });

    // Returns the number of entities written: one insert, one update and one delete. They run in
    // one transaction in that order, and the events follow the commit, before first, then one per
    // entity.
    EXPECT_EQ(context->SaveChanges(), 3);
    EXPECT_EQ(database->takeTrace(),
              (QStringList{QStringLiteral("BEGIN TRANSACTION;"),
                           QStringLiteral("INSERT INTO Notes (") + kNoteColumns
                               + QStringLiteral(") VALUES(:ID,:Name,:IsDeleted,:CategoryID,:Type,:Flags,:Rating,:IsStarred,:CreatedTime,:Checksum)"),
                           QStringLiteral("UPDATE Notes SET Name=:Name,IsStarred=:IsStarred\r\nWHERE ID=:ID"),
                           QStringLiteral("DELETE FROM Notes WHERE ID=:ID"), QStringLiteral("COMMIT;")}));
    EXPECT_EQ(events, (QStringList{"before", "added 101", "modified 1", "removed 2"}));
    EXPECT_EQ(added->GetEntityState(), TEntityState::esUnchanged);
    EXPECT_EQ(one->GetEntityState(), TEntityState::esUnchanged);
    // A deleted entity keeps the state esDeleted instead of going back to esUnchanged.
    EXPECT_EQ(two->GetEntityState(), TEntityState::esDeleted);
    EXPECT_TRUE(context->GetChangeTracker().IsEmpty());
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT Name || '/' || IsStarred FROM Notes WHERE ID=1")), QStringLiteral("uno/1"));
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT COUNT(*) FROM Notes WHERE ID=2")), QStringLiteral("0"));
    // A removed entity stays in the identity map.
    EXPECT_EQ(note(2), two);

    // Nothing pending: no transaction, no events.
    events.clear();
    // -1 means the tracker held nothing at all; compare the 0 further down, where a change was
    // tracked but none reached a column.
    EXPECT_EQ(context->SaveChanges(), -1);
    EXPECT_TRUE(database->takeTrace().isEmpty());
    EXPECT_TRUE(events.isEmpty());
}

// A property set to another value and back before the save is not written,
// whatever its type; a change whose caller reported it with equal values,
// and an entity marked for a whole-row update, still are.
TEST_F(ObjectContextTest, ValuesSetBackBeforeTheSaveAreNotWritten)
{
    const std::shared_ptr<TTestNote> two = note(2);
    database->takeTrace();
    struct TCase {
        const char* name;
        std::function<void()> there;
        std::function<void()> back;
    };
    const QDateTime created = two->GetCreatedTime();
    const TTestFlags flags = two->GetFlags();
    // Each case changes one kind of property and then restores it, so the save must compare the
    // final value with the loaded one for that type.
    const TCase cases[] = {
        {"text", [&] { two->SetName("else"); }, [&] { two->SetName("two"); }},
        {"text of another spelling", [&] { two->SetChecksum("x"); }, [&] { two->SetChecksum("c2"); }},
        {"integer", [&] { two->SetCategoryID(99); }, [&] { two->SetCategoryID(10); }},
        {"Boolean", [&] { two->SetIsStarred(false); }, [&] { two->SetIsStarred(true); }},
        {"enumeration", [&] { two->SetKind(TTestKind(2)); }, [&] { two->SetKind(TTestKind(1)); }},
        {"set", [&] { two->SetFlags(TTestFlags()); }, [&] { two->SetFlags(flags); }},
        {"double", [&] { two->SetRating(2.5); }, [&] { two->SetRating(1.5); }},
        {"time", [&] { two->SetCreatedTime(created.addSecs(60)); }, [&] { two->SetCreatedTime(created); }},
        {"several, through other values", [&] {
             two->SetName("a");
             two->SetRating(0);
             two->SetName("b");
         }, [&] {
             two->SetRating(1.5);
             two->SetName("two");
         }},
    };
    QStringList events;
    context->GetOnObjectModified().Add([&](TObjectContext*, const TDomainObjectPtr& e) { events << QString::number(e->GetID()); });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.there();
        c.back();
        // After each round trip SaveChanges finds nothing: it returns -1, runs no SQL, the entity
        // is back to unchanged and the tracker is empty.
        EXPECT_EQ(context->SaveChanges(), -1);
        EXPECT_TRUE(database->takeTrace().isEmpty());
        EXPECT_EQ(two->GetEntityState(), TEntityState::esUnchanged);
        EXPECT_TRUE(context->GetChangeTracker().IsEmpty());
    }
    // No modified event fired for any of the round trips.
    EXPECT_TRUE(events.isEmpty());

    // Set back beside a real change: only the real one is written.
    two->SetIsStarred(false);
    two->SetName("zwei");
    two->SetIsStarred(true);
    EXPECT_EQ(context->SaveChanges(), 1);
    EXPECT_EQ(database->takeTrace(), (QStringList{QStringLiteral("BEGIN TRANSACTION;"),
                                                  QStringLiteral("UPDATE Notes SET Name=:Name\r\nWHERE ID=:ID"),
                                                  QStringLiteral("COMMIT;")}));
    EXPECT_EQ(events, QStringList{"2"});

    // Reported with equal values: the caller wants the column written.
    two->SetName("x");
    two->SetName("zwei");
    // Reporting old and new as equal by hand forces the column into the next UPDATE, even though
    // the value is back where it was.
    context->GetChangeTracker().TrackPropertyChange(*two, QStringLiteral("Name"), QStringLiteral("zwei"), QStringLiteral("zwei"));
    EXPECT_EQ(context->SaveChanges(), 1);
    EXPECT_TRUE(database->takeTrace().contains(QStringLiteral("UPDATE Notes SET Name=:Name\r\nWHERE ID=:ID")));

    // A whole-row update stays one, and a note's body (no column) is its
    // context's business.
    context->GetChangeTracker().Update(two);
    // A whole-row update is written and counts as one entity.
    EXPECT_EQ(context->SaveChanges(), 1);
    two->SetContent("body");
    two->SetName("y");
    two->SetName("zwei");
    // Content has no column and Name ends where it started, so nothing is written: the result is 0
    // entities, not -1.
    EXPECT_EQ(context->SaveChanges(), 0);
    EXPECT_EQ(two->GetEntityState(), TEntityState::esUnchanged);
}

TEST_F(ObjectContextTest, ValuesAreStoredInTheirTextForms)
{
    auto n = context->CreateInstance<TTestNote>();
    n->SetID(50);
    n->SetName(QStringLiteral("名字"));
    n->SetIsStarred(true);
    n->SetKind(TTestKind::Other);
    n->SetFlags(TTestFlags(TTestFlag::Text) | TTestFlag::Url);
    n->SetRating(0.1);
    n->SetCreatedTime(QDateTime::fromMSecsSinceEpoch(1234567890123, Qt::UTC));
    context->AddObject(n);
    context->SaveChanges();
    // SQLite holds the Boolean as integer 1, Kind Other as 2, Text|Url as 66, the time as
    // milliseconds and the unset IsDeleted as 0; the non-ASCII name comes back unchanged.
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT typeof(IsStarred) || IsStarred || '|' || Type || '|' || Flags || '|' || CreatedTime "
                                              "|| '|' || IsDeleted || '|' || Name FROM Notes WHERE ID=50")),
              QStringLiteral("integer1|2|66|1234567890123|0|名字"));
    // 0.1 passes through the REAL column exactly and reads back as the same double.
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT Rating FROM Notes WHERE ID=50")).toDouble(), 0.1);

    // An empty time is stored as 0; a full update writes every column.
    n->SetCreatedTime(QDateTime());
    // Detaching keeps the unsaved empty time out of the first context; a second context over the
    // same connection and generator reads row 50 as last saved.
    context->Detach(n);
    auto other = std::make_shared<TTestContext>(database->connection(), ids);
    auto loaded = std::static_pointer_cast<TTestNote>(other->FindOne(&TTestNote::StaticClassInfo(), 50));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetCreatedTime(), QDateTime::fromMSecsSinceEpoch(1234567890123, Qt::UTC));
    EXPECT_EQ(loaded->GetRating(), 0.1);
    EXPECT_EQ(other->GetRepository(&TTestNote::StaticClassInfo()).Update(*n), 1);
    // Update on the second context's repository writes n's whole row, so the empty time is stored
    // as 0.
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT CreatedTime FROM Notes WHERE ID=50")), QStringLiteral("0"));
    // scalar empties the trace after its own SELECT, and that also drops the UPDATE, so the trace
    // is empty here.
    EXPECT_EQ(database->takeTrace(), QStringList());
}

TEST_F(ObjectContextTest, FullUpdateSetsEveryColumn)
{
    const std::shared_ptr<TTestNote> one = note(1);
    database->takeTrace();
    context->GetRepository(&TTestNote::StaticClassInfo()).Update(*one);
    // Without property names, Update sets every mapped column, the identifier included.
    EXPECT_EQ(database->takeTrace(),
              QStringList(QStringLiteral("UPDATE Notes SET ID=:ID,Name=:Name,IsDeleted=:IsDeleted,CategoryID=:CategoryID,Type=:Type,"
                                         "Flags=:Flags,Rating=:Rating,IsStarred=:IsStarred,CreatedTime=:CreatedTime,Checksum=:Checksum"
                                         "\r\nWHERE ID=:ID")));
    // Only unmapped properties changed: nothing to write.
    EXPECT_EQ(context->GetRepository(&TTestNote::StaticClassInfo()).Update(*one, {QStringLiteral("Content")}), 0);
    EXPECT_TRUE(database->takeTrace().isEmpty());
    // Two spellings of one property set its column once.
    context->GetRepository(&TTestNote::StaticClassInfo()).Update(*one, {QStringLiteral("CheckSum"), QStringLiteral("Checksum")});
    // Property names are matched regardless of case, and a column is set once however many names
    // reach it.
    EXPECT_EQ(database->takeTrace(), QStringList(QStringLiteral("UPDATE Notes SET Checksum=:Checksum\r\nWHERE ID=:ID")));
}

TEST_F(ObjectContextTest, FailedSaveRollsBackAndKeepsTheUnitOfWork)
{
    const std::shared_ptr<TTestNote> one = note(1);
    one->SetName(QStringLiteral("changed"));
    auto fine = context->CreateInstance<TTestNote>();
    fine->SetID(60);
    context->AddObject(fine);
    auto clash = context->CreateInstance<TTestNote>();
    clash->SetID(3); // a row that exists but was never loaded
    context->AddObject(clash);
    int events = 0;
    context->GetOnBeforeRaiseEvents().Add([&](TObjectContext*) { ++events; });

    // The INSERT for 3 breaks the primary key, so SQLite raises and the transaction rolls back.
    // The earlier insert of 60 is undone, row 1 keeps its name, and no events fire.
    EXPECT_THROW(context->SaveChanges(), ESQLite3Error);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT COUNT(*) FROM Notes WHERE ID=60")), QStringLiteral("0"));
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT Name FROM Notes WHERE ID=1")), QStringLiteral("one"));
    EXPECT_FALSE(database->db().TransactionOpen());
    const TObjectChangeTrackerManager& tracker = context->GetChangeTracker();
    // The unit of work is kept: both added entities, their states and one's changed Name remain
    // for the next save.
    EXPECT_EQ(tracker.AddedObjects().size(), 2u);
    EXPECT_EQ(clash->GetEntityState(), TEntityState::esAdded);
    EXPECT_EQ(one->GetEntityState(), TEntityState::esModified);
    TPropertyChangesPtr changes;
    ASSERT_TRUE(tracker.GetObjectChangedProperties(*one, changes));
    EXPECT_EQ(changes->Names(), QStringList(QStringLiteral("Name")));

    // The next save retries everything.
    database->db().Execute(QStringLiteral("DELETE FROM Notes WHERE ID=3"));
    // With the clash removed, the retry writes all three: two inserts and the update.
    EXPECT_EQ(context->SaveChanges(), 3);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT COUNT(*) FROM Notes WHERE ID IN (3, 60)")), QStringLiteral("2"));
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT Name FROM Notes WHERE ID=1")), QStringLiteral("changed"));
}

TEST_F(ObjectContextTest, TrackerIsClearedEvenWhenAHandlerRaises)
{
    note(1)->SetName(QStringLiteral("x"));
    context->GetOnObjectModified().Add([](TObjectContext*, const TDomainObjectPtr&) { throw EInvalidOperation(QStringLiteral("handler")); });
    // The handler's exception escapes SaveChanges, but only after the commit and after the tracker
    // was cleared, so the change is stored and not pending again.
    EXPECT_THROW(context->SaveChanges(), EInvalidOperation);
    EXPECT_TRUE(context->GetChangeTracker().IsEmpty());
    EXPECT_EQ(database->scalar(QStringLiteral("SELECT Name FROM Notes WHERE ID=1")), QStringLiteral("x"));
}

TEST_F(ObjectContextTest, AddAndRemoveRefuseNull)
{
    try {
        context->AddObject(nullptr);
        ADD_FAILURE();
    } catch (const ECheckNotNullException& e) {
        // The message names the checked argument, obj.
        EXPECT_EQ(e.message(), QStringLiteral("CheckNotNull Object Exception obj"));
    }
    EXPECT_THROW(context->RemoveObject(nullptr), ECheckNotNullException);
    EXPECT_THROW(context->CreateInstance(nullptr), ECheckNotNullException);
}

TEST_F(ObjectContextTest, ReplacedOrReleasedEntitiesStayValidForTheirHolders)
{
    const std::shared_ptr<TTestNote> held = note(1);
    auto replacement = context->CreateInstance<TTestNote>();
    replacement->SetID(1);
    // Adding an entity whose identifier is already in the map replaces the held entity there.
    context->AddObject(replacement);
    EXPECT_EQ(note(1), replacement);
    // The replaced entity left the context: valid, untracked.
    EXPECT_EQ(held->GetContext(), nullptr);
    held->SetName(QStringLiteral("stale"));
    EXPECT_EQ(context->GetChangeTracker().ChangedObjects().size(), 0u);

    const std::shared_ptr<TTestNote> two = note(2);
    // CleanUp releases the held entities: they leave the context, later edits are not tracked, and
    // the next FindOne builds a new object from the row.
    context->CleanUp();
    two->SetName(QStringLiteral("after cleanup"));
    EXPECT_EQ(two->GetContext(), nullptr);
    EXPECT_EQ(context->GetChangeTracker().ChangedObjects().size(), 0u);
    EXPECT_NE(note(2), two); // read again from its row

    const std::shared_ptr<TTestNote> three = note(3);
    // Destroying the context leaves its entities usable, with neither a context nor a change
    // tracker.
    context.reset();
    three->SetName(QStringLiteral("context gone"));
    EXPECT_EQ(three->GetContext(), nullptr);
    EXPECT_EQ(three->GetChangeTracker(), nullptr);
}

TEST(IDGeneratorTest, StartsAfterTheSeedAcrossThreads)
{
    TMemoryEntityIDGenerator g(7);
    // The first identifier is the one after the seed.
    EXPECT_EQ(g.NextID(), 8);
    std::vector<std::thread> threads;
    std::vector<std::vector<std::int64_t>> got(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i)
                got[t].push_back(g.NextID());
        });
    for (auto& t : threads)
        t.join();
    QSet<std::int64_t> all;
    for (const auto& v : got)
        for (std::int64_t id : v)
            all.insert(id);
    // Four threads taking 1000 each get 4000 distinct identifiers, with none repeated.
    EXPECT_EQ(all.size(), 4000);
    // Worked: 8 was issued, then 9 to 4008 went to the threads, so the next is 4009.
    EXPECT_EQ(g.NextID(), 4009);
}

} // namespace
