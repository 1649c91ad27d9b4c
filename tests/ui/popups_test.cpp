#include "ui/floatingformbase.h"
#include "ui/hintfirstnewnotebuttonform.h"
#include "ui/noteinfoform.h"
#include "ui/userinfoform.h"

#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "testenv.h"

#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace qx;

namespace {

const QList<QRect> kOneScreen = {QRect(0, 0, 1920, 1080)};
const QList<QRect> kTwoScreens = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};

// Mouse events at a client point of the window, the global point following
// from the window's position as a window system would report it.
void mouse(QWidget* w, QEvent::Type type, const QPoint& local, Qt::MouseButtons buttons)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(local), QPointF(w->pos() + local), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Drags from a client point by an offset, as a user does.
void drag(QWidget* w, const QPoint& from, const QPoint& by)
{
    const QPoint startPos = w->pos();
    mouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // The global point moves by the offset; the client point is relative to
    // the window where it stands now.
    const QPoint global = startPos + from + by;
    QMouseEvent move(QEvent::MouseMove, QPointF(global - w->pos()), QPointF(global), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(w, &move);
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(global - w->pos()), QPointF(global), Qt::LeftButton,
                   Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &up);
}

class Floating : public TfrmFloatingFormBase {
public:
    Floating()
    {
        resize(190, 32);
        SetWorkAreaSource([this] { return screens; });
    }
    int topMostChanges = 0;
    QList<QRect> screens = kOneScreen;

protected:
    void DoTopMostChanged() override { ++topMostChanges; }
};

} // namespace

TEST(FloatingFormTest, DraggedWindowSnapsStaysOnScreenAndSavesItsPlace)
{
    QList<QPoint> saved;
    Floating w;
    w.OnSavePosition = [&](const QPoint& p) { saved << p; };
    w.move(500, 300);
    w.show();
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(w.TopMost());

    drag(&w, QPoint(50, 15), QPoint(0, -291)); // to 9 px below the top
    EXPECT_EQ(w.pos(), QPoint(500, 0));
    EXPECT_EQ(w.SnapDirection(), sdTop);
    EXPECT_TRUE(w.IsSnaping());
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_EQ(saved.last(), QPoint(500, 0));

    drag(&w, QPoint(50, 15), QPoint(-900, 500)); // far off the left edge
    EXPECT_EQ(w.pos(), QPoint(0, 500));
    EXPECT_EQ(w.SnapDirection(), sdLeft);

    drag(&w, QPoint(50, 15), QPoint(400, 10));
    EXPECT_EQ(w.pos(), QPoint(400, 510));
    EXPECT_FALSE(w.IsSnaping());

    // Unconstrained windows (sticky notes) may leave the screen.
    w.SetConstraintSize(false);
    drag(&w, QPoint(50, 15), QPoint(-600, 0));
    EXPECT_EQ(w.pos(), QPoint(-200, 510));
}

