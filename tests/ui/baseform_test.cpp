/*
 * Tests the frameless forms TfrmBase and TfrmDialogBase: how a point maps to a sizing command and
 * cursor, caption hit-tests, maximize and restore, modal runs and where they open, and sizing or
 * moving by dragging. One table, kZones, is checked three ways: against the pure SizingZoneAt,
 * through mouse moves over a shown 400x300 form, and, scaled, over a dialog that must ignore every
 * zone. Forms are shown and waited on until exposed before any mouse event. The dragging tests
 * build move events by hand, with a held left button and a global position, so the form sees a
 * drag without a real pointer.
 */
#include "ui/baseform.h"
#include "ui/dialogbaseform.h"

#include "testenv.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <QScreen>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using namespace qx;

namespace {

// One row of the zone table: a point in window coordinates, the expected sizing command and, for
// rows with a command, the expected cursor.
struct ZoneCase {
    QPoint pos;
    int command;
    Qt::CursorShape cursor;
};

// A 400x300 window: corners win over edges, zones are 8 pixels wide.
const ZoneCase kZones[] = {
    {{3, 3}, scSizeTopLeft, Qt::SizeFDiagCursor},
    {{7, 7}, scSizeTopLeft, Qt::SizeFDiagCursor},
    {{396, 296}, scSizeBottomRight, Qt::SizeFDiagCursor},
    {{396, 3}, scSizeTopRight, Qt::SizeBDiagCursor},
    {{3, 296}, scSizeBottomLeft, Qt::SizeBDiagCursor},
    {{0, 150}, scSizeLeft, Qt::SizeHorCursor},
    {{392, 150}, scSizeRight, Qt::SizeHorCursor},
    {{200, 0}, scSizeTop, Qt::SizeVerCursor},
    {{200, 299}, scSizeBottom, Qt::SizeVerCursor},
    {{8, 150}, scNone, Qt::ArrowCursor},
    {{391, 150}, scNone, Qt::ArrowCursor},
    {{200, 8}, scNone, Qt::ArrowCursor},
    {{200, 150}, scNone, Qt::ArrowCursor},
};

// Returns once the widget is visible and its native window is exposed, and records a failure if
// the wait gives up.
void showAndWait(QWidget& w)
{
    w.show();
    ASSERT_TRUE(qxtest::waitFor([&] { return w.isVisible() && w.windowHandle() && w.windowHandle()->isExposed(); }));
}

} // namespace

// Zones reach 8 pixels in from each edge. For a width of 400, x 0 to 7 is the left band and 392 to
// 399 the right, so 8 and 391 fall outside; 7,7 lies in both the top and left bands and takes the
// corner.
TEST(SizingZoneTest, Table)
{
    for (const ZoneCase& c : kZones) {
        const TSizingZone zone = SizingZoneAt(c.pos, QSize(400, 300));
        EXPECT_EQ(zone.Command, c.command) << c.pos.x() << "," << c.pos.y();
        // The cursor is checked only where a command applies; away from the zones the table's
        // arrow cursor is not asserted.
        if (c.command != scNone)
            EXPECT_EQ(zone.Cursor, c.cursor) << c.pos.x() << "," << c.pos.y();
    }
}

TEST(BaseFormTest, MouseInTheZonesSetsTheCommandAndCursor)
{
    TfrmBase form;
    form.resize(400, 300);
    showAndWait(form);
    // The zone table assumes exactly this size, so the test stops if the platform gave another.
    ASSERT_EQ(form.size(), QSize(400, 300));
    for (const ZoneCase& c : kZones) {
        QTest::mouseMove(form.windowHandle(), c.pos);
        // LastSysCmd holds the command of the zone under the last move.
        EXPECT_EQ(form.LastSysCmd(), c.command) << c.pos.x() << "," << c.pos.y();
        if (c.command != scNone)
            EXPECT_EQ(form.windowHandle()->cursor().shape(), c.cursor) << c.pos.x() << "," << c.pos.y();
    }
    // Maximized windows have no sizing zones.
    form.showMaximized();
    ASSERT_TRUE(qxtest::waitFor([&] { return form.isMaximized(); }));
    // 2,2 would be in the top-left corner zone of a window that is not maximized.
    QTest::mouseMove(form.windowHandle(), QPoint(2, 2));
    EXPECT_EQ(form.LastSysCmd(), scNone);
}

