// Indexing 10,000 note bodies with the finder's update worker against a bare
// loop that reads, inflates and inserts the same files (and one that also
// runs the note HTML scanner, which the worker must, and one that besides
// writes the same substring postings, which the worker also does). Pauses of the worker
// are off: they spread a first feed out on purpose and would only measure
// the sleeping. The five run in turns within one benchmark; the counters give
// the rates in notes per second and the finder's rates over the bare ones.
#include "core/datafilestorage.h"
#include "core/html.h"
#include "core/sqlite3wrap.h"
#include "finder/finddb.h"
#include "finder/gramindex.h"
#include "finder/updatedb.h"
#include "ratio_reporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstddef>
#include <cstring>
#include <sqlite3.h>
#include <thread>
#include <zlib.h>

namespace {

constexpr int kNotes = 10000;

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

// The account folder with its Data/Notes folder of data files, made once.
struct Corpus {
    QTemporaryDir root;
    QString dataFolder;
    QString notesFolder;
    QString indexPath;
    Corpus()
    {
        dataFolder = root.path() + QStringLiteral("/Data/");
        notesFolder = dataFolder + QStringLiteral("Notes/");
        indexPath = dataFolder + QStringLiteral("QxSearch.db");
        QDir().mkpath(notesFolder);
        for (int id = 1; id <= kNotes; ++id)
            qx::TNoteContentDataFile(nullptr, notesFolder + QString::number(id) + QStringLiteral(".db")).SaveToFile(noteHtml(id));
    }
    void freshIndex() const
    {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
            QFile::remove(indexPath + QString::fromLatin1(suffix));
    }
};

const Corpus& corpus()
{
    static Corpus c;
    return c;
}

qint64 scalar(qx::TSQLite3Database* db, const char* sql)
{
    auto q = db->Prepare(QString::fromLatin1(sql));
    return q->Step() == SQLITE_ROW ? q->ColumnInt64(0) : -1;
}

// The finder's update worker over a fresh index. `feed`: the first feed of
// a new account (a row per note, then the worker fills the rows it finds
// empty); otherwise every note is named as changed, as saves do.
void workerRun(const Corpus& c, bool feed)
{
    qx::TFindIndexDatabase index;
    bool fed = false;
    qx::TFindIndexDatabase::PrepareIndexFile(c.indexPath, fed);
    index.SetPath(c.indexPath);
    qx::TUpdateQueue queue(index, qx::TUpdateQueue::TPauses{0, 0});
    queue.Start();
    for (int id = 1; id <= kNotes; ++id)
        queue.EnqueueUpdate(id, feed ? qx::TUpdateTask::EnsureRow : qx::TUpdateTask::IndexContent);
    if (feed)
        queue.EnqueueUpdate(0, qx::TUpdateTask::FeedComplete);
    // Rows are numbered 1, 2, 3, ... and filled in that order: the last one
    // there and filled means all are (checked in full afterwards). Both
    // look-ups are cheap, so the worker hardly waits for them.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto lock = index.Lock();
        qx::TSQLite3Database* db = index.GetIndexDatabase();
        if (db && scalar(db, "SELECT MAX(ID) FROM NOTECONTENT") == kNotes
            && scalar(db, "SELECT CONTENTSIZE FROM NOTECONTENT WHERE ID=(SELECT MAX(ID) FROM NOTECONTENT)") > 0
            && (!index.GramIndexReady() || qx::TNoteGramIndex::PendingCount(db->Handle()) == 0))
            break;
    }
    queue.Stop();
}

// The least any indexer has to do: read each file, inflate its body, make
// text of it and insert it, all in one transaction on a plain connection.
// With `scan`, the body also goes through the note HTML scanner, as the
// finder's does; with `grams`, its substring postings are written too, in
// the same transaction, to a table like the finder's.
void bareLoop(const Corpus& c, bool scan, bool grams = false)
{
    sqlite3* db = nullptr;
    sqlite3_open(c.indexPath.toUtf8().constData(), &db);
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
    for (int id = 1; id <= kNotes; ++id) {
        QFile file(c.notesFolder + QString::number(id) + QStringLiteral(".db"));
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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each iteration is one round of the five, in turns of order, so that all
// see the same load of a shared machine; the iteration's time is the feed's.
void BM_Index10000Notes(benchmark::State& state)
{
    const Corpus& c = corpus();
    enum { Bare, BareScan, BareGrams, Feed, Changed, kRuns };
    std::vector<double> seconds[kRuns];
    const auto runOnce = [&c](int run) {
        switch (run) {
        case Bare: bareLoop(c, false); break;
        case BareScan: bareLoop(c, true); break;
        case BareGrams: bareLoop(c, true, true); break;
        case Feed: workerRun(c, true); break;
        case Changed: workerRun(c, false); break;
        }
    };
    // One untimed round first, so that no side pays for warming the caches
    // and the allocator for the others.
    for (int run = 0; run < kRuns; ++run) {
        c.freshIndex();
        runOnce(run);
    }
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < kRuns; ++k) {
            const int run = (round + k) % kRuns;
            c.freshIndex();
            const auto start = std::chrono::steady_clock::now();
            runOnce(run);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            seconds[run].push_back(took.count());
            if (run == Feed || run == Changed) {
                qx::TSQLite3Database db;
                db.Open(c.indexPath);
                if (scalar(&db, "SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0") != kNotes)
                    state.SkipWithError("not every note was indexed");
            }
        }
        state.SetIterationTime(seconds[Feed].back());
        ++round;
    }
    const char* names[kRuns] = {"bare", "bare_scan", "bare_grams", "feed", "changed"};
    double rate[kRuns];
    for (int run = 0; run < kRuns; ++run) {
        rate[run] = kNotes / median(seconds[run]);
        state.counters[std::string(names[run]) + "_notes_per_s"] = rate[run];
    }
    // Rates of the finder against the bare loops (the target is 0.8 or more).
    state.counters["feed/bare"] = rate[Feed] / rate[Bare];
    state.counters["changed/bare"] = rate[Changed] / rate[Bare];
    state.counters["feed/bare_scan"] = rate[Feed] / rate[BareScan];
    state.counters["changed/bare_scan"] = rate[Changed] / rate[BareScan];
    // The same work on both sides: the bare loop writes the postings too.
    state.counters["feed/bare_grams"] = rate[Feed] / rate[BareGrams];
    state.counters["changed/bare_grams"] = rate[Changed] / rate[BareGrams];
}

} // namespace

BENCHMARK(BM_Index10000Notes)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char** argv)
{
    corpus(); // the files are made before anything is timed
    // The ratios are the counters feed/bare and changed/bare (rates, finder / bare).
    return qxbench::RunWithRatios(argc, argv, {});
}
