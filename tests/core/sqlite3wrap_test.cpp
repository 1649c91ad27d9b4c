/*
 * Tests the SQLite wrapper TSQLite3Database and the command layer built on it. The wrapper raises
 * its own usage errors but reports failed Execute and Prepare calls through a global error hook
 * instead of throwing. It tracks one transaction at a time and limits how long the main thread
 * waits on a locked file. The command layer binds parameters as text and keeps a bounded cache of
 * compiled statements for parameterised texts. It raises when a parameterised write or any step
 * fails. HookRecorder captures the hook output so tests can count reports.
 */
#include "core/dbcommand.h"
#include "core/format.h"
#include "core/sqlite3wrap.h"
#include "platform/threads.h"
#include "testenv.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

using namespace qx;

namespace {

// Installs both global hooks for its lifetime and removes them in the destructor, since the
// lambdas capture this and would dangle once the recorder is gone.
struct HookRecorder {
    QStringList errors;
    QStringList transactionTexts;
    HookRecorder()
    {
        SetSQLite3ErrorLogHook([this](const QString& f, const QVariantList& a) { errors << FormatList(f, a); });
        SetSQLite3TransactionOpenHook([this](const QString& t) { transactionTexts << t; });
    }
    ~HookRecorder()
    {
        SetSQLite3ErrorLogHook(nullptr);
        SetSQLite3TransactionOpenHook(nullptr);
    }
};

// Counts rows through a statement prepared on the given connection, so the result shows what that
// connection sees.
int countRows(TSQLite3Database& db, const QString& table)
{
    auto s = db.Prepare(QStringLiteral("SELECT COUNT(*) FROM ") + table);
    EXPECT_EQ(s->Step(), SQLITE_ROW);
    return s->ColumnInt(0);
}

} // namespace

class SQLite3WrapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.Open(dir.file(QStringLiteral("t.db")));
        db.Execute(QStringLiteral("CREATE TABLE T(ID INTEGER PRIMARY KEY, Name TEXT NOT NULL);"));
    }
    // Members are destroyed in reverse order. The database closes first while the hooks still
    // record, then the hooks are removed, then the temporary folder is deleted with no file still
    // open.
    qxtest::TempDir dir;
    HookRecorder hooks;
    TSQLite3Database db;
};

TEST_F(SQLite3WrapTest, LayerOwnErrorsRaiseWithCodeZero)
{
    try {
        db.Commit();
        FAIL();
    } catch (const ESQLite3Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No transaction is open"));
        EXPECT_EQ(e.ErrorCode(), 0);
    }
    EXPECT_THROW(db.Rollback(), ESQLite3Error);
    // A default-constructed database is not connected; Execute, Prepare and LastChanges each
    // reject that before reaching SQLite.
    TSQLite3Database closed;
    try {
        closed.Execute(QStringLiteral("SELECT 1"));
        FAIL();
    } catch (const ESQLite3Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("SQLite3 error: database is not connected."));
        EXPECT_EQ(e.ErrorCode(), 0);
    }
    EXPECT_THROW(closed.Prepare(QStringLiteral("SELECT 1")), ESQLite3Error);
    EXPECT_THROW(closed.LastChanges(), ESQLite3Error);
}

TEST_F(SQLite3WrapTest, ExecuteFailuresAreReportedNotRaised)
{
    db.Execute(QStringLiteral("INSERT INTO Missing VALUES(1)"));
    ASSERT_EQ(hooks.errors.size(), 1);
    // Code 1 is SQLite's generic error. The wrapper's message is wrapped in the hook's format
    // string.
    EXPECT_EQ(hooks.errors[0], QStringLiteral("SQLite Error: SQLite3 error: no such table: Missing. ErrorCode: 1"));
    // A statement that fails to prepare has no handle and steps to misuse.
    auto s = db.Prepare(QStringLiteral("SELEC nonsense"));
    EXPECT_EQ(s->Handle(), nullptr);
    EXPECT_EQ(s->Step(), SQLITE_MISUSE);
}

