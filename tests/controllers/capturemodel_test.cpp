#include "controllers/capturemodel.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {

// A 1000 x 700 desktop: an editor window holding a panel, a dialog in front,
// and the desktop's icon view at the back.
std::vector<TCaptureWindow> desk()
{
    TCaptureWindow dialog{QRect(600, 400, 200, 100), false, {}};
    TCaptureWindow editor{QRect(100, 100, 400, 300), false, {{QRect(120, 150, 100, 50), false, {}}}};
    TCaptureWindow icons{QRect(0, 0, 1000, 700), true, {}};
    return {dialog, editor, icons};
}

TCaptureModel model() { return TCaptureModel(QRect(0, 0, 1000, 700), desk()); }

// Drags a region from a to b and lets go.
TCaptureModel dragged(QPoint a, QPoint b)
{
    auto m = model();
    m.LeftDown(a);
    m.MouseMove(b, true);
    m.LeftUp(b);
    return m;
}

} // namespace

TEST(CaptureModel, PicksTheInnermostWindowUnderTheCursorAndIgnoresJitter)
{
    auto m = model();
    m.MouseMove({121, 160}, false);
    EXPECT_EQ(m.CapWndState(), TCapWndState::csCapWnding);
    EXPECT_EQ(m.HighlightRect(), QRect(120, 150, 100, 50));
    // One or two pixels of jitter keep the window even when they leave it.
    m.MouseMove({119, 158}, false);
    EXPECT_EQ(m.HighlightRect(), QRect(120, 150, 100, 50));
    m.MouseMove({118, 160}, false);
    EXPECT_EQ(m.HighlightRect(), QRect(100, 100, 400, 300));

    // The desktop is highlighted with a frame only, and picked on a click.
    m.MouseMove({900, 50}, false);
    EXPECT_TRUE(m.HighlightIsDesktop());
    m.LeftDown({900, 50});
    m.LeftUp({900, 50});
    EXPECT_EQ(m.CapWndState(), TCapWndState::csHaveCapedWnd);
    EXPECT_EQ(m.State(), 2);
    EXPECT_EQ(m.Region(), QRect(0, 0, 1000, 700));
}

TEST(CaptureModel, WithoutARegionTheResultIsTheWholeScreen)
{
    auto m = model();
    EXPECT_EQ(m.ResultRegion(), QRect(0, 0, 1000, 700));
}

TEST(CaptureModel, ADraggedRegionIsNormalisedAndTheRightButtonDiscardsIt)
{
    auto m = dragged({300, 300}, {200, 250});
    EXPECT_EQ(m.CapWndState(), TCapWndState::csUseDragRect);
    EXPECT_EQ(m.Region(), QRect(200, 250, 100, 50));
    EXPECT_EQ(m.SizeText(), QStringLiteral("100 x 50"));
    // What the size text says is what the result holds, dragged either way.
    const struct {
        QPoint from, to;
    } drags[] = {{{10, 20}, {410, 140}}, {{410, 140}, {10, 20}}, {{410, 20}, {10, 140}}, {{0, 0}, {1, 1}}};
    for (const auto& d : drags) {
        const auto r = dragged(d.from, d.to);
        const QSize size(std::abs(d.to.x() - d.from.x()), std::abs(d.to.y() - d.from.y()));
        EXPECT_EQ(r.Region().size(), size) << d.from.x() << "," << d.from.y();
        EXPECT_EQ(r.ResultRegion().size(), size);
        EXPECT_EQ(r.SizeText(), QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()));
    }
    EXPECT_EQ(dragged({10, 10}, {10, 10}).State(), 0); // a click on nothing picks nothing
    EXPECT_FALSE(m.RightClick()); // discarded, not cancelled
    EXPECT_EQ(m.State(), 0);
    EXPECT_EQ(m.CapWndState(), TCapWndState::csNoneCap);
    EXPECT_TRUE(m.RightClick()); // now it cancels
}

