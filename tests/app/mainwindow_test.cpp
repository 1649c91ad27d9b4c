#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainnotelist.h"
#include "app/notelistcontroller.h"
#include "ui/virtuallistbox.h"
#include "app/navigationtree.h"
#include "accountstorefixture.h"
#include "model/searchengine.h"
#include "model/tags.h"
#include "platform/shell.h"
#include "sync/clientstrings.h"
#include "sync/urls.h"
#include "ui/busyindicator.h"
#include "ui/datamodule.h"
#include "ui/helpersearch.h"
#include "ui/hintfirstnewnotebuttonform.h"
#include "ui/hintfirstnewnoteform.h"
#include "ui/userinfoform.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QPointer>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

using namespace qx;

namespace {

class MainWindowTest : public qxtest::StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        work = newCategory(QStringLiteral("工作"), store->PrivateCategories());
        newNote(QStringLiteral("周报"), work, QStringLiteral("周"));
        newNote(QStringLiteral("计划"), work);
        newNote(QStringLiteral("杂记"), priv());
        store->SaveChanges();
        SystemSettings().MainFormInfo.reset();
        SystemSettings().NavigationWidth = 0;
        SystemSettings().NoteListWidth = 0;
        SystemSettings().NavigationTagFoldState.reset();
        makeWindow();
    }
    void TearDown() override
    {
        dropWindow();
        StoreFixture::TearDown();
    }
    void dropWindow()
    {
        adapter.reset();
        listController.reset();
        form.reset();
        controller.reset();
    }
    void makeWindow()
    {
        dropWindow();
        controller = std::make_unique<TdmMainController>();
        listController = std::make_unique<TdmNoteListController>();
        controller->GetHooks().Confirm = [this](const QString&, const QString&, bool&) {
            ++confirms;
            return true;
        };
        form = std::make_unique<TfrmMain>(controller.get());
        form->SetScreensForLayout([] { return QList<QRect>{QRect(0, 0, 1280, 1024)}; });
        auto* box = new TvgVirtualListBox;
        form->SetNoteListWidget(box);
        listController->SetNoteListControl(box);
        adapter = std::make_unique<TMainNoteList>(*listController, *box);
        controller->SetNoteListController(adapter.get());
        controller->SetMainForm(form.get());
        adapter->Connect(*controller);
        controller->InitializeData(store.get());
        controller->PrepareMainForm(true);
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 60000));
    }
    TNavigationModel& nav() { return controller->Logic().Navigation(); }
    TNavigationTreeView* tree() { return form->tvNavigation(); }
    QString countOf(const TCategoryPtr& c) { return nav().IndexOfCategory(c.get()).data(TNavigationModel::CountTextRole).toString(); }
    void click(const QModelIndex& i)
    {
        tree()->scrollTo(i);
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(i).center());
    }

    TCategoryPtr work;
    std::unique_ptr<TdmMainController> controller;
    std::unique_ptr<TfrmMain> form;
    std::unique_ptr<TdmNoteListController> listController;
    std::unique_ptr<TMainNoteList> adapter;
    IMainNoteList& list() { return *adapter; }
    int confirms = 0;
};

} // namespace

