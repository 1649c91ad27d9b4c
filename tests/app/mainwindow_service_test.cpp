// The whole main window on an account of the local note service: signed in
// through the real user session, the real note store, note list, editor,
// sync agent and finder.
#include "../session/sessionfixture.h"

#include "app/dravofeaturesform.h"
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainnotelist.h"
#include "app/mainshell.h"
#include "app/navigationtree.h"
#include "app/notelistcontroller.h"
#include "controllers/notelistmanager.h"
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"
#include "model/notestore.h"
#include "model/searchengine.h"
#include "sync/agent.h"
#include "sync/clientstrings.h"
#include "sync/httpsession.h"
#include "editor/nestednoteeditorform.h"
#include "editor/noteeditorform.h"
#include "ui/helpersearch.h"
#include "ui/msghintform.h"
#include "ui/passwordform.h"
#include "ui/virtuallistbox.h"

#include <QAction>
#include <cstring>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSystemTrayIcon>
#include <QPrinter>
#include <QTimer>
#include <QTimeZone>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>

static qxtest::BeforeApplication reg([] { qx::RegisterNoteUrlScheme(); });

using namespace qx;

namespace {

// The program's shell, with an unlock window that takes the right password.
class TTestShell : public app::TMainShell {
public:
    using TMainShell::TMainShell;
    TUnlockExit ExecuteUnlockForm(TNoteStore& store) override
    {
        ++unlockAsked;
        if (realUnlockWindow) {
            // What the program's session host shows.
            const std::optional<TfrmPasswordExitType> exit = ExecuteUnlockWindow(store);
            if (!exit)
                return TUnlockExit::exitAlreadyShown;
            return *exit == qx::exitOk ? TUnlockExit::exitOk : TUnlockExit::exitCancel;
        }
        return store.ValidateLocalPassword(unlockWith) ? TUnlockExit::exitOk : TUnlockExit::exitCancel;
    }
    QString unlockWith;
    int unlockAsked = 0;
    bool realUnlockWindow = false;
};

class MainWindowServiceTest : public qxtest::SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        account = qxtest::LocalNoteService::DefaultAccount();
        service->AddAccount(account);
        rememberAccount(account);
        SystemSettings().MainFormInfo.reset();
        SystemSettings().NavigationTagFoldState.reset();
        start();
    }
    void TearDown() override
    {
        stop();
        SessionTest::TearDown();
    }
    void start()
    {
        shell = std::make_unique<TTestShell>(session.get());
        session->SetHost(shell.get());
        shell->CreateComponents();
        shell->ApplyTheme(QStringLiteral("Blue"));
        shell->MainForm()->SetScreensForLayout([] { return QList<QRect>{QRect(0, 0, 1280, 1024)}; });
        ASSERT_TRUE(session->ValidatePermissions(false));
        shell->PrepareMainForm(true);
        browsersBeforeTheFirstPaint = shell->MainForm()->findChildren<QWebEngineView*>().size();
        QApplication::setActiveWindow(shell->MainForm());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell->MainForm(), 60000));
    }
    void stop()
    {
        if (!shell)
            return;
        shell->SaveLayouts();
        session->LogOut();
        shell->DestroyComponents();
        session->SetHost(&host);
        shell.reset();
    }
    TNoteStore& store() { return *session->NoteStore(); }
    TdmMainController& main() { return *shell->MainController(); }
    TfrmMain& form() { return *shell->MainForm(); }
    TNavigationModel& nav() { return main().Logic().Navigation(); }
    IMainNoteList& list() { return *main().Logic().NoteList(); }
    void click(const QModelIndex& i)
    {
        TNavigationTreeView* tree = form().tvNavigation();
        tree->scrollTo(i);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(i).center());
    }
    QString countOf(const TCategoryPtr& c)
    {
        return nav().IndexOfCategory(c.get()).data(TNavigationModel::CountTextRole).toString();
    }
    TCategoryPtr addCategory(const QString& name)
    {
        TCategoryPtr c = store()._CreateCategory();
        c->SetName(name);
        store().PrivateCategories()->Access().AddCategory(c);
        store().SaveChanges();
        return c;
    }
    TNotePtr addNote(const QString& name, const QString& html, const TCategoryPtr& in)
    {
        TNotePtr n = store()._CreateNote();
        n->SetName(name);
        n->Access().MoveTo(in);
        n->Access().SaveContent(html, false);
        store().SaveChanges();
        return n;
    }

    qxtest::ServiceAccount account;
    std::unique_ptr<TTestShell> shell;
    qsizetype browsersBeforeTheFirstPaint = -1;
};

} // namespace

TEST_F(MainWindowServiceTest, SignedInTreeListEditorRenameAndLayout)
{
    // The new account's default categories, and ours with counts.
    ASSERT_TRUE(nav().IndexOfCategory(store().GetDefaultPrivateCategory().get()).isValid());
    const TCategoryPtr work = addCategory(QStringLiteral("工作"));
    addNote(QStringLiteral("周报"), QStringLiteral("<p>本周完成了季度计划</p>"), work);
    addNote(QStringLiteral("plan"), QStringLiteral("<p>next steps</p>"), work);
    EXPECT_EQ(countOf(work), "(2)");

    // A click on the category shows its notes.
    click(nav().IndexOfCategory(work.get()));
    ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() == 2; }));

    // A new note, typed in the editor: in the list, in the count, saved.
    QTest::keyClick(&form(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(countOf(work), "(3)");
    TFrameEditor* editor = shell->Editor();
    ASSERT_TRUE(qxtest::waitFor([&] { return editor->HasNote() && editor->GetEditModeSuccess(); }));
    const TNotePtr made = editor->CurrentNote();
    EXPECT_EQ(made->GetCategory(), work);
    editor->InsertHtml(QStringLiteral("<p>新的想法 brainstorm</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] {
        editor->SaveNote();
        return made->GetContent().contains(QStringLiteral("brainstorm"));
    }));
    ASSERT_TRUE(qxtest::waitFor([&] {
        const auto rows = list().RowNotes();
        return std::find(rows.begin(), rows.end(), made) != rows.end();
    }));

    // Renamed through the tree's model (the keys of in-place editing are
    // tested on their own).
    EXPECT_TRUE(nav().setData(nav().IndexOfCategory(work.get()), QStringLiteral("项目")));
    EXPECT_EQ(work->GetName(), QStringLiteral("项目"));

    // The layout and the selection come back at the next start.
    form().setGeometry(40, 50, 980, 720);
    ASSERT_TRUE(qxtest::waitFor([&] { return form().geometry() == QRect(40, 50, 980, 720); }));
    const std::int64_t workID = work->GetID();
    stop(); // signing out forgets the account: it is remembered again
    rememberAccount(account);
    newSession();
    start();
    EXPECT_EQ(form().geometry(), QRect(40, 50, 980, 720));
    ASSERT_TRUE(main().Logic().SelectedCategory());
    EXPECT_EQ(main().Logic().SelectedCategory()->GetID(), workID);
    EXPECT_EQ(countOf(main().Logic().SelectedCategory()), "(3)");
}