TEST_F(SQLite3WrapTest, SecondBeginOnlyReportsAndOneCommitEndsAll)
{
    db.BeginTransaction();
    db.Execute(QStringLiteral("INSERT INTO T(Name) VALUES('a')"));
    db.BeginTransaction();
    db.Execute(QStringLiteral("INSERT INTO T(Name) VALUES('b')"));
    // The second begin produces only one hook message. Both inserts belong to the transaction the
    // first begin opened.
    EXPECT_EQ(hooks.transactionTexts, QStringList{QStringLiteral("SQLite: Transaction is already open.")});
    db.Commit();
    EXPECT_FALSE(db.TransactionOpen());
    EXPECT_EQ(countRows(db, QStringLiteral("T")), 2);
    // After Commit no transaction is open, so a second Commit raises.
    EXPECT_THROW(db.Commit(), ESQLite3Error);
}

TEST_F(SQLite3WrapTest, BindingReuseAndUnknownNames)
{
    auto ins = db.Prepare(QStringLiteral("INSERT INTO T(Name) VALUES(:Name)"));
    ins->BindUnicodeText(QStringLiteral(":Name"), QStringLiteral("中文 name"));
    EXPECT_EQ(ins->Step(), SQLITE_DONE);
    ins->Reset(); // bindings stay: the same row again
    EXPECT_EQ(ins->Step(), SQLITE_DONE);
    EXPECT_EQ(countRows(db, QStringLiteral("T")), 2);

    auto q = db.Prepare(QStringLiteral("SELECT Name, :Other FROM T WHERE ID = 1"));
    q->BindUnicodeText(QStringLiteral(":Missing"), QStringLiteral("x"));
    ASSERT_EQ(hooks.errors.size(), 1);
    // 25 is SQLITE_RANGE: the name matches no parameter, which is reported but not raised, and the
    // unbound :Other then reads as NULL.
    EXPECT_TRUE(hooks.errors[0].endsWith(QStringLiteral("ErrorCode: 25")));
    ASSERT_EQ(q->Step(), SQLITE_ROW);
    EXPECT_EQ(q->ColumnText(0), QStringLiteral("中文 name"));
    EXPECT_EQ(q->ColumnUnicodeText(0), QStringLiteral("中文 name"));
    EXPECT_EQ(q->ColumnType(1), SQLITE_NULL);
}

TEST_F(SQLite3WrapTest, CloseRollsBackAndFinalizesStatements)
{
    auto s = db.Prepare(QStringLiteral("SELECT * FROM T"));
    db.BeginTransaction();
    db.Execute(QStringLiteral("INSERT INTO T(Name) VALUES('gone')"));
    // Close rolls back the open transaction and finalizes s, so reopening finds no rows.
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(s->Handle(), nullptr);
    EXPECT_EQ(s->Step(), SQLITE_MISUSE);
    s.reset(); // outliving its connection is harmless
    db.Open(dir.file(QStringLiteral("t.db")));
    EXPECT_EQ(countRows(db, QStringLiteral("T")), 0);
}

TEST_F(SQLite3WrapTest, BusyMainThreadGivesUpWorkerWaits)
{
    // Shortens the main thread's wait on a locked file; the last line of the test restores 30000.
    SetMainThreadBusyLimitMs(50);
    TSQLite3Database locker;
    locker.Open(dir.file(QStringLiteral("t.db")));
    // The locker takes an exclusive lock, so both other connections block on their first write.
    locker.Execute(QStringLiteral("BEGIN EXCLUSIVE"));

    // Main thread: gives up with SQLITE_BUSY once the (shortened) limit passed.
    ASSERT_TRUE(platform::isMainThread());
    auto s = db.Prepare(QStringLiteral("INSERT INTO T(Name) VALUES('main')"));
    EXPECT_EQ(s->Step(), SQLITE_BUSY);

    // Worker: keeps waiting until the lock is released, however long.
    std::atomic<int> result{-1};
    std::thread worker([&] {
        TSQLite3Database wdb;
        wdb.Open(dir.file(QStringLiteral("t.db")));
        auto w = wdb.Prepare(QStringLiteral("INSERT INTO T(Name) VALUES('worker')"));
        result = w->Step();
    });
    // 200 ms is four times the main thread's limit, so a worker still blocked shows that it has no
    // such limit.
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // well past the main thread's limit
    EXPECT_EQ(result.load(), -1);
    locker.Execute(QStringLiteral("COMMIT"));
    worker.join();
    EXPECT_EQ(result.load(), SQLITE_DONE);
    SetMainThreadBusyLimitMs(30000);
}

