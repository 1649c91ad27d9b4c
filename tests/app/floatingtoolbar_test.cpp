#include "app/floatingtoolbarform.h"

#include "app/deskcommands.h"
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainshell.h"
#include "app/stickynoteform.h"
#include "app/stickynotelist.h"
#include "editor/frameeditor.h"

#include "accountstorefixture.h"
#include "testenv.h"
#include "core/paths.h"
#include "model/searchengine.h"
#include "ui/datamodule.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QToolTip>
#include <QTextDocument>
#include <QTimer>
#include <QTimeZone>
#include <QToolButton>
#include <QWindow>
#include <QGuiApplication>

#include <functional>

using namespace qx;

namespace {

const QRect kScreen(0, 0, 1280, 800);

class FloatingToolbarTest : public qxtest::StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        DataModuleNote().SetTheme(QStringLiteral("Blue"));
        // Names match at once; the finder is not needed for these searches.
        FreeNoteSearchEngine();
        TNoteSearchEngine::SetFinderProgram(dir.path() + QStringLiteral("/no-such-finder"));
        GetNoteSearchEngine()->SetNoteStore(store.get());
        store->SetNoteBodyListener(GetNoteSearchEngine());
        SystemSettings().ToolbarFormInfo.reset();
        bar = std::make_unique<TfrmFloatingToolbar>();
        bar->SetWorkAreaSource([this] { return screens; });
        bar->SetClock([this] { return clock; });
        bar->GetHooks().NoteStore = [this] { return store.get(); };
        TfrmFloatingToolbar* b = bar.get();
        QObject::connect(b, &TfrmFloatingToolbar::notePinRequested, b, [this](const TNotePtr& n) { pinned.push_back(n); });
        QObject::connect(b, &TfrmFloatingToolbar::noteOpenRequested, b,
                         [this](const TNotePtr& n) { openedInMain.push_back(n); });
        QObject::connect(b, &TfrmFloatingToolbar::urlOpenRequested, b, [this](const QString& url) { opened << url; });
        QObject::connect(b, &TfrmFloatingToolbar::previewShowRequested, b,
                         [this](const TNotePtr& n, const QRect&, const QString&) { previewed = n; });
        QObject::connect(b, &TfrmFloatingToolbar::previewHideRequested, b, [this] { previewed = nullptr; });
        QObject::connect(b, &TfrmFloatingToolbar::mainFormShowRequested, b, [this] { ++mainShown; });
        QObject::connect(b, &TfrmFloatingToolbar::recentNotesShowRequested, b, [this] { ++recentShown; });
    }
    void TearDown() override
    {
        bar.reset();
        FreeNoteSearchEngine();
        TNoteSearchEngine::SetFinderProgram(QString());
        SystemSettings().ToolbarFormInfo.reset();
        StoreFixture::TearDown();
    }

    void placeAt(const QPoint& p)
    {
        TFormInfo info;
        info.Left = p.x();
        info.Top = p.y();
        SystemSettings().ToolbarFormInfo = info;
        bar->LoadLayoutSet();
        bar->show();
    }

    QList<QRect> screens = {kScreen};
    qint64 clock = 0;
    std::unique_ptr<TfrmFloatingToolbar> bar;
    std::vector<TNotePtr> pinned, openedInMain;
    TNotePtr previewed;
    QStringList opened;
    int mainShown = 0;
    int recentShown = 0;
};

} // namespace

// The bar is not the active window while the user works elsewhere: its
// buttons' hints show on hover all the same.
TEST_F(FloatingToolbarTest, HintsShowOnHoverWhileAnotherWindowIsActive)
{
    placeAt(QPoint(400, 100));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(bar.get()));
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(qxtest::waitFor([&] { return other.isActiveWindow(); }));
    ASSERT_FALSE(bar->isActiveWindow());
    TToolbarButton* b = bar->Button(QStringLiteral("btnRecentNotes"));
    QTest::mouseMove(b, b->rect().center());
    QTest::mouseMove(b, b->rect().center() + QPoint(1, 1));
    EXPECT_TRUE(qxtest::waitFor([&] { return QToolTip::isVisible() && QToolTip::text() == b->toolTip(); }, 10000));
    QToolTip::hideText();
}

