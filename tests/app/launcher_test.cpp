// The launcher's pieces that need no running program: the verb table, the
// portable unpacking, the service address overrides.
#include "app/commandline.h"
#include "app/launcher.h"
#include "app/portable.h"
#include "core/paths.h"
#include "session/feedbackmanager.h"
#include "sync/clientstrings.h"
#include "sync/urls.h"
#include "testenv.h"
#include "ui/blockinghintform.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace qx;
using namespace qx::app;

namespace {

// A verb counts only with one leading '-' or '/', in any letter case: "forget" and "--forget" are
// not verbs. With several verbs the table's order decides, not the order of the arguments: Forget
// beats Uninstall, UninstallStat beats Uninstall, Uninstall beats Feedback, and Feedback beats
// Import. Arguments that are not verbs, such as "/tray" or an import's file, are skipped.
TEST(CommandVerbs, FirstVerbOfTheTableDecides)
{
    struct Case {
        QStringList args;
        TCommandVerb verb;
    };
    const Case cases[] = {
        {{}, TCommandVerb::None},
        {{QStringLiteral("/tray")}, TCommandVerb::None},
        {{QStringLiteral("forget")}, TCommandVerb::None}, // no switch character
        {{QStringLiteral("--forget")}, TCommandVerb::None},
        {{QStringLiteral("-forget")}, TCommandVerb::Forget},
        {{QStringLiteral("/FoRgEt")}, TCommandVerb::Forget},
        {{QStringLiteral("/installstat")}, TCommandVerb::InstallStat},
        {{QStringLiteral("-UNINSTALLSTAT")}, TCommandVerb::UninstallStat},
        {{QStringLiteral("/uninstall"), QStringLiteral("/uninstallstat")}, TCommandVerb::UninstallStat},
        {{QStringLiteral("/feedback"), QStringLiteral("/uninstall")}, TCommandVerb::Uninstall},
        {{QStringLiteral("/tray"), QStringLiteral("-feedback"), QStringLiteral("/silent")}, TCommandVerb::Feedback},
        {{QStringLiteral("/forget"), QStringLiteral("/uninstall")}, TCommandVerb::Forget},
        {{QStringLiteral("/import"), QStringLiteral("mail.xml")}, TCommandVerb::Import},
        {{QStringLiteral("-IMPORT"), QStringLiteral("/tmp/mail.xml"), QStringLiteral("2")}, TCommandVerb::Import},
        {{QStringLiteral("/import"), QStringLiteral("/feedback")}, TCommandVerb::Feedback},
    };
    // Each failure message carries the case's arguments joined by spaces, so the failing line of
    // the table can be found.
    for (const Case& c : cases)
        EXPECT_EQ(FindCommandVerb(c.args), c.verb) << c.args.join(QLatin1Char(' ')).toStdString();
}

// When no sandbox is asked, "--no-zygote" is appended. That happens when sandboxDisabled is set or
// when the flags hold "--no-sandbox" as a whole word; "--no-sandboxes" does not count. Otherwise
// "--no-unsandboxed-zygote" is appended. Outer spaces are trimmed, inner ones are kept, and a flag
// already present is not added again.
TEST(BrowserFlags, ProcessesStartWithoutHelperOnlyWhereNoSandboxIsAsked)
{
    struct Case {
        QByteArray flags;
        bool sandboxDisabled;
        QByteArray expected;
    };
    const Case cases[] = {
        // Sandboxed: the browser needs its helper, not the helper's twin
        // for unsandboxed processes.
        {"", false, "--no-unsandboxed-zygote"},
        {"--renderer-process-limit=2", false, "--renderer-process-limit=2 --no-unsandboxed-zygote"},
        {"--no-sandboxes", false, "--no-sandboxes --no-unsandboxed-zygote"},
        {"--no-unsandboxed-zygote", false, "--no-unsandboxed-zygote"},
        // No sandbox, by the environment or by the flags themselves.
        {"", true, "--no-zygote"},
        {"  --renderer-process-limit=2 ", true, "--renderer-process-limit=2 --no-zygote"},
        {"--no-sandbox", false, "--no-sandbox --no-zygote"},
        {"--lang=zh  --no-sandbox", false, "--lang=zh  --no-sandbox --no-zygote"},
        // Already there: not twice.
        {"--no-sandbox --no-zygote", true, "--no-sandbox --no-zygote"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrowserFlagsForRun(c.flags, c.sandboxDisabled), c.expected) << c.flags.constData() << " " << c.sandboxDisabled;
}

// The browser's user agent is asked of the browser once per engine: a later
// start takes the one remembered (in a file only the user reads) and the
// main window does not wait for the engine; another engine, or the engine
// started with other switches, is asked again.
TEST(BrowserUserAgent, RememberedPerEngineAndItsSwitches)
{
    // The engine's flags as the test found them, so that the edited value below can be put back.
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // A fresh test environment has nothing remembered yet, so the read starts empty.
    EXPECT_EQ(RememberedBrowserUserAgent(), QString());
    RememberBrowserUserAgent(QStringLiteral("Mozilla/5.0 (X11) QtWebEngine/test"));
    EXPECT_EQ(RememberedBrowserUserAgent(), QStringLiteral("Mozilla/5.0 (X11) QtWebEngine/test"));
    const QFileInfo file(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")) + QStringLiteral("/QxNote/browser.ini"));
    ASSERT_TRUE(file.exists());
    // The remembered file must have no read or write bits for group or others.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);

    // An extra switch in the engine flags makes the record no longer match this start, so nothing
    // is returned.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --user-agent=other");
    EXPECT_EQ(RememberedBrowserUserAgent(), QString());
    // With the flags back as they were, the same record is used again, so the mismatched read did
    // not erase it.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    EXPECT_EQ(RememberedBrowserUserAgent(), QStringLiteral("Mozilla/5.0 (X11) QtWebEngine/test"));

    // Written by another engine: not this one's.
    QSettings ini(file.filePath(), QSettings::IniFormat);
    // Overwriting the record's engine key makes it another engine's record; the agent stored
    // beside it is then ignored.
    ini.setValue(QStringLiteral("Browser/Engine"), QStringLiteral("5.15.2;87.0;x86_64;"));
    ini.sync();
    EXPECT_EQ(RememberedBrowserUserAgent(), QString());
}

// The remembered agent is read from a file: one that could not go into a
// request's header as it is (line breaks would add header lines to every
// request of the sync) is not used, and the browser is asked again.
TEST(BrowserUserAgent, AValueUnfitForAHeaderIsNotUsed)
{
    struct Case {
        const char* name;
        QString agent;
        bool used;
    };
    // A well-formed agent string that serves as the base of the unfit cases.
    const QString sound = QStringLiteral("Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4.2 Chrome/102.0.5005.177");
    // Only printable ASCII up to 512 characters is accepted. Control characters (CR, LF, tab, NUL,
    // DEL), non-ASCII text and a 513th character each reject the value.
    const Case cases[] = {
        {"a browser's own", sound, true},
        {"512 characters", QString(512, QLatin1Char('a')), true},
        {"CR LF and a header line", sound + QStringLiteral("\r\nX-Injected: 1"), false},
        {"a bare line feed", sound + QStringLiteral("\nX-Injected: 1"), false},
        {"a tab", sound + QStringLiteral("\t1"), false},
        {"a NUL", sound + QChar(0) + QStringLiteral("1"), false},
        {"DEL", sound + QChar(0x7F), false},
        {"not ASCII", sound + QStringLiteral(" 浏览器"), false},
        {"513 characters", QString(513, QLatin1Char('a')), false},
    };
    // Each case overwrites the value the previous case remembered, so every read sees only its own
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RememberBrowserUserAgent(c.agent);
        EXPECT_EQ(RememberedBrowserUserAgent(), c.used ? c.agent : QString());
    }
}

TEST(CommandVerbs, ActionsAndWaits)
{
    // done records which action ran and waits records each pause asked for, so one case's outcome
    // can be compared whole.
    QStringList done;
    std::vector<int> waits;
    TCommandActions actions;
    actions.Forget = [&] { done << QStringLiteral("forget"); };
    actions.InstallStat = [&] { done << QStringLiteral("install"); };
    actions.UninstallStat = [&] { done << QStringLiteral("uninstallstat"); };
    actions.Uninstall = [&] { done << QStringLiteral("uninstall"); };
    actions.Feedback = [&](bool silent) { done << (silent ? QStringLiteral("feedback silent") : QStringLiteral("feedback")); };
    // Waits are recorded rather than slept, which keeps the test instant.
    actions.Wait = [&](int ms) { waits.push_back(ms); };

    struct Case {
        QStringList args;
        bool ends;
        QString action;
        std::vector<int> waits;
    };
    // The pauses differ by verb: forget and feedback wait 1000 ms, the two stat verbs 3000 ms, and
    // uninstall waits nothing. Only the verb that wins the table runs; "/uninstall /feedback" runs
    // uninstall alone. "-SILENT" after feedback passes silent=true.
    const Case cases[] = {
        {{}, false, QString(), {}},
        {{QStringLiteral("/tray")}, false, QString(), {}},
        {{QStringLiteral("/forget")}, true, QStringLiteral("forget"), {1000}},
        {{QStringLiteral("/installstat")}, true, QStringLiteral("install"), {3000}},
        {{QStringLiteral("/uninstallstat")}, true, QStringLiteral("uninstallstat"), {3000}},
        {{QStringLiteral("/uninstall"), QStringLiteral("/feedback")}, true, QStringLiteral("uninstall"), {}},
        {{QStringLiteral("/feedback")}, true, QStringLiteral("feedback"), {1000}},
        {{QStringLiteral("/feedback"), QStringLiteral("-SILENT")}, true, QStringLiteral("feedback silent"), {1000}},
    };
    // The recorders are cleared for each case, so leftovers from an earlier case cannot satisfy
    // the expectations.
    for (const Case& c : cases) {
        done.clear();
        waits.clear();
        // The call returns true when a verb was carried out and the process should end, and false
        // when the normal start goes on.
        EXPECT_EQ(TryRunAsCommandLine(c.args, actions), c.ends) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(done, c.action.isEmpty() ? QStringList() : QStringList{c.action}) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(waits, c.waits) << c.args.join(QLatin1Char(' ')).toStdString();
    }
}

// The file is the argument after the verb and the source the one after that. Either may be missing
// and then stays empty. A path with a space arrives whole.
TEST(CommandVerbs, ImportTakesItsFileAndSourceAndMayStartTheClient)
{
    struct Case {
        QStringList args;
        bool handedOver;
        bool ends;
        QString file;
        QString source;
    };
    const Case cases[] = {
        {{QStringLiteral("/import"), QStringLiteral("m.xml"), QStringLiteral("2")}, true, true, QStringLiteral("m.xml"), QStringLiteral("2")},
        {{QStringLiteral("/tray"), QStringLiteral("-Import"), QStringLiteral("/tmp/a b.xml")}, true, true, QStringLiteral("/tmp/a b.xml"), QString()},
        // Nobody took it: the run goes on and this process imports it.
        {{QStringLiteral("/import"), QStringLiteral("m.xml"), QStringLiteral("outlook")}, false, false, QStringLiteral("m.xml"), QStringLiteral("outlook")},
        {{QStringLiteral("/import")}, true, true, QString(), QString()},
    };
    for (const Case& c : cases) {
        // Default-constructed, so if Import is never called the comparisons below see empty
        // fields.
        TImportRequest got;
        std::vector<int> waits;
        TCommandActions actions;
        // The handler's return value says whether a running client took the request. False makes
        // TryRunAsCommandLine return false, so this process goes on to import the file itself.
        actions.Import = [&](const TImportRequest& r) {
            got = r;
            return c.handedOver;
        };
        actions.Wait = [&](int ms) { waits.push_back(ms); };
        EXPECT_EQ(TryRunAsCommandLine(c.args, actions), c.ends) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(got.FileName, c.file);
        EXPECT_EQ(got.Source, c.source);
        // Import asks for no pause in any of these cases.
        EXPECT_TRUE(waits.empty());
    }
}

TEST(QuitPath, EndsTheLoopEvenWhenAWindowStaysOpen)
{
    // A window that refuses to close (one that hides itself, a hint shown
    // during a sync) must not keep the program running after a quit.
    class Stubborn : public QWidget {
    protected:
        // Ignoring the close event keeps this window open through any close attempt.
        void closeEvent(QCloseEvent* e) override { e->ignore(); }
    };
    Stubborn window;
    window.show();
    // Queued with a zero delay, the quit runs only once exec's event loop below is running.
    QTimer::singleShot(0, [] { QuitApplication(); });
    bool guard = false;
    // A safety timer. If the quit fails to end the loop within 60 s, the loop exits with code 1
    // and guard records it, instead of the test hanging.
    QTimer hang;
    hang.setSingleShot(true);
    QObject::connect(&hang, &QTimer::timeout, [&] {
        guard = true;
        QCoreApplication::exit(1);
    });
    hang.start(60000);
    // Only QuitApplication's path returns 0; the safety timer would return 1.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(guard);
}

TEST(PortableInstall, MovesCommonAndUserDataAndLeavesTheRest)
{
    qxtest::TempDir dir;
    // The trailing slash lets the paths below be built by plain concatenation.
    const QString exe = dir.file(QStringLiteral("program/"));
    const QString common = dir.file(QStringLiteral("common/"));
    const QString user = dir.file(QStringLiteral("user/"));
    qxtest::writeFile(exe + QStringLiteral("install/commonapp/Editor/editor.html"), "<html>");
    qxtest::writeFile(exe + QStringLiteral("install/commonapp/installation.ini"), "new");
    qxtest::writeFile(common + QStringLiteral("installation.ini"), "old");
    qxtest::writeFile(common + QStringLiteral("System.db"), "kept");
    qxtest::writeFile(exe + QStringLiteral("install/userapp/qxnote.ini"), "[General]");
    qxtest::writeFile(exe + QStringLiteral("install/userdoc/readme.txt"), "doc");
    QDir().mkpath(dir.file(QStringLiteral("elsewhere")));
    // A link to a folder outside the tree, placed inside commonapp to check that the move does not
    // follow it.
    QFile::link(dir.file(QStringLiteral("elsewhere")), exe + QStringLiteral("install/commonapp/link"));

    // Files from commonapp overwrite files of the same name in common and leave other files there.
    // userapp goes to user, commonapp and userapp are removed, and a folder link is deleted rather
    // than followed. userdoc stays where it is.
    CheckGreenVersion(exe, common, user);
    EXPECT_EQ(qxtest::readFile(common + QStringLiteral("Editor/editor.html")), QByteArray("<html>"));
    EXPECT_EQ(qxtest::readFile(common + QStringLiteral("installation.ini")), QByteArray("new")) << "overwritten";
    EXPECT_EQ(qxtest::readFile(common + QStringLiteral("System.db")), QByteArray("kept"));
    EXPECT_FALSE(QFileInfo(common + QStringLiteral("link")).exists()) << "a folder link is removed, never followed";
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("elsewhere"))).isDir());
    EXPECT_EQ(qxtest::readFile(user + QStringLiteral("qxnote.ini")), QByteArray("[General]"));
    EXPECT_FALSE(QFileInfo::exists(exe + QStringLiteral("install/commonapp")));
    EXPECT_FALSE(QFileInfo::exists(exe + QStringLiteral("install/userapp")));
    EXPECT_TRUE(QFileInfo::exists(exe + QStringLiteral("install/userdoc/readme.txt"))) << "user documents stay";

    // Once only "userdoc/" is gone, the next start removes the empty folder.
    QDir(exe + QStringLiteral("install/userdoc")).removeRecursively();
    // With userdoc gone, install/ is left empty, and this run removes it.
    CheckGreenVersion(exe, common, user);
    EXPECT_FALSE(QFileInfo::exists(exe + QStringLiteral("install")));
    // Without "install/" nothing happens.
    CheckGreenVersion(exe, common, user);
    EXPECT_TRUE(QFileInfo::exists(common + QStringLiteral("System.db")));
}