TEST_F(MainWindowTest, TreeShowsTheAccountAndAClickBindsTheList)
{
    EXPECT_EQ(form->size(), QSize(1000, 800)); // default on a 1280 x 1024 screen
    EXPECT_EQ(form->geometry().topLeft(), QPoint(140, 112));
    ASSERT_TRUE(nav().IndexOfCategory(work.get()).isValid());
    EXPECT_TRUE(tree()->isExpanded(nav().IndexOfName("tviPrivateNotes")));
    EXPECT_EQ(countOf(work), "(2)");
    EXPECT_EQ(nav().IndexOfName("tviRecentNotes").data(TNavigationModel::CountTextRole).toString(), "(3)");

    // A click on a header folds it and selects nothing.
    const QModelIndex tags = nav().IndexOfName("tviTags");
    click(tags);
    EXPECT_FALSE(tree()->isExpanded(tags));
    EXPECT_FALSE(nav().Selected().isValid());
    click(tags);
    EXPECT_TRUE(tree()->isExpanded(tags));

    click(nav().IndexOfCategory(work.get()));
    EXPECT_EQ(controller->Logic().SelectedCategory(), work);
    ASSERT_TRUE(list().RowCount() > 0);
    EXPECT_EQ(list().RowCount(), 2);
    EXPECT_EQ(SystemSettings().LastCategory, nav().NavigationPath(nav().IndexOfCategory(work.get())));

    click(nav().IndexOfTag(store->TagManager().FindTag("周")));
    EXPECT_EQ(list().RowCount(), 1);

    // A category moved under a folded parent (a drop, a sync) opens that
    // parent: the selected category stays in sight.
    const TCategoryPtr life = newCategory(QStringLiteral("生活"), store->PrivateCategories());
    newCategory(QStringLiteral("读书"), life);
    const TCategoryPtr weekly = newCategory(QStringLiteral("周会"), work);
    store->SaveChanges();
    const QPersistentModelIndex lifeItem = nav().IndexOfCategory(life.get());
    tree()->collapse(lifeItem);
    click(nav().IndexOfCategory(weekly.get()));
    ASSERT_EQ(controller->Logic().SelectedCategory(), weekly);
    weekly->Access().MoveTo(life);
    weekly->Modified();
    store->SaveChanges();
    const QModelIndex moved = nav().IndexOfCategory(weekly.get());
    ASSERT_EQ(moved.parent(), QModelIndex(lifeItem));
    EXPECT_TRUE(tree()->isExpanded(lifeItem));
    EXPECT_EQ(controller->Logic().SelectedCategory(), weekly);
    EXPECT_TRUE(tree()->visualRect(moved).isValid());
}

// The arrow keys step over the section headers: a header never becomes the
// selection (the list would empty), whichever way the keys move.
TEST_F(MainWindowTest, ArrowKeysStepOverTheSectionHeaders)
{
    const QModelIndex all = nav().IndexOfName("tviRecentNotes");
    click(all);
    tree()->setFocus();
    ASSERT_TRUE(qxtest::waitFor([&] { return tree()->hasFocus(); }));
    ASSERT_EQ(list().RowCount(), 3);
    QTest::keyClick(tree(), Qt::Key_Up); // only "笔记" lies above
    EXPECT_EQ(nav().Selected(), all);
    EXPECT_EQ(list().RowCount(), 3);
    QTest::keyClick(tree(), Qt::Key_Home);
    EXPECT_EQ(nav().Selected(), all);

    // Down from the trash passes "标签" into its first tag, Down from the last
    // tag passes "筛选"; Up goes back over the header.
    const QModelIndex firstTag = nav().index(0, 0, nav().IndexOfName("tviTags"));
    ASSERT_TRUE(firstTag.isValid());
    click(nav().IndexOfName("tviTrash"));
    QTest::keyClick(tree(), Qt::Key_Down);
    EXPECT_EQ(nav().Selected(), firstTag);
    const QModelIndex tags = nav().IndexOfName("tviTags");
    const QModelIndex lastTag = nav().index(nav().rowCount(tags) - 1, 0, tags);
    click(lastTag);
    QTest::keyClick(tree(), Qt::Key_Down);
    EXPECT_EQ(nav().Selected(), nav().IndexOfName("tviEncryptedNotes"));
    QTest::keyClick(tree(), Qt::Key_Up);
    EXPECT_EQ(nav().Selected(), lastTag);
    QTest::keyClick(tree(), Qt::Key_Left);
    EXPECT_EQ(nav().Selected(), lastTag);
}

