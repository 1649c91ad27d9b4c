#pragma once

// The hub of the main window: every command as an action with its caption,
// shortcut text and enabling rule, the pop-up menus of the tree, the caption
// and the notification area, the timers, and the glue between the session,
// the note store, the main window and the note list. The tray icon with its
// balloon (TMainTray), the sync buttons' animation (TSyncButtonAnimations)
// and the unlock window of a client without a tray (TUnlockPrompt) are parts
// of their own that the controller owns and drives. The decisions are made by
// TMainControllerLogic (no widgets); this class carries them out on
// widgets. Commands that belong to other windows (settings, capture, the
// update and feedback windows, the floating tool bar, print and export) are
// signals the program's shell connects; what the controller asks of the
// session goes through Hooks, filled in by the shell.

#include "app/mainpictures.h"
#include "app/syncbuttons.h"
#include "controllers/mainlogic.h"

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QAbstractButton;
class QSystemTrayIcon;

namespace qx {

class TfrmMain;
class TfrmNestedNoteEditor;
class TBaseUserSession;
class TMainTray;
class TUnlockPrompt;

class TdmMainController : public QObject, public IMainView {
    Q_OBJECT
public:
    struct Hooks {
        // The session's user checks (may show the sign-in or unlock window).
        std::function<bool(bool showUI)> ValidatePermissions;
        std::function<bool()> IsLocked;
        std::function<void()> LogOut;  // sign out and sign in again
        std::function<void()> Lock;
        std::function<void()> Quit;    // the program's quit path
        // Asks for the old and new local password; false when cancelled.
        std::function<bool(QString& oldPassword, QString& newPassword)> AskLocalPassword;
        // "不再提醒" confirmation; true for OK.
        std::function<bool(const QString& title, const QString& message, bool& dontAskAgain)> Confirm;
        std::function<void()> ShowAbout;
        // Runs on a worker thread: whether an update is available.
        std::function<bool()> CheckForUpdate;
        std::function<bool()> FloatingToolBarVisible;
        std::function<void(const QString& url)> OpenUrl;
    };

    explicit TdmMainController(QObject* parent = nullptr);
    ~TdmMainController() override;

    Hooks& GetHooks() { return fHooks; }
    // The editor panel: shows the notes chosen (null: nothing; a note that
    // could not be saved stays shown), answers what it shows, takes the
    // typing focus into its frame. Without one the controller keeps the note
    // chosen itself.
    void SetEditorPanel(TfrmNestedNoteEditor* panel);
    TMainControllerLogic& Logic() { return fLogic; }
    void SetSession(TBaseUserSession* session) { fLogic.SetSession(session); }

    TfrmMain* MainForm() const { return fMainForm; }
    void SetMainForm(TfrmMain* form);
    void SetNoteListController(IMainNoteList* list) { fLogic.SetNoteList(list); }

    // --- what the launcher and the session call ---
    void PrepareMainForm(bool show);
    void InitializeData(TNoteStore* store);
    void InitializeSyncManager(TSyncAgentBase* agent);
    void ShowMainForm();
    // What the tool bar and sticky notes call to take a note to the main
    // window: the main window comes forward; the tree and the list keep
    // their selection, so the note is not selected.
    void OpenNote(const TNotePtr& note, bool checkCategory);
    void Quit();
    void LogOut();
    void Lock();
    // The session was locked or unlocked: the tray shows the theme's locked
    // picture while locked, and the start-up sync a lock held back runs once
    // the client is unlocked.
    void LockStatusChanged(bool locked);
    void SetTrayLocked(bool locked);
    bool TrayLocked() const;
    void ChangeLocalPassword();
    void ApplySettings();

    // --- commands ---
    QAction* Action(TMainCommand command) const { return fActions.value(command); }
    void Execute(TMainCommand command);
    // Enabled states and captions from the current state.
    void UpdateActions();

