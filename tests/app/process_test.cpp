// The real qxnote program as its own process, each start with a home of its
// own: the single instance, the quit path (also when the desktop session ends),
// and a start with a remembered account against the local note service.
#include "core/datafilestoragebase.h"
#include "core/findprotocol.h"
#include "core/sqlite3wrap.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/systemdatabasekey.h"
#include "model/userstore.h"
#include "notesvc.h"
#include "platform/messagewindow.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <link.h>
#endif

using namespace qx;

namespace {

// Each test gets a fresh temporary home and runtime folder, and every client it starts is kept in
// `processes`, so TearDown can kill whatever still runs and the folders are never shared between
// tests.
class ClientProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The home is the temporary folder itself, and environment() points HOME and every XDG
        // folder into it, so config, data and logs of one test never meet another's.
        home = dir.path();
        // Created up front because XDG_DOCUMENTS_DIR points here, and the remembered account's
        // DataPath is set beneath it.
        QDir().mkpath(home + QStringLiteral("/Documents"));
        // The folder passed to FindWindow and TWindowLink when looking for the client's windows;
        // it lies inside the runtime folder handed to the client as XDG_RUNTIME_DIR.
        runtime = runtimeFolder.path() + QStringLiteral("/qxnote");
    }
    // A failed assertion can return while a client still runs. Killing it here, with a wait of up
    // to 10000 ms, keeps that client from holding the single instance or the temporary folders
    // after the test.
    void TearDown() override
    {
        for (auto& p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
    }

    // Starts from the test's own environment, then sends every per-user folder into the test home
    // and uses the offscreen platform, so a client runs without a display.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), home + QStringLiteral("/Documents"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // When tests run as root, the WebEngine sandbox does not start; only then is it switched
        // off.
        if (getuid() == 0)
            env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
        return env;
    }

    // Each process is stored before it starts, so TearDown sees it even if starting fails. The
    // returned reference stays valid while the vector grows, because the unique_ptr keeps the
    // QProcess at a fixed address. With the default channel mode, standard error goes to the
    // test's output and standard output stays readable.
    QProcess& start(const QStringList& args, const QString& workingDirectory = {},
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel)
    {
        processes.push_back(std::make_unique<QProcess>());
        QProcess& p = *processes.back();
        if (!workingDirectory.isEmpty())
            p.setWorkingDirectory(workingDirectory);
        p.setProcessEnvironment(environment());
        p.setProcessChannelMode(channels);
        p.start(QStringLiteral(QX_CLIENT_PROGRAM), args);
        // EXPECT rather than ASSERT, because a gtest ASSERT only works in a function returning
        // void and this one returns a reference.
        EXPECT_TRUE(p.waitForStarted());
        return p;
    }
    // Polls until the process is no longer running, waiting up to 120000 ms; callers ASSERT on the
    // result, so a hung client fails the test instead of blocking it.
    static bool finished(QProcess& p)
    {
        return qxtest::waitFor([&] { return p.state() == QProcess::NotRunning; }, 120000);
    }

    // Reads only the first quexalog*.txt in the config folder, which holds every run in this home.
    // Lines are split on CRLF and blank ones dropped, so last() is the final message written. No
    // log yields an empty list.
    QStringList logLines() const
    {
        const QString folder = home + QStringLiteral("/.config/QxNote/V5/");
        const QStringList logs = QDir(folder).entryList({QStringLiteral("quexalog*.txt")}, QDir::Files);
        if (logs.isEmpty())
            return {};
        QStringList lines;
        // readFile's bytes are taken as UTF-8; several expected messages and paths are compared as
        // QString text.
        for (const QString& l : QString::fromUtf8(qxtest::readFile(folder + logs.first())).split(QStringLiteral("\r\n"))) {
            if (!l.trimmed().isEmpty())
                lines << l;
        }
        return lines;
    }
    // Rereads the log on every call, so a waitFor poll sees lines written since the last one; a
    // match is any substring of any line.
    bool logHas(const QString& text) const
    {
        for (const QString& l : logLines()) {
            if (l.contains(text))
                return true;
        }
        return false;
    }
    // QStringList::filter keeps lines containing the text (case-sensitive); the count is of lines,
    // not of occurrences.
    int logCount(const QString& text) const { return static_cast<int>(logLines().filter(text).size()); }
    // The tests read each log line holding a run of sixty '=' as one start that opened the log. A
    // second start that only handed work over leaves the count at 1.
    int runsInLog() const { return static_cast<int>(logLines().filter(QString(60, QLatin1Char('='))).size()); }
    // True while a window of that class is registered in this test's runtime folder.
    bool windowThere(const QString& className) const { return platform::FindWindow(className, runtime); }

    // The account the last run remembered, signed in to the service, in
    // this home's System.db.
    void rememberAccountOf(const qxtest::LocalNoteService& service)
    {
        {
            // Scoped so QSettings writes the ini when it is destroyed, before the user store below
            // is opened. Both service URLs point at the local service, so the client syncs against
            // it.
            QSettings ini(ProgramIniFileName(home + QStringLiteral("/.config/QxNote/V5/")), QSettings::IniFormat);
            ini.setValue(QStringLiteral("SyncServiceUrl"), service.BaseUrl());
            ini.setValue(QStringLiteral("FileServiceUrl"), service.BaseUrl() + QStringLiteral("/files"));
        }
        {
            // The account the last run remembered, in that home's System.db.
            QDir().mkpath(home + QStringLiteral("/.local/share/QxNote/V5"));
            // Opened with the default system key. The damaged-database test later overrides the
            // key in the ini, so only the file on disk decides whether this key is still right.
            TUserStore store(home + QStringLiteral("/.local/share/QxNote/V5/System.db"), QByteArray(kDefaultSystemDatabaseKey));
            SystemSettings().Load();
            // With this DataPath, the account's note database lands at
            // Documents/Quexa/u1/Data/QxNote.db, the path the tests check and damage.
            SystemSettings().DataPath = home + QStringLiteral("/Documents/Quexa/");
            TAccountInfo info;
            info.UserID = qxtest::LocalNoteService::DefaultAccount().UserID;
            info.NickName = qxtest::LocalNoteService::DefaultAccount().NickName;
            info.UserName = QStringLiteral("tester");
            // The user is built from the local service's default account and token, so the client
            // signs in to that service as u1. It is saved before RememberLastUser, and that change
            // is saved again after.
            const TUserPtr user = store.GetUser(info, qxtest::LocalNoteService::DefaultAccount().Token);
            store.SaveChanges();
            store.RememberLastUser(user);
            store.SaveChanges();
        }
        // SystemSettings is global to the test process; clearing its ini factory keeps later tests
        // from inheriting this one's setup.
        SystemSettings().SetIniFileFactory({});
    }

    // Opens the stores of the account the last run remembered, as the client
    // left them, for work on its notes and settings.
    void withLastAccount(const std::function<void(TNoteStore&)>& work)
    {
        // Opens the same System.db the client used, after the client has ended, to inspect what it
        // left behind.
        TUserStore users(home + QStringLiteral("/.local/share/QxNote/V5/System.db"), QByteArray(kDefaultSystemDatabaseKey));
        SystemSettings().Load();
        TUserPtr user;
        // An ASSERT failure returns from withLastAccount only, so `work` is not run and the
        // caller's checks inside it are skipped.
        ASSERT_TRUE(users.TryGetLastLoginUser(user));
        // The current user is set before TNoteStore is built and loaded, and is reset to nullptr
        // at the end, so global state does not leak into later code.
        SetCurrentUser(user);
        {
            TNoteStore store;
            store.LoadUserData();
            // The factory captures `store` by reference. It is cleared before the store's scope
            // ends, so UserSettings is never left holding a dangling reference.
            UserSettings().SetIniFileFactory([&store] { return store._CreateCurrentUserSettingsIniFile(); });
            UserSettings().Load();
            work(store);
            UserSettings().SetIniFileFactory({});
        }
        SetCurrentUser(nullptr);
        SystemSettings().SetIniFileFactory({});
    }

    // The members are destroyed in reverse order, so the QProcess objects in `processes` go first
    // and the temporary folders are removed last.
    qxtest::TempDir dir;
    qxtest::RuntimeFolder runtimeFolder;
    QString home;
    QString runtime;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ClientProcessTest, SecondStartShowsTheFirstAndUninstallEndsItThroughTheQuitPath)
{
    // Nobody runs: /uninstall ends at once and opens no log.
    QProcess& idle = start({QStringLiteral("/uninstall")});
    ASSERT_TRUE(finished(idle));
    EXPECT_EQ(idle.exitCode(), 0);
    EXPECT_EQ(runsInLog(), 0);

    // /tray starts the instance that later starts must find.
    QProcess& first = start({QStringLiteral("/tray")});
    ASSERT_TRUE(qxtest::waitFor([&] { return windowThere(kMainWindowClass); }, 120000));
    // The second start waits until the first is fully initialized, so it meets a complete running
    // instance rather than a half-started one.
    ASSERT_TRUE(qxtest::waitFor([&] { return logHas(QStringLiteral("All components have been initialized.")); }));

    // No arguments: with a client already running, this start only asks it to show its main window
    // and then ends.
    QProcess& second = start({});
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(qxtest::waitFor([&] { return logHas(QStringLiteral("Another start asked to show the main window.")); }));
    // The first run's marker is the only one; the second start wrote no run of its own.
    EXPECT_EQ(runsInLog(), 1) << "the second start opened no log";
    EXPECT_EQ(first.state(), QProcess::Running);

    // A different spelling of the same request, with a dash and upper case; it must reach the
    // running client and end it.
    QProcess& uninstall = start({QStringLiteral("-UNINSTALL")});
    ASSERT_TRUE(finished(uninstall));
    ASSERT_TRUE(finished(first));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    // Nothing was logged after the orderly exit's last line.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("App: Exit OK"))) << lines.last().toStdString();
    // The running client ended through its quit path, not by being killed.
    EXPECT_TRUE(logHas(QStringLiteral("Quit requested."))) << "ended through the quit path, open editors saved first";
}

