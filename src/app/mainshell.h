#pragma once

// The program's shell: the theme module, the main controller, the note list
// controller and the main window, made and wired in the launcher's order,
// and what the session asks of them (the account's data, its sync agent, a
// change of user).

#include "app/clientshell.h"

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
} // namespace qx

namespace qx::app {

class TMainShell : public IClientShell {
public:
    // session: the user session the windows serve (the process-wide one
    // when null).
    explicit TMainShell(TUserSession* session = nullptr);
    ~TMainShell() override;

    void CreateComponents() override;
    void ApplyTheme(const QString& theme) override;
    void CheckFloatingForm() override;
    void PrepareMainForm(bool showMainForm) override;
    void ShowMainForm() override;
    void SaveLayouts() override;
    void DestroyComponents() override;

    // ISessionHost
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
