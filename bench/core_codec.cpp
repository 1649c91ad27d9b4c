// The encrypted database against a plain one (SQLite's own file access, no
// shim), the same work on the same rows, interleaved in one run:
//   point lookups: 20,000 look-ups by key, each its own statement (and so
//     its own read transaction, which rereads page 1's change counter);
//   scan: every row read through a page cache of 16 pages;
//   small transactions: 300 transactions of one update and one insert
//     (synchronous=OFF on both sides, so that the cipher and not the disk is
//     measured; the durability of the two sides is the same either way), and
//     40 more with every commit synced (synchronous=FULL, both sides);
//   bulk: 20,000 rows inserted into a new database, then scanned.
// Both databases hold the same rows and are set up alike (4096-byte pages,
// rollback journal, temporary data in memory, the same cache size, no memory
// mapping: an encrypted file cannot be mapped). Both sides run a whole pass
// untimed first, so neither pays the other's warm-up; then the work is cut
// into short slices (400 lookups, 2,000 rows, 10 transactions) that the two
// sides take in turn, each slice's results compared between the sides (the
// transactions' outside the timed part, after each pass). Each side's wall
// time and its thread's processor time (user and kernel, which is where the
// page reads go) are summed over all slices and both ratios reported, with
// the median of the slice pairs' ratios and the processor-time ratio of each
// quarter of the run (the run's own spread). On a loaded machine the
// processor time is the steadier of the two.
// "--sides=plain,plain" or "--sides=encrypted,encrypted" gives both sides
// files of one kind, set up alike: how far apart the harness puts equal work.
#include "core/sqlitecodec.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const std::string kKey = "bench-key-material";

// Whether each side's file is encrypted: plain against encrypted, unless
// "--sides=plain,plain" or "--sides=encrypted,encrypted" runs the harness
// against itself (two files of one kind, set up alike), which shows how far
// apart it puts two sides doing the same work.
bool gEncrypted[2] = {false, true};
constexpr int kRows = 30000; // about 9 MB: more pages than any cache involved
using Clock = std::chrono::steady_clock;

struct TConnection {
    sqlite3* db = nullptr;
    TConnection(const QString& path, bool encrypted, int cacheSize)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            encrypted ? qx::CodecVfsName() : nullptr)
            != SQLITE_OK)
            std::abort();
        if (encrypted)
            qx::CodecKey(db, kKey.data(), int(kKey.size()));
        exec("PRAGMA cache_size=" + std::to_string(cacheSize));
        // The encrypted side has to keep temporary data in memory and cannot
        // map its file; the plain side is set the same way.
        exec("PRAGMA temp_store=MEMORY");
        exec("PRAGMA mmap_size=0");
    }
    std::string text(const std::string& sql)
    {
        sqlite3_stmt* s = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return out;
    }
    // A statement prepared once per connection and kept, as the system's
    // own connections keep theirs.
    sqlite3_stmt* statement(const char* sql)
    {
        sqlite3_stmt*& s = statements[sql];
        if (!s && sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
            std::abort();
        }
        return s;
    }
    ~TConnection()
    {
        for (const auto& [sql, s] : statements)
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
    std::map<std::string, sqlite3_stmt*> statements;
    void exec(const std::string& sql)
    {
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
            std::abort();
        }
    }
};