TEST_F(MainWindowTest, CtrlNMakesANoteInTheSelectedCategoryAndTheCountFollows)
{
    click(nav().IndexOfCategory(work.get()));
    QTest::keyClick(form.get(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(countOf(work), "(3)");
    ASSERT_EQ(list().SelectedNotes().size(), 1u);
    EXPECT_EQ(list().SelectedNotes()[0]->GetName(), "无标题");
    EXPECT_EQ(list().SelectedNotes()[0]->GetCategory(), work);
    EXPECT_TRUE(form->txtStatus(1)->text().startsWith("创建时间 "));
    EXPECT_EQ(form->txtStatus(3)->text(), "大小 0 KB");
    // The tool bar's button does the same.
    form->btnNewNote()->click();
    EXPECT_EQ(countOf(work), "(4)");
}

TEST_F(MainWindowTest, RenameInPlaceWithF2AndDeleteWithTheKey)
{
    click(nav().IndexOfCategory(work.get()));
    tree()->setFocus();
    ASSERT_TRUE(qxtest::waitFor([&] { return tree()->hasFocus(); }));
    QTest::keyClick(tree(), Qt::Key_F2);
    auto* editor = tree()->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->maxLength(), 20);
    editor->selectAll();
    editor->insert(QStringLiteral("项目资料"));
    EXPECT_EQ(editor->text(), "项目资料");
    QTest::keyClick(editor, Qt::Key_Return); // the view commits on its next turn
    ASSERT_TRUE(qxtest::waitFor([&] { return work->GetName() == "项目资料"; }));
    EXPECT_EQ(nav().IndexOfCategory(work.get()).data().toString(), "项目资料");

    // F2 on the tree, then a single character: ignored.
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_F2);
    editor = tree()->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("x"));
    QTest::keyClick(editor, Qt::Key_Return); // the view commits on its next turn
    ASSERT_TRUE(qxtest::waitFor([&] { return work->GetName() == "项目资料"; }));

    // Delete on the tree: asked, deleted, the neighbour takes the selection.
    UserSettings().ConfirmOnDeletingCategory = true;
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_Delete);
    EXPECT_EQ(confirms, 1);
    EXPECT_TRUE(work->GetIsDeleted());
    EXPECT_FALSE(nav().IndexOfCategory(work.get()).isValid());
    EXPECT_EQ(controller->Logic().SelectedCategory(), priv());
    EXPECT_EQ(nav().IndexOfName("tviTrash").data(TNavigationModel::CountTextRole).toString(), "(2)");
}

TEST_F(MainWindowTest, EscCancelsARenameInPlace)
{
    click(nav().IndexOfCategory(work.get()));
    tree()->setFocus();
    ASSERT_TRUE(qxtest::waitFor([&] { return tree()->hasFocus(); }));
    QTest::keyClick(tree(), Qt::Key_F2);
    QPointer<QLineEdit> editor = tree()->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->selectAll();
    editor->insert(QStringLiteral("草稿"));
    // Esc is the box's before it is the window's: the rename is dropped and
    // the keys go back to the tree.
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(qxtest::waitFor([&] { return !editor || !editor->isVisible(); }));
    EXPECT_EQ(work->GetName(), "工作");
    EXPECT_EQ(nav().IndexOfCategory(work.get()).data().toString(), "工作");
    EXPECT_TRUE(qxtest::waitFor([&] { return tree()->hasFocus(); }));
}

TEST_F(MainWindowTest, FoldFullScreenAndClosingHides)
{
    QTest::keyClick(form.get(), Qt::Key_F9);
    EXPECT_FALSE(form->NavigationLayout()->isVisible());
    EXPECT_FALSE(form->NoteListLayout()->isVisible());
    EXPECT_EQ(controller->Action(TMainCommand::FoldLeftLayout)->text(), "展开");
    QTest::keyClick(form.get(), Qt::Key_F9);
    EXPECT_TRUE(form->NavigationLayout()->isVisible());
    EXPECT_EQ(controller->Action(TMainCommand::FoldLeftLayout)->text(), "折叠");

    QTest::keyClick(form.get(), Qt::Key_F11);
    EXPECT_TRUE(form->InFullScreen());
    EXPECT_FALSE(form->MainToolbarLayout()->isVisible());
    EXPECT_TRUE(controller->Action(TMainCommand::ExitFullScreen)->isEnabled());
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->InFullScreen());
    EXPECT_TRUE(form->MainToolbarLayout()->isVisible());

    form->close();
    EXPECT_FALSE(form->isVisible());
    controller->ShowMainForm();
    EXPECT_TRUE(form->isVisible());

    // Shown by any road, the window repaints as bringing it forward does.
    form->hide();
    TMainTimers& timers = controller->Logic().Timers();
    timers.RefreshUI.stop();
    form->show();
    EXPECT_TRUE(timers.RefreshUI.isActive());
    EXPECT_EQ(timers.RefreshUICount(), 0);
}