TEST(BaseFormTest, CaptionHitTestsAndDoubleClickMaximizes)
{
    TfrmBase form;
    form.resize(400, 300);
    showAndWait(form);
    const QPoint close = form.btnCloseWindow()->mapTo(&form, form.btnCloseWindow()->rect().center());
    const QPoint max = form.btnMax()->mapTo(&form, form.btnMax()->rect().center());
    // y 12 lies in the caption band; the caption's buttons count as controls rather than caption,
    // and the client area is neither.
    EXPECT_EQ(form.IsHitCaption(QPoint(200, 12)), hcCaption);
    EXPECT_EQ(form.IsHitCaption(close), hcCaptionControl);
    EXPECT_EQ(form.IsHitCaption(max), hcCaptionControl);
    EXPECT_EQ(form.IsHitCaption(QPoint(200, 150)), hcNone);

    EXPECT_EQ(form.btnMax()->NormalPicture(), QStringLiteral("bmpWindow_Max"));
    // A double click on the caption maximizes the form and switches all three max-button pictures
    // to the restore set.
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(200, 12));
    ASSERT_TRUE(qxtest::waitFor([&] { return form.isMaximized(); }));
    EXPECT_EQ(form.btnMax()->NormalPicture(), QStringLiteral("bmpWindow_Restore"));
    EXPECT_EQ(form.btnMax()->HoverPicture(), QStringLiteral("bmpWindow_Restore_hover"));
    EXPECT_EQ(form.btnMax()->DownPicture(), QStringLiteral("bmpWindow_Restore_active"));
    // Once maximized, the form fills the screen's available area.
    ASSERT_TRUE(qxtest::waitFor([&] { return form.geometry() == form.screen()->availableGeometry(); }))
        << form.geometry().width() << "x" << form.geometry().height();
    QTest::mouseDClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(200, 12));
    ASSERT_TRUE(qxtest::waitFor([&] { return !form.isMaximized(); }));
    EXPECT_EQ(form.btnMax()->NormalPicture(), QStringLiteral("bmpWindow_Max"));

    // With the caption hidden, its band no longer hit-tests as caption.
    form.CaptionLayout()->hide();
    EXPECT_EQ(form.IsHitCaption(QPoint(200, 12)), hcNone);
}

// Restoring a maximized window brings back the rectangle it had, by its own
// button or when something else (the window manager) takes the state away.
TEST(BaseFormTest, RestoreAfterMaximizeGoesBackToThePreviousRectangle)
{
    TfrmBase form;
    form.setGeometry(100, 120, 400, 300);
    showAndWait(form);
    // Taken after showing, so it is the rectangle the platform actually gave.
    const QRect before = form.geometry();
    // Restore is checked once through the max button and once by clearing the window state from
    // outside.
    for (bool byButton : {true, false}) {
        SCOPED_TRACE(byButton);
        form.btnMax()->click();
        ASSERT_TRUE(qxtest::waitFor([&] { return form.isMaximized(); }));
        // While maximized the window may be sized again by the platform (a
        // screen change): that is no size to restore to.
        form.windowHandle()->setGeometry(form.MaximizedGeometry());
        ASSERT_TRUE(form.isMaximized());
        if (byButton)
            form.btnMax()->click();
        else
            form.setWindowState(form.windowState() & ~Qt::WindowMaximized);
        ASSERT_TRUE(qxtest::waitFor([&] { return !form.isMaximized(); }));
        // The form must return to before, even though it was resized while maximized.
        EXPECT_TRUE(qxtest::waitFor([&] { return form.geometry() == before; }))
            << form.geometry().x() << "," << form.geometry().y() << " " << form.geometry().width() << "x"
            << form.geometry().height();
    }
}

TEST(BaseFormTest, MaximizingStaysWithinTheMaximumSize)
{
    TfrmBase form;
    form.setMaximumSize(500, 400);
    showAndWait(form);
    const QRect area = form.screen()->availableGeometry();
    // Maximized geometry starts at the available area's top-left and is cut to the maximum size:
    // on a 1920x1040 area it is 500x400.
    EXPECT_EQ(form.MaximizedGeometry(), QRect(area.topLeft(), QSize(std::min(500, area.width()), std::min(400, area.height()))));
}

