/*
 * Tests global hot keys. ParseHotKeyText turns text such as Ctrl+Shift+F11 into a modifier mask
 * and key code, and FormatHotKeyText turns that back into text. UpdateHotKeys registers a list of
 * four texts with a TNoteHotKeyMgr over a backend and returns one status per text. Without a
 * display the backend refuses everything; with the XCB test extension built in, the tests run a
 * private X server for the suite and press keys from a second client. One test checks that this
 * private server ends when its test process is killed.
 */
#include "session/hotkeys.h"
#include "testenv.h"
#include "xserver.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#ifdef QX_HAVE_XCBTEST
#include <X11/keysym.h>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>
#endif

using namespace qx;

namespace {

// Whether a process is gone: reaped, or a zombie nobody has reaped yet.
bool processEnded(qint64 pid)
{
    // kill with signal 0 only asks whether the process exists; ESRCH means it does not.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter comes two places after the last closing parenthesis, since the command name
    // may itself hold one: in 123 (Xvfb) Z the ) is at 9 and the Z at 11.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || line.mid(close + 2, 1) == "Z";
}

} // namespace

// A test program that dies (a crash, ctest's kill at a time-out) must not
// leave its X server behind. The test runs itself as a child that starts the
// server and waits; the child is killed outright.
TEST(PrivateXServer, EndsWhenTheTestProcessIsKilled)
{
    // In the child run: start a server, print its process id or 0 when it did not start, and wait
    // for a signal forever.
    if (qEnvironmentVariableIsSet("QX_XSERVER_CHILD")) {
        qxtest::PrivateXServer server;
        std::printf("xserver-pid:%lld\n", static_cast<long long>(server.isRunning() ? server.processId() : 0));
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QX_XSERVER_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    // The parent starts this same test binary again with the marker variable set and a filter for
    // this test alone.
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
                {QStringLiteral("--gtest_filter=PrivateXServer.EndsWhenTheTestProcessIsKilled")});
    ASSERT_TRUE(child.waitForStarted(30000));
    QByteArray out;
    ASSERT_TRUE(qxtest::waitFor([&] {
        child.waitForReadyRead(100);
        out += child.readAllStandardOutput();
        const qsizetype at = out.indexOf("xserver-pid:");
        // Polls until a whole xserver-pid line has arrived or the child has ended.
        return (at >= 0 && out.indexOf('\n', at) > at) || child.state() == QProcess::NotRunning;
    }));
    const qsizetype at = out.indexOf("xserver-pid:");
    ASSERT_GE(at, 0) << out.toStdString();
    // 12 is the length of xserver-pid:, so the number between it and the end of the line is read.
    const qint64 server = out.mid(at + 12, out.indexOf('\n', at) - at - 12).trimmed().toLongLong();
    // QProcess::kill sends SIGKILL, so the child gets no chance to clean up; the server must end
    // on its own.
    child.kill();
    child.waitForFinished(30000);
    if (server <= 0)
        GTEST_SKIP() << "Xvfb is not available";
    const bool ended = qxtest::waitFor([&] { return processEnded(server); }, 30000);
    // A server that outlived the wait is killed here so it does not linger after the test fails.
    if (!ended)
        ::kill(static_cast<pid_t>(server), SIGKILL);
    EXPECT_TRUE(ended);
}

TEST(HotKeyText, ParsesModifiersAndKeys)
{
    struct Case {
        const char* text;
        unsigned modifiers;
        unsigned vk;
    };
    // Each case pairs a text with the modifier mask and key code the parser must return; unknown
    // or missing keys leave the code 0.
    const Case cases[] = {
        {"Ctrl+Shift+F11", 6, 122},
        {"ctrl+shift+f11", 6, 122},
        {"Shift+Ctrl+F11", 6, 122},
        {"Win+C", 8, 'C'},
        {"Win+N", 8, 'N'},
        {"win+s", 8, 'S'},
        {"Alt+0", 1, '0'},
        {"Win+Num+", 8, 107},   // "Num+" is a key, not a modifier
        {"Ctrl+Num-", 2, 109},
        {"Ctrl+Num*", 2, 106},
        {"Ctrl+Num/", 2, 111},
        {"Ctrl+Num7", 2, 103},
        {"Ctrl+Ctrl+A", 2, 'A'}, // prefixes may repeat
        {"Ctrl+=", 2, 187},
        {"Shift+PageUp", 4, 33},
        {"Alt+PrintScreen", 1, 44},
        {"Ctrl+Alt+Shift+Win+ScrollLock", 15, 145},
        {"Ctrl+\\", 2, 220},
        {"Ctrl+'", 2, 222},
        {"Ctrl+Bogus", 2, 0},   // unknown key: modifiers only
        {"F12", 0, 123},
        {"", 0, 0},
        {"Ctrl+", 2, 0},
        {"+", 0, 0},
    };
    for (const auto& c : cases) {
        const auto r = ParseHotKeyText(QString::fromUtf8(c.text));
        EXPECT_EQ(r.Modifiers, c.modifiers) << c.text;
        EXPECT_EQ(r.VK, c.vk) << c.text;
    }
    // Blanks around the plus signs are removed before parsing.
    EXPECT_EQ(ParseHotKeyText(RemoveBlanks(QStringLiteral(" Ctrl + Shift + F11 "))), (THotKeyCombination{6, 122}));
}

