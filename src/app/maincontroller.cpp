#include "app/maincontroller.h"

#include "ui/userinfoform.h"

#include "editor/frameeditor.h"
#include "editor/nestednoteeditorform.h"
#include "editor/noteeditorform.h"

#include "app/mainform.h"
#include "app/stickynoteform.h"
#include "app/floatingtoolbarform.h"
#include "app/maintray.h"
#include "app/navigationtree.h"
#include "app/unlockprompt.h"
#include "ui/aboutform.h"
#include "ui/changepasswordform.h"
#include "ui/confirmationform.h"
#include "ui/helpersearch.h"
#include "ui/hintfirstnewnotebuttonform.h"
#include "ui/hintfirstnewnoteform.h"
#include "ui/msghintform.h"
#include "controllers/mainlayout.h"
#include "core/logging.h"
#include "core/utils.h"
#include "model/baselogic.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "sync/syncbase.h"
#include "ui/datamodule.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

namespace qx {

QPointer<TdmMainController> dmMainController;

namespace {

std::function<QPixmap(const QString&)>& pictureProvider()
{
    static std::function<QPixmap(const QString&)> provider;
    return provider;
}

} // namespace

QPixmap MainPicture(const QString& name)
{
    if (pictureProvider()) {
        const QPixmap p = pictureProvider()(name);
        if (!p.isNull())
            return p;
    }
    return DataModuleNote().Picture(name);
}

void SetMainPictureProvider(std::function<QPixmap(const QString&)> provider)
{
    pictureProvider() = std::move(provider);
}

TdmMainController::TdmMainController(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("dmMainController"));
    fLogic.SetView(this);
    createActions();
    createTray();
    createMenus();
    // The theme's pictures load after the controller is made and change
    // with the theme.
    ApplyPictures();
    connect(&DataModuleNote(), &TDataModuleNote::ThemeChanged, this, &TdmMainController::ApplyPictures);

    // The dialogs of the window layer; tests and the shell may replace them.
    fHooks.Confirm = [this](const QString& title, const QString& message, bool& dontAskAgain) {
        TfrmConfirm dialog(fMainForm);
        dialog.SetvgCaption(title);
        dialog.setWindowTitle(title);
        dialog.SetMessage(message);
        dialog.SetKeepSilent(false);
        const bool ok = dialog.ShowModal() == mrOk;
        dontAskAgain = dialog.KeepSilent();
        return ok;
    };
    fHooks.AskLocalPassword = [this](QString& oldPassword, QString& newPassword) {
        TfrmChangePassword dialog(fLogic.NoteStore(), fMainForm);
        if (dialog.ShowModal() != mrOk)
            return false;
        oldPassword = dialog.OldPassword();
        newPassword = dialog.NewPassword();
        return true;
    };
    fHooks.ShowAbout = [this] {
        TfrmAbout about(fMainForm);
        about.ShowModal();
    };
    TfrmAbout::SetOpenHomepageHandler([this] { Execute(TMainCommand::OpenHomepage); });

    TMainTimers& t = fLogic.Timers();
    connect(&t.SyncIfNoAutoSync, &QTimer::timeout, this, [this] { fLogic.Execute(TMainCommand::Sync); });
    connect(&t.AutoSync, &QTimer::timeout, this, [this] {
        // A locked account's start-up sync waits for the unlock rather than
        // asking for the password by itself (or being dropped while the
        // unlock window shows).
        if (fHooks.IsLocked && fHooks.IsLocked()) {
            fSyncAfterUnlock = true;
            return;
        }
        fLogic.Execute(TMainCommand::Sync);
    });
    connect(&t.CheckUpdate, &QTimer::timeout, this, [this] {
        if (fHooks.CheckForUpdate && !fUpdateChecker.HasHook())
            fUpdateChecker.SetCheckHook(fHooks.CheckForUpdate);
        fUpdateChecker.Start();
    });
    connect(&fUpdateChecker, &TUpdateChecker::finished, this, [this](bool found) {
        if (found)
            Q_EMIT updateWindowRequested(true);
    });
    connect(&t.DelayCaptureScreen, &QTimer::timeout, this, [this] {
        if (fHooks.ValidatePermissions && !fHooks.ValidatePermissions(true))
            return;
        Q_EMIT captureScreenRequested();
    });
    connect(&t, &TMainTimers::refreshUI, this, [this] {
        if (fMainForm)
            fMainForm->update();
    });
    connect(&fLogic, &TMainControllerLogic::commandStateChanged, this, &TdmMainController::UpdateActions);
    connect(&fLogic, &TMainControllerLogic::foldChanged, this, [this](bool folded) {
        if (fMainForm)
            fMainForm->ApplyFoldState(folded);
    });
    connect(qApp, &QApplication::focusChanged, this, &TdmMainController::UpdateActions);
    t.Start();
}

