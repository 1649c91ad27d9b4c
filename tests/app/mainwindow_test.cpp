#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainnotelist.h"
#include "app/notelistcontroller.h"
#include "ui/virtuallistbox.h"
#include "app/navigationtree.h"
#include "accountstorefixture.h"
#include "model/tags.h"

#include <QApplication>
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
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree()->hasFocus(); }));
    QTest::keyClick(tree(), Qt::Key_F2);
    auto* editor = tree()->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->maxLength(), 20);
    editor->selectAll();
    editor->insert(QStringLiteral("项目资料"));
    EXPECT_EQ(editor->text(), "项目资料");
    QTest::keyClick(editor, Qt::Key_Return); // the view commits on its next turn
    ASSERT_TRUE(QTest::qWaitFor([&] { return work->GetName() == "项目资料"; }));
    EXPECT_EQ(nav().IndexOfCategory(work.get()).data().toString(), "项目资料");

    // F2 on the tree, then a single character: ignored.
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_F2);
    editor = tree()->viewport()->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("x"));
    QTest::keyClick(editor, Qt::Key_Return); // the view commits on its next turn
    ASSERT_TRUE(QTest::qWaitFor([&] { return work->GetName() == "项目资料"; }));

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
}

TEST_F(MainWindowTest, LayoutRestoredAtTheNextStart)
{
    form->setGeometry(50, 60, 900, 700);
    form->MainSplitter()->setSizes({220, 680});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->NavigationLayout()->width() == 220; }));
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