// Ctrl+N and then typing at once, as a person does: the keys go into the new
// note's text, not into a panel that has no use for them.
TEST_F(MainWindowServiceTest, KeysTypedRightAfterCtrlNGoIntoTheNewNote)
{
    UserSettings().FirstNewNoteHint = 2;
    QTest::keyClick(&form(), Qt::Key_N, Qt::ControlModifier);
    TFrameEditor* editor = shell->Editor();
    ASSERT_TRUE(qxtest::waitFor([&] { return editor->HasNote() && editor->GetEditModeSuccess(); }));
    const TNotePtr made = editor->CurrentNote();
    QWidget* page = editor->Browser()->focusProxy() ? editor->Browser()->focusProxy() : editor->Browser();
    ASSERT_TRUE(qxtest::waitFor([&] { return QApplication::focusWidget() == page; }))
        << "focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none") << " "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "")
        << " active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    // The page puts its caret into the text on its own turn.
    bool asking = false;
    bool caretInText = false;
    ASSERT_TRUE(qxtest::waitFor([&] {
        if (!asking) {
            asking = true;
            editor->Browser()->page()->runJavaScript(
                QStringLiteral("document.activeElement && document.activeElement.id === 'qx-editor'"),
                [&](const QVariant& v) {
                    caretInText = v.toBool();
                    asking = false;
                });
        }
        return caretInText;
    }));
    for (const QChar c : QStringLiteral("idea")) {
        const int key = Qt::Key_A + (c.toUpper().unicode() - 'A');
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QApplication::sendEvent(QApplication::focusWidget(), &press);
        QApplication::sendEvent(QApplication::focusWidget(), &release);
    }
    ASSERT_TRUE(qxtest::waitFor([&] {
        editor->SaveNote();
        return made->GetContent().contains(QStringLiteral("idea"));
    })) << made->GetContent().toStdString();
}

// The editor's page loads once the window is up, without a note asked for:
// the first note picked then shows without waiting for the browser.
TEST_F(MainWindowServiceTest, TheEditorPageLoadsOnceTheWindowIsUp)
{
    // The browser itself is not made before the window is drawn.
    EXPECT_EQ(browsersBeforeTheFirstPaint, 0);
    ASSERT_TRUE(qxtest::waitFor([&] { return shell->Editor()->IsPageReady(); }));
    EXPECT_EQ(shell->MainForm()->findChildren<QWebEngineView*>().size(), 1);
}

TEST_F(MainWindowServiceTest, SyncButtonSyncsAndTheStatusLineSaysSo)
{
    const TCategoryPtr work = addCategory(QStringLiteral("同步分类"));
    addNote(QStringLiteral("第一篇"), QStringLiteral("<p>one</p>"), work);
    addNote(QStringLiteral("second"), QStringLiteral("<p>two</p>"), work);
    ASSERT_TRUE(session->SyncAgent());
    session->SyncAgent()->SetMinimumBusyMs(0);
    QString hint;
    QObject guard;
    QObject::connect(&main(), &TdmMainController::syncStatusShown, &guard, [&](const QString& h) { hint = h; });
    form().btnSync()->click();
    ASSERT_TRUE(qxtest::waitFor([&] { return form().txtStatus(4)->text().startsWith(QStringLiteral("最后同步于 ")); }, 120000))
        << form().txtStatus(4)->text().toStdString();
    EXPECT_TRUE(hint.startsWith(QStringLiteral("数据同步成功。"))) << hint.toStdString();
    EXPECT_TRUE(form().imgStatus()->isVisible());
    EXPECT_EQ(service->Notes(account.Token).size(), 2);
    EXPECT_TRUE(work->HasRemoteID());
}

TEST_F(MainWindowServiceTest, TheNoteInTheEditorShowsItIsSyncedOnceTheSyncEnds)
{
    const TCategoryPtr work = addCategory(QStringLiteral("同步状态"));
    const TNotePtr note = addNote(QStringLiteral("打开着"), QStringLiteral("<p>open</p>"), work);
    TfrmNestedNoteEditor* panel = shell->EditorPanel();
    panel->EditNote(note);
    ASSERT_EQ(panel->lblSyncState()->text(), QStringLiteral("未同步"));
    ASSERT_TRUE(session->SyncAgent());
    session->SyncAgent()->SetMinimumBusyMs(0);
    form().btnSync()->click();
    ASSERT_TRUE(qxtest::waitFor([&] { return form().txtStatus(4)->text().startsWith(QStringLiteral("最后同步于 ")); }, 120000))
        << form().txtStatus(4)->text().toStdString();
    ASSERT_TRUE(note->HasRemoteID());
    // The same note still shown: no other note was picked.
    EXPECT_EQ(panel->Note(), note);
    EXPECT_EQ(panel->lblSyncState()->text(), QStringLiteral("已同步"));
}