// A menu of the window that is up takes the keys first: Esc closes it, and
// Delete is not the window's delete of the selected category.
TEST_F(MainWindowTest, KeysGoToAnOpenMenuFirst)
{
    click(nav().IndexOfCategory(work.get()));
    tree()->setFocus();
    ASSERT_TRUE(qxtest::waitFor([&] { return tree()->hasFocus(); }));
    controller->UpdateActions();
    QMenu* menu = controller->MenuCategory();
    menu->popup(tree()->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(qxtest::waitFor([&] { return menu->isVisible(); }));

    QTest::keyClick(menu, Qt::Key_Delete);
    EXPECT_EQ(confirms, 0);
    EXPECT_FALSE(work->GetIsDeleted());
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_TRUE(qxtest::waitFor([&] { return !menu->isVisible(); }));
    EXPECT_FALSE(work->GetIsDeleted());
}

// The window's own keys look at every key first; Esc outside full screen
// is the search box's.
TEST_F(MainWindowTest, EscInTheSearchBoxEmptiesIt)
{
    QLineEdit* search = form->edtSearch();
    search->setFocus();
    ASSERT_TRUE(qxtest::waitFor([&] { return search->hasFocus(); }));
    search->setText(QStringLiteral("周报"));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(form->InFullScreen());
}

// The window's search box is the shared one: 350 ms after the last key, a
// clear button while it holds a keyword, a busy indicator while a search
// runs; the panel that says nothing was found shows its picture.
TEST_F(MainWindowTest, SearchBoxIsTheSharedSearchBox)
{
    QLineEdit* search = form->edtSearch();
    auto* helper = search->findChild<TSearchTextBoxHelper*>();
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper, form->SearchHelper());
    EXPECT_EQ(helper->DelayTimer().interval(), 350);
    EXPECT_FALSE(helper->ClearButton()->isVisible());
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("zz"));
    EXPECT_TRUE(helper->ClearButton()->isVisible());
    EXPECT_TRUE(helper->DelayTimer().isActive());
    // The search runs when the delay is over: busy while its task runs.
    helper->DelayTimer().stop();
    form->DoSearch();
    ASSERT_TRUE(form->NoteSearchTask());
    EXPECT_EQ(helper->IsSearching(), form->NoteSearchTask()->IsRunning());
    helper->SetIsSearching(true);
    EXPECT_TRUE(helper->SearchIndicator()->isVisibleTo(search));
    helper->ClearButton()->trigger();
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_FALSE(helper->ClearButton()->isVisible());
    EXPECT_FALSE(helper->SearchIndicator()->isVisibleTo(search));

    // The panel shows the theme's picture above its text.
    const QPixmap before = DataModuleNote().Picture(QStringLiteral("bmpNotFind"));
    QPixmap picture(40, 30);
    picture.fill(Qt::gray);
    DataModuleNote().SetPicture(QStringLiteral("bmpNotFind"), picture);
    form->ShowNotFound(true);
    ASSERT_TRUE(form->imgNotFind());
    EXPECT_TRUE(form->rtNotFind()->isVisible());
    EXPECT_TRUE(form->imgNotFind()->isVisible());
    EXPECT_EQ(form->imgNotFind()->pixmap().size(), QSize(40, 30));
    EXPECT_TRUE(form->rtNotFind()->findChild<QLabel*>(QStringLiteral("txtNotFind")));
    DataModuleNote().SetPicture(QStringLiteral("bmpNotFind"), before);
    form->ShowNotFound(false);
}

TEST_F(MainWindowTest, LayoutRestoredAtTheNextStart)
{
    form->setGeometry(50, 60, 900, 700);
    form->MainSplitter()->setSizes({220, 680});
    ASSERT_TRUE(qxtest::waitFor([&] { return form->NavigationLayout()->width() == 220; }));
    tree()->setExpanded(nav().IndexOfName("tviTags"), false);
    form->SaveLastLayout();
    EXPECT_TRUE(SystemSettings().NavigationTagFoldState.value_or(false));

    makeWindow();
    EXPECT_EQ(form->geometry(), QRect(50, 60, 900, 700));
    EXPECT_EQ(form->NavigationLayout()->width(), 220);
    EXPECT_FALSE(tree()->isExpanded(nav().IndexOfName("tviTags")));

    // A placement from a screen that is gone comes back on the primary one.
    SystemSettings().MainFormInfo = TFormInfo{3000, 200, 900, 700, TWindowState::wsNormal};
    form->LoadLastLayout();
    EXPECT_EQ(form->geometry(), QRect(190, 162, 900, 700));
}

// Quitting hides every window before the layout is saved: the widths the
// user gave the tree and the list must still be the ones written.
TEST_F(MainWindowTest, PanelWidthsHoldWhenTheWindowIsHiddenBeforeTheLayoutIsSaved)
{
    form->setGeometry(50, 60, 1000, 700);
    auto* right = qobject_cast<QSplitter*>(form->NoteListLayout()->parentWidget());
    ASSERT_TRUE(right);
    form->MainSplitter()->setSizes({230, 770});
    right->setSizes({290, 480});
    ASSERT_TRUE(qxtest::waitFor([&] {
        return form->NavigationLayout()->width() == 230 && form->NoteListLayout()->width() == 290;
    }));
    for (QWidget* w : QApplication::topLevelWidgets())
        w->hide();
    form->SaveLastLayout();

    makeWindow();
    EXPECT_EQ(form->NavigationLayout()->width(), 230);
    EXPECT_EQ(form->NoteListLayout()->width(), 290);
}