TEST(CaptureModel, HandlesStandWhereTheyShouldAndResizingPastAnEdgeMirrorsTheHandle)
{
    auto m = dragged({100, 100}, {200, 150}); // 100 x 50 at 100,100
    EXPECT_EQ(m.HandleRect(TDrawDirection::gdUpLeft).topLeft(), QPoint(98, 98));
    EXPECT_EQ(m.HandleRect(TDrawDirection::gdUp).topLeft(), QPoint(144, 97));
    EXPECT_EQ(m.HandleRect(TDrawDirection::gdUpRight).topLeft(), QPoint(196, 98));
    EXPECT_EQ(m.HandleRect(TDrawDirection::gdRight).topLeft(), QPoint(196, 119));
    EXPECT_EQ(m.HandleRect(TDrawDirection::gdDownRight).topLeft(), QPoint(196, 146));
    EXPECT_EQ(m.HandleRect(TDrawDirection::gdDown).topLeft(), QPoint(150, 146));
    EXPECT_EQ(m.HandleRect(TDrawDirection::gdDownLeft).topLeft(), QPoint(98, 146));
    EXPECT_EQ(m.HandleRect(TDrawDirection::gdLeft).topLeft(), QPoint(97, 119));

    // The top-left handle dragged past both opposite edges goes on as the
    // bottom-right one.
    m.LeftDown({100, 100});
    ASSERT_EQ(m.SizingHandle(), TDrawDirection::gdUpLeft);
    EXPECT_FALSE(m.HandlesVisible());
    m.MouseMove({250, 180}, true);
    EXPECT_EQ(m.SizingHandle(), TDrawDirection::gdDownRight);
    EXPECT_EQ(m.Region(), QRect(QPoint(200, 150), QPoint(249, 179)));
    m.MouseMove({260, 190}, true);
    EXPECT_EQ(m.Region(), QRect(QPoint(200, 150), QPoint(259, 189)));
    m.LeftUp({260, 190});
    EXPECT_TRUE(m.HandlesVisible());

    // A side handle moves one edge only.
    m.LeftDown(m.HandleRect(TDrawDirection::gdLeft).center());
    ASSERT_EQ(m.SizingHandle(), TDrawDirection::gdLeft);
    m.MouseMove({150, 10}, true);
    EXPECT_EQ(m.Region(), QRect(QPoint(150, 150), QPoint(259, 189)));
}

TEST(CaptureModel, MovingTheRegionKeepsItInsideTheWindowAndTakesOneUndoStep)
{
    auto m = dragged({100, 100}, {200, 200});
    m.LeftDown({150, 150});
    m.MouseMove({5, 5}, true);
    EXPECT_EQ(m.Region().topLeft(), QPoint(0, 0));
    m.MouseMove({990, 690}, true);
    EXPECT_EQ(m.Region().bottomRight(), QPoint(999, 699));
    m.LeftUp({990, 690});
    ASSERT_EQ(m.Annotations().size(), 1u);
    EXPECT_EQ(m.Annotations()[0].cmd, TDrawCmdKind::cmd_null);
}