TEST(LauncherCreate, EditorPagePathsNameThePagesInstalledWithTheProgramOrNothing)
{
    // GetProgramFolder ends in a separator, because the page paths are formed by appending
    // "editor/...".
    const QString program = GetProgramFolder();
    // The test build must have installed the editor pages next to the program; without them the
    // first case means nothing.
    ASSERT_TRUE(QFileInfo::exists(program + QStringLiteral("editor/editor.html")));
    ASSERT_TRUE(QFileInfo::exists(program + QStringLiteral("editor/quickeditor.html")));
    struct Case {
        const char* name;
        QString folder;
        QString editor, quick;
    };
    qxtest::TempDir empty;
    const Case cases[] = {
        {"the pages installed with the program", program, program + QStringLiteral("editor/editor.html"),
         program + QStringLiteral("editor/quickeditor.html")},
        // The editor then shows nothing rather than a page from elsewhere.
        {"a program folder without pages", empty.path() + QLatin1Char('/'), QString(), QString()},
    };
    for (const Case& c : cases) {
        SetProgramFolder(c.folder);
        // The "stale" values are set first, so the test proves the launcher's constructor
        // overwrote them, with empty strings too.
        SetEditorPagePath(QStringLiteral("stale"));
        SetQuickEditorPagePath(QStringLiteral("stale"));
        {
            // Scoped in braces, so each launcher is destroyed before the next case changes the
            // program folder.
            TQxNoteLauncher launcher({});
            EXPECT_EQ(EditorPagePath().toStdString(), c.editor.toStdString()) << c.name;
            EXPECT_EQ(QuickEditorPagePath().toStdString(), c.quick.toStdString()) << c.name;
        }
    }
    // Put back for the feedback check below and for later tests.
    SetProgramFolder(program);
    // Feedback from this start names the editor's engine.
    TFeedbackManager feedback;
    feedback.CollectSystemInfo();
    // The browser field of the feedback is Qt WebEngine's Chromium version string.
    EXPECT_EQ(feedback.Info().fBrowser, QString::fromLatin1(qWebEngineChromiumVersion()));
    // Checks the version is non-empty, so two empty strings cannot make the comparison above pass.
    EXPECT_FALSE(feedback.Info().fBrowser.isEmpty());
}