TdmMainController::~TdmMainController()
{
    TfrmAbout::SetOpenHomepageHandler(nullptr);
    fLogic.InitializeSyncManager(nullptr);
}

// ------------------------------------------------------------ actions

void TdmMainController::createActions()
{
    for (const TMainCommandInfo& info : MainCommands()) {
        if (info.Command == TMainCommand::DeleteNotes)
            continue; // the note list's own action
        auto* a = new QAction(info.Caption, this);
        a->setObjectName(info.Name);
        const TMainCommand command = info.Command;
        connect(a, &QAction::triggered, this, [this, command] { Execute(command); });
        fActions.insert(command, a);
    }
    fActions[TMainCommand::Feedback]->setToolTip(QStringLiteral("意见反馈"));
    UpdateActions();
}

void TdmMainController::ApplyPictures()
{
    fActions[TMainCommand::NewCategory]->setIcon(QIcon(MainPicture(QStringLiteral("bmpNew_Category"))));
    fActions[TMainCommand::OpenQxNote]->setIcon(QIcon(MainPicture(QStringLiteral("bmpLogoIcon"))));
    fActions[TMainCommand::Settings]->setIcon(QIcon(MainPicture(QStringLiteral("bmpSettings"))));
    fTray->ApplyPictures();
    fSyncButtons.ApplyPictures();
}

void TdmMainController::UpdateActions()
{
    TMainCommandState state = fLogic.CommandState();
    if (fHooks.FloatingToolBarVisible)
        state.FloatingToolBarVisible = fHooks.FloatingToolBarVisible();
    for (auto it = fActions.begin(); it != fActions.end(); ++it) {
        it.value()->setEnabled(IsCommandEnabled(it.key(), state));
        it.value()->setText(CommandCaption(it.key(), state));
    }
}