TEST_F(ClientProcessTest, RememberedAccountReachesTheLoopWithTheFinderAndQuitsCleanly)
{
    qxtest::LocalNoteService service;
    rememberAccountOf(service);

    // No arguments: with an account remembered, the client signs in as u1 on its own.
    QProcess& client = start({});
    ASSERT_TRUE(qxtest::waitFor([&] { return logHas(QStringLiteral("UserID: u1")); }, 120000));
    // The finder runs as its own program, found through its window class in the same runtime
    // folder.
    ASSERT_TRUE(qxtest::waitFor([&] { return windowThere(kFinderWindowClass); }, 120000)) << "qxfinder started beside qxnote";
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/Documents/Quexa/u1/Data/QxNote.db")));

    platform::TWindowLink link(kMainWindowClass, runtime);
    // The quit message goes to the main window, the same path a user's quit takes. The finder's
    // window must then vanish within 60000 ms.
    ASSERT_TRUE(link.post(WM_MAINAPP_NOTIFY, MAINAPP_QUIT, 0));
    ASSERT_TRUE(finished(client));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("App: Exit OK"))) << lines.last().toStdString();
    EXPECT_TRUE(qxtest::waitFor([&] { return !windowThere(kFinderWindowClass); }, 60000)) << "the finder ends with the client";
}

