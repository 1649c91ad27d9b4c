// Indexing 10,000 note bodies with the finder's update worker against bare
// loops that read, inflate and insert the same files: "bare" stores the HTML,
// "bare_scan" also runs the note HTML scanner (as the worker must), and
// "bare_grams" besides writes the same substring postings in the same kind of
// table (as the worker also does): the same work as the finder's. The
// finder runs as a first feed of a new account ("feed": a row per note, then
// the fed marker) and as every note named changed ("changed", as saves do).
// Pauses of the worker are off: they spread a first feed out on purpose and
// would only measure the sleeping (bench_sync_firstsync --searchable times a
// first sync until every note is searchable through the real finder, pauses
// and all).
//
// A shared machine's load swings within seconds, so the sides take short
// turns rather than whole runs of 10,000: a round is five turns of the same
// 2,000 notes, and in each turn the sides run back to back, each on a fresh
// index of its own, in A B order in one turn and B A in the next. A load
// change then lands on both sides of a pair alike, and neither side always
// goes first. One untimed round comes first; every run's rows, and every
// side's postings once a round, are checked identical to every other run's.
//
// Printed: for every side against the first, the ratio of summed times (rate
// of the side over rate of the first), the median of the per-pair ratios, the
// ratio of each round, each side's time per file (wall and processor), and
// the machine load. The same side named twice (--sides=feed,feed) shows the
// harness's own spread.
//   bench_finder_index [--sides=bare_grams,feed,changed] [--rounds=10]
//                      [--turns=5] [--notes=2000] [--each]
//
// BM_BuildIndex: the substring index of 100,000 text rows (--build-notes=)
// made from scratch, as the finder makes it for an index file whose rows are
// all there (a new or outdated index): against SQLite's own full-text index
// of external content with its trigram tokenizer over the same rows, the
// plain way to index substrings. Both sides start from a copy of the same
// file, run on the finder's connection settings and end with the log copied
// into the file; they take turns (A B, then B A). Printed: the time and the
// pages each index adds to the file, and their ratios; every query of a
// table is answered by the finder's search path and checked against a scan,
// and the trigram index's wrong answers (it cannot look up fewer than three
// characters) are counted beside.
//   bench_finder_index --benchmark_filter=BuildIndex [--build-notes=100000]
//                      [--build-rounds=2]
#include "core/datafilestorage.h"
#include "core/datafilestoragebase.h"
#include "core/html.h"
#include "core/sqlite3wrap.h"
#include "finder/finddb.h"
#include "finder/gramindex.h"
#include "finder/searchdb.h"
#include "finder/updatedb.h"
#include "bench_notetext.h"
#include "ratio_reporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <fcntl.h>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// Turns per round and notes per turn (--turns=, --notes=).
int g_turns = 5;
int g_notes = 2000;
int g_rounds = 10;
bool g_each = false; // --each: every run printed as it ends
int g_buildNotes = 100000;
int g_buildRounds = 2;

const char16_t* const kChinese[] = {
    u"今天的会议讨论了项目的进度和下一步的计划。", u"搜索引擎需要为每一篇笔记建立索引。",
    u"请在周五之前把报告发给我，谢谢。", u"这个问题我们明天再继续讨论吧。",
    u"学习中文的时候要多听多说多写。", u"购物清单：牛奶、面包、鸡蛋和苹果。",
};
const char* const kEnglish[] = {
    "The meeting notes cover the roadmap for the next quarter.",
    "Remember to back up the database before the upgrade.",
    "Call the dentist on Tuesday morning about the appointment.",
    "Draft of the blog post about the new search feature.",
};

// A note body of a few kilobytes: paragraphs of Chinese and English text
// with the mark-up the editor writes.
QString noteHtml(int n)
{
    QString html = QStringLiteral("<html><head><style>p{margin:0}</style></head><body>");
    const int paragraphs = 8 + n % 17;
    for (int p = 0; p < paragraphs; ++p) {
        html += QStringLiteral("<p>");
        html += QString::fromUtf16(kChinese[(n + p) % 6]);
        html += QStringLiteral(" <b>") + QString::fromLatin1(kEnglish[(n * 3 + p) % 4]) + QStringLiteral("</b>&nbsp;");
        if (p % 3 == 0)
            html += QStringLiteral("<a href=\"https://example.com/%1\">link %1</a>").arg(n * 31 + p);
        if (p % 5 == 0)
            html += QStringLiteral("<img src=\"quexa://attachment/pic%1.png\">").arg(p);
        html += QStringLiteral(" #%1</p>").arg(n);
    }
    html += QStringLiteral("</body></html>");
    return html;
}

