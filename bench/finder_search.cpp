// Search latency over an index of 100,000 notes: the finder's search (the
// request parsed, its substring index looked up, the same LIKE on the rows it
// names, the answer text built) against the bare LIKE scan of the same table
// on a plain connection, for a table of queries: one and two Chinese
// characters, one and two ASCII letters, longer words in mixed case, a word
// in most notes, a miss, "%" and "_". Each benchmark is one query; the two
// sides run in turns within it (alternating who goes first), every answer of
// the finder is checked against the scan's set of notes, and the counters
// give the median and 95th percentile of each side and their ratios.
#include "bench_account.h"
#include "bench_notetext.h"
#include "core/findprotocol.h"
#include "core/sqlite3wrap.h"
#include "finder/finddb.h"
#include "finder/gramindex.h"
#include "finder/searchdb.h"
#include "model/searchengine.h"
#include "platform/messagewindow.h"
#include "ratio_reporter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

constexpr int kNotes = 100000;
// Searches per side and query: the 95th percentile of 100 is the fifth
// slowest, so a few hiccups of a shared machine do not decide it.
constexpr int kSearches = 100;

using Vocabulary = qxbench::NoteVocabulary;

QString noteText(const Vocabulary& v, int n)
{
    return v.text(n);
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
        const Vocabulary vocabulary;
        qx::TFindIndexDatabase index;
        index.SetPath(path);
        auto lock = index.Lock();
        qx::TSQLite3Database* db = index.GetIndexDatabase();
        db->BeginTransaction();
        auto insert = db->Prepare(
            QStringLiteral("INSERT INTO NOTECONTENT(OBJID, CONTENTTYPE, CONTENTSIZE, CONTENT) VALUES (?1,1,?2,?3)"));
        for (int id = 1; id <= kNotes; ++id) {
            const QString text = noteText(vocabulary, id);
            insert->BindUnicodeText(1, QString::number(id));
            insert->BindUnicodeText(2, QString::number(text.size() * 2 + 128));
            insert->BindUnicodeText(3, text);
            insert->Step();
            insert->Reset();
            insert->ClearBindings();
        }
        insert.reset();
        // The postings, as the finder's worker writes them for these rows.
        while (qx::TNoteGramIndex::Drain(db->Handle(), 5000) > 0) {
        }
        db->Commit();
        if (qEnvironmentVariableIsSet("QX_OPT"))
            db->Execute(QStringLiteral("INSERT INTO NOTEGRAM(NOTEGRAM) VALUES('optimize')"));
        {
            auto q = db->Prepare(QStringLiteral("SELECT COUNT(*), SUM(length(block)) FROM NOTEGRAM_data"));
            q->Step();
            std::printf("fts data rows %lld bytes %lld\n", (long long)q->ColumnInt64(0), (long long)q->ColumnInt64(1));
        }
        // Fed: the finder that opens it asks for no feed.
        db->Execute(QStringLiteral("INSERT INTO CFG(CType, CValue) VALUES(101, '')"));
        db->Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
};

const Index& index()
{
    static Index i;
    return i;
}

double percentile(std::vector<double> ms, double p)
{
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(ms.size() * p))];
}

// The finder's search as its worker runs it: the request text parsed, the
// look-up over the shared connection, the answer text built.
QString finderSearch(qx::TFindIndexDatabase& db, const QString& words)
{
    auto task = qx::TSearchQueue::ParseRequest(QStringLiteral("1;;") + words, 1);
    qx::TSearchQueue::RunSearchQuery(db, *task);
    return task->SearchResult;
}

