#include "launcher.h"

#include "app/dravofeaturesform.h"
#include "app/deskcommands.h"
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainshell.h"
#include "app/portable.h"
#include "core/findprotocol.h"
#include "core/format.h"
#include "core/logging.h"
#include "core/mainthread.h"
#include "core/paths.h"
#include "session/feedbackmanager.h"
#include "core/sqlite3wrap.h"
#include "model/models.h"
#include "model/settings.h"
#include "model/systemdatabasekey.h"
#include "model/userstore.h"
#include "platform/endsignals.h"
#include "platform/fsutil.h"
#include "platform/messagewindow.h"
#include "platform/namedmutex.h"
#include "platform/runtimedir.h"
#include "platform/shutdown.h"
#include "platform/specialfolders.h"
#include "session/datamove.h"
#include "session/outlookservices.h"
#include "session/usersession.h"
#include "session/v3databaseupgrader.h"
#include "sync/clientstrings.h"
#include "sync/proxy.h"
#include "sync/reporting.h"
#include "sync/urls.h"
#include "ui/blockinghintform.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QSettings>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <csignal>
#include <cstdio>

namespace qx::app {

namespace {

bool g_quitRequested = false;

void waitProcessingEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

void RunBehindBlockingHint(const QString& message, const std::function<void()>& work)
{
    // The blocking hint: it cannot be closed, and the main thread keeps
    // working (timers, windows) until the work has ended.
    std::unique_ptr<TfrmBlockingHint> hint;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        hint = std::make_unique<TfrmBlockingHint>();
        hint->SetvgCaption(QStringLiteral("提示"));
        hint->SetMessage(message);
        hint->show();
    }
    RunKeepingEventsMoving(work);
    if (hint) {
        hint->SetCanClose(true);
        hint->close();
        hint.reset();
    }
}

void QuitApplication()
{
    if (g_quitRequested)
        return;
    g_quitRequested = true;
    AppLog(LogLevel::Info, QStringLiteral("Quit requested."));
    if (TUserSession* session = CurrentUserSession())
        session->BeforeQuit();
    // Ends every event loop at once. quit() would first ask each top-level
    // window to close and give up when one stays visible (a hint shown
    // during a sync): the program would not end.
    QCoreApplication::exit(0);
}

void QuitForEndOfSession(const QString& cause, bool sessionEnds)
{
    if (g_quitRequested)
        return; // already on the way out: the save under way goes on
    AppLogFormat(LogLevel::Info, QStringLiteral("Quitting: %s."), cause);
    TUserSession* session = CurrentUserSession();
    if (session && sessionEnds)
        session->SetIsWindowsShutdown(true);
    if (dmMainController)
        dmMainController->Quit();
    else
        QuitApplication();
}

void InitializeUrls(const QString& iniFileName)
{
    try {
        const QSettings ini(iniFileName, QSettings::IniFormat);
        const QString sync = ini.value(QStringLiteral("SyncServiceUrl")).toString().trimmed();
        const QString files = ini.value(QStringLiteral("FileServiceUrl")).toString().trimmed();
        if (!sync.isEmpty())
            SetSyncBaseUrl(sync);
        if (!files.isEmpty())
            SetFileServiceUrlPrefix(files);
        // The update check and feedback have addresses of their own.
        const QString update = ini.value(QStringLiteral("UpdateServiceUrl")).toString().trimmed();
        const QString help = ini.value(QStringLiteral("HelpServiceUrl")).toString().trimmed();
        if (!update.isEmpty())
            SetUpdateServiceUrl(update);
        if (!help.isEmpty())
            SetHelpServiceUrl(help);
        const QString resources = ini.value(QStringLiteral("ResourceServiceUrl")).toString().trimmed();
        if (!resources.isEmpty())
            SetResourceServiceUrl(resources);
        // The usage reports' address too: a run against a local service
        // sends nothing to an outside host.
        const QString statistics = ini.value(QStringLiteral("StatisticsServiceUrl")).toString().trimmed();
        if (!statistics.isEmpty())
            SetStatisticsServiceUrl(statistics);
        // The provider's page of recommended software: none unless set.
        SetRecommendedSoftwareUrl(ini.value(QStringLiteral("RecommendedSoftwareUrl")).toString());
        InitializeSyncUrls();
    } catch (const std::exception& e) {
        // The built-in addresses stay; the program still starts.
        AppLogFormat(LogLevel::Error, QStringLiteral("Reading the service addresses failed: %s"), QString::fromUtf8(e.what()));
    }
}

namespace {

QString browserUserAgentFile()
{
    const QString cache = platform::GetSpecialFolder(platform::SpecialFolder::Cache);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("QxNote/browser.ini");
}

QString browserEngineKey()
{
    return QStringLiteral("%1;%2;%3;%4")
        .arg(QString::fromLatin1(qWebEngineVersion()), QString::fromLatin1(qWebEngineChromiumVersion()),
             QSysInfo::currentCpuArchitecture(), QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
}

} // namespace

QString RememberedBrowserUserAgent()
{
    const QString file = browserUserAgentFile();
    if (file.isEmpty() || !QFileInfo::exists(file))
        return QString();
    const QSettings ini(file, QSettings::IniFormat);
    if (ini.value(QStringLiteral("Browser/Engine")).toString() != browserEngineKey())
        return QString();
    // The file is outside input: a value with line breaks would add header
    // lines to every request of the sync. Such a value is asked of the
    // browser again, and the answer replaces it.
    const QString agent = ini.value(QStringLiteral("Browser/UserAgent")).toString();
    return IsUsableUserAgent(agent) ? agent : QString();
}

void RememberBrowserUserAgent(const QString& agent)
{
    const QString file = browserUserAgentFile();
    if (file.isEmpty() || agent.isEmpty() || !platform::MakePrivatePath(QFileInfo(file).path())
        || !platform::CreatePrivateFile(file))
        return;
    QSettings ini(file, QSettings::IniFormat);
    ini.setValue(QStringLiteral("Browser/Engine"), browserEngineKey());
    ini.setValue(QStringLiteral("Browser/UserAgent"), agent);
    ini.sync();
}

void ApplyProxySettings()
{
    // Every HTTP client and the browser; the browser's refusal of a SOCKS 4
    // proxy is in the log.
    ApplyNetworkSettings(SystemSettings());
}

bool InstallToolkitTranslations(const QString& folder)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString name = QStringLiteral("qtbase_zh_CN");
    if (app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly))
        return true;
    auto translator = std::make_unique<QTranslator>();
    const QString from = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    if (!translator->load(name, from))
        return false;
    translator->setObjectName(name);
    translator->setParent(app);
    QCoreApplication::installTranslator(translator.release());
    return true;
}

