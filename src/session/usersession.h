#pragma once

#include <functional>

// The one session of the signed-in user: whether the client may be used at
// all (automatic sign-in of the remembered account, the sign-in window, the
// local unlock password), the account's stores and sync agent, lock and
// unlock, log-out, syncs and the attachment commands. Main thread only.

#include "core/event.h"
#include "model/baselogic.h"
#include "model/notestore.h"
#include "model/userstore.h"
#include "session/attachmentmonitor.h"
#include "session/hotkeys.h"
#include "session/sessionhost.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

namespace qx {

class TSyncAgent;
class TSyncAgentBase;
class TTaskbarSyncIndicator;

using TSessionNotifyEvent = Event<void*>;

class TUserSession : public TBaseUserSession {
public:
    // The user store is not owned and must outlive the session.
    explicit TUserSession(TUserStore* userStore);
    ~TUserSession() override;
    TUserSession(const TUserSession&) = delete;
    TUserSession& operator=(const TUserSession&) = delete;

    // The windows and the main controller; not owned, may be null.
    void SetHost(ISessionHost* host) { fHost = host; }
    ISessionHost* Host() const { return fHost; }

    // Whether a user is signed in and the client may be used; may show the
    // sign-in or unlock window when showUI. With showUI false nothing is
    // shown: no remembered account gives false, a locked session true.
    // Failures while opening the stores (a database of another account)
    // reach the caller.
    bool ValidatePermissions(bool showUI) override;
    void Lock() override { SetIsLocked(true); }
    void Unlock() override { SetIsLocked(false); }
    // Stops and frees the account's sync agent and stores, forgets the
    // remembered account; harmless when nobody is signed in.
    void LogOut() override;
    bool Relogin() override;
    // Forgets the remembered account, so the next start asks for a sign-in.
    void ForgetLastLogin() override;
    void CheckAutoSync() override;
    // Raises OnBeforeSync (open editors save) and starts a sync; nothing
    // while nobody is signed in.
    void Sync() override;

    // The user asked to quit: every open editor saves its note now, while
    // the event loop still runs.
    void BeforeQuit();

    // Writes the attachment to a private temporary file and opens it with
    // the desktop's program; nothing when its data file is missing. The
    // copy is remembered so that edits made in the other program come back
    // (DoAttachmentDataModified). When the desktop cannot open it (no
    // program for its type, no desktop handler), notOpened is called later,
    // on the main thread, with the attachment's file name.
    void OpenAttachment(const TAttachmentPtr& attachment,
                        std::function<void(const QString& fileName)> notOpened = {});
    // Writes the attachment's data to the file; nothing when the data was
    // not downloaded.
    void SaveAttachment(const TAttachmentPtr& attachment, const QString& fileName);
    // Each attachment into the folder under its own (safe) file name;
    // nothing when the folder cannot be made.
    void SaveAttachments(const std::vector<TAttachmentPtr>& attachments, const QString& folder);
    // An opened copy changed on disk: its content becomes the attachment's
    // data and the note is saved. Failures are logged, never raised: the
    // notice comes from a file watcher, and there is nobody to tell.
    void DoAttachmentDataModified(const QString& fileName, std::int64_t attachmentID);
    // Temporary copy -> attachment ID of every attachment opened since the
    // stores opened.
    const QHash<QString, std::int64_t>& OpenedAttachments() const { return fOpenedAttachments; }

    // A sign-in activated a new account: once its store opens, its settings
    // get the first-run hints (the store did not exist when it was signed in).
    void AddFirstRunUser(const QString& userID) { fFirstRunUsers.insert(userID.toLower()); }

    TUserStore* UserStore() const { return fUserStore; }
    TAttachmentDataMonitor& AttachmentMonitor() { return *fAttachmentMonitor; }
    // Made on first use (it opens the display's connection).
    TNoteHotKeyMgr& HotkeyManager();
    TNoteStore* NoteStore() const { return fNoteStore.get(); }
    TSyncAgent* SyncAgent() const { return fSyncAgent.get(); }
    const TUserPtr& CurrentUser() const { return fCurrentUser; }
    bool IsLocked() const { return fIsLocked; }
    void SetIsLocked(bool value);
    bool IsWindowsShutdown() const { return fIsWindowsShutDown; }
    void SetIsWindowsShutdown(bool value);

    TSessionNotifyEvent& OnLogOut() { return fOnLogOut; }
    TSessionNotifyEvent& OnLockStatusChanged() { return fOnLockStatusChanged; }
    // Raised once the account's stores have opened after a sign-in
    // (automatic or through the window); the session may still be locked.
    TSessionNotifyEvent& OnSignedIn() { return fOnSignedIn; }
    TSessionNotifyEvent& OnBeforeSync() { return fOnBeforeSync; }
    // Raised when the user quits, before the windows close.
    TSessionNotifyEvent& OnBeforeQuit() { return fOnBeforeQuit; }
    TNoteContentChangedEvent& OnNoteContentChanged() { return fOnNoteContentChanged; }

private:
    void OpenStores();
    void CloseStores();
    void DoBeforeNoteStoreDataContextRaiseEvents(TObjectContext* context);
    void DoNoteContentChanged(const TNotePtr& note);
    void RaiseGuarded(TSessionNotifyEvent& event, const char* name);
    void CheckFinder(int attempt);

    TUserStore* fUserStore;
    ISessionHost* fHost = nullptr;
    std::unique_ptr<TNoteStore> fNoteStore;
    TUserPtr fCurrentUser;
    std::unique_ptr<TTaskbarSyncIndicator> fTaskbarSyncIndicator;
    TSessionNotifyEvent fOnLockStatusChanged;
    TSessionNotifyEvent fOnSignedIn;
    TNoteContentChangedEvent fOnNoteContentChanged;
    TSessionNotifyEvent fOnLogOut;
    TSessionNotifyEvent fOnBeforeSync;
    TSessionNotifyEvent fOnBeforeQuit;
    std::unique_ptr<TSyncAgent> fSyncAgent;
    EventHandlerId fContentChangedHandler = 0;
    EventHandlerId fBeforeRaiseHandler = 0;
    QHash<QString, std::int64_t> fOpenedAttachments;
    std::unique_ptr<TAttachmentDataMonitor> fAttachmentMonitor;
    std::unique_ptr<TNoteHotKeyMgr> fHotkeyManager;
    QSet<QString> fFirstRunUsers;
    bool fUnlockShowing = false;
    std::unique_ptr<QTimer> fFinderRetry;
};

// The process-wide session; null before the launcher made it.
TUserSession* CurrentUserSession();
void SetCurrentUserSession(TUserSession* session);

} // namespace qx