// The bar's window around its picture and its pop-ups' highlighted item take
// the theme's colours too: in every shipped theme, not the blue one of the
// first.
TEST_F(FloatingToolbarTest, TheBarsFrameAndPopUpHighlightTakeEveryThemesColours)
{
    const QString before = DataModuleNote().Theme();
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 12;
    };
    for (const QString& theme : DataModuleNote().ThemeNames()) {
        DataModuleNote().SetTheme(theme);
        const QImage shot = bar->grab().toImage();
        QImage expected(bar->size(), QImage::Format_ARGB32);
        expected.fill(Qt::white);
        QPainter(&expected).fillRect(QRectF(expected.rect()), DataModuleNote().Brush(QStringLiteral("brToolbar")).ToBrush(expected.rect()));
        const QPoint margin(2, 2);
        EXPECT_TRUE(near(shot.pixelColor(margin), expected.pixelColor(margin)))
            << theme.toStdString() << ": " << shot.pixelColor(margin).name().toStdString() << " instead of "
            << expected.pixelColor(margin).name().toStdString();
        // The pop-ups' highlighted item, as the menus' highlighted item.
        TToolbarPopupItem item(nullptr, QStringLiteral("item"), nullptr);
        item.resize(200, 30);
        item.SetActive(true);
        const QColor hover = DataModuleNote().Brush(QStringLiteral("brMenuItemHover")).ToBrush(QRectF(item.rect())).color();
        const QColor shown = item.grab().toImage().pixelColor(100, 15);
        EXPECT_TRUE(near(shown, hover)) << theme.toStdString() << ": item " << shown.name().toStdString() << " instead of "
                                        << hover.name().toStdString();
        const QColor border = DataModuleNote().Brush(QStringLiteral("brWindowBorder")).ToBrush(expected.rect()).color();
        const QPoint edge(0, bar->height() / 2);
        EXPECT_TRUE(near(shot.pixelColor(edge), border))
            << theme.toStdString() << ": " << shot.pixelColor(edge).name().toStdString() << " instead of " << border.name().toStdString();
    }
    DataModuleNote().SetTheme(before);
}

TEST_F(FloatingToolbarTest, ButtonsMenuAndHints)
{
    placeAt(QPoint(300, 200));
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("Quexa工具条"));
    EXPECT_EQ(bar->findChild<QWidget*>(QStringLiteral("vglytMainLayout"))->size(), QSize(190, 32));
    for (const char* name : {"btnLogo", "btnNewNote", "btnCaptureScreen", "btnRecentNotes", "btnSearch", "btnSync"}) {
        TToolbarButton* b = bar->Button(QString::fromLatin1(name));
        ASSERT_TRUE(b) << name;
        EXPECT_FALSE(DataModuleNote().Picture(b->PictureName()).isNull()) << name;
        EXPECT_FALSE(DataModuleNote().Picture(b->PictureName() + QStringLiteral("_hover")).isNull()) << name;
    }

    QStringList texts;
    for (QAction* a : bar->PopupMainMenu()->actions())
        if (!a->isSeparator())
            texts << a->text();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("显示Quexa"), QStringLiteral("精品应用"), QStringLiteral("Quexa手机客户端"),
                                  QStringLiteral("设置"), QStringLiteral("关于..."), QStringLiteral("隐藏工具条"),
                                  QStringLiteral("退出")}));

    bar->GetHooks().HotKeyText = [](const QString& name) {
        return name == QLatin1String("Search") ? QStringLiteral("Win+S") : name == QLatin1String("ShowQxNote") ? QStringLiteral("Ctrl+Shift+F11") : QString();
    };
    bar->UpdateHotKeyHint();
    EXPECT_EQ(bar->Button(QStringLiteral("btnSearch"))->toolTip(), QStringLiteral("搜索笔记(Win+S)"));
    EXPECT_EQ(bar->Button(QStringLiteral("btnNewNote"))->toolTip(), QStringLiteral("新建笔记"));
    EXPECT_EQ(bar->PopupMainMenu()->actions().front()->text(), QStringLiteral("显示Quexa\tCtrl+Shift+F11"));

    // The logo opens the menu; "隐藏工具条" hides the bar and keeps where it was.
    QTest::mouseClick(bar->Button(QStringLiteral("btnLogo")), Qt::LeftButton);
    EXPECT_TRUE(bar->PopupMainMenu()->isVisible());
    for (QAction* a : bar->PopupMainMenu()->actions())
        if (a->objectName() == QLatin1String("bmbHide"))
            a->trigger();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(bar->PopupMainMenu()->isVisible());
    ASSERT_TRUE(SystemSettings().ToolbarFormInfo);
    EXPECT_EQ(QPoint(SystemSettings().ToolbarFormInfo->Left, SystemSettings().ToolbarFormInfo->Top), QPoint(300, 200));
}

