// The finder as a real process: the test plays the main program's main window
// and talks to qxfinder over the message windows, as qxnote does.
#include "core/datafilestorage.h"
#include "core/finderclient.h"
#include "core/sqlite3wrap.h"
#include "platform/messagewindow.h"

#include "testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ranges>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qx;
using platform::TMessageWindow;
using platform::TWindowMessage;

namespace {

using qxtest::waitFor;

// Lets the event loop take what is already waiting in the sockets.
void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::vector<std::int64_t> sorted(QList<std::int64_t> ids)
{
    std::vector<std::int64_t> v(ids.begin(), ids.end());
    std::sort(v.begin(), v.end());
    return v;
}

class FinderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_main = TMessageWindow::create(kMainWindowClass);
        ASSERT_TRUE(m_main);
        m_main->setWindowProc([this](const TWindowMessage& m) { return onMainWindowMessage(m); });
        startFinder(m_finder);
        ASSERT_TRUE(waitFor([&] { return m_client.FinderExists() || m_finder.state() == QProcess::NotRunning; }));
        ASSERT_TRUE(m_client.FinderExists()) << "the finder did not come up";
    }

    void TearDown() override
    {
        if (m_finder.state() != QProcess::NotRunning) {
            m_client.Quit();
            if (!m_finder.waitForFinished(60000))
                m_finder.kill();
        }
    }

    static void startFinder(QProcess& p)
    {
        p.setProgram(QStringLiteral(QX_FINDER_PROGRAM));
        p.setArguments({QString::number(QCoreApplication::applicationPid())});
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start();
        ASSERT_TRUE(p.waitForStarted(60000));
    }

    qint64 onMainWindowMessage(const TWindowMessage& m)
    {
        if (m.Msg == WM_MAINAPP_NOTIFY && m.WParam == FINDER_NEED_FEED)
            ++m_needFeed;
        else if (m.Msg == WM_MAINAPP_NOTIFY && m.WParam == FINDER_SEARCH_END)
            ++m_searchEnd;
        else if (auto r = TFinderClient::ParseSearchResult(m)) {
            m_results.push_back(*r);
            m_resultTexts.push_back(m.text());
            if (m_onResult)
                m_onResult(*r);
        }
        return 0;
    }

    // The index path of an account, with its Data/Notes folder made.
    QString account(const QString& name)
    {
        const QString data = m_root.path() + QLatin1Char('/') + name + QStringLiteral("/Data");
        QDir().mkpath(data + QStringLiteral("/Notes"));
        return data + QStringLiteral("/QxSearch.db");
    }

    static QString noteFile(const QString& indexPath, std::int64_t id)
    {
        return QFileInfo(indexPath).path() + QStringLiteral("/Notes/") + QString::number(id) + QStringLiteral(".db");
    }

    static void writeNote(const QString& indexPath, std::int64_t id, const QString& html)
    {
        TNoteContentDataFile(nullptr, noteFile(indexPath, id)).SaveToFile(html);
    }

    // Kills the finder, as a crash would, and starts a new one.
    void restartFinder(const std::function<void()>& meanwhile = {})
    {
        m_finder.kill();
        ASSERT_TRUE(m_finder.waitForFinished(60000));
        if (meanwhile)
            meanwhile();
        startFinder(m_finder);
        ASSERT_TRUE(waitFor([&] { return m_client.FinderExists(); }));
    }

    // The notes a search for `words` over the whole index finds.
    std::vector<std::int64_t> found(const QString& words)
    {
        const auto r = search(9, QString(), words);
        return r ? sorted(r->NoteIDs) : std::vector<std::int64_t>{-1};
    }

    // One integer from the index file, read on a connection of the test's own.
    static qint64 scalar(const QString& indexPath, const QString& sql)
    {
        if (!QFileInfo::exists(indexPath))
            return -1;
        TSQLite3Database db;
        db.Open(indexPath);
        auto q = db.Prepare(sql);
        return q->Step() == 100 ? q->ColumnInt64(0) : -1;
    }

    static QString text(const QString& indexPath, std::int64_t id)
    {
        TSQLite3Database db;
        db.Open(indexPath);
        auto q = db.Prepare(QStringLiteral("SELECT CONTENT FROM NOTECONTENT WHERE OBJID=%1").arg(id));
        return q->Step() == 100 ? q->ColumnText(0) : QStringLiteral("<no row>");
    }

    void openIndex(const QString& path)
    {
        ASSERT_TRUE(m_client.OpenIndex(path)) << m_client.LastError().toStdString();
    }

    // Posts an index command for each note, then the end of the feed.
    void feed(const QString& path, const QList<std::int64_t>& ids)
    {
        for (auto id : ids)
            ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_ADDED, id));
        ASSERT_TRUE(m_client.PostCommand(FINDER_FEED_COMPLETE, 0));
        ASSERT_TRUE(waitFor([&] { return scalar(path, QStringLiteral("SELECT COUNT(*) FROM CFG WHERE CType=101")) == 1; }));
    }

    // Sends one search and waits for the answer carrying its serial number.
    std::optional<TFinderSearchResult> search(int task, const QString& ids, const QString& words)
    {
        const std::int64_t serial = ++m_serial;
        EXPECT_TRUE(m_client.SendSearch(task, serial, ids, words));
        std::optional<TFinderSearchResult> found;
        waitFor([&] {
            for (const auto& r : m_results)
                if (r.Serial == serial)
                    found = r;
            return found.has_value();
        });
        return found;
    }

    qxtest::TempDir m_root;
    std::unique_ptr<TMessageWindow> m_main;
    QProcess m_finder;
    TFinderClient m_client;
    int m_needFeed = 0;
    int m_searchEnd = 0;
    std::vector<TFinderSearchResult> m_results;
    QStringList m_resultTexts;
    std::function<void(const TFinderSearchResult&)> m_onResult;
    std::int64_t m_serial = 0;
};

} // namespace

