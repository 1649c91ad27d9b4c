#include "app/mainshell.h"
#include "ui/helpers.h"

#include "app/deskcommands.h"
#include "app/floatingtoolbarform.h"
#include "app/dravofeaturesform.h"
#include "core/logging.h"
#include "core/utils.h"
#include "editor/noteexport.h"
#include "editor/printcontroller.h"
#include "editor/nestednoteeditorform.h"
#include "sync/agent.h"
#include "editor/noteeditorform.h"
#include "ui/capturescreen.h"

#include "app/launcher.h"
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainnotelist.h"
#include "app/notelistcontroller.h"
#include "app/signinwindow.h"
#include "app/stickynotelist.h"
#include "app/stickynoteform.h"
#include "editor/frameeditor.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "session/usersession.h"
#include "ui/datamodule.h"
#include "ui/decryptnoteform.h"
#include "ui/passwordform.h"
#include "ui/virtuallistbox.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace qx::app {

namespace {

// Runs the work on the next turn of the event loop after the widget's first
// paint.
class TAfterFirstPaint : public QObject {
public:
    TAfterFirstPaint(QWidget* widget, std::function<void()> work) : QObject(widget), fWork(std::move(work))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                fWork();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> fWork;
};

} // namespace

TMainShell::TMainShell(TUserSession* session, TUserStore* userStore)
    : fSession(session)
    , fUserStore(userStore)
{
    ChooseExportFolder = [](QWidget* owner) {
        const QString folder = QFileDialog::getExistingDirectory(owner, QStringLiteral("选择笔记导出位置"), FileDialogFolder());
        RememberFileDialogChoice(folder);
        return folder;
    };
}

TMainShell::~TMainShell()
{
    fLoginForm.reset();
    DestroyComponents();
}

TfrmLogin& TMainShell::LoginForm()
{
    if (!fLoginForm)
        fLoginForm = std::make_unique<TfrmLogin>(fUserStore);
    return *fLoginForm;
}

TLoginResult TMainShell::ExecuteLoginForm()
{
    if (!fUserStore)
        return {};
    TfrmLogin& form = LoginForm();
    if (form.isVisible()) {
        form.raise();
        form.activateWindow();
        return {};
    }
    return form.Execute();
}

TUnlockExit TMainShell::ExecuteUnlockForm(TNoteStore& noteStore)
{
    if (!fUserStore)
        return TUnlockExit::exitCancel;
    const std::optional<TfrmPasswordExitType> exit = ExecuteUnlockWindow(noteStore);
    if (!exit)
        return TUnlockExit::exitAlreadyShown;
    switch (*exit) {
    case qx::exitOk:
        return TUnlockExit::exitOk;
    case qx::exitChangeUser:
        return TUnlockExit::exitChangeUser;
    case qx::exitCancel:
        break;
    }
    return TUnlockExit::exitCancel;
}

TUserSession* TMainShell::session() const
{
    return fSession ? fSession : CurrentUserSession();
}

void TMainShell::CreateComponents()
{
    createWindows();
    connectEditorPanel();
    connectSessionCommands();
    // The sticky notes of the account: opened from the floating tool bar,
    // placed below it; they close, saving their notes, at sign-out and quit.
    fStickyNotes = std::make_unique<TStickyNoteList>();
    TStickyNoteList::SetInstance(fStickyNotes.get());
    QObject::connect(fStickyNotes.get(), &TStickyNoteList::openNoteInMainFormRequested, fMainController.get(),
                     &TdmMainController::OpenNote);
    connectExportAndPrint();

    fMainController->SetSession(session());
    fMainController->SetNoteListController(fNoteList.get());
    fMainController->SetMainForm(fMainForm.get());
    connectLock();
    connectFullScreen();
    fNoteList->Connect(*fMainController);
    connectNoteListCommands();
    connectSessionEvents();
}