TEST_F(FloatingToolbarTest, ApplicationMenusKeepOrderAndOpenOnlyWebAddresses)
{
    QFile f(GetCommonDataPath() + QStringLiteral("applications.xml"));
    ASSERT_TRUE(QDir().mkpath(GetCommonDataPath()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<apps><a name=\"Quexa截图\" url=\"https://a.example/shot\"/><a name=\"Shell\" url=\"file:///bin/sh\"/>"
            "<a name=\"Mail\" url=\"http://b.example/mail\"/></apps>");
    f.close();
    QFile::remove(GetCommonDataPath() + QStringLiteral("mobiles.xml"));
    bar->RefreshApplicationList();
    bar->RefreshMobileList();
    placeAt(QPoint(300, 200));

    bar->btnLogoClick();
    Q_EMIT bar->ApplicationsMenu()->aboutToShow();
    const QList<QAction*> entries = bar->ApplicationsMenu()->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Quexa截图"));
    EXPECT_EQ(entries[2]->text(), QStringLiteral("Mail"));
    EXPECT_EQ(bar->ApplicationsMenu()->height(), 92);
    for (QAction* a : entries)
        a->trigger();
    EXPECT_EQ(opened, (QStringList{QStringLiteral("https://a.example/shot"), QStringLiteral("http://b.example/mail")}));

    // No list file: an empty 44-pixel pop-up.
    Q_EMIT bar->MobilesMenu()->aboutToShow();
    EXPECT_TRUE(bar->MobilesMenu()->actions().isEmpty());
    EXPECT_EQ(bar->MobilesMenu()->height(), 44);
}

TEST_F(FloatingToolbarTest, RecentNotesListTheNewestTenAndOpenThem)
{
    TNotePtr secret;
    for (int i = 0; i < 12; ++i) {
        TNotePtr n = newNote(i == 11 ? QString() : QStringLiteral("记录 %1").arg(i), priv());
        n->SetUpdatedTime(QDateTime::fromMSecsSinceEpoch(1700000000000LL + i * 60000, QTimeZone::utc()));
        if (i == 10)
            (secret = n)->SetIsEncrypted(true);
    }
    store->SaveChanges();
    placeAt(QPoint(300, 200));

    bar->btnRecentNotesClick();
    ASSERT_TRUE(bar->PopupRecentNotes()->isVisible());
    EXPECT_EQ(bar->ActivePopup(), bar->PopupRecentNotes());
    const auto& items = bar->RecentItems();
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[0]->Text(), QStringLiteral("无标题"));
    EXPECT_EQ(items[1]->Note(), secret);
    EXPECT_EQ(bar->PopupRecentNotes()->height(), 10 * 32 + 32 + 20);

    // Under the pointer: the preview and the open-note button; a locked note
    // shows neither.
    Q_EMIT items[2]->hovered();
    EXPECT_EQ(previewed, items[2]->Note());
    EXPECT_TRUE(bar->PopupRecentNotes()->isVisible());
    EXPECT_EQ(bar->ActivePopupItem(), items[2]);
    EXPECT_EQ(bar->OpenNoteButton()->parentWidget(), bar->PopupRecentNotes());
    EXPECT_TRUE(bar->OpenNoteButton()->isVisible());
    Q_EMIT items[1]->hovered();
    EXPECT_FALSE(previewed);
    EXPECT_FALSE(bar->OpenNoteButton()->isVisible());

    // A click pins the note; a locked one goes to the main window instead.
    const TNotePtr third = items[2]->Note();
    QTest::mouseClick(items[2], Qt::LeftButton);
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(pinned[0], third);
    EXPECT_FALSE(bar->PopupRecentNotes()->isVisible());
    bar->btnRecentNotesClick();
    QTest::mouseClick(bar->RecentItems()[1], Qt::LeftButton);
    EXPECT_EQ(pinned.size(), 1u);
    ASSERT_EQ(openedInMain.size(), 1u);
    EXPECT_EQ(openedInMain[0], secret);

    // The foot item closes the pop-up and shows all notes in the main window
    // (through the hook filled in after the tool bar was made).
    bar->btnRecentNotesClick();
    EXPECT_EQ(bar->OpenRecentNotesItem()->Text(), QStringLiteral("浏览所有笔记"));
    QTest::mouseClick(bar->OpenRecentNotesItem(), Qt::LeftButton);
    EXPECT_EQ(recentShown, 1);
    EXPECT_FALSE(bar->PopupRecentNotes()->isVisible());
}