TEST(ServiceAddresses, OverridesFromThePerUserIni)
{
    qxtest::TempDir dir;
    // Reset first, so the built-in addresses read next are free of overrides left by earlier
    // tests.
    ResetServiceUrls();
    const QString builtInSync = SyncBaseUrl();
    const QString builtInFiles = FileServiceUrlPrefix();
    struct Case {
        const char* name;
        QString sync;
        QString files;
        QString expectSync;
        QString expectFiles;
    };
    const Case cases[] = {
        {"no file", QString(), QString(), builtInSync, builtInFiles},
        {"empty values", QStringLiteral(""), QStringLiteral(" "), builtInSync, builtInFiles},
        {"both", QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("http://127.0.0.1:9/files"),
         QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("http://127.0.0.1:9/files")},
        {"sync only", QStringLiteral("https://notes.example"), QString(), QStringLiteral("https://notes.example"), builtInFiles},
    };
    int n = 0;
    for (const Case& c : cases) {
        ResetServiceUrls();
        // A numbered file for each case keeps one case's keys out of the next.
        const QString ini = dir.file(QStringLiteral("qxnote%1.ini").arg(n++));
        // A null QString means "key absent". In the "no file" case nothing is written, and
        // InitializeUrls gets a path that does not exist.
        if (!c.sync.isNull() || !c.files.isNull()) {
            // The QSettings object goes out of scope at the end of this block, which writes the
            // file before InitializeUrls reads it.
            QSettings s(ini, QSettings::IniFormat);
            if (!c.sync.isNull())
                s.setValue(QStringLiteral("SyncServiceUrl"), c.sync);
            if (!c.files.isNull())
                s.setValue(QStringLiteral("FileServiceUrl"), c.files);
        }
        InitializeUrls(ini);
        EXPECT_TRUE(SyncBaseUrl().startsWith(c.expectSync.endsWith(QLatin1Char('/')) ? c.expectSync.chopped(1) : c.expectSync)) << c.name;
        EXPECT_EQ(FileServiceUrlPrefix().startsWith(c.expectFiles), true) << c.name;
        // The sign-in address is derived from the sync base, so an override carries over to it.
        EXPECT_TRUE(SyncUrls().AccountSignIn.startsWith(SyncBaseUrl())) << c.name;
    }
    // Every other address the client asks has its override as well.
    ResetServiceUrls();
    const QString ini = dir.file(QStringLiteral("all.ini"));
    const QString local = QStringLiteral("http://127.0.0.1:9");
    {
        QSettings s(ini, QSettings::IniFormat);
        // Every override key except the file service gets the same local address.
        for (const char* key : {"SyncServiceUrl", "UpdateServiceUrl", "HelpServiceUrl", "ResourceServiceUrl",
                                "StatisticsServiceUrl"})
            s.setValue(QString::fromLatin1(key), local);
        s.setValue(QStringLiteral("FileServiceUrl"), local + QStringLiteral("/files"));
    }
    InitializeUrls(ini);
    for (const QString& url : {SyncBaseUrl(), FileServiceUrlPrefix(), UpdateServiceUrl(), HelpServiceUrl(),
                               ResourceServiceUrl(), StatisticsServiceUrl()})
        EXPECT_TRUE(url.startsWith(local)) << url.toStdString();
    // Reset so tests that run later see the built-in addresses.
    ResetServiceUrls();
}

} // namespace

