// Search latency over an index of 100,000 notes: the finder's search query
// (parsing the request, the query with its escaped pattern, the answer text)
// against a bare LIKE query on the same table, for a two-character Chinese
// word and an ASCII word. The two run in turns within one benchmark; the
// counters give the median and the 95th percentile of each in milliseconds
// and their ratios.
#include "core/sqlite3wrap.h"
#include "finder/finddb.h"
#include "finder/searchdb.h"
#include "ratio_reporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <sqlite3.h>
#include <vector>

namespace {

constexpr int kNotes = 100000;
constexpr int kSearches = 40;

const char16_t* const kChinese[] = {
    u"今天讨论了项目的进度和下一步的计划。", u"搜索引擎需要为每一篇笔记建立索引。",
    u"请在周五之前把报告发给我，谢谢。", u"这个问题我们明天再继续讨论吧。",
    u"学习中文的时候要多听多说多写。", u"购物清单：牛奶、面包、鸡蛋和苹果。",
    u"周一上午十点开会，请准时参加。", // holds the word searched for: 开会
};
const char* const kEnglish[] = {
    "The roadmap for the next quarter is in the shared folder.",
    "Remember to back up the database before the upgrade.",
    "Call the dentist on Tuesday morning about the appointment.", // holds: dentist
    "Draft of the blog post about the new search feature.",
    "Buy milk, bread, eggs and apples on the way home.",
};

// A note's plain text of a few hundred characters; about one note in seven
// holds the Chinese word and one in five the ASCII one.
QString noteText(int n)
{
    QString text;
    const int sentences = 3 + n % 6;
    for (int s = 0; s < sentences; ++s) {
        static const int kOtherEnglish[] = {0, 1, 3, 4};
        text += QString::fromUtf16(s == 0 && n % 7 == 0 ? kChinese[6] : kChinese[(n + s) % 6]);
        text += QLatin1Char(' ');
        text += QString::fromLatin1(s == 0 && n % 5 == 0 ? kEnglish[2] : kEnglish[kOtherEnglish[(n + s) % 4]]);
        text += QLatin1Char(' ');
    }
    return text + QString::number(n);
}

struct Index {
    QTemporaryDir root;
    QString path;
    Index()
    {
        QDir().mkpath(root.path() + QStringLiteral("/Data"));
        path = root.path() + QStringLiteral("/Data/QxSearch.db");
        bool fed = false;
        qx::TFindIndexDatabase::PrepareIndexFile(path, fed);
        qx::TSQLite3Database db;
        db.Open(path);
        db.BeginTransaction();
        auto insert = db.Prepare(
            QStringLiteral("INSERT INTO NOTECONTENT(OBJID, CONTENTTYPE, CONTENTSIZE, CONTENT) VALUES (?1,1,?2,?3)"));
        for (int id = 1; id <= kNotes; ++id) {
            const QString text = noteText(id);
            insert->BindUnicodeText(1, QString::number(id));
            insert->BindUnicodeText(2, QString::number(text.size() * 2 + 128));
            insert->BindUnicodeText(3, text);
            insert->Step();
            insert->Reset();
            insert->ClearBindings();
        }
        insert.reset();
        db.Commit();
        db.Close();
    }
};

const Index& index()
{
    static Index i;
    return i;
}

// The median and the 95th percentile of a set of times.
double percentile(std::vector<double> ms, double p)
{
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * p))];
}

// The finder's search as its worker runs it: the request text parsed, the
// query over the shared connection, the answer text built.
qint64 finderSearch(qx::TFindIndexDatabase& db, const QString& words)
{
    auto task = qx::TSearchQueue::ParseRequest(QStringLiteral("1;;") + words, 1);
    qx::TSearchQueue::RunSearchQuery(db, *task);
    return task->SearchResult.count(QLatin1Char(','));
}

// The least a search can do: one LIKE query on a plain connection.
qint64 bareSearch(sqlite3* db, const QByteArray& pattern)
{
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT OBJID FROM NOTECONTENT WHERE CONTENT LIKE ?1", -1, &query, nullptr);
    sqlite3_bind_text(query, 1, pattern.constData(), static_cast<int>(pattern.size()), SQLITE_STATIC);
    qint64 rows = 0;
    while (sqlite3_step(query) == SQLITE_ROW)
        rows += sqlite3_column_int64(query, 0) != 0;
    sqlite3_finalize(query);
    return rows;
}

// Each iteration runs both searches, in turns of order, so that both see
// the same load of a shared machine; the iteration's time is the finder's.
void searchPair(benchmark::State& state, const QString& words)
{
    qx::TFindIndexDatabase finderDb;
    finderDb.SetPath(index().path);
    sqlite3* bareDb = nullptr;
    sqlite3_open(index().path.toUtf8().constData(), &bareDb);
    const QByteArray pattern = (QLatin1Char('%') + words + QLatin1Char('%')).toUtf8();
    // A first search of each brings the file into the cache.
    const qint64 expected = bareSearch(bareDb, pattern);
    if (finderSearch(finderDb, words) != expected)
        state.SkipWithError("the finder found other notes than the bare query");

    std::vector<double> finderMs, bareMs;
    auto timed = [](std::vector<double>& into, auto&& search) {
        const auto start = std::chrono::steady_clock::now();
        search();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        into.push_back(took.count());
        return took.count();
    };
    bool finderFirst = false;
    for (auto _ : state) {
        double finderTook = 0;
        finderFirst = !finderFirst;
        if (finderFirst)
            finderTook = timed(finderMs, [&] { finderSearch(finderDb, words); });
        timed(bareMs, [&] { bareSearch(bareDb, pattern); });
        if (!finderFirst)
            finderTook = timed(finderMs, [&] { finderSearch(finderDb, words); });
        state.SetIterationTime(finderTook / 1000.0);
    }
    sqlite3_close(bareDb);
    state.counters["found"] = static_cast<double>(expected);
    state.counters["finder_median_ms"] = percentile(finderMs, 0.5);
    state.counters["bare_median_ms"] = percentile(bareMs, 0.5);
    state.counters["finder_p95_ms"] = percentile(finderMs, 0.95);
    state.counters["bare_p95_ms"] = percentile(bareMs, 0.95);
    state.counters["median_ratio"] = percentile(finderMs, 0.5) / percentile(bareMs, 0.5);
    state.counters["p95_ratio"] = percentile(finderMs, 0.95) / percentile(bareMs, 0.95);
}

void BM_SearchChineseWord(benchmark::State& state) { searchPair(state, QStringLiteral("开会")); }
void BM_SearchAsciiWord(benchmark::State& state) { searchPair(state, QStringLiteral("dentist")); }

} // namespace

BENCHMARK(BM_SearchChineseWord)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kSearches);
BENCHMARK(BM_SearchAsciiWord)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kSearches);

int main(int argc, char** argv)
{
    index(); // the index is made before anything is timed
    // The ratios are the counters median_ratio and p95_ratio (finder / bare).
    return qxbench::RunWithRatios(argc, argv, {});
}