TEST_F(MainWindowServiceTest, EditorAndStatusLineFollowTheShownNote)
{
    const TCategoryPtr work = addCategory(QStringLiteral("编辑"));
    const TCategoryPtr empty = addCategory(QStringLiteral("空的"));
    const TNotePtr note = addNote(QStringLiteral("显示的"), QStringLiteral("<p>正文</p>"), work);
    TfrmNestedNoteEditor* panel = shell->EditorPanel();
    // The welcome hint of a first note would outlive the test.
    UserSettings().FirstNewNoteHint = 2;
    const auto updatedText = [&] {
        return QStringLiteral("更新时间 ") + note->GetUpdatedTime().toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    };
    const auto showNote = [&] {
        click(nav().IndexOfCategory(work.get()));
        ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() == 1; }));
        // Picked as a user picks it: a click on its row.
        TvgVirtualListBox* rows = shell->NoteListController()->NoteListControl();
        const QModelIndex row = rows->model()->index(rows->GetNodeIndexByItemObject(note.get()), 0);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(row).center());
        ASSERT_EQ(panel->Note(), note);
        ASSERT_EQ(form().txtStatus(2)->text(), updatedText());
    };

    // An attachment added in the panel changes the note's update time: the
    // status line says so at once.
    showNote();
    note->SetUpdatedTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4), QTimeZone::utc()));
    store().SaveChanges();
    const QString before = form().txtStatus(2)->text();
    ASSERT_TRUE(before.contains(QStringLiteral("2020/01/0"))) << before.toStdString();
    const QString file = dir.file(QStringLiteral("清单.txt"));
    qxtest::writeFile(file, QByteArray("milk, bread"));
    panel->AddFilesToAttachments({file});
    ASSERT_EQ(note->Attachments().Count(), 1);
    EXPECT_NE(form().txtStatus(2)->text(), before);
    EXPECT_EQ(form().txtStatus(2)->text(), updatedText());

    // An empty category picked or made, or the last note of the list
    // deleted: nothing in the editor, nothing in the status line.
    UserSettings().ConfirmOnDeletingNote = false;
    // The trash holds a note of its own: the one shown is not among them.
    const TNotePtr trashed = addNote(QStringLiteral("扔掉的"), QStringLiteral("<p>旧</p>"), empty);
    trashed->Access().Delete();
    store().SaveChanges();
    // A note still called "无标题" takes its title from its text when the
    // editor lets it go: that save comes while the editor is emptied.
    struct Case {
        const char* what;
        std::function<void()> act;
        bool untitled = false;
    } cases[] = {
        {"an empty category picked", [&] { click(nav().IndexOfCategory(empty.get())); }},
        {"the trash picked", [&] { click(nav().IndexOfName(QStringLiteral("tviTrash"))); }},
        {"the only note deleted", [&] { shell->NoteListController()->DeleteSelectedNotes(); }},
        {"a category made", [&] { main().Execute(TMainCommand::NewCategory); }},
        {"a category made after writing a new note", [&] { main().Execute(TMainCommand::NewCategory); }, true},
        {"an empty category picked after writing a new note", [&] { click(nav().IndexOfCategory(empty.get())); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (note->GetIsDeleted()) {
            store().RestoreNotes({note});
            store().SaveChanges();
        }
        if (c.untitled) {
            note->SetName(QStringLiteral("无标题"));
            store().SaveChanges();
        }
        showNote();
        c.act();
        EXPECT_EQ(panel->Note(), nullptr);
        EXPECT_TRUE(form().txtStatus(2)->text().isEmpty()) << form().txtStatus(2)->text().toStdString();
    }
}

// A note that could not be saved stays in the editor until it is saved or
// its changes are discarded; a click on another row meanwhile leaves the
// list's selection on the note the editor holds.
TEST_F(MainWindowServiceTest, AfterAFailedSaveTheListKeepsSelectingTheNoteInTheEditor)
{
    UserSettings().AutoSync = false;
    UserSettings().FirstNewNoteHint = 2;
    const TCategoryPtr work = addCategory(QStringLiteral("存不下"));
    const TNotePtr held = addNote(QStringLiteral("没存上的"), QStringLiteral("<p>一</p>"), work);
    const TNotePtr other = addNote(QStringLiteral("另一个"), QStringLiteral("<p>二</p>"), work);
    ASSERT_TRUE(qxtest::waitFor([&] { return session->SyncAgent()->IsIdle(); }));
    TfrmNestedNoteEditor* panel = shell->EditorPanel();
    TFrameEditor* frame = panel->ContentEditorFrame();
    TvgVirtualListBox* rows = shell->NoteListController()->NoteListControl();
    const auto clickRow = [&](const TNotePtr& note) {
        const QModelIndex row = rows->model()->index(rows->GetNodeIndexByItemObject(note.get()), 0);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(row).center());
    };
    const auto selected = [&] {
        QStringList names;
        for (const TNotePtr& n : list().SelectedNotes())
            names << n->GetName();
        return names.join(QStringLiteral(", ")).toStdString();
    };
    click(nav().IndexOfCategory(work.get()));
    ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() == 2; }));
    clickRow(held);
    ASSERT_EQ(panel->Note(), held);
    ASSERT_TRUE(qxtest::waitFor([&] { return frame->CurrentNote() == held && frame->GetEditModeSuccess(); }));

    // Text that does not compress: the body's data file grows by as much.
    QByteArray noise(600 * 1024, Qt::Uninitialized);
    for (char& c : noise)
        c = static_cast<char>(QRandomGenerator::global()->generate());
    {
        qxtest::FileSizeLimit full(static_cast<unsigned long>(QFileInfo(CurrentUser()->GetDataFile()).size()) + 32 * 1024);
        ASSERT_TRUE(full.ok());
        frame->InsertHtml(QStringLiteral("<p>typed on a full disk</p><p>") + QString::fromLatin1(noise.toBase64())
                          + QStringLiteral("</p>"));
        ASSERT_TRUE(qxtest::waitFor([&] { return frame->IsChanged(); }));
        clickRow(other);
        EXPECT_EQ(panel->Note(), held);
        EXPECT_FALSE(panel->SaveFailureText().isEmpty());
        EXPECT_EQ(selected(), held->GetName().toStdString());
        EXPECT_EQ(rows->CurrentRow(), rows->GetNodeIndexByItemObject(held.get()));
        EXPECT_EQ(main().EditingNote(), held);
    }
    // Room again: the retry saves, and the next click shows the other note.
    EXPECT_TRUE(panel->RetrySave());
    clickRow(other);
    EXPECT_EQ(panel->Note(), other);
    EXPECT_EQ(selected(), other->GetName().toStdString());
}

TEST_F(MainWindowServiceTest, SearchBoxShowsWhatTheFinderFinds)
{
    const TCategoryPtr c = addCategory(QStringLiteral("搜索"));
    const TNotePtr hit = addNote(QStringLiteral("甲"), QStringLiteral("<p>the quokka lives on an island</p>"), c);
    addNote(QStringLiteral("乙"), QStringLiteral("<p>nothing to see</p>"), c);
    click(nav().IndexOfName(QStringLiteral("tviRecentNotes")));
    form().edtSearch()->setText(QStringLiteral("quokka"));
    // The finder indexes the notes it is fed; the search is asked again
    // until its answer holds the note.
    ASSERT_TRUE(qxtest::waitFor(
        [&] {
            form().DoSearch();
            QTest::qWait(200);
            const auto rows = list().RowNotes();
            return rows.size() == 1 && rows.front() == hit;
        },
        120000));
    // An empty box goes back to what the tree shows; so does Esc typed in it.
    form().edtSearch()->clear();
    form().DoSearch();
    EXPECT_EQ(list().RowNotes().size(), 2u);
    form().edtSearch()->setText(QStringLiteral("quokka"));
    form().DoSearch();
    ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() == 1; }));
    form().edtSearch()->setFocus();
    QTest::keyClick(form().edtSearch(), Qt::Key_Escape);
    EXPECT_TRUE(form().edtSearch()->text().isEmpty());
    EXPECT_EQ(list().RowNotes().size(), 2u);
}