TEST_F(ClientProcessTest, ThePreviousVersionsNotesAreConvertedAtStartBeforeTheAccountOpens)
{
    qxtest::LocalNoteService service;
    rememberAccountOf(service);
    // The previous version's account list (encrypted) and the account's
    // note database with one note and its picture.
    const QString v3Account = home + QStringLiteral("/old/u1");
    {
        TSQLite3Database db;
        const QByteArray key(kDefaultV3UsersDatabaseKey);
        // The old account list sits outside the V5 folder and is opened with its own V3 key.
        db.Open(home + QStringLiteral("/.local/share/QxNote/Users.db"), key.constData(), key.size());
        db.ExecuteChecked(QStringLiteral("CREATE TABLE Users(ID INTEGER PRIMARY KEY, UserID TEXT, NickName TEXT, IsVip INTEGER,"
                                         " TotalQuota INTEGER, UsedQuota INTEGER, DataPath TEXT);"
                                         "CREATE TABLE Settings(LastLoginUserID INTEGER, LastLoginUserSID TEXT);"
                                         "INSERT INTO Users VALUES(1, 'u1', 'old', 0, 0, 0, '%1/');")
                              .arg(v3Account));
    }
    // 8 header bytes plus 300 filler bytes make 308 bytes, the Size given to attachment 21 below.
    const QByteArray picture = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(300, 'q');
    qxtest::writeFile(v3Account + QStringLiteral("/Files/p.png"), picture);
    {
        TSQLite3Database db;
        db.Open(v3Account + QStringLiteral("/quexa.db"));
        db.ExecuteChecked(QStringLiteral(
            "CREATE TABLE Settings(DBVersion TEXT); INSERT INTO Settings VALUES('1.1');"
            "CREATE TABLE Categories(ID INTEGER PRIMARY KEY, SyncOperation INTEGER, RemoteID TEXT, RemoteVersion TEXT,"
            " ParentID INTEGER, Name TEXT, AccessLevel INTEGER, Type INTEGER, IsDeleted INTEGER);"
            "INSERT INTO Categories VALUES(3, 1, NULL, NULL, -1, '旧分类', 0, 0, 0);"
            "CREATE TABLE Notes(ID INTEGER PRIMARY KEY, SyncOperation INTEGER, RemoteID TEXT, RemoteVersion TEXT,"
            " CategoryID INTEGER, Name TEXT, Tags TEXT, Source TEXT, Password TEXT, PasswordHint TEXT, IsStarred INTEGER,"
            " IsEncrypted INTEGER, IsDeleted INTEGER, ContentChanged INTEGER, Content TEXT, ContentText TEXT,"
            " ContentSize INTEGER, ContentTypes INTEGER, LastRemoteContentChecksum TEXT, HasLocalUrl INTEGER,"
            " CreatedTime INTEGER, UpdatedTime INTEGER);"
            "INSERT INTO Notes VALUES(11, 1, NULL, NULL, 3, '旧笔记', '', '', NULL, NULL, 0, 0, 0, 1,"
            " '<p>旧版本的笔记</p><img src=\"quexa://21\">', '旧版本的笔记', 20, 5, NULL, 1, 1000, 2000);"
            "CREATE TABLE Attachments(ID INTEGER PRIMARY KEY, SyncOperation INTEGER, RemoteID TEXT, RemoteVersion TEXT,"
            " NoteID INTEGER, Name TEXT, Type INTEGER, Size INTEGER, Url TEXT, Checksum TEXT, LocalSource TEXT,"
            " IsDeleted INTEGER, IsDataReady INTEGER, IsDataChanged INTEGER, CreatedTime INTEGER, UpdatedTime INTEGER,"
            " LocalFileName TEXT);"
            "INSERT INTO Attachments VALUES(21, 1, NULL, NULL, 11, 'p.png', 1, 308, NULL, NULL, NULL, 0, 1, 1, 1, 2,"
            " 'p.png');"));
    }

    QProcess& client = start({QStringLiteral("/tray")});
    ASSERT_TRUE(qxtest::waitFor([&] { return logHas(QStringLiteral("UserID: u1")); }, 120000));
    // Checked only once "UserID: u1" has appeared, so the conversion line must be in the log by
    // the time the account opened.
    EXPECT_TRUE(logHas(QStringLiteral("The V3 data of account \"u1\" has been converted.")));
    platform::TWindowLink link(kMainWindowClass, runtime);
    ASSERT_TRUE(link.post(WM_MAINAPP_NOTIFY, MAINAPP_QUIT, 0));
    ASSERT_TRUE(finished(client));
    EXPECT_EQ(client.exitCode(), 0);

    // Read after the client has ended. CheckV3UpgradingDone records that the conversion ran.
    TUserStore users(home + QStringLiteral("/.local/share/QxNote/V5/System.db"), QByteArray(kDefaultSystemDatabaseKey));
    SystemSettings().Load();
    EXPECT_TRUE(SystemSettings().CheckV3UpgradingDone);
    SetCurrentUser(users.FindUser(QStringLiteral("u1")));
    {
        TNoteStore store;
        store.LoadUserData();
        // Note 11 keeps its old ID, name and category 3 after conversion.
        const TNotePtr note = store.FindNote(11);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->GetName(), QStringLiteral("旧笔记"));
        EXPECT_EQ(note->GetCategory(), store.FindCategory(3));
        // Only the paragraph is pinned, since the picture link after it may be rewritten by the
        // conversion.
        EXPECT_TRUE(note->GetContent().startsWith(QStringLiteral("<p>旧版本的笔记</p>"))) << note->GetContent().toStdString();
        TQxDataReaderStream data(store.GetAttachmentDataFileName(21));
        // Attachment 21's data file holds the same 308 bytes as the old Files/p.png.
        EXPECT_EQ(data.ReadAllContent(), picture);
    }
    SetCurrentUser(nullptr);
    // Clears the global state this test set, as withLastAccount does.
    SystemSettings().SetIniFileFactory({});
}

