// Indexing 10,000 note bodies with the finder's update worker against a bare
// loop that reads, inflates and inserts the same files (and one that also
// runs the note HTML scanner, which the worker must). Pauses of the worker
// are off: they spread a first feed out on purpose and would only measure
// the sleeping. Rates are notes per second; the printed ratios are of times.
#include "core/datafilestorage.h"
#include "core/html.h"
#include "core/sqlite3wrap.h"
#include "finder/finddb.h"
#include "finder/updatedb.h"
#include "ratio_reporter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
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
void workerRun(benchmark::State& state, bool feed)
{
    const Corpus& c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        c.freshIndex();
        state.ResumeTiming();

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
        // Rows are numbered 1, 2, 3, ... and filled in that order: the last
        // one there and filled means all are (checked in full below, outside
        // the timing). Both look-ups are cheap, so the worker hardly waits.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            auto lock = index.Lock();
            qx::TSQLite3Database* db = index.GetIndexDatabase();
            if (db && scalar(db, "SELECT MAX(ID) FROM NOTECONTENT") == kNotes
                && scalar(db, "SELECT CONTENTSIZE FROM NOTECONTENT WHERE ID=(SELECT MAX(ID) FROM NOTECONTENT)") > 0)
                break;
        }
        queue.Stop();
        state.PauseTiming();
        {
            auto lock = index.Lock();
            if (scalar(index.GetIndexDatabase(), "SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0") != kNotes)
                state.SkipWithError("not every note was indexed");
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNotes);
}

void BM_FinderFeed(benchmark::State& state) { workerRun(state, true); }
void BM_FinderChanged(benchmark::State& state) { workerRun(state, false); }

// The least any indexer has to do: read each file, inflate its body, make
// text of it and insert it, all in one transaction on a plain connection.
// With `scan`, the body also goes through the note HTML scanner, as the
// finder's does.
void bareLoop(benchmark::State& state, bool scan)
{
    const Corpus& c = corpus();
    for (auto _ : state) {
        state.PauseTiming();
        c.freshIndex();
        state.ResumeTiming();

        sqlite3* db = nullptr;
        sqlite3_open(c.indexPath.toUtf8().constData(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE NOTECONTENT(ID INTEGER PRIMARY KEY AUTOINCREMENT,OBJID INTEGER NOT NULL DEFAULT 0,"
                     "CONTENTTYPE INTEGER NOT NULL DEFAULT 0,CONTENTSIZE INTEGER NOT NULL DEFAULT 0,CONTENT TEXT);"
                     "CREATE INDEX IDX_OBJID ON NOTECONTENT (OBJID);",
                     nullptr, nullptr, nullptr);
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
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * kNotes);
}

void BM_BareReadInflateInsert(benchmark::State& state) { bareLoop(state, false); }
void BM_BareReadInflateScanInsert(benchmark::State& state) { bareLoop(state, true); }

} // namespace

BENCHMARK(BM_BareReadInflateScanInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_BareReadInflateInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FinderFeed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_FinderChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

int main(int argc, char** argv)
{
    corpus(); // the files are made before anything is timed
    return qxbench::RunWithRatios(argc, argv, {{"BM_FinderFeed", "BM_BareReadInflateInsert"},
                                                 {"BM_FinderChanged", "BM_BareReadInflateInsert"},
                                                 {"BM_FinderFeed", "BM_BareReadInflateScanInsert"},
                                                 {"BM_FinderChanged", "BM_BareReadInflateScanInsert"}});
}