    // --- menus and tray ---
    QMenu* MenuCategory() const { return fMenuCategory; }
    QMenu* MenuTrash() const { return fMenuTrash; }
    QMenu* MenuTag() const { return fMenuTag; }
    QMenu* MenuAccount() const { return fMenuAccount; }
    QMenu* MenuMain() const { return fMenuMain; }
    QMenu* MenuTray() const;
    QMenu* MenuTrayLocked() const;
    // The menu a right click on the tray icon opens: by lock state.
    QMenu* TrayMenu() const;
    TMainTray* Tray() const { return fTray; }
    QSystemTrayIcon* TrayIcon() const;
    void ShowBalloonHint(const QString& title, const QString& message);
    // A balloon of the tray icon only: false (nothing shown) without a tray.
    bool ShowTrayBalloon(const QString& title, const QString& message);

    // --- sync buttons ---
    void AddSyncAnimation(QAbstractButton* button, QLabel* image);
    void RemoveSyncAnimation(QAbstractButton* button);

    // --- IMainView ---
    bool TreeHasFocus() const override;
    bool ShiftDown() const override;
    bool Confirm(const QString& title, const QString& message, bool& dontAskAgain) override;
    void EditCategoryInPlace(const QModelIndex& index) override;
    void ShowNoteStatus(const TNoteStatusTexts& texts) override;
    void ClearNoteStatus() override;
    void EditNote(const TNotePtr& note) override;
    TNotePtr EditingNote() const override;
    void FocusEditor() override;
    void HighlightSearchText(const QString& text) override;
    void SetClipboardText(const QString& text) override;
    void OpenUrl(const QString& url) override;
    void ShowSyncStatus(const TSyncStatusView& view) override;
    // Sets the theme's pictures on the actions, the tray icon and the sync animations.
    void ApplyPictures();
    void SetSyncStatusLine(const QString& text) override;
    void ClearSearchText() override;
    QString SearchText() const override;
    bool IsMainWindowVisible() const override;
    void HideMainWindow() override;
    void ShowBookmarks(const std::vector<TBookmarkButton>& buttons) override;
    // The first-run hints: the bubble at the new-note button, and the
    // welcome hint over the editor once per account.
    void ShowHintFirstNewNoteButton() override;
    void ShowHintFirstNewNote() override;
    void HideHintFirstNewNoteButton();

Q_SIGNALS:
    void syncStatusShown(const QString& hint);
    // A note opened from the search: the editor marks the search words.
    void searchTextHighlightRequested(const QString& text);
    // The commands carried out by windows of their own, once the user's
    // checks passed.
    void captureScreenRequested();
    // The update window (found: the periodic check found an update; else the
    // user asked, and the window checks by itself).
    void updateWindowRequested(bool found);
    void feedbackRequested();
    void settingsRequested();
    void recommendedSoftwareRequested();
    void floatingToolBarToggleRequested();
    void printRequested();
    // Writes the notes of the tree item's list as HTML files (asks where).
    void exportRequested(const std::shared_ptr<INoteListSource>& source);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createActions();
    void createMenus();
    void createTray();
    void openLogFile();
    void setTitleMode(int mode);

    Hooks fHooks;
    TMainControllerLogic fLogic;
    TUpdateChecker fUpdateChecker;
    QPointer<TfrmMain> fMainForm;
    QPointer<TfrmNestedNoteEditor> fEditorPanel;
    QHash<TMainCommand, QAction*> fActions;
    QMenu* fMenuCategory = nullptr;
    QMenu* fMenuTrash = nullptr;
    QMenu* fMenuTag = nullptr;
    QMenu* fMenuAccount = nullptr;
    QMenu* fMenuMain = nullptr;
    TMainTray* fTray = nullptr;
    TUnlockPrompt* fUnlockPrompt = nullptr;
    TSyncButtonAnimations fSyncButtons;
    TNotePtr fEditingNote;
    bool fSyncAfterUnlock = false;
};

// The program's controller: the shell that makes it sets it; null once it is gone.
extern QPointer<TdmMainController> dmMainController;

} // namespace qx