TEST_F(ClientProcessTest, ImportStartsTheClientOrReachesTheRunningOne)
{
    qxtest::LocalNoteService service;
    rememberAccountOf(service);
    const QString mails = home + QStringLiteral("/mails");
    // 8 header bytes plus 200 filler bytes make 208 bytes; first.xml refers to this file by a cid:
    // link.
    qxtest::writeFile(mails + QStringLiteral("/image001.png"), QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(200, 'p'));
    // The second attachment entry names a file in the folder above the mails folder. secret.txt is
    // written there, so the file exists and only the client's refusal keeps it out of the note.
    qxtest::writeFile(mails + QStringLiteral("/first.xml"),
                      "<mail><title>first</title><content><![CDATA[<img src=\"cid:image001.png@01D\">]]></content>"
                      "<attachments><a>image001.png</a><a>../secret.txt</a></attachments></mail>");
    // The content is HTML escaped as XML text; the note must hold it unescaped as <p>2</p>.
    qxtest::writeFile(mails + QStringLiteral("/second.xml"), "<mail><title>second</title><content>&lt;p&gt;2&lt;/p&gt;</content></mail>");
    qxtest::writeFile(home + QStringLiteral("/secret.txt"), "secret");

    // Nobody runs: this start becomes the client and imports the mail.
    QProcess& client = start({QStringLiteral("/import"), mails + QStringLiteral("/first.xml"), QStringLiteral("2")});
    // Nobody runs yet, so this start becomes the client; one "App: Imported" line marks the first
    // note.
    ASSERT_TRUE(qxtest::waitFor([&] { return logCount(QStringLiteral("App: Imported")) == 1; }, 120000));
    // The client runs: a second start hands its file over (named relative
    // to its own working folder) and ends.
    QProcess& second = start({QStringLiteral("-import"), QStringLiteral("second.xml"), QStringLiteral("outlook")}, mails);
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(qxtest::waitFor([&] { return logCount(QStringLiteral("App: Imported")) == 2; }, 120000));
    EXPECT_EQ(runsInLog(), 1) << "the second start opened no log";

    platform::TWindowLink link(kMainWindowClass, runtime);
    ASSERT_TRUE(link.post(WM_MAINAPP_NOTIFY, MAINAPP_QUIT, 0));
    // On failure, the whole log is printed to show where the quit stopped.
    ASSERT_TRUE(finished(client)) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(client.exitCode(), 0);

    // Both notes are in the account's database, the picture attached and
    // linked, the file outside the mail's folder not.
    withLastAccount([&](TNoteStore& store) {
        // Notes are keyed by name; both imported names are distinct, so neither overwrites the
        // other.
        std::map<QString, TNotePtr> notes;
        for (const TNotePtr& n : store.Notes().FindAll())
            notes[n->GetName()] = n;
        ASSERT_TRUE(notes.count(QStringLiteral("first")));
        ASSERT_TRUE(notes.count(QStringLiteral("second")));
        const TNotePtr first = notes[QStringLiteral("first")];
        // A note with no category of its own goes into the account's default private category.
        EXPECT_EQ(first->GetCategory(), store.GetDefaultPrivateCategory());
        // Exactly one attachment: image001.png is taken, the ../secret.txt entry is not.
        ASSERT_EQ(first->Attachments().Count(), 1);
        const TAttachmentPtr picture = first->Attachments()[0];
        EXPECT_EQ(picture->GetName(), QStringLiteral("image001.png"));
        // Once the client's sync uploaded the picture, the link may already
        // be its server address.
        const QString content = first->GetContent();
        EXPECT_FALSE(content.contains(QStringLiteral("cid:"))) << content.toStdString();
        EXPECT_TRUE(content == QStringLiteral("<img src=\"quexa://attachment/image001.png\">") ||
                    (!picture->GetUrl().isEmpty() && content.startsWith(QStringLiteral("<img src=\"%1\"").arg(picture->GetUrl()))))
            << content.toStdString();
        EXPECT_EQ(notes[QStringLiteral("second")]->GetContent(), QStringLiteral("<p>2</p>"));
    });
}