// Quitting while the list shows search results: the program frees its
// windows without signing out, and the results go with the main window.
TEST_F(MainWindowServiceTest, QuittingWhileTheListShowsSearchResultsFreesTheWindows)
{
    const TCategoryPtr c = addCategory(QStringLiteral("退出"));
    const TNotePtr hit = addNote(QStringLiteral("袋鼠笔记"), QStringLiteral("<p>x</p>"), c);
    addNote(QStringLiteral("别的"), QStringLiteral("<p>y</p>"), c);
    click(nav().IndexOfName(QStringLiteral("tviRecentNotes")));
    form().edtSearch()->setText(QStringLiteral("袋鼠"));
    form().DoSearch();
    ASSERT_TRUE(qxtest::waitFor([&] {
        const auto rows = list().RowNotes();
        return rows.size() == 1 && rows.front() == hit;
    }));
    TNoteListManager& manager = shell->NoteListController()->NoteListManager();
    ASSERT_EQ(manager.NoteList(), &form().NoteSearchTask()->SearchResults());

    // What the program does once its event loop has ended.
    bool listFreeWhenTheWindowGoes = false;
    QObject::connect(shell->MainForm(), &QObject::destroyed, [&] { listFreeWhenTheWindowGoes = !manager.NoteList(); });
    shell->SaveLayouts();
    shell->DestroyComponents();
    EXPECT_TRUE(listFreeWhenTheWindowGoes);
    session->SetHost(&host);
    session->LogOut();
    shell.reset();
}

// A note picked among the results is still in the editor once the box is
// emptied: its row in the list that comes back must be the selected one, in
// sight, so that the list's commands act on the note the user is reading.
TEST_F(MainWindowServiceTest, EmptyingTheSearchLeavesThePickedNoteSelectedAndInSight)
{
    const TCategoryPtr c = addCategory(QStringLiteral("找回"));
    const TNotePtr hit = addNote(QStringLiteral("最早的"), QStringLiteral("<p>a wombat digs</p>"), c);
    for (int i = 0; i < 24; ++i)
        addNote(QStringLiteral("later %1").arg(i), QStringLiteral("<p>plain</p>"), c);
    click(nav().IndexOfCategory(c.get()));
    TvgVirtualListBox* rows = shell->NoteListController()->NoteListControl();
    const auto inSight = [&](const TNotePtr& n) {
        const int row = rows->GetNodeIndexByItemObject(n.get());
        return row >= 0 && rows->visualRect(rows->model()->index(row, 0)).intersects(rows->viewport()->rect());
    };
    ASSERT_FALSE(inSight(hit)); // the oldest note, at the far end of the list
    form().edtSearch()->setText(QStringLiteral("wombat"));
    ASSERT_TRUE(qxtest::waitFor(
        [&] {
            form().DoSearch();
            QTest::qWait(200);
            const auto found = list().RowNotes();
            return found.size() == 1 && found.front() == hit;
        },
        120000));
    const QRect hitRow = rows->visualRect(rows->model()->index(0, 0));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, hitRow.center());
    ASSERT_EQ(shell->EditorPanel()->Note(), hit);

    form().edtSearch()->clear();
    form().DoSearch();
    EXPECT_EQ(list().RowNotes().size(), 25u);
    EXPECT_EQ(list().SelectedNotes(), std::vector<TNotePtr>{hit});
    EXPECT_TRUE(inSight(hit));
    EXPECT_EQ(shell->EditorPanel()->Note(), hit);
    EXPECT_TRUE(shell->NoteListController()->actDeleteNotes->isEnabled());
}

// The search never lists notes in the trash: one deleted from the results
// leaves them, and the next result is the one shown.
TEST_F(MainWindowServiceTest, ANoteDeletedFromTheSearchResultsLeavesThem)
{
    const TCategoryPtr c = addCategory(QStringLiteral("结果"));
    for (int i = 0; i < 3; ++i)
        addNote(QStringLiteral("kiwi %1").arg(i), QStringLiteral("<p>a kiwi bird %1</p>").arg(i), c);
    click(nav().IndexOfName(QStringLiteral("tviRecentNotes")));
    form().edtSearch()->setText(QStringLiteral("kiwi"));
    ASSERT_TRUE(qxtest::waitFor(
        [&] {
            form().DoSearch();
            QTest::qWait(200);
            return list().RowNotes().size() == 3;
        },
        120000));
    const std::vector<TNotePtr> found = list().RowNotes();
    TvgVirtualListBox* rows = shell->NoteListController()->NoteListControl();
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(0, 0)).center());
    ASSERT_TRUE(qxtest::waitFor([&] { return shell->EditorPanel()->Note() == found[0]; }));
    UserSettings().ConfirmOnDeletingNote = false;
    QTest::keyClick(rows, Qt::Key_Delete);
    EXPECT_TRUE(found[0]->GetIsDeleted());
    EXPECT_EQ(list().RowNotes(), (std::vector<TNotePtr>{found[1], found[2]}));
    EXPECT_TRUE(qxtest::waitFor([&] { return shell->EditorPanel()->Note() == found[1]; }));
    EXPECT_EQ(list().SelectedNotes(), std::vector<TNotePtr>{found[1]});
}

