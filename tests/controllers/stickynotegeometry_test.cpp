/*
 * Tests where a new sticky note opens relative to the toolbar rectangle inside a work area, how it
 * steps off notes already open there, and where an enlarged note goes. Each case table compares
 * exact QRect results.
 */
#include "controllers/stickynotegeometry.h"

#include <gtest/gtest.h>

using namespace qx;

namespace {
const QRect kScreen(0, 0, 1920, 1080);
// A panel on top of the primary screen; a second screen on its right.
const QList<QRect> kTwo = {QRect(0, 30, 1920, 1050), QRect(1920, 0, 1280, 1024)};
const QSize kNote(508, 385);
} // namespace

TEST(StickyNoteGeometryTest, NextNoteStandsBelowTheToolbarAndInsideTheWorkArea)
{
    // Traced cases: the note's top is the bar's top plus its height plus 5 (100 + 37 + 5 = 142). A
    // note reaching the right edge (1700 + 508 >= 1920) moves to 10 px inside it, 1920 - 10 - 508
    // = 1402. One passing the bottom (942 + 385 > 1080) goes 20 px above the bar, 900 - 20 - 385 =
    // 495. An empty work area leaves the note unclamped.
    struct Case {
        const char* what;
        QRect toolbar;
        QRect workArea;
        QRect expected;
    } cases[] = {
        {"below the bar at its left", QRect(400, 100, 190, 37), kScreen, QRect(400, 142, 508, 385)},
        {"near the right edge: 10 px left of it", QRect(1700, 100, 190, 37), kScreen, QRect(1402, 142, 508, 385)},
        {"exactly reaching the right edge moves", QRect(1412, 100, 190, 37), kScreen, QRect(1402, 142, 508, 385)},
        {"one pixel short of the right edge stays", QRect(1411, 100, 190, 37), kScreen, QRect(1411, 142, 508, 385)},
        {"near the bottom: above the bar", QRect(400, 900, 190, 37), kScreen, QRect(400, 495, 508, 385)},
        {"bottom-right corner", QRect(1800, 1000, 190, 37), kScreen, QRect(1402, 595, 508, 385)},
        {"second screen's right edge", QRect(3000, 0, 190, 37), kTwo[1], QRect(2682, 42, 508, 385)},
        {"no work area known", QRect(5000, 5000, 190, 37), QRect(), QRect(5000, 5042, 508, 385)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetNextNoteRect(c.toolbar, kNote, c.workArea), c.expected) << c.what;
}

// A second note never covers the first exactly: it steps right and down
// off every note standing where it would open.
TEST(StickyNoteGeometryTest, NextNoteStepsOffTheNotesStandingThere)
{
    // Each step moves the note 24 px right and down; in the cascade case the taken corners are
    // listed out of order and still give two steps.
    const QRect bar(400, 100, 190, 37);
    struct Case {
        const char* what;
        QList<QPoint> taken;
        QRect expected;
    } cases[] = {
        {"nothing open", {}, QRect(400, 142, 508, 385)},
        {"one elsewhere", {QPoint(0, 0)}, QRect(400, 142, 508, 385)},
        {"one there", {QPoint(400, 142)}, QRect(424, 166, 508, 385)},
        {"two in a cascade", {QPoint(424, 166), QPoint(400, 142)}, QRect(448, 190, 508, 385)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetNextNoteRect(bar, kNote, kScreen, c.taken), c.expected) << c.what;
    // A step that would leave the work area goes back to the first place.
    const QRect tight(0, 0, 940, 1030);
    const QRect atEdge = GetNextNoteRect(QRect(430, 100, 190, 37), kNote, tight);
    EXPECT_EQ(GetNextNoteRect(QRect(430, 100, 190, 37), kNote, tight, {atEdge.topLeft()}), atEdge);
}

TEST(StickyNoteGeometryTest, EnlargedNoteIsCentredOnItsWorkArea)
{
    // Expected is two thirds of the width and four fifths of the height, centred: for 1920 x 1080
    // that is 1280 x 864 at 320 and 108, and the work area's offset is added, as 30 + 105 = 135
    // for kTwo[0].
    struct Case {
        QRect workArea;
        QRect expected;
    } cases[] = {
        {kScreen, QRect(320, 108, 1280, 864)},
        // Integer division: 1366 * 2 / 3 = 910, 768 * 4 / 5 = 614.
        {QRect(0, 0, 1366, 768), QRect(228, 77, 910, 614)},
        {kTwo[0], QRect(320, 135, 1280, 840)},
        {kTwo[1], QRect(2133, 102, 853, 819)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EnlargedStickyNoteRect(c.workArea), c.expected) << c.workArea.x() << "," << c.workArea.y();
}