TEST_F(ClientProcessTest, TwoImportsStartingTogetherMakeOneClientWithBothNotes)
{
    qxtest::LocalNoteService service;
    rememberAccountOf(service);
    const QString mails = home + QStringLiteral("/mails");
    qxtest::writeFile(mails + QStringLiteral("/a.xml"), "<mail><title>a</title></mail>");
    qxtest::writeFile(mails + QStringLiteral("/b.xml"), "<mail><title>b</title></mail>");

    // Whichever loses the single-instance lock waits for the winner's window
    // and hands its file over.
    QProcess& a = start({QStringLiteral("/import"), mails + QStringLiteral("/a.xml")});
    QProcess& b = start({QStringLiteral("/import"), mails + QStringLiteral("/b.xml")});
    ASSERT_TRUE(qxtest::waitFor([&] { return logCount(QStringLiteral("App: Imported")) == 2; }, 120000))
        << logLines().join(QLatin1Char('\n')).toStdString();
    // Only one of the two opened the log, so only one became the client.
    EXPECT_EQ(runsInLog(), 1);
    // The start that handed its file over ends on its own; whichever stopped first is taken as
    // that one, and the other is the client.
    ASSERT_TRUE(qxtest::waitFor([&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; }, 120000));
    QProcess& client = a.state() == QProcess::NotRunning ? b : a;
    QProcess& other = a.state() == QProcess::NotRunning ? a : b;
    EXPECT_EQ(other.exitCode(), 0);
    platform::TWindowLink link(kMainWindowClass, runtime);
    ASSERT_TRUE(link.post(WM_MAINAPP_NOTIFY, MAINAPP_QUIT, 0));
    ASSERT_TRUE(finished(client)) << logLines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(client.exitCode(), 0);
}

