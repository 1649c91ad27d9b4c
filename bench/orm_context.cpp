// The mapper against bare SQLite on the same rows, in one run:
//   BM_BareStepLoop vs BM_LoadAll: reading 100,000 note-shaped rows (target:
//   LoadAll at most twice the bare loop);
//   BM_BareUpdateLoop vs BM_SaveChanges: writing 10,000 modified entities.
#include "core/dbcommand.h"
#include "core/sqlite3wrap.h"
#include "orm/idgenerator.h"
#include "orm/objectcontext.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

// Row count shared by every check below; it must equal the 100000 bound in the seeding query in
// TBenchDatabase, or every benchmark skips with "wrong row count". It also seeds the ID generator.
constexpr int kRows = 100000;
// Entities changed per write iteration; the IDs touched are i * 7 for i = 1..kModified, so the
// highest is 70000, inside the seeded 1..kRows.
constexpr int kModified = 10000;

// Every setter hands SetProperty the column name with the field and value instead of assigning
// directly. The names must match the ones DescribeEntity gives, which binds each column to the
// same field and setter.
class TBenchNote : public qx::TDomainObject {
    QX_ENTITY(TBenchNote, qx::TDomainObject)
public:
    std::int64_t GetID() const override { return fID; }
    void SetID(std::int64_t v) { SetProperty(QStringLiteral("ID"), fID, v); }
    void SetRemoteID(const QString& v) { SetProperty(QStringLiteral("RemoteID"), fRemoteID, v); }
    void SetRemoteVersion(const QString& v) { SetProperty(QStringLiteral("RemoteVersion"), fRemoteVersion, v); }
    void SetSyncOperation(int v) { SetProperty(QStringLiteral("SyncOperation"), fSyncOperation, v); }
    const QString& GetName() const { return fName; }
    void SetName(const QString& v) { SetProperty(QStringLiteral("Name"), fName, v); }
    void SetIsDeleted(bool v) { SetProperty(QStringLiteral("IsDeleted"), fIsDeleted, v); }
    void SetCategoryID(std::int64_t v) { SetProperty(QStringLiteral("CategoryID"), fCategoryID, v); }
    void SetIsStarred(bool v) { SetProperty(QStringLiteral("IsStarred"), fIsStarred, v); }
    void SetContentSize(std::int64_t v) { SetProperty(QStringLiteral("ContentSize"), fContentSize, v); }
    void SetContentSummary(const QString& v) { SetProperty(QStringLiteral("ContentSummary"), fContentSummary, v); }
    void SetCreatedTime(const QDateTime& v) { SetProperty(QStringLiteral("CreatedTime"), fCreatedTime, v); }
    void SetUpdatedTime(const QDateTime& v) { SetProperty(QStringLiteral("UpdatedTime"), fUpdatedTime, v); }

private:
    // The columns are listed in the same order as kSelect, not the CREATE TABLE order. Only ID is
    // marked as the identifier.
    static void DescribeEntity(qx::TEntityBuilder<TBenchNote>& e)
    {
        e.Table("Notes");
        e.Column("ID", &TBenchNote::fID, &TBenchNote::SetID).Identifier();
        e.Column("RemoteID", &TBenchNote::fRemoteID, &TBenchNote::SetRemoteID);
        e.Column("RemoteVersion", &TBenchNote::fRemoteVersion, &TBenchNote::SetRemoteVersion);
        e.Column("SyncOperation", &TBenchNote::fSyncOperation, &TBenchNote::SetSyncOperation);
        e.Column("Name", &TBenchNote::fName, &TBenchNote::SetName);
        e.Column("IsDeleted", &TBenchNote::fIsDeleted, &TBenchNote::SetIsDeleted);
        e.Column("CategoryID", &TBenchNote::fCategoryID, &TBenchNote::SetCategoryID);
        e.Column("IsStarred", &TBenchNote::fIsStarred, &TBenchNote::SetIsStarred);
        e.Column("ContentSize", &TBenchNote::fContentSize, &TBenchNote::SetContentSize);
        e.Column("ContentSummary", &TBenchNote::fContentSummary, &TBenchNote::SetContentSummary);
        e.Column("CreatedTime", &TBenchNote::fCreatedTime, &TBenchNote::SetCreatedTime);
        e.Column("UpdatedTime", &TBenchNote::fUpdatedTime, &TBenchNote::SetUpdatedTime);
    }

    std::int64_t fID = 0;
    QString fRemoteID;
    QString fRemoteVersion;
    int fSyncOperation = 0;
    QString fName;
    bool fIsDeleted = false;
    std::int64_t fCategoryID = 0;
    bool fIsStarred = false;
    std::int64_t fContentSize = 0;
    QString fContentSummary;
    QDateTime fCreatedTime;
    QDateTime fUpdatedTime;
};

// The same row as a plain struct.
struct TPlainNote {
    std::int64_t id = 0;
    QString remoteID;
    QString remoteVersion;
    int syncOperation = 0;
    QString name;
    bool isDeleted = false;
    std::int64_t categoryID = 0;
    bool isStarred = false;
    std::int64_t contentSize = 0;
    QString contentSummary;
    QDateTime createdTime;
    QDateTime updatedTime;
};