namespace {

bool HasBrowserSwitch(const QByteArray& flags, const QByteArray& name)
{
    for (const QByteArray& f : flags.simplified().split(' '))
        if (f == name || f.startsWith(name + '='))
            return true;
    return false;
}

} // namespace

QByteArray BrowserFlagsForRun(const QByteArray& flags, bool sandboxDisabled)
{
    if (HasBrowserSwitch(flags, "--no-zygote"))
        return flags;
    const bool sandboxed = !(sandboxDisabled || HasBrowserSwitch(flags, "--no-sandbox"));
    // Sandboxed, the helper stays; its unsandboxed twin only hands out
    // processes that set up their own sandbox once started, which they do as
    // well when started straight from their program. The editor's pages use
    // none of them, and the twin would hold its memory for the whole run.
    const QByteArray add = sandboxed ? QByteArrayLiteral("--no-unsandboxed-zygote") : QByteArrayLiteral("--no-zygote");
    if (HasBrowserSwitch(flags, add))
        return flags;
    const QByteArray trimmed = flags.trimmed();
    return trimmed.isEmpty() ? add : trimmed + ' ' + add;
}

void ConfigureBrowserProcesses()
{
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const QByteArray run = BrowserFlagsForRun(flags, qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    if (run != flags)
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", run);
}

void TQxNoteLauncher::SetUserAgent()
{
    // Asking the browser starts its engine: only a run that goes on to its
    // windows pays for it; a second start or a verb gets the agent without
    // the browser's part.
    if (fUserAgentSet)
        return;
    if (GetIEUserAgent().isEmpty() && fBrowserUserAgent && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // The engine takes a good part of a second to start: only the first
        // start with this engine waits for it here, the others start it
        // once the main window is up.
        QString agent = RememberedBrowserUserAgent();
        if (agent.isEmpty()) {
            agent = QWebEngineProfile::defaultProfile()->httpUserAgent();
            RememberBrowserUserAgent(agent);
        }
        SetIEUserAgent(agent);
    }
    fUserAgentSet = fBrowserUserAgent;
    SetClientUserAgent(QStringLiteral("%1;pavix_desktop_windows/%2/%3/%4")
                           .arg(GetIEUserAgent(), ClientFileVersion(), GetLocalMachineID(),
                                QStringLiteral("channel=") + GetInstallChannel()));
}

bool TQxNoteLauncher::CanShowMessages()
{
    const QString platform = QGuiApplication::platformName();
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && platform != QLatin1String("offscreen") &&
           platform != QLatin1String("minimal");
}

TQxNoteLauncher::TQxNoteLauncher(QStringList args)
    : fArgs(std::move(args))
{
    SetSQLite3TransactionOpenHook([](const QString&) {
        AppLog(LogLevel::Error, QStringLiteral("SQLite: Transaction is already open."));
    });
    SetSQLite3ErrorLogHook([](const QString& format, const QVariantList& args) {
        if (AppLogger())
            AppLog(LogLevel::Error, FormatList(format, args));
    });
    CheckGreenVersion(platform::ExecutableFolder(), GetCommonDataPath(), GetUserAppDataPath());
    QCoreApplication::setApplicationName(QStringLiteral("Quexa"));
    InstallToolkitTranslations();
    QGuiApplication::setQuitOnLastWindowClosed(false);
    SetClientFileVersion(QStringLiteral(QX_CLIENT_VERSION));
    const QString editor = GetProgramFolder() + QStringLiteral("editor/editor.html");
    const QString quick = GetProgramFolder() + QStringLiteral("editor/quickeditor.html");
    SetEditorPagePath(QFileInfo::exists(editor) ? editor : QString());
    SetQuickEditorPagePath(QFileInfo::exists(quick) ? quick : QString());
    ConfigureBrowserProcesses();
    SetUserAgent();
    // Feedback names the engine the notes are edited in; its version is
    // known without starting it.
    TFeedbackManager::SetBrowserVersion(QString::fromLatin1(qWebEngineChromiumVersion()));
    InitializeUrls(ProgramIniFileName(GetUserAppDataPath()));
    fCommandWait = waitProcessingEvents;
    // A damaged System.db (or one the key does not open) is told once the
    // log is open (Run): the verbs and a second start do without it.
    try {
        fUserStore = std::make_unique<TUserStore>();
    } catch (const std::exception& e) {
        fUserStore.reset();
        fUserStoreError = QString::fromUtf8(e.what());
        return;
    }
    fSession = std::make_unique<TUserSession>(fUserStore.get());
    SetCurrentUserSession(fSession.get());
}

TQxNoteLauncher::~TQxNoteLauncher()
{
    fImport.reset();
    SetCurrentUserSession(nullptr);
    fSession.reset();
    fWindow.reset();
    fShell.reset();
    fUserStore.reset();
}

bool TQxNoteLauncher::TryRunAsCommandLine()
{
    TCommandActions actions;
    actions.Forget = [this] {
        if (fSession)
            fSession->ForgetLastLogin();
    };
    actions.InstallStat = [] { ReportInstall(); };
    actions.UninstallStat = [] { ReportUninstall(); };
    actions.Uninstall = [] {
        platform::TWindowLink link(kMainWindowClass);
        if (link.exists())
            link.post(WM_MAINAPP_NOTIFY, MAINAPP_QUIT, 0);
    };
    actions.Feedback = [](bool silent) { RunFeedbackCommand(silent); };
    actions.Import = [this](const TImportRequest& request) {
        if (request.FileName.isEmpty()) {
            std::fprintf(stderr, "qxnote: /import needs the mail's XML file.\n");
            return true;
        }
        // The running client has a working folder of its own.
        const TImportRequest absolute{QFileInfo(request.FileName).absoluteFilePath(), request.Source};
        if (!platform::FindWindow(kMainWindowClass)) {
            fPendingImport = absolute;
            return false;
        }
        if (!HandOverImport(absolute, 0))
            std::fprintf(stderr, "qxnote: the running client did not take the mail file.\n");
        return true;
    };
    actions.Wait = fCommandWait;
    return app::TryRunAsCommandLine(fArgs, actions);
}

TImportThread& TQxNoteLauncher::ImportThread()
{
    if (!fImport) {
        fImport = std::make_unique<TImportThread>(fSession.get());
        fImport->OnImported().Add([](const TNotePtr&, const TImportTask& task) {
            if (dmMainController)
                dmMainController->ShowBalloonHint(QStringLiteral("保存邮件成功"),
                                                  QStringLiteral("邮件\"%1\"已成功保存到Quexa。").arg(task.Title));
        });
    }
    return *fImport;
}

bool TQxNoteLauncher::HandOverImport(const TImportRequest& request, int waitMs)
{
    const QByteArray payload = QByteArray::number(ParseSourceType(request.Source)) + ';' + request.FileName.toUtf8();
    // A client that is starting makes its window soon after it took the
    // single-instance lock.
    const QDeadlineTimer deadline(waitMs);
    platform::TWindowLink link(kMainWindowClass);
    while (!link.exists()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    const std::optional<qint64> answer = link.sendCopyData(MAINAPP_IMPORT, payload);
    return answer && *answer == 1;
}

bool TQxNoteLauncher::EnsureSingleInstance()
{
    fInstanceMutex = std::make_unique<platform::NamedMutex>(kSingleInstanceMutexName);
    if (fInstanceMutex->tryLock())
        return true;
    platform::TWindowLink link(kMainWindowClass);
    if (link.exists())
        link.post(WM_MAINAPP_NOTIFY, MAINAPP_SHOW, 0);
    return false;
}

void TQxNoteLauncher::CreateMessageWindow()
{
    QString error;
    fWindow = platform::TMessageWindow::create(kMainWindowClass, &error);
    if (!fWindow) {
        AppLogFormat(LogLevel::Error, QStringLiteral("The main window's message socket is not there: %s"), error);
        return;
    }
    fWindow->setWindowProc([this](const platform::TWindowMessage& m) -> qint64 {
        // Messages come in from the event loop: nothing may leave by an
        // exception.
        try {
            return handleWindowMessage(m);
        } catch (const std::exception& e) {
            AppLogFormat(LogLevel::Error, QStringLiteral("Handling message %d failed: %s"), static_cast<int>(m.Msg),
                         QString::fromUtf8(e.what()));
            return 0;
        }
    });
}

qint64 TQxNoteLauncher::handleWindowMessage(const platform::TWindowMessage& m)
{
    if (m.Msg == WM_MAINAPP_NOTIFY && m.WParam == MAINAPP_QUIT) {
        // Posted by another process: quit once this message is done.
        QTimer::singleShot(0, [] { QuitApplication(); });
        return 0;
    }
    if (m.Msg == WM_MAINAPP_NOTIFY && m.WParam == MAINAPP_SHOW) {
        AppLog(LogLevel::Info, QStringLiteral("Another start asked to show the main window."));
        // A start that failed shows its message: that comes forward, the
        // main window stays as it is.
        if (fErrorBox) {
            fErrorBox->raise();
            fErrorBox->activateWindow();
            return 0;
        }
        if (fShell)
            fShell->ShowMainForm();
        return 0;
    }
    if (m.Msg == platform::WM_COPYDATA && m.CopyDataCode == MAINAPP_IMPORT) {
        const QString text = m.text();
        const qsizetype separator = text.indexOf(QLatin1Char(';'));
        const QString file = separator < 0 ? QString() : text.mid(separator + 1);
        if (file.isEmpty())
            return 0;
        return ImportThread().Import(file, ParseSourceType(text.left(separator))) ? 1 : 0;
    }
    return 0;
}

void TQxNoteLauncher::WatchEndOfSession()
{
    fEndSignals = std::make_unique<platform::TEndSignalWatcher>(std::initializer_list<int>{SIGTERM, SIGHUP, SIGINT}, [](int s) {
        if (s == SIGTERM)
            QuitForEndOfSession(QStringLiteral("the desktop session ends (SIGTERM)"), true);
        else if (s == SIGHUP)
            QuitForEndOfSession(QStringLiteral("the desktop session ends (SIGHUP)"), true);
        else
            QuitForEndOfSession(QStringLiteral("interrupted (SIGINT)"), false);
    });
    if (!fEndSignals->isWatching())
        AppLog(LogLevel::Error, QStringLiteral("The end of the desktop session is not watched: no signal pipe."));
#ifndef QT_NO_SESSIONMANAGER
    // A session manager (X11 session management) asks every client to save
    // before the session ends; Qt wants the answer given within the call.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(
            gui, &QGuiApplication::commitDataRequest, gui,
            [](QSessionManager&) { QuitForEndOfSession(QStringLiteral("the session manager ends the session"), true); },
            Qt::DirectConnection);
    }
#endif
}