#ifdef QX_CLIENT_AGENT
// What the client preloads to carry the agent. In the sanitizer build the
// sanitizer's runtime must be the first library of the process: it goes
// ahead of the agent (which needs it too).
QString agentPreload()
{
    // Without the sanitizer, the preload is the agent library alone.
    QString preload = QStringLiteral(QX_CLIENT_AGENT);
#if defined(__SANITIZE_ADDRESS__)
    QString runtime;
    // Walks the objects loaded in the test process and stops at the first whose file name starts
    // with libasan.so; returning nonzero ends the walk. That full path is then put first, joined
    // with ':' as LD_PRELOAD expects, giving "<asan path>:<agent path>". When nothing matches, the
    // agent stays alone.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const QString name = QString::fromLocal8Bit(info->dlpi_name);
            if (!QFileInfo(name).fileName().startsWith(QLatin1String("libasan.so")))
                return 0;
            *static_cast<QString*>(found) = name;
            return 1;
        },
        &runtime);
    if (!runtime.isEmpty())
        preload = runtime + QLatin1Char(':') + preload;
#endif
    return preload;
}

// A note opened from the tool bar's recent notes (so a sticky note and the
// tool bar's preview show it), signed out, signed in again through the
// window, quit: the client ends in order, "Exit OK" last, exit code 0. The
// user's clicks come from the agent inside the process.
TEST_F(ClientProcessTest, AStickyNoteOpenAcrossSignOutAndSignInQuitsCleanly)
{
    qxtest::LocalNoteService service;
    qxtest::ServiceAccount account = qxtest::LocalNoteService::DefaultAccount();
    account.UserName = QStringLiteral("tester");
    account.Password = QStringLiteral("secret");
    // The account gets a user name and password, so the agent's sign-in through the window can
    // succeed against the local service.
    service.AddAccount(account);
    QJsonObject note;
    note[QStringLiteral("title")] = QStringLiteral("便笺上的笔记");
    note[QStringLiteral("content")] = QStringLiteral("<p>on the desk</p>");
    // The note is placed in the account's private default category on the service, so it syncs
    // into the client.
    note[QStringLiteral("categoryId")] = service.DefaultCategoryId(account.Token, QStringLiteral("private"));
    service.AddNote(account.Token, note);
    rememberAccountOf(service);

    // Started by hand instead of through start(), because the agent needs LD_PRELOAD and its
    // QXAGENT_ variables. It is still stored in `processes` for TearDown.
    processes.push_back(std::make_unique<QProcess>());
    QProcess& client = *processes.back();
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("LD_PRELOAD"), agentPreload());
    env.insert(QStringLiteral("QXAGENT_SCENARIO"), QStringLiteral("sticky-signout-quit"));
    env.insert(QStringLiteral("QXAGENT_USER"), account.UserName);
    env.insert(QStringLiteral("QXAGENT_PASSWORD"), account.Password);
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(QX_CLIENT_PROGRAM), {});
    ASSERT_TRUE(client.waitForStarted());
    QString agent;
    // Standard output is read on every poll and once more after the loop, so agent lines written
    // just before the exit are kept. Up to 180000 ms is allowed for the whole scenario.
    const bool ended = qxtest::waitFor(
        [&] {
            agent += QString::fromUtf8(client.readAllStandardOutput());
            return client.state() == QProcess::NotRunning;
        },
        180000);
    agent += QString::fromUtf8(client.readAllStandardOutput());
    ASSERT_TRUE(ended) << agent.toStdString() << logLines().join(QLatin1Char('\n')).toStdString();
    // Every step must appear as "agent: <step>"; a missing one names itself in the failure.
    for (const char* step : {"preview shown", "sticky note open", "signed out", "signed in again", "quit"})
        EXPECT_TRUE(agent.contains(QStringLiteral("agent: ") + QLatin1String(step))) << step << "\n" << agent.toStdString();
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 0);
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("App: Exit OK"))) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(logHas(QStringLiteral("Unhandled exception")));
    // Two sign-ins as u1: one at start and one after signing out.
    EXPECT_EQ(logCount(QStringLiteral("UserID: u1")), 2) << "signed in at start and again after signing out";
}
#endif