TEST(DialogBaseTest, NeverSizedNorMaximized)
{
    TfrmDialogBase dialog;
    dialog.setWindowTitle(QStringLiteral("加密笔记"));
    dialog.MainLayout()->addWidget(new QWidget);
    dialog.AddBottomButton(QStringLiteral("确定"), true);
    showAndWait(dialog);
    EXPECT_EQ(dialog.vgCaption(), QStringLiteral("加密笔记"));
    EXPECT_FALSE(dialog.btnMax()->isVisible());
    EXPECT_FALSE(dialog.btnMin()->isVisible());
    EXPECT_TRUE(dialog.btnCloseWindow()->isVisible());
    EXPECT_FALSE(dialog.ShowPavixBeta());
    // The dialog is fixed in size, with minimum equal to maximum, and asks for no maximize button.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);

    const QSize size = dialog.size();
    for (const ZoneCase& c : kZones) {
        // Each table point is scaled to the dialog's size: on a 600x450 dialog, 396,296 becomes
        // 594,444, still its bottom-right corner.
        const QPoint p(c.pos.x() * size.width() / 400, c.pos.y() * size.height() / 300);
        QTest::mouseMove(dialog.windowHandle(), p);
        EXPECT_EQ(dialog.LastSysCmd(), scNone) << p.x() << "," << p.y();
        // No diagonal sizing cursor may appear, whatever the cursor is otherwise.
        EXPECT_NE(dialog.windowHandle()->cursor().shape(), Qt::SizeFDiagCursor);
    }
    QTest::mouseDClick(dialog.windowHandle(), Qt::LeftButton, {}, QPoint(size.width() / 2, 12));
    dialog.showMaximized();
    // Lets any queued state change be processed before the state is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog.isMaximized());
    // Neither the double click nor showMaximized may change the size.
    EXPECT_EQ(dialog.size(), size);
}

TEST(BaseFormTest, ModalRunEndsWithItsResult)
{
    TfrmDialogBase dialog;
    QPushButton* ok = dialog.AddBottomButton(QStringLiteral("确定"), true);
    // The click is queued, so it runs inside ShowModal's event loop; ShowModal then returns the
    // result the handler set and leaves the dialog hidden.
    QObject::connect(ok, &QPushButton::clicked, &dialog, [&] { dialog.SetModalResult(mrOk); });
    QMetaObject::invokeMethod(ok, "click", Qt::QueuedConnection);
    EXPECT_EQ(dialog.ShowModal(), mrOk);
    EXPECT_FALSE(dialog.isVisible());

    // Closing without a result set ends the run as a cancel.
    QMetaObject::invokeMethod(&dialog, "close", Qt::QueuedConnection);
    EXPECT_EQ(dialog.ShowModal(), mrCancel);
}

// The frameless dialogs are placed by the client itself: over the window
// they belong to, inside the screen, and where their owner put them.
TEST(BaseFormTest, ModalDialogOpensOverItsOwnerWithinTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    TfrmBase owner;
    owner.setMinimumSize(100, 100);
    // An owner at 100,80 in the area, sized 400x300, centres the 200x100 dialog at 100 + (400 -
    // 200) / 2 = 200 and 80 + (300 - 100) / 2 = 180. The second owner's centre would put the
    // dialog above and left of the area, so it is pushed to the area's corner.
    struct Case {
        QRect Owner;
        QPoint Expected; // the dialog's top left; 200x100
    } cases[] = {
        {QRect(area.topLeft() + QPoint(100, 80), QSize(400, 300)), area.topLeft() + QPoint(200, 180)},
        // An owner hanging off the screen's corner: the dialog stays inside.
        {QRect(area.topLeft() - QPoint(300, 250), QSize(400, 300)), area.topLeft()},
    };
    for (const Case& c : cases) {
        owner.setGeometry(c.Owner);
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner, 60000));
        // Without a layout, setFixedSize alone decides the dialog's size.
        TfrmBase dialog(&owner); // no layout of its own to size it
        dialog.setFixedSize(200, 100);
        QPoint shownAt(-1, -1);
        // Queued, so it runs once the modal loop has the dialog shown; it records the position and
        // closes the dialog, which ends ShowModal.
        QMetaObject::invokeMethod(&dialog, [&] { shownAt = dialog.pos(); dialog.close(); }, Qt::QueuedConnection);
        dialog.ShowModal();
        EXPECT_EQ(shownAt, c.Expected) << c.Owner.x() << "," << c.Owner.y();
    }

    // A dialog sized by its contents, as every real one is: centred with the
    // size it opens with, not the size it had before its layout ran.
    for (const bool fixedByLayout : {true, false}) {
        owner.setGeometry(QRect(area.topLeft() + QPoint(40, 30), QSize(900, 700)));
        TfrmBase plain(&owner);
        TfrmDialogBase dialog(&owner);
        TfrmBase& shown = fixedByLayout ? static_cast<TfrmBase&>(dialog) : plain;
        auto* content = new QWidget;
        content->setMinimumSize(520, 410);
        if (fixedByLayout) {
            dialog.MainLayout()->addWidget(content);
        } else {
            auto* column = new QVBoxLayout(plain.ClientLayout());
            column->addWidget(content);
        }
        QRect shownAt;
        QMetaObject::invokeMethod(&shown, [&] { shownAt = shown.geometry(); shown.close(); }, Qt::QueuedConnection);
        shown.ShowModal();
        EXPECT_GE(shownAt.width(), 520);
        EXPECT_LE((shownAt.center() - owner.geometry().center()).manhattanLength(), 2)
            << "dialog " << shownAt.x() << "," << shownAt.y() << " " << shownAt.width() << "x" << shownAt.height()
            << (fixedByLayout ? " (fixed by its layout)" : " (plain window)");
    }
    owner.hide();

    TfrmDialogBase placed(&owner);
    placed.setFixedSize(200, 100);
    // The dialog was moved explicitly, so ShowModal must keep that position instead of placing it
    // itself.
    placed.move(area.topLeft() + QPoint(7, 9));
    QPoint shownAt;
    QMetaObject::invokeMethod(&placed, [&] { shownAt = placed.pos(); placed.close(); }, Qt::QueuedConnection);
    placed.ShowModal();
    EXPECT_EQ(shownAt, area.topLeft() + QPoint(7, 9));
}