TEST_F(SQLite3WrapTest, UnkeyedSingleUserConnectionSharesTheFileAndCannotBeKeyed)
{
    TSQLite3Database plain;
    // Opens the same file without the codec's key handling. Rekey must then fail, be reported and
    // leave no side file behind.
    plain.OpenUnkeyedSingleUser(dir.file(QStringLiteral("t.db")));
    ASSERT_TRUE(plain.IsOpen());
    plain.Execute(QStringLiteral("INSERT INTO T(Name) VALUES('from the plain side')"));
    EXPECT_EQ(countRows(db, QStringLiteral("T")), 1); // the codec's connection reads the same file

    const QByteArray key("0123456789abcdef");
    EXPECT_FALSE(plain.Rekey(key.constData(), static_cast<int>(key.size())));
    EXPECT_FALSE(hooks.errors.isEmpty());
    // Still the same plain file, on both connections.
    EXPECT_EQ(countRows(plain, QStringLiteral("T")), 1);
    db.Execute(QStringLiteral("INSERT INTO T(Name) VALUES('from the codec side')"));
    EXPECT_EQ(countRows(plain, QStringLiteral("T")), 2);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("t.db-rekey"))));
}

// ----------------------------------------------------------- command layer

class DbCommandTest : public SQLite3WrapTest {
protected:
    void SetUp() override
    {
        SQLite3WrapTest::SetUp();
        // Builds the command connection on a pointer to the fixture's db, so commands and direct
        // calls share one connection.
        conn = CreateSqliteConnection(&db);
    }
    IDBCommandPtr command(const QString& sql)
    {
        auto c = conn->CreateCommand();
        c->SetCommandText(sql);
        return c;
    }
    IDBConnectionPtr conn;
};

TEST_F(DbCommandTest, NamedAndPositionalBinding)
{
    db.Execute(QStringLiteral("CREATE TABLE P(A, B, C)"));
    auto c = command(QStringLiteral("INSERT INTO P VALUES(:A, ?2, :C)"));
    c->AddPrameter(QStringLiteral("A"), 1);
    // An empty name binds by the order of the call, here position 2, matching ?2.
    c->AddPrameter(QString(), QStringLiteral("second")); // by its position, 2
    c->AddPrameter(QStringLiteral("C"), QStringLiteral("first"));
    c->AddPrameter(QStringLiteral("C"), QVariant()); // same SQL parameter: the later wins, Null binds ''
    EXPECT_EQ(c->ExecuteNonQuery(), 1);

    auto q = command(QStringLiteral("SELECT A, typeof(A), B, C, typeof(C) FROM P"));
    auto r = q->ExecuteReader();
    ASSERT_TRUE(r->Next());
    EXPECT_EQ(r->GetString(0), QStringLiteral("1"));
    EXPECT_EQ(r->GetString(1), QStringLiteral("text")); // everything is bound as text
    EXPECT_EQ(r->GetString(2), QStringLiteral("second"));
    EXPECT_EQ(r->GetString(3), QString());
    EXPECT_EQ(r->GetString(4), QStringLiteral("text"));
    EXPECT_FALSE(r->Next());
}