// Notes another device moved to the trash or removed for good leave the
// search results with the sync that brings the change, as those deleted here
// do: a row left for a removed note would still open it, and what was typed
// into it would be written nowhere. The one the editor showed leaves the
// editor and the status line as well.
TEST_F(MainWindowServiceTest, NotesASyncTakesAwayLeaveTheSearchResultsEditorAndStatusLine)
{
    const TCategoryPtr c = addCategory(QStringLiteral("别处删除"));
    for (int i = 0; i < 3; ++i)
        addNote(QStringLiteral("emu %1").arg(i), QStringLiteral("<p>an emu %1</p>").arg(i), c);
    TSyncAgentBase* agent = session->SyncAgent();
    ASSERT_TRUE(agent);
    agent->SetMinimumBusyMs(0);
    int finished = 0;
    const auto id = agent->OnSyncStatusChanged().Add([&](TSyncAgentBase* a) {
        if (a->SyncStatus() == syncFinished)
            ++finished;
    });
    const auto syncNow = [&] {
        const int before = finished;
        form().btnSync()->click();
        return qxtest::waitFor([&] { return finished > before && agent->IsIdle(); }, 120000);
    };
    ASSERT_TRUE(syncNow());

    click(nav().IndexOfName(QStringLiteral("tviRecentNotes")));
    form().edtSearch()->setText(QStringLiteral("emu"));
    form().DoSearch();
    ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() == 3; }));
    const std::vector<TNotePtr> found = list().RowNotes();
    TvgVirtualListBox* rows = shell->NoteListController()->NoteListControl();
    const QModelIndex shownRow = rows->model()->index(rows->GetNodeIndexByItemObject(found[1].get()), 0);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(shownRow).center());
    TfrmNestedNoteEditor* panel = shell->EditorPanel();
    ASSERT_EQ(panel->Note(), found[1]);
    ASSERT_FALSE(form().txtStatus(2)->text().isEmpty());

    // Elsewhere: the first goes to the trash, the second is removed for good.
    const auto elsewhere = [&](const TNotePtr& n, const std::function<void(THttpSession&, const QString&, QJsonObject)>& act) {
        const QJsonObject remote = service->Note(account.Token, n->GetRemoteID());
        THttpSession http;
        http.AddHeader(GetAuthorizationHeader());
        http.AddHeader(QStringLiteral("If-Match: \"version:%1\"").arg(remote.value(QStringLiteral("version")).toString()));
        act(http, service->BaseUrl() + QStringLiteral("/v1.2/note/") + n->GetRemoteID(), remote);
    };
    elsewhere(found[0], [](THttpSession& http, const QString& url, QJsonObject note) {
        note[QStringLiteral("deleted")] = true;
        http.PostJson(url, note);
    });
    elsewhere(found[1], [](THttpSession& http, const QString& url, const QJsonObject&) { http.Delete(url); });
    ASSERT_TRUE(syncNow());

    ASSERT_TRUE(found[0]->GetIsDeleted());
    ASSERT_EQ(store().FindNote(found[1]->GetID()), nullptr);
    QStringList names;
    for (const TNotePtr& n : list().RowNotes())
        names << n->GetName();
    EXPECT_EQ(names, QStringList{found[2]->GetName()});
    EXPECT_TRUE(qxtest::waitFor([&] { return panel->Note() == nullptr; }));
    EXPECT_TRUE(form().txtStatus(2)->text().isEmpty()) << form().txtStatus(2)->text().toStdString();
    agent->OnSyncStatusChanged().Remove(id);
}

// The box's typing delay and an explicit search (Enter, the program) are one
// search: the explicit one takes the pending delayed one's place. And an
// answer of the finder that comes after a note went to the trash does not
// bring the note back into the results, whichever search it answers.
TEST_F(MainWindowServiceTest, ASearchEndingAfterANoteLeftDoesNotBringItBack)
{
    const TCategoryPtr c = addCategory(QStringLiteral("迟到的回答"));
    const TNotePtr gone = addNote(QStringLiteral("甲"), QStringLiteral("<p>a numbat eats termites</p>"), c);
    const TNotePtr stays = addNote(QStringLiteral("乙"), QStringLiteral("<p>a numbat sleeps</p>"), c);
    const TNotePtr other = addNote(QStringLiteral("丙"), QStringLiteral("<p>a bilby digs</p>"), c);
    click(nav().IndexOfName(QStringLiteral("tviRecentNotes")));
    // The finder has indexed every note.
    for (const char* word : {"numbat", "bilby"}) {
        form().edtSearch()->setText(QString::fromLatin1(word));
        ASSERT_TRUE(qxtest::waitFor(
            [&] {
                form().DoSearch();
                QTest::qWait(200);
                return list().RowNotes().size() == (std::strcmp(word, "numbat") == 0 ? 2u : 1u);
            },
            120000))
            << word;
    }

    form().edtSearch()->setText(QStringLiteral("numbat"));
    ASSERT_TRUE(form().SearchHelper()->DelayTimer().isActive());
    QSignalSpy done(form().NoteSearchTask(), &TNoteSearchTask::finished);
    form().DoSearch();
    EXPECT_FALSE(form().SearchHelper()->DelayTimer().isActive());
    // Gone before the finder answers: its answers wait in the main window's
    // connection until the event loop runs again.
    gone->Access().Delete();
    store().SaveChanges();
    ASSERT_TRUE(done.count() > 0 || done.wait(120000));
    // Not even for a moment: a row shown for it opens a note in the trash.
    EXPECT_FALSE(form().NoteSearchTask()->SearchResults().Contains(gone));
    EXPECT_TRUE(form().NoteSearchTask()->SearchResults().Contains(stays));
    EXPECT_TRUE(qxtest::waitFor([&] { return list().RowNotes() == std::vector<TNotePtr>{stays}; }))
        << list().RowNotes().size();
}

TEST_F(MainWindowServiceTest, LockAndUnlockWithALocalPassword)
{
    main().GetHooks().AskLocalPassword = [](QString&, QString& newPassword) {
        newPassword = QStringLiteral("本地密码1");
        return true;
    };
    main().Execute(TMainCommand::Lock);
    EXPECT_TRUE(session->IsLocked());
    EXPECT_FALSE(form().isVisible());
    EXPECT_EQ(main().TrayMenu(), main().MenuTrayLocked());

    // Unlock from the tray: a wrong password keeps it locked.
    shell->unlockWith = QStringLiteral("wrong");
    main().Execute(TMainCommand::Unlock);
    EXPECT_TRUE(session->IsLocked());
    EXPECT_FALSE(form().isVisible());
    shell->unlockWith = QStringLiteral("本地密码1");
    main().Execute(TMainCommand::Unlock);
    EXPECT_FALSE(session->IsLocked());
    EXPECT_TRUE(form().isVisible());
    EXPECT_EQ(main().TrayMenu(), main().MenuTray());
}

// What the tray's balloon tells (a failed command, notes an export left out)
// shows over the main window where there is no tray.
TEST_F(MainWindowServiceTest, WithoutATrayBalloonMessagesShowOverTheWindow)
{
    ASSERT_FALSE(main().TrayIcon()->isVisible());
    const QString message = QStringLiteral("加密笔记“甲”未导出。");
    main().ShowBalloonHint(QStringLiteral("提示"), message);
    QPointer<TfrmMsgHint> shown;
    ASSERT_TRUE(qxtest::waitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* hint = qobject_cast<TfrmMsgHint*>(w);
            if (hint && hint->isVisible() && hint->Message() == message)
                shown = hint;
        }
        return !shown.isNull();
    }));
    EXPECT_TRUE(form().frameGeometry().contains(shown->geometry().center()));
    shown->close();
}

