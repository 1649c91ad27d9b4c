// The search client with the real finder program: the test plays the main
// window, which hands the finder's messages to the engine, and the engine
// starts qxfinder itself.
#include "core/findprotocol.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/searchengine.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "platform/messagewindow.h"

#include "syncdelete.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace qx;
using platform::TMessageWindow;
using platform::TWindowMessage;

namespace {

using qxtest::waitFor;

bool processRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

qint64 scalar(const QString& file, const QString& sql)
{
    if (!QFileInfo::exists(file))
        return -1;
    TSQLite3Database db;
    db.Open(file);
    auto q = db.Prepare(sql);
    return q->Step() == 100 ? q->ColumnInt64(0) : -1;
}

class SearchClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreeNoteSearchEngine();
        TNoteSearchEngine::SetFinderProgram(QStringLiteral(QX_FINDER_PROGRAM));
        SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        // The finder only runs while the main window is there.
        mainWindow = TMessageWindow::create(kMainWindowClass);
        ASSERT_TRUE(mainWindow);
        mainWindow->setWindowProc([this](const TWindowMessage& m) {
            // The engine hears the window's messages on its own.
            if (m.Msg == platform::WM_COPYDATA && m.CopyDataCode == FINDER_SEARCH_RESULT)
                ++answers;
            return qint64(0);
        });
        signIn(QStringLiteral("u1"));
    }

    void TearDown() override
    {
        tasks.clear();
        stopFinder();
        FreeNoteSearchEngine();
        store.reset();
        SetCurrentUser(nullptr);
        TNoteSearchEngine::SetFinderProgram(QString());
    }

    // Opens the account's store and lets the engine start the finder, name
    // the index and feed it.
    void signIn(const QString& userID)
    {
        user = std::make_shared<TUser>();
        user->SetUserID(userID);
        SetCurrentUser(user);
        store = std::make_unique<TNoteStore>();
        store->LoadUserData();
        auto engine = GetNoteSearchEngine();
        engine->SetNoteStore(store.get());
        store->SetNoteBodyListener(engine);
        ASSERT_TRUE(waitFor([&] { return engine->CheckFinder() && engine->FinderSearchFile() == user->GetSearchFile(); }))
            << "the engine starts the finder and names the index";
        finderPid = engine->ExternalFinderProcess();
        EXPECT_GT(finderPid, 0);
    }

    void stopFinder()
    {
        GetNoteSearchEngine()->FreeFinder();
        EXPECT_TRUE(waitFor([&] { return !processRunning(finderPid); })) << "the finder quits when told";
    }

    TNotePtr newNote(const QString& name, const QString& html)
    {
        TNotePtr n = store->_CreateNote();
        n->SetName(name);
        n->Access().MoveTo(store->GetDefaultPrivateCategory());
        n->Access().SaveContent(html, false);
        return n;
    }

    qint64 indexed() const
    {
        return scalar(user->GetSearchFile(), QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE CONTENTSIZE>0"));
    }

    TNoteSearchTask& newTask()
    {
        tasks.push_back(std::make_unique<TNoteSearchTask>());
        return *tasks.back();
    }

    static std::set<QString> names(const TEntityList<TNote>& list)
    {
        std::set<QString> out;
        for (const TNotePtr& n : list)
            out.insert(n->GetName());
        return out;
    }

    // Runs a search and waits until its results are those expected; then
    // makes sure nothing more comes in with the end of the searches.
    ::testing::AssertionResult searchFinds(TNoteSearchTask& task, const QString& words,
                                           const std::vector<TNotePtr>* scope, const std::set<QString>& expected)
    {
        task.Search(words, scope);
        const bool reached = waitFor([&] { return names(task.SearchResults()) == expected; });
        // One more search round trip: every earlier answer has arrived after it.
        TNoteSearchTask& probe = newTask();
        const int before = answers;
        GetNoteSearchEngine()->NotifySearchWord(probe, QString(), QStringLiteral("\x01"));
        waitFor([&] { return answers > before; });
        if (reached && names(task.SearchResults()) == expected)
            return ::testing::AssertionSuccess();
        ::testing::AssertionResult r = ::testing::AssertionFailure();
        r << words.toStdString() << " found:";
        for (const QString& n : names(task.SearchResults()))
            r << " " << n.toStdString();
        return r;
    }

    qxtest::TempDir dir;
    std::unique_ptr<TMessageWindow> mainWindow;
    TUserPtr user;
    std::unique_ptr<TNoteStore> store;
    std::vector<std::unique_ptr<TNoteSearchTask>> tasks;
    qint64 finderPid = 0;
    int answers = 0;
};

} // namespace