TEST_F(FinderTest, FeedsIndexesAndFindsChineseWordsOfOneOrTwoCharacters)
{
    const QString index = account(QStringLiteral("1"));
    const struct {
        std::int64_t id;
        const char* html;
    } notes[] = {
        {1, "<p>中文搜索引擎</p>"},
        {2, "<p>学习<b>中</b>文</p>"},
        {3, "<p>Hello&nbsp;World</p>"},
        {4, "<p>100% sure</p>"},
        {5, "<p>a_b and 100 percent</p>"},
        {6, "<p>path C:\\temp</p>"},
        {7, "<p>axb 100x</p>"},
        {5000000000, "<p>大号</p>"}, // identifiers travel whole, beyond 32 bits
    };
    for (const auto& n : notes)
        writeNote(index, n.id, QString::fromUtf8(n.html));

    openIndex(index);
    ASSERT_TRUE(waitFor([&] { return m_needFeed == 1; })) << "a new index asks to be fed";
    feed(index, {1, 2, 3, 4, 5, 6, 7, 5000000000});
    ASSERT_TRUE(waitFor([&] { return scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0")) == 8; }));
    EXPECT_EQ(scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT")), 8);
    EXPECT_EQ(text(index, 2), QStringLiteral("学习中文"));
    EXPECT_EQ(text(index, 3), QStringLiteral("Hello World"));
    EXPECT_EQ(scalar(index, QStringLiteral("SELECT CONTENTSIZE FROM NOTECONTENT WHERE OBJID=1")),
              QFileInfo(QFileInfo(index).path() + QStringLiteral("/Notes/1.db")).size());

    const struct {
        const char* ids;
        const char* words;
        std::vector<std::int64_t> expected;
    } searches[] = {
        {"", "中", {1, 2}},
        {"", "中文", {1, 2}},
        {"", "搜索", {1}},
        {"", "大", {5000000000}},
        {"", "hello", {3}},          // ASCII letters ignore case
        {"", "100%", {4}},           // "%" is no wildcard
        {"", "a_b", {5}},            // nor is "_"
        {"", "C:\\t", {6}},          // and "\" stands for itself
        {"", "nowhere", {}},
        {",1,3,", "中", {1}},        // restricted to the listed notes
        {"2", "中", {2}},
        {"1,x", "中", {}},           // a list that is not all numbers finds nothing
        {"1;2", "中", {}},           // the words are "2;中" here
    };
    for (const auto& s : searches) {
        SCOPED_TRACE(std::string(s.ids) + " / " + s.words);
        const auto r = search(7, QString::fromUtf8(s.ids), QString::fromUtf8(s.words));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->TaskID, 7);
        EXPECT_EQ(sorted(r->NoteIDs), s.expected);
    }
    EXPECT_EQ(m_resultTexts.last(), QStringLiteral("7;0")) << "no match answers 0";
    EXPECT_TRUE(m_resultTexts.contains(QStringLiteral("7;1,")));
    ASSERT_TRUE(waitFor([&] { return m_searchEnd > 0; }));

    // A long request with characters outside any single-byte code page.
    const auto r = search(8, QString(), QString(300, QChar(0x6587)));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->NoteIDs.isEmpty());

    // The same index again: it was fed, so nobody is asked for a feed.
    openIndex(index);
    drainEvents();
    EXPECT_EQ(m_needFeed, 1);
}

TEST_F(FinderTest, MissingDataFilesAreRememberedAndDeletedNotesCleared)
{
    const QString index = account(QStringLiteral("2"));
    openIndex(index);
    // Five notes without a data file come first, more than one look-up for
    // unindexed rows takes; the three with files must still be indexed.
    for (std::int64_t id : {20, 21, 22})
        writeNote(index, id, QStringLiteral("<p>note %1</p>").arg(id));
    feed(index, {10, 11, 12, 13, 14, 20, 21, 22});
    ASSERT_TRUE(waitFor([&] { return scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0")) == 3; }));
    EXPECT_EQ(scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE=0")), 5);

    // The note's next command takes it up again.
    writeNote(index, 10, QStringLiteral("<p>now here</p>"));
    ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_CHANGED, 10));
    ASSERT_TRUE(waitFor([&] { return text(index, 10) == QStringLiteral("now here"); }));

    // An encrypted note loses its text; a later change indexes it again.
    ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_DELETED, 20));
    ASSERT_TRUE(waitFor([&] { return scalar(index, QStringLiteral("SELECT CONTENTSIZE FROM NOTECONTENT WHERE OBJID=20")) == -1; }));
    EXPECT_EQ(text(index, 20), QString());
    auto r = search(1, QString(), QStringLiteral("note 20"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->NoteIDs.isEmpty());
    ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_CHANGED, 20));
    ASSERT_TRUE(waitFor([&] { return text(index, 20) == QStringLiteral("note 20"); }));

    // A note the index never heard of gets its row from a change; an unknown
    // command changes nothing.
    writeNote(index, 30, QStringLiteral("<p>thirty</p>"));
    ASSERT_TRUE(m_client.PostCommand(281, 30));
    ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_CHANGED, 30));
    ASSERT_TRUE(waitFor([&] { return text(index, 30) == QStringLiteral("thirty"); }));
    EXPECT_EQ(scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE OBJID=30")), 1);

    // A damaged data file is passed over like a missing one.
    qxtest::writeFile(QFileInfo(index).path() + QStringLiteral("/Notes/40.db"), QByteArray(200, 'x'));
    writeNote(index, 41, QStringLiteral("<p>forty-one</p>"));
    ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_CHANGED, 40));
    ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_CHANGED, 41));
    ASSERT_TRUE(waitFor([&] { return text(index, 41) == QStringLiteral("forty-one"); }));
    EXPECT_EQ(text(index, 40), QStringLiteral("<no row>"));
}