namespace {

// Returns the first visible TfrmBlockingHint among the top-level widgets, or nullptr when none is
// visible.
qx::TfrmBlockingHint* visibleHint()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* hint = qobject_cast<qx::TfrmBlockingHint*>(w); hint && hint->isVisible())
            return hint;
    return nullptr;
}

} // namespace

TEST(BlockingHint, LongWorkRunsOffTheMainThreadBehindAHintThatCannotBeClosed)
{
    // The work waits for the main thread, which can only answer while it
    // keeps handling events with the hint on screen.
    std::atomic<bool> seen{false};
    QString message;
    // Starts true, so the expectation below fails if the timer never found a hint.
    bool closable = true;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The !seen check means only the first sighting is handled.
        if (qx::TfrmBlockingHint* hint = visibleHint(); hint && !seen) {
            message = hint->Message();
            hint->close();
            // If the hint is still visible after close(), it refused to close.
            closable = !hint->isVisible();
            seen = true;
        }
    });
    poll.start(10);
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id workThread;
    // The work runs on another thread while this call keeps the main thread handling events, so
    // the poll timer can fire. The call returns once the work ends.
    RunBehindBlockingHint(QStringLiteral("正在升级您的本地数据，该操作可能需要几分钟的时间，请稍等..."), [&] {
        workThread = std::this_thread::get_id();
        // The limit only guards against a hang.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
    });
    EXPECT_NE(workThread, mainThread);
    EXPECT_EQ(message, QStringLiteral("正在升级您的本地数据，该操作可能需要几分钟的时间，请稍等..."));
    EXPECT_FALSE(closable) << "the user cannot close it while the work runs";
    // Once RunBehindBlockingHint returns, no hint remains on screen.
    EXPECT_FALSE(visibleHint()) << "gone once the work has ended";
}