void TdmMainController::Execute(TMainCommand command)
{
    UpdateActions();
    if (QAction* a = fActions.value(command); a && !a->isEnabled())
        return;
    if (command == TMainCommand::DeleteNotes && !fLogic.IsEnabled(command))
        return;
    // The bubble has done its work once the user makes a note.
    if (command == TMainCommand::NewNote)
        HideHintFirstNewNoteButton();
    try {
        if (fLogic.Execute(command))
            return;
        switch (command) {
        case TMainCommand::SearchNotes:
            if (fMainForm) {
                fMainForm->activateWindow();
                fMainForm->edtSearch()->setFocus(Qt::ShortcutFocusReason);
            }
            break;
        case TMainCommand::ExportCategory:
            // Any item with a list of notes: a category, a tag, a filter.
            if (const auto source = fLogic.NavigationSource())
                Q_EMIT exportRequested(source);
            break;
        case TMainCommand::Print:
        case TMainCommand::Print2:
            Q_EMIT printRequested();
            break;
        case TMainCommand::SetTitleMode: {
            int mode = UserSettings().TitleMode;
            if (mode == 0 || mode == 1)
                mode = 1 - mode;
            setTitleMode(mode);
            break;
        }
        case TMainCommand::FullScreen:
            if (fMainForm)
                fMainForm->SetFullScreen(!fMainForm->InFullScreen());
            break;
        case TMainCommand::ExitFullScreen:
            if (fMainForm)
                fMainForm->SetFullScreen(false);
            break;
        case TMainCommand::OpenQxNote:
        case TMainCommand::Unlock:
            ShowMainForm();
            break;
        case TMainCommand::Exit:
            Quit();
            break;
        case TMainCommand::Settings:
            if (!fHooks.ValidatePermissions || fHooks.ValidatePermissions(true))
                Q_EMIT settingsRequested();
            break;
        case TMainCommand::ShowFloatingToolBar:
            Q_EMIT floatingToolBarToggleRequested();
            break;
        case TMainCommand::About:
            if (fHooks.ShowAbout)
                fHooks.ShowAbout();
            break;
        case TMainCommand::CaptureScreen:
            if (!fHooks.ValidatePermissions || fHooks.ValidatePermissions(true))
                fLogic.Timers().DelayCaptureScreen.start();
            break;
        case TMainCommand::ChangeUser:
            LogOut();
            break;
        case TMainCommand::CheckUpdates:
            // The user asked: the window opens at once and checks by itself
            // in the background, so that "up to date" and a failure are
            // said as well as a new version.
            Q_EMIT updateWindowRequested(false);
            break;
        case TMainCommand::OpenLogFile:
            openLogFile();
            break;
        case TMainCommand::ChangePassword:
            ChangeLocalPassword();
            break;
        case TMainCommand::Lock:
            Lock();
            break;
        case TMainCommand::Feedback:
            Q_EMIT feedbackRequested();
            break;
        case TMainCommand::ShowDravoFeatures:
            Q_EMIT recommendedSoftwareRequested();
            break;
        case TMainCommand::DeleteNotes:
            if (fLogic.NoteList())
                fLogic.NoteList()->DeleteSelectedNotes();
            break;
        case TMainCommand::OpenHomepage:
            OpenUrl(QStringLiteral("https://www.quexa.example/"));
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        AppLogFormat(LogLevel::Error, QStringLiteral("Command %s failed: %s"), CommandInfo(command).Name,
                     QString::fromUtf8(e.what()));
        ShowBalloonHint(QStringLiteral("Quexa"), QString::fromUtf8(e.what()));
    }
    UpdateActions();
}

void TdmMainController::setTitleMode(int mode)
{
    UserSettings().TitleMode = mode;
    if (UserSettings().IniFileFactory())
        UserSettings().Save();
    if (fMainForm)
        fMainForm->ApplyTitleMode(mode);
    // The pop-up of the other mode's avatar has nothing left to point at.
    if (TfrmUserInfo* popup = UserInfoForm())
        popup->close();
    UpdateActions();
}

void TdmMainController::openLogFile()
{
    const QString file = LogFileName().trimmed();
    if (file.isEmpty())
        return;
    // The file manager opens the log's folder; the file itself is the
    // newest one there.
    const QFileInfo info(file);
    ShellOpen(info.exists() ? info.absolutePath() : file);
}

// ------------------------------------------------------------ menus and tray

void TdmMainController::createMenus()
{
    const auto menu = [this](const char* name, std::initializer_list<TMainCommand> commands) {
        auto* m = new QMenu;
        m->setObjectName(QString::fromLatin1(name));
        m->setMinimumWidth(188);
        for (TMainCommand c : commands) {
            if (c == TMainCommand::DeleteNotes) // stands for a line here
                m->addSeparator();
            else
                m->addAction(fActions.value(c));
        }
        connect(m, &QMenu::aboutToShow, this, &TdmMainController::UpdateActions);
        connect(this, &QObject::destroyed, m, &QObject::deleteLater);
        return m;
    };
    using C = TMainCommand;
    const C line = C::DeleteNotes;
    fMenuCategory = menu("MenuPopupNavigation", {C::NewCategory, C::NewNote, line, C::RenameCategory, C::DeleteCategory,
                                                 C::ExportCategory, line, C::CopyCategoryUrl, C::OpenCategoryPublicUrl});
    fMenuTrash = menu("MenuPopupTrash", {C::EmptyTrash, line, C::RestoreAll});
    fMenuTag = menu("MenuPopupTag", {C::DeleteTag});
    fMenuAccount = menu("MenuPopupAccount", {C::ChangeUser});
    fMenuMain = menu("MenuPopupMain", {C::Settings});
    // Two plain items: the fold item's caption does not follow the state.
    QAction* fold = fMenuMain->addAction(QStringLiteral("折叠 F9"));
    connect(fold, &QAction::triggered, this, [this] { fLogic.SetFolded(!fLogic.Folded()); });
    QAction* full = fMenuMain->addAction(QStringLiteral("全屏 F11"));
    connect(full, &QAction::triggered, this, [this] { Execute(TMainCommand::FullScreen); });
    for (C c : {C::SetTitleMode, line, C::Lock, C::ChangePassword, C::ChangeUser, line, C::Feedback, C::CheckUpdates,
                C::About, line, C::Exit}) {
        if (c == line)
            fMenuMain->addSeparator();
        else
            fMenuMain->addAction(fActions.value(c));
    }
    fTray->SetMenus(menu("MenuPopupTray", {C::OpenQxNote, line, C::CaptureScreen, line, C::Settings,
                                           C::ShowFloatingToolBar, C::Lock, C::OpenLogFile, line, C::About, line, C::Exit}),
                    menu("MenuPopupTrayLocked", {C::Unlock, line, C::About, line, C::Exit}));
}

void TdmMainController::createTray()
{
    fTray = new TMainTray(fLogic.Timers().CloseTrayMenu, this);
    connect(fTray, &TMainTray::openRequested, this, [this] { Execute(TMainCommand::OpenQxNote); });
    connect(fTray, &TMainTray::menuRequested, this, [this] { fTray->PopupMenu(TrayMenu()); });
    fUnlockPrompt = new TUnlockPrompt(*fTray, [this] { return fHooks.IsLocked && fHooks.IsLocked(); }, this);
    // Cancelling brings the window back (from ShowMainForm): with no tray it
    // is the only way back to a locked client.
    connect(fUnlockPrompt, &TUnlockPrompt::unlockRequested, this, &TdmMainController::ShowMainForm);
}

QMenu* TdmMainController::MenuTray() const
{
    return fTray->Menu(false);
}

QMenu* TdmMainController::MenuTrayLocked() const
{
    return fTray->Menu(true);
}

QMenu* TdmMainController::TrayMenu() const
{
    return fTray->Menu(fHooks.IsLocked && fHooks.IsLocked());
}

QSystemTrayIcon* TdmMainController::TrayIcon() const
{
    return fTray->Icon();
}

bool TdmMainController::TrayLocked() const
{
    return fTray->Locked();
}

bool TdmMainController::ShowTrayBalloon(const QString& title, const QString& message)
{
    return fTray->ShowBalloon(title, message);
}

void TdmMainController::ShowBalloonHint(const QString& title, const QString& message)
{
    if (fTray->ShowBalloon(title, message))
        return;
    // Many desktops have no tray: a failed command or a skipped note would
    // go unsaid. The message shows over the main window for as long instead.
    TfrmMsgHint::ShowHint(fMainForm, message, 5000);
}

// ------------------------------------------------------------ sync buttons

void TdmMainController::AddSyncAnimation(QAbstractButton* button, QLabel* image)
{
    fSyncButtons.Add(button, image);
}

void TdmMainController::RemoveSyncAnimation(QAbstractButton* button)
{
    fSyncButtons.Remove(button);
}

void TdmMainController::ShowSyncStatus(const TSyncStatusView& view)
{
    fSyncButtons.Show(view);
    if (fMainForm)
        fMainForm->ShowSyncStatusImage(view);
    Q_EMIT syncStatusShown(view.Hint);
}

void TdmMainController::SetSyncStatusLine(const QString& text)
{
    if (fMainForm)
        fMainForm->txtStatus(4)->setText(text);
}

// ------------------------------------------------------------ wiring

void TdmMainController::SetMainForm(TfrmMain* form)
{
    fMainForm = form;
    if (!form)
        return;
    form->tvNavigation()->SetLogic(&fLogic);
    form->tvNavigation()->ItemDelegate()->SetPictureProvider([](const QString& n) { return MainPicture(n); });
    connect(form->tvNavigation(), &TNavigationTreeView::itemMenuRequested, this,
            [this](const QModelIndex& index, const QPoint& pos) {
                UpdateActions();
                const auto& nav = fLogic.Navigation();
                if (const TCategoryPtr c = nav.CategoryOf(index))
                    fMenuCategory->popup(pos);
                else if (nav.NameOf(index) == QLatin1String("tviTrash"))
                    fMenuTrash->popup(pos);
                else if (nav.TagOf(index))
                    fMenuTag->popup(pos);
            });
    const auto bind = [this](QAbstractButton* b, TMainCommand c) {
        if (b)
            connect(b, &QAbstractButton::clicked, this, [this, c] { Execute(c); });
    };
    bind(form->btnNewNote(), TMainCommand::NewNote);
    bind(form->findChild<QToolButton*>(QStringLiteral("btnTitleNewNote")), TMainCommand::NewNote);
    bind(form->findChild<QToolButton*>(QStringLiteral("btnCaptureScreen")), TMainCommand::CaptureScreen);
    bind(form->findChild<QToolButton*>(QStringLiteral("btnTitleCapture")), TMainCommand::CaptureScreen);
    bind(form->findChild<QToolButton*>(QStringLiteral("btnPrint")), TMainCommand::Print);
    bind(form->findChild<QToolButton*>(QStringLiteral("btnTitlePrint")), TMainCommand::Print2);
    bind(form->btnSync(), TMainCommand::Sync);
    bind(form->btnTitleSync(), TMainCommand::Sync);
    bind(form->findChild<QToolButton*>(QStringLiteral("btnNewCategory")), TMainCommand::NewCategory);
    bind(form->findChild<QToolButton*>(QStringLiteral("btnFeedBack")), TMainCommand::Feedback);
    if (QToolButton* menuButton = form->findChild<QToolButton*>(QStringLiteral("btnSystemMenu")))
        connect(menuButton, &QToolButton::clicked, this, [this, menuButton] {
            UpdateActions();
            fMenuMain->popup(menuButton->mapToGlobal(QPoint(0, menuButton->height())));
        });
    // Minimized with its button: a sync that is due starts.
    connect(form->btnMin(), &QAbstractButton::clicked, this, [this] { fLogic.CheckAutoSync(); });
    // Hidden (closed to the tray, locked, a capture): its menus and panels
    // do not stay behind on the desktop.
    form->installEventFilter(this);
    AddSyncAnimation(form->btnSync(), form->imgStatus());
    AddSyncAnimation(form->btnTitleSync(), nullptr);
    form->addActions(fActions.values());
}

void TdmMainController::PrepareMainForm(bool show)
{
    if (!fMainForm)
        return;
    fMainForm->ApplyTitleMode(UserSettings().TitleMode);
    UpdateActions();
    if (show)
        fMainForm->DisplayMainForm();
}

void TdmMainController::InitializeData(TNoteStore* store)
{
    // A sync held back for another account's unlock is not this one's.
    fSyncAfterUnlock = false;
    // The tree first: the window's saved layout folds its items.
    fLogic.InitializeData(store);
    if (fMainForm && store)
        fMainForm->InitializeData();
    if (fLogic.SyncAgent())
        fLogic.SyncAgent()->SetAutoDownloadAttachments(UserSettings().AutoDownloadAttachments);
    UpdateActions();
}

void TdmMainController::InitializeSyncManager(TSyncAgentBase* agent)
{
    fLogic.InitializeSyncManager(agent);
}

void TdmMainController::ShowMainForm()
{
    const bool wasLocked = fHooks.IsLocked && fHooks.IsLocked();
    if (fHooks.ValidatePermissions && !fHooks.ValidatePermissions(true)) {
        fUnlockPrompt->Schedule();
        return;
    }
    if (!fMainForm)
        return;
    // The unlock gave back the windows that were open, stacked as they
    // were: a main window among them stays where it stood.
    if (wasLocked && fMainForm->isVisible()) {
        fMainForm->ForceRefreshUI();
        return;
    }
    fMainForm->DisplayMainForm();
}

void TdmMainController::OpenNote(const TNotePtr&, bool)
{
    ShowMainForm();
}

void TdmMainController::Quit()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        w->hide();
    if (fMainForm) {
        if (fEditorPanel)
            fEditorPanel->SaveCurrentNote();
        fMainForm->SetTerminating();
    }
    if (fHooks.Quit)
        fHooks.Quit();
    else
        QCoreApplication::quit();
}