TEST(HotKeyText, FormatsEveryNamedKeyBackToItself)
{
    const char* names[] = {"F1", "F10", "Num0", "Num9", "Num*", "Num+", "Num-", "Num/", "PageUp", "PageDown", "End", "Home",
                           "Left", "Up", "Right", "Down", "Insert", "PrintScreen", "ScrollLock", "Pause", "[", "]", "\\",
                           ";", "'", ",", ".", "/", "-", "=", "A", "Z", "0", "9"};
    for (const char* name : names) {
        const auto text = QStringLiteral("Ctrl+Shift+") + QString::fromUtf8(name);
        // Every name must parse to a key, and formatting must give back the same text, with Ctrl
        // written before Shift.
        const auto parsed = ParseHotKeyText(text);
        ASSERT_NE(parsed.VK, 0u) << name;
        EXPECT_EQ(FormatHotKeyText(parsed), text) << name;
    }
    EXPECT_EQ(FormatHotKeyText({8, 'C'}), QStringLiteral("Win+C"));
    EXPECT_EQ(FormatHotKeyText({15, 'Q'}), QStringLiteral("Ctrl+Shift+Alt+Win+Q"));
    // An empty combination formats to an empty string.
    EXPECT_EQ(FormatHotKeyText({}), QString());
}

TEST(HotKeyManager, WithoutADisplayNothingRegistersAndNothingIsRaised)
{
    TNoteHotKeyMgr manager(CreateUnavailableHotKeyBackend(QStringLiteral("no display")));
    int runs = 0;
    THotKeyActions actions;
    actions.ShowQxNote = [&] { ++runs; };
    // Each of the four statuses carries the backend's own problem text, and the manager holds no
    // keys.
    const auto status = UpdateHotKeys(manager, {QStringLiteral("Ctrl+Shift+F11"), QStringLiteral("Win+C"), QStringLiteral("Win+N"), QStringLiteral("Win+S")}, actions);
    ASSERT_EQ(status.size(), 4u);
    for (const auto& s : status) {
        EXPECT_FALSE(s.Registered);
        EXPECT_EQ(s.Problem, QStringLiteral("no display"));
    }
    EXPECT_EQ(manager.Count(), 0);
}

