// The windows of a signed-in account of the local note service, through the
// real user session and the program's shell: what signing out, locking,
// capturing the screen and the caption's commands do to every window that
// shows the account's notes.
#include "../session/sessionfixture.h"

#include "app/checkupdatesform.h"
#include "app/deskcommands.h"
#include "app/dravofeaturesform.h"
#include "app/feedbackform.h"
#include "app/floatingtoolbarform.h"
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainshell.h"
#include "app/stickynoteform.h"
#include "app/stickynotelist.h"
#include "editor/frameeditor.h"
#include "editor/nestednoteeditorform.h"
#include "editor/noteeditorform.h"
#include "editor/noteurlscheme.h"
#include "model/notestore.h"
#include "sync/agent.h"
#include "sync/urls.h"
#include "ui/capturescreen.h"
#include "ui/userinfoform.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>

static qxtest::BeforeApplication reg([] { qx::RegisterNoteUrlScheme(); });

using namespace qx;

namespace {

class TAccountShell : public app::TMainShell {
public:
    using TMainShell::TMainShell;
    TUnlockExit ExecuteUnlockForm(TNoteStore& store) override
    {
        ++unlockAsked;
        return store.ValidateLocalPassword(unlockWith) ? TUnlockExit::exitOk : TUnlockExit::exitCancel;
    }
    QString unlockWith;
    int unlockAsked = 0;
};

class AccountWindowsTest : public qxtest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        account = qxtest::LocalNoteService::DefaultAccount();
        service->AddAccount(account);
        rememberAccount(account);
        SystemSettings().MainFormInfo.reset();
        start();
    }
    void TearDown() override
    {
        stop();
        SessionTest::TearDown();
    }
    void start()
    {
        shell = std::make_unique<TAccountShell>(session.get());
        session->SetHost(shell.get());
        shell->CreateComponents();
        shell->ApplyTheme(QStringLiteral("Blue"));
        shell->MainForm()->SetScreensForLayout([] { return QList<QRect>{QRect(0, 0, 1280, 1024)}; });
        ASSERT_TRUE(session->ValidatePermissions(false));
        shell->PrepareMainForm(!session->IsLocked());
    }
    void stop()
    {
        if (!shell)
            return;
        shell->SaveLayouts();
        session->LogOut();
        shell->DestroyComponents();
        EXPECT_EQ(FloatingToolbar(), nullptr) << "the shell frees the bar it made";
        session->SetHost(&host);
        shell.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    TNoteStore& store() { return *session->NoteStore(); }
    TdmMainController& main() { return *shell->MainController(); }
    TfrmMain& form() { return *shell->MainForm(); }
    TNotePtr addNote(const QString& name, const QString& html)
    {
        TNotePtr n = store()._CreateNote();
        n->SetName(name);
        n->Access().MoveTo(store().GetDefaultPrivateCategory());
        n->Access().SaveContent(html, false);
        store().SaveChanges();
        return n;
    }
    static bool editing(TFrameEditor* f, const TNotePtr& note)
    {
        return qxtest::waitFor([&] { return f->CurrentNote() == note && f->GetEditModeSuccess(); });
    }
    static void type(TFrameEditor* f, const QString& html)
    {
        f->InsertHtml(html);
        ASSERT_TRUE(qxtest::waitFor([&] { return f->IsChanged(); }));
    }
    static QString pageText(TFrameEditor* f) { return f->CallPage(QStringLiteral("getNoteContent")).toString(); }
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    void withLocalPassword(const QString& password)
    {
        store().ChangeLocalPassword(QString(), password);
        shell->unlockWith.clear();
        main().GetHooks().AskLocalPassword = [](QString&, QString&) { return false; };
    }

    qxtest::ServiceAccount account;
    std::unique_ptr<TAccountShell> shell;
};

} // namespace

