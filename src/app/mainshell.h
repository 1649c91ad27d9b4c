#pragma once

// The program's shell: the theme module, the main controller, the note list
// controller and the main window, made and wired in the launcher's order,
// and what the session asks of them (the account's data, its sync agent, a
// change of user).

#include "app/clientshell.h"

#include <memory>

namespace qx {
class TdmMainController;
class TdmNoteListController;
class TfrmMain;
class TMainNoteList;
class TFrameEditor;
class TfrmNestedNoteEditor;
class TUserSession;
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

    TdmMainController* MainController() const { return fMainController.get(); }
    TdmNoteListController* NoteListController() const { return fNoteListController.get(); }
    TfrmMain* MainForm() const { return fMainForm.get(); }
    TFrameEditor* Editor() const { return fEditor; }

private:
    TUserSession* session() const;

    TUserSession* fSession;
    std::unique_ptr<TdmMainController> fMainController;
    std::unique_ptr<TdmNoteListController> fNoteListController;
    std::unique_ptr<TfrmMain> fMainForm;
    std::unique_ptr<TMainNoteList> fNoteList;
    TfrmNestedNoteEditor* fPanel = nullptr;
    TFrameEditor* fEditor = nullptr;
    std::uint64_t fLogOutHandler = 0;
};

} // namespace qx::app