TEST(CaptureModel, UndoRemovesWholeBrushStrokesAndSingleShapes)
{
    auto m = dragged({100, 100}, {400, 400});
    m.SetColor(0x00B050);
    m.SetPenWidth(kPenBig);
    m.ChooseTool(TDrawCmdKind::cmd_rect);
    for (int i = 0; i < 2; ++i) {
        m.LeftDown({120 + i * 50, 120});
        m.MouseMove({150 + i * 50, 160}, true);
        EXPECT_TRUE(m.InProgress().has_value());
        m.LeftUp({150 + i * 50, 160});
    }
    // A shape is kept inside the region shrunk by a pixel.
    m.LeftDown({300, 300});
    m.MouseMove({900, 900}, true);
    EXPECT_EQ(m.InProgress()->end, QPoint(398, 398)); // the region is 100..399
    m.LeftUp({900, 900});
    m.Undo();

    m.ChooseTool(TDrawCmdKind::cmd_line);
    m.LeftDown({200, 200});
    for (int x = 201; x < 210; ++x)
        m.MouseMove({x, 200}, true);
    m.LeftUp({209, 200});
    EXPECT_EQ(m.Annotations().size(), 2u + 9u);
    m.Undo(); // the whole stroke
    m.Undo(); // the second rectangle
    ASSERT_EQ(m.Annotations().size(), 1u);
    EXPECT_EQ(m.Annotations()[0].cmd, TDrawCmdKind::cmd_rect);
    EXPECT_EQ(m.Annotations()[0].width, kPenBig);
    EXPECT_EQ(m.Annotations()[0].color, 0x00B050u);
    m.Undo();
    m.Undo(); // nothing left: nothing happens
    EXPECT_TRUE(m.Annotations().empty());
    // A click without a drag records nothing; presses outside the region neither.
    m.ChooseTool(TDrawCmdKind::cmd_ellipse);
    m.LeftDown({150, 150});
    m.LeftUp({150, 150});
    m.LeftDown({600, 600});
    m.MouseMove({650, 650}, true);
    m.LeftUp({650, 650});
    EXPECT_TRUE(m.Annotations().empty());
}

TEST(CaptureModel, ToolBarAndSizeTextPlacement)
{
    const QSize bar(289, 30), box(73, 20);
    struct Case {
        QRect region;
        QPoint toolbar;
        bool toolbarInside;
        bool sizeInside;
    };
    const Case cases[] = {
        {QRect(300, 300, 200, 100), {210, 405}, false, false}, // below, right-aligned
        {QRect(10, 300, 100, 100), {0, 405}, false, false},    // never left of the window
        {QRect(300, 600, 200, 90), {210, 565}, false, false},  // above when below does not fit
        {QRect(300, 0, 200, 100), {210, 105}, false, true},    // size text inside at the top edge
        {QRect(300, 0, 200, 700), {210, 1}, true, true},       // whole height: tool bar inside
    };
    for (const auto& c : cases) {
        auto m = dragged(c.region.topLeft(), c.region.topLeft() + QPoint(c.region.width(), c.region.height()));
        ASSERT_EQ(m.Region(), c.region);
        EXPECT_EQ(m.ToolBarPosition(bar), c.toolbar) << c.region.y();
        EXPECT_EQ(m.ToolBarInside(bar), c.toolbarInside) << c.region.y();
        EXPECT_EQ(m.SizeTextInside(box), c.sizeInside) << c.region.y();
        if (c.sizeInside)
            EXPECT_EQ(m.SizeTextRect(box), QRect(c.region.topLeft() + QPoint(1, 2), QSize(75, 22)));
        // Pressing in a region that holds the tool bar hides the bar.
        m.LeftDown(c.region.center());
        EXPECT_EQ(m.ToolBarVisible(bar), !c.toolbarInside);
        m.LeftUp(c.region.center());
        EXPECT_TRUE(m.ToolBarVisible(bar));
    }
}

TEST(CaptureModel, SaveNamesGetOneExtensionOfTheChosenFormat)
{
    EXPECT_EQ(CaptureSaveBaseName(QDateTime(QDate(2026, 3, 9), QTime(17, 5, 2))), QStringLiteral("Quexa截图20260309170502"));
    struct Case {
        const char* entered;
        int filter;
        const char* file;
        const char* format;
    };
    const Case cases[] = {
        {"shot", 1, "shot.png", "PNG"},
        {"shot.jpg", 0, "shot.jpg", "JPG"},
        {"shot.JPEG", 0, "shot.JPEG", "JPG"},
        {"shot.jpg", 1, "shot.jpg.png", "PNG"},
        {"shot", 2, "shot.bmp", "BMP"},
        {"截图", 3, "截图.gif", "GIF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureSaveFileName(QString::fromUtf8(c.entered), c.filter), QString::fromUtf8(c.file));
        EXPECT_EQ(CaptureSaveFormat(c.filter), QString::fromUtf8(c.format));
    }
    EXPECT_EQ(CaptureColors().size(), 12u);
}