// Signing out while a sticky note and the tool bar's preview show notes of
// the account: both let go of its store, whatever goes first afterwards, and
// the next account's preview and the tool bar's end at quit reach nothing of
// the first one.
TEST_F(AccountWindowsTest, StickyNotesAndThePreviewLetGoOfTheStoreWhenTheAccountSignsOut)
{
    const TNotePtr a = addNote(QStringLiteral("便笺"), QStringLiteral("<p>on the desk</p>"));
    shell->CheckFloatingForm();
    TfrmFloatingToolbar* bar = FloatingToolbar();
    ASSERT_TRUE(bar);
    Q_EMIT bar->previewShowRequested(a, QRect(300, 60, 180, 32), QString());
    QList<TfrmStickyNote*> previews = bar->findChildren<TfrmStickyNote*>();
    ASSERT_EQ(previews.size(), 1);
    QPointer<TfrmStickyNote> preview = previews.first();
    QPointer<TfrmStickyNote> sticky = shell->StickyNotes()->PinNote(a, bar->frameGeometry());
    ASSERT_TRUE(sticky);
    ASSERT_TRUE(editing(sticky->Editor(), a));
    type(sticky->Editor(), QStringLiteral("<p>typed before signing out</p>"));

    session->LogOut();
    flushDeletes();
    EXPECT_TRUE(sticky.isNull());
    EXPECT_TRUE(preview.isNull()) << "the preview still holds the store that closed";
    EXPECT_TRUE(a->GetContent().contains(QStringLiteral("typed before signing out"))) << a->GetContent().toStdString();

    // Signed in again: a new preview for the new store; then the end of the
    // program frees the bar and everything it holds.
    rememberAccount(account);
    ASSERT_TRUE(session->ValidatePermissions(false));
    const TNotePtr again = store().FindNote(a->GetID());
    ASSERT_TRUE(again);
    Q_EMIT bar->previewShowRequested(again, QRect(300, 60, 180, 32), QString());
    previews = bar->findChildren<TfrmStickyNote*>();
    ASSERT_EQ(previews.size(), 1);
    EXPECT_EQ(previews.first()->NoteStore(), &store());
    session->LogOut();
    flushDeletes();
    delete bar;
    EXPECT_EQ(FloatingToolbar(), nullptr);
    rememberAccount(account);
    ASSERT_TRUE(session->ValidatePermissions(false));
}

// Signing out closes every window of the account: the update, feedback and
// recommended-software windows and the user-information pop-up; the main
// window and the tool bar stay.
TEST_F(AccountWindowsTest, SigningOutClosesEveryWindowOfTheAccount)
{
    shell->CheckFloatingForm();
    Q_EMIT main().updateWindowRequested(true);
    main().Execute(TMainCommand::Feedback);
    main().Execute(TMainCommand::ShowDravoFeatures);
    TfrmUserInfo* info = GetUserInfoForm();
    info->show();
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (qobject_cast<TfrmCheckUpdates*>(w) || qobject_cast<TfrmFeedback*>(w) ||
                               qobject_cast<TfrmDravoFeatures*>(w) || qobject_cast<TfrmUserInfo*>(w)))
            windows << w;
    ASSERT_EQ(windows.size(), 4);
    const bool barShown = FloatingToolbar()->isVisible();

    main().GetHooks().LogOut = [] {};
    main().LogOut();
    flushDeletes();
    for (const QPointer<QWidget>& w : windows)
        EXPECT_TRUE(w.isNull() || !w->isVisible()) << (w ? w->metaObject()->className() : "");
    EXPECT_EQ(FloatingToolbar()->isVisible(), barShown);

    // Switching the title mode takes the other mode's pop-up away too.
    form().DisplayMainForm();
    GetUserInfoForm()->show();
    main().Execute(TMainCommand::SetTitleMode);
    EXPECT_TRUE(UserInfoForm() == nullptr || !UserInfoForm()->isVisible());
}