// Long names end with "…" inside the row instead of being clipped at the
// pop-up's edge; the row still knows the whole name, and short names stay.
TEST_F(FloatingToolbarTest, LongNamesInThePopUpsEndWithAnEllipsis)
{
    const QString longLatin = QStringLiteral("BIGSTART big note first lineline 1 jumps");
    const QString longChinese = QStringLiteral("周会纪要：第三季度销售目标与渠道调整方案讨论记录");
    for (const QString& name : {longLatin, longChinese, QStringLiteral("周报")})
        newNote(name, priv());
    store->SaveChanges();
    placeAt(QPoint(300, 200));

    auto check = [](TToolbarPopupItem* item, bool cut) {
        const QLabel* label = item->findChild<QLabel*>();
        ASSERT_TRUE(label);
        QTextDocument shown;
        shown.setHtml(label->text());
        const QString text = shown.toPlainText();
        SCOPED_TRACE(item->Text().toStdString());
        EXPECT_LE(label->sizeHint().width(), label->width());
        EXPECT_EQ(text.endsWith(QChar(0x2026)), cut);
        if (cut)
            EXPECT_TRUE(item->Text().startsWith(text.chopped(1)));
        else
            EXPECT_EQ(text, item->Text());
    };

    bar->btnRecentNotesClick();
    ASSERT_TRUE(bar->PopupRecentNotes()->isVisible());
    for (TToolbarPopupItem* item : bar->RecentItems())
        check(item, item->Text() != QStringLiteral("周报"));

    // Search rows carry highlighted words; the cut keeps them.
    bar->btnSearchClick();
    bar->edtSearch()->setText(QStringLiteral("周"));
    bar->RunQuickSearch();
    const auto& rows = bar->SearchResults();
    ASSERT_EQ(rows.size(), 3u);
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        check(rows[i], rows[i]->Text() == longChinese);
        EXPECT_TRUE(rows[i]->findChild<QLabel*>()->text().contains(QStringLiteral("font-weight")));
    }
}

