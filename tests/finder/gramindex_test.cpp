// The finder's search over its substring index against the plain LIKE scan
// on the same real index file: whatever the words, the same notes come back.
// The update worker fills the file from real data files; other writers and a
// lost or outdated posting index are played with plain connections.
#include "core/datafilestorage.h"
#include "core/sqlite3wrap.h"
#include "finder/finddb.h"
#include "finder/gramindex.h"
#include "finder/searchdb.h"
#include "finder/updatedb.h"

#include "indexfolder.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace qx;

namespace {

using qxtest::waitFor;

using qxtest::scalar;

class GramIndexTest : public qxtest::IndexFolderTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(IndexFolderTest::SetUp());
        m_updates->Start();
    }

    void writeNote(std::int64_t id, const QString& html)
    {
        TNoteContentDataFile(nullptr, m_index.IndexNotesFolder() + QString::number(id) + QStringLiteral(".db")).SaveToFile(html);
    }

    // Waits until the worker has written every row and its postings. Rows
    // from othersFrom on belong to another program that may still be
    // rewriting them: their postings can be due again at any moment, so only
    // the worker's own are waited for.
    void settle(std::int64_t rows, std::int64_t othersFrom = 0)
    {
        const QString pending = othersFrom == 0
                                    ? QStringLiteral("SELECT COUNT(*) FROM NOTEGRAMPENDING")
                                    : QStringLiteral("SELECT COUNT(*) FROM NOTEGRAMPENDING p WHERE NOT EXISTS "
                                                     "(SELECT 1 FROM NOTECONTENT n WHERE n.ID=p.ID AND n.OBJID>=%1)")
                                          .arg(othersFrom);
        m_updates->ScheduleUnindexedNotes();
        ASSERT_TRUE(waitFor([&] {
            return scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE<>0")) == rows
                   && scalar(m_path, pending) == 0;
        })) << scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE<>0")) << " rows filled, "
            << scalar(m_path, pending) << " pending, first unfilled note " << scalar(m_path, QStringLiteral("SELECT OBJID FROM NOTECONTENT WHERE CONTENTSIZE=0"));
    }

    std::set<std::int64_t> finder(const QString& ids, const QString& words)
    {
        auto task = TSearchQueue::ParseRequest(QStringLiteral("1;") + ids + QLatin1Char(';') + words, 1);
        TSearchQueue::RunSearchQuery(m_index, *task);
        std::set<std::int64_t> found;
        for (const QString& id : task->SearchResult.split(QLatin1Char(','), Qt::SkipEmptyParts))
            found.insert(id.toLongLong());
        return found;
    }

    // The specified search: every row whose text holds the words as they
    // stand (ASCII letters in either case), restricted to the listed notes.
    std::set<std::int64_t> scan(const QString& ids, const QString& words)
    {
        TSQLite3Database db;
        db.Open(m_path);
        QString sql = QStringLiteral("SELECT OBJID FROM NOTECONTENT WHERE CONTENT LIKE ?1 ESCAPE '\\'");
        if (!ids.isEmpty())
            sql += QStringLiteral(" AND OBJID IN (%1)").arg(ids);
        auto q = db.Prepare(sql);
        q->BindUnicodeText(1, TSearchQueue::LikePattern(words));
        std::set<std::int64_t> found;
        while (q->Step() == 100)
            found.insert(q->ColumnInt64(0));
        return found;
    }

    // How the index answers: nullopt when the search scans.
    std::optional<size_t> candidates(const QString& words)
    {
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        if (!db || !m_index.GramIndexReady())
            return std::nullopt;
        const auto ids = TNoteGramIndex::Candidates(db->Handle(), words, TSearchQueue::kMinCandidateLimit);
        return ids ? std::optional(ids->size()) : std::nullopt;
    }

    void expectSameAsScan(const char* when)
    {
        SCOPED_TRACE(when);
        static const char16_t* const kWords[] = {
            u"中", u"中文", u"文搜", u"搜索引擎", u"开会", u"会", u"hello", u"HeLLo", u"h", u"he", u"o w", u"LLO WOR",
            u"100%", u"%", u"_", u"a_b", u"a%b", u"0_", u"C:\\t", u"\\", u"\"", u"\"q\"", u"élan", u"Élan", u"ÉLAN",
            u"😀", u"😀x", u"common", u"ommo", u"mmon word", u"nowhere at all", u"", u" ", u"文 W", u"ß", u"ss",
            u"edited", u"original", u"outside", u"filler 7", u"丁", u"x中y", u"zz",
        };
        for (const char16_t* w : kWords) {
            const QString words = QString::fromUtf16(w);
            for (const QString& ids : {QString(), QStringLiteral("1,2,4,6,8,10,3000")}) {
                SCOPED_TRACE((ids + QStringLiteral(" / ") + words).toStdString());
                EXPECT_EQ(finder(ids, words), scan(ids, words));
            }
        }
    }

};

} // namespace