TEST_F(MainWindowServiceTest, WithoutATrayLockingLeavesTheUnlockWindowOnScreen)
{
    // The offscreen platform has no tray: the unlock window is the way back.
    ASSERT_FALSE(main().TrayIcon()->isVisible());
    main().GetHooks().AskLocalPassword = [](QString&, QString& newPassword) {
        newPassword = QStringLiteral("本地密码2");
        return true;
    };
    shell->realUnlockWindow = true;

    // The window runs modally: it is handled from inside its own loop.
    int shown = 0;
    bool contentShown = false;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        TfrmPassword* unlock = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            if (auto* p = qobject_cast<TfrmPassword*>(w))
                unlock = p;
            else if ((qobject_cast<TfrmMain*>(w) || qobject_cast<TfrmNoteEditor*>(w)) && session->IsLocked())
                // Once unlocked the main window comes back, and a tick may
                // see it before the wait below does: only a locked session
                // must hide it.
                contentShown = true;
        }
        if (!unlock || !unlock->isModal())
            return;
        ++shown;
        if (shown == 1) {
            // Cancelled: it must come back, never leaving nothing on screen.
            unlock->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
            return;
        }
        unlock->findChild<QLineEdit*>(QStringLiteral("edtPassword"))->setText(QStringLiteral("本地密码2"));
        unlock->findChild<QPushButton*>(QStringLiteral("btnOK"))->click();
    });
    driver.start(10);

    main().Execute(TMainCommand::Lock);
    EXPECT_TRUE(session->IsLocked());
    EXPECT_FALSE(form().isVisible());
    ASSERT_TRUE(qxtest::waitFor([&] { return !session->IsLocked() && form().isVisible(); }));
    driver.stop();
    EXPECT_EQ(shown, 2);
    EXPECT_FALSE(contentShown);
    EXPECT_EQ(main().TrayMenu(), main().MenuTray());
}

TEST_F(MainWindowServiceTest, MenuCommandsExportTheCategoryPrintTheNoteAndShowRecommendations)
{
    const TCategoryPtr c = addCategory(QStringLiteral("导出"));
    const TNotePtr first = addNote(QStringLiteral("周报"), QStringLiteral("<p>本周完成了季度计划</p>"), c);
    addNote(QStringLiteral("plan: next?"), QStringLiteral("<p>next steps</p>"), c);
    click(nav().IndexOfCategory(c.get()));
    ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() == 2; }));

    // The tree's menu item writes the category's notes into the chosen folder.
    qxtest::TempDir dir;
    QWidget* askedOwner = nullptr;
    shell->ChooseExportFolder = [&](QWidget* owner) {
        askedOwner = owner;
        return dir.path();
    };
    QAction* exportAction = nullptr;
    for (QAction* a : main().MenuCategory()->actions())
        if (a->objectName() == QLatin1String("actExportCategory"))
            exportAction = a;
    ASSERT_NE(exportAction, nullptr);
    exportAction->trigger();
    EXPECT_EQ(askedOwner, &form());
    const QString report = QString::fromUtf8(qxtest::readFile(dir.file(QStringLiteral("周报.html"))));
    EXPECT_TRUE(report.contains(QStringLiteral("本周完成了季度计划"))) << report.toStdString();
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("plan next.html"))));
    // Cancelling the folder picker writes nothing.
    qxtest::TempDir untouched;
    shell->ChooseExportFolder = [](QWidget*) { return QString(); };
    exportAction->trigger();
    EXPECT_TRUE(QDir(untouched.path()).isEmpty());

    // The print button previews the note the editor shows, over the main window.
    main().EditNote(first);
    ASSERT_TRUE(qxtest::waitFor([&] { return shell->Editor()->HasNote() && shell->Editor()->GetEditModeSuccess(); }));
    QString previewed;
    QWidget* previewParent = nullptr;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            previewed = dialog->printer()->docName();
            previewParent = dialog->parentWidget();
            dialog->reject();
        }
    });
    watch.start(20);
    form().findChild<QToolButton*>(QStringLiteral("btnPrint"))->click();
    watch.stop();
    EXPECT_EQ(previewed, QStringLiteral("周报"));
    EXPECT_EQ(previewParent, &form());

    // The recommended-software window: made once, then shown again.
    SetRecommendedSoftwareUrl(QString());
    main().Execute(TMainCommand::ShowDravoFeatures);
    QPointer<TfrmDravoFeatures> shown = TfrmDravoFeatures::Current();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(shown->lblNoPage()->isVisible());
    shown->close();
    main().Execute(TMainCommand::ShowDravoFeatures);
    EXPECT_EQ(TfrmDravoFeatures::Current(), shown.data());
    EXPECT_TRUE(shown->isVisible());
    // It goes with the main window.
    stop();
    EXPECT_FALSE(shown);
}

// The list's menu commands that work on the selected note reach the windows
// that carry them out: a note window of its own, and the editor's encryption.
TEST_F(MainWindowServiceTest, ListMenuOpensTheNoteInItsOwnWindowAndEncryptsIt)
{
    const TCategoryPtr c = addCategory(QStringLiteral("窗口"));
    const TNotePtr note = addNote(QStringLiteral("独立窗口"), QStringLiteral("<p>window body</p>"), c);
    click(nav().IndexOfCategory(c.get()));
    ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() == 1; }));
    TdmNoteListController& notes = *shell->NoteListController();
    notes.FocusNote(note);
    ASSERT_TRUE(qxtest::waitFor([&] { return notes.SelectedNotes().size() == 1; }));
    ASSERT_TRUE(qxtest::waitFor([&] { return shell->Editor()->CurrentNote() == note && shell->Editor()->GetEditModeSuccess(); }));
    Q_EMIT notes.NoteListMenu()->aboutToShow();
    EXPECT_TRUE(notes.actOpenInNewWindow->isEnabled());
    EXPECT_TRUE(notes.actEncryptOrDecryptNote->isEnabled());

    notes.actOpenInNewWindow->trigger();
    const QList<TfrmNoteEditor*> windows = TfrmNoteEditor::OpenWindows();
    ASSERT_EQ(windows.size(), 1);
    QPointer<TfrmNoteEditor> window = windows.front();
    EXPECT_TRUE(window->isVisible());
    TFrameEditor* frame = window->NestedForm()->ContentEditorFrame();
    EXPECT_TRUE(qxtest::waitFor([&] { return frame->CurrentNote() == note && frame->GetEditModeSuccess(); }));
    // Gone before the account is: the window frees itself after closing.
    window->close();
    ASSERT_TRUE(qxtest::waitFor([&] { return window.isNull(); }));

    shell->EditorPanel()->GetPrompts().Encrypt = [](QWidget*, QString& password, QString& hint) {
        password = QStringLiteral("pw");
        hint = QString();
        return true;
    };
    // A command that is disabled does nothing when triggered: should the
    // list or the panel have let go of the note meanwhile, say which.
    ASSERT_TRUE(notes.actEncryptOrDecryptNote->isEnabled()) << "selected rows: " << notes.SelectedNotes().size();
    ASSERT_EQ(shell->EditorPanel()->Note(), note);
    ASSERT_TRUE(shell->EditorPanel()->actEncryptOrDecryptNote()->isEnabled());
    notes.actEncryptOrDecryptNote->trigger();
    EXPECT_TRUE(note->GetIsEncrypted());
    EXPECT_TRUE(shell->EditorPanel()->IsWaitingNotePassword());
}