// The toolkit's own texts (the file dialogs' labels, standard buttons) are
// Chinese like the program's when Qt's Chinese translations are installed;
// without them the toolkit keeps its English texts and nothing fails.
TEST(ToolkitTexts, ChineseWhenQtsTranslationsArePresent)
{
    // The lambda reads the translations each time it is called, so each call shows the translators
    // installed at that moment.
    const auto texts = [] {
        return QStringList{QCoreApplication::translate("QFileDialog", "Look in:"),
                           QCoreApplication::translate("QFileDialog", "File &name:"),
                           QCoreApplication::translate("QPlatformTheme", "Cancel")};
    };
    const QStringList english{QStringLiteral("Look in:"), QStringLiteral("File &name:"), QStringLiteral("Cancel")};
    qxtest::TempDir none;
    // A folder with no translation files returns false and installs nothing, so the texts stay in
    // English.
    EXPECT_FALSE(InstallToolkitTranslations(none.path()));
    EXPECT_EQ(texts(), english);

    // With no argument, the translations are looked up in their default location.
    ASSERT_TRUE(InstallToolkitTranslations());
    EXPECT_EQ(texts(), QStringList({QStringLiteral("查找范围："), QStringLiteral("文件名称(&N)："), QStringLiteral("取消")}));
    // Installed once per application object.
    EXPECT_TRUE(InstallToolkitTranslations());
    const QList<QTranslator*> installed = qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly);
    // Exactly one translator is a direct child of the application, so the repeated call added
    // none.
    ASSERT_EQ(installed.size(), 1);
    // The other tests of this program expect the toolkit's own texts.
    delete installed.front();
    EXPECT_EQ(texts(), english);
}