void TdmMainController::LogOut()
{
    for (QMenu* m : {fMenuCategory, fMenuTrash, fMenuTag, fMenuAccount, fMenuMain, MenuTray(), MenuTrayLocked()})
        m->close();
    // Note windows show the account's notes and hold its store: closing saves
    // them, and they go now, before the store does.
    const QList<TfrmNoteEditor*> noteWindows = TfrmNoteEditor::OpenWindows();
    for (auto it = noteWindows.crbegin(); it != noteWindows.crend(); ++it) {
        QPointer<TfrmNoteEditor> window(*it);
        window->close();
        delete window.data();
    }
    // Every other window of the account closes too (the update, feedback and
    // recommended-software windows, the user-information pop-up), last
    // opened first. The main window stays, and so do the tool bar (it shows
    // nothing of the account), windows that belong to another one (its
    // pop-ups, the preview) and the sticky notes, which the shell saves and
    // closes as the account's stores close.
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        QWidget* w = *it;
        if (w == fMainForm.data() || !w->isVisible() || w->parentWidget() || w->windowType() == Qt::Popup ||
            qobject_cast<TfrmFloatingToolbar*>(w) || qobject_cast<TfrmStickyNote*>(w))
            continue;
        w->close();
    }
    if (fMainForm) {
        fMainForm->showMinimized();
        fLogic.CheckAutoSync();
    }
    if (fHooks.LogOut)
        fHooks.LogOut();
}