TEST_F(FloatingToolbarTest, QuickSearchShowsResultsAndWalksThemWithTheKeys)
{
    for (const char* name : {"周会纪要", "周报", "采购清单", "周末计划"})
        newNote(QString::fromUtf8(name), priv());
    store->SaveChanges();
    placeAt(QPoint(300, 200));

    bar->btnSearchClick();
    ASSERT_TRUE(bar->PopupSearch()->isVisible());
    EXPECT_EQ(bar->PopupSearch()->height(), 52 + 32 + 96 + 18);
    EXPECT_FALSE(bar->SearchNotFoundLabel()->isVisible());

    bar->edtSearch()->setText(QStringLiteral("周"));
    bar->RunQuickSearch();
    const auto& rows = bar->SearchResults();
    ASSERT_EQ(rows.size(), 4u); // three notes and "显示所有搜索结果"
    EXPECT_EQ(rows.back(), bar->ViewAllSearchResultsItem());
    EXPECT_TRUE(bar->ViewAllSearchResultsItem()->isVisible());
    EXPECT_EQ(bar->ViewAllSearchResultsItem()->Text(), QStringLiteral("显示所有搜索结果"));
    EXPECT_EQ(bar->PopupSearch()->height(), 52 + 32 + 3 * 32 + 18);
    // The first result is active and previewed.
    EXPECT_EQ(bar->ActivePopupItem(), rows[0]);
    EXPECT_EQ(previewed, rows[0]->Note());
    // The open-note button sits on the row, at the pop-up's right end, clear
    // of the text.
    const QRect button = bar->OpenNoteButton()->geometry();
    const QRect row(rows[0]->mapTo(bar->PopupSearch(), QPoint(0, 0)), rows[0]->size());
    EXPECT_GE(button.center().y(), row.top());
    EXPECT_LE(button.center().y(), row.bottom());
    EXPECT_GE(button.left(), bar->PopupSearch()->width() - 40);

    QTest::keyClick(bar->edtSearch(), Qt::Key_Up);
    EXPECT_EQ(bar->ActivePopupItem(), rows[3]);
    EXPECT_FALSE(previewed);
    QTest::keyClick(bar->edtSearch(), Qt::Key_Down);
    EXPECT_EQ(bar->ActivePopupItem(), rows[0]);
    QTest::keyClick(bar->edtSearch(), Qt::Key_Down);
    const TNotePtr second = rows[1]->Note();
    QTest::keyClick(bar->edtSearch(), Qt::Key_Return);
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(pinned[0], second);
    EXPECT_FALSE(bar->PopupSearch()->isVisible());

    // The foot item closes the pop-up and brings the main window forward.
    bar->btnSearchClick();
    bar->RunQuickSearch();
    const int shownBefore = mainShown;
    QTest::mouseClick(bar->ViewAllSearchResultsItem(), Qt::LeftButton);
    EXPECT_EQ(mainShown, shownBefore + 1);
    EXPECT_FALSE(bar->PopupSearch()->isVisible());

    // Nothing found: the background says so and the bottom item reads "无相关结果".
    bar->btnSearchClick();
    bar->edtSearch()->setText(QStringLiteral("不存在的词"));
    bar->RunQuickSearch();
    EXPECT_TRUE(bar->SearchResults().empty());
    EXPECT_TRUE(bar->SearchNotFoundLabel()->isVisible());
    EXPECT_EQ(bar->SearchNotFoundLabel()->text(), QStringLiteral("没有搜索到相关文档"));
    EXPECT_EQ(bar->ViewAllSearchResultsItem()->Text(), QStringLiteral("无相关结果"));

    // Escape empties the box and its results and closes the pop-up at once:
    // no blank pop-up is left for a second Escape.
    QTest::keyClick(bar->edtSearch(), Qt::Key_Escape);
    EXPECT_TRUE(bar->edtSearch()->text().isEmpty());
    EXPECT_TRUE(bar->SearchResults().empty());
    EXPECT_FALSE(bar->PopupSearch()->isVisible());
}