TEST_F(MainWindowTest, LockAsksForAPasswordFirst)
{
    int locks = 0;
    bool cancel = true;
    controller->GetHooks().Lock = [&] { ++locks; };
    controller->GetHooks().AskLocalPassword = [&](QString& oldPassword, QString& newPassword) {
        newPassword = QStringLiteral("s3cret!");
        return !cancel;
    };
    // Cancelled: the window stays hidden and nothing is locked.
    controller->Execute(TMainCommand::Lock);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(locks, 0);
    EXPECT_FALSE(store->NeedValidateLocalPassword());
    // Given: locked.
    cancel = false;
    controller->Execute(TMainCommand::Lock);
    EXPECT_TRUE(store->NeedValidateLocalPassword());
    EXPECT_TRUE(store->ValidateLocalPassword(QStringLiteral("s3cret!")));
    EXPECT_EQ(locks, 1);
    // The tray's menu by lock state.
    bool locked = true;
    controller->GetHooks().IsLocked = [&] { return locked; };
    EXPECT_EQ(controller->TrayMenu(), controller->MenuTrayLocked());
    QStringList texts;
    for (QAction* a : controller->MenuTrayLocked()->actions())
        if (!a->isSeparator())
            texts << a->text();
    EXPECT_EQ(texts, (QStringList{"解锁Quexa", "关于...", "退出"}));
    locked = false;
    EXPECT_EQ(controller->TrayMenu(), controller->MenuTray());
    // With a password already set the main window is still on screen when
    // the lock comes: the lock hides it with the other windows and the
    // unlock gives it back in its place among them.
    form->show();
    bool shownAtTheLock = false;
    controller->GetHooks().Lock = [&] {
        ++locks;
        shownAtTheLock = form->isVisible();
    };
    controller->Execute(TMainCommand::Lock);
    EXPECT_EQ(locks, 2);
    EXPECT_TRUE(shownAtTheLock);
}

TEST_F(MainWindowTest, MenusHoldTheirCommandsWithEnabledStates)
{
    const auto texts = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    EXPECT_EQ(texts(controller->MenuCategory()),
              (QStringList{"新建分类", "新建笔记", "-", "重命名", "删除分类", "导出分类", "-", "复制分享地址", "打开分享地址"}));
    EXPECT_EQ(texts(controller->MenuTrash()), (QStringList{"清空回收站", "-", "还原所有笔记"}));
    EXPECT_EQ(texts(controller->MenuMain()).first(), "设置");
    EXPECT_TRUE(texts(controller->MenuMain()).contains("折叠 F9"));
    click(nav().IndexOfCategory(work.get()));
    tree()->setFocus();
    controller->UpdateActions();
    EXPECT_TRUE(controller->Action(TMainCommand::RenameCategory)->isEnabled());
    EXPECT_FALSE(controller->Action(TMainCommand::EmptyTrash)->isEnabled());
    click(nav().IndexOfName("tviTrash"));
    controller->UpdateActions();
    EXPECT_FALSE(controller->Action(TMainCommand::RenameCategory)->isEnabled());
    EXPECT_FALSE(controller->Action(TMainCommand::EmptyTrash)->isEnabled()); // empty
}

