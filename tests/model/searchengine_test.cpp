// The search client against a stand-in for the finder: a real message window
// of the finder's class on a thread of its own (searches and the cancel are
// sent and waited for), which records what arrives.
#include "model/searchengine.h"

#include "core/findprotocol.h"
#include "core/paths.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "platform/messagewindow.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <mutex>
#include <thread>

using namespace qx;
using platform::TMessageWindow;
using platform::TWindowMessage;

namespace {

using qxtest::waitFor;

// The finder's window on its own thread, recording every message.
class TFakeFinder {
public:
    TFakeFinder()
    {
        m_host.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_host,
            [this] {
                m_window = TMessageWindow::create(kFinderWindowClass);
                m_window->setWindowProc([this](const TWindowMessage& m) {
                    std::lock_guard lock(m_mutex);
                    m_messages.push_back(m);
                    return qint64(0);
                });
            },
            Qt::BlockingQueuedConnection);
    }
    ~TFakeFinder() { close(); }

    void close()
    {
        if (!m_thread.isRunning())
            return;
        QMetaObject::invokeMethod(&m_host, [this] { m_window.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    std::vector<TWindowMessage> messages()
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_messages.clear();
    }
    std::vector<TWindowMessage> copyData(quint32 code)
    {
        std::vector<TWindowMessage> out;
        for (const auto& m : messages())
            if (m.Msg == platform::WM_COPYDATA && m.CopyDataCode == code)
                out.push_back(m);
        return out;
    }
    QStringList searches()
    {
        QStringList out;
        for (const auto& m : copyData(FINDER_SEARCH))
            out << m.text();
        return out;
    }
    // (command, note) of every WM_FINDER_COMMAND.
    std::vector<std::pair<qint64, qint64>> commands()
    {
        std::vector<std::pair<qint64, qint64>> out;
        for (const auto& m : messages())
            if (m.Msg == WM_FINDER_COMMAND)
                out.emplace_back(m.WParam, m.LParam);
        return out;
    }
    int count(qint64 command)
    {
        int n = 0;
        for (const auto& c : commands())
            n += c.first == command;
        return n;
    }

private:
    struct Host : QObject {};
    QThread m_thread;
    Host m_host;
    std::unique_ptr<TMessageWindow> m_window;
    std::mutex m_mutex;
    std::vector<TWindowMessage> m_messages;
};

class SearchEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FreeNoteSearchEngine();
        TNoteSearchEngine::SetFinderProgram(dir.path() + QStringLiteral("/no-such-finder"));
        SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        user = std::make_shared<TUser>();
        user->SetUserID(QStringLiteral("u1"));
        SetCurrentUser(user);
        store = std::make_unique<TNoteStore>();
        store->LoadUserData();
        finder = std::make_unique<TFakeFinder>();
        GetNoteSearchEngine()->SetNoteStore(store.get());
        store->SetNoteBodyListener(GetNoteSearchEngine());
    }
    void TearDown() override
    {
        tasks.clear();
        FreeNoteSearchEngine();
        finder.reset();
        store.reset();
        SetCurrentUser(nullptr);
        TNoteSearchEngine::SetFinderProgram(QString());
    }

    TNotePtr newNote(const QString& name)
    {
        TNotePtr n = store->_CreateNote();
        n->SetName(name);
        n->Access().MoveTo(store->GetDefaultPrivateCategory());
        return n;
    }

    TAttachmentPtr attach(const TNotePtr& note, const QString& name)
    {
        TAttachmentPtr a = store->_CreateAttachment();
        a->SetName(name);
        note->Access().AddAttachment(a);
        return a;
    }

    TNoteSearchTask& newTask()
    {
        tasks.push_back(std::make_unique<TNoteSearchTask>());
        return *tasks.back();
    }

    static QString idList(const std::vector<TNotePtr>& notes, size_t from, size_t count)
    {
        QString s;
        for (size_t i = from; i < from + count; ++i)
            s += QString::number(notes[i]->GetID()) + QLatin1Char(',');
        return s;
    }

    static std::vector<QString> names(const TEntityList<TNote>& list)
    {
        std::vector<QString> out;
        for (const TNotePtr& n : list)
            out.push_back(n->GetName());
        return out;
    }