// Only TBenchNote is registered. GenerateNextID ignores the class and draws from one in-memory
// generator.
class TBenchContext : public qx::TObjectContext {
public:
    explicit TBenchContext(qx::IDBConnectionPtr c) : TObjectContext(std::move(c)) { RegisterType(TBenchNote::StaticClassInfo()); }
    std::int64_t GenerateNextID(const qx::TClassInfo&) override { return fIds.NextID(); }

private:
    // Constructed with kRows, the highest ID the seeding query inserts.
    qx::TMemoryEntityIDGenerator fIds{kRows};
};

// Columns 0 to 11 of this list are the indices the bare loops read, so reordering it means
// reordering those reads.
const char* const kSelect = "SELECT ID,RemoteID,RemoteVersion,SyncOperation,Name,IsDeleted,CategoryID,IsStarred,ContentSize,"
                            "ContentSummary,CreatedTime,UpdatedTime FROM Notes";

// Members are built in declaration order and destroyed in reverse. That order makes the temporary
// directory exist before the database opens inside it and outlive the database.
struct TBenchDatabase {
    QTemporaryDir dir;
    qx::TSQLite3Database db;
    qx::IDBConnectionPtr connection;

    TBenchDatabase()
    {
        db.Open(dir.filePath(QStringLiteral("bench.db")));
        connection = qx::CreateSqliteConnection(&db);
        // Rows 1..100000 come from a recursive CTE, with values in table column order. For i = 7:
        // SyncOperation 3, RemoteVersion 'v7', CategoryID 7, IsStarred 1, IsDeleted 0, ContentSize
        // 91, times 1700000000007 and 1700000500007. The results of Open and Execute are not
        // checked.
        db.Execute(QStringLiteral(
            "CREATE TABLE Notes (ID INTEGER PRIMARY KEY, SyncOperation INTEGER NOT NULL, RemoteID TEXT, RemoteVersion TEXT,"
            " CategoryID INTEGER NOT NULL, Name TEXT, IsStarred INTEGER, IsDeleted INTEGER, ContentSummary TEXT,"
            " ContentSize INTEGER, CreatedTime INTEGER, UpdatedTime INTEGER);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
            " INSERT INTO Notes SELECT i, i % 4, 'remote-' || i, 'v' || (i % 97), i % 50, '笔记 note title ' || i, i % 2, 0,"
            " 'summary of the note number ' || i || ' with some more text in it', i * 13, 1700000000000 + i, 1700000500000 + i FROM n;"));
    }
};

TBenchDatabase& database()
{
    // Built on first use and shared by every benchmark. The write benchmarks change only Name and
    // IsStarred in it, so the row count the read benchmarks check stays kRows.
    static TBenchDatabase d;
    return d;
}