TEST_F(MainWindowTest, FirstRunHintsAppearOnceWhereTheyPoint)
{
    // A new account (fewer than three notes): the bubble at the new-note
    // button on the first start.
    for (const TNotePtr& n : store->RecentNotes().GetNotes().ToVector())
        if (n->GetName() != QStringLiteral("杂记"))
            n->Access().Delete();
    store->SaveChanges();
    ASSERT_EQ(store->RecentNotes().GetNotes().Count(), 1);
    controller->Logic().FirstStartTick();
    QPointer<TfrmHintFirstNewNoteButton> bubble = TfrmHintFirstNewNoteButton::Current();
    ASSERT_TRUE(bubble);
    ASSERT_TRUE(qxtest::waitFor([&] { return bubble->isVisible(); }));
    const auto bubbleAt = [&] {
        QToolButton* b = form->btnNewNote();
        QPoint at = b->mapToGlobal(QPoint(0, 0)) + QPoint(-b->width(), b->height());
        // Never over the search box: below it when it would cover it.
        const QRect search(form->edtSearch()->mapToGlobal(QPoint(0, 0)), form->edtSearch()->size());
        if (QRect(at, bubble->size()).intersects(search))
            at.setY(search.bottom() + 1);
        return at;
    };
    EXPECT_EQ(bubble->pos(), bubbleAt());
    EXPECT_EQ(UserSettings().FirstNewNoteButtonHint, 2);
    // It follows the window, and comes only once.
    form->move(form->pos() + QPoint(30, 20));
    ASSERT_TRUE(qxtest::waitFor([&] { return bubble->pos() == bubbleAt(); }));
    controller->Logic().FirstStartTick();
    EXPECT_EQ(TfrmHintFirstNewNoteButton::Current(), bubble.data());

    // A new note in an empty category: the bubble goes, the welcome hint
    // stands over the editor.
    const TCategoryPtr empty = newCategory(QStringLiteral("空分类"), store->PrivateCategories());
    store->SaveChanges();
    click(nav().IndexOfCategory(empty.get()));
    const auto welcomeHints = [] {
        QList<TfrmHintFirstNewNote*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* h = qobject_cast<TfrmHintFirstNewNote*>(w); h && h->isVisible())
                out << h;
        return out;
    };
    controller->Execute(TMainCommand::NewNote);
    ASSERT_TRUE(qxtest::waitFor([&] { return !bubble; }));
    ASSERT_TRUE(qxtest::waitFor([&] { return welcomeHints().size() == 1; }));
    TfrmHintFirstNewNote* hint = welcomeHints().front();
    QWidget* editor = form->NoteEditorLayout();
    const QPoint editorAt = editor->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(hint->pos(), QPoint(editorAt.x() + qRound((editor->width() - hint->width()) / 2.0), editorAt.y() + 110));
    EXPECT_EQ(UserSettings().FirstNewNoteHint, 2);
    // Kept with the account: the next note brings no second hint.
    UserSettings() = resetUserSettings();
    EXPECT_EQ(UserSettings().FirstNewNoteHint, 2);
    EXPECT_EQ(UserSettings().FirstNewNoteButtonHint, 2);
    QPointer<TfrmHintFirstNewNote> shown = hint;
    hint->btnGotIt()->click();
    ASSERT_TRUE(qxtest::waitFor([&] { return !shown; }));
    // The hint is made at once when it is due: none made now, none later.
    controller->Execute(TMainCommand::NewNote);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TfrmHintFirstNewNote*>(w), nullptr);
}

// Signing out or quitting takes the main window away without closing the
// bubble at its new-note button first: the bubble goes with it.
TEST_F(MainWindowTest, TheNewNoteBubbleGoesWithTheMainWindow)
{
    controller->ShowHintFirstNewNoteButton();
    QPointer<TfrmHintFirstNewNoteButton> bubble = TfrmHintFirstNewNoteButton::Current();
    ASSERT_TRUE(bubble);
    dropWindow();
    EXPECT_FALSE(bubble) << "the bubble outlived the main window";
}

// The hints are for a new account only, whatever the list shows: three notes
// elsewhere and an empty category picked bring neither. A bubble never stands
// over the search box, and a click on it puts it away.
TEST_F(MainWindowTest, FirstRunHintsOnlyForANewAccountNeverOverTheSearchBoxGoneOnClick)
{
    const TCategoryPtr empty = newCategory(QStringLiteral("空分类"), store->PrivateCategories());
    store->SaveChanges();
    click(nav().IndexOfCategory(empty.get()));
    ASSERT_EQ(list().RowCount(), 0);
    controller->Logic().FirstStartTick();
    EXPECT_EQ(UserSettings().FirstNewNoteButtonHint, 2);
    EXPECT_FALSE(TfrmHintFirstNewNoteButton::Current());
    controller->ShowHintFirstNewNote();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TfrmHintFirstNewNote*>(w), nullptr);

    controller->ShowHintFirstNewNoteButton();
    QPointer<TfrmHintFirstNewNoteButton> bubble = TfrmHintFirstNewNoteButton::Current();
    ASSERT_TRUE(bubble);
    ASSERT_TRUE(qxtest::waitFor([&] { return bubble->isVisible(); }));
    const QRect search(form->edtSearch()->mapToGlobal(QPoint(0, 0)), form->edtSearch()->size());
    EXPECT_FALSE(bubble->geometry().intersects(search));
    QTest::mouseClick(bubble.data(), Qt::LeftButton, {}, QPoint(150, 50));
    EXPECT_TRUE(qxtest::waitFor([&] { return !bubble; }));
}