TEST_F(GramIndexTest, SearchesFindWhatTheScanFindsThroughEditsOtherWritersAndARebuild)
{
    const char* const notes[] = {
        "<p>中文搜索引擎</p>",
        "<p>学习<b>中</b>文</p>",
        "<p>Hello&nbsp;World</p>",
        "<p>HELLO WORLD again</p>",
        "<p>100% sure</p>",
        "<p>a_b and 100 percent and a%b</p>",
        "<p>path C:\\temp 0_0</p>",
        "<p>axb 100x aab</p>",
        "<p>Élan and élan</p>",
        "<p>smile 😀x</p>",
        "<p>say \"q\" twice</p>",
        "<p>中</p>",
        "<p>h</p>",
        "<p>周一上午十点开会</p>",
        "<p>straße</p>",
        "<p>original text</p>",
        "<p>x中y</p>",
    };
    // Filler written by another program before the feed: plain SQL, no
    // postings of its own.
    {
        TSQLite3Database db;
        db.Open(m_path);
        db.ExecuteChecked(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
                                         "INSERT INTO NOTECONTENT(OBJID,CONTENTTYPE,CONTENTSIZE,CONTENT) "
                                         "SELECT 1000+i,1,1,CASE i WHEN 1 THEN '' ELSE 'filler '||i||' common word' END FROM n"));
    }
    const std::int64_t count = std::size(notes);
    for (std::int64_t id = 1; id <= count; ++id) {
        writeNote(id, QString::fromUtf8(notes[id - 1]));
        m_updates->EnqueueUpdate(id, TUpdateTask::EnsureRow);
    }
    m_updates->EnqueueUpdate(0, TUpdateTask::FeedComplete);
    settle(count + 300);
    expectSameAsScan("indexed");

    // The index narrows the searches it can narrow, and leaves the rest to the scan.
    EXPECT_EQ(candidates(QStringLiteral("中文")), 2u);
    EXPECT_EQ(candidates(QStringLiteral("hello")), 2u);
    EXPECT_EQ(candidates(QStringLiteral("中")), 4u);
    EXPECT_EQ(candidates(QStringLiteral("nowhere")), 0u);
    EXPECT_EQ(candidates(QStringLiteral("common")), std::nullopt) << "in most notes";
    EXPECT_EQ(candidates(QStringLiteral("h")), std::nullopt) << "one ASCII letter";
    EXPECT_EQ(candidates(QString()), std::nullopt);

    // Edited and cleared by the worker, then written behind its back: the
    // answers stay the scan's before the postings catch up and after.
    writeNote(16, QStringLiteral("<p>edited text</p>"));
    m_updates->EnqueueUpdate(16, TUpdateTask::IndexContent);
    m_updates->EnqueueUpdate(3, TUpdateTask::ClearContent);
    ASSERT_TRUE(waitFor([&] { return scalar(m_path, QStringLiteral("SELECT CONTENTSIZE FROM NOTECONTENT WHERE OBJID=3")) == -1; }));
    m_updates->Stop();
    {
        TSQLite3Database db;
        db.Open(m_path);
        db.ExecuteChecked(QStringLiteral("UPDATE NOTECONTENT SET CONTENT='outside 中文 HeLLo' WHERE OBJID=5;"
                                         "DELETE FROM NOTECONTENT WHERE OBJID=4;"
                                         "INSERT INTO NOTECONTENT(OBJID,CONTENTTYPE,CONTENTSIZE,CONTENT) VALUES (3000,1,1,'outside hello');"));
    }
    EXPECT_GT(scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTEGRAMPENDING")), 0);
    expectSameAsScan("written behind the worker's back");
    m_updates->Start();
    settle(count + 300); // one row deleted, one added
    expectSameAsScan("caught up");

    // The posting index lost (and, separately, of an older version): made
    // anew from the text rows; until then the searches scan.
    for (const char* damage : {"DROP TABLE NOTEGRAMINFO", "UPDATE NOTEGRAMINFO SET VERSION=0"}) {
        SCOPED_TRACE(damage);
        m_updates->Stop();
        m_index.SetPath(m_path);
        {
            TSQLite3Database db;
            db.Open(m_path);
            db.ExecuteChecked(QString::fromLatin1(damage));
        }
        expectSameAsScan("rebuilt, pending");
        EXPECT_EQ(candidates(QStringLiteral("中文")), std::nullopt) << "every row pending: the search scans";
        m_updates->Start();
        settle(count + 300); // one row deleted, one added
        expectSameAsScan("rebuilt");
        EXPECT_EQ(candidates(QStringLiteral("中文")), 3u);
    }
}