// Locking takes every note off the screen (the main window, note windows,
// sticky notes), closes menus and shows the tray's locked picture; what was
// typed is in the notes, and after the unlock the windows are back with it.
TEST_F(AccountWindowsTest, LockHidesEveryNoteAndTheUnlockBringsThemBackWithWhatWasTyped)
{
    const TNotePtr a = addNote(QStringLiteral("窗口"), QStringLiteral("<p>window</p>"));
    const TNotePtr b = addNote(QStringLiteral("便笺"), QStringLiteral("<p>sticky</p>"));
    form().DisplayMainForm();
    QPointer<TfrmNoteEditor> window = TfrmNoteEditor::OpenNote(a, &store(), session->SyncAgent());
    ASSERT_TRUE(window);
    TFrameEditor* windowFrame = window->NestedForm()->ContentEditorFrame();
    ASSERT_TRUE(editing(windowFrame, a));
    type(windowFrame, QStringLiteral("<p>typed in the window</p>"));
    QPointer<TfrmStickyNote> sticky = shell->StickyNotes()->PinNote(b, QRect(100, 50, 190, 37));
    ASSERT_TRUE(editing(sticky->Editor(), b));
    type(sticky->Editor(), QStringLiteral("<p>typed on the sticky note</p>"));
    // The note window is the one in front when the lock comes.
    window->raise();
    window->activateWindow();
    ASSERT_TRUE(qxtest::waitFor([&] { return QApplication::activeWindow() == window; }));
    main().MenuMain()->popup(QPoint(10, 10));
    ASSERT_TRUE(qxtest::waitFor([&] { return main().MenuMain()->isVisible(); }));
    EXPECT_FALSE(main().TrayLocked());

    main().GetHooks().AskLocalPassword = [](QString&, QString& newPassword) {
        newPassword = QStringLiteral("锁定密码");
        return true;
    };
    main().Execute(TMainCommand::Lock);
    ASSERT_TRUE(session->IsLocked());
    EXPECT_FALSE(form().isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(sticky->isVisible());
    EXPECT_FALSE(main().MenuMain()->isVisible());
    EXPECT_TRUE(main().TrayLocked());
    EXPECT_EQ(main().TrayMenu(), main().MenuTrayLocked());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && EditorFrameOf(w)) << w->metaObject()->className() << " shows a note";
    EXPECT_TRUE(a->GetContent().contains(QStringLiteral("typed in the window"))) << a->GetContent().toStdString();
    EXPECT_TRUE(b->GetContent().contains(QStringLiteral("typed on the sticky note"))) << b->GetContent().toStdString();

    shell->unlockWith = QStringLiteral("锁定密码");
    main().Execute(TMainCommand::Unlock);
    ASSERT_FALSE(session->IsLocked());
    EXPECT_TRUE(form().isVisible());
    ASSERT_TRUE(window && sticky);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(sticky->isVisible());
    EXPECT_TRUE(qxtest::waitFor([&] { return QApplication::activeWindow() == window; }))
        << "in front after the unlock: "
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "nothing");
    EXPECT_FALSE(main().TrayLocked());
    EXPECT_TRUE(pageText(windowFrame).contains(QStringLiteral("typed in the window")));
    EXPECT_TRUE(pageText(sticky->Editor()).contains(QStringLiteral("typed on the sticky note")));
    window->close();
}