void TQxNoteLauncher::CheckCustomDataPath()
{
    // Told only to the log: a message here would come back at every start.
    MoveAllUserData([](const std::function<void()>& copy) {
        RunBehindBlockingHint(QStringLiteral("正在移动Quexa用户数据文件，可能需要几分钟的时间，请稍等..."), copy);
    });
}

bool TQxNoteLauncher::StartComponents()
{
    AppLog(LogLevel::Info, QStringLiteral("Creating components..."));
    fShell = std::make_unique<TMainShell>(nullptr, fUserStore.get());
    fSession->SetHost(fShell.get());
    SystemSettings().Load();
    ApplyProxySettings();
    // The look is in place before the windows are made: each widget takes
    // it once, as it is first shown, instead of every styled widget being
    // styled again for a theme put on over it.
    fShell->ApplyTheme(SystemSettings().Theme.isEmpty() ? QStringLiteral("Blue") : SystemSettings().Theme);
    fShell->CreateComponents();
    fShell->ApplyTheme(SystemSettings().Theme.isEmpty() ? QStringLiteral("Blue") : SystemSettings().Theme);
    AppLog(LogLevel::Debug, QStringLiteral("All components have been initialized."));
    // A failed account is logged and tried again at the next start; no
    // message, which would come back at every start while an old database
    // stays unreadable.
    CheckV3DatabaseUpgrading(
        *fUserStore,
        [](const std::function<void()>& work) {
            RunBehindBlockingHint(QStringLiteral("正在升级您的本地数据，该操作可能需要几分钟的时间，请稍等..."), work);
        },
        [] { ApplyProxySettings(); });
    CheckCustomDataPath();
    const bool tray = FindCmdLineSwitch(fArgs, QStringLiteral("tray"));
    bool ok = false;
    bool showUI = !tray;
    for (;;) {
        try {
            ok = fSession->ValidatePermissions(showUI);
            break;
        } catch (const EQxNoteApplicationException& e) {
            // The remembered account's notes do not open (a damaged database,
            // another account's): without a way out, every start would end
            // here again.
            if (!OfferAnotherAccount(e.message()))
                throw;
            fSession->LogOut();
            showUI = true;
        }
    }
    fShell->CheckFloatingForm();
    fShell->PrepareMainForm(ok && !tray);
    ReportAction(ratLaunch);
    return ok;
}

