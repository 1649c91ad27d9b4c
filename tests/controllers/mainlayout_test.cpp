/*
 * Tests for the pure layout helpers: the default main-window rectangle for a screen, restoring or
 * repairing a saved placement against the current screens, and the cursor margin that keeps the
 * tray menu open. Each case is a row of rectangles checked in one loop. A missing or unusable
 * saved placement falls back to the centred default on the screen nearest the window.
 */
#include "controllers/mainlayout.h"

#include <gtest/gtest.h>

using namespace qx;

TEST(MainLayoutTest, DefaultSizeByScreen)
{
    // The expected size depends on the screen width: 1024 wide gives 850x650, and 1025 or more
    // gives 1000x800, even when the screen is only 769 high. The origin is the leftover space
    // halved. For example, (1280-1000)/2 = 140 and (1024-800)/2 = 112.
    struct Case {
        QRect screen, expected;
    } cases[] = {
        {QRect(0, 0, 1024, 768), QRect(87, 59, 850, 650)},
        {QRect(0, 0, 1280, 1024), QRect(140, 112, 1000, 800)},
        {QRect(1920, 0, 1025, 769), QRect(1932, -15, 1000, 800)}, // halves truncated toward zero
    };
    // The screen width is streamed as the failure label, since the three rows differ in width.
    for (const Case& c : cases)
        EXPECT_EQ(DefaultMainWindowRect(c.screen), c.expected) << c.screen.width();
}

TEST(MainLayoutTest, SavedPlacementRestoredOrMended)
{
    // The primary screen is first in the list, and the second screen sits directly to its right
    // from x = 1920.
    const QList<QRect> two = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    const QList<QRect> one = {QRect(0, 0, 1920, 1080)};
    // Wraps a saved placement in an optional, so rows can mix saved placements with std::nullopt.
    const auto info = [](int l, int t, int w, int h, TWindowState s = TWindowState::wsNormal) {
        return std::optional<TFormInfo>(TFormInfo{l, t, w, h, s});
    };
    struct Case {
        const char* what;
        std::optional<TFormInfo> saved;
        QList<QRect> screens;
        QRect rect;
        bool maximized;
    } cases[] = {
        {"none: default centred", std::nullopt, one, QRect(460, 140, 1000, 800), false},
        {"width below 101 counts as none", info(5, 5, 100, 700), one, QRect(460, 140, 1000, 800), false},
        {"as saved", info(100, 50, 900, 700), one, QRect(100, 50, 900, 700), false},
        {"below the minimum grows", info(100, 50, 300, 200), one, QRect(100, 50, 850, 650), false},
        {"maximized", info(10, 20, 1000, 800, TWindowState::wsMaximized), one, QRect(10, 20, 1000, 800), true},
        {"on the second screen", info(2000, 100, 1000, 800), two, QRect(2000, 100, 1000, 800), false},
        {"second screen gone: primary", info(2000, 100, 1000, 800), one, QRect(460, 140, 1000, 800), false},
        {"above every screen", info(100, -500, 1000, 800), one, QRect(460, 140, 1000, 800), false},
        {"caption partly visible stays", info(-800, 10, 1000, 800), one, QRect(-800, 10, 1000, 800), false},
        {"bigger than the new primary", info(3000, 0, 2500, 1400), one, QRect(0, 0, 1920, 1080), false},
    };
    for (const Case& c : cases) {
        const TMainWindowPlacement p = RestoreMainWindowPlacement(c.saved, c.screens);
        EXPECT_EQ(p.Rect, c.rect) << c.what;
        EXPECT_EQ(p.Maximized, c.maximized) << c.what;
    }

    // Without a saved placement the default goes onto the screen nearest to
    // where the window is: the one it overlaps most, else the closest.
    struct Near {
        const char* what;
        QRect window;
        QRect rect;
    } nearest[] = {
        {"no place yet: primary", QRect(), QRect(460, 140, 1000, 800)},
        {"on the primary", QRect(100, 100, 900, 700), QRect(460, 140, 1000, 800)},
        {"on the second", QRect(2000, 100, 900, 700), QRect(2060, 112, 1000, 800)},
        {"mostly on the second", QRect(1500, 100, 900, 700), QRect(2060, 112, 1000, 800)},
        {"right of every screen", QRect(3400, 100, 300, 200), QRect(2060, 112, 1000, 800)},
    };
    for (const Near& c : nearest)
        EXPECT_EQ(RestoreMainWindowPlacement(std::nullopt, two, c.window).Rect, c.rect) << c.what;
    // A saved width of 100 is too small and counts as no placement, so the current window position
    // decides the screen, just as with std::nullopt.
    EXPECT_EQ(RestoreMainWindowPlacement(info(5, 5, 100, 700), two, QRect(2000, 100, 900, 700)).Rect,
              QRect(2060, 112, 1000, 800));
}

TEST(MainLayoutTest, TrayMenuMargin)
{
    // The menu spans x 100..287 and y 100..299.
    const QRect menu(100, 100, 188, 200);
    EXPECT_TRUE(CursorKeepsTrayMenu(menu, QPoint(150, 150)));
    // Ten pixels left and five above the menu still count, so the menu has a margin of about ten
    // pixels on each side.
    EXPECT_TRUE(CursorKeepsTrayMenu(menu, QPoint(90, 95)));
    // Exactly ten pixels right of x 287 and ten below y 299.
    EXPECT_TRUE(CursorKeepsTrayMenu(menu, QPoint(297, 309)));
    // Eleven pixels left of the menu falls outside the margin and lets the menu close.
    EXPECT_FALSE(CursorKeepsTrayMenu(menu, QPoint(89, 150)));
    EXPECT_FALSE(CursorKeepsTrayMenu(menu, QPoint(150, 311)));
}