void TMainShell::createWindows()
{
    DataModuleNote();
    fMainController = std::make_unique<TdmMainController>();
    fNoteListController = std::make_unique<TdmNoteListController>();
    fMainForm = std::make_unique<TfrmMain>(fMainController.get());
    dmMainController = fMainController.get();
    frmMain = fMainForm.get();

    auto* listBox = new TvgVirtualListBox;
    fMainForm->SetNoteListWidget(listBox);
    fNoteListController->SetNoteListControl(listBox);
    fNoteList = std::make_unique<TMainNoteList>(*fNoteListController, *listBox);

    // The editor panel on the right: title, category, tags, the editor frame
    // and the attachments of the note shown in the list.
    // Its editor page loads once the list has been drawn: the list is what
    // the user waits for at start-up. A note opened before loads the page
    // itself.
    fPanel = new TfrmNestedNoteEditor(nullptr, false);
    fMainForm->SetEditorWidget(fPanel);
    fEditor = fPanel->ContentEditorFrame();
    new TAfterFirstPaint(listBox->viewport(), [editor = QPointer<TFrameEditor>(fEditor)] {
        if (editor && !editor->HasNote())
            editor->EnsureInitialized();
    });
}

void TMainShell::connectEditorPanel()
{
    TfrmNestedNoteEditor* panel = fPanel;
    // No note (an empty item, the last note deleted, signing out): the
    // panel keeps what was typed and then shows nothing.
    fMainController->SetEditorPanel(panel);
    // A note opened from the search shows the search words marked.
    QObject::connect(fMainController.get(), &TdmMainController::searchTextHighlightRequested, panel,
                     [panel](const QString& text) { panel->ContentEditorFrame()->RefreshHighlighters(text); });
    // The editor's "全屏" is the main window's full screen.
    QObject::connect(fEditor, &TFrameEditor::OnFullScreen, fMainController.get(),
                     [c = fMainController.get()] { c->Execute(TMainCommand::FullScreen); });
    // A first note written: the welcome hint, once per account.
    QObject::connect(fEditor, &TFrameEditor::OnContentSaved, fMainController.get(),
                     [c = fMainController.get()] { c->ShowHintFirstNewNote(); });
    // The note shown removed for good by a sync: the panel lets it go, and
    // the status line must not go on describing it.
    QObject::connect(panel, &TfrmNestedNoteEditor::NoteGone, fMainController.get(),
                     [c = fMainController.get()] { c->ClearNoteStatus(); });
    QObject::connect(fMainForm.get(), &TfrmMain::currentNoteSaveRequested, panel, [panel] { panel->SaveCurrentNote(); });
}

void TMainShell::connectSessionCommands()
{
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
    InstallDeskCommands(*fMainController);
    TdmMainController* c = fMainController.get();
    QObject::connect(c, &TdmMainController::captureScreenRequested, c, [this, c] {
        CaptureScreenIntoCurrentNote(*c, [this] {
            QList<QWidget*> windows;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && (w == fMainForm.get() || qobject_cast<TfrmNoteEditor*>(w)))
                    windows << w;
            return windows;
        });
    });
    QObject::connect(c, &TdmMainController::updateWindowRequested, c, [c](bool found) { ShowUpdateWindow(*c, found); });
    QObject::connect(c, &TdmMainController::feedbackRequested, c, [] { ShowFeedbackWindow(); });
    QObject::connect(c, &TdmMainController::settingsRequested, c, [c] { ShowSettingsWindow(*c); });
    TfrmNoteEditor::CaptureHook() = [](QWidget* owner) { return CaptureScreenHook()({owner}); };
    TfrmNoteEditor::TrayBalloonHook() = [c = QPointer<TdmMainController>(fMainController.get())](
                                            const QString& title, const QString& text) {
        return c && c->ShowTrayBalloon(title, text);
    };
    TfrmNoteEditor::SyncButtonHook() = [c = QPointer<TdmMainController>(fMainController.get())](QAbstractButton* button,
                                                                                                 bool add) {
        if (!c)
            return;
        if (add)
            c->AddSyncAnimation(button, nullptr);
        else
            c->RemoveSyncAnimation(button);
    };
}