TEST_F(ClientProcessTest, TheEndOfTheDesktopSessionQuitsInOrderAndKeepsTheWork)
{
    qxtest::LocalNoteService service;
    rememberAccountOf(service);
    const QString mails = home + QStringLiteral("/mails");
    qxtest::writeFile(mails + QStringLiteral("/pinned.xml"), "<mail><title>pinned</title><content>&lt;p&gt;on the desk&lt;/p&gt;</content></mail>");
    // The login manager's SIGTERM, and another one while the client saves on
    // its way out: the orderly quit runs to its end all the same.
    const auto endSession = [&](QProcess& client) {
        // Two SIGTERMs back to back: the second arrives while the client is already on its way
        // out. The exit must still be normal with code 0; a process killed by the signal would
        // show CrashExit.
        ASSERT_EQ(::kill(static_cast<pid_t>(client.processId()), SIGTERM), 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(client.processId()), SIGTERM), 0);
        // An ASSERT failure inside the lambda returns from the lambda only; the test goes on to
        // its next step.
        ASSERT_TRUE(finished(client));
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(client.exitCode(), 0);
        const QStringList lines = logLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("App: Exit OK"))) << lines.join(QLatin1Char('\n')).toStdString();
        // The finder must end with the client, within 60000 ms.
        EXPECT_TRUE(qxtest::waitFor([&] { return !windowThere(kFinderWindowClass); }, 60000)) << "the finder ends with the client";
    };

    // The import gives the account a note, so the quit has work to keep.
    QProcess& first = start({QStringLiteral("/import"), mails + QStringLiteral("/pinned.xml")});
    ASSERT_TRUE(qxtest::waitFor([&] { return logCount(QStringLiteral("App: Imported")) == 1; }, 120000));
    ASSERT_TRUE(qxtest::waitFor([&] { return windowThere(kFinderWindowClass); }, 120000));
    endSession(first);
    // Exactly one quit was started: the second SIGTERM did not start another, and the quit path
    // logged its request once.
    EXPECT_EQ(logCount(QStringLiteral("Quitting: the desktop session ends (SIGTERM).")), 1);
    EXPECT_EQ(logCount(QStringLiteral("Quit requested.")), 1);

    // The layout was saved at the end; the note is there.
    std::int64_t noteID = 0;
    withLastAccount([&](TNoteStore& store) {
        // The main window's layout was written during the quit the signal caused.
        EXPECT_TRUE(SystemSettings().MainFormInfo.has_value()) << "the main window's layout was saved";
        for (const TNotePtr& n : store.Notes().FindAll())
            if (n->GetName() == QStringLiteral("pinned"))
                noteID = n->GetID();
    });
    ASSERT_GT(noteID, 0);

    // The next start ends the same way.
    QProcess& second = start({QStringLiteral("/tray")});
    // The same log holds both runs, so the second sign-in makes the count 2.
    ASSERT_TRUE(qxtest::waitFor([&] { return logCount(QStringLiteral("UserID: u1")) == 2; }, 120000));
    ASSERT_TRUE(qxtest::waitFor([&] { return windowThere(kFinderWindowClass); }, 120000));
    endSession(second);
}

// Eight bytes of the file at `offset` replaced, as a disk or a stray write
// would damage it.
void overwrite(const QString& file, qint64 offset)
{
    // Opened for read and write, without truncating, so the file keeps its size and only the eight
    // bytes change. QFile closes and flushes when it is destroyed.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(offset));
    // The whole eight-byte pattern must be written.
    ASSERT_EQ(f.write("\xde\xad\xbe\xef\x01\x02\x03\x04", 8), 8);
}

// A System.db that does not open stops the start with a word in the log and
// on standard error, which file and why, and exit code 1 (not an abort with
// nothing said). Each fixture is a real System.db, damaged on disk.
TEST_F(ClientProcessTest, ADamagedSystemDatabaseIsToldWithItsFileAndEndsWithCode1)
{
    // A name for SCOPED_TRACE, and a damage step given the database path and the program's ini
    // path.
    struct Case {
        const char* name;
        std::function<void(const QString& db, const QString& ini)> damage;
    };
    const Case cases[] = {
        {"wrong key",
         [](const QString&, const QString& ini) {
             QSettings s(ini, QSettings::IniFormat);
             // Only the ini changes here: the database file stays intact but no longer matches the
             // key the ini now names.
             s.setValue(QStringLiteral("SystemDatabaseKey"), QStringLiteral("not the key it was written with"));
         }},
        {"truncated", [](const QString& db, const QString&) { qxtest::writeFile(db, qxtest::readFile(db).left(100)); }},
        {"half",
         [](const QString& db, const QString&) {
             const QByteArray all = qxtest::readFile(db);
             // For example, an 8192-byte file keeps 4096 bytes.
             qxtest::writeFile(db, all.left(all.size() / 2));
         }},
        {"zeroed", [](const QString& db, const QString&) { qxtest::writeFile(db, QByteArray(qxtest::readFile(db).size(), '\0')); }},
        // Eight bytes written over the file at a place: the header, the
        // first page past it, and the last page, which the first read at
        // start does not touch.
        {"header", [](const QString& db, const QString&) { overwrite(db, 0); }},
        {"first page", [](const QString& db, const QString&) { overwrite(db, 120); }},
        {"last page", [](const QString& db, const QString&) { overwrite(db, QFileInfo(db).size() - 96); }},
    };
    // Each case starts from nothing. The database, the ini and the logs of the previous case are
    // removed, so logLines reads only this case's log, and a new service and remembered account
    // rebuild a sound System.db before it is damaged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString db = home + QStringLiteral("/.local/share/QxNote/V5/System.db");
        const QString ini = ProgramIniFileName(home + QStringLiteral("/.config/QxNote/V5/"));
        QFile::remove(db);
        QFile::remove(ini);
        for (const QString& log : QDir(home + QStringLiteral("/.config/QxNote/V5/")).entryList({QStringLiteral("quexalog*.txt")}))
            QFile::remove(home + QStringLiteral("/.config/QxNote/V5/") + log);
        qxtest::LocalNoteService service;
        rememberAccountOf(service);
        // The damage needs a real, non-empty file to work on.
        ASSERT_GT(QFileInfo(db).size(), 0);
        c.damage(db, ini);

        // Separate channels keep standard error readable here; with the forwarded mode it would go
        // to the test's output and read back empty.
        QProcess& client = start({}, {}, QProcess::SeparateChannels);
        ASSERT_TRUE(finished(client));
        EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(client.exitCode(), 1);
        const QString said = QString::fromLocal8Bit(client.readAllStandardError());
        // The message is followed by a newline and the full database path.
        EXPECT_TRUE(said.contains(QStringLiteral("无法打开系统数据库文件：\n") + db)) << said.toStdString();
        const QStringList lines = logLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(logHas(QStringLiteral("The system database ") + db + QStringLiteral(" cannot be opened:")))
            << lines.join(QLatin1Char('\n')).toStdString();
        // Even with exit code 1, the log ends with its normal last line.
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("App: Exit OK"))) << lines.last().toStdString();
    }
}