void TdmMainController::ChangeLocalPassword()
{
    TNoteStore* store = fLogic.NoteStore();
    if (!store || !fHooks.AskLocalPassword)
        return;
    QString oldPassword, newPassword;
    if (!fHooks.AskLocalPassword(oldPassword, newPassword))
        return;
    store->ChangeLocalPassword(oldPassword, newPassword);
}

void TdmMainController::Lock()
{
    TNoteStore* store = fLogic.NoteStore();
    if (store && (!fHooks.ValidatePermissions || fHooks.ValidatePermissions(true)) &&
        !store->NeedValidateLocalPassword()) {
        // The password is asked for with the notes out of sight.
        if (fMainForm)
            fMainForm->hide();
        ChangeLocalPassword();
    }
    // Without a password there is nothing to unlock with: nothing is locked.
    // The lock itself hides the main window with the others, so that the
    // unlock gives it back in its place among them.
    if (store && store->NeedValidateLocalPassword() && fHooks.Lock) {
        fHooks.Lock();
        fUnlockPrompt->Schedule();
        return;
    }
    if (fMainForm)
        fMainForm->hide();
}

bool TdmMainController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && watched == fMainForm.data()) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
                menu->close();
        if (QWidget* panel = fMainForm->pnlUserInfo())
            panel->hide();
        if (TfrmUserInfo* popup = UserInfoForm())
            popup->close();
    }
    return QObject::eventFilter(watched, event);
}