void TMainShell::connectExportAndPrint()
{
    TdmMainController* c = fMainController.get();
    // Export and print work on the account's notes through the editor's
    // export manager and print preview.
    QObject::connect(c, &TdmMainController::exportRequested, c,
                     [this](const std::shared_ptr<INoteListSource>& source) { exportNotes(source); });
    QObject::connect(c, &TdmMainController::printRequested, c, [this, panel = fPanel] {
        panel->SaveCurrentNote();
        const TNotePtr note = panel->Note();
        if (note && !panel->IsWaitingNotePassword())
            GetPrintController().PrintPreview(note, fMainForm.get(), panel->ContentEditorFrame()->GetPasswordSession());
    });
    // The recommended-software window, once; its links go where every other
    // address goes.
    QObject::connect(c, &TdmMainController::recommendedSoftwareRequested, c, [c = QPointer<TdmMainController>(c)] {
        TfrmDravoFeatures::Show([c](const QString& url) {
            if (c)
                c->OpenUrl(url);
            else
                ShellOpen(url);
        });
    });
}

void TMainShell::connectFullScreen()
{
    TfrmNestedNoteEditor* panel = fPanel;
    // Full screen is the note's text alone: the attachment panel goes too,
    // and comes back as it was.
    QObject::connect(&fMainController->Logic(), &TMainControllerLogic::fullScreenChanged, fPanel,
                     [panel, shown = std::make_shared<bool>(true)](bool on) {
                         if (on) {
                             *shown = panel->ShowAttachments();
                             panel->SetShowAttachments(false);
                         } else {
                             panel->SetShowAttachments(*shown);
                         }
                     });
}

void TMainShell::connectNoteListCommands()
{
    // The list's "在新窗口打开" (also double click and Enter) and "加密..."
    // stay disabled until these are connected.
    TdmNoteListController* lc = fNoteListController.get();
    QObject::connect(lc, &TdmNoteListController::openInNewWindowRequested, lc, [this](const TNotePtr& note) {
        TUserSession* s = session();
        if (!note || !s || !s->NoteStore())
            return;
        // The window reads the note from the store: what the main editor
        // holds of it goes there first.
        if (fPanel)
            fPanel->SaveCurrentNote();
        TfrmNoteEditor::OpenNote(note, s->NoteStore(), s->SyncAgent());
    });
    QObject::connect(lc, &TdmNoteListController::encryptOrDecryptRequested, lc, [panel = fPanel] {
        if (panel)
            panel->actEncryptOrDecryptNote()->trigger();
    });
}

void TMainShell::connectSessionEvents()
{
    if (TUserSession* s = session()) {
        // Signed out: the editor shows nothing.
        fLogOutHandler = s->OnLogOut().Add([panel = fPanel](void*) { panel->SaveCurrentNote(); });
        // Quitting: the open sticky notes save their edits while the event
        // loop still runs.
        fBeforeQuitHandler = s->OnBeforeQuit().Add([this](void*) {
            if (fStickyNotes)
                fStickyNotes->SaveAndCloseAll();
        });
    }
}

void TMainShell::exportNotes(const std::shared_ptr<INoteListSource>& source)
{
    TUserSession* s = session();
    if (!source || !s || !s->NoteStore() || !ChooseExportFolder)
        return;
    const QString folder = ChooseExportFolder(fMainForm.get());
    if (folder.isEmpty())
        return;
    std::erase_if(fExports, [](const auto& e) { return e->PendingAttachmentCount() == 0; });
    auto exporter = std::make_unique<TNoteExportManager>(*s->NoteStore());
    exporter->SetOutputDir(folder);
    exporter->SetLockedNoteReader([this](const TNotePtr& note) -> std::optional<QString> {
        const TUserPtr user = CurrentUser();
        if (!user)
            return std::nullopt;
        return AskNoteContent(note, user->GetUserID(), fMainForm.get());
    });
    exporter->AddNoteList(*source);
    TNoteExportManager& run = *exporter;
    fExports.push_back(std::move(exporter));
    // Locked notes left out are named even when a later note failed.
    const auto tellSkipped = [this, &run] {
        const QString skipped = TNoteExportManager::SkippedNotesMessage(run.SkippedNotes());
        if (!skipped.isEmpty() && fMainController)
            fMainController->ShowBalloonHint(QStringLiteral("提示"), skipped);
    };
    try {
        run.Execute();
    } catch (...) {
        tellSkipped();
        throw;
    }
    tellSkipped();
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
    if (!fToolbar) {
        fToolbar = new TfrmFloatingToolbar;
        SetFloatingToolbar(fToolbar);
        ConnectFloatingToolbar(*fMainController, *fToolbar, fStickyNotes.get());
    }
    TfrmFloatingToolbar* bar = fToolbar;
    bar->LoadLayoutSet();
    if (SystemSettings().ShowToolbarForm) {
        bar->show();
        bar->CheckAutoHide();
        bar->update();
    }
    bar->StartDownloadApplications();
}