    qxtest::TempDir dir;
    TUserPtr user;
    std::unique_ptr<TNoteStore> store;
    std::unique_ptr<TFakeFinder> finder;
    std::vector<std::unique_ptr<TNoteSearchTask>> tasks;
};

} // namespace

TEST_F(SearchEngineTest, TheFinderIsNamedTheCurrentUsersIndexOnceAndAgainWhenItComesBack)
{
    auto engine = GetNoteSearchEngine();
    EXPECT_TRUE(engine->CheckFinder());
    EXPECT_TRUE(engine->CheckFinder());
    ASSERT_EQ(finder->copyData(FINDER_OPEN_INDEX).size(), 1u);
    EXPECT_EQ(finder->copyData(FINDER_OPEN_INDEX)[0].text(), user->GetSearchFile());
    EXPECT_EQ(engine->FinderSearchFile(), user->GetSearchFile());

    // A finder that went away and came back is told again.
    finder.reset();
    finder = std::make_unique<TFakeFinder>();
    EXPECT_TRUE(engine->CheckFinder());
    EXPECT_EQ(finder->copyData(FINDER_OPEN_INDEX).size(), 1u);

    // Without a finder (and no program to start) notices go nowhere.
    finder.reset();
    EXPECT_FALSE(engine->CheckFinder());
    EXPECT_TRUE(engine->FinderSearchFile().isEmpty());
    engine->NotifyDeleteNote(5);
    EXPECT_EQ(engine->ExternalFinderProcess(), 0);
}

TEST_F(SearchEngineTest, TasksAreNumberedInTurnAndAFreedTaskCancelsItsSearch)
{
    TNoteSearchTask& first = newTask();
    TNoteSearchTask& second = newTask();
    EXPECT_EQ(first.ID(), 1);
    EXPECT_EQ(second.ID(), 2);
    EXPECT_EQ(GetNoteSearchEngine()->GetSearchTask(2), &second);

    finder->clear();
    tasks.pop_back();
    EXPECT_EQ(finder->count(FINDER_CANCEL_SEARCH), 1) << "the cancel is sent and waited for";
    EXPECT_EQ(GetNoteSearchEngine()->GetSearchTask(2), nullptr);
    EXPECT_EQ(newTask().ID(), 3);
}

TEST_F(SearchEngineTest, BlanksOnlySendNothingAndCompleteNothing)
{
    TNoteSearchTask& task = newTask();
    const std::vector<TNotePtr> scope{newNote(QStringLiteral("a"))};
    int completed = 0;
    QObject::connect(&task, &TNoteSearchTask::finished, [&] { ++completed; });
    for (const std::vector<TNotePtr>* s : {&scope, static_cast<const std::vector<TNotePtr>*>(nullptr)})
        task.Search(QStringLiteral(" \t  "), s);
    EXPECT_EQ(completed, 0);
    // The cancel is waited for: whatever went out before it has arrived.
    task.CancelLastSearch();
    EXPECT_TRUE(finder->searches().isEmpty());
    EXPECT_TRUE(task.LastKeywords().isEmpty());
}