// An account with a local password opens locked: its start-up sync waits for
// the unlock (without asking for the password by itself) and then runs, as
// it does at once for an account without one.
TEST_F(AccountWindowsTest, TheStartUpSyncOfALockedAccountRunsOnceUnlocked)
{
    store().ChangeLocalPassword(QString(), QStringLiteral("pw"));
    stop();
    rememberAccount(account);
    start();
    ASSERT_TRUE(session->IsLocked());
    int syncs = 0;
    session->SyncAgent()->OnSyncStatusChanged().Add([&](TSyncAgentBase* agent) {
        if (agent->SyncStatus() == syncFinished || agent->SyncStatus() == syncError)
            ++syncs;
    });
    ASSERT_TRUE(qxtest::waitFor([&] { return !main().Logic().Timers().AutoSync.isActive(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(syncs, 0);
    EXPECT_EQ(shell->unlockAsked, 0) << "the held sync asked for the password by itself";

    session->Unlock();
    EXPECT_TRUE(qxtest::waitFor([&] { return syncs > 0; }));
}

// A capture goes on the clipboard and into the current editor frame: the one
// of the main window or note window activated last, not a sticky note's nor
// whichever window comes first; one at a time; names that keep the
// milliseconds. From the tray with no window open, the main window shows the
// note it went into.
TEST_F(AccountWindowsTest, ACaptureGoesIntoTheCurrentFrameOnceAndOnTheClipboard)
{
    const TNotePtr inMain = addNote(QStringLiteral("主窗口"), QStringLiteral("<p>main</p>"));
    const TNotePtr inWindow = addNote(QStringLiteral("笔记窗口"), QStringLiteral("<p>window</p>"));
    const TNotePtr onSticky = addNote(QStringLiteral("便笺"), QStringLiteral("<p>sticky</p>"));
    form().DisplayMainForm();
    main().EditNote(inMain);
    ASSERT_TRUE(editing(shell->Editor(), inMain));
    QPointer<TfrmNoteEditor> window = TfrmNoteEditor::OpenNote(inWindow, &store(), session->SyncAgent());
    ASSERT_TRUE(editing(window->NestedForm()->ContentEditorFrame(), inWindow));
    QPointer<TfrmStickyNote> sticky = shell->StickyNotes()->PinNote(onSticky, QRect(100, 50, 190, 37));
    ASSERT_TRUE(editing(sticky->Editor(), onSticky));
    const auto activate = [](QWidget* w) {
        w->activateWindow();
        return qxtest::waitFor([w] { return QApplication::activeWindow() == w; }, 10000);
    };
    ASSERT_TRUE(activate(&form()));
    EXPECT_EQ(CurrentEditorFrame(), shell->Editor());
    ASSERT_TRUE(activate(window));
    activate(sticky);
    ASSERT_EQ(CurrentEditorFrame(), window->NestedForm()->ContentEditorFrame())
        << "main panel: " << (CurrentEditorFrame() == shell->Editor());

    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    int captures = 0;
    const auto previous = CaptureScreenHook();
    CaptureScreenHook() = [&](const QList<QWidget*>&) {
        ++captures;
        // Asked again while it runs (a hot key, the tool bar): nothing more.
        EXPECT_TRUE(CaptureRunning());
        Q_EMIT main().captureScreenRequested();
        QCoreApplication::processEvents();
        return picture;
    };
    QApplication::clipboard()->clear();
    // Another window of the program in front when the capture ends: the one
    // the picture goes into comes forward all the same.
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    ASSERT_TRUE(activate(&elsewhere));
    ASSERT_EQ(CurrentEditorFrame(), window->NestedForm()->ContentEditorFrame());
    Q_EMIT main().captureScreenRequested();
    ASSERT_TRUE(qxtest::waitFor([&] { return inWindow->Attachments().Count() == 1; }));
    EXPECT_TRUE(qxtest::waitFor([&] { return !CaptureRunning(); }));
    EXPECT_TRUE(qxtest::waitFor([&] { return QApplication::activeWindow() == window; }))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    EXPECT_EQ(captures, 1);
    EXPECT_EQ(inMain->Attachments().Count(), 0);
    EXPECT_EQ(onSticky->Attachments().Count(), 0);
    EXPECT_EQ(QApplication::clipboard()->image().size(), picture.size());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Quexa截图\\d{17}\\.jpg$"))
                    .match(inWindow->Attachments()[0]->GetName())
                    .hasMatch())
        << inWindow->Attachments()[0]->GetName().toStdString();

    // Into the main panel while the main window is hidden behind an open
    // note window: the main window shows with the picture.
    ASSERT_TRUE(activate(&form()));
    ASSERT_EQ(CurrentEditorFrame(), shell->Editor());
    form().hide();
    ASSERT_TRUE(window->isVisible());
    Q_EMIT main().captureScreenRequested();
    ASSERT_TRUE(qxtest::waitFor([&] { return inMain->Attachments().Count() == 1; }));
    // (A main window hidden and shown again on the offscreen platform is
    // never reported active: only its showing is checked here.)
    EXPECT_TRUE(qxtest::waitFor([&] { return form().isVisible(); }));
    EXPECT_EQ(inWindow->Attachments().Count(), 1);

    // From the tray: no note window open and the main window hidden.
    window->close();
    flushDeletes();
    ASSERT_EQ(CurrentEditorFrame(), shell->Editor());
    form().hide();
    Q_EMIT main().captureScreenRequested();
    ASSERT_TRUE(qxtest::waitFor([&] { return inMain->Attachments().Count() == 2; }));
    EXPECT_TRUE(qxtest::waitFor([&] { return form().isVisible(); }));
    CaptureScreenHook() = previous;
}

// The caption's feedback button opens the feedback window; the minimize
// button asks for the sync that is due; hiding the window closes its menus;
// full screen hides the attachment panel and brings it back after.
TEST_F(AccountWindowsTest, CaptionButtonsMinimizeHidingAndFullScreen)
{
    form().DisplayMainForm();
    QToolButton* feedback = form().findChild<QToolButton*>(QStringLiteral("btnFeedBack"));
    ASSERT_TRUE(feedback);
    feedback->click();
    QPointer<TfrmFeedback> shown;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TfrmFeedback*>(w); f && f->isVisible())
            shown = f;
    ASSERT_TRUE(shown) << "the feedback button opened nothing";
    shown->close();

    // The start-up sync first; then a change makes another one due.
    ASSERT_TRUE(qxtest::waitFor([&] { return session->SyncAgent()->IsIdle() && !session->SyncAgent()->NeedSync(); }));
    int syncs = 0;
    session->SyncAgent()->OnSyncStatusChanged().Add([&](TSyncAgentBase* agent) {
        if (agent->SyncStatus() == Synchronizing)
            ++syncs;
    });
    addNote(QStringLiteral("新的"), QStringLiteral("<p>due</p>"));
    ASSERT_TRUE(session->SyncAgent()->NeedSync());
    form().btnMin()->click();
    EXPECT_TRUE(qxtest::waitFor([&] { return syncs > 0; })) << "minimizing asked for no sync";

    form().DisplayMainForm();
    main().MenuMain()->popup(QPoint(10, 10));
    ASSERT_TRUE(qxtest::waitFor([&] { return main().MenuMain()->isVisible(); }));
    form().hide();
    EXPECT_FALSE(main().MenuMain()->isVisible());

    // A note with an attachment shows the panel; full screen hides it.
    form().DisplayMainForm();
    const TNotePtr withFile = addNote(QStringLiteral("附件"), QStringLiteral("<p>file</p>"));
    const QString source = dir.file(QStringLiteral("a.txt"));
    qxtest::writeFile(source, QByteArray("text"));
    const TAttachmentPtr file = store()._CreateAttachment();
    file->SetName(QStringLiteral("a.txt"));
    file->SetLocalSource(source);
    file->SetSize(4);
    withFile->Access().AddAttachment(file);
    store().CopyAttachmentLocalSource(file, QString());
    file->SetIsDataReady(true);
    store().SaveChanges();
    main().EditNote(withFile);
    TfrmNestedNoteEditor* panel = shell->EditorPanel();
    ASSERT_TRUE(qxtest::waitFor([&] { return panel->pnlNoteAttachments()->isVisible(); }));
    main().Execute(TMainCommand::FullScreen);
    EXPECT_FALSE(panel->pnlNoteAttachments()->isVisible());
    main().Execute(TMainCommand::FullScreen);
    EXPECT_TRUE(panel->pnlNoteAttachments()->isVisible());
}

// "检查更新" opens the window, which checks by itself and says what it found,
// "up to date" included; "安装" quits the client as the window says.
TEST_F(AccountWindowsTest, CheckForUpdatesAnswersInItsWindowAndInstallQuits)
{
    SetUpdateServiceUrl(service->BaseUrl());
    service->SetUpdateAnswer("<Update NeedUpdate=\"false\"/>");
    main().Execute(TMainCommand::CheckUpdates);
    QPointer<TfrmCheckUpdates> w;
    ASSERT_TRUE(qxtest::waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* u = qobject_cast<TfrmCheckUpdates*>(top); u && u->isVisible())
                w = u;
        return !w.isNull();
    }));
    ASSERT_TRUE(qxtest::waitFor([&] { return w->HintLabel()->text() == QStringLiteral("您使用的已经是最新版本！"); }));
    w->close();
    ASSERT_TRUE(qxtest::waitFor([&] { return w.isNull(); }));

    service->SetResourceFile(QStringLiteral("/res/qxnote.deb"), qxtest::DebPackage(2000));
    service->SetUpdateAnswer(QStringLiteral("<Update NeedUpdate=\"TRUE\"><CurrentVersion value=\"5.3.0.0\"/><FileUrl value=\"%1\"/>"
                                            "<Note>新增便签</Note></Update>")
                                 .arg(service->BaseUrl() + QStringLiteral("/res/qxnote.deb"))
                                 .toUtf8());
    const auto previousOpen = UpdateManager().OpenFile;
    UpdateManager().OpenFile = [](const QString&) { return true; };
    bool quit = false;
    main().GetHooks().Quit = [&] { quit = true; };
    main().Execute(TMainCommand::CheckUpdates);
    ASSERT_TRUE(qxtest::waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* u = qobject_cast<TfrmCheckUpdates*>(top); u && u->isVisible())
                w = u;
        return w && w->UpdateButton()->isEnabled();
    }));
    EXPECT_EQ(w->HintLabel()->text(), QStringLiteral("检测到更新："));
    QTest::mouseClick(w->UpdateButton(), Qt::LeftButton);
    ASSERT_TRUE(qxtest::waitFor([&] { return w->InstallButton()->isEnabled(); }));
    QTest::mouseClick(w->InstallButton(), Qt::LeftButton);
    EXPECT_TRUE(quit);
    UpdateManager().OpenFile = previousOpen;
    ResetServiceUrls();
    form().DisplayMainForm();
}
