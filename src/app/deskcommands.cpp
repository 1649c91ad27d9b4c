#include "app/deskcommands.h"

#include "app/checkupdatesform.h"
#include "app/feedbackform.h"
#include "app/floatingtoolbarform.h"
#include "app/stickynoteform.h"
#include "core/logging.h"
#include "controllers/floatingtoolbarlogic.h"
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/settingsform.h"
#include "model/settings.h"
#include "session/usersession.h"
#include "controllers/capturemodel.h"
#include "editor/frameeditor.h"
#include "editor/noteeditorform.h"
#include "model/currentuser.h"
#include "model/userstore.h"
#include "session/updatemanager.h"
#include "ui/capturescreen.h"
#include "ui/datamodule.h"

#include <QApplication>
#include <QTimer>
#include <QMenu>
#include <QClipboard>
#include <QDateTime>
#include <QPointer>

namespace qx {

TUpdateManager& UpdateManager()
{
    static TUpdateManager* manager = new TUpdateManager(qApp);
    return *manager;
}

TFrameEditor* EditorFrameOf(QWidget* window)
{
    if (!window)
        return nullptr;
    for (TFrameEditor* frame : window->findChildren<TFrameEditor*>())
        if (frame->isVisibleTo(window))
            return frame;
    return nullptr;
}

namespace {

QPointer<TFrameEditor>& currentFrame()
{
    static QPointer<TFrameEditor> frame;
    return frame;
}

// Follows which main window or note window was activated last.
class TCurrentFrameTracker : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && w->isWindow() && (qobject_cast<TfrmMain*>(w) || qobject_cast<TfrmNoteEditor*>(w))) {
                if (TFrameEditor* frame = EditorFrameOf(w))
                    currentFrame() = frame;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

TFrameEditor* CurrentEditorFrame()
{
    return currentFrame();
}

std::function<QImage(const QList<QWidget*>& hide)>& CaptureScreenHook()
{
    static std::function<QImage(const QList<QWidget*>&)> hook = [](const QList<QWidget*>& hide) {
        return CaptureScreenModal(hide);
    };
    return hook;
}

void InstallDeskCommands(TdmMainController& controller)
{
    static QPointer<TCurrentFrameTracker> tracker;
    if (!tracker) {
        tracker = new TCurrentFrameTracker(qApp);
        qApp->installEventFilter(tracker);
    }
    auto& hooks = controller.GetHooks();
    // Made here, on the main thread: the periodic check below first asks for
    // it on a worker thread, where an object cannot take the application as
    // its parent and would belong to a thread that soon ends.
    UpdateManager();
    // The periodic check runs on the controller's worker thread; its answer
    // is what the window shows.
    hooks.CheckForUpdate = [] {
        const TUpdateInfo info = UpdateManager().CheckUpdateInfo();
        UpdateManager().SetLastInfo(info);
        return info.hasUpdate;
    };
    // What earlier runs could not send goes out now.
    FeedbackManager().StartSendUnsent();
}

void CaptureScreenIntoCurrentNote(TdmMainController& controller, const std::function<QList<QWidget*>()>& windowsToHide)
{
    QPointer<TdmMainController> c(&controller);
    // One capture at a time in the process (a note window's included).
    if (CaptureRunning())
        return;
    CaptureRunning() = true;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
            menu->close();
    TfrmMain* main = c ? c->MainForm() : nullptr;
    const bool mainWasHidden = main && !main->isVisible();
    const QList<QWidget*> hide = windowsToHide ? windowsToHide() : QList<QWidget*>();
    QList<QPointer<QWidget>> targets;
    for (QWidget* w : hide)
        targets << w;
    // From the event loop: the command that asked returns first.
    QTimer::singleShot(0, qApp, [targets, c, mainWasHidden] {
        QList<QWidget*> widgets;
        for (const auto& w : targets)
            if (w)
                widgets << w.data();
        QImage picture;
        try {
            picture = CaptureScreenHook() ? CaptureScreenHook()(widgets) : QImage();
        } catch (const std::exception& e) {
            AppLog(LogLevel::Error, QStringLiteral("The screen capture failed: ") + QString::fromUtf8(e.what()));
        }
        QPointer<QWidget> receiver;
        if (!picture.isNull()) {
            QGuiApplication::clipboard()->setImage(picture);
            TFrameEditor* frame = CurrentEditorFrame();
            if (frame && frame->HasNote()) {
                try {
                    frame->InsertImage(picture, CaptureInsertFileName(QDateTime::currentDateTime()));
                    receiver = frame->window();
                } catch (const std::exception& e) {
                    AppLog(LogLevel::Error,
                           QStringLiteral("Inserting the capture failed: ") + QString::fromUtf8(e.what()));
                }
            }
        }
        CaptureRunning() = false;
        TfrmMain* main = c ? c->MainForm() : nullptr;
        if (receiver) {
            // The user looks for the picture where it went: that window comes
            // forward and takes the keys, also when it never left the screen
            // and when it is the main window hidden behind a note window.
            if (receiver == main)
                main->DisplayMainForm();
            else {
                receiver->isMinimized() ? receiver->showNormal() : receiver->show();
                receiver->raise();
                receiver->activateWindow();
            }
        } else if (main && mainWasHidden && TfrmNoteEditor::OpenWindows().isEmpty()) {
            // Taken from the tray or a hot key with no window open.
            main->DisplayMainForm();
        }
    });
}

void ShowUpdateWindow(TdmMainController& controller, bool found)
{
    QPointer<TdmMainController> c(&controller);
    TfrmCheckUpdates* w = ShowCheckUpdateForm(UpdateManager(), !found);
    // The window tells the user the client quits once the installer has
    // the package: it does, through the quit path.
    w->OnInstallStarted = [c] {
        if (c)
            c->Quit();
    };
}

void ShowFeedbackWindow()
{
    auto* w = new TfrmFeedback;
    w->CurrentAccount = [](QString& id, QString& nick) {
        if (auto user = CurrentUser()) {
            id = user->GetUserID();
            nick = user->GetNickName();
        }
    };
    w->Execute();
}

void ShowSettingsWindow(TdmMainController& controller)
{
    ExecuteSettingsDialog(controller.MainForm(), [&controller] { return RegisterClientHotKeys(controller); },
                          [&controller] { controller.ApplySettings(); });
}

std::vector<THotKeyStatus> RegisterClientHotKeys(TdmMainController& controller)
{
    TUserSession* session = CurrentUserSession();
    if (!session)
        return {};
    QPointer<TdmMainController> c(&controller);
    THotKeyActions actions;
    actions.ShowQxNote = [c] {
        if (c)
            c->Execute(TMainCommand::OpenQxNote);
    };
    actions.CaptureScreen = [c] {
        if (c)
            c->Execute(TMainCommand::CaptureScreen);
    };
    // A new note and the search go through the floating tool bar: a sticky
    // note, and the bar's quick search.
    actions.NewNote = [] {
        if (TfrmFloatingToolbar* bar = FloatingToolbar()) {
            bar->btnNewNoteClick();
            if (QWidget* w = QApplication::activeWindow())
                w->raise();
        }
    };
    actions.Search = [] {
        TfrmFloatingToolbar* bar = FloatingToolbar();
        if (!bar)
            return;
        bar->show();
        bar->EnsureNotHidden();
        bar->raise();
        bar->activateWindow();
        bar->btnSearchClick();
    };
    const TSystemSettings& s = SystemSettings();
    std::vector<THotKeyStatus> status =
        UpdateHotKeys(session->HotkeyManager(), {s.HotKeyShowQxNote, s.HotKeyCaptureScreen, s.HotKeyNewNote, s.HotKeySearch}, actions);
    if (TfrmFloatingToolbar* bar = FloatingToolbar())
        bar->UpdateHotKeyHint();
    return status;
}

// The preview is a sticky note without buttons that only shows the note,
// beside the item under the pointer; made when it is shown, freed once the
// pop-ups close (or with the bar).
TToolbarPreview::TToolbarPreview(TfrmFloatingToolbar& bar, std::function<TNoteStore*()> noteStore)
    : QObject(&bar)
    , fBar(&bar)
    , fNoteStore(std::move(noteStore))
{
}

// Placed at once beside the item, and fitted to the page once it has loaded.
void TToolbarPreview::place(TfrmStickyNote* form, bool loaded)
{
    if (!fBar || !fNote || form != fForm)
        return;
    const QRect area = WorkAreaFor(fItem, fBar->WorkAreas());
    const int page = loaded ? form->Editor()->GetBrowserScrollHeight() : 0;
    form->setGeometry(PreviewPlacement(fItem, form->PaperRect().top(), 0, area,
                                       page > 0 ? std::optional<int>(page) : std::nullopt));
    if (loaded && !fKeywords.isEmpty()) {
        try {
            form->Editor()->SearchAndHighlight(fKeywords);
        } catch (const std::exception& e) {
            // Without the highlights the preview still shows the note.
            AppLogFormat(LogLevel::Warn, QStringLiteral("Highlighting the preview failed: %s"), QString::fromUtf8(e.what()));
        }
    }
    form->show();
    if (QWidget* popup = fBar->ActivePopup())
        popup->activateWindow();
}

void TToolbarPreview::Show(const TNotePtr& note, const QRect& item, const QString& keywords)
{
    TNoteStore* store = fNoteStore ? fNoteStore() : nullptr;
    if (!fBar || !store || !note)
        return;
    // One made for an account that has signed out since lets go of its
    // store when the store closes; a new one is made for this store.
    if (fForm && (fStore != store || !fForm->NoteStore()))
        delete fForm.data();
    if (!fForm) {
        auto* form = new TfrmStickyNote(store, fBar);
        form->setAttribute(Qt::WA_ShowWithoutActivating);
        form->setMinimumSize(200, 120);
        form->SetShowButtons(false);
        form->SetAutoStickyNoteSize(true);
        form->SetAutoDeleteIfEmpty(false);
        form->SetCheckSyncOnClose(false);
        form->SetTopMost(true);
        form->OnAutoSize = [self = QPointer<TToolbarPreview>(this)](TfrmStickyNote* f) {
            if (self)
                self->place(f, true);
        };
        fForm = form;
        fStore = store;
    }
    const bool same = fNote == note && fForm->Editor()->GetDocumentLoaded();
    fNote = note;
    fItem = item;
    fKeywords = keywords;
    fForm->ViewNote(note);
    place(fForm, same);
}

// Hidden while a pop-up is open (the pointer moved to another row, the
// results changed), it is kept for the next row. Once the pop-ups are
// closed it goes: kept, its page would hold a renderer of the browser for
// the rest of the session.
void TToolbarPreview::Hide()
{
    fNote = nullptr;
    if (!fForm)
        return;
    fForm->hide();
    if (!fBar || !fBar->ActivePopup())
        std::exchange(fForm, nullptr)->deleteLater();
}

void ApplyFloatingToolbarSettings()
{
    TfrmFloatingToolbar* bar = FloatingToolbar();
    if (!bar)
        return;
    if (SystemSettings().ShowToolbarForm) {
        if (!bar->isVisible()) {
            bar->show();
            bar->CheckAutoHide();
        }
    } else {
        bar->CloseAllPopups();
        bar->hide();
    }
    bar->SaveLayoutSet();
}

void RunFeedbackCommand(bool silent)
{
    if (silent) {
        SendUnsentFeedback();
        return;
    }
    DataModuleNote().SetTheme(QStringLiteral("Blue"));
    auto* w = new TfrmFeedback;
    w->setAttribute(Qt::WA_DeleteOnClose, false);
    w->ShowModal();
    delete w;
    FeedbackManager().WaitForUploads();
}

} // namespace qx