void TdmMainController::LockStatusChanged(bool locked)
{
    if (locked || !fSyncAfterUnlock)
        return;
    fSyncAfterUnlock = false;
    fLogic.Timers().AutoSync.start(MainTimerIntervals::AutoSync);
}

void TdmMainController::SetTrayLocked(bool locked)
{
    fTray->SetLocked(locked);
}

void TdmMainController::ApplySettings()
{
    if (fLogic.SyncAgent())
        fLogic.SyncAgent()->SetAutoDownloadAttachments(UserSettings().AutoDownloadAttachments);
}

// ------------------------------------------------------------ IMainView

bool TdmMainController::TreeHasFocus() const
{
    return fMainForm && QApplication::focusWidget() == fMainForm->tvNavigation();
}

bool TdmMainController::ShiftDown() const
{
    return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier;
}

bool TdmMainController::Confirm(const QString& title, const QString& message, bool& dontAskAgain)
{
    return fHooks.Confirm ? fHooks.Confirm(title, message, dontAskAgain) : false;
}

void TdmMainController::EditCategoryInPlace(const QModelIndex& index)
{
    if (!fMainForm || !index.isValid())
        return;
    TNavigationTreeView* tree = fMainForm->tvNavigation();
    tree->scrollTo(index);
    tree->setFocus();
    tree->edit(index);
}

void TdmMainController::ShowNoteStatus(const TNoteStatusTexts& texts)
{
    if (fMainForm)
        fMainForm->ShowNoteStatus(texts);
}