TEST(BaseFormTest, DraggingAZoneSizesTheWindowWithinItsLimits)
{
    TfrmBase form;
    form.setMinimumSize(200, 150);
    form.setGeometry(100, 100, 400, 300);
    showAndWait(form);
    const QRect start = form.geometry();
    // Each case presses at a window point, moves by an offset and expects the new rectangle
    // relative to start.
    struct Case {
        QPoint press;
        QPoint move;
        QRect expected; // relative to start: dx, dy of left/top and width/height
    } cases[] = {
        {{396, 296}, {30, 20}, QRect(0, 0, 430, 320)},     // bottom-right corner
        {{3, 3}, {-10, -5}, QRect(-10, -5, 410, 305)},     // top-left corner
        {{0, 150}, {500, 0}, QRect(200, 0, 200, 300)},      // left edge, stopped by the minimum width
        {{200, 299}, {0, -400}, QRect(0, 0, 400, 150)},     // bottom edge, stopped by the minimum height
    };
    // On the left edge a move of +500 would give a width of -100; the minimum width of 200 stops
    // it with the right edge held at 500, so the left side moves by 200. The bottom edge dragged
    // up 400 stops at the minimum height of 150.
    for (const Case& c : cases) {
        form.setGeometry(start);
        // Each case starts from the same rectangle, waiting for the platform to apply it.
        ASSERT_TRUE(qxtest::waitFor([&] { return form.geometry() == start; }));
        // A plain move comes first, so the zone under the press is already chosen when it lands.
        QTest::mouseMove(form.windowHandle(), c.press);
        QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, c.press);
        // The held left button makes this a drag; its global point is the press's global point
        // plus the offset, so the form can follow the pointer's travel.
        QMouseEvent move(QEvent::MouseMove, QPointF(c.press + c.move), form.mapToGlobal(QPointF(c.press)) + QPointF(c.move),
                         Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(form.windowHandle(), &move);
        // Released where the pointer is now, in the moved window's own coordinates.
        const QPoint pointer = start.topLeft() + c.press + c.move;
        QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, pointer - form.geometry().topLeft());
        const QRect expected(start.topLeft() + c.expected.topLeft(), c.expected.size());
        // The expected rectangle is start's corner moved by the case's offset, with the case's
        // size.
        EXPECT_EQ(form.geometry(), expected) << c.press.x() << "," << c.press.y();
    }
}

TEST(BaseFormTest, DraggingTheCaptionMovesTheWindow)
{
    TfrmBase form;
    form.setGeometry(100, 100, 400, 300);
    showAndWait(form);
    const QRect start = form.geometry();
    // 200,12 is in the caption, away from its buttons.
    const QPoint press(200, 12);
    QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, press);
    QMouseEvent move(QEvent::MouseMove, QPointF(press + QPoint(40, 30)), form.mapToGlobal(QPointF(press)) + QPointF(40, 30),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(form.windowHandle(), &move);
    QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, press);
    // The window follows the pointer by exactly the move's offset.
    EXPECT_EQ(form.geometry(), start.translated(40, 30));

    // A press on a caption button does not drag.
    const QPoint close = form.btnCloseWindow()->mapTo(&form, form.btnCloseWindow()->rect().center());
    const QRect before = form.geometry();
    QTest::mousePress(form.windowHandle(), Qt::LeftButton, {}, close);
    QMouseEvent away(QEvent::MouseMove, QPointF(close + QPoint(-60, 40)), form.mapToGlobal(QPointF(close)) + QPointF(-60, 40),
                     Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(form.windowHandle(), &away);
    // With the press held on a button, a move does not drag the window.
    EXPECT_EQ(form.geometry(), before);
    // Let go away from the button: the button state QTest keeps is shared by
    // the whole program, and a button left down would turn the next test's
    // plain moves into drags.
    QTest::mouseRelease(form.windowHandle(), Qt::LeftButton, {}, close + QPoint(-60, 40));
    // Releasing away from the button moves nothing either.
    EXPECT_EQ(form.geometry(), before);
}
