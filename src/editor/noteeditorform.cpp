/*
 * A note window of its own: each instance holds one TfrmNestedNoteEditor between a tool bar (or
 * caption buttons in title mode) and three status labels. OpenNote builds, centres and shows the
 * window, then hands the panel its store and sync agent before it edits the note; a save by the
 * panel refreshes the status and caption, and a note that is gone closes the window. Every window
 * joins a static list in its constructor and leaves it in its destructor, and the one activated
 * last receives screen captures. Delete, print and close all save the shown note first. Static
 * hooks let the host supply capture, tray balloon and sync-button animation.
 */
#include "editor/noteeditorform.h"
#include "ui/capturescreen.h"

#include "editor/frameeditor.h"
#include "editor/nestednoteeditorform.h"
#include "editor/notestatus.h"
#include "editor/printcontroller.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "session/usersession.h"
#include "ui/confirmationform.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include "ui/helpers.h"

#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qx {

namespace {

// Function-local static list of the live windows, built on first use; the constructor appends, the
// destructor removes, and OpenWindows returns it by value.
QList<TfrmNoteEditor*>& windows()
{
    static QList<TfrmNoteEditor*> list;
    return list;
}

// The note window activated last: captures go into its editor.
QPointer<TfrmNoteEditor> gLastActive;

// The button takes its text, enabled state and click from the action, so one action can drive a
// button in the tool bar and another in the caption bar.
QToolButton* barButton(QWidget* parent, QAction* action)
{
    auto* b = new QToolButton(parent);
    b->setDefaultAction(action);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

// Empty until the host assigns it; while empty, runCapture returns at once.
std::function<QImage(QWidget*)>& TfrmNoteEditor::CaptureHook()
{
    static std::function<QImage(QWidget*)> hook;
    return hook;
}

// Answering true means the balloon was shown; unset or false makes ShowBalloon fall back to a
// message box.
std::function<bool(const QString&, const QString&)>& TfrmNoteEditor::TrayBalloonHook()
{
    static std::function<bool(const QString&, const QString&)> hook;
    return hook;
}

// Called with true when a window is built and false when it is destroyed, with that window's sync
// button.
std::function<void(QAbstractButton*, bool)>& TfrmNoteEditor::SyncButtonHook()
{
    static std::function<void(QAbstractButton*, bool)> hook;
    return hook;
}

TfrmNoteEditor::TfrmNoteEditor(QWidget* parent) : TfrmBase(parent)
{
    setObjectName(QStringLiteral("frmNoteEditor"));
    // Closing deletes the window, whose destructor then takes it out of windows().
    setAttribute(Qt::WA_DeleteOnClose);
    // A window of its own with its own taskbar entry.
    setWindowFlag(Qt::Window);
    setMinimumSize(400, 300);
    // The note area is 800 x 590; caption and status line come on top.
    resize(800, 590 + 30 + 24);
    windows().append(this);

    // The tool bar sits over the editor host, and stretch 1 gives the host all remaining height.
    auto* client = new QVBoxLayout(ClientLayout());
    client->setContentsMargins(0, 0, 0, 0);
    client->setSpacing(0);
    fToolBar = new QWidget(ClientLayout());
    fToolBar->setObjectName(QStringLiteral("rtLayoutToolBar"));
    fToolBar->setStyleSheet(QStringLiteral("#rtLayoutToolBar{background:#F3F3F3;border-bottom:1px solid #E0E0E0;}"));
    client->addWidget(fToolBar);
    fEditorHost = new QWidget(ClientLayout());
    fEditorHost->setObjectName(QStringLiteral("lytNestedEditorLayout"));
    fEditorHostLayout = new QVBoxLayout(fEditorHost);
    fEditorHostLayout->setContentsMargins(0, 0, 0, 0);
    client->addWidget(fEditorHost, 1);

    fNestedForm = new TfrmNestedNoteEditor(fEditorHost);
    fEditorHostLayout->addWidget(fNestedForm);

    StatusLayout()->show();
    auto* status = new QHBoxLayout(StatusLayout());
    status->setContentsMargins(10, 2, 10, 2);
    status->setSpacing(18);
    fStatus1 = new QLabel(StatusLayout());
    fStatus2 = new QLabel(StatusLayout());
    fStatus3 = new QLabel(StatusLayout());
    fStatus1->setObjectName(QStringLiteral("txtStatus1"));
    fStatus2->setObjectName(QStringLiteral("txtStatus2"));
    fStatus3->setObjectName(QStringLiteral("txtStatus3"));
    for (QLabel* l : {fStatus1, fStatus2, fStatus3}) {
        l->setStyleSheet(QStringLiteral("QLabel{color:#777777;}"));
        status->addWidget(l);
    }
    status->addStretch(1);

    // Needs fToolBar to exist already, because the action buttons are laid out on it.
    buildToolBars();

    // A single-shot 200 ms timer: pressing capture again within that time restarts it, so one
    // capture runs.
    fCaptureTimer = new QTimer(this);
    fCaptureTimer->setObjectName(QStringLiteral("tmrDelayCaptureScreen"));
    fCaptureTimer->setInterval(200);
    fCaptureTimer->setSingleShot(true);
    connect(fCaptureTimer, &QTimer::timeout, this, &TfrmNoteEditor::runCapture);

    // Default question before deleting: skipped entirely when the setting is off; an accepted
    // dialog with keep-silent ticked turns the setting off and saves it, so later deletes are not
    // asked.
    ConfirmDelete = [](QWidget* parent, const QString& title, const QString& text) {
        if (!UserSettings().ConfirmOnDeletingNote)
            return true;
        TfrmConfirm dialog(parent);
        dialog.SetTitleText(title);
        dialog.SetMessage(text);
        const bool ok = dialog.ShowModal() == mrOk;
        if (ok && dialog.KeepSilent()) {
            UserSettings().ConfirmOnDeletingNote = false;
            UserSettings().Save();
        }
        return ok;
    };
    // The hook gets the first chance; the message box appears only when it is unset or answers
    // false.
    ShowBalloon = [this](const QString& title, const QString& text) {
        if (TrayBalloonHook() && TrayBalloonHook()(title, text))
            return;
        QMessageBox::information(this, title, text);
    };
    // The sync button turns while the account syncs, as the main window's does.
    if (SyncButtonHook())
        SyncButtonHook()(fBtnSync, true);
    // The editor's "全屏" is this window's full screen.
    connect(fNestedForm->ContentEditorFrame(), &TFrameEditor::OnFullScreen, this, &TfrmNoteEditor::ToggleFullScreen);
    // The preview gets the frame's password session together with the note.
    Print = [this](const TNotePtr& note, QWidget* parent) {
        GetPrintController().PrintPreview(note, parent, fNestedForm->ContentEditorFrame()->GetPasswordSession());
    };
}

TfrmNoteEditor::~TfrmNoteEditor()
{
    // A queued capture is stopped before the window goes away.
    fCaptureTimer->stop();
    DetachFromChildren(this);
    if (SyncButtonHook())
        SyncButtonHook()(fBtnSync, false);
    windows().removeAll(this);
}

QList<TfrmNoteEditor*> TfrmNoteEditor::OpenWindows()
{
    return windows();
}

void TfrmNoteEditor::buildToolBars()
{
    // Each action is also added to the window, which lets the WindowShortcut shortcuts below work
    // from any child that has the focus.
    auto action = [this](const QString& name, const QString& text) {
        auto* a = new QAction(text, this);
        a->setObjectName(name);
        addAction(a);
        return a;
    };
    fActSync = action(QStringLiteral("actSync"), QStringLiteral("同步"));
    fActDelete = action(QStringLiteral("actDeleteNote"), QStringLiteral("删除"));
    fActPrint = action(QStringLiteral("actPrintNote"), QStringLiteral("打印"));
    fActCapture = action(QStringLiteral("actPrintScreen"), QStringLiteral("截屏"));
    fActFullScreen = action(QStringLiteral("actFullScreen"), QStringLiteral("全屏"));
    fActFullScreen->setShortcut(Qt::Key_F11);
    fActFullScreen->setShortcutContext(Qt::WindowShortcut);
    fActExitFullScreen = action(QStringLiteral("actExitFullScreen"), QStringLiteral("退出全屏"));
    fActExitFullScreen->setShortcut(Qt::Key_Escape);
    fActExitFullScreen->setShortcutContext(Qt::WindowShortcut);
    // Enabled only while in full screen; ToggleFullScreen keeps it in step.
    fActExitFullScreen->setEnabled(false);

    // Syncs the current user's session; with no one signed in nothing happens.
    connect(fActSync, &QAction::triggered, this, [] {
        if (TUserSession* session = CurrentUserSession())
            session->Sync();
    });
    connect(fActDelete, &QAction::triggered, this, &TfrmNoteEditor::DeleteNote);
    connect(fActPrint, &QAction::triggered, this, &TfrmNoteEditor::PrintNote);
    connect(fActCapture, &QAction::triggered, this, &TfrmNoteEditor::CaptureScreen);
    connect(fActFullScreen, &QAction::triggered, this, &TfrmNoteEditor::ToggleFullScreen);
    // Esc in full screen does nothing by itself: F11 leaves it.

    auto* bar = new QHBoxLayout(fToolBar);
    bar->setContentsMargins(8, 2, 8, 2);
    bar->setSpacing(2);
    // Only the tool-bar sync button is named and kept in fBtnSync, the button the sync hook
    // animates.
    for (QAction* a : {fActSync, fActDelete, fActPrint, fActCapture}) {
        QToolButton* b = barButton(fToolBar, a);
        if (a == fActSync) {
            b->setObjectName(QStringLiteral("btnSync"));
            // Room for the turning sync icon.
            b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            fBtnSync = b;
        }
        bar->addWidget(b);
    }
    bar->addStretch(1);

    fTitleToolBar = new QWidget(CaptionLayout());
    fTitleToolBar->setObjectName(QStringLiteral("rtTitleToolBar"));
    auto* titleBar = new QHBoxLayout(fTitleToolBar);
    titleBar->setContentsMargins(0, 0, 0, 0);
    titleBar->setSpacing(2);
    for (QAction* a : {fActDelete, fActCapture, fActPrint, fActSync})
        titleBar->addWidget(barButton(fTitleToolBar, a));
    // The caption buttons go in before the layout's last three items; max(0, ...) keeps the index
    // valid, e.g. 5 items give index 2 and 2 items give 0.
    if (auto* captionLayout = CaptionLayout()->layout())
        if (auto* box = qobject_cast<QBoxLayout*>(captionLayout))
            box->insertWidget(std::max(0, box->count() - 3), fTitleToolBar);

    // TitleMode 1 puts the buttons in the caption; any other value shows the tool bar.
    const bool titleMode = UserSettings().TitleMode == 1;
    fToolBar->setVisible(!titleMode);
    fTitleToolBar->setVisible(titleMode);
}

TfrmNoteEditor* TfrmNoteEditor::OpenNote(const TNotePtr& note, TNoteStore* store, TSyncAgentBase* agent)
{
    auto* w = new TfrmNoteEditor();
    // Status and caption are filled before the window is first shown.
    w->UpdateNoteStatus(note);
    // Centred on the screen the user works on, not at its left edge.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        QRect r(QPoint(0, 0), w->size());
        r.moveCenter(area.center());
        // Centring is clamped to the area's top-left: a 1366 x 728 area at 0,0 and an 800 x 644
        // window give left 283, top 42; a window wider than the area starts at its left edge.
        r.moveLeft(std::max(area.left(), r.left()));
        r.moveTop(std::max(area.top(), r.top()));
        w->move(r.topLeft());
    }
    // The note is loaded only after the window is visible.
    w->show();
    w->fNestedForm->InitializeData(store, agent);
    w->fNestedForm->EditNote(note);
    connect(w->fNestedForm, &TfrmNestedNoteEditor::NoteSaved, w, [w](const TNotePtr& n) { w->UpdateNoteStatus(n); });
    // A window of a note that no longer exists has nothing left to show.
    connect(w->fNestedForm, &TfrmNestedNoteEditor::NoteGone, w, [w] { w->close(); });
    w->fNestedForm->ContentEditorFrame()->SetFocus();
    return w;
}

void TfrmNoteEditor::UpdateNoteStatus(const TNotePtr& note)
{
    const TNoteStatusTexts t = NoteStatusTexts(note);
    fStatus1->setText(t.Created);
    fStatus2->setText(t.Updated);
    fStatus3->setText(t.Size);
    const QString name = note ? note->GetName() : QString();
    // A note without a name still needs a caption in the task bar.
    setWindowTitle(name.isEmpty() ? ProgramCaption() : name);
    SetvgCaption(name);
}

void TfrmNoteEditor::ToggleFullScreen()
{
    // Geometry and state are kept before going full screen so that leaving it can restore them.
    if (!fInFullScreen) {
        fLastRect = geometry();
        fLastWindowState = windowState();
        fInFullScreen = true;
        // The editor covers caption, tool bar and status line.
        CaptionLayout()->hide();
        StatusLayout()->hide();
        fToolBar->hide();
        fTitleToolBar->hide();
        fNestedForm->SetShowAttachments(false);
        showFullScreen();
    } else {
        fInFullScreen = false;
        CaptionLayout()->show();
        StatusLayout()->show();
        const bool titleMode = UserSettings().TitleMode == 1;
        fToolBar->setVisible(!titleMode);
        fTitleToolBar->setVisible(titleMode);
        setWindowState(fLastWindowState);
        // A window that was maximized or full screen gets its size back from the state alone; only
        // a normal window gets the saved rectangle.
        if (!(fLastWindowState & (Qt::WindowMaximized | Qt::WindowFullScreen)))
            setGeometry(fLastRect);
        fNestedForm->SetShowAttachments(true);
    }
    fActFullScreen->setText(fInFullScreen ? QStringLiteral("退出全屏") : QStringLiteral("全屏"));
    fActExitFullScreen->setEnabled(fInFullScreen);
}

void TfrmNoteEditor::DeleteNote()
{
    TFrameEditor* frame = fNestedForm->ContentEditorFrame();
    // While the frame holds no note (an encrypted note still behind its password), deletion stops
    // with a hint.
    if (!frame->HasNote()) {
        ShowBalloon(QStringLiteral("提示"), QStringLiteral("加密笔记需要将笔记解密后才能删除"));
        return;
    }
    if (!ConfirmDelete(this, QStringLiteral("删除笔记"), QStringLiteral("你确认要将选定的笔记移动到回收站吗？")))
        return;
    const TNotePtr note = frame->CurrentNote();
    // Pending edits are stored before the delete mark is saved.
    fNestedForm->SaveCurrentNote();
    // The window stays open when its note goes to the trash elsewhere. A
    // second delete of a note in the trash removes it for good, which the
    // user was not asked about here: the note stays in the trash.
    if (!note->GetIsDeleted()) {
        note->Access().Delete();
        if (TNoteStore* store = fNestedForm->NoteStore())
            store->SaveChanges();
    }
    // The panel lets go of the note first, so the save in closeEvent has nothing left to write.
    fNestedForm->EditNote(nullptr);
    close();
}

void TfrmNoteEditor::PrintNote()
{
    // Saving first makes the preview show the latest text.
    fNestedForm->SaveCurrentNote();
    if (Print && fNestedForm->Note())
        Print(fNestedForm->Note(), this);
}

void TfrmNoteEditor::CaptureScreen()
{
    fCaptureTimer->start();
}

void TfrmNoteEditor::runCapture()
{
    if (CaptureRunning() || !CaptureHook())
        return;
    CaptureRunning() = true;
    // The window hides so it is not in the captured picture.
    hide();
    const QImage image = CaptureHook()(this);
    // The QPointer is null once the last active window is deleted, and then this window takes the
    // picture.
    TfrmNoteEditor* target = gLastActive ? gLastActive.data() : this;
    QWidget* forward = this;
    // The picture goes to the clipboard and into the editor only when it is not empty and the
    // target has a note; the yyyyMMddHHmmsszzz stamp goes down to milliseconds, so captures within
    // one second get different names.
    if (!image.isNull() && target->fNestedForm->ContentEditorFrame()->HasNote()) {
        QApplication::clipboard()->setImage(image);
        const QString name = QStringLiteral("Quexa截图") +
                             QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz")) +
                             QStringLiteral(".jpg");
        target->fNestedForm->ContentEditorFrame()->InsertImage(image, name);
        if (target->isVisible())
            forward = target;
    }
    CaptureRunning() = false;
    show();
    // The window the picture went into comes forward and takes the keys
    // (this one in normal use, else the note window activated last).
    forward->raise();
    forward->activateWindow();
}

void TfrmNoteEditor::changeEvent(QEvent* event)
{
    // ActivationChange comes both when a window gains and when it loses activation; isActiveWindow
    // keeps only the gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        gLastActive = this;
    TfrmBase::changeEvent(event);
}

void TfrmNoteEditor::keyPressEvent(QKeyEvent* event)
{
    TfrmBase::keyPressEvent(event);
}

void TfrmNoteEditor::closeEvent(QCloseEvent* event)
{
    // The note is saved even when the base class refuses the close; the closed signal and the
    // auto-sync check follow only an accepted close.
    fNestedForm->SaveCurrentNote();
    TfrmBase::closeEvent(event);
    if (event->isAccepted()) {
        Q_EMIT NoteWindowClosed(this);
        if (TUserSession* session = CurrentUserSession())
            session->CheckAutoSync();
    }
}

} // namespace qx