void TdmMainController::ClearNoteStatus()
{
    if (fMainForm)
        fMainForm->ClearNoteStatus();
}

void TdmMainController::SetEditorPanel(TfrmNestedNoteEditor* panel)
{
    fEditorPanel = panel;
}

void TdmMainController::EditNote(const TNotePtr& note)
{
    if (fEditorPanel && !fEditorPanel->EditNote(note)) {
        // The note shown could not be saved: its row and status come back,
        // nothing else is shown until it is saved or its changes discarded.
        const TNotePtr shown = EditingNote();
        if (shown) {
            if (fLogic.NoteList())
                fLogic.NoteList()->MarkShownNote(shown);
            ShowNoteStatus(NoteStatusTexts(*shown));
        }
        return;
    }
    fEditingNote = note;
}

TNotePtr TdmMainController::EditingNote() const
{
    return fEditorPanel ? fEditorPanel->Note() : fEditingNote;
}

void TdmMainController::FocusEditor()
{
    // A new note is typed into at once: the keys go to the page, which
    // takes them once it is in edit mode.
    if (fEditorPanel) {
        fEditorPanel->ContentEditorFrame()->SetFocus();
        return;
    }
    if (fMainForm && fMainForm->EditorWidget())
        fMainForm->EditorWidget()->setFocus();
}

void TdmMainController::HighlightSearchText(const QString& text)
{
    Q_EMIT searchTextHighlightRequested(text);
}

void TdmMainController::SetClipboardText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

void TdmMainController::OpenUrl(const QString& url)
{
    if (fHooks.OpenUrl)
        fHooks.OpenUrl(url);
    else
        ShellOpen(url);
}

void TdmMainController::ClearSearchText()
{
    if (fMainForm)
        fMainForm->SearchHelper()->CleanUp();
}

QString TdmMainController::SearchText() const
{
    return fMainForm ? fMainForm->edtSearch()->text() : QString();
}

bool TdmMainController::IsMainWindowVisible() const
{
    return fMainForm && fMainForm->isVisible();
}

void TdmMainController::HideMainWindow()
{
    if (fMainForm)
        fMainForm->hide();
}

void TdmMainController::ShowBookmarks(const std::vector<TBookmarkButton>& buttons)
{
    if (fMainForm)
        fMainForm->ShowBookmarks(buttons);
}

void TdmMainController::ShowHintFirstNewNoteButton()
{
    // The logic has checked and marked the setting.
    if (!fMainForm)
        return;
    HideHintFirstNewNoteButton();
    // Owned by the main window: a window that goes without closing it
    // (signing out, quitting) takes it along.
    auto* bubble = new TfrmHintFirstNewNoteButton(fMainForm);
    // Never over the search box, where the user may be about to type.
    bubble->SetAvoided(fMainForm->edtSearch());
    bubble->UpdatePosition(fMainForm->btnNewNote());
    bubble->raise();
    bubble->Execute();
}

void TdmMainController::HideHintFirstNewNoteButton()
{
    if (TfrmHintFirstNewNoteButton* bubble = TfrmHintFirstNewNoteButton::Current())
        bubble->close();
}

void TdmMainController::ShowHintFirstNewNote()
{
    TUserSettings& settings = UserSettings();
    if (settings.FirstNewNoteHint >= 2)
        return;
    settings.FirstNewNoteHint = 2;
    if (settings.IniFileFactory())
        settings.Save();
    // An account with notes already knows its way, whatever the list shows.
    if (!fMainForm || (fLogic.NoteList() && fLogic.NoteList()->RowCount() > 2))
        return;
    if (fLogic.NoteStore() && fLogic.NoteStore()->RecentNotes().GetNotes().Count() >= 3)
        return;
    // Owned by the main window: it goes with it (signing out, quitting).
    auto* hint = new TfrmHintFirstNewNote(fMainForm);
    hint->adjustSize();
    // Centred over the editor, a little below its top.
    QWidget* editor = fMainForm->NoteEditorLayout();
    const QPoint at = editor->mapToGlobal(QPoint(0, 0));
    hint->SetPosition(QPoint(at.x() + qRound((editor->width() - hint->width()) / 2.0), at.y() + 110));
    hint->Execute();
}

} // namespace qx