void TMainShell::ConnectFloatingToolbar(TdmMainController& controller, TfrmFloatingToolbar& bar,
                                        TStickyNoteList* stickyNotes)
{
    TdmMainController* c = &controller;
    TfrmFloatingToolbar* b = &bar;
    // What the bar must have answered.
    TfrmFloatingToolbar::Hooks& h = bar.GetHooks();
    h.ValidatePermissions = [c = QPointer<TdmMainController>(c)](bool showUI) {
        return c && (!c->GetHooks().ValidatePermissions || c->GetHooks().ValidatePermissions(showUI));
    };
    h.NoteStore = [c = QPointer<TdmMainController>(c)]() -> TNoteStore* { return c ? c->Logic().NoteStore() : nullptr; };
    h.HotKeyText = [](const QString& name) {
        const TSystemSettings& s = SystemSettings();
        if (name == QLatin1String("NewNote"))
            return s.HotKeyNewNote;
        if (name == QLatin1String("CaptureScreen"))
            return s.HotKeyCaptureScreen;
        if (name == QLatin1String("Search"))
            return s.HotKeySearch;
        if (name == QLatin1String("ShowQxNote"))
            return s.HotKeyShowQxNote;
        return QString();
    };
    bar.UpdateHotKeyHint();

    // Its buttons and menu run the main controller's commands.
    const auto run = [c](TMainCommand command) { return [c, command] { c->Execute(command); }; };
    QObject::connect(b, &TfrmFloatingToolbar::syncRequested, c, run(TMainCommand::Sync));
    QObject::connect(b, &TfrmFloatingToolbar::captureScreenRequested, c, run(TMainCommand::CaptureScreen));
    QObject::connect(b, &TfrmFloatingToolbar::settingsRequested, c, run(TMainCommand::Settings));
    QObject::connect(b, &TfrmFloatingToolbar::aboutRequested, c, run(TMainCommand::About));
    QObject::connect(b, &TfrmFloatingToolbar::exitRequested, c, run(TMainCommand::Exit));
    QObject::connect(b, &TfrmFloatingToolbar::mainFormShowRequested, c, &TdmMainController::ShowMainForm);
    QObject::connect(b, &TfrmFloatingToolbar::recentNotesShowRequested, c, [c] {
        c->ShowMainForm();
        if (c->MainForm())
            c->MainForm()->ShowRecentNotes();
    });
    // The main window comes forward; it keeps its own selection.
    QObject::connect(b, &TfrmFloatingToolbar::noteOpenRequested, c, [c](const TNotePtr&) { c->ShowMainForm(); });
    QObject::connect(b, &TfrmFloatingToolbar::urlOpenRequested, c, &TdmMainController::OpenUrl);
    QObject::connect(c, &TdmMainController::floatingToolBarToggleRequested, b, &TfrmFloatingToolbar::ToggleShown);
    controller.GetHooks().FloatingToolBarVisible = [b = QPointer<TfrmFloatingToolbar>(b)] { return b && b->isVisible(); };

    // Sticky notes open below the bar.
    if (stickyNotes) {
        TStickyNoteList* list = stickyNotes;
        QObject::connect(b, &TfrmFloatingToolbar::notePinRequested, list,
                         [list, b](const TNotePtr& note) { list->PinNote(note, b->frameGeometry()); });
        QObject::connect(b, &TfrmFloatingToolbar::stickyNoteNewRequested, list,
                         [list, b] { list->NewStickyNote(b->frameGeometry()); });
        QObject::connect(b, &TfrmFloatingToolbar::stickyNotesCloseAllRequested, list, &TStickyNoteList::CloseAllStickNotes);
        QObject::connect(list, &TStickyNoteList::toolbarPopupsCloseRequested, b, &TfrmFloatingToolbar::CloseAllPopups);
    }

    // The preview beside the pop-ups' items shows notes of the account.
    auto* preview = new TToolbarPreview(bar, h.NoteStore);
    QObject::connect(b, &TfrmFloatingToolbar::previewShowRequested, preview, &TToolbarPreview::Show);
    QObject::connect(b, &TfrmFloatingToolbar::previewHideRequested, preview, &TToolbarPreview::Hide);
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
    if (fToolbar)
        fToolbar->SaveLayoutSet();
    if (fStickyNotes)
        fStickyNotes->SaveAndCloseAll();
    if (fMainForm)
        fMainForm->SaveLastLayout();
}