// Another user made the runtime folder first (no session runtime folder, and
// the temporary folder's qxnote-<uid> is theirs): the start refuses it as
// before, but says which folder and whose it is, on standard error and in
// the log, and ends with code 1 instead of aborting with nothing said.
TEST_F(ClientProcessTest, ARuntimeFolderOfAnotherUserIsRefusedNamingItsOwnerWithCode1)
{
    // A temporary folder of its own stands in as TMPDIR, since the folder inside must belong to
    // another user.
    qxtest::TempDir tmp;
    // Named after this process's effective uid, the name the test expects the client to use.
    const QString folder = tmp.path() + QStringLiteral("/qxnote-%1").arg(::geteuid());
    ASSERT_TRUE(QDir().mkdir(folder));
    // Handing a folder to another uid usually needs privilege; without it the test is skipped
    // rather than failed.
    if (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "this user cannot hand a folder to another user";
    QProcessEnvironment env = environment();
    // Without XDG_RUNTIME_DIR, the client is left to the temporary folder from TMPDIR.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp.path());
    // Not kept in `processes`; QProcess's default separate channels leave standard error readable
    // below.
    QProcess client;
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(QX_CLIENT_PROGRAM), {});
    ASSERT_TRUE(client.waitForStarted());
    ASSERT_TRUE(finished(client));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(client.readAllStandardError());
    EXPECT_TRUE(said.contains(folder)) << said.toStdString();
    // The refusal names the owner by uid as well as the folder.
    EXPECT_TRUE(said.contains(QStringLiteral("uid 65534"))) << said.toStdString();
    EXPECT_TRUE(logHas(QStringLiteral("The runtime folder cannot be used: Runtime folder ") + folder
                       + QStringLiteral(" belongs to another user")))
        << logLines().join(QLatin1Char('\n')).toStdString();
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("App: Exit OK"))) << lines.last().toStdString();
}

// The remembered account's note database is damaged: the start says which
// file it is (not SQLite's words alone) and ends with code 1 instead of
// aborting; where a message can be shown it offers another account.
TEST_F(ClientProcessTest, ADamagedNoteDatabaseIsNamedAndTheStartEndsWithCode1)
{
    qxtest::LocalNoteService service;
    rememberAccountOf(service);
    // Empty work: loading the account's data creates its note database, so there is a file to
    // damage.
    withLastAccount([](TNoteStore&) {});
    const QString db = home + QStringLiteral("/Documents/Quexa/u1/Data/QxNote.db");
    ASSERT_GT(QFileInfo(db).size(), 0);
    // Same size, every byte zero.
    qxtest::writeFile(db, QByteArray(QFileInfo(db).size(), '\0'));

    QProcess& client = start({});
    ASSERT_TRUE(finished(client));
    EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(client.exitCode(), 1);
    EXPECT_TRUE(logHas(QStringLiteral("The account cannot be opened: "))) << logLines().join(QLatin1Char('\n')).toStdString();
    // The log names the damaged file by its full path.
    EXPECT_TRUE(logHas(db)) << logLines().join(QLatin1Char('\n')).toStdString();
    const QStringList lines = logLines();
    ASSERT_FALSE(lines.isEmpty());
    // The log still ends with its normal last line despite exit code 1.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("App: Exit OK"))) << lines.last().toStdString();
}

} // namespace