TEST_F(SearchClientTest, FeedsChangesEncryptsAndSearchesThroughTheFinder)
{
    // 100 notes saved before the finder was ever fed; two of them encrypted.
    std::vector<TNotePtr> notes;
    for (int i = 0; i < 100; ++i) {
        const QString body = i % 10 == 3 ? QStringLiteral("<p>周一<b>开会</b>讨论计划 %1</p>").arg(i)
                             : i % 10 == 7 ? QStringLiteral("<p>Call the DENTIST about tooth %1</p>").arg(i)
                                           : QStringLiteral("<p>ordinary text %1</p>").arg(i);
        notes.push_back(newNote(QStringLiteral("note %1").arg(i), body));
    }
    notes[13]->Access().EncryptContent(user->GetUserID(), QStringLiteral("pw"));
    notes[17]->Access().EncryptContent(user->GetUserID(), QStringLiteral("pw"));
    store->SaveChanges();

    // The finder asked for a feed when it opened the new index; the saves
    // named the notes too: 98 plain notes.
    ASSERT_TRUE(waitFor([&] {
        return indexed() == 98 && scalar(user->GetSearchFile(), QStringLiteral("SELECT COUNT(*) FROM CFG WHERE CType=101")) == 1;
    }));
    EXPECT_EQ(scalar(user->GetSearchFile(), QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT")), 98)
        << "encrypted notes were neither fed nor indexed";

    TNoteSearchTask& task = newTask();
    std::set<QString> meeting, dentist;
    for (int i = 3; i < 100; i += 10)
        if (i != 13)
            meeting.insert(QStringLiteral("note %1").arg(i));
    for (int i = 7; i < 100; i += 10)
        if (i != 17)
            dentist.insert(QStringLiteral("note %1").arg(i));
    EXPECT_TRUE(searchFinds(task, QStringLiteral("开会"), nullptr, meeting));
    EXPECT_TRUE(searchFinds(task, QStringLiteral("dentist"), nullptr, dentist));

    // Within a scope: names match at once, bodies through the finder.
    const std::vector<TNotePtr> scope(notes.begin(), notes.begin() + 45);
    EXPECT_TRUE(searchFinds(task, QStringLiteral("note 4"), &scope,
                            {QStringLiteral("note 4"), QStringLiteral("note 40"), QStringLiteral("note 41"),
                             QStringLiteral("note 42"), QStringLiteral("note 43"), QStringLiteral("note 44")}));
    EXPECT_TRUE(searchFinds(task, QStringLiteral("DENTIST"), &scope,
                            {QStringLiteral("note 7"), QStringLiteral("note 27"), QStringLiteral("note 37")}));

    // A changed body is found by its new words; an encrypted one no longer.
    notes[50]->Access().SaveContent(QStringLiteral("<p>新的开会记录</p>"), false);
    notes[3]->Access().EncryptContent(user->GetUserID(), QStringLiteral("pw"));
    store->SaveChanges();
    meeting.erase(QStringLiteral("note 3"));
    meeting.insert(QStringLiteral("note 50"));
    ASSERT_TRUE(waitFor([&] {
        return scalar(user->GetSearchFile(), QStringLiteral("SELECT CONTENTSIZE FROM NOTECONTENT WHERE OBJID=%1").arg(notes[3]->GetID())) == -1;
    }));
    EXPECT_TRUE(searchFinds(task, QStringLiteral("开会"), nullptr, meeting));
}

// A note deleted for good leaves no text in the index file: the file is the
// account's, readable long after the user thought the words gone. A note in
// the trash is still the user's and stays searchable.
TEST_F(SearchClientTest, TheTextOfANoteDeletedForGoodLeavesTheIndex)
{
    const QString secret = QStringLiteral("quetzalcoatl-bankpin-7731");
    // Long enough to spill over several pages of the index file.
    const QString filler = QStringLiteral("<p>%1</p>").arg(QStringLiteral("lorem ipsum ").repeated(800));
    const TNotePtr gone = newNote(QStringLiteral("gone"), filler + QStringLiteral("<p>%1 goes</p>").arg(secret) + filler);
    const TNotePtr trashed = newNote(QStringLiteral("trashed"), QStringLiteral("<p>%1 waits</p>").arg(secret));
    const TNotePtr kept = newNote(QStringLiteral("kept"), QStringLiteral("<p>%1 stays</p>").arg(secret));
    store->SaveChanges();
    ASSERT_TRUE(waitFor([&] { return indexed() == 3; }));
    TNoteSearchTask& task = newTask();
    ASSERT_TRUE(searchFinds(task, secret, nullptr, {QStringLiteral("gone"), QStringLiteral("trashed"), QStringLiteral("kept")}));

    trashed->Access().Delete();
    store->SaveChanges();
    const std::int64_t goneID = gone->GetID();
    qxtest::DeleteNoteAsASyncWould(*store, goneID);
    ASSERT_EQ(store->FindNote(goneID), nullptr);

    const QString index = user->GetSearchFile();
    const auto holding = [&](const QString& table, const QString& column) {
        return scalar(index, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 LIKE '%%3%'").arg(table, column, secret));
    };
    ASSERT_TRUE(waitFor([&] { return holding(QStringLiteral("NOTECONTENT"), QStringLiteral("CONTENT")) == 2; }))
        << "the finder drops the text of the note deleted for good";
    EXPECT_EQ(scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE OBJID=%1 AND CONTENT=''").arg(goneID)), 1);
    EXPECT_EQ(scalar(index, QStringLiteral("SELECT COUNT(*) FROM NOTECONTENT WHERE OBJID=%1 AND CONTENTSIZE>0").arg(trashed->GetID())), 1)
        << "a note in the trash keeps its text";
    EXPECT_TRUE(waitFor([&] { return holding(QStringLiteral("NOTEGRAMPENDING"), QStringLiteral("OLDCONTENT")) == 0; }));
    EXPECT_TRUE(searchFinds(task, secret, nullptr, {QStringLiteral("trashed"), QStringLiteral("kept")}));

    // Nor does the text linger in the file's freed space once the finder
    // has closed it.
    stopFinder();
    QFile file(index);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const QByteArray words = QStringLiteral("%1 goes").arg(secret).toUtf8();
    EXPECT_FALSE(bytes.contains(words));
    EXPECT_TRUE(bytes.contains(QStringLiteral("%1 stays").arg(secret).toUtf8()));
}

TEST_F(SearchClientTest, AnswersOfACancelledSearchNeverReachTheNextSearch)
{
    std::vector<TNotePtr> notes;
    for (int i = 0; i < 60; ++i)
        notes.push_back(newNote(QStringLiteral("n%1").arg(i), i < 30 ? QStringLiteral("<p>alpha</p>") : QStringLiteral("<p>beta</p>")));
    store->SaveChanges();
    ASSERT_TRUE(waitFor([&] { return indexed() == 60; }));

    TNoteSearchTask& task = newTask();
    std::set<QString> beta;
    for (int i = 30; i < 60; ++i)
        beta.insert(QStringLiteral("n%1").arg(i));
    // Without processing messages in between: the first search's answer may
    // already be on its way when the second search cancels it.
    for (int round = 0; round < 5; ++round) {
        task.Search(QStringLiteral("alpha"), &notes);
        EXPECT_TRUE(searchFinds(task, QStringLiteral("beta"), &notes, beta)) << "round " << round;
    }
}

TEST_F(SearchClientTest, AScopedSearchOfManyNotesEndsWithItsLastAnswerAndHasEveryMatchByThen)
{
    std::vector<TNotePtr> notes;
    std::set<QString> kiwi;
    for (int i = 0; i < 150; ++i) {
        notes.push_back(newNote(QStringLiteral("n%1").arg(i), i % 3 == 0 ? QStringLiteral("<p>a kiwi %1</p>").arg(i)
                                                                         : QStringLiteral("<p>plain %1</p>").arg(i)));
        if (i % 3 == 0)
            kiwi.insert(QStringLiteral("n%1").arg(i));
    }
    store->SaveChanges();
    ASSERT_TRUE(waitFor([&] { return indexed() == 150; }));

    TNoteSearchTask& task = newTask();
    QSignalSpy finished(&task, &TNoteSearchTask::finished);
    int added = 0;
    QObject::connect(&task, &TNoteSearchTask::resultsAdded, [&](int count) { added += count; });
    // Eight requests, all sent before the search returns; the answers come
    // in afterwards, and the last one ends the search.
    const int answersBefore = answers;
    task.Search(QStringLiteral("kiwi"), &notes);
    EXPECT_EQ(answers, answersBefore);
    EXPECT_TRUE(task.IsRunning());
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_EQ(names(task.SearchResults()), kiwi);
    EXPECT_EQ(added, static_cast<int>(kiwi.size()));
    EXPECT_FALSE(task.IsRunning());
    EXPECT_GE(answers - answersBefore, 8);

    // Nothing comes in after the end.
    TNoteSearchTask& probe = newTask();
    const int before = answers;
    GetNoteSearchEngine()->NotifySearchWord(probe, QString(), QStringLiteral("\x01"));
    ASSERT_TRUE(waitFor([&] { return answers > before; }));
    EXPECT_EQ(names(task.SearchResults()), kiwi);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(SearchClientTest, AScopeOfManyRequestsListsItsFirstMatchesBeforeItsLastRequestGoesOut)
{
    constexpr int kAhead = TNoteSearchTask::kRequestsInFlight;
    const int requests = kAhead + 40;
    // Only the notes that hold the word are saved and indexed (the finder
    // takes its time over each): the others are answered as no match all
    // the same.
    std::vector<TNotePtr> scope(requests * 20);
    std::set<QString> kiwi;
    for (int i = 0; i < requests * 20; i += 101) {
        scope[i] = newNote(QStringLiteral("n%1").arg(i), QStringLiteral("<p>a kiwi %1</p>").arg(i));
        kiwi.insert(scope[i]->GetName());
    }
    store->SaveChanges();
    for (int i = 0; i < requests * 20; ++i) {
        if (!scope[i]) {
            scope[i] = store->_CreateNote();
            scope[i]->SetName(QStringLiteral("n%1").arg(i));
        }
    }
    ASSERT_TRUE(waitFor([&] { return indexed() == static_cast<qint64>(kiwi.size()); }));

    TNoteSearchTask& task = newTask();
    QSignalSpy finished(&task, &TNoteSearchTask::finished);
    int unsentAtFirst = -1, answersAtFirst = -1;
    int answersBefore = answers;
    const QMetaObject::Connection first = QObject::connect(&task, &TNoteSearchTask::resultsAdded, [&] {
        if (unsentAtFirst < 0) {
            unsentAtFirst = task.UnsentRequests();
            answersAtFirst = answers - answersBefore;
        }
    });
    task.Search(QStringLiteral("kiwi"), &scope);
    ASSERT_TRUE(finished.wait(60000));
    EXPECT_GE(answersAtFirst, 1) << "the first matches came with an answer";
    EXPECT_GT(unsentAtFirst, 0) << "while requests were still to be sent";
    EXPECT_EQ(answers - answersBefore, requests);
    EXPECT_EQ(names(task.SearchResults()), kiwi);
    // One request for the whole index finds the same notes.
    EXPECT_TRUE(searchFinds(newTask(), QStringLiteral("kiwi"), nullptr, kiwi));
    QObject::disconnect(first);

    // A cancel with the first matches: no more requests go out, and the
    // answers already on their way add nothing.
    int answersAtCancel = -1;
    answersBefore = answers;
    QObject::connect(&task, &TNoteSearchTask::resultsAdded, [&] {
        if (answersAtCancel < 0) {
            answersAtCancel = answers - answersBefore;
            task.CancelLastSearch();
        }
    });
    task.Search(QStringLiteral("kiwi"), &scope);
    ASSERT_TRUE(waitFor([&] { return answersAtCancel >= 0; }));
    EXPECT_EQ(task.UnsentRequests(), 0);
    EXPECT_FALSE(task.IsRunning());
    // The finder answers in turn: a search sent now is answered after them all.
    TNoteSearchTask& probe = newTask();
    QSignalSpy probed(&probe, &TNoteSearchTask::finished);
    probe.Search(QStringLiteral("\x01"), nullptr);
    ASSERT_TRUE(probed.wait(60000));
    EXPECT_LE(answers - answersBefore - 1, answersAtCancel + kAhead);
    EXPECT_EQ(names(task.SearchResults()), std::set<QString>{QStringLiteral("n0")});
}

TEST_F(SearchClientTest, AfterALogOutTheNextAccountGetsAFinderOnItsOwnIndex)
{
    newNote(QStringLiteral("first"), QStringLiteral("<p>shared word kiwi</p>"));
    store->SaveChanges();
    ASSERT_TRUE(waitFor([&] { return indexed() == 1; }));
    const QString firstIndex = user->GetSearchFile();

    stopFinder();
    GetNoteSearchEngine()->SetNoteStore(nullptr);
    store.reset();
    signIn(QStringLiteral("u2"));
    ASSERT_NE(user->GetSearchFile(), firstIndex);
    newNote(QStringLiteral("second"), QStringLiteral("<p>kiwi again</p>"));
    store->SaveChanges();
    ASSERT_TRUE(waitFor([&] { return indexed() == 1; }));

    TNoteSearchTask& task = newTask();
    EXPECT_TRUE(searchFinds(task, QStringLiteral("kiwi"), nullptr, {QStringLiteral("second")}));
}

TEST_F(SearchClientTest, TheFinderEndsWhenTheMainWindowGoes)
{
    mainWindow.reset();
    EXPECT_TRUE(waitFor([&] { return !processRunning(finderPid); }));
    EXPECT_FALSE(GetNoteSearchEngine()->CheckFinderCommandWindow());
}