void TQxNoteLauncher::RunLoopAndShutDown()
{
    struct Components {
        TMainShell* shell;
        ~Components()
        {
            try {
                shell->DestroyComponents();
            } catch (const std::exception& e) {
                AppLogFormat(LogLevel::Error, QStringLiteral("Freeing the windows failed: %s"), QString::fromUtf8(e.what()));
            }
        }
    } components{fShell.get()};
    if (!g_quitRequested)
        QCoreApplication::exec();
    platform::StartExitWatchdog();
    ReportAction(ratQuit);
    fShell->SaveLayouts();
}

bool TQxNoteLauncher::OfferAnotherAccount(const QString& message)
{
    AppLogFormat(LogLevel::Error, QStringLiteral("The account cannot be opened: %s"), message);
    if (!CanShowMessages())
        return false;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quexa"),
                    message + QStringLiteral("\n\n您可以用其他账号登录，或退出Quexa。"));
    QPushButton* other = box.addButton(QStringLiteral("以其他账号登录"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("退出"), QMessageBox::RejectRole);
    box.setDefaultButton(other);
    fErrorBox = &box;
    box.exec();
    fErrorBox = nullptr;
    const bool again = box.clickedButton() == other;
    AppLog(LogLevel::Info, again ? QStringLiteral("Signing in with another account.") : QStringLiteral("Not signing in with another account."));
    fStartFailureTold = !again;
    return again;
}