// The same rows in both files.
void fill(TConnection& c, int rows)
{
    c.exec("CREATE TABLE Notes(ID INTEGER PRIMARY KEY, Name TEXT, Body TEXT)");
    c.exec("BEGIN");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(c.db, "INSERT INTO Notes(ID, Name, Body) VALUES(?1, ?2, ?3)", -1, &s, nullptr);
    const std::string body = std::string(200, 'n') + "笔记";
    for (int i = 1; i <= rows; ++i) {
        const std::string name = "note " + std::to_string(i);
        sqlite3_bind_int64(s, 1, i);
        sqlite3_bind_text(s, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, body.c_str(), int(body.size()), SQLITE_STATIC);
        sqlite3_step(s);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    c.exec("COMMIT");
}

// A file just written sits in memory in the pieces it was written in, laid
// out however the kernel found room at the time, and the cost of reading it
// back varies with that from file to file (two plain files measured against
// each other came out as much as 6% apart in one run and the other way round
// in the next). Dropped from memory once written and read back, both files
// come back alike, through the kernel's own reading.
void dropFromMemory(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fdatasync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        std::abort();
    // Read back whole at once, so that no workload (whichever runs first)
    // waits for the disk.
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

// The two files, and one long-lived connection to each with a page cache of
// 16 pages, so that the workloads are bound by pages coming through the file
// (and, on the encrypted side, through the codec) as the system's own
// long-lived connections are.
struct TFiles {
    QTemporaryDir dir;
    QString paths[2] = {dir.filePath(QStringLiteral("side0.db")), dir.filePath(QStringLiteral("side1.db"))};
    std::unique_ptr<TConnection> connections[2];
    TFiles()
    {
        for (const int side : {0, 1}) {
            {
                TConnection c(path(side), gEncrypted[side], 2000);
                fill(c, kRows);
            }
            dropFromMemory(path(side));
            connections[side] = std::make_unique<TConnection>(path(side), gEncrypted[side], 16);
            connections[side]->exec("PRAGMA synchronous=OFF");
        }
        for (const char* pragma : {"PRAGMA page_size", "PRAGMA journal_mode", "PRAGMA cache_size", "PRAGMA temp_store",
                                   "PRAGMA synchronous", "PRAGMA mmap_size", "PRAGMA locking_mode"}) {
            if (connections[0]->text(pragma) != connections[1]->text(pragma)) {
                std::fprintf(stderr, "%s differs between the two sides\n", pragma);
                std::abort();
            }
        }
    }
    const QString& path(int side) const { return paths[side]; }
    TConnection& connection(int side) { return *connections[side]; }
};

TFiles& files()
{
    static TFiles f;
    return f;
}

// Each workload is cut into short slices, run side by side (see interleaved);
// slice `slice` is the same work on both sides.
constexpr int kLookupsPerSlice = 400;
constexpr int kRowsPerScanSlice = 2000;
constexpr int kTransactionsPerSlice = 10;
constexpr int kSyncedTransactionsPerSlice = 4;

std::uint64_t pointLookups(int side, int slice)
{
    TConnection& c = files().connection(side);
    sqlite3_stmt* s = c.statement("SELECT Name, length(Body) FROM Notes WHERE ID = ?1");
    std::mt19937 random(42 + slice);
    std::uniform_int_distribution<int> id(1, kRows);
    std::uint64_t sum = 0;
    for (int i = 0; i < kLookupsPerSlice; ++i) {
        sqlite3_bind_int64(s, 1, id(random));
        if (sqlite3_step(s) == SQLITE_ROW)
            sum = sum * 31 + std::uint64_t(sqlite3_column_bytes(s, 0)) + std::uint64_t(sqlite3_column_int(s, 1));
        sqlite3_reset(s);
    }
    return sum;
}

// Every row, a range of keys a slice (the last one open-ended), so that a
// pass of all slices reads the whole table in order.
constexpr int kScanSlices = kRows / kRowsPerScanSlice;
std::uint64_t scan(int side, int slice)
{
    TConnection& c = files().connection(side);
    const int part = slice % kScanSlices;
    sqlite3_stmt* s = part + 1 < kScanSlices ? c.statement("SELECT ID, Name, Body FROM Notes WHERE ID >= ?1 AND ID < ?2")
                                             : c.statement("SELECT ID, Name, Body FROM Notes WHERE ID >= ?1");
    sqlite3_bind_int64(s, 1, 1 + std::int64_t(part) * kRowsPerScanSlice);
    if (part + 1 < kScanSlices)
        sqlite3_bind_int64(s, 2, 1 + std::int64_t(part + 1) * kRowsPerScanSlice);
    std::uint64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
        sum += std::uint64_t(sqlite3_column_int64(s, 0)) + std::uint64_t(sqlite3_column_bytes(s, 1))
            + std::uint64_t(sqlite3_column_bytes(s, 2));
    sqlite3_reset(s);
    return sum;
}

std::uint64_t smallTransactionsOf(int side, int slice, int count, const char* label)
{
    TConnection& c = files().connection(side);
    sqlite3_stmt* update = c.statement("UPDATE Notes SET Name = ?2 WHERE ID = ?1");
    sqlite3_stmt* insert = c.statement("INSERT INTO Notes(Name, Body) VALUES(?1, 'added')");
    std::mt19937 random(7 + slice);
    std::uniform_int_distribution<int> id(1, kRows);
    for (int i = 0; i < count; ++i) {
        const std::string name = std::string(label) + " " + std::to_string(slice) + " " + std::to_string(i);
        c.exec("BEGIN");
        sqlite3_bind_int64(update, 1, id(random));
        sqlite3_bind_text(update, 2, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_step(update);
        sqlite3_reset(update);
        sqlite3_bind_text(insert, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        c.exec("COMMIT");
    }
    return 0;
}

std::uint64_t smallTransactions(int side, int slice)
{
    return smallTransactionsOf(side, slice, kTransactionsPerSlice, "edited");
}

// The same transactions with the durability the system's databases keep
// (every commit synced to the disk): what a user's edits actually cost.
std::uint64_t durableTransactions(int side, int slice)
{
    TConnection& c = files().connection(side);
    c.exec("PRAGMA synchronous=FULL");
    smallTransactionsOf(side, slice, kSyncedTransactionsPerSlice, "synced");
    c.exec("PRAGMA synchronous=OFF");
    return 0;
}

// Every row's name, checked after the timed part (a scan of its own would
// otherwise be timed with the transactions).
std::uint64_t namesAfterTransactions(int side)
{
    TConnection& c = files().connection(side);
    sqlite3_stmt* s = c.statement("SELECT count(*), total(length(Name)) FROM Notes");
    sqlite3_step(s);
    const std::uint64_t sum = std::uint64_t(sqlite3_column_int64(s, 0)) * 1000003u + std::uint64_t(sqlite3_column_double(s, 1));
    sqlite3_reset(s);
    return sum;
}

std::uint64_t bulk(int side, int)
{
    const QString path = files().dir.filePath(side ? QStringLiteral("bulk1.db") : QStringLiteral("bulk0.db"));
    QFile::remove(path);
    {
        TConnection c(path, gEncrypted[side], 2000);
        fill(c, 20000);
    }
    TConnection c(path, gEncrypted[side], 100);
    sqlite3_stmt* s = c.statement("SELECT ID, Name, Body FROM Notes");
    std::uint64_t sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
        sum += std::uint64_t(sqlite3_column_int64(s, 0)) + std::uint64_t(sqlite3_column_bytes(s, 2));
    return sum;
}

struct TRatios {
    double wall;
    double processor;
    double medianWall;
    double medianProcessor;
    double lowProcessor; // the lowest and highest of the run's quarters
    double highProcessor;
    int slices;
    // Processor time per unit of work (microseconds): the difference is
    // what the codec adds, which stays put where the ratio moves with the
    // cost of the rest (the kernel's file system work varies from run to
    // run on a shared machine, on both sides alike).
    double side0Us;
    double side1Us;
    const char* unit;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
std::map<std::string, TRatios> gRatios;

double threadProcessorMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Each benchmark iteration is one pass of `slices` slices. The two sides take
// turns slice by slice, in the order A B, B A, A B, ... so that what drifts on
// a shared machine (load, clock speed, the other tenants' use of the caches)
// lands on both alike and neither side always goes first; a slice is short
// (a few milliseconds) so that there is little time to drift in. `work`
// returns its result, or 0 when `check` (untimed, after each pass) gives it;
// the two sides' results must be equal slice by slice.
void interleaved(benchmark::State& state, const char* name, std::uint64_t (*work)(int, int), int slices, int unitsPerPass,
                 const char* unit, std::uint64_t (*check)(int) = nullptr)
{
    files();
    const auto result = [&](int side, std::uint64_t worked) { return check ? check(side) : worked; };
    // Untimed, both: a whole pass each, so both start warm.
    for (int k = 0; k < slices; ++k) {
        if (work(0, -1 - k) != work(1, -1 - k)) {
            state.SkipWithError("the two sides' results differ");
            return;
        }
    }
    if (result(0, 0) != result(1, 0)) {
        state.SkipWithError("the two sides' results differ");
        return;
    }
    double ms[2] = {0, 0};
    double cpu[2] = {0, 0};
    // Each slice's pair ran back to back: the median of their ratios shrugs
    // off the bursts of a shared machine that land on one side only.
    std::vector<double> pairs, cpuPairs, cpuOf[2];
    int slice = 0;
    for (auto _ : state) {
        for (int k = 0; k < slices; ++k, ++slice) {
            const int first = slice % 2;
            std::uint64_t results[2] = {0, 0};
            double pairMs[2] = {0, 0};
            double pairCpu[2] = {0, 0};
            for (const int side : {first, 1 - first}) {
                const double c0 = threadProcessorMs();
                const auto t0 = Clock::now();
                results[side] = work(side, slice);
                pairMs[side] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
                pairCpu[side] = threadProcessorMs() - c0;
            }
            if (results[0] != results[1]) {
                state.SkipWithError("the two sides' results differ");
                return;
            }
            for (const int side : {0, 1}) {
                ms[side] += pairMs[side];
                cpu[side] += pairCpu[side];
                cpuOf[side].push_back(pairCpu[side]);
            }
            pairs.push_back(pairMs[1] / pairMs[0]);
            cpuPairs.push_back(pairCpu[1] / pairCpu[0]);
        }
        if (check) {
            state.PauseTiming();
            const bool same = check(0) == check(1);
            state.ResumeTiming();
            if (!same) {
                state.SkipWithError("the two sides' results differ");
                return;
            }
        }
    }
    // The run's own spread: its processor-time ratio over each quarter of
    // the slices.
    double low = 1e9, high = 0;
    const std::size_t quarter = cpuPairs.size() / 4;
    for (std::size_t q = 0; quarter > 0 && q < 4; ++q) {
        double sum[2] = {0, 0};
        for (std::size_t i = q * quarter; i < (q + 1) * quarter; ++i)
            for (const int side : {0, 1})
                sum[side] += cpuOf[side][i];
        low = std::min(low, sum[1] / sum[0]);
        high = std::max(high, sum[1] / sum[0]);
    }
    const double n = double(state.iterations());
    state.counters["side0_ms"] = ms[0] / n;
    state.counters["side1_ms"] = ms[1] / n;
    state.counters["ratio"] = ms[1] / ms[0];
    state.counters["cpu_ratio"] = cpu[1] / cpu[0];
    state.counters["median_ratio"] = median(pairs);
    state.counters["median_cpu_ratio"] = median(cpuPairs);
    const double units = n * unitsPerPass / 1000.0;
    gRatios[name] = {ms[1] / ms[0], cpu[1] / cpu[0], median(pairs), median(cpuPairs), quarter ? low : 0, quarter ? high : 0,
                     int(cpuPairs.size()), cpu[0] / units, cpu[1] / units, unit};
}

// A pass: 20,000 lookups; the whole table; 300 transactions; 40 synced ones;
// one bulk insert and scan (not sliced: it makes its own file).
void BM_PointLookups(benchmark::State& state)
{
    interleaved(state, "point lookups", &pointLookups, 20000 / kLookupsPerSlice, 20000, "lookup");
}
void BM_Scan(benchmark::State& state) { interleaved(state, "scan", &scan, kScanSlices, 1, "pass over the table"); }
void BM_SmallTransactions(benchmark::State& state)
{
    interleaved(state, "small transactions", &smallTransactions, 300 / kTransactionsPerSlice, 300, "transaction",
                &namesAfterTransactions);
}
void BM_DurableTransactions(benchmark::State& state)
{
    interleaved(state, "small transactions, synced commits", &durableTransactions, 40 / kSyncedTransactionsPerSlice, 40,
                "transaction", &namesAfterTransactions);
}
void BM_BulkInsertAndScan(benchmark::State& state) { interleaved(state, "bulk insert and scan", &bulk, 1, 1, "pass"); }

} // namespace

BENCHMARK(BM_PointLookups)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SmallTransactions)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_DurableTransactions)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_BulkInsertAndScan)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--sides=", 0) != 0) {
            rest.push_back(argv[i]);
            continue;
        }
        const std::string v = a.substr(8);
        if (v != "plain,encrypted" && v != "plain,plain" && v != "encrypted,encrypted") {
            std::fprintf(stderr, "--sides= takes plain,encrypted, plain,plain or encrypted,encrypted\n");
            return 2;
        }
        gEncrypted[0] = v.rfind("encrypted", 0) == 0;
        gEncrypted[1] = v.find(",encrypted") != std::string::npos;
    }
    argc = int(rest.size());
    argv = rest.data();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [what, ratio] : gRatios) {
        std::printf("ratio side 1 / side 0 (%s / %s), %s = %.3f (processor time %.3f, its quarters %.3f-%.3f; "
                    "median of %d slice pairs %.3f, processor time %.3f)\n",
                    gEncrypted[1] ? "encrypted" : "plain", gEncrypted[0] ? "encrypted" : "plain", what.c_str(), ratio.wall,
                    ratio.processor, ratio.lowProcessor, ratio.highProcessor, ratio.slices, ratio.medianWall, ratio.medianProcessor);
        std::printf("processor time per %s, %s: side 0 %.2f us, side 1 %.2f us, difference %.2f us\n", ratio.unit, what.c_str(),
                    ratio.side0Us, ratio.side1Us, ratio.side1Us - ratio.side0Us);
    }
    return 0;
}