enum Kind { Bare, BareScan, BareGrams, Feed, Changed, kKinds };
const char* const kKindNames[kKinds] = {"bare", "bare_scan", "bare_grams", "feed", "changed"};
std::vector<Kind> g_sides = {BareGrams, Feed, Changed};

// Where one side indexes: an account's Data folder with the index file and
// the Notes folder (a link to the one folder of data files every side reads).
struct Place {
    QString notesFolder;
    QString indexPath;
    void freshIndex() const
    {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(indexPath + QString::fromLatin1(suffix));
    }
};

// The data files, saved as the program saves a body, and a place per side.
struct Corpus {
    QTemporaryDir root;
    QString notesFolder;
    std::vector<Place> places;
    explicit Corpus(size_t sides)
    {
        notesFolder = root.path() + QStringLiteral("/Notes/");
        QDir().mkpath(notesFolder);
        // A batch of files flushed together: one flush per file would take
        // minutes on a busy disk.
        for (int from = 1; from <= g_notes; from += 250) {
            qx::TDataFolderSyncBatch batch;
            std::vector<std::unique_ptr<qx::TQxDataWriterStream>> writers;
            for (int id = from; id < from + 250 && id <= g_notes; ++id) {
                const QString html = noteHtml(id);
                writers.push_back(std::make_unique<qx::TQxDataWriterStream>(
                    qx::kDataTypeNoteContent, notesFolder + QString::number(id) + QStringLiteral(".db")));
                writers.back()->Write(html.constData(), qint64(html.size()) * 2);
                writers.back()->Prepare();
            }
            batch.Flush();
            for (auto& w : writers)
                w->Publish();
        }
        for (size_t side = 0; side < sides; ++side) {
            const QString data = root.path() + QStringLiteral("/s%1/Data/").arg(side);
            QDir().mkpath(data);
            QFile::link(notesFolder, data + QStringLiteral("Notes"));
            places.push_back(Place{data + QStringLiteral("Notes/"), data + QStringLiteral("QxSearch.db")});
        }
    }
};

const Corpus& corpus()
{
    static Corpus c(g_sides.size());
    return c;
}

qint64 scalar(sqlite3* db, const char* sql)
{
    sqlite3_stmt* s = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        value = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return value;
}

// The finder's update worker over a fresh index. `feed`: the first feed of
// a new account (a row per note, then the fed marker); otherwise every note
// is named as changed, as saves do.
void workerRun(const Place& a, bool feed)
{
    qx::TFindIndexDatabase index;
    bool fed = false;
    qx::TFindIndexDatabase::PrepareIndexFile(a.indexPath, fed);
    index.SetPath(a.indexPath);
    qx::TUpdateQueue queue(index, qx::TUpdateQueue::TPauses{0, 0});
    queue.Start();
    for (int id = 1; id <= g_notes; ++id)
        queue.EnqueueUpdate(id, feed ? qx::TUpdateTask::EnsureRow : qx::TUpdateTask::IndexContent);
    if (feed)
        queue.EnqueueUpdate(0, qx::TUpdateTask::FeedComplete);
    // Rows are numbered 1, 2, 3, ... and filled in that order: the last one
    // there and filled, with no postings pending, means all are (checked in
    // full afterwards). Looked at through a connection of its own, which sees
    // only what the worker committed and never holds the worker up: the
    // shared connection's lock, held by a waiter that the scheduler of a
    // busy machine put aside, would stall the worker for its time slice.
    sqlite3* look = nullptr;
    sqlite3_open_v2(a.indexPath.toUtf8().constData(), &look, SQLITE_OPEN_READONLY, nullptr);
    // The rows are looked at again only after the worker committed.
    for (qint64 seen = -1;; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
        const qint64 version = scalar(look, "PRAGMA data_version");
        if (version == seen)
            continue;
        seen = version;
        if (scalar(look, "SELECT MAX(ID) FROM NOTECONTENT") == g_notes
            && scalar(look, "SELECT CONTENTSIZE FROM NOTECONTENT WHERE ID=(SELECT MAX(ID) FROM NOTECONTENT)") > 0
            && scalar(look, "SELECT COUNT(*) FROM NOTEGRAMPENDING") == 0)
            break;
    }
    sqlite3_close(look);
    queue.Stop();
}