void TQxNoteLauncher::ReportStartFailure(const QString& className, const QString& message)
{
    AppLogFormat(LogLevel::Error, QStringLiteral("Unhandled exception. ClassName: %s. Message: %s."), className, message);
    if (fStartFailureTold || !CanShowMessages())
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quexa"), message);
    fErrorBox = &box;
    box.exec();
    fErrorBox = nullptr;
}

void TQxNoteLauncher::ReportSystemDatabaseFailure()
{
    const QString file = GetSystemDatabaseFile();
    AppLogFormat(LogLevel::Error, QStringLiteral("The system database %s cannot be opened: %s"), file, fUserStoreError);
    const QString text = QStringLiteral("无法打开系统数据库文件：\n%1\n\n原因：%2\n\n该文件可能已损坏，或它的密钥（qxnote.ini 中的 SystemDatabaseKey）不对。"
                                        "请修正密钥，或移走该文件后重新启动Quexa。")
                             .arg(file, fUserStoreError);
    std::fprintf(stderr, "qxnote: %s\n", qPrintable(text));
    if (CanShowMessages())
        QMessageBox::critical(nullptr, QStringLiteral("Quexa"), text);
}

void TQxNoteLauncher::RefuseRuntimeFolder(const platform::ERuntimeDirError& e)
{
    OpenLog();
    AppLogFormat(LogLevel::Error, QStringLiteral("The runtime folder cannot be used: %s"), e.message());
    const QString reason = e.Owner().isEmpty() ? e.message() : QStringLiteral("该文件夹属于其他用户：%1").arg(e.Owner());
    const QString text = QStringLiteral("无法使用Quexa的运行文件夹：\n%1\n\n原因：%2\n\n该文件夹必须只属于当前用户。"
                                        "请让该文件夹的所有者或管理员删除它，或把环境变量 XDG_RUNTIME_DIR 设为只属于您的文件夹，"
                                        "然后重新启动Quexa。")
                             .arg(e.Folder(), reason);
    std::fprintf(stderr, "qxnote: %s\n", qPrintable(text));
    if (CanShowMessages())
        QMessageBox::critical(nullptr, QStringLiteral("Quexa"), text);
    AppLog(LogLevel::Info, QStringLiteral("Exit OK\r\n\r\n"));
    platform::ForceExit(1);
}