TEST(FloatingFormTest, SizingEdgesAndSizing)
{
    Floating w;
    w.resize(300, 200);
    w.setMinimumSize(200, 120);
    w.move(400, 300);
    w.show();
    struct Case {
        QPoint at;
        Qt::Edges edges;
    } cases[] = {
        {{297, 197}, Qt::RightEdge | Qt::BottomEdge}, // 2 px inside the corner (3 px from 300 is 297)
        {{3, 100}, {}},                               // 3 px inside from the left
        {{2, 100}, Qt::LeftEdge},
        {{0, 0}, Qt::LeftEdge | Qt::TopEdge},
        {{150, 199}, Qt::BottomEdge},
        {{150, 100}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(w.GetSizingEdges(c.at), c.edges) << c.at.x() << "," << c.at.y();

    drag(&w, QPoint(298, 198), QPoint(40, 30));
    EXPECT_EQ(w.geometry(), QRect(400, 300, 340, 230));
    drag(&w, QPoint(1, 100), QPoint(300, 0)); // never below the minimum width
    EXPECT_EQ(w.geometry(), QRect(540, 300, 200, 230));

    w.SetShowSizeGrip(false);
    EXPECT_EQ(w.GetSizingEdges(QPoint(0, 0)), Qt::Edges());
    drag(&w, QPoint(1, 100), QPoint(-40, 0)); // the edge now drags the window
    EXPECT_EQ(w.geometry(), QRect(500, 300, 200, 230));
}

TEST(FloatingFormTest, ScreensChangingAndSavedPositions)
{
    Floating w;
    w.screens = kTwoScreens;
    w.show();
    w.RestorePosition(QPoint(2500, 300)); // on the second screen
    EXPECT_EQ(w.pos(), QPoint(2500, 300));

    w.screens = kOneScreen; // the second screen is unplugged
    w.KeepOnScreen();
    EXPECT_EQ(w.pos(), QPoint(1730, 300));
    EXPECT_EQ(w.SnapDirection(), sdRight);

    w.RestorePosition(QPoint(-900, 5000));
    EXPECT_EQ(w.pos(), QPoint(0, 1048));

    // A window allowed off screen keeps a partly shown place, not a lost one.
    w.SetConstraintSize(false);
    w.move(1800, 300);
    w.KeepOnScreen();
    EXPECT_EQ(w.pos(), QPoint(1800, 300));
    w.move(4000, 300);
    w.KeepOnScreen();
    EXPECT_EQ(w.pos(), QPoint(1730, 300));
}

TEST(FloatingFormTest, TopMostCanBeSwitched)
{
    Floating w;
    w.move(300, 200);
    w.show();
    w.SetTopMost(false);
    EXPECT_FALSE(w.TopMost());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.pos(), QPoint(300, 200));
    w.SetTopMost(false);
    w.SetTopMost(true);
    EXPECT_TRUE(w.TopMost());
    EXPECT_EQ(w.topMostChanges, 2);
}

namespace {

struct EventCounter : QObject {
    EventCounter(QEvent::Type type, int& count) : fType(type), fCount(count) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == fType)
            ++fCount;
        return false;
    }
    QEvent::Type fType;
    int& fCount;
};

} // namespace

// With a browser inside (a sticky note's editor), a window hidden and shown
// again for the change crashed the program on its next paint.
TEST(FloatingFormTest, TopMostAndHeldBelowKeepTheWindowShown)
{
    Floating w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    int hides = 0;
    EventCounter counter(QEvent::Hide, hides);
    w.installEventFilter(&counter);
    const QPointer<QWindow> native = w.windowHandle();
    const auto above = [&] { return native && native->flags().testFlag(Qt::WindowStaysOnTopHint); };
    ASSERT_TRUE(above());

    w.SetTopMost(false);
    EXPECT_FALSE(above());
    EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    w.SetTopMost(true);
    w.SetHeldBelow(true);
    EXPECT_FALSE(above());
    w.SetHeldBelow(false);
    EXPECT_TRUE(above());
    EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(w.windowHandle(), native.data());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(hides, 0);
}

namespace {

// A real account's note store.
class NoteInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        user = std::make_shared<TUser>();
        user->SetUserID(QStringLiteral("popup-user"));
        SetCurrentUser(user);
        store = std::make_unique<TNoteStore>();
        store->LoadUserData();
    }
    void TearDown() override
    {
        if (TfrmNoteInfo* f = TfrmNoteInfo::Current())
            delete f;
        store.reset();
        SetCurrentUser(nullptr);
    }

    TNotePtr newNote(const QString& name, const QString& html, const TCategoryPtr& category)
    {
        TNotePtr n = store->_CreateNote();
        n->SetName(name);
        n->Access().MoveTo(category);
        n->Access().SaveContent(html, false);
        return n;
    }

    QString storedSource(std::int64_t id)
    {
        TNoteStore other;
        other.LoadUserData();
        const TNotePtr n = other.FindNote(id);
        return n ? n->GetSourceUrl() : QStringLiteral("<missing>");
    }

    qxtest::TempDir dir;
    TUserPtr user;
    std::unique_ptr<TNoteStore> store;
};

} // namespace