TEST_F(SearchEngineTest, AScopeIsAskedTwentyNotesAtATimeAllAtOnceAndEndsWithItsLastAnswer)
{
    TNoteSearchTask& task = newTask();
    std::vector<TNotePtr> scope;
    for (int i = 0; i < 45; ++i)
        scope.push_back(newNote(QStringLiteral("note %1").arg(i)));

    // Messages are not taken in while the requests go out: nothing that
    // comes in meanwhile can change the scope or the task under the search.
    // The call is queued at a receiver of this test's own: when the wait
    // below finds the requests at once, it is dropped with the test instead
    // of running in a later one and writing into this finished frame.
    bool processed = false;
    QObject receiver;
    QMetaObject::invokeMethod(&receiver, [&] { processed = true; }, Qt::QueuedConnection);
    std::vector<int> added;
    int finished = 0;
    QObject::connect(&task, &TNoteSearchTask::resultsAdded, [&](int count) { added.push_back(count); });
    QObject::connect(&task, &TNoteSearchTask::finished, [&] { ++finished; });
    task.Search(QStringLiteral("  学习 "), &scope);
    EXPECT_FALSE(processed);
    // Queued at the finder without waiting for it, in order.
    ASSERT_TRUE(waitFor([&] { return finder->searches().size() == 3; }));

    const QString prefix = QString::number(task.ID()) + QLatin1Char(';');
    QString last = idList(scope, 40, 5);
    last.chop(1);
    EXPECT_EQ(finder->searches(), (QStringList{prefix + idList(scope, 0, 20) + QStringLiteral(";学习"),
                                               prefix + idList(scope, 20, 20) + QStringLiteral(";学习"),
                                               prefix + last + QStringLiteral(";学习")}));
    EXPECT_EQ(task.LastKeywords(), QStringLiteral("学习"));
    EXPECT_EQ(task.SearchResults().Count(), 0);
    EXPECT_TRUE(task.IsRunning());
    EXPECT_EQ(finished, 0);

    // Each answer's new notes are told as they come; the last request's
    // answer ends the search.
    const auto requests = finder->copyData(FINDER_SEARCH);
    ASSERT_EQ(requests.size(), 3u);
    auto engine = GetNoteSearchEngine();
    engine->UpdateSearchResult(prefix + QStringLiteral("%1,%2,").arg(scope[3]->GetID()).arg(scope[7]->GetID()), requests[0].WParam);
    engine->UpdateSearchResult(prefix + QStringLiteral("0"), requests[1].WParam);
    EXPECT_EQ(added, std::vector<int>{2});
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(task.IsRunning());
    engine->UpdateSearchResult(prefix + QString::number(scope[41]->GetID()), requests[2].WParam);
    EXPECT_EQ(added, (std::vector<int>{2, 1}));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(names(task.SearchResults()), (std::vector<QString>{QStringLiteral("note 3"), QStringLiteral("note 7"),
                                                                 QStringLiteral("note 41")}));
}

// The requests of one task at the finder, once every request posted so far
// has arrived there (a probe of another task is posted last and waited for).
class TSentRequests {
public:
    TSentRequests(TFakeFinder& finder, TNoteSearchTask& task, TNoteSearchTask& probe)
        : fFinder(finder), fPrefix(QString::number(task.ID()) + QLatin1Char(';')), fProbe(probe)
    {
    }
    std::vector<TWindowMessage> operator()()
    {
        const QString probe = QStringLiteral("%1;;probe %2").arg(fProbe.ID()).arg(++fProbes);
        GetNoteSearchEngine()->NotifySearchWord(fProbe, QString(), probe.section(QLatin1Char(';'), 2));
        std::vector<TWindowMessage> out;
        if (!waitFor([&] { return fFinder.searches().contains(probe); }))
            return out;
        for (const TWindowMessage& m : fFinder.copyData(FINDER_SEARCH))
            if (m.text().startsWith(fPrefix))
                out.push_back(m);
        return out;
    }

private:
    TFakeFinder& fFinder;
    QString fPrefix;
    TNoteSearchTask& fProbe;
    int fProbes = 0;
};