std::set<qint64> idSet(const QString& answer)
{
    std::set<qint64> ids;
    for (const QString& id : answer.split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids.insert(id.toLongLong());
    return ids;
}

// The plainest scan that answers the same question: one LIKE query on a
// plain connection; the escape clause only where the words hold a character
// that would otherwise be a wildcard.
struct BareSearch {
    sqlite3_stmt* query = nullptr;
    QByteArray pattern;
    BareSearch(sqlite3* db, const QString& words)
    {
        const bool wild = words.contains(QLatin1Char('%')) || words.contains(QLatin1Char('_')) || words.contains(QLatin1Char('\\'));
        pattern = (wild ? qx::TSearchQueue::LikePattern(words) : QLatin1Char('%') + words + QLatin1Char('%')).toUtf8();
        sqlite3_prepare_v2(db, wild ? "SELECT OBJID FROM NOTECONTENT WHERE CONTENT LIKE ?1 ESCAPE '\\'"
                                    : "SELECT OBJID FROM NOTECONTENT WHERE CONTENT LIKE ?1",
                           -1, &query, nullptr);
    }
    ~BareSearch() { sqlite3_finalize(query); }
    std::vector<qint64> run()
    {
        std::vector<qint64> ids;
        sqlite3_bind_text(query, 1, pattern.constData(), static_cast<int>(pattern.size()), SQLITE_STATIC);
        while (sqlite3_step(query) == SQLITE_ROW)
            ids.push_back(sqlite3_column_int64(query, 0));
        sqlite3_reset(query);
        return ids;
    }
};

// Worst ratios over all queries, for the summary line.
std::map<std::string, double> g_worst;

void searchPair(benchmark::State& state, const QString& words)
{
    qx::TFindIndexDatabase finderDb;
    finderDb.SetPath(index().path);
    sqlite3* bareDb = nullptr;
    // Opened as the finder opens its own connection (SQLite's own file
    // layer, no lock around each call, which a scan of many rows pays for
    // on every one), so the scan is as fast as SQLite makes it.
    sqlite3_open_v2(index().path.toUtf8().constData(), &bareDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    BareSearch bare(bareDb, words);
    // A first search of each brings the file into the cache.
    const std::vector<qint64> first = bare.run();
    const std::set<qint64> expected(first.begin(), first.end());
    if (idSet(finderSearch(finderDb, words)) != expected)
        state.SkipWithError("the finder found other notes than the scan");

    // How many rows the substring index names for the words (-1: it leaves
    // them to the scan).
    double candidates = -1;
    {
        auto lock = finderDb.Lock();
        qx::TSQLite3Database* db = finderDb.GetIndexDatabase();
        if (const auto ids = qx::TNoteGramIndex::Candidates(db->Handle(), words, qx::TSearchQueue::kMinCandidateLimit,
                                                            qx::TSearchQueue::kScanShare))
            candidates = static_cast<double>(ids->size());
    }
    std::vector<double> finderMs, bareMs;
    auto timed = [](std::vector<double>& into, auto&& search) {
        const auto start = std::chrono::steady_clock::now();
        auto result = search();
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        into.push_back(took.count());
        return result;
    };
    bool finderFirst = false;
    for (auto _ : state) {
        finderFirst = !finderFirst;
        QString found;
        std::vector<qint64> scanned;
        if (finderFirst)
            found = timed(finderMs, [&] { return finderSearch(finderDb, words); });
        scanned = timed(bareMs, [&] { return bare.run(); });
        if (!finderFirst)
            found = timed(finderMs, [&] { return finderSearch(finderDb, words); });
        state.SetIterationTime(finderMs.back() / 1000.0);
        if (idSet(found) != std::set<qint64>(scanned.begin(), scanned.end()))
            state.SkipWithError("the finder found other notes than the scan");
    }
    sqlite3_close(bareDb);
    const double p95 = percentile(finderMs, 0.95) / percentile(bareMs, 0.95);
    const double median = percentile(finderMs, 0.5) / percentile(bareMs, 0.5);
    state.counters["found"] = static_cast<double>(expected.size());
    state.counters["candidates"] = candidates;
    state.counters["finder_p95_ms"] = percentile(finderMs, 0.95);
    state.counters["bare_p95_ms"] = percentile(bareMs, 0.95);
    state.counters["median_ratio"] = median;
    state.counters["p95_ratio"] = p95;
    const bool selective = expected.size() * 100 < kNotes;
    auto worst = [](const std::string& key, double v) { g_worst[key] = std::max(g_worst[key], v); };
    worst(selective ? "selective p95" : "common p95", p95);
    worst("any p95", p95);
    worst("any median", median);
}

// ------------------------------------------------------------------------
// The search the main window sends under "所有笔记": every note of the account
// in scope, names matched at once, the rest asked of the real qxfinder twenty
// to a request, timed until the answer to the last request has reached the
// task's list. The baseline answers the same requests, batch for batch, with
// the plain scoped query on a connection of its own (a statement prepared per
// request, the identifiers written into it), which is the least a finder
// could do for them. Both must name the same notes.

bool g_scopedMade = false;

struct ScopedAccount {
    qx::TUserPtr user;
    std::unique_ptr<qx::TNoteStore> store;
    std::unique_ptr<qx::platform::TMessageWindow> mainWindow;
    std::vector<qx::TNotePtr> scope;
    int answers = 0;
    bool searchEnded = false;

    ScopedAccount()
    {
        g_scopedMade = true;
        qxbench::TAccountFixture& account = qxbench::fixture();
        user = account.user;
        QDir().mkpath(QFileInfo(user->GetSearchFile()).absolutePath());
        QFile::remove(user->GetSearchFile());
        if (!QFile::copy(index().path, user->GetSearchFile()))
            std::abort();
        qx::SetCurrentUser(user);
        qx::TNoteSearchEngine::SetFinderProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/qxfinder"));
        mainWindow = qx::platform::TMessageWindow::create(qx::kMainWindowClass);
        mainWindow->setWindowProc([this](const qx::platform::TWindowMessage& m) {
            if (m.Msg == qx::platform::WM_COPYDATA && m.CopyDataCode == qx::FINDER_SEARCH_RESULT)
                ++answers;
            if (m.Msg == qx::WM_MAINAPP_NOTIFY && m.WParam == qx::FINDER_SEARCH_END)
                searchEnded = true;
            return qint64(0);
        });
        store = std::make_unique<qx::TNoteStore>();
        store->LoadUserData();
        auto engine = qx::GetNoteSearchEngine();
        engine->SetNoteStore(store.get());
        store->SetNoteBodyListener(engine);
        const QDeadlineTimer limit(60000);
        while (!(engine->CheckFinder() && engine->FinderSearchFile() == user->GetSearchFile()) && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (limit.hasExpired()) {
            std::fprintf(stderr, "the finder did not start\n");
            std::abort();
        }
        for (const qx::TNotePtr& note : store->Notes().FindAll()) {
            if (!note->GetIsDeleted())
                scope.push_back(note);
        }
        std::sort(scope.begin(), scope.end(), [](const auto& a, const auto& b) { return a->GetID() < b->GetID(); });
    }
};

ScopedAccount& scopedAccount()
{
    static ScopedAccount a;
    return a;
}

bool nameHolds(const qx::TNote& note, const QString& words)
{
    if (note.GetName().contains(words, Qt::CaseInsensitive))
        return true;
    for (const qx::TAttachmentPtr& a : note.Attachments()) {
        if (!a->GetIsDeleted() && a->GetName().contains(words, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void scopedPair(benchmark::State& state, const QString& words)
{
    ScopedAccount& account = scopedAccount();
    // The requests the window sends: the notes whose names do not hold the
    // words, twenty to a request, in the scope's order.
    std::set<qint64> byName;
    std::vector<QString> requests;
    {
        QString list;
        int count = 0;
        for (const qx::TNotePtr& note : account.scope) {
            if (nameHolds(*note, words)) {
                byName.insert(note->GetID());
                continue;
            }
            list += QString::number(note->GetID()) + QLatin1Char(',');
            if (++count == 20) {
                list.chop(1);
                requests.push_back(list);
                list.clear();
                count = 0;
            }
        }
        if (!list.isEmpty()) {
            list.chop(1);
            requests.push_back(list);
        }
    }
    sqlite3* bareDb = nullptr;
    sqlite3_open_v2(account.user->GetSearchFile().toUtf8().constData(), &bareDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    // The escape clause only where the words hold a wildcard, as for the scan.
    const bool wild = words.contains(QLatin1Char('%')) || words.contains(QLatin1Char('_')) || words.contains(QLatin1Char('\\'));
    const QByteArray pattern = (wild ? qx::TSearchQueue::LikePattern(words) : QLatin1Char('%') + words + QLatin1Char('%')).toUtf8();
    const QByteArray like = wild ? "(CONTENT like ?1 ESCAPE '\\')" : "(CONTENT like ?1)";
    auto bare = [&] {
        std::set<qint64> found = byName;
        for (const QString& ids : requests) {
            const QByteArray sql = " SELECT DISTINCT OBJID FROM NOTECONTENT WHERE " + like + " AND (OBJID IN (" + ids.toUtf8() + "))";
            sqlite3_stmt* q = nullptr;
            sqlite3_prepare_v2(bareDb, sql.constData(), -1, &q, nullptr);
            sqlite3_bind_text(q, 1, pattern.constData(), static_cast<int>(pattern.size()), SQLITE_STATIC);
            while (sqlite3_step(q) == SQLITE_ROW)
                found.insert(sqlite3_column_int64(q, 0));
            sqlite3_finalize(q);
        }
        return found;
    };
    qx::TNoteSearchTask task;
    double firstMs = -1;
    // How long the window's search call itself takes (every request sent).
    double sendMs = 0;
    auto finder = [&] {
        account.answers = 0;
        account.searchEnded = false;
        firstMs = -1;
        const auto start = std::chrono::steady_clock::now();
        // The window's list hears of the first notes found, names or answers.
        const QMetaObject::Connection first = QObject::connect(&task, &qx::TNoteSearchTask::resultsAdded, [&] {
            if (firstMs < 0)
                firstMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        });
        bool done = false;
        const QMetaObject::Connection end = QObject::connect(&task, &qx::TNoteSearchTask::finished, [&] { done = true; });
        task.Search(words, &account.scope);
        sendMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Until the search has its last answer (and every answer was taken in).
        const QDeadlineTimer limit(600000);
        while ((!done || account.answers < static_cast<int>(requests.size())) && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QObject::disconnect(first);
        QObject::disconnect(end);
        std::set<qint64> found;
        for (int i = 0; i < task.SearchResults().Count(); ++i)
            found.insert(task.SearchResults()[i]->GetID());
        return found;
    };
    // The finder's own part of the same requests, without the two
    // programs' messages: each request parsed, looked up and answered as
    // its worker does it.
    qx::TFindIndexDatabase finderDb;
    finderDb.SetPath(account.user->GetSearchFile());
    auto worker = [&] {
        std::set<qint64> found = byName;
        for (const QString& ids : requests) {
            auto request = qx::TSearchQueue::ParseRequest(QStringLiteral("1;") + ids + QLatin1Char(';') + words, 1);
            qx::TSearchQueue::RunSearchQuery(finderDb, *request);
            for (const QString& id : request->SearchResult.split(QLatin1Char(','), Qt::SkipEmptyParts))
                found.insert(id.toLongLong());
        }
        return found;
    };
    std::vector<double> finderMs, bareMs, workerMs, firstMsAll, sendMsAll;
    auto timed = [](std::vector<double>& into, auto&& search) {
        const auto start = std::chrono::steady_clock::now();
        auto result = search();
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return result;
    };
    bool finderFirst = false;
    for (auto _ : state) {
        finderFirst = !finderFirst;
        std::set<qint64> a, b;
        if (finderFirst)
            a = timed(finderMs, finder);
        b = timed(bareMs, bare);
        if (!finderFirst)
            a = timed(finderMs, finder);
        firstMsAll.push_back(firstMs);
        sendMsAll.push_back(sendMs);
        const std::set<qint64> c = timed(workerMs, worker);
        state.SetIterationTime(finderMs.back() / 1000.0);
        if (a != b || c != b) {
            state.SkipWithError("the window's search found other notes than the plain scoped queries");
            break;
        }
    }
    task.CancelLastSearch();
    state.counters["requests"] = static_cast<double>(requests.size());
    state.counters["found"] = static_cast<double>(bare().size());
    sqlite3_close(bareDb);
    state.counters["worker_median_ms"] = percentile(workerMs, 0.5);
    state.counters["worker_ratio"] = percentile(workerMs, 0.5) / percentile(bareMs, 0.5);
    g_worst["scoped worker median"] = std::max(g_worst["scoped worker median"], percentile(workerMs, 0.5) / percentile(bareMs, 0.5));
    state.counters["finder_median_ms"] = percentile(finderMs, 0.5);
    state.counters["finder_max_ms"] = percentile(finderMs, 1.0);
    // The first notes the window's list shows (-1: the query finds none).
    state.counters["first_results_median_ms"] = percentile(firstMsAll, 0.5);
    state.counters["first_results_max_ms"] = percentile(firstMsAll, 1.0);
    state.counters["search_call_median_ms"] = percentile(sendMsAll, 0.5);
    state.counters["bare_median_ms"] = percentile(bareMs, 0.5);
    state.counters["median_ratio"] = percentile(finderMs, 0.5) / percentile(bareMs, 0.5);
    g_worst["scoped median"] = std::max(g_worst["scoped median"], percentile(finderMs, 0.5) / percentile(bareMs, 0.5));
    g_worst["scoped seconds (not a ratio)"] = std::max(g_worst["scoped seconds (not a ratio)"], percentile(finderMs, 1.0) / 1000.0);
    g_worst["scoped first results seconds (not a ratio)"] =
        std::max(g_worst["scoped first results seconds (not a ratio)"], percentile(firstMsAll, 1.0) / 1000.0);
}

// The queries, from the vocabulary the notes are made of (its first entries
// are the frequent ones).
std::vector<std::pair<std::string, QString>> queries()
{
    const Vocabulary v;
    QString mixed = v.english[300] + v.english[301];
    for (qsizetype i = 0; i < mixed.size(); i += 2)
        mixed[i] = mixed[i].toUpper();
    return {
        {"ChineseOneRare", v.chinese[2900]},
        {"ChineseOneCommon", v.chinese[0]},
        {"ChineseTwoCommon", v.chinese[0] + v.chinese[1]},
        {"ChineseTwoRare", v.chinese[40] + v.chinese[41]},
        {"AsciiOne", QStringLiteral("q")},
        {"AsciiTwoRare", QStringLiteral("zq")},
        {"AsciiTwoCommon", QStringLiteral("ka")},
        {"AsciiWordMixedCase", mixed},
        {"AsciiWordRare", v.english[6000]},
        {"AsciiWordCommon", v.english[1]},
        {"WordInMostNotes", QStringLiteral("the ")},
        {"Miss", QStringLiteral("xylophone")},
        {"Percent", QStringLiteral("100%")},
        {"Underscore", QStringLiteral("e_n")},
        {"NoteNumber", QStringLiteral("#4711")},
    };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    index(); // the index is made before anything is timed
    // The queries a scoped search of all notes is timed with (each one takes
    // five thousand requests, so fewer of them and fewer rounds).
    static const std::set<std::string> kScoped = {"ChineseOneRare", "ChineseTwoCommon", "AsciiTwoCommon",
                                                  "AsciiWordRare", "WordInMostNotes", "Miss", "Percent"};
    for (const auto& [name, words] : queries()) {
        if (kScoped.count(name)) {
            benchmark::RegisterBenchmark(("BM_ScopedSearch" + name).c_str(),
                                         [words](benchmark::State& s) { scopedPair(s, words); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->Iterations(6);
        }
    }
    for (const auto& [name, words] : queries()) {
        benchmark::RegisterBenchmark(("BM_Search" + name).c_str(),
                                     [words](benchmark::State& s) { searchPair(s, words); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(kSearches);
    }
    // Per query: median_ratio and p95_ratio (finder / bare). Then the worst
    // of them over the queries that find under 1 % of the notes and over all.
    const int rc = qxbench::RunWithRatios(argc, argv, {});
    if (g_scopedMade) {
        qx::GetNoteSearchEngine()->FreeFinder();
        qx::FreeNoteSearchEngine();
    }
    for (const auto& [what, ratio] : g_worst)
        std::printf("worst %s ratio (finder / bare scan) = %.3f\n", what.c_str(), ratio);
    return rc;
}
