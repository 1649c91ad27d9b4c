#include "usersession.h"

#include "core/logging.h"
#include "core/sqlite3wrap.h"
#include "core/safefilename.h"
#include "core/utils.h"
#include "platform/shell.h"
#include "model/currentuser.h"
#include "model/searchengine.h"
#include "model/settings.h"
#include "sync/agent.h"
#include "sync/clientstrings.h"
#include "sync/reporting.h"
#include "sync/taskbar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

namespace qx {

namespace {
TUserSession* g_session = nullptr;
}

TUserSession* CurrentUserSession() { return g_session; }
void SetCurrentUserSession(TUserSession* session) { g_session = session; }

TUserSession::TUserSession(TUserStore* userStore)
    : fUserStore(userStore)
    , fAttachmentMonitor(std::make_unique<TAttachmentDataMonitor>())
{
    fAttachmentMonitor->OnAttachmentDataModified = [this](const QString& fileName, std::int64_t attachmentID) {
        DoAttachmentDataModified(fileName, attachmentID);
    };
}

TNoteHotKeyMgr& TUserSession::HotkeyManager()
{
    if (!fHotkeyManager)
        fHotkeyManager = std::make_unique<TNoteHotKeyMgr>();
    return *fHotkeyManager;
}

TUserSession::~TUserSession()
{
    // Only tests and tools get here: the program ends by force. Whatever is
    // still open stops before it goes.
    try {
        CloseStores();
    } catch (const std::exception& e) {
        AppLogFormat(LogLevel::Error, QStringLiteral("Closing the session's stores failed: %s"), QString::fromUtf8(e.what()));
    }
}

void TUserSession::SetIsLocked(bool value)
{
    if (fIsLocked == value)
        return;
    fIsLocked = value;
    fOnLockStatusChanged.Invoke(this);
}

void TUserSession::SetIsWindowsShutdown(bool value)
{
    fIsWindowsShutDown = value;
    SetReportingShutdownFlag(value);
}

bool TUserSession::ValidatePermissions(bool showUI)
{
    bool signedIn = fCurrentUser != nullptr;
    if (!signedIn) {
        TUserPtr remembered;
        if (fUserStore->TryGetLastLoginUser(remembered)) {
            fCurrentUser = remembered;
            signedIn = true;
        }
    }
    bool interactive = false;
    bool ok = signedIn;

    if (!signedIn && showUI) {
        if (!fHost)
            return false;
        const TLoginResult result = fHost->ExecuteLoginForm();
        if (!result.IsSuccessful)
            return false;
        fCurrentUser = fUserStore->GetUser(result.AccountInfo, result.AuthorizationToken);
        if (result.RememberLogin)
            fUserStore->RememberLastUser(fCurrentUser);
        fUserStore->SaveChanges();
        interactive = true;
        ok = true;
    }

    if (ok && !fNoteStore) {
        AppLogFormat(LogLevel::Info, QStringLiteral("UserID: %s NickName: %s"), fCurrentUser->GetUserID(),
                     fCurrentUser->GetNickName());
        OpenStores();
        SetIsLocked(!interactive && fNoteStore->NeedValidateLocalPassword());
        fCurrentUser->RefreshDefaultStyleFile();
        fCurrentUser->RefreshStickyNoteStyleFile();
        // Once per sign-in, interactive or automatic.
        ReportAction(ratLogin);
        RaiseGuarded(fOnSignedIn, "OnSignedIn");
    }

    if (fNoteStore && !interactive && showUI && fNoteStore->NeedValidateLocalPassword() && fIsLocked) {
        if (!fHost)
            return false;
        if (fUnlockShowing) {
            // Asked again while the window waits for the password (a hot key,
            // the tray, a sync): the one window comes forward; no second one.
            try {
                fHost->ExecuteUnlockForm(*fNoteStore);
            } catch (const std::exception& e) {
                AppLogFormat(LogLevel::Error, QStringLiteral("Bringing the unlock window forward failed: %s"),
                             QString::fromUtf8(e.what()));
            }
            return false;
        }
        TUnlockExit exit = TUnlockExit::exitCancel;
        fUnlockShowing = true;
        try {
            exit = fHost->ExecuteUnlockForm(*fNoteStore);
        } catch (const std::exception& e) {
            // Fails closed: a window that broke never unlocks the client.
            AppLogFormat(LogLevel::Error, QStringLiteral("Asking for the local password failed: %s"),
                         QString::fromUtf8(e.what()));
            exit = TUnlockExit::exitCancel;
        }
        fUnlockShowing = false;
        switch (exit) {
        case TUnlockExit::exitOk:
            SetIsLocked(false);
            break;
        case TUnlockExit::exitChangeUser:
            SetIsLocked(false);
            fHost->ChangeUser();
            return false;
        case TUnlockExit::exitCancel:
        case TUnlockExit::exitAlreadyShown:
            return false;
        }
    }

    if (ok && fCurrentUser)
        CheckFinder(0);
    return ok;
}

void TUserSession::CheckFinder(int attempt)
{
    const auto engine = GetNoteSearchEngine();
    if (engine->CheckFinder()) {
        engine->NotifySearchFile(fCurrentUser->GetSearchFile());
        return;
    }
    // A finder that was just started has no window yet: it is asked again
    // shortly, so that it gets the account's index without waiting for the
    // user's next command.
    if (attempt >= 50 || engine->ExternalFinderProcess() == 0)
        return;
    if (!fFinderRetry) {
        fFinderRetry = std::make_unique<QTimer>();
        fFinderRetry->setSingleShot(true);
    }
    fFinderRetry->disconnect();
    QObject::connect(fFinderRetry.get(), &QTimer::timeout, [this, attempt] {
        if (fCurrentUser)
            CheckFinder(attempt + 1);
    });
    fFinderRetry->start(100);
}

void TUserSession::OpenStores()
{
    if (!fCurrentUser)
        throw EInvalidOperation(QStringLiteral("user should not be nil (%1:%2)").arg(QLatin1String(__FILE__)).arg(__LINE__));
    if (fNoteStore)
        throw EInvalidOperation(QStringLiteral("fNoteStore should be nil. (%1:%2)").arg(QLatin1String(__FILE__)).arg(__LINE__));

    SetCurrentAuthToken(fCurrentUser->GetAuthToken());
    SetCurrentUser(fCurrentUser);
    auto store = std::make_unique<TNoteStore>();
    // An engine already there hears of the bodies a crash left, which the
    // store finishes while it opens.
    store->SetNoteBodyListener(GetBaseSearchEngine());
    try {
        // SQLite's own words name no file: the user is told which one it is.
        const QString dataFile = fCurrentUser->GetDataFile();
        try {
            store->LoadUserData();
        } catch (const ESQLite3Error& e) {
            throw EAccountDatabaseDamaged(QStringLiteral("笔记数据库文件已损坏，无法打开：\n%1\n（%2）").arg(dataFile, e.message()));
        }
    } catch (...) {
        // Nobody is signed in after a store that cannot open (a database of
        // another account, a damaged one): the next attempt starts afresh.
        SetCurrentUser(nullptr);
        SetCurrentAuthToken(QString());
        fCurrentUser.reset();
        throw;
    }
    fNoteStore = std::move(store);
    fContentChangedHandler = fNoteStore->OnNoteContentChanged().Add(this, &TUserSession::DoNoteContentChanged);
    fBeforeRaiseHandler =
        fNoteStore->Context().GetOnBeforeRaiseEvents().Add(this, &TUserSession::DoBeforeNoteStoreDataContextRaiseEvents);
    // The search engine indexes what the store and its nested stores write.
    const auto engine = GetNoteSearchEngine();
    engine->SetNoteStore(fNoteStore.get());
    fNoteStore->SetNoteBodyListener(engine);

    if (!fSyncAgent)
        fSyncAgent = std::make_unique<TSyncAgent>(fNoteStore.get());
    else
        fSyncAgent->SetNoteStore(fNoteStore.get());

    TNoteStore* store_ = fNoteStore.get();
    UserSettings().SetIniFileFactory([store_] { return store_->_CreateCurrentUserSettingsIniFile(); });
    UserSettings().Load();
    const QString key = fCurrentUser->GetUserID().toLower();
    if (fFirstRunUsers.contains(key)) {
        UserSettings().FirstNewNoteButtonHint = 1;
        UserSettings().FirstNewNoteHint = 1;
        UserSettings().Save();
        fFirstRunUsers.remove(key);
    }
    fSyncAgent->SetAutoDownloadAttachments(UserSettings().AutoDownloadAttachments);

    if (fHost)
        fHost->InitializeSyncManager(fSyncAgent.get());
    if (TTaskbarSyncIndicator::IsAvailable()) {
        fTaskbarSyncIndicator.reset();
        fTaskbarSyncIndicator = std::make_unique<TTaskbarSyncIndicator>(fSyncAgent.get());
    }
    if (fHost) {
        fHost->InitializeData();
        fHost->UpdateHotKeys();
    }
}

void TUserSession::CloseStores()
{
    if (fFinderRetry)
        fFinderRetry->stop();
    // Nothing may reach the agent or the store once they go: the search
    // engine, the main controller and the settings let go first.
    GetNoteSearchEngine()->SetNoteStore(nullptr);
    if (fHost && fNoteStore)
        fHost->ReleaseData();
    if (fSyncAgent) {
        if (fHost)
            fHost->InitializeSyncManager(nullptr);
        fTaskbarSyncIndicator.reset();
        fSyncAgent->SetNoteStore(nullptr);
        fSyncAgent->Terminate();
        // Joins the pipeline: no worker holds a connection to the database
        // of the account afterwards.
        fSyncAgent.reset();
    }
    if (fNoteStore) {
        UserSettings().SetIniFileFactory({});
        fNoteStore->OnNoteContentChanged().Remove(fContentChangedHandler);
        fNoteStore->Context().GetOnBeforeRaiseEvents().Remove(fBeforeRaiseHandler);
        fNoteStore.reset();
    }
    fOpenedAttachments.clear();
    fAttachmentMonitor->Reset();
}

void TUserSession::LogOut()
{
    try {
        GetNoteSearchEngine()->FreeFinder();
        fUserStore->ForgetLastUser();
        fUserStore->SaveChanges();
        CloseStores();
        fOnLogOut.Invoke(this);
        SetIsLocked(false);
    } catch (...) {
        fCurrentUser.reset();
        SetCurrentUser(nullptr);
        SetCurrentAuthToken(QString());
        throw;
    }
    fCurrentUser.reset();
    SetCurrentUser(nullptr);
    SetCurrentAuthToken(QString());
}

bool TUserSession::Relogin()
{
    LogOut();
    return ValidatePermissions(true);
}

void TUserSession::ForgetLastLogin()
{
    fUserStore->ForgetLastUser();
    fUserStore->SaveChanges();
}

void TUserSession::CheckAutoSync()
{
    if (!ValidatePermissions(true) || !UserSettings().AutoSync || !fSyncAgent || !fSyncAgent->IsIdle())
        return;
    // As before every sync: what the user typed goes into the note first, so
    // that the sync meets it as a local change (and the save may be what
    // makes a sync needed).
    RaiseGuarded(fOnBeforeSync, "OnBeforeSync");
    if (fSyncAgent && fSyncAgent->NeedSync())
        fSyncAgent->Sync();
}

void TUserSession::RaiseGuarded(TSessionNotifyEvent& event, const char* name)
{
    try {
        event.Invoke(this);
    } catch (const std::exception& e) {
        // The application's exception handler: logged, and the caller goes on.
        AppLogFormat(LogLevel::Error, QStringLiteral("%s failed: %s"), QString::fromLatin1(name), QString::fromUtf8(e.what()));
    }
}

void TUserSession::Sync()
{
    if (!fSyncAgent || !ValidatePermissions(true))
        return;
    RaiseGuarded(fOnBeforeSync, "OnBeforeSync");
    if (fSyncAgent)
        fSyncAgent->Sync();
}

void TUserSession::BeforeQuit()
{
    RaiseGuarded(fOnBeforeQuit, "OnBeforeQuit");
}

void TUserSession::DoBeforeNoteStoreDataContextRaiseEvents(TObjectContext* context)
{
    if (!fSyncAgent || !context)
        return;
    const auto& tracker = context->GetChangeTracker();
    const TClassInfo& syncable = TSyncableItem::StaticClassInfo();
    for (const auto* list : {&tracker.AddedObjects(), &tracker.ChangedObjects(), &tracker.DeletedObjects()}) {
        for (const TDomainObjectPtr& obj : *list) {
            if (obj && obj->ClassInfo().InheritsFrom(syncable)) {
                fSyncAgent->SyncNeeded();
                return;
            }
        }
    }
}

void TUserSession::DoNoteContentChanged(const TNotePtr& note)
{
    fOnNoteContentChanged.Invoke(note);
}

void TUserSession::OpenAttachment(const TAttachmentPtr& attachment, std::function<void(const QString&)> notOpened)
{
    CheckNotNull(attachment, QStringLiteral("attachment"));
    if (!fNoteStore || !fNoteStore->IsAttachmentDataFileExists(attachment))
        return;
    const QString temp = fNoteStore->GetLocalTempFileName(attachment);
    // The copy the client writes itself is no edit of the user's.
    fAttachmentMonitor->SetEnabled(false);
    try {
        fAttachmentMonitor->MarkOpened();
        attachment->Access().SaveDataToFile(temp);
        QFile::setPermissions(temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    } catch (...) {
        fAttachmentMonitor->SetEnabled(true);
        throw;
    }
    fAttachmentMonitor->SetEnabled(true);
    if (!QFileInfo::exists(temp)) {
        AppLogFormat(LogLevel::Warn, QStringLiteral("Not opened: %s"), temp);
        if (notOpened)
            notOpened(attachment->GetFileName());
        return;
    }
    fOpenedAttachments.insert(temp, attachment->GetID());
    fAttachmentMonitor->SetTopDirectory(fNoteStore->GetTempAttachmentDataPath());
    fAttachmentMonitor->AddEntry(temp, attachment->GetID());
    const QString url = QUrl::fromLocalFile(temp).toString(QUrl::FullyEncoded);
    const QString fileName = attachment->GetFileName();
    platform::OpenWithDesktopChecked(url, [url, fileName, notOpened = std::move(notOpened)](bool opened) {
        if (opened)
            return;
        AppLogFormat(LogLevel::Warn, QStringLiteral("The desktop could not open %s"), url);
        if (notOpened)
            notOpened(fileName);
    });
}

void TUserSession::SaveAttachment(const TAttachmentPtr& attachment, const QString& fileName)
{
    CheckNotNull(attachment, QStringLiteral("attachment"));
    if (attachment->GetIsDataReady())
        attachment->Access().SaveDataToFile(fileName);
}

void TUserSession::SaveAttachments(const std::vector<TAttachmentPtr>& attachments, const QString& folder)
{
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return;
    // A note may hold two attachments of the same name; each must land in a
    // file of its own, or the later one silently replaces the earlier.
    QSet<QString> written;
    for (const TAttachmentPtr& a : attachments) {
        if (!a || !a->GetIsDataReady())
            continue;
        const QString name = SafeFileNameComponent(a->GetFileName(), QStringLiteral("attachment"));
        QString target = QDir(folder).filePath(name);
        if (written.contains(target)) {
            const int dot = name.lastIndexOf(QLatin1Char('.'));
            const QString base = dot > 0 ? name.left(dot) : name;
            const QString ext = dot > 0 ? name.mid(dot) : QString();
            for (int i = 2; written.contains(target) || QFileInfo::exists(target); ++i)
                target = QDir(folder).filePath(QStringLiteral("%1 (%2)%3").arg(base).arg(i).arg(ext));
        }
        SaveAttachment(a, target);
        written.insert(target);
    }
}

void TUserSession::DoAttachmentDataModified(const QString& fileName, std::int64_t attachmentID)
{
    if (!fNoteStore)
        return;
    try {
        const TAttachmentPtr attachment = fNoteStore->FindAttachment(attachmentID);
        if (!attachment || !QFileInfo::exists(fileName))
            return;
        // The other program may still be writing its file: read a copy of
        // what is there now, and let the copy go afterwards.
        QFile source(fileName);
        if (!source.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Cannot read %1: %2").arg(fileName, source.errorString()));
        const QByteArray bytes = source.readAll();
        if (source.error() != QFileDevice::NoError)
            throw Exception(QStringLiteral("Cannot read %1: %2").arg(fileName, source.errorString()));
        source.close();
        QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/qxnote-XXXXXX"));
        if (!copy.open())
            throw Exception(QStringLiteral("No temporary file for %1: %2").arg(fileName, copy.errorString()));
        copy.close();
        // A copy cut short (a full temporary disk) must not replace the
        // attachment here and on the service: it fails whole, and the
        // attachment keeps its data.
        SaveFileWhole(copy.fileName(), bytes);
        attachment->Access().LoadDataFromFile(copy.fileName());
        // The new bytes must go up with the next sync: an update without
        // this mark sends only the attachment's details, and the edit would
        // stay on this computer.
        attachment->SetIsDataChanged(true);
        attachment->Modified();
        if (const TNotePtr note = attachment->GetNote())
            note->Modified();
        fNoteStore->SaveChanges();
    } catch (const std::exception& e) {
        AppLogFormat(LogLevel::Error, QStringLiteral("Failed to load attachment data from %s: %s"), fileName,
                     QString::fromUtf8(e.what()));
    }
}

} // namespace qx