TEST_F(SearchEngineTest, ALargeScopeKeepsItsRequestsAFewAheadOfTheAnswersAndEndsWithTheLast)
{
    constexpr int kAhead = TNoteSearchTask::kRequestsInFlight;
    const int total = kAhead + 12;
    TNoteSearchTask& task = newTask();
    TSentRequests sent(*finder, task, newTask());
    std::vector<TNotePtr> scope;
    for (int i = 0; i < (total - 1) * 20 + 7; ++i)
        scope.push_back(newNote(QStringLiteral("n%1").arg(i)));
    const std::vector<TNotePtr> notes = scope;
    // What a search that sends everything at once asks, in the same order.
    const QString prefix = QString::number(task.ID()) + QLatin1Char(';');
    QStringList expected;
    for (int r = 0; r < total; ++r) {
        QString list = idList(notes, r * 20, std::min<size_t>(20, notes.size() - r * 20));
        if (r == total - 1)
            list.chop(1);
        expected << prefix + list + QStringLiteral(";kiwi");
    }

    std::vector<int> added;
    int finished = 0;
    QObject::connect(&task, &TNoteSearchTask::resultsAdded, [&](int count) { added.push_back(count); });
    QObject::connect(&task, &TNoteSearchTask::finished, [&] { ++finished; });
    task.Search(QStringLiteral("kiwi"), &scope);
    EXPECT_EQ(task.UnsentRequests(), total - kAhead);
    // The scope is the caller's list: it may change as soon as the call returns.
    scope.assign(notes.begin(), notes.begin() + 3);

    auto engine = GetNoteSearchEngine();
    std::vector<TWindowMessage> requests = sent();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kAhead));
    std::vector<QString> found;
    for (int r = 0; r < total; ++r) {
        ASSERT_LT(r, static_cast<int>(requests.size()));
        EXPECT_EQ(finished, 0) << "answer " << r;
        // Every third answer names a note of its request.
        const TNotePtr& match = notes[r * 20 + r % 7];
        if (r % 3 == 0)
            found.push_back(match->GetName());
        engine->UpdateSearchResult(r % 3 == 0 ? prefix + QString::number(match->GetID()) + QLatin1Char(',') : prefix + QLatin1Char('0'),
                                   requests[r].WParam);
        // Answers let the next requests out: never more than kAhead are
        // awaited, and at least half of that while any are unsent.
        requests = sent();
        const int answered = r + 1;
        const int awaited = static_cast<int>(requests.size()) - answered;
        EXPECT_LE(awaited, kAhead) << "after answer " << r;
        EXPECT_GE(awaited, std::min(kAhead / 2, total - answered)) << "after answer " << r;
        EXPECT_EQ(task.UnsentRequests(), total - static_cast<int>(requests.size()));
    }
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(task.IsRunning());
    QStringList texts;
    for (const TWindowMessage& m : requests)
        texts << m.text();
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(names(task.SearchResults()), found);
    EXPECT_EQ(added, std::vector<int>(found.size(), 1));
}

TEST_F(SearchEngineTest, ACancelOrANewSearchSendsNoMoreOfALargeScopeAndAnotherTasksCancelStallsNothing)
{
    constexpr int kAhead = TNoteSearchTask::kRequestsInFlight;
    const int total = kAhead + 10;
    TNoteSearchTask& task = newTask();
    TNoteSearchTask& other = newTask();
    TSentRequests sent(*finder, task, newTask());
    std::vector<TNotePtr> scope;
    for (int i = 0; i < total * 20; ++i)
        scope.push_back(newNote(QStringLiteral("n%1").arg(i)));
    const std::vector<TNotePtr> few(scope.begin(), scope.begin() + 3);
    auto engine = GetNoteSearchEngine();
    const QString prefix = QString::number(task.ID()) + QLatin1Char(';');
    auto countOf = [](const std::vector<TWindowMessage>& requests, const QString& words) {
        return std::count_if(requests.begin(), requests.end(), [&](const TWindowMessage& m) { return m.text().endsWith(QLatin1Char(';') + words); });
    };
    auto answer = [&](const TWindowMessage& request, const TNotePtr& note) {
        engine->UpdateSearchResult(prefix + QString::number(note->GetID()) + QLatin1Char(','), request.WParam);
    };

    // A cancel after two answers: the requests not sent yet never go, and
    // late answers to those that went neither add notes nor send more.
    task.Search(QStringLiteral("kiwi"), &scope);
    std::vector<TWindowMessage> requests = sent();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kAhead));
    answer(requests[0], scope[0]);
    answer(requests[1], scope[20]);
    const size_t sentBeforeCancel = sent().size();
    task.CancelLastSearch();
    EXPECT_EQ(task.UnsentRequests(), 0);
    EXPECT_FALSE(task.IsRunning());
    for (int r = 2; r < 6; ++r)
        answer(requests[r], scope[r * 20]);
    requests = sent();
    EXPECT_EQ(requests.size(), sentBeforeCancel);
    EXPECT_EQ(task.SearchResults().Count(), 2);

    // A new search in place of a large one: only its own requests go out,
    // however many answers of the old one still come in.
    task.Search(QStringLiteral("plum"), &scope);
    task.Search(QStringLiteral("pear"), &few);
    for (const TWindowMessage& request : sent()) {
        if (request.text().endsWith(QStringLiteral(";plum")))
            answer(request, scope[0]);
    }
    requests = sent();
    EXPECT_EQ(countOf(requests, QStringLiteral("plum")), kAhead);
    EXPECT_EQ(countOf(requests, QStringLiteral("pear")), 1);
    EXPECT_EQ(task.SearchResults().Count(), 0);
    EXPECT_TRUE(task.IsRunning());

    // Another task's cancel makes the finder drop this task's requests with
    // its own; once the finder has nothing left, the rest still go out and
    // the search ends with the last answer.
    int finished = 0;
    QObject::connect(&task, &TNoteSearchTask::finished, [&] { ++finished; });
    task.Search(QStringLiteral("fig"), &scope);
    other.CancelLastSearch();
    TWindowMessage end;
    end.Msg = WM_MAINAPP_NOTIFY;
    end.WParam = FINDER_SEARCH_END;
    EXPECT_TRUE(engine->HandleMainWindowMessage(end));
    EXPECT_TRUE(task.IsRunning());
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(task.UnsentRequests(), 0);
    requests = sent();
    ASSERT_EQ(countOf(requests, QStringLiteral("fig")), total);
    answer(requests.back(), scope.back());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(names(task.SearchResults()), std::vector<QString>{scope.back()->GetName()});
}