// Signing out takes the account's note windows off the screen, saving what
// they hold, before the account's store goes.
TEST_F(MainWindowServiceTest, SigningOutClosesTheNoteWindowsFirst)
{
    const TCategoryPtr c = addCategory(QStringLiteral("签出"));
    const TNotePtr note = addNote(QStringLiteral("窗口笔记"), QStringLiteral("<p>kept</p>"), c);
    QPointer<TfrmNoteEditor> window = TfrmNoteEditor::OpenNote(note, &store(), nullptr);
    ASSERT_TRUE(window);
    TFrameEditor* frame = window->NestedForm()->ContentEditorFrame();
    ASSERT_TRUE(qxtest::waitFor([&] { return frame->CurrentNote() == note && frame->GetEditModeSuccess(); }));
    frame->InsertHtml(QStringLiteral("<p>typed in the window</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return frame->IsChanged(); }));

    qsizetype openWhenSigningOut = -1;
    main().GetHooks().LogOut = [&] { openWhenSigningOut = TfrmNoteEditor::OpenWindows().size(); };
    main().LogOut();
    EXPECT_EQ(openWhenSigningOut, 0);
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(note->GetContent().contains(QStringLiteral("typed in the window"))) << note->GetContent().toStdString();
}

// Notes moved to the trash from the list: the row that takes their place is
// the one selected, and the editor shows that same note, whether one row or
// several went, picked by click or Ctrl+click, with the button or the key;
// and so it stays once the sync the delete starts has rebuilt the rows.
TEST_F(MainWindowServiceTest, AfterMovingNotesToTheTrashTheNextRowIsSelectedAndShown)
{
    const TCategoryPtr c = addCategory(QStringLiteral("删除后"));
    std::vector<TNotePtr> notes;
    for (int i = 0; i < 16; ++i)
        notes.push_back(addNote(QStringLiteral("note %1").arg(i), QStringLiteral("<p>body %1</p>").arg(i), c));
    UserSettings().FirstNewNoteHint = 2;
    ASSERT_TRUE(session->SyncAgent());
    session->SyncAgent()->SetMinimumBusyMs(0);
    int syncsEnded = 0;
    struct TSyncEnds {
        TSyncAgentBase* agent;
        int& count;
        EventHandlerId id = agent->OnSyncStatusChanged().Add([this](TSyncAgentBase* a) {
            count += a->SyncStatus() == syncFinished || a->SyncStatus() == syncError ? 1 : 0;
        });
        ~TSyncEnds() { agent->OnSyncStatusChanged().Remove(id); }
    } syncEnds{session->SyncAgent(), syncsEnded};
    click(nav().IndexOfCategory(c.get()));
    ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() == notes.size(); }));
    TvgVirtualListBox* rows = shell->NoteListController()->NoteListControl();
    TfrmNestedNoteEditor* panel = shell->EditorPanel();
    const auto clickRow = [&](const TNotePtr& note, Qt::KeyboardModifiers modifiers) {
        const QModelIndex row = rows->model()->index(rows->GetNodeIndexByItemObject(note.get()), 0);
        rows->scrollTo(row);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, modifiers, rows->visualRect(row).center());
    };

    // The question answered as a user does, with Enter.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            QTest::keyClick(dialog, Qt::Key_Return);
    });
    const auto button = [&] { QTest::mouseClick(form().btnDeleteNotes(), Qt::LeftButton); };
    const auto key = [&] { QTest::keyClick(rows, Qt::Key_Delete); };
    struct Case {
        const char* what;
        int picked; // rows picked, from the second row on
        std::function<void()> remove;
        bool confirm = false;
        QAction* grouping = nullptr;
        const char* source = nullptr; // a list of the tree, else the category
        bool typed = false;           // the shown note has text not saved yet
    } cases[] = {
        {"one row, the button", 1, button},
        {"one row, the Delete key, confirmed", 1, key, true},
        {"two rows, the button, confirmed", 2, button, true},
        {"one row by date, the button", 1, button, false, shell->NoteListController()->actGroupByDate},
        {"all notes, two rows, the Delete key, confirmed", 2, key, true, nullptr, "tviRecentNotes"},
        {"typed into, one row, the button", 1, button, false, nullptr, nullptr, true},
        {"all notes, typed into, one row, the Delete key", 1, key, false, nullptr, "tviRecentNotes", true},
    };
    // The grouping is the program's setting: the next tests start ungrouped.
    struct TUngroupAfter {
        QAction* none;
        ~TUngroupAfter() { none->trigger(); }
    } ungroup{shell->NoteListController()->actGroupByNone};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        UserSettings().ConfirmOnDeletingNote = tc.confirm;
        if (tc.confirm)
            answer.start(20);
        else
            answer.stop();
        if (tc.grouping)
            tc.grouping->trigger();
        if (tc.source) {
            click(nav().IndexOfName(QString::fromLatin1(tc.source)));
            ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() > 3; }));
        }
        const std::vector<TNotePtr> before = list().RowNotes();
        ASSERT_GE(before.size(), static_cast<size_t>(tc.picked + 2));
        clickRow(before[1], Qt::NoModifier);
        for (int i = 1; i < tc.picked; ++i)
            clickRow(before[1 + i], Qt::ControlModifier);
        ASSERT_EQ(list().SelectedNotes().size(), static_cast<size_t>(tc.picked));
        ASSERT_TRUE(qxtest::waitFor([&] { return panel->Note() == before[1]; }));
        if (tc.typed) {
            TFrameEditor* frame = shell->Editor();
            ASSERT_TRUE(qxtest::waitFor([&] { return frame->GetEditModeSuccess(); }));
            frame->InsertHtml(QStringLiteral("<p>typed just before</p>"));
            ASSERT_TRUE(qxtest::waitFor([&] { return frame->IsChanged(); }));
            rows->setFocus();
        }

        const int syncs = syncsEnded;
        tc.remove();
        const TNotePtr next = before[1 + tc.picked];
        ASSERT_TRUE(qxtest::waitFor([&] { return panel->Note() == next; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(list().SelectedNotes(), std::vector<TNotePtr>{next});
        EXPECT_EQ(rows->SelectedRows(), QList<int>{rows->GetNodeIndexByItemObject(next.get())});
        EXPECT_EQ(list().RowNotes().size(), before.size() - tc.picked);

        ASSERT_TRUE(qxtest::waitFor([&] { return syncsEnded > syncs && session->SyncAgent()->IsIdle(); }, 120000));
        QCoreApplication::processEvents();
        EXPECT_EQ(list().SelectedNotes(), std::vector<TNotePtr>{next}) << "after the sync";
        EXPECT_EQ(rows->SelectedRows(), QList<int>{rows->GetNodeIndexByItemObject(next.get())}) << "after the sync";
        EXPECT_EQ(panel->Note(), next) << "after the sync";
    }
}

// "还原" takes notes out of the trash as deleting takes them out of a list:
// the editor must not go on showing a note the list no longer holds.
TEST_F(MainWindowServiceTest, RestoringFromTheTrashSelectsAndShowsTheRowTakingItsPlace)
{
    const TCategoryPtr c = addCategory(QStringLiteral("还原后"));
    for (int i = 0; i < 6; ++i)
        addNote(QStringLiteral("trashed %1").arg(i), QStringLiteral("<p>body %1</p>").arg(i), c)->Access().Delete();
    store().SaveChanges();
    click(nav().IndexOfName(QStringLiteral("tviTrash")));
    ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() == 6; }));
    TvgVirtualListBox* rows = shell->NoteListController()->NoteListControl();
    TfrmNestedNoteEditor* panel = shell->EditorPanel();
    struct Case {
        const char* what;
        std::function<int(int count)> picked; // the row restored
        std::function<int(int picked)> next;  // the row shown afterwards, among the rows before
    } cases[] = {
        {"a row in the middle", [](int) { return 1; }, [](int p) { return p + 1; }},
        {"the last row", [](int count) { return count - 1; }, [](int p) { return p - 1; }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const std::vector<TNotePtr> before = list().RowNotes();
        const int picked = tc.picked(static_cast<int>(before.size()));
        const QModelIndex row = rows->model()->index(picked, 0);
        rows->scrollTo(row);
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(row).center());
        ASSERT_TRUE(qxtest::waitFor([&] { return panel->Note() == before[picked]; }));
        shell->NoteListController()->actRestore->trigger();
        const TNotePtr next = before[static_cast<size_t>(tc.next(picked))];
        EXPECT_FALSE(before[picked]->GetIsDeleted());
        EXPECT_EQ(list().RowNotes().size(), before.size() - 1);
        EXPECT_TRUE(qxtest::waitFor([&] { return panel->Note() == next; }));
        EXPECT_EQ(list().SelectedNotes(), std::vector<TNotePtr>{next});
    }
}