TEST_F(NoteInfoTest, ShowsTheNoteAndItsShareAddress)
{
    const TNotePtr note = newNote(QStringLiteral("旅行"), QStringLiteral("<p>hello</p>"),
                                  store->GetDefaultPrivateCategory());
    note->SetTags(QStringLiteral("假期,海边"));
    note->SetCreatedTime(QDateTime(QDate(2026, 3, 4), QTime(5, 6)));
    note->SetSourceUrl(QStringLiteral("https://example.org/a"));
    store->SaveChanges();

    TfrmNoteInfo* form = ShowNoteInfo(note, nullptr, store.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->lbCreateTime()->text(), QStringLiteral("2026/03/04 05:06"));
    EXPECT_EQ(form->lbShareStatus()->text(), QStringLiteral("私有"));
    EXPECT_EQ(form->lbSyncStatus()->text(), QStringLiteral("待同步")); // never synced
    EXPECT_EQ(form->lbCategory()->text(), store->GetDefaultPrivateCategory()->GetName());
    EXPECT_EQ(form->lbTags()->text(), note->GetTags());
    EXPECT_FALSE(form->lbSize()->text().isEmpty());
    EXPECT_EQ(form->txtSource()->text(), QStringLiteral("https://example.org/a"));
    EXPECT_FALSE(form->txtShareAddr()->isVisible());
    EXPECT_TRUE(form->IsCheckingHide());

    // A synced shared note: the public address row, opened on a click.
    note->SetSyncOperation(soNone);
    QStringList opened;
    form->OpenUrl = [&](const QString& url) { opened << url; };
    form->Initialize(note, QStringLiteral("https://notes.example/p/1"));
    EXPECT_EQ(form->lbSyncStatus()->text(), QStringLiteral("已同步"));
    EXPECT_TRUE(form->txtShareAddr()->isVisible());
    EXPECT_TRUE(form->lbShareAddrCaption()->isVisible());
    QTest::mouseClick(form->txtShareAddr(), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://notes.example/p/1")});
    // Shown again for a note without one: the row goes away.
    form->Initialize(note, QString());
    EXPECT_FALSE(form->txtShareAddr()->isVisible());
    EXPECT_TRUE(form->txtShareAddr()->text().isEmpty());
    QTest::mouseClick(form->txtShareAddr(), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 1);

    // A public note the service does not know yet has no public address.
    const TNotePtr shared = newNote(QStringLiteral("公开"), QStringLiteral("<p>x</p>"),
                                    store->GetDefaultPublicCategory());
    store->SaveChanges();
    EXPECT_EQ(ShowNoteInfo(shared, nullptr, store.get()), form); // the one pop-up is reused
    EXPECT_EQ(form->lbShareStatus()->text(), QStringLiteral("共享"));
    EXPECT_FALSE(form->txtShareAddr()->isVisible());
}

TEST_F(NoteInfoTest, TypedSourceIsStoredBeforeThePopupCloses)
{
    const TNotePtr first = newNote(QStringLiteral("一"), QStringLiteral("<p>1</p>"), store->GetDefaultPrivateCategory());
    const TNotePtr second = newNote(QStringLiteral("二"), QStringLiteral("<p>2</p>"), store->GetDefaultPrivateCategory());
    store->SaveChanges();

    QPushButton button(QStringLiteral("i"));
    button.resize(24, 24);
    button.move(600, 200);
    button.show();
    QPointer<TfrmNoteInfo> form = ShowNoteInfo(first, &button, store.get());
    ASSERT_TRUE(form);
    // Under the button, right edges lined up.
    const QPoint corner = button.mapToGlobal(QPoint(button.width(), button.height()));
    EXPECT_EQ(form->geometry().right() + 1, corner.x());
    EXPECT_GT(form->y(), corner.y() - 1);
    // The pointer still on the button that opened it: the pop-up stays.
    QCursor::setPos(button.mapToGlobal(button.rect().center()));
    form->HideCheck();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());

    // Typed without leaving the box, pointer still over the pop-up: stored, kept open.
    form->txtSource()->setText(QStringLiteral("https://example.org/typed"));
    QCursor::setPos(form->geometry().center());
    form->HideCheck();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(first->GetSourceUrl(), QStringLiteral("https://example.org/typed"));
    EXPECT_EQ(storedSource(first->GetID()), QStringLiteral("https://example.org/typed"));

    // Typed, then another note shown: the first note gets the text.
    form->txtSource()->setText(QStringLiteral("https://example.org/again"));
    form->Initialize(second, QString(), store.get());
    EXPECT_EQ(first->GetSourceUrl(), QStringLiteral("https://example.org/again"));
    EXPECT_TRUE(form->txtSource()->text().isEmpty());

    // Typed, pointer gone: stored, then the pop-up closes and frees itself.
    form->txtSource()->setText(QStringLiteral("https://example.org/second"));
    QCursor::setPos(form->geometry().bottomRight() + QPoint(50, 50));
    form->HideCheck();
    EXPECT_FALSE(form && form->isVisible());
    EXPECT_TRUE(qxtest::waitFor([&] { return form.isNull(); }, 10000));
    EXPECT_EQ(storedSource(second->GetID()), QStringLiteral("https://example.org/second"));
    EXPECT_EQ(TfrmNoteInfo::Current(), nullptr);
}