TEST_F(SearchEngineTest, NameAndAttachmentNameMatchesAreResultsAtOnce)
{
    TNoteSearchTask& task = newTask();
    const TNotePtr byName = newNote(QStringLiteral("Weekly MEETING"));
    const TNotePtr byAttachment = newNote(QStringLiteral("x"));
    attach(byAttachment, QStringLiteral("meeting-notes.pdf"));
    const TNotePtr deletedAttachment = newNote(QStringLiteral("y"));
    attach(deletedAttachment, QStringLiteral("meeting.doc"))->SetIsDeleted(true);

    const std::vector<TNotePtr> allMatch{byName, byAttachment};
    int finished = 0;
    QObject::connect(&task, &TNoteSearchTask::finished, [&] { ++finished; });
    task.Search(QStringLiteral("Meeting"), &allMatch);
    EXPECT_EQ(finished, 1) << "nothing to ask: done at once";
    GetNoteSearchEngine()->NotifyCancelLastSearch(task); // waited for: what went out before has arrived
    EXPECT_TRUE(finder->searches().isEmpty()) << "every note matched by name: nothing to ask";
    EXPECT_EQ(names(task.SearchResults()), (std::vector<QString>{QStringLiteral("Weekly MEETING"), QStringLiteral("x")}));

    const std::vector<TNotePtr> mixed{deletedAttachment, byName};
    task.Search(QStringLiteral("meeting"), &mixed);
    ASSERT_TRUE(waitFor([&] { return finder->searches().size() == 1; }));
    EXPECT_EQ(names(task.SearchResults()), std::vector<QString>{QStringLiteral("Weekly MEETING")})
        << "a new search starts from an empty list";
    EXPECT_EQ(finder->searches(),
              QStringList{QStringLiteral("%1;%2;meeting").arg(task.ID()).arg(deletedAttachment->GetID())});

    // The scope was taken before a sync moved one note to the trash and
    // removed another for good: neither is a result, nor asked about.
    const TNotePtr trashed = newNote(QStringLiteral("meeting moved away"));
    const TNotePtr removed = newNote(QStringLiteral("meeting removed"));
    const std::vector<TNotePtr> taken{trashed, removed, byName};
    trashed->Access().Delete();
    store->RemoveObject(removed);
    store->SaveChanges();
    finder->clear();
    task.Search(QStringLiteral("meeting"), &taken);
    EXPECT_EQ(names(task.SearchResults()), std::vector<QString>{QStringLiteral("Weekly MEETING")});
    EXPECT_TRUE(finder->searches().isEmpty());
}

TEST_F(SearchEngineTest, WithoutScopeOneRequestAsksTheWholeIndex)
{
    TNoteSearchTask& task = newTask();
    newNote(QStringLiteral("plan"));
    bool completed = false;
    QObject::connect(&task, &TNoteSearchTask::finished, [&] { completed = true; });
    task.Search(QStringLiteral("plan"), nullptr);
    EXPECT_FALSE(completed);
    ASSERT_TRUE(waitFor([&] { return finder->searches().size() == 1; }));
    EXPECT_EQ(finder->searches(), QStringList{QStringLiteral("%1;;plan").arg(task.ID())});
    EXPECT_EQ(task.SearchResults().Count(), 0) << "names are matched only within a scope";
    EXPECT_TRUE(task.IsRunning());
    GetNoteSearchEngine()->UpdateSearchResult(QStringLiteral("%1;0").arg(task.ID()), finder->copyData(FINDER_SEARCH)[0].WParam);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(task.IsRunning());
}