QString text(sqlite3_stmt* s, int i)
{
    // The byte count is read after the text pointer, so the length is that of the UTF-8 form.
    // Passing it avoids a scan for the terminator.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}

QDateTime time(sqlite3_stmt* s, int i)
{
    const std::int64_t ms = sqlite3_column_int64(s, i);
    // A stored 0 (a NULL column also reads as 0) becomes an invalid QDateTime. Anything else is
    // taken as milliseconds since the epoch in UTC.
    return ms == 0 ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// Same row decoding as BM_BareStepLoop, returning the row count so BM_LoadAllRatio can check it.
std::size_t bareStepLoop()
{
    sqlite3* db = database().db.Handle();
    std::vector<TPlainNote> rows;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        TPlainNote n;
        n.id = sqlite3_column_int64(s, 0);
        n.remoteID = text(s, 1);
        n.remoteVersion = text(s, 2);
        n.syncOperation = sqlite3_column_int(s, 3);
        n.name = text(s, 4);
        n.isDeleted = sqlite3_column_int64(s, 5) != 0;
        n.categoryID = sqlite3_column_int64(s, 6);
        n.isStarred = sqlite3_column_int64(s, 7) != 0;
        n.contentSize = sqlite3_column_int64(s, 8);
        n.contentSummary = text(s, 9);
        n.createdTime = time(s, 10);
        n.updatedTime = time(s, 11);
        rows.push_back(std::move(n));
    }
    sqlite3_finalize(s);
    // Keeps the compiler from discarding the vector and the work that filled it.
    benchmark::DoNotOptimize(rows.data());
    return rows.size();
}

std::size_t loadAll()
{
    // A new context each call, so LoadAll always starts from an empty repository.
    TBenchContext context(database().connection);
    context.LoadAll();
    return static_cast<std::size_t>(context.GetRepository(&TBenchNote::StaticClassInfo()).Count());
}

// Both loads in turn within each iteration, so that the ratio holds even on a
// machine whose load changes during the run.
void BM_LoadAllRatio(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    // Totals in milliseconds over all iterations, divided by the iteration count only at the end.
    double bare = 0;
    double mapped = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const std::size_t a = bareStepLoop();
        auto t1 = Clock::now();
        const std::size_t b = loadAll();
        auto t2 = Clock::now();
        // SkipWithError does not leave the loop here. The timings of a bad iteration are still
        // added to the totals.
        if (a != kRows || b != kRows)
            state.SkipWithError("wrong row count");
        bare += std::chrono::duration<double, std::milli>(t1 - t0).count();
        mapped += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    state.counters["bare_ms"] = bare / state.iterations();
    state.counters["loadall_ms"] = mapped / state.iterations();
    // Both totals cover the same iterations, so this equals the ratio of the two means. The target
    // is at most 2.
    state.counters["ratio"] = mapped / bare;
}

void BM_BareStepLoop(benchmark::State& state)
{
    sqlite3* db = database().db.Handle();
    for (auto _ : state) {
        std::vector<TPlainNote> rows;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, kSelect, -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            TPlainNote n;
            n.id = sqlite3_column_int64(s, 0);
            n.remoteID = text(s, 1);
            n.remoteVersion = text(s, 2);
            n.syncOperation = sqlite3_column_int(s, 3);
            n.name = text(s, 4);
            n.isDeleted = sqlite3_column_int64(s, 5) != 0;
            n.categoryID = sqlite3_column_int64(s, 6);
            n.isStarred = sqlite3_column_int64(s, 7) != 0;
            n.contentSize = sqlite3_column_int64(s, 8);
            n.contentSummary = text(s, 9);
            n.createdTime = time(s, 10);
            n.updatedTime = time(s, 11);
            rows.push_back(std::move(n));
        }
        sqlite3_finalize(s);
        if (rows.size() != kRows)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_LoadAll(benchmark::State& state)
{
    for (auto _ : state) {
        // Constructed inside the loop, so context creation and type registration are timed
        // together with LoadAll.
        TBenchContext context(database().connection);
        context.LoadAll();
        if (context.GetRepository(&TBenchNote::StaticClassInfo()).Count() != kRows)
            state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BareUpdateLoop(benchmark::State& state)
{
    sqlite3* db = database().db.Handle();
    // Static so the round keeps counting across the repeated calls the library makes. Each run
    // then writes names the rows do not already hold.
    static int round = 0;
    for (auto _ : state) {
        ++round;
        sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
        for (int i = 1; i <= kModified; ++i) {
            // One statement per row, as the mapper makes one command per entity.
            sqlite3_stmt* s = nullptr;
            // Prepared and finalized per row to match the mapper's one command per entity. The
            // three named parameters are bound by position, in the order they appear.
            sqlite3_prepare_v2(db, "UPDATE Notes SET Name=:Name,IsStarred=:IsStarred\r\nWHERE ID=:ID", -1, &s, nullptr);
            const QByteArray name = QStringLiteral("bare %1 %2").arg(round).arg(i).toUtf8();
            // SQLITE_STATIC needs every buffer to outlive sqlite3_step. name and id live to the
            // end of the loop body, and the "1"/"0" literals are static.
            sqlite3_bind_text(s, 1, name.constData(), name.size(), SQLITE_STATIC);
            sqlite3_bind_text(s, 2, (round % 2) ? "1" : "0", 1, SQLITE_STATIC);
            // Rows 7, 14, ..., 70000: the same rows BM_SaveChanges changes.
            const QByteArray id = QByteArray::number(i * 7);
            sqlite3_bind_text(s, 3, id.constData(), id.size(), SQLITE_STATIC);
            sqlite3_step(s);
            sqlite3_finalize(s);
        }
        // All 10,000 updates share one transaction, so each iteration commits once.
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kModified);
}

void BM_SaveChanges(benchmark::State& state)
{
    // Loading happens once, outside the timing loop. Every iteration edits entities already held
    // by this context.
    TBenchContext context(database().connection);
    context.LoadAll();
    // Names stay new across the runs the library makes of this function.
    static int round = 0;
    for (auto _ : state) {
        // Finding and editing entities is untimed, so only SaveChanges is measured.
        state.PauseTiming();
        ++round;
        for (int i = 1; i <= kModified; ++i) {
            auto note = std::static_pointer_cast<TBenchNote>(context.FindOne(&TBenchNote::StaticClassInfo(), i * 7));
            note->SetName(QStringLiteral("mapped %1 %2").arg(round).arg(i));
            // round % 2 converts to bool, so IsStarred flips each round and always differs from
            // the value the previous round saved.
            note->SetIsStarred(round % 2);
        }
        state.ResumeTiming();
        // The name carries the round, so every edited entity differs from its stored row. Exactly
        // kModified rows are expected; on any other count the loop stops.
        const int rows = context.SaveChanges();
        if (rows != kModified) {
            state.SkipWithError("wrong affected row count");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kModified);
}

BENCHMARK(BM_BareStepLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// Longer minimum time, since each of its iterations runs both loads.
BENCHMARK(BM_LoadAllRatio)->Unit(benchmark::kMillisecond)->MinTime(4.0);
BENCHMARK(BM_BareUpdateLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveChanges)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // Created before any benchmark runs and alive until after Shutdown, while the benchmarks use
    // Qt types.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