TEST(UserInfoTest, OneCurrentPopupAndItsSharedSpaceLink)
{
    QPointer<TfrmUserInfo> form = GetUserInfoForm();
    EXPECT_EQ(GetUserInfoForm(), form.data());
    EXPECT_EQ(form->size(), QSize(300, 133));
    form->SetUserInfo(QStringLiteral("小红"), QStringLiteral("xiaohong@example.org"), QStringLiteral("10086"),
                      QStringLiteral("12.5MB/1GB"), QStringLiteral("https://notes.example/u/10086"));
    QStringList opened;
    form->OpenUrl = [&](const QString& url) { opened << url; };
    form->show();
    QTest::mouseClick(form->lbNickName(), Qt::LeftButton);
    QTest::mouseClick(form, Qt::LeftButton, {}, QPoint(150, 74));
    EXPECT_TRUE(opened.isEmpty());
    QTest::mouseClick(form->lbWebSite(), Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://notes.example/u/10086")});
    // Every value label lies inside the pop-up.
    for (QLabel* l : {form->lbNickName(), form->lbID(), form->lbnumid(), form->lbSpace(), form->lbWebSite()})
        EXPECT_TRUE(form->rect().contains(l->geometry())) << l->objectName().toStdString();

    form->close();
    EXPECT_TRUE(qxtest::waitFor([&] { return form.isNull(); }, 10000));
    QPointer<TfrmUserInfo> next = GetUserInfoForm();
    EXPECT_TRUE(next);
    EXPECT_NE(next.data(), nullptr);
    delete next.data();
}

TEST(HintFirstNewNoteButtonTest, AppearsAtTheFourthTickAndStays)
{
    QPointer<TfrmHintFirstNewNoteButton> bubble = new TfrmHintFirstNewNoteButton;
    EXPECT_EQ(TfrmHintFirstNewNoteButton::Current(), bubble.data());
    QPushButton newNote(QStringLiteral("新建"));
    newNote.resize(60, 30);
    newNote.move(200, 100);
    newNote.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&newNote, 60000));
    bubble->UpdatePosition(&newNote);

    bubble->Execute();
    EXPECT_TRUE(bubble->IsRunning());
    for (int i = 0; i < 3; ++i) {
        bubble->Tick();
        EXPECT_FALSE(bubble->isVisible()) << i;
    }
    bubble->Tick();
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_FALSE(bubble->IsRunning()); // it stays until its owner closes it

    // A second bubble does not replace the current one, nor does closing it.
    QPointer<TfrmHintFirstNewNoteButton> other = new TfrmHintFirstNewNoteButton;
    EXPECT_EQ(TfrmHintFirstNewNoteButton::Current(), bubble.data());
    other->close();
    EXPECT_TRUE(qxtest::waitFor([&] { return other.isNull(); }, 10000));
    EXPECT_EQ(TfrmHintFirstNewNoteButton::Current(), bubble.data());

    // Execute on a shown bubble closes it 31 ticks later.
    bubble->Execute();
    for (int i = 1; i <= 30; ++i)
        bubble->Tick();
    EXPECT_TRUE(bubble->isVisible());
    bubble->Tick();
    EXPECT_FALSE(bubble && bubble->isVisible());
    EXPECT_TRUE(qxtest::waitFor([&] { return bubble.isNull(); }, 10000));
    EXPECT_EQ(TfrmHintFirstNewNoteButton::Current(), nullptr);
}

