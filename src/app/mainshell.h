#pragma once

// The program's shell: the theme module, the main controller, the note list
// controller and the main window, made and wired in the launcher's order,
// and what the session asks of them (the sign-in and unlock windows, the
// account's data, its sync agent, a change of user): it is the session's host.
//
// The launcher owns the order of start-up and shut-down, and the
// "QxNoteApplication" message window (the single instance, the finder's
// answers): the main window must not make one of its own.
//
// Start-up calls, in this order:
//   CreateComponents()                 theme module, main controller, note list
//                                      controller, main window; wired together
//   ApplyTheme(MainForm.Theme)
//   ... the session signs in: InitializeSyncManager / InitializeData (per
//       store open, again after every change of account) ...
//   CheckFloatingForm()
//   PrepareMainForm(show)              show: a user is signed in and the start
//                                      was not "/tray"
//   (the message loop runs)
//   SaveLayouts()                      after the loop: tool bar, main window
//   DestroyComponents()                main window, note list controller, main
//                                      controller, theme module
//
// Quitting goes through qx::app::QuitApplication() (launcher.h), which lets
// open editors save (the session's OnBeforeQuit) before the loop ends.

#include "session/sessionhost.h"

#include <QString>

#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace qx {
class INoteListSource;
class TNoteExportManager;
class TdmMainController;
class TdmNoteListController;
class TfrmMain;
class TMainNoteList;
class TFrameEditor;
class TfrmNestedNoteEditor;
class TUserSession;
class TStickyNoteList;
class TfrmFloatingToolbar;
class TUserStore;
} // namespace qx

namespace qx::app {

class TfrmLogin;

class TMainShell : public ISessionHost {
public:
    // session: the user session the windows serve (the process-wide one
    // when null). userStore: the accounts the sign-in window offers; with
    // one the shell shows the program's sign-in and unlock windows, without
    // one it shows neither (closed, as a host without windows answers).
    explicit TMainShell(TUserSession* session = nullptr, TUserStore* userStore = nullptr);
    ~TMainShell() override;

    void CreateComponents();
    void ApplyTheme(const QString& theme);
    void CheckFloatingForm();
    void PrepareMainForm(bool showMainForm);
    // Another start of the program asked this one to show itself.
    void ShowMainForm();
    void SaveLayouts();
    void DestroyComponents();

    // ISessionHost
    TLoginResult ExecuteLoginForm() override;
    TUnlockExit ExecuteUnlockForm(TNoteStore& noteStore) override;
    void InitializeSyncManager(TSyncAgentBase* syncAgent) override;
    void InitializeData() override;
    void ReleaseData() override;
    void ChangeUser() override;
    void UpdateHotKeys() override;

    // The windows show an account's notes (null: none); InitializeData
    // passes the session's.
    void ShowAccount(TNoteStore* store, TSyncAgentBase* syncAgent);

    TdmMainController* MainController() const { return fMainController.get(); }
    TdmNoteListController* NoteListController() const { return fNoteListController.get(); }
    TfrmMain* MainForm() const { return fMainForm.get(); }
    TFrameEditor* Editor() const { return fEditor; }
    TStickyNoteList* StickyNotes() const { return fStickyNotes.get(); }
    TfrmNestedNoteEditor* EditorPanel() const { return fPanel; }

    // The floating tool bar wired as the program wires it: its commands run
    // the main controller's, its notes open as sticky notes of the list (none:
    // null), its preview shows the account's notes; the controller asks
    // whether it shows.
    static void ConnectFloatingToolbar(TdmMainController& controller, TfrmFloatingToolbar& bar,
                                       TStickyNoteList* stickyNotes);

    // The folder an export of the tree's notes goes to (empty: cancelled);
    // the folder picker unless replaced.
    std::function<QString(QWidget* owner)> ChooseExportFolder;

    // The sign-in window, made on first use.
    TfrmLogin& LoginForm();

private:
    TUserSession* session() const;
    void createWindows();
    void connectEditorPanel();
    void connectSessionCommands();
    void connectExportAndPrint();
    void exportNotes(const std::shared_ptr<INoteListSource>& source);
    void connectFullScreen();
    void connectNoteListCommands();
    void connectSessionEvents();

    TUserSession* fSession;
    TUserStore* fUserStore;
    std::unique_ptr<TfrmLogin> fLoginForm;
    std::unique_ptr<TdmMainController> fMainController;
    std::unique_ptr<TdmNoteListController> fNoteListController;
    std::unique_ptr<TfrmMain> fMainForm;
    std::unique_ptr<TMainNoteList> fNoteList;
    TfrmNestedNoteEditor* fPanel = nullptr;
    TFrameEditor* fEditor = nullptr;
    std::uint64_t fLogOutHandler = 0;
    std::unique_ptr<TStickyNoteList> fStickyNotes;
    QPointer<TfrmFloatingToolbar> fToolbar;
    std::uint64_t fBeforeQuitHandler = 0;
    // Exports whose attachments are still downloading: they write them when
    // the downloads end, while they live.
    std::vector<std::unique_ptr<TNoteExportManager>> fExports;
    // Locking: what was typed is saved, the controller follows the lock.
    std::uint64_t fLockReactionHandler = 0;
    void connectLock();
    void disconnectLock();
};

} // namespace qx::app