void TQxNoteLauncher::OpenLog()
{
    OpenLogFile(GetLogFileName());
    SetAppLogger(CreatePlainFileLogger(QStringLiteral("App")));
    AppLog(LogLevel::Info, QString(60, QLatin1Char('=')));
}

void TQxNoteLauncher::Run()
{
    if (TryRunAsCommandLine())
        return;
    bool first = false;
    try {
        first = EnsureSingleInstance();
    } catch (const platform::ERuntimeDirError& e) {
        // Another user's folder (or a link planted in its place) is never
        // used; without it there is no single instance to check.
        RefuseRuntimeFolder(e);
    }
    if (!first) {
        // Another client is starting: it takes the mail once its window is there.
        if (fPendingImport && !HandOverImport(*fPendingImport, 60000))
            std::fprintf(stderr, "qxnote: the running client did not take the mail file.\n");
        return;
    }
    for (quint32 m : {platform::WM_COPYDATA, WM_FINDER_COMMAND, WM_MAINAPP_NOTIFY})
        platform::ChangeMessageFilter(m, 1);
    fBrowserUserAgent = true;
    SetUserAgent();
    OpenLog();
    int exitCode = platform::kNormalExitCode;
    if (!fUserStore) {
        ReportSystemDatabaseFailure();
        AppLog(LogLevel::Info, QStringLiteral("Exit OK\r\n\r\n"));
        platform::ForceExit(1);
    }
    try {
        // Caught from here to the forced end: a signal that comes while the
        // program saves on its way out cannot cut the save short.
        WatchEndOfSession();
        CreateMessageWindow();
        StartComponents();
        if (fPendingImport)
            ImportThread().Import(fPendingImport->FileName, ParseSourceType(fPendingImport->Source));
        RunLoopAndShutDown();
        // The reports still on their way (the quit report, a launch report
        // to a statistics service that does not answer) are not waited for:
        // they are cancelled at once and get a moment to queue their
        // entries for the next start; what has not ended then is cut with
        // the process. Waiting for them made every quit take seconds when
        // the service could not be reached.
        ShutDownReports(std::chrono::milliseconds(0), std::chrono::milliseconds(250));
        platform::SuspendExitWatchdog();
    } catch (const ESQLite3Error& e) {
        // System.db found damaged past its first read (a page the start
        // reads later) is told like one that does not open at all.
        if (e.IsDamagedFile() && !e.DatabaseFile().isEmpty()
            && QFileInfo(e.DatabaseFile()) == QFileInfo(GetSystemDatabaseFile())) {
            fUserStoreError = e.message();
            ReportSystemDatabaseFailure();
        } else {
            ReportStartFailure(QString::fromLatin1(e.className()), e.message());
        }
        exitCode = 1;
    } catch (const Exception& e) {
        ReportStartFailure(QString::fromLatin1(e.className()), e.message());
        exitCode = 1;
    } catch (const std::exception& e) {
        ReportStartFailure(QStringLiteral("std::exception"), QString::fromUtf8(e.what()));
        exitCode = 1;
    }
    AppLog(LogLevel::Info, QStringLiteral("Exit OK\r\n\r\n"));
    platform::ForceExit(exitCode);
}

} // namespace qx::app