void TMainShell::connectLock()
{
    TUserSession* s = session();
    if (s) {
        // First what was typed goes into the notes; then every window of the
        // client reacts to the lock (the theme module hides and shows them).
        fLockReactionHandler = s->OnLockStatusChanged().Add([this, s](void*) {
            const bool locked = s->IsLocked();
            if (locked)
                TFrameEditor::GetEditorFrames().SaveAll();
            if (fMainController)
                fMainController->LockStatusChanged(locked);
        });
    }
    QPointer<TdmMainController> c(fMainController.get());
    DataModuleNote().SetTrayIconPictureHandler([c](int picture) {
        if (c)
            c->SetTrayLocked(picture == 1);
    });
    DataModuleNote().ConnectSession(s);
}

void TMainShell::disconnectLock()
{
    if (fLockReactionHandler && session())
        session()->OnLockStatusChanged().Remove(fLockReactionHandler);
    fLockReactionHandler = 0;
    DataModuleNote().ConnectSession(nullptr);
    DataModuleNote().SetTrayIconPictureHandler({});
}

void TMainShell::DestroyComponents()
{
    disconnectLock();
    if (fLogOutHandler && session()) {
        session()->OnLogOut().Remove(fLogOutHandler);
        fLogOutHandler = 0;
    }
    if (fBeforeQuitHandler && session()) {
        session()->OnBeforeQuit().Remove(fBeforeQuitHandler);
        fBeforeQuitHandler = 0;
    }
    // The bar goes before the sticky notes it opens.
    delete fToolbar.data();
    fStickyNotes.reset();
    if (fMainController) {
        fMainController->InitializeSyncManager(nullptr);
        fMainController->SetNoteListController(nullptr);
    }
    if (fMainForm)
        fMainForm->SetTerminating();
    delete TfrmDravoFeatures::Current();
    fExports.clear();
    if (fNoteListController) {
        fNoteListController->SetNoteListControl(nullptr);
        // Search results are the main window's: the list lets go of them
        // before the window goes, or freeing it would reach a freed list.
        fNoteListController->InitializeNoteListSource(nullptr);
    }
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
    if (!s)
        return;
    ShowAccount(s->NoteStore(), s->SyncAgent());
    if (fMainController && fStickyNotes)
        fStickyNotes->SetNoteStore(s->NoteStore());
}

void TMainShell::ShowAccount(TNoteStore* store, TSyncAgentBase* syncAgent)
{
    if (!fMainController)
        return;
    if (fPanel)
        fPanel->InitializeData(store, syncAgent);
    fMainController->InitializeData(store);
}

void TMainShell::ReleaseData()
{
    // What the editors hold is written before the store goes.
    if (fStickyNotes) {
        fStickyNotes->SaveAndCloseAll();
        fStickyNotes->SetNoteStore(nullptr);
    }
    // Exports hold the store that goes.
    fExports.clear();
    if (fPanel) {
        fPanel->SaveCurrentNote();
        fPanel->EditNote(nullptr);
        fPanel->InitializeData(nullptr, nullptr);
    }
    if (fMainController)
        fMainController->InitializeData(nullptr);
    // Whatever else still shows a note of the store that closes lets go of
    // it now, whichever way the account signs out: note windows (one closed
    // just before waits to be freed) save and go, the tool bar's preview and
    // any sticky note outside the list let go of it.
    const QList<TfrmNoteEditor*> noteWindows = TfrmNoteEditor::OpenWindows();
    for (auto it = noteWindows.crbegin(); it != noteWindows.crend(); ++it) {
        QPointer<TfrmNoteEditor> window(*it);
        window->close();
        delete window.data();
    }
    if (TUserSession* s = session())
        TfrmFloatingEditor::ReleaseStore(s->NoteStore());
}

void TMainShell::ChangeUser()
{
    if (fMainController)
        fMainController->LogOut();
}

} // namespace qx::app