// The postings take one gram per character of a text: runs of one or two
// characters are found as the start of a longer gram, never stored on their
// own (that would double the index). The words at either end of a text, and
// those of one or two characters, are still found.
TEST_F(GramIndexTest, PostingsHoldOneGramPerCharacterAndStillFindShortWords)
{
    const QString text = QStringLiteral("周一上午十点开会 at ten");
    writeNote(1, QStringLiteral("<p>") + text + QStringLiteral("</p>"));
    writeNote(2, QStringLiteral("<p>会</p>"));
    writeNote(3, QStringLiteral("<p>ab</p>"));
    for (std::int64_t id = 1; id <= 3; ++id)
        m_updates->EnqueueUpdate(id, TUpdateTask::IndexContent);
    settle(3);
    {
        TSQLite3Database db;
        db.Open(m_path);
        ASSERT_TRUE(TNoteGramIndex::RegisterTokenizer(db.Handle()));
        db.ExecuteChecked(QStringLiteral("CREATE VIRTUAL TABLE temp.V USING fts5vocab(main, NOTEGRAM, instance)"));
        auto q = db.Prepare(QStringLiteral("SELECT COUNT(*) FROM temp.V WHERE doc=(SELECT ID FROM NOTECONTENT WHERE OBJID=1)"));
        ASSERT_EQ(q->Step(), 100);
        EXPECT_LE(q->ColumnInt64(0), text.size()) << "grams of one note";
    }
    for (const char* words : {"周", "周一", "开会", "会", "一上午十", "at", "n", "en", "te", "ab", "b", "会 a"}) {
        SCOPED_TRACE(words);
        EXPECT_EQ(finder(QString(), QString::fromUtf8(words)), scan(QString(), QString::fromUtf8(words)));
    }
    EXPECT_EQ(candidates(QStringLiteral("会")), 2u);
    EXPECT_EQ(candidates(QStringLiteral("en")), 1u);
    EXPECT_EQ(candidates(QStringLiteral("ab")), 1u);
}