TEST_F(FinderTest, AnIndexSwitchDropsQueuedWorkOfTheOldAccount)
{
    const QString first = account(QStringLiteral("A"));
    const QString second = account(QStringLiteral("B"));
    for (std::int64_t id = 1; id <= 200; ++id)
        writeNote(first, id, QStringLiteral("<p>old account %1</p>").arg(id));
    openIndex(first);
    for (std::int64_t id = 1; id <= 200; ++id)
        ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_CHANGED, id));
    ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_ADDED, 1000));
    openIndex(second);
    ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_ADDED, 999));
    // The queue is first in, first out: once 999 is in, nothing older is left.
    ASSERT_TRUE(waitFor([&] { return scalar(second, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE OBJID=999")) == 1; }));
    EXPECT_EQ(scalar(second, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT")), 1);
    // Both opens asked for a feed; the notices may still wait in our socket.
    EXPECT_TRUE(waitFor([&] { return m_needFeed == 2; })) << m_needFeed;

    // The old index is whole and not held by a transaction.
    {
        TSQLite3Database db;
        db.Open(first);
        auto q = db.Prepare(QStringLiteral("PRAGMA integrity_check"));
        ASSERT_EQ(q->Step(), 100);
        EXPECT_EQ(q->ColumnText(0), QStringLiteral("ok"));
        db.ExecuteChecked(QStringLiteral("BEGIN IMMEDIATE; COMMIT;"));
    }
    const auto r = search(3, QString(), QStringLiteral("old account"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->NoteIDs.isEmpty()) << "searches go to the new index";
}

TEST_F(FinderTest, CancelDropsQueuedSearchesAndAnswersCarryTheirSerial)
{
    const QString index = account(QStringLiteral("C"));
    writeNote(index, 1, QStringLiteral("<p>alpha</p>"));
    openIndex(index);
    feed(index, {1});
    ASSERT_TRUE(waitFor([&] { return scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0")) == 1; }));

    // While the finder waits for us to take the first answer, two more
    // requests are queued and then cancelled.
    bool cancelled = false;
    m_onResult = [&](const TFinderSearchResult& r) {
        if (r.Serial != 101 || cancelled)
            return;
        EXPECT_TRUE(m_client.SendSearch(5, 102, QString(), QStringLiteral("alpha")));
        EXPECT_TRUE(m_client.SendSearch(5, 103, QString(), QStringLiteral("alpha")));
        EXPECT_TRUE(m_client.CancelSearch());
        cancelled = true;
    };
    const int endsBefore = m_searchEnd;
    ASSERT_TRUE(m_client.SendSearch(5, 101, QString(), QStringLiteral("alpha")));
    ASSERT_TRUE(waitFor([&] { return m_searchEnd > endsBefore; }));
    m_onResult = nullptr;
    drainEvents();
    ASSERT_EQ(m_results.size(), 1u);
    EXPECT_EQ(m_results[0].Serial, 101);
    EXPECT_EQ(m_results[0].TaskID, 5);
    EXPECT_EQ(sorted(m_results[0].NoteIDs), std::vector<std::int64_t>{1});

    // A request without ";" is ignored; the next one is answered.
    platform::TWindowLink link(kFinderWindowClass);
    ASSERT_TRUE(link.sendCopyData(FINDER_SEARCH, QByteArray("no separator"), 105));
    const auto r = search(6, QString(), QStringLiteral("alpha"));
    ASSERT_TRUE(r);
    for (const auto& got : m_results)
        EXPECT_NE(got.Serial, 105);
}

TEST_F(FinderTest, IndexPathsOtherThanAnAccountsIndexFileAreRefused)
{
    const QString good = account(QStringLiteral("D"));
    const QString folder = QFileInfo(good).path();
    const QString refused[] = {
        QStringLiteral("relative/Data/QxSearch.db"),
        folder + QStringLiteral("/../Data/QxSearch.db"),
        folder + QStringLiteral("/Other.db"),
        folder + QStringLiteral("//QxSearch.db"),
        QString(),
    };
    for (const QString& path : refused) {
        SCOPED_TRACE(path.toStdString());
        openIndex(path);
    }
    drainEvents();
    EXPECT_EQ(m_needFeed, 0);
    EXPECT_FALSE(QFileInfo::exists(good));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Other.db")));
    // Without an index searches answer "0".
    const auto r = search(2, QString(), QStringLiteral("x"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->NoteIDs.isEmpty());
    EXPECT_EQ(m_resultTexts.last(), QStringLiteral("2;0"));
}

TEST_F(FinderTest, OneFinderPerUserAndNoneWithoutMainWindow)
{
    QProcess second;
    startFinder(second);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(m_client.FinderExists()) << "the first one keeps serving";
    EXPECT_TRUE(search(1, QString(), QStringLiteral("x")).has_value());

    m_client.Quit();
    ASSERT_TRUE(m_finder.waitForFinished(60000));
    EXPECT_EQ(m_finder.exitCode(), 0);
    EXPECT_FALSE(m_client.FinderExists());

    m_main.reset();
    QProcess orphan;
    startFinder(orphan);
    ASSERT_TRUE(orphan.waitForFinished(60000));
    EXPECT_EQ(orphan.exitCode(), 1);
}

// A runtime folder that another user made first is not used: the finder
// ends with a non-zero code and a line on standard error naming the folder
// and its owner, instead of aborting or ending without a word.
TEST_F(FinderTest, AFinderWhoseRuntimeFolderIsAnotherUsersSaysSoAndEnds)
{
    qxtest::TempDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/qxnote-%1").arg(::geteuid());
    ASSERT_TRUE(QDir().mkdir(folder));
    if (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "this user cannot hand a folder to another user";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    QProcess refused;
    refused.setProcessEnvironment(env);
    refused.setProgram(QStringLiteral(QX_FINDER_PROGRAM));
    refused.setArguments({QString::number(QCoreApplication::applicationPid())});
    refused.start();
    ASSERT_TRUE(refused.waitForStarted(60000));
    ASSERT_TRUE(refused.waitForFinished(60000));
    EXPECT_EQ(refused.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(refused.exitCode(), 0);
    const QString said = QString::fromLocal8Bit(refused.readAllStandardError());
    EXPECT_TRUE(said.startsWith(QStringLiteral("qxfinder: "))) << said.toStdString();
    EXPECT_TRUE(said.contains(folder)) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("uid 65534"))) << said.toStdString();
    EXPECT_TRUE(m_client.FinderExists()) << "the finder of the runtime folder in use keeps serving";
}

TEST_F(FinderTest, TheFinderEndsWhenTheMainWindowIsGone)
{
    const QString index = account(QStringLiteral("E"));
    openIndex(index);
    ASSERT_TRUE(waitFor([&] { return m_needFeed == 1; }));
    for (std::int64_t id = 1; id <= 100; ++id)
        ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_ADDED, id));
    m_main.reset();
    ASSERT_TRUE(m_finder.waitForFinished(60000));
    EXPECT_EQ(m_finder.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_finder.exitCode(), 0);
    // What was written is whole and no transaction was left behind.
    TSQLite3Database db;
    db.Open(index);
    db.ExecuteChecked(QStringLiteral("BEGIN IMMEDIATE; COMMIT;"));
}

TEST_F(FinderTest, ABrokenFrameClosesOnlyItsOwnConnection)
{
    const QString path = TMessageWindow::socketPathFor(kFinderWindowClass);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.toLocal8Bit().constData());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const QByteArray junk(64, '\x7f');
    ASSERT_EQ(::send(fd, junk.constData(), junk.size(), 0), junk.size());
    char b;
    EXPECT_EQ(::recv(fd, &b, 1, 0), 0) << "the finder closed the broken connection";
    ::close(fd);

    const auto r = search(4, QString(), QStringLiteral("x"));
    ASSERT_TRUE(r) << "the finder still serves the main program";
}

TEST_F(FinderTest, ARowLeftEmptyBehindTheIndexedOnesIsFilledOnceItsFileIsThere)
{
    const QString index = account(QStringLiteral("F"));
    openIndex(index);
    for (std::int64_t id = 2; id <= 9; ++id)
        writeNote(index, id, QStringLiteral("<p>note %1</p>").arg(id));
    feed(index, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_TRUE(waitFor([&] { return scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0")) == 8; }));

    // Note 1's file comes later and the note is named again by a new feed:
    // its row, first of all, is still found and filled.
    writeNote(index, 1, QStringLiteral("<p>late body</p>"));
    feed(index, {1});
    ASSERT_TRUE(waitFor([&] { return text(index, 1) == QStringLiteral("late body"); }));
    EXPECT_EQ(scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE=0")), 0);
}

// The index holds every note's plain text: private to the user, whether the
// finder makes it or finds an older, readable one.
TEST_F(FinderTest, TheIndexFileIsPrivate)
{
    const QString fresh = account(QStringLiteral("P1"));
    const QString older = account(QStringLiteral("P2"));
    {
        TSQLite3Database db;
        db.Open(older);
        db.Execute(QStringLiteral("CREATE TABLE X(A);"));
    }
    ASSERT_TRUE(QFile::setPermissions(older, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                 | QFileDevice::ReadOther));
    for (const QString& index : {fresh, older}) {
        openIndex(index);
        writeNote(index, 1, QStringLiteral("<p>secret</p>"));
        feed(index, {1});
        ASSERT_TRUE(waitFor([&] { return text(index, 1) == QStringLiteral("secret"); }));
        for (const QString& file : QDir(QFileInfo(index).path()).entryInfoList({QStringLiteral("QxSearch.db*")}, QDir::Files)
                                       | std::views::transform([](const QFileInfo& i) { return i.filePath(); })) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file.toStdString();
        }
    }
}

// A body that replaced indexed text waits in the worker's batch, but the
// search that finds it commits it first: a finder killed right after it was
// searchable still finds it when it comes back.
TEST_F(FinderTest, AReindexedBodySurvivesAFinderKilledMidBatch)
{
    const QString index = account(QStringLiteral("K"));
    openIndex(index);
    for (std::int64_t id = 1; id <= 3; ++id)
        writeNote(index, id, QStringLiteral("<p>first text %1</p>").arg(id));
    feed(index, {1, 2, 3});
    ASSERT_TRUE(waitFor([&] { return scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0")) == 3; }));

    writeNote(index, 2, QStringLiteral("<p>zebra crossing</p>"));
    ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_CHANGED, 2));
    // Work behind it keeps the worker busy, so no idle moment commits for it.
    for (std::int64_t id = 1000; id < 1600; ++id)
        ASSERT_TRUE(m_client.PostCommand(FINDER_NOTE_CHANGED, id));
    ASSERT_TRUE(waitFor([&] {
        const auto r = search(3, QString(), QStringLiteral("zebra"));
        return r && r->NoteIDs.contains(2);
    }));
    m_finder.kill();
    ASSERT_TRUE(m_finder.waitForFinished(60000));

    startFinder(m_finder);
    ASSERT_TRUE(waitFor([&] { return m_client.FinderExists(); }));
    openIndex(index);
    const auto r = search(3, QString(), QStringLiteral("zebra"));
    ASSERT_TRUE(r);
    EXPECT_EQ(sorted(r->NoteIDs), std::vector<std::int64_t>{2});
}

// Notes saved while the finder's queue was lost (the program or the finder
// killed before the commands were worked off) still become searchable once
// their account's index is opened again: their files are there, their rows
// are not.
TEST_F(FinderTest, NotesSavedButNeverIndexedBeforeACrashAreFoundAfterTheIndexOpensAgain)
{
    const QString index = account(QStringLiteral("R"));
    openIndex(index);
    for (std::int64_t id = 1; id <= 3; ++id)
        writeNote(index, id, QStringLiteral("<p>older text %1</p>").arg(id));
    feed(index, {1, 2, 3});
    ASSERT_TRUE(waitFor([&] { return scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0")) == 3; }));
    m_finder.kill();
    ASSERT_TRUE(m_finder.waitForFinished(60000));

    // Saved by the program; the commands naming them never reached an index.
    for (std::int64_t id = 4; id <= 6; ++id)
        writeNote(index, id, QStringLiteral("<p>walrus %1</p>").arg(id));
    // An encrypted note's file: cipher text, which the program never feeds.
    writeNote(index, 7, QStringLiteral("9F3A0B77C1D2E4F5"));
    startFinder(m_finder);
    ASSERT_TRUE(waitFor([&] { return m_client.FinderExists(); }));
    openIndex(index);
    std::optional<TFinderSearchResult> r;
    ASSERT_TRUE(waitFor([&] {
        r = search(3, QString(), QStringLiteral("walrus"));
        return r && r->NoteIDs.size() == 3;
    }));
    EXPECT_EQ(sorted(r->NoteIDs), (std::vector<std::int64_t>{4, 5, 6}));
    // A fed index is not fed anew: only the missing rows are made.
    EXPECT_EQ(m_needFeed, 1);
    EXPECT_EQ(scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT")), 6);
}

namespace {

// Data file bytes of a body, written aside and read back.
QByteArray dataFileBytes(const QString& html)
{
    qxtest::TempDir aside;
    const QString file = aside.file(QStringLiteral("1.db"));
    TNoteContentDataFile(nullptr, file).SaveToFile(html);
    return qxtest::readFile(file);
}

// A word whose body (`<p><word></p>`) makes a data file of the size the
// note's file has now (its body `<p>oldtext<id>q</p>`), or an empty text.
QString sameSizeWord(const QString& file, std::int64_t id)
{
    for (const char* prefix : {"new", "xyz", "abc", "hij", "klm", "qrs", "uvw", "pen", "cup", "jam", "fog", "bay", "dim", "gut"}) {
        const QString word = QStringLiteral("%1text%2q").arg(QLatin1String(prefix)).arg(id);
        if (dataFileBytes(QStringLiteral("<p>%1</p>").arg(word)).size() == QFileInfo(file).size())
            return word;
    }
    return {};
}

// Puts another body of the same size into a note's file in place, keeping
// its inode and modification time: the file the finder read, as far as a
// stat can tell. Answers the body's word, or an empty text.
QString swapBodyKeepingStamp(const QString& file, std::int64_t id)
{
    struct stat before;
    const QString word = sameSizeWord(file, id);
    if (word.isEmpty() || ::stat(QFile::encodeName(file).constData(), &before) != 0)
        return {};
    const QByteArray bytes = dataFileBytes(QStringLiteral("<p>%1</p>").arg(word));
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY);
    const bool written = fd >= 0 && ::pwrite(fd, bytes.constData(), bytes.size(), 0) == bytes.size();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    const bool timed = fd >= 0 && ::futimens(fd, times) == 0;
    if (fd >= 0)
        ::close(fd);
    return written && timed ? word : QString();
}

// A send frame as the message windows write it (see messagewindow.cpp).
QByteArray sendFrame(quint32 serial)
{
    QByteArray f(40, '\0');
    qToLittleEndian<quint32>(0x574D5851, f.data());
    f[8] = 2;
    qToLittleEndian<quint32>(serial, f.data() + 12);
    qToLittleEndian<quint32>(0x7FFF, f.data() + 16); // a message the finder ignores
    return f;
}

int connectToFinder()
{
    const QString path = TMessageWindow::socketPathFor(kFinderWindowClass);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.toLocal8Bit().constData());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// Hostile peers of the same user: more idle connections than the finder has
// descriptors, and a peer that sends without ever reading its answers. After
// each, a normal search is answered at once (well before the write deadline
// a blocked finder would wait out).
TEST_F(FinderTest, IdleFloodsAndPeersThatNeverReadDoNotStopTheFinder)
{
    const QString index = account(QStringLiteral("H"));
    openIndex(index);
    writeNote(index, 1, QStringLiteral("<p>needle</p>"));
    feed(index, {1});
    ASSERT_TRUE(waitFor([&] { return text(index, 1) == QStringLiteral("needle"); }));
    ASSERT_TRUE(search(1, QString(), QStringLiteral("needle")));
    constexpr int kPromptMs = 20000;
    const auto answered = [&](int task) {
        const std::int64_t serial = ++m_serial;
        if (!m_client.SendSearch(task, serial, QString(), QStringLiteral("needle")))
            return false;
        return waitFor([&] { return std::any_of(m_results.begin(), m_results.end(), [&](const auto& r) { return r.Serial == serial; }); },
                       kPromptMs);
    };

    // Out of descriptors.
    struct rlimit few {64, 64};
    ASSERT_EQ(::prlimit(pid_t(m_finder.processId()), RLIMIT_NOFILE, &few, nullptr), 0);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        const int fd = connectToFinder();
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    drainEvents();
    EXPECT_TRUE(answered(2)) << "a connection made before the flood is still served";
    const auto freshClientAnswered = [&](int task) {
        TFinderClient fresh;
        if (!waitFor([&] { return fresh.FinderExists(); }, kPromptMs))
            return false;
        const std::int64_t serial = ++m_serial;
        if (!fresh.SendSearch(task, serial, QString(), QStringLiteral("needle")))
            return false;
        return waitFor([&] { return std::any_of(m_results.begin(), m_results.end(), [&](const auto& r) { return r.Serial == serial; }); },
                       kPromptMs);
    };
    EXPECT_TRUE(freshClientAnswered(3)) << "a new client is served while the idle connections are still held";
    for (const int fd : idle)
        ::close(fd);
    EXPECT_TRUE(freshClientAnswered(4)) << "a new connection is taken once descriptors are free again";

    // A peer that sends and never reads its answers.
    const int deaf = connectToFinder();
    ASSERT_GE(deaf, 0);
    QByteArray frames;
    for (quint32 serial = 1; serial <= 20000; ++serial)
        frames += sendFrame(serial);
    ASSERT_EQ(::send(deaf, frames.constData(), frames.size(), MSG_NOSIGNAL), frames.size());
    EXPECT_TRUE(answered(5)) << "a peer that does not read holds nobody up";
    ::close(deaf);
}

namespace {

// A posted FINDER_SEARCH frame carrying `request`, with `serial` as wParam.
QByteArray postedSearchHeader(quint32 frame, std::int64_t serial, qsizetype length)
{
    QByteArray f(40, '\0');
    qToLittleEndian<quint32>(0x574D5851, f.data());
    qToLittleEndian<quint32>(static_cast<quint32>(length), f.data() + 4);
    f[8] = 1; // posted
    qToLittleEndian<quint32>(frame, f.data() + 12);
    qToLittleEndian<quint32>(platform::WM_COPYDATA, f.data() + 16);
    qToLittleEndian<quint32>(FINDER_SEARCH, f.data() + 20);
    qToLittleEndian<qint64>(serial, f.data() + 24);
    return f;
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); -1 when not there.
qint64 statusKb(qint64 pid, const char* field)
{
    const QString status = QString::fromLatin1(qxtest::readFile(QStringLiteral("/proc/%1/status").arg(pid)));
    for (const QString& line : status.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String(field) + QLatin1Char(':')))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().section(QLatin1Char(' '), 0, 0).toLongLong();
    }
    return -1;
}

// Writes all of the buffer to a blocking socket; only system calls, so that
// it can run in a child forked from the test.
bool writeWhole(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Another process of the user posts 300 searches of a megabyte each without
// waiting for an answer. The finder keeps what waits bounded, for that
// process and in all: its memory stays far below what the flood holds,
// each request over the bound is answered as one that found nothing (the
// others find the note), and a search of the main program, a process of its
// own, is still answered with what it finds.
TEST_F(FinderTest, AFloodOfLargeSearchesFromOneProcessIsBoundedAndOthersAreStillAnswered)
{
    const QString index = account(QStringLiteral("F"));
    openIndex(index);
    writeNote(index, 1, QStringLiteral("<p>needle</p>"));
    feed(index, {1});
    ASSERT_TRUE(waitFor([&] { return text(index, 1) == QStringLiteral("needle"); }));
    ASSERT_TRUE(search(1, QString(), QStringLiteral("needle")));

    // Each request names note 1 half a million times: the note is found
    // whenever the request is looked at, and "0" is a refusal.
    constexpr int kFlood = 300;
    constexpr std::int64_t kFirstSerial = 1000001;
    QByteArray request = "7;";
    request += QByteArray("1,").repeated(512 * 1024);
    request += ";needle";
    std::vector<QByteArray> headers;
    for (int i = 0; i < kFlood; ++i)
        headers.push_back(postedSearchHeader(quint32(i + 1), kFirstSerial + i, request.size()));
    const qint64 finderPid = m_finder.processId();
    const qint64 residentBefore = statusKb(finderPid, "VmRSS");
    ASSERT_GT(residentBefore, 0);

    // The kernel names a connection's process as the one that connected.
    sockaddr_un finderAddress{};
    finderAddress.sun_family = AF_UNIX;
    std::strcpy(finderAddress.sun_path, TMessageWindow::socketPathFor(kFinderWindowClass).toLocal8Bit().constData());
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t flooder = ::fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0) {
        // The flood comes from a process of its own, which then stays
        // connected until the test lets it go.
        ::close(hold[1]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&finderAddress), sizeof finderAddress) != 0)
            ::_exit(1);
        for (const QByteArray& header : headers) {
            if (!writeWhole(fd, header.constData(), size_t(header.size()))
                || !writeWhole(fd, request.constData(), size_t(request.size())))
                ::_exit(1);
        }
        char b;
        while (::read(hold[0], &b, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(hold[0]);
    struct Flooder {
        pid_t pid;
        int hold;
        ~Flooder()
        {
            ::close(hold);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    } flood{flooder, hold[1]};

    const auto floodAnswers = [&](const char* text) {
        return std::count_if(m_results.begin(), m_results.end(), [&](const TFinderSearchResult& r) {
            return r.Serial >= kFirstSerial && r.Serial < kFirstSerial + kFlood
                   && m_resultTexts[&r - m_results.data()] == QLatin1String(text);
        });
    };
    // Once the flood is refused, the main program's search is answered.
    ASSERT_TRUE(waitFor([&] { return floodAnswers("7;0") > 0; }, 120000)) << "no request of the flood was refused";
    const auto ours = search(2, QString(), QStringLiteral("needle"));
    ASSERT_TRUE(ours) << "the main program's search waits behind the flood";
    EXPECT_EQ(sorted(ours->NoteIDs), std::vector<std::int64_t>{1});

    // Every request of the flood has its one answer: the note, or the refusal.
    ASSERT_TRUE(waitFor([&] { return floodAnswers("7;0") + floodAnswers("7;1,") == kFlood; }, 300000));
    drainEvents();
    EXPECT_EQ(std::count_if(m_results.begin(), m_results.end(),
                            [&](const auto& r) { return r.Serial >= kFirstSerial && r.Serial < kFirstSerial + kFlood; }),
              kFlood);
    EXPECT_GT(floodAnswers("7;1,"), 0) << "requests inside the bound are looked at";
    // The flood is 300 MB; what the finder held at its peak stays a fraction
    // of it (the bound, the socket's buffer and the request at hand), and
    // once it is answered the finder is back near where it started.
    const qint64 peak = statusKb(finderPid, "VmHWM");
    EXPECT_LT(peak, residentBefore + 200 * 1024) << "peak " << peak << " kB, before " << residentBefore << " kB";
    EXPECT_LT(statusKb(finderPid, "VmRSS"), residentBefore + 64 * 1024);
}

// A note edited while the finder was gone (the program or the finder killed
// before the command naming the save was worked off) keeps no stale text:
// when its index opens again, each file whose stamp differs from the one its
// row was read from is read again, and every other file is left alone.
TEST_F(FinderTest, EditsNeverIndexedBeforeACrashAreReadAgainWhenTheIndexOpens)
{
    enum How { Untouched, Edited, EditedToTheSameSize, Encrypted, SwappedKeepingItsStamp };
    const struct {
        std::int64_t id;
        How how;
    } notes[] = {
        {1, Untouched}, {2, SwappedKeepingItsStamp}, {3, EditedToTheSameSize}, {4, Encrypted}, {5, SwappedKeepingItsStamp},
        // The highest note is read last: once it is found, every other
        // note the finder would read again has been read.
        {6, Edited},
    };
    const QString index = account(QStringLiteral("S"));
    openIndex(index);
    QList<std::int64_t> ids;
    for (const auto& n : notes) {
        writeNote(index, n.id, QStringLiteral("<p>oldtext%1q</p>").arg(n.id));
        ids << n.id;
    }
    feed(index, ids);
    ASSERT_TRUE(waitFor([&] { return scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0")) == 6; }));

    QHash<std::int64_t, QString> newWords;
    restartFinder([&] {
        for (const auto& n : notes) {
            const QString file = noteFile(index, n.id);
            const qint64 size = QFileInfo(file).size();
            switch (n.how) {
            case Untouched:
                break;
            case Edited:
                writeNote(index, n.id, QStringLiteral("<p>newtext%1q walrus and more</p>").arg(n.id));
                newWords[n.id] = QStringLiteral("newtext%1q").arg(n.id);
                break;
            case EditedToTheSameSize:
                // Told apart by its time and inode alone.
                newWords[n.id] = sameSizeWord(file, n.id);
                ASSERT_FALSE(newWords[n.id].isEmpty());
                writeNote(index, n.id, QStringLiteral("<p>%1</p>").arg(newWords[n.id]));
                ASSERT_EQ(QFileInfo(file).size(), size);
                break;
            case Encrypted:
                writeNote(index, n.id, QStringLiteral("9F3A0B77C1D2E4F5"));
                break;
            case SwappedKeepingItsStamp:
                newWords[n.id] = swapBodyKeepingStamp(file, n.id);
                ASSERT_FALSE(newWords[n.id].isEmpty());
                break;
            }
        }
    });
    openIndex(index);
    ASSERT_TRUE(waitFor([&] { return found(newWords[6]) == std::vector<std::int64_t>{6}; }));

    for (const auto& n : notes) {
        SCOPED_TRACE(n.id);
        const QString oldWord = QStringLiteral("oldtext%1q").arg(n.id);
        const bool reRead = n.how == Edited || n.how == EditedToTheSameSize;
        EXPECT_EQ(found(oldWord), (n.how == Encrypted || reRead ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{n.id}));
        if (newWords.contains(n.id)) {
            EXPECT_EQ(found(newWords[n.id]), reRead ? std::vector<std::int64_t>{n.id} : std::vector<std::int64_t>{})
                << "a file with the stamp its row was read from is not read again";
        }
    }
    EXPECT_EQ(scalar(index, QStringLiteral("SELECT CONTENTSIZE FROM NOTECONTENT WHERE OBJID=4")), -1) << "cleared, as when encrypted";
    EXPECT_EQ(found(QStringLiteral("9F3A")), std::vector<std::int64_t>{});
    EXPECT_EQ(m_needFeed, 1);
}

// An index written before rows carried the stamp of their file opens as it
// is, and each note is read once more: stale text from before goes, and the
// rows read then are trusted at the next open.
TEST_F(FinderTest, AnIndexWithoutFileStampsOpensAndCatchesUpOnce)
{
    const QString index = account(QStringLiteral("O"));
    openIndex(index);
    for (std::int64_t id = 1; id <= 4; ++id)
        writeNote(index, id, QStringLiteral("<p>oldtext%1q</p>").arg(id));
    feed(index, {1, 2, 3, 4});
    ASSERT_TRUE(waitFor([&] { return scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0")) == 4; }));

    restartFinder([&] {
        TSQLite3Database db;
        db.Open(index);
        db.Execute(QStringLiteral("DROP TABLE NOTEFILESTAMP"));
        db.Close();
        // Left stale by a crash under the earlier build.
        writeNote(index, 3, QStringLiteral("<p>newtext3q walrus</p>"));
        writeNote(index, 4, QStringLiteral("9F3A0B77C1D2E4F5"));
    });
    openIndex(index);
    ASSERT_TRUE(waitFor([&] { return scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTEFILESTAMP")) == 4; }));
    EXPECT_EQ(found(QStringLiteral("newtext3q")), std::vector<std::int64_t>{3});
    EXPECT_EQ(found(QStringLiteral("oldtext3q")), std::vector<std::int64_t>{});
    EXPECT_EQ(found(QStringLiteral("oldtext4q")), std::vector<std::int64_t>{});
    EXPECT_EQ(found(QStringLiteral("oldtext1q")), std::vector<std::int64_t>{1});

    // Caught up once: the next open reads only what changed since.
    QString swapped;
    restartFinder([&] {
        swapped = swapBodyKeepingStamp(noteFile(index, 1), 1);
        writeNote(index, 2, QStringLiteral("<p>newtext2q walrus</p>"));
    });
    ASSERT_FALSE(swapped.isEmpty());
    openIndex(index);
    ASSERT_TRUE(waitFor([&] { return found(QStringLiteral("newtext2q")) == std::vector<std::int64_t>{2}; }));
    EXPECT_EQ(found(swapped), std::vector<std::int64_t>{});
    EXPECT_EQ(found(QStringLiteral("oldtext1q")), std::vector<std::int64_t>{1});
    EXPECT_EQ(m_needFeed, 1);
}