// The least any indexer has to do: read each file, inflate its body, make
// text of it and insert it, all in one transaction on a plain connection
// (SQLite's own defaults: a rollback journal, synchronous FULL).
// With `scan`, the body also goes through the note HTML scanner, as the
// finder's does; with `grams`, its substring postings are written too, in
// the same transaction, to a table like the finder's.
void bareLoop(const Place& a, bool scan, bool grams)
{
    sqlite3* db = nullptr;
    sqlite3_open(a.indexPath.toUtf8().constData(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE NOTECONTENT(ID INTEGER PRIMARY KEY AUTOINCREMENT,OBJID INTEGER NOT NULL DEFAULT 0,"
                 "CONTENTTYPE INTEGER NOT NULL DEFAULT 0,CONTENTSIZE INTEGER NOT NULL DEFAULT 0,CONTENT TEXT);"
                 "CREATE INDEX IDX_OBJID ON NOTECONTENT (OBJID);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* post = nullptr;
    if (grams) {
        qx::TNoteGramIndex::RegisterTokenizer(db);
        sqlite3_exec(db, "CREATE VIRTUAL TABLE NOTEGRAM USING fts5(T, content='', detail=none, columnsize=0, tokenize='qxgram');",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO NOTEGRAM(rowid, T) VALUES (?1, ?2)", -1, &post, nullptr);
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO NOTECONTENT(OBJID,CONTENTTYPE,CONTENTSIZE,CONTENT) VALUES(?1,1,?2,?3)", -1,
                       &insert, nullptr);
    QByteArray body;
    for (int id = 1; id <= g_notes; ++id) {
        QFile file(a.notesFolder + QString::number(id) + QStringLiteral(".db"));
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        quint32 length = 0;
        std::memcpy(&length, bytes.constData() + offsetof(qx::TQxV5DataHeader, ContentLength), 4);
        body.resize(length);
        uLongf produced = length;
        uncompress(reinterpret_cast<Bytef*>(body.data()), &produced,
                   reinterpret_cast<const Bytef*>(bytes.constData() + qx::kDataHeaderSize),
                   static_cast<uLong>(bytes.size() - qx::kDataHeaderSize));
        QString html = QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), produced / 2);
        if (scan) {
            QString plain;
            qx::TContentTypes types;
            bool hasLocalUrl = false;
            qx::HtmlToText(html, plain, types, hasLocalUrl);
            html = plain;
        }
        const QByteArray text = html.toUtf8();
        sqlite3_bind_int64(insert, 1, id);
        sqlite3_bind_int64(insert, 2, bytes.size());
        sqlite3_bind_text(insert, 3, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        if (post) {
            sqlite3_bind_int64(post, 1, sqlite3_last_insert_rowid(db));
            sqlite3_bind_text(post, 2, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(post);
            sqlite3_reset(post);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(post);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void runKind(Kind kind, const Place& a)
{
    switch (kind) {
    case Bare: bareLoop(a, false, false); break;
    case BareScan: bareLoop(a, true, false); break;
    case BareGrams: bareLoop(a, true, true); break;
    case Feed: workerRun(a, true); break;
    case Changed: workerRun(a, false); break;
    case kKinds: break;
    }
}

// What an index holds, in a few numbers: its rows (ID, note, size, text) and
// its postings (every gram with every row it names), hashed in order.
struct Digest {
    std::uint64_t rows = 0;
    std::uint64_t postings = 0;
    qint64 rowCount = 0;
    qint64 postingCount = 0;
    qint64 pending = 0;
};

void mix(std::uint64_t& h, const void* data, size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
}

Digest digest(const Place& a, bool grams)
{
    Digest d;
    sqlite3* db = nullptr;
    sqlite3_open_v2(a.indexPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    d.rows = d.postings = 0xcbf29ce484222325ull;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT ID, OBJID, CONTENTSIZE, CONTENT FROM NOTECONTENT WHERE CONTENTTYPE=1 ORDER BY ID", -1, &s,
                       nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < 3; ++c) {
            const qint64 v = sqlite3_column_int64(s, c);
            mix(d.rows, &v, sizeof v);
        }
        mix(d.rows, sqlite3_column_text(s, 3), static_cast<size_t>(sqlite3_column_bytes(s, 3)));
        ++d.rowCount;
    }
    sqlite3_finalize(s);
    if (grams) {
        qx::TNoteGramIndex::RegisterTokenizer(db);
        sqlite3_exec(db, "CREATE VIRTUAL TABLE temp.V USING fts5vocab(main, NOTEGRAM, instance)", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "SELECT term, doc FROM temp.V", -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
            mix(d.postings, sqlite3_column_text(s, 0), static_cast<size_t>(sqlite3_column_bytes(s, 0)) + 1);
            const qint64 doc = sqlite3_column_int64(s, 1);
            mix(d.postings, &doc, sizeof doc);
            ++d.postingCount;
        }
        sqlite3_finalize(s);
    }
    if (scalar(db, "SELECT COUNT(*) FROM sqlite_master WHERE name='NOTEGRAMPENDING'") == 1)
        d.pending = scalar(db, "SELECT COUNT(*) FROM NOTEGRAMPENDING");
    sqlite3_close(db);
    return d;
}

double load()
{
    double one = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &one) != 1)
            one = -1;
        std::fclose(f);
    }
    return one;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string sideName(size_t i)
{
    std::string name = kKindNames[g_sides[i]];
    for (size_t j = 0; j < i; ++j)
        if (g_sides[j] == g_sides[i])
            name += '\'';
    return name;
}

void BM_Index10000Notes(benchmark::State& state)
{
    const Corpus& c = corpus();
    const size_t n = g_sides.size();
    // The sides whose index holds the same text, and those with postings.
    const auto textClass = [](Kind k) { return k == Bare ? 0 : 1; };
    const auto hasGrams = [](Kind k) { return k == BareGrams || k == Feed || k == Changed; };
    // The first run of each kind of index is what every later one must
    // equal: every run's rows, and every side's postings once a round
    // (reading them back takes longer than writing them). That long check
    // comes before a turn that one side begins in one round and the other
    // in the next: the side that runs right after it was seen to run faster.
    std::optional<std::uint64_t> rowsSeen[2];
    std::optional<std::pair<std::uint64_t, qint64>> postingsSeen;
    const auto check = [&](Kind kind, const Place& place, bool withPostings) {
        if (!hasGrams(kind))
            withPostings = false;
        const Digest d = digest(place, withPostings);
        if (d.rowCount != g_notes || d.pending != 0)
            return false;
        auto& rows = rowsSeen[textClass(kind)];
        if (!rows)
            rows = d.rows;
        if (!withPostings)
            return *rows == d.rows;
        auto& postings = postingsSeen;
        if (!postings)
            postings = std::make_pair(d.postings, d.postingCount);
        return *rows == d.rows && *postings == std::make_pair(d.postings, d.postingCount) && d.postingCount > 0;
    };
    // wall[side][turn], cpu[side][turn], over all timed rounds.
    std::vector<std::vector<double>> wall(n), cpu(n);
    const double loadBefore = load();
    std::chrono::duration<double> checking{};
    for (auto _ : state) {
        for (int round = -1; round < g_rounds; ++round) {
            for (int t = 0; t < g_turns; ++t) {
                const int turn = (round + 1) * g_turns + t;
                // Every side of a turn runs back to back on an index of its
                // own, A B one turn and B A the next; the files are removed
                // before and read back after.
                for (const Place& place : c.places)
                    place.freshIndex();
                for (size_t k = 0; k < n; ++k) {
                    const size_t side = turn % 2 ? n - 1 - k : k;
                    const double cpuStart = cpuSeconds();
                    const auto start = std::chrono::steady_clock::now();
                    runKind(g_sides[side], c.places[side]);
                    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                    const double cpuTook = cpuSeconds() - cpuStart;
                    if (g_each)
                        std::fprintf(stderr, "turn %d %s wall %.3f cpu %.3f load %.1f\n", turn, sideName(side).c_str(), took.count(), cpuTook, load());
                    if (round >= 0) {
                        wall[side].push_back(took.count());
                        cpu[side].push_back(cpuTook);
                    }
                }
                const auto checkStart = std::chrono::steady_clock::now();
                for (size_t side = 0; side < n; ++side)
                    if (!check(g_sides[side], c.places[side], t == ((turn - t + round) % 2 == 0 ? 0 : std::min(1, g_turns - 1)))) {
                        state.SkipWithError("an index differs from the other sides' or misses notes");
                        return;
                    }
                checking += std::chrono::steady_clock::now() - checkStart;
            }
        }
        double sum = 0;
        for (size_t side = 1; side < n; ++side)
            for (const double t : wall[side])
                sum += t;
        state.SetIterationTime(sum);
    }
    const double loadAfter = load();
    const auto total = [](const std::vector<double>& v, size_t from, size_t to) {
        double s = 0;
        for (size_t i = from; i < to; ++i)
            s += v[i];
        return s;
    };
    const size_t slots = wall[0].size();
    std::printf("\nload %.1f -> %.1f, %d rounds of %d turns of %d notes (checks took %.1f s)\n", loadBefore, loadAfter,
                g_rounds, g_turns, g_notes, checking.count());
    for (size_t side = 0; side < n; ++side) {
        const double files = double(slots) * g_notes;
        std::printf("%-12s wall %7.1f us/file   cpu %7.1f us/file\n", sideName(side).c_str(),
                    1e6 * total(wall[side], 0, slots) / files, 1e6 * total(cpu[side], 0, slots) / files);
        state.counters[sideName(side) + "_us_per_file"] = 1e6 * total(wall[side], 0, slots) / files;
    }
    // Rates of each side over the first's: time of the first / time of the side.
    for (size_t side = 1; side < n; ++side) {
        std::vector<double> pairs;
        for (size_t s = 0; s < slots; ++s)
            pairs.push_back(wall[0][s] / wall[side][s]);
        const double sums = total(wall[0], 0, slots) / total(wall[side], 0, slots);
        const double cpuSums = total(cpu[0], 0, slots) / total(cpu[side], 0, slots);
        const double lo = *std::min_element(pairs.begin(), pairs.end());
        const double hi = *std::max_element(pairs.begin(), pairs.end());
        std::printf("%s/%s: sums %.3f  median of pairs %.3f  (pairs %.3f..%.3f)  cpu sums %.3f  rounds",
                    sideName(side).c_str(), sideName(0).c_str(), sums, median(pairs), lo, hi, cpuSums);
        for (int r = 0; r < g_rounds; ++r) {
            const size_t from = size_t(r) * g_turns, to = from + g_turns;
            std::printf(" %.3f", total(wall[0], from, to) / total(wall[side], from, to));
        }
        std::printf("\n");
        const std::string key = sideName(side) + "/" + sideName(0);
        state.counters[key] = sums;
        state.counters[key + "_med"] = median(pairs);
    }
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAfter;
}

// --sides=a,b,..., --rounds=, --turns=, --notes= and --each, taken out before the benchmark library
// sees the arguments.
bool parseArguments(int& argc, char** argv)
{
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sides=", 0) == 0) {
            g_sides.clear();
            std::string list = arg.substr(8) + ",";
            for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
                const std::string name = list.substr(at, comma - at);
                const auto* found = std::find_if(std::begin(kKindNames), std::end(kKindNames),
                                                 [&](const char* k) { return name == k; });
                if (found == std::end(kKindNames)) {
                    std::fprintf(stderr, "unknown side %s (bare, bare_scan, bare_grams, feed, changed)\n", name.c_str());
                    return false;
                }
                g_sides.push_back(Kind(found - std::begin(kKindNames)));
            }
        } else if (arg.rfind("--rounds=", 0) == 0) {
            g_rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.rfind("--build-notes=", 0) == 0) {
            g_buildNotes = std::max(1, std::atoi(arg.c_str() + 14));
        } else if (arg.rfind("--build-rounds=", 0) == 0) {
            g_buildRounds = std::max(1, std::atoi(arg.c_str() + 15));
        } else if (arg == "--each") {
            g_each = true;
        } else if (arg.rfind("--turns=", 0) == 0) {
            g_turns = std::max(1, std::atoi(arg.c_str() + 8));
        } else if (arg.rfind("--notes=", 0) == 0) {
            g_notes = std::max(1, std::atoi(arg.c_str() + 8));
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    if (g_sides.size() < 2) {
        std::fprintf(stderr, "name at least two sides\n");
        return false;
    }
    return true;
}

// The rows both index builds start from: a finder's index file with every
// note's text and no substring index yet.
struct BuildCorpus {
    QTemporaryDir root;
    QString templatePath;
    BuildCorpus()
    {
        templatePath = root.path() + QStringLiteral("/template.db");
        bool fed = false;
        qx::TFindIndexDatabase::PrepareIndexFile(templatePath, fed);
        sqlite3* db = nullptr;
        sqlite3_open(templatePath.toUtf8().constData(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO NOTECONTENT(OBJID,CONTENTTYPE,CONTENTSIZE,CONTENT) VALUES(?1,1,?2,?3)", -1,
                           &insert, nullptr);
        const qxbench::NoteVocabulary vocabulary;
        for (int id = 1; id <= g_buildNotes; ++id) {
            const QByteArray text = vocabulary.text(id).toUtf8();
            sqlite3_bind_int64(insert, 1, id);
            sqlite3_bind_int64(insert, 2, text.size() * 2 + 128);
            sqlite3_bind_text(insert, 3, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    // A fresh copy for one side; answers its pages in use.
    qint64 copyTo(const QString& path) const
    {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(path + QString::fromLatin1(suffix));
        QFile::copy(templatePath, path);
        return usedPages(path);
    }
    static qint64 usedPages(const QString& path)
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        const qint64 pages = scalar(db, "PRAGMA page_count") - scalar(db, "PRAGMA freelist_count");
        sqlite3_close(db);
        return pages;
    }
};

// The finder's way: the index attached to the connection the finder opens
// (which marks every row pending), then idle turns of the worker, each a
// transaction bringing a chunk of rows up to date, and the log copied into
// the file at the end, as the worker does once it runs out of work.
bool buildGrams(const QString& path)
{
    qx::TFindIndexDatabase index;
    index.SetPath(path);
    qx::TSQLite3Database* db = index.GetIndexDatabase();
    if (!db || !index.GramIndexReady())
        return false;
    sqlite3* h = db->Handle();
    for (;;) {
        sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        const int taken = qx::TNoteGramIndex::Drain(h, qx::TUpdateQueue::kIdleDrainChunk);
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        if (taken == qx::TNoteGramIndex::kDrainFailed)
            return false;
        if (taken == 0)
            break;
    }
    return sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

// SQLite's own: a full-text table over the text rows with the trigram
// tokenizer, kept by triggers as external content must be, filled by its
// rebuild command in one transaction, on the same connection settings.
bool buildTrigram(const QString& path)
{
    sqlite3* h = nullptr;
    sqlite3_open(path.toUtf8().constData(), &h);
    bool ok = sqlite3_exec(h,
                           "PRAGMA secure_delete=ON; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                           "PRAGMA wal_autocheckpoint=16384; PRAGMA journal_size_limit=8388608;"
                           "BEGIN IMMEDIATE;"
                           "CREATE VIRTUAL TABLE NOTETRIGRAM USING fts5(CONTENT, content='NOTECONTENT', "
                           "content_rowid='ID', tokenize='trigram');"
                           "CREATE TRIGGER NOTETRIGRAM_AI AFTER INSERT ON NOTECONTENT BEGIN "
                           "INSERT INTO NOTETRIGRAM(rowid, CONTENT) VALUES (new.ID, new.CONTENT); END;"
                           "CREATE TRIGGER NOTETRIGRAM_AD AFTER DELETE ON NOTECONTENT BEGIN "
                           "INSERT INTO NOTETRIGRAM(NOTETRIGRAM, rowid, CONTENT) VALUES ('delete', old.ID, old.CONTENT); END;"
                           "CREATE TRIGGER NOTETRIGRAM_AU AFTER UPDATE ON NOTECONTENT BEGIN "
                           "INSERT INTO NOTETRIGRAM(NOTETRIGRAM, rowid, CONTENT) VALUES ('delete', old.ID, old.CONTENT);"
                           "INSERT INTO NOTETRIGRAM(rowid, CONTENT) VALUES (new.ID, new.CONTENT); END;"
                           "INSERT INTO NOTETRIGRAM(NOTETRIGRAM) VALUES ('rebuild');"
                           "COMMIT;",
                           nullptr, nullptr, nullptr)
              == SQLITE_OK;
    ok = ok && sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(h);
    return ok;
}

// The notes that hold `words`, by the plain scan of the rows.
std::vector<qint64> scanAnswer(sqlite3* db, const QString& words)
{
    std::vector<qint64> ids;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT ID FROM NOTECONTENT WHERE CONTENT LIKE ?1 ESCAPE '\\' ORDER BY ID", -1, &s, nullptr);
    const QByteArray pattern = qx::TSearchQueue::LikePattern(words).toUtf8();
    sqlite3_bind_text(s, 1, pattern.constData(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    return ids;
}

// The finder's answer: the substring index's candidates, through the same LIKE.
std::optional<std::vector<qint64>> gramAnswer(sqlite3* db, const QString& words)
{
    const auto candidates = qx::TNoteGramIndex::Candidates(db, words, g_buildNotes);
    if (!candidates)
        return std::nullopt;
    std::vector<qint64> ids;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT 1 FROM NOTECONTENT WHERE ID=?1 AND CONTENT LIKE ?2 ESCAPE '\\'", -1, &s, nullptr);
    const QByteArray pattern = qx::TSearchQueue::LikePattern(words).toUtf8();
    for (const std::int64_t id : *candidates) {
        sqlite3_bind_int64(s, 1, id);
        sqlite3_bind_text(s, 2, pattern.constData(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW)
            ids.push_back(id);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    return ids;
}

// The trigram index's answer (a phrase of the words, as its documentation
// has substring queries asked).
std::vector<qint64> trigramAnswer(sqlite3* db, const QString& words)
{
    std::vector<qint64> ids;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid FROM NOTETRIGRAM WHERE NOTETRIGRAM MATCH ?1 ORDER BY rowid", -1, &s, nullptr);
    const QByteArray phrase = (QLatin1Char('"') + QString(words).replace(QLatin1Char('"'), QStringLiteral("\"\""))
                               + QLatin1Char('"')).toUtf8();
    sqlite3_bind_text(s, 1, phrase.constData(), static_cast<int>(phrase.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(s) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    return ids;
}

void BM_BuildIndex(benchmark::State& state)
{
    static const BuildCorpus c;
    const QString gramPath = c.root.path() + QStringLiteral("/grams/Data/QxSearch.db");
    const QString trigramPath = c.root.path() + QStringLiteral("/trigram.db");
    QDir().mkpath(QFileInfo(gramPath).path());
    std::vector<double> gramTimes, trigramTimes, gramCpu, trigramCpu;
    qint64 gramPages = 0, trigramPages = 0, pageSize = 0;
    for (auto _ : state) {
        for (int round = 0; round < g_buildRounds; ++round) {
            for (int k = 0; k < 2; ++k) {
                const bool grams = (k == 0) == (round % 2 == 0);
                const QString& path = grams ? gramPath : trigramPath;
                const qint64 before = c.copyTo(path);
                const double cpuStart = cpuSeconds();
                const auto start = std::chrono::steady_clock::now();
                const bool ok = grams ? buildGrams(path) : buildTrigram(path);
                const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                (grams ? gramCpu : trigramCpu).push_back(cpuSeconds() - cpuStart);
                if (!ok) {
                    state.SkipWithError("an index build failed");
                    return;
                }
                (grams ? gramTimes : trigramTimes).push_back(took.count());
                (grams ? gramPages : trigramPages) = BuildCorpus::usedPages(path) - before;
                if (g_each)
                    std::fprintf(stderr, "round %d %s %.3f s load %.1f\n", round, grams ? "grams" : "trigram", took.count(), load());
            }
        }
        double sum = 0;
        for (const double t : gramTimes)
            sum += t;
        state.SetIterationTime(sum);
    }
    // The answers, from the last build of each side.
    // Runs of one, two and three Chinese characters and of ASCII from a few
    // notes' own text (common and rare), and words of the notes' patterns.
    const qxbench::NoteVocabulary vocabulary;
    std::vector<QString> queries = {vocabulary.chinese[0], vocabulary.chinese[5], vocabulary.chinese[900],
                                    QStringLiteral("the"), QStringLiteral("ka"), QStringLiteral("e"),
                                    QStringLiteral("file_name_3"), QStringLiteral("100%"), QStringLiteral("Done 100"),
                                    QStringLiteral("#4711"), QStringLiteral("zzqx"), QStringLiteral("The")};
    for (const int note : {7, 4711, g_buildNotes / 2}) {
        const QString text = vocabulary.text(note);
        for (const int length : {1, 2, 3})
            queries.push_back(text.mid(3, length));
        queries.push_back(text.mid(text.indexOf(QStringLiteral("。 ")) + 2, 2));
        queries.push_back(text.mid(text.indexOf(QStringLiteral("。 ")) + 4, 5));
    }
    sqlite3* g = nullptr;
    sqlite3* t = nullptr;
    sqlite3_open_v2(gramPath.toUtf8().constData(), &g, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_open_v2(trigramPath.toUtf8().constData(), &t, SQLITE_OPEN_READONLY, nullptr);
    qx::TNoteGramIndex::RegisterTokenizer(g);
    pageSize = scalar(g, "PRAGMA page_size");
    // The postings' own bytes, without the room of their pages.
    const qint64 gramBytes = scalar(g, "SELECT SUM(length(block)) FROM NOTEGRAM_data");
    const qint64 trigramBytes = scalar(t, "SELECT SUM(length(block)) FROM NOTETRIGRAM_data");
    int trigramWrong = 0, looked = 0;
    for (const QString& words : queries) {
        const std::vector<qint64> expected = scanAnswer(g, words);
        const auto found = gramAnswer(g, words);
        if (found && *found != expected) {
            std::printf("substring index wrong for \"%s\"\n", words.toUtf8().constData());
            state.SkipWithError("the substring index answered a query differently from the scan");
            break;
        }
        looked += found ? 1 : 0;
        if (trigramAnswer(t, words) != expected) {
            ++trigramWrong;
            std::printf("trigram index wrong for \"%s\": %zu notes, the scan %zu\n", words.toUtf8().constData(),
                        trigramAnswer(t, words).size(), expected.size());
        }
    }
    sqlite3_close(g);
    sqlite3_close(t);
    const auto sum = [](const std::vector<double>& v) {
        double s = 0;
        for (const double x : v)
            s += x;
        return s;
    };
    const double gramTime = sum(gramTimes) / double(gramTimes.size());
    const double trigramTime = sum(trigramTimes) / double(trigramTimes.size());
    std::printf("\n%d notes, %d rounds: substring index %.2f s, %.1f MB; trigram index %.2f s, %.1f MB\n", g_buildNotes,
                g_buildRounds, gramTime, double(gramPages * pageSize) / 1e6, trigramTime, double(trigramPages * pageSize) / 1e6);
    std::printf("postings blocks: substring index %.1f MB, trigram index %.1f MB\n", double(gramBytes) / 1e6,
                double(trigramBytes) / 1e6);
    std::printf("substring/trigram: time %.3f (rounds", gramTime / trigramTime);
    for (size_t i = 0; i < gramTimes.size() && i < trigramTimes.size(); ++i)
        std::printf(" %.3f", gramTimes[i] / trigramTimes[i]);
    std::printf("), processor time %.3f, size %.3f; %d of %zu queries through the index, all as the scan; trigram index wrong on %d\n",
                sum(gramCpu) / sum(trigramCpu), double(gramPages) / double(trigramPages), looked, queries.size(), trigramWrong);
    state.counters["time_ratio"] = gramTime / trigramTime;
    state.counters["cpu_ratio"] = sum(gramCpu) / sum(trigramCpu);
    state.counters["size_ratio"] = double(gramPages) / double(trigramPages);
    state.counters["grams_MB"] = double(gramPages * pageSize) / 1e6;
    state.counters["trigram_MB"] = double(trigramPages * pageSize) / 1e6;
    state.counters["trigram_wrong"] = trigramWrong;
}

} // namespace

BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Index10000Notes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    if (!parseArguments(argc, argv))
        return 2;
    corpus(); // the files are made before anything is timed
    return qxbench::RunWithRatios(argc, argv, {});
}
