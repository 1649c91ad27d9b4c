/*
 * Tests the socket-backed message window. A TMessageWindow listens on a socket named after its
 * class, and TWindowLink, TWindowWatch and FindWindow reach it by that class from other threads or
 * processes. Messages are handled on the thread that serves the Qt event loop. Most tests
 * therefore send from a helper thread through onThread while waitFor runs the loop; tests that
 * want nothing read simply join their thread. Raw sockets and hand-built headers check that
 * malformed frames and peers of another user lose only their own connection.
 */
#include "platform/messagewindow.h"

#include "platform/exceptions.h"

#include "testenv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QtEndian>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace qx::platform;

namespace {

// Every test uses this class, and only one window of a class can exist at a time. Each test must
// therefore drop its window before it ends.
const QString kClass = QStringLiteral("QxTestWindow");

using qxtest::waitFor;

// Runs fn on a thread while the main thread serves the event loop.
void onThread(const std::function<void()>& fn)
{
    // The main thread polls the flag through waitFor instead of joining at once. fn may be waiting
    // on an answer that only the loop run by waitFor can give.
    std::atomic<bool> done{false};
    std::thread t([&] {
        fn();
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    t.join();
}

// A 40-byte header with no payload after it. The fields are little-endian: signature at 0, payload
// length at 4, kind byte at 8, message number at 16. All other bytes are zero.
QByteArray rawHeader(quint32 magic, quint32 length, quint8 kind, quint32 msg = 1)
{
    QByteArray h(40, '\0');
    qToLittleEndian<quint32>(magic, h.data());
    qToLittleEndian<quint32>(length, h.data() + 4);
    h[8] = static_cast<char>(kind);
    qToLittleEndian<quint32>(msg, h.data() + 16);
    return h;
}

int rawConnect(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    // The zeroed rest of sun_path ends the path, and the full sizeof addr is passed to connect.
    // Returns -1 when the connection is refused.
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer closed the connection (reads until end of file).
bool peerClosed(int fd)
{
    char buf[64];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // 0 means an orderly close. A reset also counts as closed; any other error does not. This
        // blocks while the peer keeps the connection open and sends nothing.
        if (n == 0)
            return true;
        if (n < 0)
            return errno == ECONNRESET;
    }
}

} // namespace

TEST(MessageWindow, PostsArriveInOrderAndSendsReturnTheAnswer)
{
    QString error;
    auto window = TMessageWindow::create(kClass, &error);
    ASSERT_TRUE(window) << error.toStdString();
    std::vector<TWindowMessage> got;
    window->setWindowProc([&](const TWindowMessage& m) {
        got.push_back(m);
        // The procedure's result is the answer to a send: the send with 21 expects 42.
        return m.WParam * 2;
    });

    // A long text with characters outside any single-byte code page.
    QString text;
    // 20000 pieces give a payload far larger than one socket read.
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("搜索 text %1;").arg(i);
    // Whoever connects to the window hears every message after its procedure.
    std::vector<quint32> heard;
    // Listeners on received see each message after the procedure has handled it. The heard list
    // must end up the same length as got.
    QObject::connect(window.get(), &TMessageWindow::received, [&](const TWindowMessage& m) { heard.push_back(m.Msg); });
    EXPECT_EQ(TMessageWindow::localWindow(kClass), window.get());
    std::optional<qint64> sent, copied;
    onThread([&] {
        TWindowLink link(kClass);
        for (int i = 0; i < 500; ++i)
            ASSERT_TRUE(link.post(WM_USER + 542, i, -i)) << link.lastError().toStdString();
        // send waits for the procedure's answer; an empty optional means no answer came.
        sent = link.send(WM_USER + 612, 21, 0);
        // Carries 7 as WParam, so the procedure returns 7 * 2 = 14.
        copied = link.sendCopyData(289, text.toUtf8(), 7);
        ASSERT_TRUE(link.postCopyData(367, text.toUtf8(), 9));
        ASSERT_TRUE(link.postQuit());
    });
    // 500 posts, one send, two copy-data messages and the quit make 504.
    ASSERT_TRUE(waitFor([&] { return got.size() == 504; }));

    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(got[i].Msg, WM_USER + 542);
        EXPECT_EQ(got[i].WParam, i);
        EXPECT_EQ(got[i].LParam, -i);
        EXPECT_FALSE(got[i].Sent);
    }
    EXPECT_TRUE(got[500].Sent);
    EXPECT_EQ(sent, 42);
    EXPECT_EQ(got[501].Msg, WM_COPYDATA);
    EXPECT_EQ(got[501].CopyDataCode, 289u);
    EXPECT_EQ(got[501].text(), text);
    EXPECT_EQ(copied, 14);
    EXPECT_EQ(got[502].Msg, WM_COPYDATA);
    EXPECT_EQ(got[502].CopyDataCode, 367u);
    EXPECT_EQ(got[502].WParam, 9);
    EXPECT_EQ(got[502].text(), text);
    EXPECT_FALSE(got[502].Sent);
    // The quit arrives as an ordinary message and ends nothing here.
    EXPECT_EQ(got[503].Msg, WM_QUIT);
    ASSERT_EQ(heard.size(), got.size());
    EXPECT_EQ(heard.back(), WM_QUIT);
}

// A run of copy-data posts handed over in one write arrives as the same
// messages posted one by one, in order, among the posts around it; a run
// with one payload past the limit is refused whole.
TEST(MessageWindow, ARunOfCopyDataPostsArrivesAsSeparateMessagesInOrder)
{
    QString error;
    auto window = TMessageWindow::create(kClass, &error);
    ASSERT_TRUE(window) << error.toStdString();
    std::vector<TWindowMessage> got;
    window->setWindowProc([&](const TWindowMessage& m) {
        got.push_back(m);
        return qint64(0);
    });
    std::vector<std::pair<QByteArray, qint64>> run;
    for (int i = 0; i < 300; ++i)
        run.emplace_back(QStringLiteral("1;%1;搜索").arg(i).toUtf8(), 1000 + i);
    // The run holds 300 numbered payloads plus this empty one, 301 messages in all.
    run.emplace_back(QByteArray(), 7); // an empty payload is a message too
    bool tooLarge = true;
    onThread([&] {
        TWindowLink link(kClass);
        ASSERT_TRUE(link.post(WM_USER + 1, 1));
        ASSERT_TRUE(link.postCopyDataRun(44, run)) << link.lastError().toStdString();
        // An empty run succeeds and delivers nothing.
        ASSERT_TRUE(link.postCopyDataRun(44, {}));
        // The first payload is one byte past kMaxMessageData. The small second one must not arrive
        // either, because the message count below leaves no room for it.
        tooLarge = link.postCopyDataRun(45, {{QByteArray(kMaxMessageData + 1, 'x'), 1}, {"small", 2}});
        ASSERT_TRUE(link.post(WM_USER + 2, 2));
    });
    EXPECT_FALSE(tooLarge);
    // 301 messages from the first run, plus the two plain posts around them.
    ASSERT_TRUE(waitFor([&] { return got.size() == run.size() + 2; }));
    EXPECT_EQ(got.front().Msg, WM_USER + 1);
    for (size_t i = 0; i < run.size(); ++i) {
        const TWindowMessage& m = got[i + 1];
        EXPECT_EQ(m.Msg, WM_COPYDATA);
        EXPECT_EQ(m.CopyDataCode, 44u);
        EXPECT_EQ(m.WParam, run[i].second);
        EXPECT_EQ(m.Data, run[i].first);
        EXPECT_FALSE(m.Sent);
    }
    EXPECT_EQ(got.back().Msg, WM_USER + 2);
}

TEST(MessageWindow, FindWindowFollowsTheWindowsLife)
{
    EXPECT_FALSE(FindWindow(kClass));
    {
        auto window = TMessageWindow::create(kClass);
        ASSERT_TRUE(window);
        EXPECT_TRUE(FindWindow(kClass));
        QString error;
        EXPECT_FALSE(TMessageWindow::create(kClass, &error)) << "a second window of the class";
        EXPECT_FALSE(error.isEmpty());
        struct stat st{};
        ASSERT_EQ(::stat(window->socketPath().toLocal8Bit().constData(), &st), 0);
        // The socket file is open only to its owner.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(FindWindow(kClass));

    // A socket left behind by a process that died is taken over.
    const QString path = TMessageWindow::socketPathFor(kClass);
    // Binding creates the socket file, and closing leaves it behind with no listener. Connecting
    // then fails, so FindWindow sees no window and create has to replace the file.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.toLocal8Bit().constData());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(stale);
    EXPECT_FALSE(FindWindow(kClass));
    auto window = TMessageWindow::create(kClass);
    EXPECT_TRUE(window);
    EXPECT_TRUE(FindWindow(kClass));

    // A class name with a path step is refused rather than turned into a path.
    EXPECT_THROW(TMessageWindow::socketPathFor(QStringLiteral("../x")), qx::Exception);
}

TEST(MessageWindow, LinkReconnectsToANewWindowOfTheClass)
{
    TWindowLink link(kClass);
    // The link is made before any window exists. The failed post fills lastError, and later posts
    // must still find a window.
    EXPECT_FALSE(link.post(WM_USER));
    EXPECT_FALSE(link.lastError().isEmpty());
    int seen = 0;
    for (int round = 0; round < 2; ++round) {
        auto window = TMessageWindow::create(kClass);
        ASSERT_TRUE(window);
        window->setWindowProc([&](const TWindowMessage&) { return ++seen; });
        // Each round the same link reaches the window created that round.
        ASSERT_TRUE(link.post(WM_USER + round));
        ASSERT_TRUE(waitFor([&] { return seen == round + 1; }));
    }
}

TEST(MessageWindow, WatchTellsWhenTheWindowIsGone)
{
    auto window = TMessageWindow::create(kClass);
    ASSERT_TRUE(window);
    TWindowWatch watch(kClass);
    bool gone = false;
    watch.setGoneHandler([&] { gone = true; });
    ASSERT_TRUE(watch.start());
    // The count reaches 1 once the window has accepted the watch's connection.
    ASSERT_TRUE(waitFor([&] { return window->connectionCount() == 1; }));
    // One more loop turn, so a premature gone notice would have fired before this check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(gone);
    window.reset();
    EXPECT_TRUE(waitFor([&] { return gone; }));

    TWindowWatch none(kClass);
    // start fails when no window of the class exists.
    EXPECT_FALSE(none.start());
}

TEST(MessageWindow, SendFromTheWindowsOwnThreadCallsTheProcedure)
{
    auto window = TMessageWindow::create(kClass);
    ASSERT_TRUE(window);
    window->setWindowProc([](const TWindowMessage& m) { return m.LParam + 1; });
    TWindowLink link(kClass);
    // The link is used from the window's own thread, with no other thread serving the loop. The
    // answer 41 + 1 = 42 shows the procedure was reached.
    EXPECT_EQ(link.send(WM_USER, 0, 41), 42);
}

// A window that never reads holds a run of posts up only for the run's
// timeout: the sender is told, and is not stuck in its write.
TEST(MessageWindow, ARunToAWindowThatNeverReadsGivesUpAfterItsTimeout)
{
    auto window = TMessageWindow::create(kClass);
    ASSERT_TRUE(window);
    window->setWindowProc([](const TWindowMessage&) { return qint64(0); });
    // Far more than any socket holds; the window's thread does not serve its
    // loop here, so nothing of it is read.
    std::vector<std::pair<QByteArray, qint64>> run;
    // 400 payloads of 65536 bytes each, 26214400 bytes in all.
    for (int i = 0; i < 400; ++i)
        run.emplace_back(QByteArray(65536, 'x'), i);
    TWindowLink link(kClass);
    bool posted = true;
    QString error;
    std::thread t([&] {
        posted = link.postCopyDataRun(44, run, 200);
        error = link.lastError();
    });
    // Joined without running the loop, so the window reads nothing and only the 200 timeout can
    // end the run.
    t.join();
    EXPECT_FALSE(posted);
    EXPECT_FALSE(error.isEmpty());
}

TEST(MessageWindow, UnansweredSendsGiveUpAndTheirLateRepliesAreSkipped)
{
    auto window = TMessageWindow::create(kClass);
    ASSERT_TRUE(window);
    window->setWindowProc([](const TWindowMessage& m) { return m.WParam; });
    TWindowLink link(kClass);

    // The window's thread does not serve its loop here, so nothing answers.
    std::optional<qint64> r;
    // The fourth argument 0 gives up at once when no answer is waiting.
    std::thread t([&] { r = link.send(WM_USER, 1, 0, 0); });
    t.join();
    EXPECT_FALSE(r);

    // An interrupted wait ends without an answer, however long it may wait.
    std::thread waiter([&] { r = link.send(WM_USER, 2, 0, -1); });
    // -1 sets no time limit, so only the interrupt can end the wait. The interrupt stays set until
    // clearInterrupt, so it ends the wait even if it lands before the waiter's send begins.
    link.interrupt();
    waiter.join();
    EXPECT_FALSE(r);
    link.clearInterrupt();

    // The window answers all three now; the third send gets its own answer.
    onThread([&] { r = link.send(WM_USER, 3); });
    // The late answers of 1 and 2 are skipped; the reply to this send is 3.
    EXPECT_EQ(r, 3);
}

TEST(MessageWindow, BrokenFramesCloseOnlyTheirConnection)
{
    auto window = TMessageWindow::create(kClass);
    ASSERT_TRUE(window);
    QStringList rejected;
    window->setRejectHandler([&](const QString& why) { rejected << why; });
    int delivered = 0;
    window->setWindowProc([&](const TWindowMessage&) { return ++delivered; });

    TWindowLink good(kClass);
    ASSERT_TRUE(good.exists());

    // The last three cases share one signature, so each of them differs from a valid header in a
    // single field. The oversized case claims a length far past any accepted payload.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"bad signature", rawHeader(0x12345678, 0, 1)},
        {"unknown kind", rawHeader(0x574D5851, 0, 9)},
        {"reply sent to a window", rawHeader(0x574D5851, 0, 3)},
        {"oversized", rawHeader(0x574D5851, 0x40000000, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted per case, so each bad header must add exactly one rejection.
        const int before = rejected.size();
        const int fd = rawConnect(window->socketPath());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, c.bytes.constData(), c.bytes.size(), 0), c.bytes.size());
        ASSERT_TRUE(waitFor([&] { return rejected.size() == before + 1; }));
        EXPECT_TRUE(peerClosed(fd));
        ::close(fd);
    }
    EXPECT_EQ(delivered, 0);

    // The well-behaved connection still works.
    ASSERT_TRUE(good.post(WM_USER));
    EXPECT_TRUE(waitFor([&] { return delivered == 1; }));
    // Only the good link remains; every broken connection has gone.
    EXPECT_EQ(window->connectionCount(), 1);
}

// Near the descriptor limit each new connection costs the one idle longest;
// a peer that posted and went on is not idle: what it wrote still arrives.
TEST(MessageWindow, ACrowdOfNewPeersNeverCostsAMessageNotYetRead)
{
    auto window = TMessageWindow::create(kClass);
    ASSERT_TRUE(window);
    QList<qint64> delivered;
    window->setWindowProc([&](const TWindowMessage& m) {
        delivered << m.LParam;
        return 0;
    });
    TWindowLink early(kClass);
    ASSERT_TRUE(early.exists());
    ASSERT_TRUE(waitFor([&] { return window->connectionCount() == 1; }));

    // Posted while the window reads nothing; the crowd waits to be accepted
    // in the same turn of the event loop.
    ASSERT_TRUE(early.post(WM_USER, 0, 42));
    std::vector<int> crowd;
    for (int i = 0; i < 4; ++i) {
        const int fd = rawConnect(window->socketPath());
        ASSERT_GE(fd, 0);
        crowd.push_back(fd);
    }
    // Every connection accepted from now on is past the limit's spare room.
    const int next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(next) + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The old limit is restored before the result is checked, so a failure does not leave later
    // tests short of descriptors.
    const bool arrived = waitFor([&] { return delivered.contains(42); }, 5000);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(arrived) << "the posted message went with its connection";
    for (const int fd : crowd)
        ::close(fd);
}

TEST(MessageWindow, PeersOfAnotherUserAreRefusedBothWays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const uid_t other = 65534;
    // A folder the other user can reach (the runtime folder is private).
    char tmpl[] = "/tmp/qxpeer-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const QString folder = QString::fromLocal8Bit(tmpl);
    ::chmod(tmpl, 0755);

    {
        auto window = TMessageWindow::create(kClass, nullptr, folder);
        ASSERT_TRUE(window);
        ::chmod(window->socketPath().toLocal8Bit().constData(), 0777);
        QStringList rejected;
        window->setRejectHandler([&](const QString& why) { rejected << why; });
        bool delivered = false;
        window->setWindowProc([&](const TWindowMessage&) { return delivered = true; });

        const QByteArray path = window->socketPath().toLocal8Bit();
        const QByteArray frame = rawHeader(0x574D5851, 0, 1);
        // The child's exit code shows how far it got: 2 means setuid failed, 3 means connect
        // failed, 4 means it read a byte, and 0 means the window closed the connection.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setuid(other) != 0)
                ::_exit(2);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
                ::_exit(3);
            (void)::send(fd, frame.constData(), static_cast<size_t>(frame.size()), MSG_NOSIGNAL);
            char b;
            ::_exit(::recv(fd, &b, 1, 0) <= 0 ? 0 : 4); // closed by the window
        }
        ASSERT_TRUE(waitFor([&] { return !rejected.isEmpty(); }));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(delivered);
    }

    // A window that another user made is not ours to talk to.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const QString otherFolder = folder + QStringLiteral("/other");
    ASSERT_EQ(::mkdir(otherFolder.toLocal8Bit().constData(), 0755), 0);
    // The folder belongs to the other user, so the socket that the child binds there is that
    // user's.
    ASSERT_EQ(::chown(otherFolder.toLocal8Bit().constData(), other, other), 0);
    const QByteArray path = TMessageWindow::socketPathFor(kClass, otherFolder).toLocal8Bit();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        if (::setuid(other) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
        ::unlink(path.constData());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
            ::_exit(3);
        char b = 1;
        (void)::write(ready[1], &b, 1);
        (void)::read(release[0], &b, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char b;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    TWindowLink link(kClass, otherFolder);
    EXPECT_FALSE(link.exists());
    // The link refuses to use the socket because its owner is another user.
    EXPECT_TRUE(link.lastError().contains(QStringLiteral("another user")));
    EXPECT_FALSE(link.post(WM_USER));
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    QDir(folder).removeRecursively();
}
