#pragma once

// Where the main window opens: the saved placement, or the default size
// centred on the screen nearest to it; a placement that no screen shows any
// more (a monitor was unplugged) moves onto the primary screen.

#include "model/settings.h"

#include <QList>
#include <QRect>

#include <optional>

namespace qx {

namespace MainWindowSize {
constexpr int MinWidth = 850;
constexpr int MinHeight = 650;
// A saved width below this counts as no placement.
constexpr int MinSavedWidth = 101;
} // namespace MainWindowSize

struct TMainWindowPlacement {
    QRect Rect; // the normal (restored) rectangle
    bool Maximized = false;
};

// 1000 x 800 on a screen wider than 1024 and higher than 768, else the
// narrower or lower size; centred on the screen.
QRect DefaultMainWindowRect(const QRect& screen);

// screens: the available geometry of every screen, the primary first;
// window: where the window is now. Without a saved placement the default
// size is centred on the screen nearest to the window (the primary screen
// when the window has no place yet).
TMainWindowPlacement RestoreMainWindowPlacement(const std::optional<TFormInfo>& saved, const QList<QRect>& screens,
                                                const QRect& window = QRect());

// Whether enough of the rectangle's top edge (the part the window is
// dragged by) lies on one of the screens.
bool IsPlacementVisible(const QRect& rect, const QList<QRect>& screens);

// The tray menu stays open while the cursor is within the margin around it.
bool CursorKeepsTrayMenu(const QRect& menu, const QPoint& cursor);

} // namespace qx