TEST_F(SearchEngineTest, AnswersAppendTheirNotesOnceAndOnlyToTheirTask)
{
    std::vector<TNoteSearchTask*> list;
    for (int i = 0; i < 7; ++i)
        list.push_back(&newTask());
    TNoteSearchTask& task = *list.back();
    ASSERT_EQ(task.ID(), 7);
    const TNotePtr a = newNote(QStringLiteral("a"));
    const TNotePtr b = newNote(QStringLiteral("b"));
    auto engine = GetNoteSearchEngine();
    const QString ab = QStringLiteral("%1,%2,").arg(a->GetID()).arg(b->GetID());

    const struct {
        QString data;
        std::vector<QString> expected;
    } cases[] = {
        {QStringLiteral("7;0"), {}},
        {QStringLiteral("7;") + ab, {QStringLiteral("a"), QStringLiteral("b")}}, // the empty piece after "," is skipped
        {QStringLiteral("7;") + ab, {QStringLiteral("a"), QStringLiteral("b")}}, // no doubles
        {QStringLiteral("8;%1,").arg(a->GetID()), {QStringLiteral("a"), QStringLiteral("b")}}, // no such task
        {QStringLiteral("6;%1,").arg(a->GetID()), {QStringLiteral("a"), QStringLiteral("b")}}, // another task's
        {QStringLiteral("7,%1,").arg(a->GetID()), {QStringLiteral("a"), QStringLiteral("b")}}, // no ";"
        {QStringLiteral("7;x,999999,"), {QStringLiteral("a"), QStringLiteral("b")}}, // no such notes
    };
    for (const auto& c : cases) {
        engine->UpdateSearchResult(c.data, 1);
        EXPECT_EQ(names(task.SearchResults()), c.expected) << c.data.toStdString();
    }
    EXPECT_EQ(list[5]->SearchResults().Count(), 1);

    // A note the list lost meanwhile (a sync took it away) is listed again by
    // a later answer naming it, once; the others stay single.
    task.SearchResults().Remove(a);
    engine->UpdateSearchResult(QStringLiteral("7;") + ab, 1);
    EXPECT_EQ(names(task.SearchResults()), (std::vector<QString>{QStringLiteral("b"), QStringLiteral("a")}));
    engine->UpdateSearchResult(QStringLiteral("7;") + ab, 1);
    EXPECT_EQ(task.SearchResults().Count(), 2);

    // A search of live notes: an answer that comes after its note went to
    // the trash leaves it out.
    const TNotePtr trashed = newNote(QStringLiteral("c"));
    const std::vector<TNotePtr> live{trashed};
    task.Search(QStringLiteral("zzz"), &live);
    trashed->Access().Delete();
    store->SaveChanges();
    engine->UpdateSearchResult(QStringLiteral("7;%1,").arg(trashed->GetID()), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(task.SearchResults().Count(), 0);
}

TEST_F(SearchEngineTest, AnswersToACancelledSearchNeverReachTheNextOne)
{
    TNoteSearchTask& task = newTask();
    const TNotePtr old = newNote(QStringLiteral("old"));
    const TNotePtr fresh = newNote(QStringLiteral("fresh"));
    auto engine = GetNoteSearchEngine();

    task.Search(QStringLiteral("one"), nullptr);
    task.Search(QStringLiteral("two"), nullptr);
    ASSERT_TRUE(waitFor([&] { return finder->searches().size() == 2; }));
    const auto requests = finder->copyData(FINDER_SEARCH);
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_LT(requests[0].WParam, requests[1].WParam) << "every request has a serial number of its own";

    const QString prefix = QString::number(task.ID()) + QLatin1Char(';');
    engine->UpdateSearchResult(prefix + QString::number(old->GetID()) + QLatin1Char(','), requests[0].WParam);
    EXPECT_EQ(task.SearchResults().Count(), 0);
    engine->UpdateSearchResult(prefix + QString::number(fresh->GetID()) + QLatin1Char(','), requests[1].WParam);
    EXPECT_EQ(names(task.SearchResults()), std::vector<QString>{QStringLiteral("fresh")});

    // A cancel without a new search drops late answers too.
    task.CancelLastSearch();
    engine->UpdateSearchResult(prefix + QString::number(old->GetID()) + QLatin1Char(','), requests[1].WParam);
    EXPECT_EQ(task.SearchResults().Count(), 1);
}

TEST_F(SearchEngineTest, AFeedSendsEveryPlainLiveNoteThenItsEnd)
{
    const TNotePtr plain = newNote(QStringLiteral("plain"));
    const TNotePtr encrypted = newNote(QStringLiteral("secret"));
    encrypted->SetIsEncrypted(true);
    const TNotePtr deleted = newNote(QStringLiteral("gone"));
    deleted->SetIsDeleted(true);
    const TNotePtr other = newNote(QStringLiteral("other"));

    TWindowMessage needFeed;
    needFeed.Msg = WM_MAINAPP_NOTIFY;
    needFeed.WParam = FINDER_NEED_FEED;
    finder->clear();
    EXPECT_TRUE(GetNoteSearchEngine()->HandleMainWindowMessage(needFeed));
    const std::vector<std::pair<qint64, qint64>> expected{
        {FINDER_NOTE_ADDED, plain->GetID()}, {FINDER_NOTE_ADDED, other->GetID()}, {FINDER_FEED_COMPLETE, 0}};
    ASSERT_TRUE(waitFor([&] { return finder->commands().size() >= expected.size(); }));
    EXPECT_EQ(finder->commands(), expected);

    // Without a note store there is nothing to feed.
    GetNoteSearchEngine()->SetNoteStore(nullptr);
    finder->clear();
    GetNoteSearchEngine()->InitSearchDB();
    // A cancel is sent and waited for: whatever was posted before it has arrived.
    GetNoteSearchEngine()->NotifyCancelLastSearch(newTask());
    EXPECT_EQ(finder->count(FINDER_NOTE_ADDED) + finder->count(FINDER_FEED_COMPLETE), 0);
}

TEST_F(SearchEngineTest, SavedBodiesReachTheFinderInOrderFromAnyThread)
{
    const TNotePtr note = newNote(QStringLiteral("n"));
    note->Access().SaveContent(QStringLiteral("<p>hello</p>"), false);
    store->SaveChanges();
    ASSERT_TRUE(waitFor([&] { return finder->count(FINDER_NOTE_CHANGED) == 1; }));

    finder->clear();
    std::thread worker([] {
        auto engine = GetBaseSearchEngine();
        for (int id = 1; id <= 50; ++id) {
            if (id % 2)
                engine->NotifyUpdateSearchFlush(QString(), id);
            else
                engine->NotifyDeleteNote(id);
        }
    });
    worker.join();
    ASSERT_TRUE(waitFor([&] { return finder->commands().size() == 50; }));
    const auto commands = finder->commands();
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(commands[i].second, i + 1);
        EXPECT_EQ(commands[i].first, (i + 1) % 2 ? FINDER_NOTE_CHANGED : FINDER_NOTE_DELETED);
    }
}

