#include "app/mainshell.h"

#include "app/deskcommands.h"
#include "editor/noteeditorform.h"
#include "ui/capturescreen.h"

#include "app/launcher.h"
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainnotelist.h"
#include "app/notelistcontroller.h"
#include "editor/frameeditor.h"
#include "model/notestore.h"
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

    // The editor on the right: the note shown in the list, edited in place.
    fEditor = new TFrameEditor;
    fMainForm->SetEditorWidget(fEditor);
    TFrameEditor* editor = fEditor;
    fMainController->EditNoteHook = [editor](const TNotePtr& note) {
        if (note)
            editor->EditNote(note);
        else
            editor->SaveNote();
    };
    fMainController->EditingNoteHook = [editor]() -> TNotePtr { return editor->HasNote() ? editor->CurrentNote() : nullptr; };
    fMainForm->SaveCurrentNote = [editor] {
        if (editor->HasNote())
            editor->SaveNote();
    };
    fMainForm->EditorFocusCheck = [editor] {
        QWidget* f = QApplication::focusWidget();
        return f && (f == editor || editor->isAncestorOf(f));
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
        fLogOutHandler = s->OnLogOut().Add([editor](void*) {
            editor->SaveNote();
        });
    }
}

void TMainShell::ApplyTheme(const QString& theme)
{
    DataModuleNote().SetTheme(theme.isEmpty() ? QStringLiteral("Blue") : theme);
    if (fMainForm)
        fMainForm->ApplyTheme();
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
    if (fEditor)
        fEditor->SetNoteStore(s->NoteStore());
    fMainController->InitializeData(s->NoteStore());
}

void TMainShell::ReleaseData()
{
    // What the editor holds is written before the store goes.
    if (fEditor) {
        if (fEditor->HasNote())
            fEditor->SaveNote();
        fEditor->SetNoteStore(nullptr);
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
