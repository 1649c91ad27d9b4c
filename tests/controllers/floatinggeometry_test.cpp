/*
 * Checks the pure geometry that places the floating tool bar. MoveFloatingWindow clamps a dragged
 * window into the screens' work areas and snaps it to an edge it comes closer than 10 px to;
 * SnapToWorkArea does the snapping for one area. RestoreFloatingPosition brings a saved position
 * back onto the screens now present, and WorkAreaFor picks the screen a window belongs to. Screens
 * are passed as plain rect lists, so no display is needed.
 */
#include "controllers/floatinggeometry.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {
// One full HD screen whose work area is the whole screen.
const QList<QRect> kOne = {QRect(0, 0, 1920, 1080)};
// A panel on top of the primary screen; a second, lower screen on its right.
const QList<QRect> kTwo = {QRect(0, 30, 1920, 1050), QRect(1920, 0, 1280, 1024)};
// The secondary screen stands left of the primary one.
const QList<QRect> kLeft = {QRect(0, 0, 1920, 1080), QRect(-1280, 0, 1280, 1024)};
} // namespace

TEST(FloatingGeometryTest, DraggedWindowSnapsAndStaysInside)
{
    // window is the geometry after the drag, constrain whether it must stay on the screens, pos
    // the expected top-left and snap the edge recorded.
    struct Case {
        const char* what;
        QRect window;
        QList<QRect> screens;
        bool constrain;
        QPoint pos;
        TSnapDirection snap;
    } cases[] = {
        {"middle of the screen", QRect(500, 400, 190, 32), kOne, true, {500, 400}, sdNone},
        {"9 px below the top snaps", QRect(500, 9, 190, 32), kOne, true, {500, 0}, sdTop},
        {"10 px below the top stays", QRect(500, 10, 190, 32), kOne, true, {500, 10}, sdNone},
        {"9 px right of the left edge", QRect(9, 400, 190, 32), kOne, true, {0, 400}, sdLeft},
        {"top-left corner records left", QRect(5, 5, 190, 32), kOne, true, {0, 0}, sdLeft},
        {"near the right edge", QRect(1725, 400, 190, 32), kOne, true, {1730, 400}, sdRight},
        {"10 px from the right edge stays", QRect(1720, 400, 190, 32), kOne, true, {1720, 400}, sdNone},
        {"near the bottom", QRect(500, 1040, 190, 32), kOne, true, {500, 1048}, sdBottom},
        {"above the screen is clamped", QRect(500, -50, 190, 32), kOne, true, {500, 0}, sdTop},
        {"left of the screen is clamped", QRect(-300, 400, 190, 32), kOne, true, {0, 400}, sdLeft},
        {"past the right edge, one screen", QRect(1900, 400, 190, 32), kOne, true, {1730, 400}, sdRight},
        {"below the screen", QRect(500, 2000, 190, 32), kOne, true, {500, 1048}, sdBottom},
        {"unconstrained may leave the screen", QRect(-300, 1200, 508, 385), kOne, false, {-300, 1200}, sdNone},
        {"unconstrained still snaps", QRect(4, 400, 508, 385), kOne, false, {0, 400}, sdLeft},
        {"below the panel snaps to the work area", QRect(500, 35, 190, 32), kTwo, true, {500, 30}, sdTop},
        {"under the panel is clamped", QRect(500, 5, 190, 32), kTwo, true, {500, 30}, sdTop},
        {"crosses onto the second screen", QRect(1850, 400, 190, 32), kTwo, true, {1850, 400}, sdNone},
        {"snaps to the second screen's edge", QRect(3005, 400, 190, 32), kTwo, true, {3010, 400}, sdRight},
        {"past the rightmost screen", QRect(3500, 400, 190, 32), kTwo, true, {3010, 400}, sdRight},
        {"lower second screen keeps its bottom", QRect(2500, 1030, 190, 32), kTwo, true, {2500, 992}, sdBottom},
        {"a screen left of the primary may hold it", QRect(-700, 400, 190, 32), kLeft, true, {-700, 400}, sdNone},
        {"left of every screen", QRect(-1500, 400, 190, 32), kLeft, true, {-1280, 400}, sdLeft},
        {"larger than the screen keeps its corner", QRect(100, 100, 2000, 1200), kOne, true, {0, 0}, sdLeft},
    };
    // With a 190 px window on kOne the right snap position is 1920 - 190 = 1730: at 1725 the gap
    // is 5 and it snaps, while at 1720 the gap is 10 and it stays. The bottom one is 1080 - 32 =
    // 1048, and on the lower second screen 1024 - 32 = 992.
    for (const Case& c : cases) {
        const TFloatingMove m = MoveFloatingWindow(c.window, c.screens, c.constrain);
        EXPECT_EQ(m.Pos, c.pos) << c.what;
        EXPECT_EQ(m.Snap, c.snap) << c.what;
    }
}

TEST(FloatingGeometryTest, SnappingLeavesTheOriginAlone)
{
    // A window placed at (0, 0) by its owner is not moved, whatever the work area.
    EXPECT_EQ(SnapToWorkArea(QRect(0, 0, 190, 32), QRect(0, 30, 1920, 1050)), QPoint(0, 0));
    // An empty work area leaves the position untouched.
    EXPECT_EQ(SnapToWorkArea(QRect(3, 3, 190, 32), QRect()), QPoint(3, 3));
}

TEST(FloatingGeometryTest, SavedPositionComesBackOnAScreen)
{
    // saved is the stored geometry; pos is where it should reappear. With only kOne, a window
    // saved on the second screen lands at 1920 - 190 = 1730, and a 385 px tall one far below lands
    // at 1080 - 385 = 695. With no screens known the saved position is kept.
    struct Case {
        const char* what;
        QRect saved;
        QList<QRect> screens;
        QPoint pos;
    } cases[] = {
        {"on the primary screen", QRect(400, 300, 190, 32), kTwo, {400, 300}},
        {"on the second screen", QRect(2500, 300, 190, 32), kTwo, {2500, 300}},
        {"second screen unplugged", QRect(2500, 300, 190, 32), kOne, {1730, 300}},
        {"far below every screen", QRect(400, 5000, 508, 385), kOne, {400, 695}},
        {"left screen unplugged", QRect(-900, 200, 508, 385), kOne, {0, 200}},
        {"mostly off the edge but reachable", QRect(1800, 300, 190, 32), kOne, {1800, 300}},
        {"only a sliver shows", QRect(1900, 300, 190, 32), kOne, {1730, 300}},
        {"no screens known", QRect(2500, 300, 190, 32), {}, {2500, 300}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestoreFloatingPosition(c.saved, c.screens), c.pos) << c.what;
}

TEST(FloatingGeometryTest, WorkAreaOfAWindow)
{
    // The window spans 1850..2039, which is 70 px on the first screen and 120 on the second, so
    // the second wins. At 1800 the split is 120 to 70 and the first wins.
    EXPECT_EQ(WorkAreaFor(QRect(1850, 400, 190, 32), kTwo), kTwo[1]); // more of it on the second
    EXPECT_EQ(WorkAreaFor(QRect(1800, 400, 190, 32), kTwo), kTwo[0]);
    EXPECT_EQ(WorkAreaFor(QRect(5000, 400, 190, 32), kTwo), kTwo[1]); // off every screen: the nearest
    // With no screens the result is a null rect.
    EXPECT_EQ(WorkAreaFor(QRect(5000, 400, 190, 32), {}), QRect());
}