// The bubble stands on top of everything: over a dialog opened over the
// program (the settings) it would cover that dialog while it cannot be
// closed itself. It makes way and comes back after it, whether it was up
// before the dialog or its time to come up fell while the dialog was open.
TEST(HintFirstNewNoteButtonTest, MakesWayForADialogThatBlocksIt)
{
    QWidget owner;
    owner.show();
    const auto showUp = [](TfrmHintFirstNewNoteButton& bubble) {
        bubble.Execute();
        for (int i = 0; i < 4; ++i)
            bubble.Tick();
    };
    QPointer<TfrmHintFirstNewNoteButton> bubble = new TfrmHintFirstNewNoteButton;
    showUp(*bubble);
    ASSERT_TRUE(bubble->isVisible());
    {
        QDialog dialog(&owner);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        ASSERT_TRUE(qxtest::waitFor([&] { return !bubble->isVisible(); }));
    }
    ASSERT_TRUE(qxtest::waitFor([&] { return bubble && bubble->isVisible(); }));
    // Back on top: it went away rather than stepping below.
    EXPECT_TRUE(bubble->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    delete bubble;

    QDialog dialog(&owner);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    bubble = new TfrmHintFirstNewNoteButton;
    showUp(*bubble);
    EXPECT_FALSE(bubble->isVisible());
    EXPECT_TRUE(bubble->IsRunning());
    dialog.close();
    bubble->Tick();
    EXPECT_TRUE(bubble->isVisible());
    delete bubble;
}

TEST(HintFirstNewNoteButtonTest, BubbleStaysOnScreenAndPointsAtTheButtonsMiddle)
{
    const QRect work(0, 0, 1280, 1000);
    const QSize bubble(310, 92);
    struct Case {
        const char* what;
        QRect button;
        QPoint topLeft;
        int arrowX;
    } cases[] = {
        // Below it, one button width further left; the tip under its middle.
        {"room all round", QRect(400, 60, 80, 40), QPoint(320, 100), 120},
        {"narrow button", QRect(400, 60, 30, 40), QPoint(370, 100), 45},
        {"at the left edge", QRect(4, 60, 80, 40), QPoint(0, 100), 44},
        {"left of the work area", QRect(-30, 60, 40, 40), QPoint(0, 100), 20},
        {"at the right edge", QRect(1240, 60, 40, 40), QPoint(970, 100), 290},
        {"at the bottom", QRect(400, 980, 80, 20), QPoint(320, 908), 120},
        {"work area away from the origin", QRect(1300, 40, 60, 30), QPoint(1290, 70), 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect area = QString::fromLatin1(c.what).startsWith("work area") ? QRect(1290, 30, 1000, 800) : work;
        const THintBubblePlacement p = PlaceHintBubble(c.button, bubble, area);
        EXPECT_EQ(p.TopLeft, c.topLeft);
        EXPECT_EQ(p.ArrowX, c.arrowX);
        EXPECT_TRUE(area.contains(QRect(p.TopLeft, bubble)));
    }
}

TEST(HintFirstNewNoteButtonTest, ShapeLeavesTheCornersOutAndFollowsTheArrow)
{
    // Without a compositor a translucent window's clear pixels come out
    // black: the window's own shape must leave them out.
    auto* bubble = new TfrmHintFirstNewNoteButton;
    QPushButton newNote(QStringLiteral("新建"));
    newNote.resize(80, 30);
    newNote.move(300, 100);
    newNote.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&newNote, 60000));
    bubble->UpdatePosition(&newNote);
    const QPoint middle = newNote.mapToGlobal(QPoint(newNote.width() / 2, 0));
    EXPECT_EQ(bubble->pos().x() + bubble->ArrowX(), middle.x());
    const QRegion shape = bubble->mask();
    const int w = bubble->width();
    const int h = bubble->height();
    for (const QPoint corner : {QPoint(0, 10), QPoint(w - 1, 10), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(2, 0)})
        EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
    EXPECT_TRUE(shape.contains(QPoint(w / 2, h / 2)));
    EXPECT_TRUE(shape.contains(QPoint(bubble->ArrowX(), 3))) << "the arrow is part of the window";
    EXPECT_FALSE(shape.contains(QPoint(bubble->ArrowX() + 40, 3)));
    bubble->close();
}
