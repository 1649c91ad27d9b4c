#pragma once

// Where the small borderless windows that float over the desktop may stand:
// dropped near an edge of the work area they lie on it, they never leave the
// available area of the screens (unless a window allows it), and a position
// saved on a screen that is gone comes back on the primary screen.

#include <QList>
#include <QPoint>
#include <QRect>

namespace qx {

enum TSnapDirection { sdNone, sdLeft, sdTop, sdRight, sdBottom };

namespace FloatingGeometry {
// A window dropped closer than this to a work-area edge lies on that edge.
constexpr int SnapBuffer = 10;
// Sizing edges are this many pixels wide inside the window.
constexpr int SizingEdge = 3;
} // namespace FloatingGeometry

// The work area (available geometry) the window belongs to: the one it
// overlaps most, else the one nearest to its centre. workAreas: primary first;
// an empty list gives an empty rectangle.
QRect WorkAreaFor(const QRect& window, const QList<QRect>& workAreas);

// Moves the window onto an edge of the work area it is closer to than the
// buffer: left, then top, then right, then bottom. Position (0, 0) is left as
// it is.
QPoint SnapToWorkArea(const QRect& window, const QRect& workArea, int buffer = FloatingGeometry::SnapBuffer);

// Keeps the window inside the available area: never above or left of its work
// area, never below it; with one screen never right of it either. With several
// screens the window may cross onto a neighbour, so the right limit is the
// right edge of the rightmost work area.
QPoint ClampToWorkAreas(const QRect& window, const QList<QRect>& workAreas);

// The edge the window stands on: left, top, right, bottom, in that order.
TSnapDirection SnapDirectionOf(const QRect& window, const QRect& workArea);

struct TFloatingMove {
    QPoint Pos;
    TSnapDirection Snap = sdNone;
};

// A window dragged to `window`: snapped, then clamped when `constrain` is set,
// and the edge it ends on.
TFloatingMove MoveFloatingWindow(const QRect& window, const QList<QRect>& workAreas, bool constrain);

// A saved position: kept when enough of the window shows on some screen,
// otherwise moved into the primary work area (the first one), as near to the
// saved point as that area allows.
QPoint RestoreFloatingPosition(const QRect& saved, const QList<QRect>& workAreas);

} // namespace qx
