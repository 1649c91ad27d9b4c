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

TEST(StickyNoteGeometryTest, EnlargedNoteIsCentredOnItsWorkArea)
{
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

TEST(StickyNoteGeometryTest, SavedNoteComesBackWhereItCanBeSeen)
{
    struct Case {
        const char* what;
        QRect saved;
        QList<QRect> screens;
        QRect expected;
    } cases[] = {
        {"on the primary screen", QRect(100, 200, 508, 385), kTwo, QRect(100, 200, 508, 385)},
        {"on the second screen", QRect(2500, 300, 508, 385), kTwo, QRect(2500, 300, 508, 385)},
        {"partly off screen stays", QRect(1700, 300, 508, 385), {kScreen}, QRect(1700, 300, 508, 385)},
        {"second screen gone: on the primary", QRect(2500, 300, 508, 385), {kScreen}, QRect(1412, 300, 508, 385)},
        {"far left of every screen", QRect(-3000, -50, 508, 385), {kTwo[0]}, QRect(0, 30, 508, 385)},
        {"below the minimum grows", QRect(100, 200, 50, 20), {kScreen}, QRect(100, 200, 200, 120)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RestoreStickyNoteRect(c.saved, c.screens), c.expected) << c.what;
}
