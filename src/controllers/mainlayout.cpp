/*
 * Works out where the main window opens and whether a saved rectangle can still be reached.
 * DefaultMainWindowRect centres a size chosen from the screen dimensions. IsPlacementVisible
 * checks a rectangle's caption strip against each screen. RestoreMainWindowPlacement combines the
 * two with the saved TFormInfo. CursorKeepsTrayMenu does a hit test on a menu rectangle grown by a
 * margin.
 */
#include "controllers/mainlayout.h"

#include "controllers/floatinggeometry.h"
#include "controllers/maintimers.h"

#include <algorithm>

namespace qx {

QRect DefaultMainWindowRect(const QRect& screen)
{
    // A 1920x1080 screen at the origin gets 1000x800 at (460, 140). A 1024x768 screen gets
    // 850x650, because neither dimension exceeds its limit.
    const int width = screen.width() > 1024 ? 1000 : MainWindowSize::MinWidth;
    const int height = screen.height() > 768 ? 800 : MainWindowSize::MinHeight;
    // Halves truncated toward zero.
    return QRect(screen.left() + (screen.width() - width) / 2, screen.top() + (screen.height() - height) / 2, width,
                 height);
}

bool IsPlacementVisible(const QRect& rect, const QList<QRect>& screens)
{
    // The caption strip must be reachable: 100 x 30 pixels of it on one screen.
    const QRect caption(rect.left(), rect.top(), rect.width(), 30);
    for (const QRect& s : screens) {
        const QRect shown = s.intersected(caption);
        // The min() lets a window smaller than 100x30 pass when all of it is shown.
        if (shown.width() >= std::min(100, rect.width()) && shown.height() >= std::min(30, rect.height()))
            return true;
    }
    return false;
}

TMainWindowPlacement RestoreMainWindowPlacement(const std::optional<TFormInfo>& saved, const QList<QRect>& screens,
                                                const QRect& window)
{
    // With no screens, a 1280x1024 primary at the origin is assumed.
    const QRect primary = screens.isEmpty() ? QRect(0, 0, 1280, 1024) : screens.first();
    TMainWindowPlacement p;
    // A width under 101 counts as having no placement, but a saved maximized state is still
    // honoured.
    if (!saved || saved->Width < MainWindowSize::MinSavedWidth) {
        const QRect nearest = window.isValid() ? WorkAreaFor(window, screens) : QRect();
        p.Rect = DefaultMainWindowRect(nearest.isValid() ? nearest : primary);
        p.Maximized = saved && saved->WindowState == TWindowState::wsMaximized;
        return p;
    }
    // The saved position is kept and the size is raised to the minimum.
    p.Rect = QRect(saved->Left, saved->Top, std::max(saved->Width, MainWindowSize::MinWidth),
                   std::max(saved->Height, MainWindowSize::MinHeight));
    p.Maximized = saved->WindowState == TWindowState::wsMaximized;
    if (!IsPlacementVisible(p.Rect, screens)) {
        // Keeps its size where the primary screen has room, centred there.
        const int w = std::min(p.Rect.width(), std::max(primary.width(), MainWindowSize::MinWidth));
        const int h = std::min(p.Rect.height(), std::max(primary.height(), MainWindowSize::MinHeight));
        p.Rect = QRect(primary.left() + std::max(0, (primary.width() - w) / 2),
                       primary.top() + std::max(0, (primary.height() - h) / 2), w, h);
    }
    return p;
}

bool CursorKeepsTrayMenu(const QRect& menu, const QPoint& cursor)
{
    const int m = MainTimerIntervals::TrayMenuMargin;
    // Grows the rectangle by m on each of its four sides.
    return menu.adjusted(-m, -m, m, m).contains(cursor);
}

} // namespace qx