// A sync worker saves through a nested store on its own thread: its bodies
// reach the engine its store was connected to, a locked one as a delete.
TEST_F(SearchEngineTest, NestedStoresOnOtherThreadsTellTheEngineTheirStoreWasConnectedTo)
{
    const TNotePtr plain = newNote(QStringLiteral("plain"));
    const TNotePtr locked = newNote(QStringLiteral("locked"));
    store->SaveChanges();
    ASSERT_TRUE(waitFor([&] { return finder->count(FINDER_NOTE_CHANGED) == 2; }));
    finder->clear();

    std::thread worker([&] {
        const std::unique_ptr<TNoteStore> nested = store->_CreateNestedNoteStore();
        const TNotePtr plainCopy = nested->FindNote(plain->GetID());
        const TNotePtr lockedCopy = nested->FindNote(locked->GetID());
        ASSERT_TRUE(plainCopy && lockedCopy);
        plainCopy->Access().SaveContent(QStringLiteral("<p>from the worker</p>"), false);
        lockedCopy->SetIsEncrypted(true);
        lockedCopy->Access().SaveContent(QStringLiteral("cipher text"), false);
        nested->SaveChanges();
    });
    worker.join();
    ASSERT_TRUE(waitFor([&] { return finder->commands().size() == 2; }));
    auto commands = finder->commands();
    std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_EQ(commands[0], (std::pair<qint64, qint64>{FINDER_NOTE_CHANGED, plain->GetID()}));
    EXPECT_EQ(commands[1], (std::pair<qint64, qint64>{FINDER_NOTE_DELETED, locked->GetID()}));
}