TEST_F(DbCommandTest, ScalarAndReaderGetters)
{
    // No row makes ExecuteScalar return a null QVariant, while a value comes back as a QString
    // even for an integer.
    EXPECT_TRUE(command(QStringLiteral("SELECT Name FROM T"))->ExecuteScalar().isNull());
    const QVariant v = command(QStringLiteral("SELECT 42"))->ExecuteScalar();
    EXPECT_EQ(v.typeId(), QMetaType::QString);
    EXPECT_EQ(v.toString(), QStringLiteral("42"));

    auto q = command(QStringLiteral("SELECT 256 AS B, 1.25 AS D, NULL AS N, 'x' AS S, 9007199254740993 AS Big"));
    auto r = q->ExecuteReader();
    ASSERT_TRUE(r->Next());
    // GetFieldIndex matches b to B regardless of case. 256 has a low byte of zero, so GetBoolean
    // gives false.
    EXPECT_FALSE(r->GetBoolean(r->GetFieldIndex(QStringLiteral("b")))); // lowest byte only
    // 1.25 becomes 12500, a currency value scaled by 10000.
    EXPECT_EQ(r->GetCurrency(1), 12500);
    EXPECT_EQ(r->GetFieldType(1), TFieldType::ftFloat);
    EXPECT_TRUE(r->IsDBNull(2));
    // A missing field name and a NULL value both yield the default.
    EXPECT_EQ(r->GetStringOrDefault(QStringLiteral("NotThere"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    EXPECT_EQ(r->GetStringOrDefault(QStringLiteral("N"), QStringLiteral("dflt")), QStringLiteral("dflt"));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so this checks that the
    // value is read as a 64-bit integer.
    EXPECT_EQ(r->GetInt64OrDefault(QStringLiteral("Big"), 0), 9007199254740993LL);
    EXPECT_EQ(r->GetValue(0).typeId(), QMetaType::LongLong);
    EXPECT_TRUE(r->GetValue(2).isNull());
    try {
        // GetItem with an unknown name raises, unlike the OrDefault getters.
        r->GetItem(QStringLiteral("Nope"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.message(), QStringLiteral("No such field name: Nope"));
    }
}

TEST_F(DbCommandTest, ParameterisedWriteRaisesUnparameterisedOnlyReports)
{
    auto bad = command(QStringLiteral("INSERT INTO T(ID, Name) VALUES(:ID, :Name)"));
    bad->AddPrameter(QStringLiteral("ID"), 1);
    bad->AddPrameter(QStringLiteral("Name"), QStringLiteral("a"));
    EXPECT_EQ(bad->ExecuteNonQuery(), 1);
    // The same ID again violates the primary key.
    auto dup = command(QStringLiteral("INSERT INTO T(ID, Name) VALUES(:ID, :Name)"));
    dup->AddPrameter(QStringLiteral("ID"), 1);
    dup->AddPrameter(QStringLiteral("Name"), QStringLiteral("b"));
    try {
        dup->ExecuteNonQuery();
        FAIL();
    } catch (const ESQLite3Error& e) {
        EXPECT_EQ(e.ErrorCode(), SQLITE_CONSTRAINT);
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("SQLite3 error: UNIQUE constraint failed")));
    }
    command(QStringLiteral("INSERT INTO T(ID, Name) VALUES(1, 'c')"))->ExecuteNonQuery();
    // After the raised failure and the unparameterised one, the error hook holds a single entry.
    EXPECT_EQ(hooks.errors.size(), 1);
}

TEST_F(DbCommandTest, TransactionsThroughTheConnection)
{
    auto tx = conn->BeginTransaction();
    EXPECT_TRUE(conn->GetInTransaction());
    command(QStringLiteral("INSERT INTO T(Name) VALUES('x')"))->ExecuteNonQuery();
    tx->Rollback();
    EXPECT_FALSE(conn->GetInTransaction());
    EXPECT_EQ(countRows(db, QStringLiteral("T")), 0);
    EXPECT_EQ(tx->GetConnection(), conn);
}

// ------------------------------------------------------- statement reuse

namespace {

// Statements SQLite holds compiled on the connection, whoever owns them.
int compiledStatements(TSQLite3Database& db)
{
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(db.Handle(), nullptr); s; s = sqlite3_next_stmt(db.Handle(), s))
        ++n;
    return n;
}

} // namespace

// Commands of one text reuse one compiled statement; what the last use bound
// or left half-read never reaches the next.
TEST_F(DbCommandTest, RepeatedCommandsReuseOneStatementWithFreshBindings)
{
    const QString insert = QStringLiteral("INSERT INTO T(Name) VALUES(:Name)");
    // Each pass builds a new command object with the same text.
    for (int i = 0; i < 50; ++i) {
        auto c = command(insert);
        c->AddPrameter(QStringLiteral("Name"), QStringLiteral("n%1").arg(i));
        EXPECT_EQ(c->ExecuteNonQuery(), 1);
    }
    EXPECT_EQ(countRows(db, QStringLiteral("T")), 50);
    // Fifty commands of the same text left one compiled statement on the connection.
    EXPECT_EQ(compiledStatements(db), 1);

    // A parameter the next use leaves out is NULL, not the last value.
    const QString pair = QStringLiteral("SELECT :A, :B");
    {
        auto c = command(pair);
        c->AddPrameter(QStringLiteral("A"), 1);
        c->AddPrameter(QStringLiteral("B"), 2);
        auto r = c->ExecuteReader();
        ASSERT_TRUE(r->Next());
        EXPECT_EQ(r->GetString(1), QStringLiteral("2"));
    }
    {
        auto c = command(pair);
        c->AddPrameter(QStringLiteral("A"), 3);
        auto r = c->ExecuteReader();
        ASSERT_TRUE(r->Next());
        EXPECT_EQ(r->GetString(0), QStringLiteral("3"));
        EXPECT_TRUE(r->IsDBNull(1));
    }

    // Rows left unread start again from the first at the next use.
    const QString rows = QStringLiteral("SELECT Name FROM T WHERE ID > :ID ORDER BY ID");
    {
        auto c = command(rows);
        c->AddPrameter(QStringLiteral("ID"), 0);
        auto r = c->ExecuteReader();
        ASSERT_TRUE(r->Next());
        ASSERT_TRUE(r->Next());
        EXPECT_EQ(r->GetString(0), QStringLiteral("n1"));
    }
    // Counted after the half-read reader is dropped, to show that the second use adds no
    // statement.
    const int kept = compiledStatements(db);
    {
        // A new command of the same text: its reader must start again at the first row, n0.
        auto again = command(rows);
        again->AddPrameter(QStringLiteral("ID"), 0);
        auto r = again->ExecuteReader();
        ASSERT_TRUE(r->Next());
        EXPECT_EQ(r->GetString(0), QStringLiteral("n0"));
    }
    EXPECT_EQ(compiledStatements(db), kept) << "the kept statement served the second use";

    // Texts without parameters (whole-table loads, counts) run once per
    // open: kept, they would only hold memory the next load then works
    // around. Read whole, left half-read, or as a scalar, none stays.
    for (const char* oneOff : {"SELECT Name FROM T ORDER BY ID", "SELECT COUNT(*) FROM T"}) {
        SCOPED_TRACE(oneOff);
        {
            auto c = command(QString::fromLatin1(oneOff));
            auto r = c->ExecuteReader();
            ASSERT_TRUE(r->Next());
        }
        EXPECT_FALSE(command(QString::fromLatin1(oneOff))->ExecuteScalar().isNull());
        EXPECT_EQ(compiledStatements(db), kept);
    }
}

// The same text run inside another's rows, a statement SQLite refuses, and
// many different texts: each behaves as if compiled afresh, and what the
// connection keeps stays bounded.
TEST_F(DbCommandTest, NestedUseRefusedTextsAndTheBoundOfKeptStatements)
{
    // Rows get IDs 1 to 3 named 0, 1 and 2, so ID >= 3 finds only 2.
    for (int i = 0; i < 3; ++i)
        command(QStringLiteral("INSERT INTO T(Name) VALUES('%1')").arg(i))->ExecuteNonQuery();
    const QString byID = QStringLiteral("SELECT Name FROM T WHERE ID >= :ID ORDER BY ID");
    auto outer = command(byID);
    outer->AddPrameter(QStringLiteral("ID"), 1);
    auto o = outer->ExecuteReader();
    QStringList seen;
    // While the outer reader is mid-rows, the inner command of the same text needs its own
    // statement; sharing one would reset the outer reader's position.
    while (o->Next()) {
        seen << o->GetString(0);
        auto inner = command(byID);
        inner->AddPrameter(QStringLiteral("ID"), 3);
        auto i = inner->ExecuteReader();
        ASSERT_TRUE(i->Next());
        EXPECT_EQ(i->GetString(0), QStringLiteral("2"));
    }
    EXPECT_EQ(seen, (QStringList{"0", "1", "2"}));

    hooks.errors.clear();
    // Running it twice shows that a refused text raises again on the second use.
    for (int i = 0; i < 2; ++i) {
        auto bad = command(QStringLiteral("SELECT Nope FROM T WHERE ID = :ID"));
        bad->AddPrameter(QStringLiteral("ID"), 1);
        EXPECT_THROW(bad->ExecuteReader()->Next(), ESQLite3Error);
    }
    EXPECT_FALSE(hooks.errors.isEmpty());

    // Three times the cache size of distinct texts forces eviction, and each one must still
    // compute i + 1.
    for (int i = 0; i < 3 * TSQLite3Database::kStatementCacheSize; ++i) {
        auto c = command(QStringLiteral("SELECT %1 + :X").arg(i));
        c->AddPrameter(QStringLiteral("X"), 1);
        EXPECT_EQ(c->ExecuteScalar().toString(), QString::number(i + 1));
    }
    EXPECT_LE(compiledStatements(db), TSQLite3Database::kStatementCacheSize + 1); // + the outer one still held
    o.reset();
    outer.reset();
    // With the outer reader and command dropped, the connection holds no more than
    // kStatementCacheSize statements.
    EXPECT_LE(compiledStatements(db), TSQLite3Database::kStatementCacheSize);
}

// Kept statements hold no lock: a command dropped in the middle of its rows
// lets another connection write at once, and the connection's own rollback
// and close are not held up by them.
TEST_F(DbCommandTest, KeptStatementsHoldNoLockAndGoAtClose)
{
    for (int i = 0; i < 3; ++i)
        command(QStringLiteral("INSERT INTO T(Name) VALUES('%1')").arg(i))->ExecuteNonQuery();
    {
        // The reader is dropped after one of three rows; the kept statement must not go on holding
        // a read lock.
        auto c = command(QStringLiteral("SELECT Name FROM T WHERE ID > :ID"));
        c->AddPrameter(QStringLiteral("ID"), 0);
        auto r = c->ExecuteReader();
        ASSERT_TRUE(r->Next());
    }
    SetMainThreadBusyLimitMs(50);
    TSQLite3Database other;
    other.Open(dir.file(QStringLiteral("t.db")));
    auto write = other.Prepare(QStringLiteral("INSERT INTO T(Name) VALUES('other')"));
    // An immediate transaction needs a write lock. With the 50 ms limit, a lock still held by db
    // would surface as SQLITE_BUSY.
    other.BeginImmediateTransaction();
    EXPECT_EQ(write->Step(), SQLITE_DONE);
    EXPECT_NO_THROW(other.Commit());
    SetMainThreadBusyLimitMs(30000);
    EXPECT_EQ(countRows(db, QStringLiteral("T")), 4);

    // Opens a transaction through the command connection while kept statements exist on db.
    auto tx = conn->BeginTransaction();
    auto ins = command(QStringLiteral("INSERT INTO T(Name) VALUES(:Name)"));
    ins->AddPrameter(QStringLiteral("Name"), QStringLiteral("undone"));
    ins->ExecuteNonQuery();
    // The command is released before the rollback, leaving its statement kept on the connection
    // during it.
    ins.reset();
    tx->Rollback();
    EXPECT_EQ(countRows(db, QStringLiteral("T")), 4);
    ASSERT_GT(compiledStatements(db), 0);

    db.Close();
    db.Open(dir.file(QStringLiteral("t.db")));
    // After close and reopen the connection holds no kept statements, so the parameterised count
    // below compiles afresh.
    EXPECT_EQ(compiledStatements(db), 0);
    auto c = command(QStringLiteral("SELECT COUNT(*) FROM T WHERE ID > :ID"));
    c->AddPrameter(QStringLiteral("ID"), 0);
    EXPECT_EQ(c->ExecuteScalar().toString(), QStringLiteral("4"));
    c.reset();

    // A new key replaces the file: what was compiled against the old one is
    // not used on the new.
    ASSERT_GT(compiledStatements(db), 0);
    const QByteArray key("a new key");
    ASSERT_TRUE(db.Rekey(key.constData(), int(key.size())));
    auto after = command(QStringLiteral("SELECT COUNT(*) FROM T WHERE ID > :ID"));
    // The same text after Rekey must work against the rekeyed file and still count four rows.
    after->AddPrameter(QStringLiteral("ID"), 0);
    EXPECT_EQ(after->ExecuteScalar().toString(), QStringLiteral("4"));
    TSQLite3Database reopened;
    // Opening with the new key shows the file really was rekeyed.
    reopened.Open(dir.file(QStringLiteral("t.db")), key.constData(), int(key.size()));
    EXPECT_EQ(countRows(reopened, QStringLiteral("T")), 4);
}

#include "core/databasescripts.h"

TEST(DatabaseScriptsTest, OpenOrCreateMakesPrivateFoldersAndRerunsScript)
{
    qxtest::TempDir dir;
    const QString file = dir.file(QStringLiteral("acct/Data/QxNote.db"));
    const QString script = QStringLiteral("CREATE TABLE IF NOT EXISTS A(X); CREATE INDEX IF NOT EXISTS IA ON A(X);");
    // The second pass opens the existing file. The IF NOT EXISTS script reruns harmlessly, and the
    // rows accumulate to two.
    for (int i = 0; i < 2; ++i) {
        TSQLite3Database db;
        OpenOrCreateDatabase(db, file, script);
        db.Execute(QStringLiteral("INSERT INTO A VALUES(1)"));
    }
    // 0x0077 covers every group and other permission bit, so the data folder is private to its
    // owner.
    EXPECT_EQ(QFile::permissions(dir.file(QStringLiteral("acct/Data"))) & 0x0077, 0);
    EXPECT_EQ(QFile::permissions(file) & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
    TSQLite3Database db;
    db.Open(file);
    auto s = db.Prepare(QStringLiteral("SELECT COUNT(*) FROM A"));
    ASSERT_EQ(s->Step(), SQLITE_ROW);
    EXPECT_EQ(s->ColumnInt(0), 2);
    EXPECT_THROW(TDatabaseScripts::LoadScript(QStringLiteral("Script_Nothing")), Exception);
}

TEST(DatabaseScriptsTest, ForeignFileRaisesClearly)
{
    qxtest::TempDir dir;
    const QString file = dir.file(QStringLiteral("notadb.db"));
    // 8192 bytes of 'x' carry no SQLite header.
    qxtest::writeFile(file, QByteArray(8192, 'x'));
    TSQLite3Database db;
    try {
        OpenOrCreateDatabase(db, file, QStringLiteral("CREATE TABLE IF NOT EXISTS A(X);"));
        FAIL();
    } catch (const ESQLite3Error& e) {
        EXPECT_EQ(e.ErrorCode(), SQLITE_NOTADB);
        EXPECT_EQ(e.message(), QStringLiteral("SQLite3 error: file is not a database"));
    }
}

// A query that fails while it runs raises through every way of running it,
// never an empty answer.
TEST_F(DbCommandTest, FailedStepRaisesInsteadOfEndingRows)
{
    // abs of the smallest 64-bit integer overflows, which SQLite reports only when the row is
    // computed.
    const QString overflow = QStringLiteral("SELECT abs(-9223372036854775807 - 1)"); // fails at step time
    EXPECT_THROW(command(overflow)->ExecuteReader()->Next(), ESQLite3Error);
    EXPECT_THROW(command(overflow)->ExecuteScalar(), ESQLite3Error);
    EXPECT_TRUE(command(QStringLiteral("SELECT 1 WHERE 0"))->ExecuteScalar().isNull()) << "no row is still Null";
}

// A BEGIN that SQLite refuses raises and leaves no transaction marked open,
// so the caller's work is not run in autocommit as if it could be undone.
TEST_F(DbCommandTest, RefusedBeginRaisesAndOpensNothing)
{
    db.Execute(QStringLiteral("BEGIN")); // opened past the layer: SQLite refuses a second
    EXPECT_THROW(conn->BeginTransaction(), ESQLite3Error);
    // The wrapper and the command connection both show no transaction open after the refusal.
    EXPECT_FALSE(db.TransactionOpen());
    EXPECT_FALSE(conn->GetInTransaction());
    db.Execute(QStringLiteral("ROLLBACK"));
    // Once the outside transaction is rolled back, the layer can begin its own.
    auto t = conn->BeginTransaction();
    EXPECT_TRUE(db.TransactionOpen());
    t->Commit();
}

TEST_F(SQLite3WrapTest, FailedCommitRaisesAndKeepsTransactionOpen)
{
    TSQLite3Database reader;
    reader.Open(dir.file(QStringLiteral("t.db")));
    auto r = reader.Prepare(QStringLiteral("SELECT * FROM T"));
    db.Execute(QStringLiteral("INSERT INTO T(Name) VALUES('seed')"));
    ASSERT_EQ(r->Step(), SQLITE_ROW); // the reader holds a shared lock

    SetMainThreadBusyLimitMs(20);
    // The commit cannot complete while the reader's shared lock is held. With a 20 ms limit the
    // main thread gives up with SQLITE_BUSY.
    db.BeginTransaction();
    db.Execute(QStringLiteral("INSERT INTO T(Name) VALUES('x')"));
    try {
        db.Commit();
        FAIL();
    } catch (const ESQLite3Error& e) {
        EXPECT_EQ(e.ErrorCode(), SQLITE_BUSY);
    }
    // The failed commit leaves the transaction open, so releasing the reader and committing again
    // completes it.
    EXPECT_TRUE(db.TransactionOpen());
    r.reset();
    db.Commit();
    EXPECT_FALSE(db.TransactionOpen());
    SetMainThreadBusyLimitMs(30000);
}
