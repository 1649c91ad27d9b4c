#pragma once

// The whole life of the qxnote process: the command-line verbs, the single
// instance, the portable unpacking, the service addresses, the main windows,
// the sign-in at start, the message loop and the ordered shut-down.

#include "app/commandline.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

namespace qx {
class TUserStore;
class TUserSession;
class TImportThread;
namespace platform {
class ERuntimeDirError;
class NamedMutex;
class TEndSignalWatcher;
class TMessageWindow;
struct TWindowMessage;
} // namespace platform
} // namespace qx

namespace qx::app {

inline const QString kSingleInstanceMutexName = QStringLiteral("QxNote/{5721FEEB-8A7E-4537-8A37-C27EE35BF1AF}");

// The one way to quit: open editors save first (the session's OnBeforeQuit,
// while the event loop still runs), then the message loop ends and the
// ordered shut-down follows.
void QuitApplication();

// The desktop session ends (the login manager's SIGTERM, a SIGHUP, the
// session manager asking to save) or Ctrl+C came from a terminal: the same
// orderly quit through the main controller, so open editors and the layout
// are saved before the process goes. `sessionEnds` marks the user session as
// ending with the desktop session (Ctrl+C does not).
void QuitForEndOfSession(const QString& cause, bool sessionEnds);

// Reads the service address overrides ("SyncServiceUrl", "FileServiceUrl",
// "UpdateServiceUrl", "HelpServiceUrl", "RecommendedSoftwareUrl" of the
// per-user program ini file) and rebuilds the address table. Empty or
// missing values keep the built-in addresses; failures are logged and leave
// them too.
void InitializeUrls(const QString& iniFileName);

// Applies the machine-wide proxy choice to every HTTP client and to the
// embedded browser; called whenever the settings are loaded or changed.
void ApplyProxySettings();

// The embedded browser's user agent as an earlier start asked it of the same
// browser engine (its versions, the processor, the engine's switches), kept
// in the user's cache folder; empty when no start has asked it yet. Asking
// the browser starts its engine, which the main window need not wait for.
QString RememberedBrowserUserAgent();
void RememberBrowserUserAgent(const QString& agent);

// Runs work on a thread of its own behind the blocking hint (caption "提示",
// the message) and returns when it has ended; the main thread keeps handling
// events meanwhile. Without a widget application the hint is left out.
void RunBehindBlockingHint(const QString& message, const std::function<void()>& work);

// The toolkit's own texts (file dialogs, standard buttons, the edit boxes'
// menus) in Chinese like the rest of the program: Qt's qtbase_zh_CN
// translations from the folder (empty: Qt's translations folder), installed
// once per application object. Answers whether they are in use; without the
// file the toolkit keeps its English texts and nothing else changes.
bool InstallToolkitTranslations(const QString& folder = QString());

// The browser's extra switches (QTWEBENGINE_CHROMIUM_FLAGS) for a run whose
// browser has no sandbox: its processes then start straight from their
// program, without the helper that exists to hand out sandboxed ones. That
// helper is waited for before the first page can be made, and it and its
// twin stay resident for the whole run. With the sandbox the helper stays
// (the browser refuses to run sandboxed without it) and only its twin for
// unsandboxed processes is left out.
QByteArray BrowserFlagsForRun(const QByteArray& flags, bool sandboxDisabled);

// Sets the switches above in the environment; before the browser starts.
void ConfigureBrowserProcesses();

class TMainShell;

class TQxNoteLauncher {
public:
    // Sets up the process (the application object must exist): portable
    // unpacking, texts, service addresses, the user store and the session.
    explicit TQxNoteLauncher(QStringList args);
    // Runs only when Run returned (a verb, or another instance runs).
    ~TQxNoteLauncher();
    TQxNoteLauncher(const TQxNoteLauncher&) = delete;
    TQxNoteLauncher& operator=(const TQxNoteLauncher&) = delete;

    // Returns when a verb was handled or another instance runs; otherwise
    // the process ends inside, after "Exit OK".
    void Run();

    // --- the parts of Run, for tests and the start-up benchmark ---
    bool TryRunAsCommandLine();
    // Takes the single-instance mutex; when another instance holds it, asks
    // that one to show itself and answers false.
    bool EnsureSingleInstance();
    // The main windows and the sign-in, up to the point where the main
    // window is shown; whether a user is signed in.
    bool StartComponents();
    // The message loop, then the ordered shut-down up to the windows freed.
    void RunLoopAndShutDown();
    // The move of the data folder the user chose, when one is due.
    void CheckCustomDataPath();

    // The mail import of this process, made on first use.
    TImportThread& ImportThread();
    // Hands a mail file to the running client, waiting up to waitMs for its
    // window to appear; whether the client queued it.
    static bool HandOverImport(const TImportRequest& request, int waitMs);

    TUserSession& Session() { return *fSession; }
    TUserStore& UserStore() { return *fUserStore; }
    // How the verbs wait (tests make it instant).
    void SetCommandWait(std::function<void(int ms)> wait) { fCommandWait = std::move(wait); }
    // Whether a message box may be shown (not on a platform without screen).
    static bool CanShowMessages();

private:
    void CreateMessageWindow();
    void WatchEndOfSession();
    void SetUserAgent();
    void ReportStartFailure(const QString& className, const QString& message);
    // System.db could not be opened: the log, standard error and a message
    // say which file and why.
    void ReportSystemDatabaseFailure();
    // The runtime folder (sockets, lock files) cannot be ours: the log,
    // standard error and a message say which folder, whose it is and what
    // to do; the process ends with code 1.
    [[noreturn]] void RefuseRuntimeFolder(const platform::ERuntimeDirError& e);
    void OpenLog();
    // The account's stores did not open at start: says so (the message names
    // the file) and offers to sign in with another account; whether the
    // user took that.
    bool OfferAnotherAccount(const QString& message);
    qint64 handleWindowMessage(const platform::TWindowMessage& m);

    QStringList fArgs;
    std::unique_ptr<TUserStore> fUserStore;
    // Why System.db did not open (the store is then missing).
    QString fUserStoreError;
    // The message of a failed start while it is shown (a second start brings
    // it forward), and whether the failure was told already.
    QPointer<QMessageBox> fErrorBox;
    bool fStartFailureTold = false;
    std::unique_ptr<TUserSession> fSession;
    std::unique_ptr<platform::NamedMutex> fInstanceMutex;
    std::unique_ptr<platform::TMessageWindow> fWindow;
    std::unique_ptr<platform::TEndSignalWatcher> fEndSignals;
    std::unique_ptr<TMainShell> fShell;
    std::function<void(int)> fCommandWait;
    std::unique_ptr<TImportThread> fImport;
    // "/import" while no client ran: this process imports once it runs.
    std::optional<TImportRequest> fPendingImport;
    bool fBrowserUserAgent = false;
    bool fUserAgentSet = false;
};

} // namespace qx::app