TEST_F(MainWindowTest, WelcomeHintOnlyForAnAccountWithFewNotes)
{
    // All three notes of the account are listed: it is not new.
    click(nav().IndexOfName(QStringLiteral("tviRecentNotes")));
    ASSERT_TRUE(qxtest::waitFor([&] { return list().RowCount() == 3; }));
    controller->ShowHintFirstNewNote();
    EXPECT_EQ(UserSettings().FirstNewNoteHint, 2);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TfrmHintFirstNewNote*>(w), nullptr);
}

// The window is built before the theme's pictures load (and the theme can
// change later): the tool bar and the account's picture must follow.
TEST_F(MainWindowTest, ToolBarPicturesFollowTheTheme)
{
    const QString before = DataModuleNote().Theme();
    const QStringList names{QStringLiteral("bmpNewNote"), QStringLiteral("bmpDeleteNote"), QStringLiteral("bmpPrint"),
                            QStringLiteral("bmpCapture"), QStringLiteral("bmpAvatar"), QStringLiteral("bmpNew_Category"),
                            QStringLiteral("bmpSort"), QStringLiteral("bmpSettings"), QStringLiteral("bmpSystemMenu"),
                            QStringLiteral("bmpFeedback"), QStringLiteral("bmpSkin")};
    for (const QString& name : names)
        DataModuleNote().SetPicture(name, QPixmap());
    makeWindow();
    DataModuleNote().SetTheme(before == QLatin1String("Green") ? QStringLiteral("Blue") : QStringLiteral("Green"));
    form->ApplyTheme();
    for (const QString& name : names)
        ASSERT_FALSE(DataModuleNote().Picture(name).isNull()) << name.toStdString();
    const std::pair<const char*, const char*> buttons[] = {
        {"btnNewNote", "bmpNewNote"}, {"btnDeleteNotes", "bmpDeleteNote"}, {"btnPrint", "bmpPrint"},
        {"btnCaptureScreen", "bmpCapture"}, {"btnNewCategory", "bmpNew_Category"}, {"btnSortNoteList", "bmpSort"},
        // The caption's buttons show nothing but their picture.
        {"btnSystemMenu", "bmpSystemMenu"}, {"btnFeedBack", "bmpFeedback"}, {"btnChangeSkinColor", "bmpSkin"}};
    for (const auto& [button, picture] : buttons) {
        auto* b = form->findChild<QToolButton*>(QLatin1String(button));
        ASSERT_NE(b, nullptr) << button;
        EXPECT_FALSE(b->icon().isNull()) << button << " has no " << picture;
    }
    for (auto* avatar : {form->rtAvatar(), form->rtAvatar2()}) {
        auto* image = avatar->findChild<QLabel*>();
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(image->pixmap().isNull()) << avatar->objectName().toStdString();
    }
    // The menus' commands too.
    EXPECT_FALSE(controller->Action(TMainCommand::NewCategory)->icon().isNull());
    EXPECT_FALSE(controller->Action(TMainCommand::Settings)->icon().isNull());
    DataModuleNote().SetTheme(before);
}