#ifdef QX_HAVE_XCBTEST
namespace {

// A second X client that presses keys through XTest, like a user would.
class KeyPresser {
public:
    explicit KeyPresser(const QByteArray& display)
    {
        // A separate connection, so the presses come from a client other than the one that grabbed
        // the keys.
        m_connection = xcb_connect(display.constData(), nullptr);
        m_symbols = xcb_key_symbols_alloc(m_connection);
    }
    ~KeyPresser()
    {
        xcb_key_symbols_free(m_symbols);
        xcb_disconnect(m_connection);
    }
    void press(std::initializer_list<xcb_keysym_t> keys)
    {
        std::vector<xcb_keycode_t> codes;
        for (auto sym : keys) {
            // Takes the first key code of each keysym and frees the returned array after use. A
            // missing keysym fails the test and leaves press without sending anything.
            xcb_keycode_t* c = xcb_key_symbols_get_keycode(m_symbols, sym);
            ASSERT_NE(c, nullptr);
            codes.push_back(c[0]);
            std::free(c);
        }
        // Keys go down in the given order and come up in reverse, as a held chord would.
        for (auto c : codes)
            xcb_test_fake_input(m_connection, XCB_KEY_PRESS, c, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_connection);
        // A round trip, so the server has handled the presses.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_key_symbols_t* m_symbols = nullptr;
};

class HotKeysOnX : public ::testing::Test {
protected:
    // One server serves the whole suite; each test is skipped when it did not start.
    static void SetUpTestSuite() { s_server = new qxtest::PrivateXServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override
    {
        if (!s_server->isRunning())
            GTEST_SKIP() << "Xvfb is not available";
    }
    static QByteArray display() { return s_server->display(); }
    static qxtest::PrivateXServer* s_server;
};
qxtest::PrivateXServer* HotKeysOnX::s_server = nullptr;

QStringList defaults()
{
    return {QStringLiteral("Ctrl+Shift+F11"), QStringLiteral("Win+C"), QStringLiteral("Win+N"), QStringLiteral("Win+S")};
}

} // namespace

TEST_F(HotKeysOnX, APressedKeyRunsItsCommandUnlessTheManagerIsDisabled)
{
    TNoteHotKeyMgr manager(CreateX11HotKeyBackend(display()));
    ASSERT_TRUE(manager.Backend().IsAvailable());
    int shows = 0, captures = 0, searches = 0;
    THotKeyActions actions;
    actions.ShowQxNote = [&] { ++shows; };
    actions.CaptureScreen = [&] { ++captures; };
    actions.Search = [&] { ++searches; };
    const auto status = UpdateHotKeys(manager, defaults(), actions);
    for (const auto& s : status)
        EXPECT_TRUE(s.Registered) << s.Name.toStdString() << " " << s.Problem.toStdString();

    KeyPresser presser(display());
    presser.press({XK_Control_L, XK_Shift_L, XK_F11});
    ASSERT_TRUE(qxtest::waitFor([&] { return shows == 1; }));
    presser.press({XK_Super_L, XK_c});
    ASSERT_TRUE(qxtest::waitFor([&] { return captures == 1; }));

    // Disabled: the press is swallowed, the key stays registered.
    int delivered = 0;
    // Wraps the backend's press handler to count deliveries, so the test can tell a swallowed
    // press from one that never arrived.
    auto deliver = manager.Backend().OnPressed;
    manager.Backend().OnPressed = [&](int id) {
        ++delivered;
        deliver(id);
    };
    manager.SetEnabled(false);
    presser.press({XK_Super_L, XK_s});
    ASSERT_TRUE(qxtest::waitFor([&] { return delivered == 1; }));
    EXPECT_EQ(searches, 0);
    manager.SetEnabled(true);
    presser.press({XK_Super_L, XK_s});
    ASSERT_TRUE(qxtest::waitFor([&] { return searches == 1; }));
    // Neither of the earlier presses ran its command again.
    EXPECT_EQ(shows, 1);
    EXPECT_EQ(captures, 1);
}

TEST_F(HotKeysOnX, OnlyTheChangedKeyIsRegisteredAgainAndTradedKeysBothWork)
{
    TNoteHotKeyMgr manager(CreateX11HotKeyBackend(display()));
    int shows = 0, searches = 0;
    THotKeyActions actions;
    actions.ShowQxNote = [&] { ++shows; };
    actions.Search = [&] { ++searches; };
    UpdateHotKeys(manager, defaults(), actions);
    // Atoms recorded before the update, to tell which entries were registered again.
    const int switchAtom = manager.Item(manager.IndexOfByName(QStringLiteral("QxNote.Switch"))).FGlobalAtom;
    const int searchAtom = manager.Item(manager.IndexOfByName(QStringLiteral("qxnote.search"))).FGlobalAtom;

    auto changed = defaults();
    // Only the fourth text changes, and it has blanks around its plus signs.
    changed[3] = QStringLiteral("Ctrl + Alt + K");
    UpdateHotKeys(manager, changed, actions);
    EXPECT_EQ(manager.Item(manager.IndexOfByName(QStringLiteral("QxNote.Switch"))).FGlobalAtom, switchAtom);
    EXPECT_NE(manager.Item(manager.IndexOfByName(QStringLiteral("QxNote.Search"))).FGlobalAtom, searchAtom);

    // Two keys trading their combinations: both end up grabbed.
    auto traded = changed;
    // Swaps the first and fourth texts. Each combination must be let go by one entry and taken by
    // the other, and afterwards each key runs the other command.
    std::swap(traded[0], traded[3]);
    const auto status = UpdateHotKeys(manager, traded, actions);
    EXPECT_TRUE(status[0].Registered);
    EXPECT_TRUE(status[3].Registered);
    KeyPresser presser(display());
    presser.press({XK_Control_L, XK_Shift_L, XK_F11});
    ASSERT_TRUE(qxtest::waitFor([&] { return searches == 1; }));
    presser.press({XK_Control_L, XK_Alt_L, XK_k});
    ASSERT_TRUE(qxtest::waitFor([&] { return shows == 1; }));
}

TEST_F(HotKeysOnX, TakenAndDuplicateKeysAreReportedAndSkipped)
{
    // Another program holds Win+N.
    auto other = CreateX11HotKeyBackend(display());
    // A second backend on the same display grabs Win+N first, as another program would.
    ASSERT_TRUE(other->Register(1, ParseHotKeyText(QStringLiteral("Win+N"))));

    TNoteHotKeyMgr manager(CreateX11HotKeyBackend(display()));
    auto texts = defaults();
    // Differs from the first text only in case, so it is a duplicate.
    texts[3] = QStringLiteral("ctrl+shift+F11"); // the same as the first
    const auto status = UpdateHotKeys(manager, texts, {});
    EXPECT_TRUE(status[0].Registered);
    EXPECT_TRUE(status[1].Registered);
    EXPECT_FALSE(status[2].Registered);
    EXPECT_FALSE(status[2].Problem.isEmpty());
    EXPECT_FALSE(status[3].Registered);
    // The duplicate's problem text names the entry that already holds the combination.
    EXPECT_TRUE(status[3].Problem.contains(QStringLiteral("QxNote.Switch")));

    // Once the other program lets go, the next update takes the key.
    other.reset();
    EXPECT_TRUE(UpdateHotKeys(manager, defaults(), {})[2].Registered);

    // The manager's own rules still raise on duplicates for direct callers.
    EXPECT_THROW(manager.AddHotKey(QStringLiteral("QxNote.Switch"), 2, 'Q', {}), EHotKeyError);
    EXPECT_THROW(manager.AddHotKey(QStringLiteral("Other"), 8, 'C', {}), EHotKeyError);
    EXPECT_FALSE(manager.AddHotKey(QStringLiteral("Other"), 0, 0, {}));
}
#endif