// On a display a pop-up takes the focus as it opens: that must not count as
// another window taking it.
TEST_F(FloatingToolbarTest, PopUpsStayOpenWhileTheyHoldTheFocus)
{
    newNote(QStringLiteral("周报"), priv());
    store->SaveChanges();
    placeAt(QPoint(300, 200));
    // Whatever the bar's own showing does to the focus is over before the test.
    QTest::qWaitForWindowActive(bar.get());
    struct Case {
        const char* what;
        std::function<void()> open;
        QWidget* popup;
    } cases[] = {
        {"search", [&] { bar->btnSearchClick(); }, bar->PopupSearch()},
        {"recent notes", [&] { bar->btnRecentNotesClick(); }, bar->PopupRecentNotes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        ASSERT_TRUE(c.popup->isVisible());
        c.popup->windowHandle()->requestActivate();
        ASSERT_TRUE(qxtest::waitFor([&] { return QGuiApplication::focusWindow() == c.popup->windowHandle() || !c.popup->isVisible(); }));
        EXPECT_TRUE(c.popup->isVisible());
        // A click on the bar makes the display activate the bar right after
        // the pop-up opened (here no window system does: it is reported as
        // the display reports it).
        Q_EMIT qApp->focusWindowChanged(bar->windowHandle());
        EXPECT_TRUE(c.popup->isVisible());
        bar->CloseAllPopups();
    }
    // Another window of the program taking the focus still closes them.
    bar->btnSearchClick();
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(qxtest::waitFor([&] { return !bar->PopupSearch()->isVisible(); }));
}

TEST_F(FloatingToolbarTest, DockedAtTheTopItHidesAndComesBack)
{
    placeAt(QPoint(400, 0));
    EXPECT_EQ(bar->SnapDirection(), sdTop);
    const int full = bar->FullHeight();
    EXPECT_EQ(bar->height(), full);
    clock = 1999;
    bar->PollAutoHide();
    EXPECT_EQ(bar->height(), full);
    clock = 2000;
    bar->PollAutoHide();
    EXPECT_EQ(bar->height(), 3);
    EXPECT_TRUE(bar->IsHidden());

    // The search hot key brings it back at once.
    bar->EnsureNotHidden();
    EXPECT_EQ(bar->height(), full);

    // The pointer leaving hides it, but not while a pop-up is open.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar.get(), &leave);
    bar->btnRecentNotesClick();
    clock = 3000;
    bar->PollAutoHide();
    EXPECT_EQ(bar->height(), full);
    bar->CloseAllPopups();
    clock = 4000;
    bar->PollAutoHide();
    EXPECT_EQ(bar->height(), 3);

    // Away from the top edge it stays whole.
    placeAt(QPoint(400, 300));
    EXPECT_EQ(bar->height(), full);
    QApplication::sendEvent(bar.get(), &leave);
    clock = 9000;
    bar->PollAutoHide();
    EXPECT_EQ(bar->height(), full);
}

TEST_F(FloatingToolbarTest, SavedPlacementComesBackOnAScreenThatIsThere)
{
    const QRect second(1280, 0, 1024, 768);
    struct Case {
        const char* what;
        QList<QRect> screens;
        QPoint saved;
        QPoint expected;
    } cases[] = {
        {"on the primary screen", {kScreen}, {300, 200}, {300, 200}},
        {"on a second screen that is there", {kScreen, second}, {1500, 300}, {1500, 300}},
        {"on a second screen that is gone", {kScreen}, {1500, 300}, {1280 - 194, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        screens = c.screens;
        placeAt(c.saved);
        EXPECT_EQ(bar->pos(), c.expected);
        EXPECT_TRUE(kScreen.contains(bar->geometry()) || c.screens.size() > 1);
        bar->SaveLayoutSet();
        EXPECT_EQ(QPoint(SystemSettings().ToolbarFormInfo->Left, SystemSettings().ToolbarFormInfo->Top), c.expected);
    }
}

// A modal window of the program (a dialog of the main window) is answered
// first: the bar, which stays on top, steps below the other windows while it
// is up, and is on top again where it was once it closed. A bar the user hid
// stays hidden, and is on top when it is shown again.
TEST_F(FloatingToolbarTest, StepsBelowAModalWindowWhileItIsUp)
{
    const auto above = [this] { return bar->windowFlags().testFlag(Qt::WindowStaysOnTopHint); };
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "bar shown" : "bar hidden");
        placeAt(QPoint(300, 200));
        if (!shown)
            bar->hide();
        ASSERT_TRUE(above());
        QWidget mainWindow;
        mainWindow.show();
        QDialog dialog(&mainWindow);
        bool answered = false;
        bool belowWhileUp = false;
        // A timer, not a posted call: the bar steps below through a posted
        // call, and those posted while one is handled wait until it ends.
        QTimer::singleShot(1, &dialog, [&] {
            answered = QApplication::activeModalWidget() == &dialog;
            belowWhileUp = !shown || qxtest::waitFor([&] { return !above() && bar->isVisible(); });
            EXPECT_EQ(bar->isVisible(), shown);
            // Still the bar that stays on top.
            EXPECT_TRUE(bar->TopMost());
            dialog.reject();
        });
        dialog.exec();
        ASSERT_TRUE(answered);
        EXPECT_TRUE(belowWhileUp);
        EXPECT_TRUE(qxtest::waitFor([&] { return above(); }));
        EXPECT_EQ(bar->isVisible(), shown);
        EXPECT_EQ(bar->pos(), QPoint(300, 200));
        bar->show();
        EXPECT_TRUE(above());
    }
}

// The bar wired to the main controller and the sticky notes as the program
// wires it.
class FloatingToolbarStickyTest : public FloatingToolbarTest {
protected:
    void SetUp() override
    {
        FloatingToolbarTest::SetUp();
        controller = std::make_unique<TdmMainController>();
        controller->InitializeData(store.get());
        list = std::make_unique<TStickyNoteList>();
        list->SetNoteStore(store.get());
        list->WorkAreaSource = [this] { return screens; };
        app::TMainShell::ConnectFloatingToolbar(*controller, *bar, list.get());
    }
    void TearDown() override
    {
        list.reset();
        bar.reset();
        controller->InitializeData(nullptr);
        controller.reset();
        FloatingToolbarTest::TearDown();
    }
    std::unique_ptr<TdmMainController> controller;
    std::unique_ptr<TStickyNoteList> list;
};

TEST_F(FloatingToolbarStickyTest, NewNoteIsKeptOnlyWhenSomethingWasTyped)
{
    placeAt(QPoint(300, 100));
    const int before = store->RecentNotes().GetNotes().Count();
    bar->btnNewNoteClick();
    ASSERT_EQ(list->StickyNoteForms().size(), 1);
    TfrmStickyNote* empty = list->StickyNoteForms().front();
    const TNotePtr dropped = empty->Note();
    ASSERT_TRUE(dropped);
    // Below the bar, and marked new so that an empty one does not pile up.
    EXPECT_GE(empty->y(), bar->frameGeometry().bottom() + 5);
    EXPECT_TRUE(empty->EditorForm()->IsNewNote());
    ASSERT_TRUE(qxtest::waitFor([&] { return empty->Editor()->GetEditModeSuccess(); }));
    empty->close();
    EXPECT_TRUE(dropped->GetIsDeleted());

    bar->btnNewNoteClick();
    ASSERT_EQ(list->StickyNoteForms().size(), 1);
    TfrmStickyNote* typed = list->StickyNoteForms().front();
    const TNotePtr kept = typed->Note();
    ASSERT_TRUE(qxtest::waitFor([&] { return typed->Editor()->GetEditModeSuccess(); }));
    typed->Editor()->InsertHtml(QStringLiteral("<p>工具条新建的便笺</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return typed->Editor()->IsChanged(); }));
    typed->close();
    EXPECT_FALSE(kept->GetIsDeleted());
    EXPECT_EQ(store->RecentNotes().GetNotes().Count(), before + 1);
}

TEST_F(FloatingToolbarStickyTest, RecentNoteOpensOnceAsAStickyNoteAndPreviewsBeside)
{
    TNotePtr n = newNote(QStringLiteral("桌面上的笔记"), priv());
    n->Access().SaveContent(QStringLiteral("<p>预览里的内容</p>"), false);
    store->SaveChanges();
    placeAt(QPoint(300, 100));

    bar->btnRecentNotesClick();
    ASSERT_FALSE(bar->RecentItems().empty());
    TToolbarPopupItem* item = bar->RecentItems().front();
    ASSERT_EQ(item->Note(), n);
    Q_EMIT item->hovered();
    TfrmStickyNote* preview = bar->findChild<TfrmStickyNote*>();
    ASSERT_TRUE(preview);
    ASSERT_TRUE(qxtest::waitFor([&] { return preview->isVisible(); }));
    EXPECT_EQ(preview->Note(), n);
    EXPECT_FALSE(preview->ShowButtons());
    // Beside the item, never over it.
    const QRect itemRect(item->mapToGlobal(QPoint(0, 0)), item->size());
    EXPECT_FALSE(preview->geometry().intersects(itemRect));

    QTest::mouseClick(item, Qt::LeftButton);
    EXPECT_FALSE(preview->isVisible());
    ASSERT_EQ(list->StickyNoteForms().size(), 1);
    EXPECT_EQ(list->StickyNoteForms().front()->Note(), n);
    // Chosen again: the same sticky note comes forward.
    bar->btnRecentNotesClick();
    QTest::mouseClick(bar->RecentItems().front(), Qt::LeftButton);
    EXPECT_EQ(list->StickyNoteForms().size(), 1);
}

// The preview goes when it is hidden: its page, and the renderer that page
// had, do not stay behind for the rest of the session.
TEST_F(FloatingToolbarStickyTest, AHiddenPreviewLeavesNoRendererBehind)
{
    TNotePtr n = newNote(QStringLiteral("预览后关闭"), priv());
    n->Access().SaveContent(QStringLiteral("<p>预览</p>"), false);
    store->SaveChanges();
    placeAt(QPoint(300, 100));
    const std::set<int> before = qxtest::RendererPids();

    bar->btnRecentNotesClick();
    ASSERT_FALSE(bar->RecentItems().empty());
    Q_EMIT bar->RecentItems().front()->hovered();
    QPointer<TfrmStickyNote> preview = bar->findChild<TfrmStickyNote*>();
    ASSERT_TRUE(preview);
    ASSERT_TRUE(qxtest::waitFor([&] { return preview->isVisible(); }));
    EXPECT_TRUE(qxtest::waitForNewRenderer(before));

    // Another row hides it for a moment: it stays for the next.
    Q_EMIT bar->previewHideRequested();
    EXPECT_TRUE(preview && !preview->isVisible());
    Q_EMIT bar->previewShowRequested(n, QRect(300, 140, 180, 32), QString());
    EXPECT_EQ(bar->findChild<TfrmStickyNote*>(), preview.data());
    ASSERT_TRUE(qxtest::waitFor([&] { return preview->isVisible(); }));

    // The pop-up closes: the preview and its renderer go.
    bar->CloseAllPopups();
    EXPECT_TRUE(!preview || !preview->isVisible());
    // What the event loop does once the closing event is handled.
    const auto deferredDeletes = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    EXPECT_TRUE(qxtest::waitFor([&] {
        deferredDeletes();
        return preview.isNull();
    }));
    EXPECT_TRUE(qxtest::waitForNoRendererSince(before))
        << qxtest::RendererProcesses() << " renderers left, " << before.size() << " before";

    // Shown again, it is made again.
    bar->btnRecentNotesClick();
    ASSERT_FALSE(bar->RecentItems().empty());
    Q_EMIT bar->RecentItems().front()->hovered();
    preview = bar->findChild<TfrmStickyNote*>();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(qxtest::waitFor([&] { return preview->isVisible() && preview->Note() == n; }));
}

// The first result of a quick search is previewed as soon as it is shown:
// beside its row, not over the search pop-up.
TEST_F(FloatingToolbarStickyTest, SearchPreviewStandsBesideTheFirstResult)
{
    TNotePtr n = newNote(QStringLiteral("quokka notes"), priv());
    n->Access().SaveContent(QStringLiteral("<p>quokka island</p>"), false);
    store->SaveChanges();
    placeAt(QPoint(300, 100));

    bar->btnSearchClick();
    bar->edtSearch()->setText(QStringLiteral("quokka"));
    bar->RunQuickSearch();
    ASSERT_GE(bar->SearchResults().size(), 2u);
    TToolbarPopupItem* first = bar->SearchResults().front();
    ASSERT_EQ(first->Note(), n);
    TfrmStickyNote* preview = bar->findChild<TfrmStickyNote*>();
    ASSERT_TRUE(preview);
    ASSERT_TRUE(qxtest::waitFor([&] { return preview->isVisible(); }));
    const QRect row(first->mapToGlobal(QPoint(0, 0)), first->size());
    EXPECT_FALSE(preview->geometry().intersects(row)) << row.right() << " " << preview->geometry().left();
    EXPECT_GE(preview->geometry().left(), bar->PopupSearch()->geometry().right() - 1);
}