TEST_F(MainWindowTest, UserInfoPanelAndColourSquares)
{
    user->SetNickName(QStringLiteral("小明"));
    user->SetUniqueName(QStringLiteral("xiaoming@example"));
    user->SetUsedQuota(5 * 1024 * 1024 + 100);
    user->SetTotalQuota(1024LL * 1024 * 1024);
    store->GetDefaultPublicCategory()->SetRemoteID(QStringLiteral("pub-1"));
    SetCurrentAuthToken(QStringLiteral("tok en/1"));
    QStringList opened;
    platform::SetDesktopOpener([&](const QString& url) {
        opened << url;
        return true;
    });
    const auto enter = [](QWidget* w) {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(w, &e);
    };
    const auto leave = [](QWidget* w) {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    };

    // Main tool-bar mode: the panel below the avatar, inside the window.
    enter(form->rtAvatar());
    QWidget* panel = form->pnlUserInfo();
    ASSERT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->y(), form->rtAvatar()->mapTo(form.get(), QPoint(0, form->rtAvatar()->height())).y());
    EXPECT_TRUE(form->rect().contains(panel->geometry()));
    const auto text = [&](const char* name) { return panel->findChild<QLabel*>(QLatin1String(name))->text(); };
    EXPECT_EQ(text("lbedNickName"), QStringLiteral("小明"));
    EXPECT_EQ(text("lbedid"), QStringLiteral("xiaoming@example"));
    EXPECT_EQ(text("lbednumid"), QStringLiteral("u1"));
    EXPECT_EQ(text("lbedspacevol"), QStringLiteral("5MB/1024MB"));
    EXPECT_EQ(text("lbedspace"), WebSiteUrl() + QStringLiteral("/u/u1"));

    // The sign-in name leads to the profile page with the account's token.
    QTest::mouseClick(panel->findChild<QLabel*>(QStringLiteral("lbedid")), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], WebSiteUrl() + QStringLiteral("/account/clientautologin?auth=tok%20en%2F1&url=/account/profile"));

    // The pointer on the panel keeps it; elsewhere it goes.
    leave(form->rtAvatar());
    QCursor::setPos(panel->mapToGlobal(panel->rect().center()));
    form->HideUserInfoTick();
    EXPECT_TRUE(panel->isVisible());
    QCursor::setPos(form->mapToGlobal(QPoint(5, form->height() - 5)));
    form->HideUserInfoTick();
    EXPECT_FALSE(panel->isVisible());

    // Title-bar mode: the pop-up window below the caption's avatar.
    form->ApplyTitleMode(1);
    enter(form->rtAvatar2());
    QPointer<TfrmUserInfo> popup = GetUserInfoForm();
    ASSERT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->pos(), form->rtAvatar2()->mapToGlobal(QPoint(0, form->rtAvatar2()->height())));
    EXPECT_EQ(popup->lbSpace()->text(), QStringLiteral("5MB/1024MB"));
    EXPECT_FALSE(panel->isVisible());
    leave(form->rtAvatar2());
    form->HideUserInfoTick();
    ASSERT_TRUE(qxtest::waitFor([&] { return !popup || !popup->isVisible(); }));
    form->ApplyTitleMode(0);

    // The colour squares below the theme button set the look and keep it.
    const QString before = DataModuleNote().Theme();
    form->btnChangeSkinColor()->click();
    ASSERT_TRUE(form->pnColorSkin()->isVisible());
    EXPECT_EQ(form->pnColorSkin()->y(),
              form->btnChangeSkinColor()->mapTo(form.get(), QPoint(0, form->btnChangeSkinColor()->height())).y());
    for (const auto& [square, theme] : {std::pair{"rtbgpink", "Pink"}, {"rtbggreen", "Green"}, {"rtbggray", "Gray"},
                                       {"rtrbbgblue", "Blue"}}) {
        form->btnChangeSkinColor()->click();
        form->pnColorSkin()->findChild<QToolButton*>(QLatin1String(square))->click();
        EXPECT_EQ(DataModuleNote().Theme(), QLatin1String(theme));
        EXPECT_EQ(SystemSettings().Theme, QLatin1String(theme));
        EXPECT_FALSE(form->pnColorSkin()->isVisible());
    }
    DataModuleNote().SetTheme(before);
    platform::SetDesktopOpener({});
    SetCurrentAuthToken(QString());
}

// A note chosen while the search box holds words: the editor is asked to
// mark them (trimmed); without words it is not asked.
TEST_F(MainWindowTest, ANoteChosenWhileSearchingHasTheSearchWordsMarked)
{
    const TNotePtr found = newNote(QStringLiteral("搜到的"), work, QStringLiteral("周一 周二"));
    const TNotePtr other = newNote(QStringLiteral("另一个"), work, QStringLiteral("x"));
    store->SaveChanges();
    QStringList marked;
    QObject::connect(controller.get(), &TdmMainController::searchTextHighlightRequested, controller.get(),
                     [&](const QString& words) { marked << words; });
    click(nav().IndexOfCategory(work.get()));
    list().SelectNote(other);
    ASSERT_EQ(list().SelectedNotes().size(), 1u);
    EXPECT_TRUE(marked.isEmpty());
    {
        // The words only, not the search they would start.
        const QSignalBlocker quiet(form->edtSearch());
        form->edtSearch()->setText(QStringLiteral(" 周 "));
    }
    list().ClearSelection();
    marked.clear();
    list().SelectNote(found);
    ASSERT_EQ(list().SelectedNotes().size(), 1u);
    EXPECT_EQ(list().SelectedNotes()[0], found);
    EXPECT_EQ(marked, QStringList{QStringLiteral("周")});
}