TEST_F(SearchEngineTest, TheEndOfTheSearchesStopsEveryTaskAndTheFinderIsToldToQuit)
{
    TNoteSearchTask& one = newTask();
    TNoteSearchTask& two = newTask();
    auto engine = GetNoteSearchEngine();
    engine->NotifySearchWord(one, QString(), QStringLiteral("a"));
    engine->NotifySearchWord(two, QString(), QStringLiteral("b"));
    EXPECT_TRUE(one.IsRunning());
    EXPECT_TRUE(two.IsRunning());
    TWindowMessage end;
    end.Msg = WM_MAINAPP_NOTIFY;
    end.WParam = FINDER_SEARCH_END;
    EXPECT_TRUE(engine->HandleMainWindowMessage(end));
    EXPECT_FALSE(one.IsRunning());
    EXPECT_FALSE(two.IsRunning());
    end.WParam = MAINAPP_SHOW;
    EXPECT_FALSE(engine->HandleMainWindowMessage(end)) << "not the engine's";
    end.WParam = FINDER_SEARCH_END;

    // The end of the searches may have been said before a search's last
    // requests arrived: that search still waits for its answers. A search
    // whose requests went out before another's cancel may have lost them
    // to it, and waits for nothing more.
    int oneFinished = 0, twoFinished = 0;
    QObject::connect(&one, &TNoteSearchTask::finished, [&] { ++oneFinished; });
    QObject::connect(&two, &TNoteSearchTask::finished, [&] { ++twoFinished; });
    one.Search(QStringLiteral("a"), nullptr);
    EXPECT_TRUE(engine->HandleMainWindowMessage(end));
    EXPECT_TRUE(one.IsRunning());
    two.Search(QStringLiteral("b"), nullptr);
    EXPECT_TRUE(engine->HandleMainWindowMessage(end));
    EXPECT_FALSE(one.IsRunning());
    EXPECT_TRUE(two.IsRunning());
    EXPECT_EQ(oneFinished, 1);
    EXPECT_EQ(twoFinished, 0);
    ASSERT_TRUE(waitFor([&] { return finder->searches().size() == 4; }));
    const auto requests = finder->copyData(FINDER_SEARCH);
    engine->UpdateSearchResult(QStringLiteral("%1;0").arg(two.ID()), requests.back().WParam);
    EXPECT_FALSE(two.IsRunning());
    EXPECT_EQ(twoFinished, 1);
    EXPECT_EQ(oneFinished, 1);

    engine->FreeFinder();
    EXPECT_TRUE(engine->FinderSearchFile().isEmpty());
    ASSERT_TRUE(waitFor([&] {
        for (const auto& m : finder->messages())
            if (m.Msg == platform::WM_QUIT)
                return true;
        return false;
    }));
}

TEST_F(SearchEngineTest, TheFinderProgramIsLookedForBesideTheProgramThenInTheMachineFolder)
{
    TNoteSearchEngine::SetFinderProgram(QString());
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/qxfinder");
    if (QFileInfo::exists(beside))
        EXPECT_EQ(TNoteSearchEngine::FinderProgram(), beside);
    else
        EXPECT_EQ(TNoteSearchEngine::FinderProgram(), GetCommonDataPath() + QStringLiteral("qxfinder"));
    TNoteSearchEngine::SetFinderProgram(QStringLiteral("/opt/x/qxfinder"));
    EXPECT_EQ(TNoteSearchEngine::FinderProgram(), QStringLiteral("/opt/x/qxfinder"));
}