// Another program writing the same index file while the worker feeds and
// re-indexes: its commits land between the worker's batches, and no row,
// body or posting of the worker may be lost to them.
TEST_F(GramIndexTest, AnotherWriterOnTheIndexFileCostsTheWorkerNoItem)
{
    constexpr std::int64_t kCount = 150;
    // The worker's pause between turns, as the finder runs it: without any,
    // it can hold the file for the whole feed and the other program never
    // gets its turn.
    m_updates->Stop();
    m_updates = std::make_unique<TUpdateQueue>(m_index, TUpdateQueue::TPauses{TUpdateQueue::kTurnPauseMs, 0});
    m_updates->Start();
    {
        TSQLite3Database db;
        db.Open(m_path);
        db.ExecuteChecked(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<20) "
                                         "INSERT INTO NOTECONTENT(OBJID,CONTENTTYPE,CONTENTSIZE,CONTENT) "
                                         "SELECT 90000+i,1,1,'other '||i FROM n"));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread other([&] {
        TSQLite3Database db;
        db.Open(m_path);
        auto touch = db.Prepare(QStringLiteral("UPDATE NOTECONTENT SET CONTENT='other '||?1 WHERE OBJID=90000+?1%20+1"));
        for (int i = 0; !stop; ++i) {
            touch->BindUnicodeText(1, QString::number(i));
            if (touch->Step() == 101)
                ++commits;
            touch->Reset();
            // A program that writes now and then, not one that never lets go.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(waitFor([&] { return commits > 0; }));
    const int before = commits;
    // The worker takes its items in order: once a note named after them is
    // there, every one before it has had its turn.
    auto writeAll = [&](const QString& body, int kind, std::int64_t last) {
        for (std::int64_t id = 1; id <= kCount; ++id) {
            writeNote(id, QStringLiteral("<p>") + body.arg(id) + QStringLiteral("</p>"));
            m_updates->EnqueueUpdate(id, kind);
        }
        writeNote(last, QStringLiteral("<p>last</p>"));
        m_updates->EnqueueUpdate(last, kind);
        ASSERT_TRUE(waitFor([&] { return scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE OBJID=%1").arg(last)) == 1; }));
    };
    // The first feed: a row per note, then the worker fills them.
    writeAll(QStringLiteral("first body %1"), TUpdateTask::EnsureRow, kCount + 1);
    EXPECT_EQ(scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE OBJID<=%1").arg(kCount)), kCount);
    m_updates->EnqueueUpdate(0, TUpdateTask::FeedComplete);
    settle(kCount + 1 + 20, 90000);
    // Every body saved anew.
    writeAll(QStringLiteral("second body %1"), TUpdateTask::IndexContent, kCount + 2);
    EXPECT_EQ(scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE OBJID<=%1 AND CONTENT LIKE 'second body %'").arg(kCount)),
              kCount);
    EXPECT_GT(commits, before) << "the other writer got no turn while the worker wrote";
    stop = true;
    other.join();
    settle(kCount + 2 + 20);
    expectSameAsScan("written beside another program");
    EXPECT_EQ(finder(QString(), QStringLiteral("second body 137")), (std::set<std::int64_t>{137}));
}

// Once the worker runs out of work, what it wrote is copied from the log into
// the index file itself (the file grows only by such copies): left in the
// log, it would grow it to the automatic bound and a crash would leave
// the whole index to be replayed from the log.
TEST_F(GramIndexTest, AnIdleWorkerCopiesItsLogIntoTheIndexFile)
{
    constexpr std::int64_t kCount = 60;
    for (std::int64_t id = 1; id <= kCount; ++id) {
        writeNote(id, QStringLiteral("<p>%1</p>").arg(QStringLiteral("body %1 of a note that fills a page ").arg(id).repeated(40)));
        m_updates->EnqueueUpdate(id, TUpdateTask::IndexContent);
    }
    settle(kCount);
    const auto fileSize = [&] { return QFileInfo(m_path).size(); };
    const auto written = [&] {
        return scalar(m_path, QStringLiteral("PRAGMA page_count")) * scalar(m_path, QStringLiteral("PRAGMA page_size"));
    };
    ASSERT_GT(written(), 100 * 1024);
    EXPECT_TRUE(waitFor([&] { return fileSize() == written(); }))
        << "index file " << fileSize() << " bytes, " << written() << " bytes written";
}

// Once the worker found no row left to index it stops looking on every idle
// turn; a row another program leaves empty is still found at its next turn.
TEST_F(GramIndexTest, ARowAnotherProgramLeavesEmptyIsFilledAtTheWorkersNextTurn)
{
    for (std::int64_t id = 1; id <= 3; ++id) {
        writeNote(id, QStringLiteral("<p>body %1</p>").arg(id));
        m_updates->EnqueueUpdate(id, TUpdateTask::EnsureRow);
    }
    m_updates->EnqueueUpdate(0, TUpdateTask::FeedComplete);
    settle(3);
    writeNote(7, QStringLiteral("<p>seventh body</p>"));
    {
        TSQLite3Database db;
        db.Open(m_path);
        db.ExecuteChecked(QStringLiteral("INSERT INTO NOTECONTENT(OBJID,CONTENTTYPE,CONTENTSIZE) VALUES (7,1,0)"));
    }
    writeNote(2, QStringLiteral("<p>second body</p>"));
    m_updates->EnqueueUpdate(2, TUpdateTask::IndexContent);
    ASSERT_TRUE(waitFor([&] { return scalar(m_path, QStringLiteral("SELECT CONTENTSIZE FROM NOTECONTENT WHERE OBJID=7")) > 0; }));
    settle(4);
    EXPECT_EQ(finder(QString(), QStringLiteral("seventh")), (std::set<std::int64_t>{7}));
}

namespace {

// A text drawn from the whole range of common Chinese characters: nearly
// every gram of it is new, so its postings take several times its own room.
QString scatteredChinese(std::int64_t seed, int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(0x4E00 + static_cast<int>((i * 7919 + seed * 104729) % 20000));
    return text;
}

} // namespace

// The index file may grow no further (a full disk) while bodies are indexed
// anew and their postings written: no body is lost and no posting is left
// half-written; once there is room again the index catches up and its
// postings are those of an index rebuilt from scratch.
TEST_F(GramIndexTest, AnIndexOutOfRoomLosesNoBodyAndCatchesUpOnceThereIsRoom)
{
    constexpr std::int64_t kCount = 40;
    for (std::int64_t id = 1; id <= kCount; ++id) {
        writeNote(id, QStringLiteral("<p>first body %1</p>").arg(id));
        m_updates->EnqueueUpdate(id, TUpdateTask::IndexContent);
    }
    settle(kCount);
    const auto limitPages = [&](const QString& limit) {
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        auto pages = db->Prepare(QStringLiteral("PRAGMA page_count"));
        ASSERT_EQ(pages->Step(), 100);
        auto set = db->Prepare(QStringLiteral("PRAGMA max_page_count=") + (limit.isEmpty() ? QString::number(pages->ColumnInt64(0)) : limit));
        ASSERT_EQ(set->Step(), 100);
    };
    limitPages(QString()); // not a page more than the file has now
    const std::uint64_t failedBefore = m_updates->FailedRuns();
    const auto second = [](std::int64_t id) { return QStringLiteral("second body %1 ").arg(id); };
    for (std::int64_t id = 1; id <= kCount; ++id) {
        writeNote(id, QStringLiteral("<p>") + second(id) + scatteredChinese(id, 1500) + QStringLiteral("</p>"));
        m_updates->EnqueueUpdate(id, TUpdateTask::IndexContent);
    }
    ASSERT_TRUE(waitFor([&] { return m_updates->FailedRuns() > failedBefore; }));
    expectSameAsScan("out of room");

    limitPages(QStringLiteral("2147483646"));
    m_updates->ScheduleUnindexedNotes();
    ASSERT_TRUE(waitFor([&] {
        return scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENT LIKE 'second body %'")) == kCount
               && scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTEGRAMPENDING")) == 0;
    })) << scalar(m_path, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENT LIKE 'second body %'")) << " bodies indexed anew";
    expectSameAsScan("room again");
    for (std::int64_t id = 1; id <= kCount; ++id)
        EXPECT_EQ(finder(QString(), second(id)), (std::set<std::int64_t>{id})) << id;

    // Every posting the index holds, as far as these words tell.
    const QString words[] = {QStringLiteral("second"), QStringLiteral("first body"), QStringLiteral("body 7 "),
                             scatteredChinese(5, 40).mid(10, 2), scatteredChinese(9, 40).mid(20, 3), scatteredChinese(33, 9).left(1)};
    const auto postings = [&] {
        std::vector<std::vector<std::int64_t>> all;
        auto lock = m_index.Lock();
        TSQLite3Database* db = m_index.GetIndexDatabase();
        EXPECT_TRUE(db && m_index.GramIndexReady());
        for (const QString& w : words)
            all.push_back(TNoteGramIndex::Candidates(db->Handle(), w, 1 << 30).value_or(std::vector<std::int64_t>{-1}));
        return all;
    };
    const auto caughtUp = postings();
    m_updates->Stop();
    m_index.SetPath(m_path);
    {
        TSQLite3Database db;
        db.Open(m_path);
        db.ExecuteChecked(QStringLiteral("UPDATE NOTEGRAMINFO SET VERSION=0"));
    }
    {
        auto lock = m_index.Lock();
        m_index.GetIndexDatabase(); // made anew here: every row pending
    }
    m_updates->Start();
    settle(kCount);
    EXPECT_EQ(postings(), caughtUp);
}

// An index written by an earlier version may hold two rows of one note: the
// answer names each note once, whatever the range of the identifiers.
TEST(SearchAnswerTest, NamesEachNoteOnceInTheOrderFound)
{
    const struct {
        std::vector<std::int64_t> ids;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{3, 1, 2}, "3,1,2,"},
        {{1, 2, 1, 3, 2}, "1,2,3,"},
        {{5, 5000000000000, 5, 7}, "5,5000000000000,7,"},
        {{INT64_MAX, INT64_MIN, INT64_MAX}, "9223372036854775807,-9223372036854775808,"},
        // Rising numbers, across every change in the count of digits.
        {{-10, -9, 0, 9, 10, 99, 100, 999999999, 1000000000}, "-10,-9,0,9,10,99,100,999999999,1000000000,"},
        {{INT64_MIN, -1, INT64_MAX}, "-9223372036854775808,-1,9223372036854775807,"},
        {{999999999999999999, 1000000000000000000}, "999999999999999999,1000000000000000000,"},
        {{4, 4}, "4,"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSearchQueue::AnswerText(c.ids), QString::fromLatin1(c.text));
    // Either side of every power of ten, rising, as Qt writes the numbers.
    std::set<std::int64_t> numbers;
    for (std::int64_t power = 1;; power *= 10) {
        for (const std::int64_t n : {power - 1, power, power + 1})
            numbers.insert({n, -n});
        if (power > INT64_MAX / 10)
            break;
    }
    const std::vector<std::int64_t> ids(numbers.begin(), numbers.end());
    QString expected;
    for (const std::int64_t id : ids)
        expected += QString::number(id) + QLatin1Char(',');
    EXPECT_EQ(TSearchQueue::AnswerText(ids), expected);
}

// The answer as the search writes it from the rows of the index, in the order
// they were written: each note once, whether the numbers rise, fall back to
// one named before, or only do so after an answer longer than the first
// stretch of text the search sets aside.
using SearchAnswerRowsTest = qxtest::IndexFolderTest;

TEST_F(SearchAnswerRowsTest, NamesEachNoteOnceInTheOrderOfTheRows)
{
    std::vector<std::int64_t> many;
    for (std::int64_t id = 1000000; id < 1003000; ++id)
        many.push_back(id);
    many.push_back(1000000);
    many.push_back(999);
    QString manyText;
    for (size_t i = 0; i + 2 < many.size(); ++i)
        manyText += QString::number(many[i]) + QLatin1Char(',');
    manyText += QStringLiteral("999,");
    const struct {
        std::vector<std::int64_t> rows;
        QString text;
    } cases[] = {
        {{1, 5, 9}, QStringLiteral("1,5,9,")},
        {{3, 7, 3, 9, 7}, QStringLiteral("3,7,9,")},
        {{9, 2, 2, 5}, QStringLiteral("9,2,5,")},
        {{-5, 12, 5000000000000, -5, INT64_MIN}, QStringLiteral("-5,12,5000000000000,-9223372036854775808,")},
        {{INT64_MIN, INT64_MAX, INT64_MIN}, QStringLiteral("-9223372036854775808,9223372036854775807,")},
        {many, manyText},
    };
    TSQLite3Database db;
    db.Open(m_path);
    for (const auto& c : cases) {
        db.BeginTransaction();
        db.ExecuteChecked(QStringLiteral("DELETE FROM NOTECONTENT"));
        for (const std::int64_t id : c.rows)
            db.ExecuteChecked(QStringLiteral("INSERT INTO NOTECONTENT(OBJID,CONTENTTYPE,CONTENTSIZE,CONTENT) VALUES (%1,1,1,'x')").arg(id));
        db.Commit();
        auto task = TSearchQueue::ParseRequest(QStringLiteral("1;;x"), 1);
        TSearchQueue::RunSearchQuery(m_index, *task);
        EXPECT_EQ(task->SearchResult.toStdString(), c.text.toStdString()) << c.rows.size() << " rows from " << c.rows.front();
    }
}

// A scoped search of a whole account is thousands of requests that differ in
// their notes and, from one search to the next, in their words: each runs on
// the statement kept from the one before, not on one compiled anew.
TEST_F(SearchAnswerRowsTest, RequestsWithOtherWordsAndNotesKeepTheirCompiledStatements)
{
    TSQLite3Database db;
    db.Open(m_path);
    db.BeginTransaction();
    for (int id = 1; id <= 60; ++id)
        db.ExecuteChecked(QStringLiteral("INSERT INTO NOTECONTENT(OBJID,CONTENTTYPE,CONTENTSIZE,CONTENT) VALUES (%1,1,1,'%2')")
                              .arg(id)
                              .arg(id % 3 == 0 ? QStringLiteral("alpha beta") : QStringLiteral("gamma 100% e_n")));
    db.Commit();
    const struct {
        const char* ids;
        const char16_t* words;
        const char* answer;
    } requests[] = {
        {"1,2,3,4,5,6", u"alpha", "3,6,"},   {"7,8,9,10,11,12", u"alpha", "9,12,"}, {"1,2,3", u"gamma", "1,2,"},
        {"4,5,6", u"beta", "6,"},            {"30,31,32,33", u"ALPHA", "30,33,"},   {"40,41,42", u"nothing", "0"},
        {"1,2,3,4", u"100%", "1,2,4,"},      {"5,6,7,8", u"e_n", "5,7,8,"},         {"50,51", u"100%", "50,"},
        {"52,53,54", u"e_n", "52,53,"},
    };
    // Times the connection's statements were compiled again since they were made.
    auto recompiled = [this] {
        auto lock = m_index.Lock();
        sqlite3* handle = m_index.GetIndexDatabase()->Handle();
        int times = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s; s = sqlite3_next_stmt(handle, s))
            times += sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
        return times;
    };
    int before = -1;
    for (const auto& r : requests) {
        auto task = TSearchQueue::ParseRequest(QStringLiteral("1;%1;%2").arg(QLatin1String(r.ids), QString::fromUtf16(r.words)), 1);
        TSearchQueue::RunSearchQuery(m_index, *task);
        EXPECT_EQ(task->SearchResult.isEmpty() ? std::string("0") : task->SearchResult.toStdString(), r.answer) << r.ids;
        // From the first request on, with its statement made.
        if (before < 0)
            before = recompiled();
    }
    EXPECT_EQ(recompiled(), before);
}

// A search worker running request after request gives way to the update
// worker only while that one waits for the index.
TEST_F(SearchAnswerRowsTest, TheIndexTellsWhetherAWorkerWaitsForIt)
{
    EXPECT_FALSE(m_index.LockWanted());
    auto held = m_index.Lock();
    EXPECT_FALSE(m_index.LockWanted());
    std::atomic<bool> taken = false;
    std::thread other([&] {
        auto lock = m_index.Lock();
        taken = true;
    });
    EXPECT_TRUE(waitFor([&] { return m_index.LockWanted(); }));
    held.unlock();
    other.join();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(m_index.LockWanted());
}
