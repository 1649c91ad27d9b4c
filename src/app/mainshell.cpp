#include "app/mainshell.h"

#include "app/deskcommands.h"
#include "app/floatingtoolbarform.h"
#include "editor/nestednoteeditorform.h"
#include "sync/agent.h"
#include "editor/noteeditorform.h"
#include "ui/capturescreen.h"

#include "app/launcher.h"
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainnotelist.h"
#include "app/notelistcontroller.h"
#include "editor/frameeditor.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "session/usersession.h"
#include "ui/datamodule.h"
#include "ui/virtuallistbox.h"

#include <QApplication>

namespace qx::app {

TMainShell::TMainShell(TUserSession* session) : fSession(session) {}

TMainShell::~TMainShell()
{
    DestroyComponents();
}

TUserSession* TMainShell::session() const
{
    return fSession ? fSession : CurrentUserSession();
}

void TMainShell::CreateComponents()
{
    DataModuleNote();
    fMainController = std::make_unique<TdmMainController>();
    fNoteListController = std::make_unique<TdmNoteListController>();
    fMainForm = std::make_unique<TfrmMain>(fMainController.get());

    auto* listBox = new TvgVirtualListBox;
    fMainForm->SetNoteListWidget(listBox);
    fNoteListController->SetNoteListControl(listBox);
    fNoteList = std::make_unique<TMainNoteList>(*fNoteListController, *listBox);

    // The editor panel on the right: title, category, tags, the editor frame
    // and the attachments of the note shown in the list.
    fPanel = new TfrmNestedNoteEditor;
    fMainForm->SetEditorWidget(fPanel);
    fEditor = fPanel->ContentEditorFrame();
    TfrmNestedNoteEditor* panel = fPanel;
    fMainController->EditNoteHook = [panel](const TNotePtr& note) {
        if (note)
            panel->EditNote(note);
        else
            panel->SaveCurrentNote();
    };
    fMainController->EditingNoteHook = [panel]() -> TNotePtr { return panel->Note(); };
    fMainForm->SaveCurrentNote = [panel] { panel->SaveCurrentNote(); };
    fMainForm->EditorFocusCheck = [panel] {
        QWidget* f = QApplication::focusWidget();
        return f && (f == panel || panel->isAncestorOf(f));
    };

    TdmMainController::Hooks& h = fMainController->GetHooks();
    h.ValidatePermissions = [this](bool showUI) { return session() && session()->ValidatePermissions(showUI); };
    h.IsLocked = [this] { return session() && session()->IsLocked(); };
    h.Lock = [this] {
        if (session())
            session()->Lock();
    };
    h.LogOut = [this] {
        TUserSession* s = session();
        if (s && s->Relogin() && fMainForm) {
            fMainForm->DisplayMainForm();
        }
    };
    h.Quit = [] { QuitApplication(); };
    // Capture, update check, feedback and settings: their windows live apart.
    InstallDeskCommands(*fMainController, [this] {
        QList<QWidget*> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && (w == fMainForm.get() || qobject_cast<TfrmNoteEditor*>(w)))
                windows << w;
        return windows;
    });
    TfrmNoteEditor::CaptureHook() = [](QWidget* owner) { return CaptureScreenModal({owner}); };

    fMainController->SetSession(session());
    fMainController->SetNoteListController(fNoteList.get());
    fMainController->SetMainForm(fMainForm.get());
    fNoteList->Connect(*fMainController);
    if (TUserSession* s = session()) {
        // Signed out: the editor shows nothing.
        fLogOutHandler = s->OnLogOut().Add([panel = fPanel](void*) { panel->SaveCurrentNote(); });
    }
}

void TMainShell::ApplyTheme(const QString& theme)
{
    DataModuleNote().SetTheme(theme.isEmpty() ? QStringLiteral("Blue") : theme);
    if (fMainForm)
        fMainForm->ApplyTheme();
}

void TMainShell::CheckFloatingForm()
{
    if (!fMainController)
        return;
    TfrmFloatingToolbar* bar = GetFloatingToolbar();
    InstallFloatingToolbar(*fMainController, *bar);
    bar->LoadLayoutSet();
    if (SystemSettings().ShowToolbarForm) {
        bar->show();
        bar->CheckAutoHide();
        bar->update();
    }
    bar->StartDownloadApplications();
}

void TMainShell::PrepareMainForm(bool showMainForm)
{
    if (fMainController)
        fMainController->PrepareMainForm(showMainForm);
}

void TMainShell::ShowMainForm()
{
    if (fMainController)
        fMainController->ShowMainForm();
}

void TMainShell::SaveLayouts()
{
    if (TfrmFloatingToolbar* bar = FloatingToolbar())
        bar->SaveLayoutSet();
    if (fMainForm)
        fMainForm->SaveLastLayout();
}

void TMainShell::DestroyComponents()
{
    if (fLogOutHandler && session()) {
        session()->OnLogOut().Remove(fLogOutHandler);
        fLogOutHandler = 0;
    }
    if (fMainController) {
        fMainController->InitializeSyncManager(nullptr);
        fMainController->SetNoteListController(nullptr);
    }
    // The bar goes first: it closes its sticky notes while the store is there.
    FreeFloatingToolbar();
    if (fMainForm)
        fMainForm->SetTerminating();
    if (fNoteListController)
        fNoteListController->SetNoteListControl(nullptr);
    fNoteList.reset();
    fMainForm.reset();
    fEditor = nullptr;
    fNoteListController.reset();
    fMainController.reset();
}

void TMainShell::InitializeSyncManager(TSyncAgentBase* syncAgent)
{
    if (fMainController)
        fMainController->InitializeSyncManager(syncAgent);
}

void TMainShell::UpdateHotKeys()
{
    if (fMainController)
        RegisterClientHotKeys(*fMainController);
}

void TMainShell::InitializeData()
{
    TUserSession* s = session();
    if (!fMainController || !s)
        return;
    if (fPanel)
        fPanel->InitializeData(s->NoteStore(), s->SyncAgent());
    fMainController->InitializeData(s->NoteStore());
}

void TMainShell::ReleaseData()
{
    // What the editor holds is written before the store goes.
    if (fPanel) {
        fPanel->SaveCurrentNote();
        fPanel->EditNote(nullptr);
        fPanel->InitializeData(nullptr, nullptr);
    }
    if (fMainController)
        fMainController->InitializeData(nullptr);
}

void TMainShell::ChangeUser()
{
    if (fMainController)
        fMainController->LogOut();
}

} // namespace qx::app