TEST_F(MainWindowServiceTest, GroupingSortAndDisplayChosenInTheListHoldAtTheNextStart)
{
    // The settings live in the process: the next tests start from the defaults.
    struct TDefaults {
        ~TDefaults()
        {
            SystemSettings().MainGroupType = 0;
            SystemSettings().MainSortType = 0;
            SystemSettings().MainSortDirection = 0;
            SystemSettings().MainDisplayMode = 0;
        }
    } defaults;
    TdmNoteListController& nl = *shell->NoteListController();
    nl.actGroupByDate->trigger();
    nl.actSortByNameAsc->trigger();
    nl.actDisplaySummary->trigger();
    stop(); // the layout and the choices are written as at the end of a run

    // A new run: the process knows nothing until the launcher reads the
    // settings, which it does after the windows are made.
    SystemSettings().MainGroupType = 0;
    SystemSettings().MainSortType = 0;
    SystemSettings().MainSortDirection = 0;
    SystemSettings().MainDisplayMode = 0;
    shell = std::make_unique<TTestShell>(session.get());
    session->SetHost(shell.get());
    shell->CreateComponents();
    SystemSettings().Load();
    shell->ApplyTheme(QStringLiteral("Blue"));
    rememberAccount(account);
    ASSERT_TRUE(session->ValidatePermissions(false));
    shell->PrepareMainForm(true);

    TNoteListManager& m = shell->NoteListController()->NoteListManager();
    EXPECT_EQ(m.NotelistGroupType(), TNoteListGroupType::GroupByDate);
    EXPECT_EQ(m.NotelistSortType(), TNoteListSortType::SortByName);
    EXPECT_EQ(m.NotelistSortDirect(), TNoteListSortDirection::SortAsc);
    EXPECT_EQ(m.NoteListDisplayMode(), TNoteListDisplayMode::DisplaySummary);
    EXPECT_TRUE(shell->NoteListController()->actGroupByDate->isChecked());
    EXPECT_TRUE(shell->NoteListController()->actDisplaySummary->isChecked());
}

// In the signed-in main window: a note picked while the search box holds
// words shows them marked in its editor, and the editor's "全屏" is the
// window's full screen.
TEST_F(MainWindowServiceTest, TheEditorMarksTheSearchWordsAndItsFullScreenIsTheWindows)
{
    const TCategoryPtr work = addCategory(QStringLiteral("搜索"));
    const TNotePtr note = addNote(QStringLiteral("有词的"), QStringLiteral("<p>周一和周二</p>"), work);
    UserSettings().FirstNewNoteHint = 2;
    TfrmNestedNoteEditor* panel = shell->EditorPanel();
    TFrameEditor* frame = panel->ContentEditorFrame();
    click(nav().IndexOfCategory(work.get()));
    ASSERT_TRUE(qxtest::waitFor([&] { return list().RowNotes().size() == 1; }));
    {
        // The words only, not the search they would start.
        const QSignalBlocker quiet(form().edtSearch());
        form().edtSearch()->setText(QStringLiteral("周"));
    }
    list().SelectNote(note);
    ASSERT_TRUE(qxtest::waitFor([&] { return frame->CurrentNote() == note && frame->GetEditModeSuccess(); }));
    const auto marks = [&] {
        return frame->CallPage(QStringLiteral("eval"), {QStringLiteral("document.querySelectorAll('span[data-qx-hit]').length")})
            .toInt();
    };
    EXPECT_TRUE(qxtest::waitFor([&] { return marks() == 2; })) << marks();

    QAction* full = nullptr;
    for (QAction* a : frame->ContextMenu()->actions())
        if (a->text() == QStringLiteral("全屏       F11"))
            full = a;
    ASSERT_NE(full, nullptr);
    full->trigger();
    EXPECT_TRUE(form().InFullScreen());
    full->trigger();
    EXPECT_FALSE(form().InFullScreen());
}
