/*
 * Places floating windows against a list of work areas. WorkAreaFor picks the area a window
 * belongs to, SnapToWorkArea pulls a window near an edge onto that edge, ClampToWorkAreas keeps it
 * inside, and SnapDirectionOf reports the edge it ends on. MoveFloatingWindow chains these in that
 * order and picks the area again after clamping, because the window may have moved.
 * RestoreFloatingPosition clamps into the first area only when IsPlacementVisible rejects the
 * saved rectangle.
 */
#include "controllers/floatinggeometry.h"

#include "controllers/mainlayout.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace qx {

namespace {

// An empty intersection counts as zero, so an area the window doesn't touch can never win the
// overlap search.
long long area(const QRect& r)
{
    return r.isEmpty() ? 0 : static_cast<long long>(r.width()) * r.height();
}

// Squared distance from p to the nearest pixel of r, 0 inside; uses QRect's inclusive right() and
// bottom(). With r at (0,0) 100x100 and p (150,50), dx = 150 - 99 = 51 and dy = 0, giving 2601.
long long distance2(const QRect& r, const QPoint& p)
{
    const int dx = p.x() < r.left() ? r.left() - p.x() : (p.x() > r.right() ? p.x() - r.right() : 0);
    const int dy = p.y() < r.top() ? r.top() - p.y() : (p.y() > r.bottom() ? p.y() - r.bottom() : 0);
    return static_cast<long long>(dx) * dx + static_cast<long long>(dy) * dy;
}

// Right and bottom as one past the last pixel: the work area of a 1920-wide
// screen ends at 1920, where a window's right edge may stand.
int rightOf(const QRect& r) { return r.x() + r.width(); }
int bottomOf(const QRect& r) { return r.y() + r.height(); }

} // namespace

QRect WorkAreaFor(const QRect& window, const QList<QRect>& workAreas)
{
    if (workAreas.isEmpty())
        return {};
    // best stays -1 unless some area overlaps by at least one pixel; on equal overlap the earlier
    // area wins, which is the primary when it is among them.
    int best = -1;
    long long bestArea = 0;
    for (int i = 0; i < workAreas.size(); ++i) {
        const long long a = area(workAreas[i].intersected(window));
        if (a > bestArea) {
            bestArea = a;
            best = i;
        }
    }
    if (best >= 0)
        return workAreas[best];
    // Reached only when nothing overlaps; the area nearest the centre wins, and ties keep the
    // earlier one.
    long long nearest = std::numeric_limits<long long>::max();
    for (int i = 0; i < workAreas.size(); ++i) {
        const long long d = distance2(workAreas[i], window.center());
        if (d < nearest) {
            nearest = d;
            best = i;
        }
    }
    return workAreas[best];
}

QPoint SnapToWorkArea(const QRect& window, const QRect& workArea, int buffer)
{
    QPoint p = window.topLeft();
    // Left and top are tested before right and bottom, so a window within the buffer of both side
    // edges ends on the right. With area (0,0) 1920 wide and buffer 10, a 400-wide window at x
    // 1515 gives 1515 + 400 - 1920 = -5, so x becomes 1520.
    if (p == QPoint(0, 0) || workArea.isEmpty())
        return p;
    const int w = window.width();
    const int h = window.height();
    if (std::abs(p.x() - workArea.left()) < buffer)
        p.setX(workArea.left());
    if (std::abs(p.y() - workArea.top()) < buffer)
        p.setY(workArea.top());
    if (std::abs(p.x() + w - rightOf(workArea)) < buffer)
        p.setX(rightOf(workArea) - w);
    if (std::abs(p.y() + h - bottomOf(workArea)) < buffer)
        p.setY(bottomOf(workArea) - h);
    return p;
}

QPoint ClampToWorkAreas(const QRect& window, const QList<QRect>& workAreas)
{
    const QRect wa = WorkAreaFor(window, workAreas);
    if (wa.isEmpty())
        return window.topLeft();
    QPoint p = window.topLeft();
    // The top and left limits win over the bottom and right ones: a window
    // taller or wider than the area keeps its top-left corner reachable.
    if (p.y() > bottomOf(wa) - window.height())
        p.setY(bottomOf(wa) - window.height());
    if (p.y() < wa.top())
        p.setY(wa.top());
    // With several areas the horizontal limits span the leftmost left and rightmost right edges,
    // while the vertical limits stay those of the chosen area.
    int right = rightOf(wa);
    int left = wa.left();
    if (workAreas.size() > 1) {
        for (const QRect& r : workAreas) {
            right = std::max(right, rightOf(r));
            left = std::min(left, r.left());
        }
    }
    // The right limit is applied first so the left one wins. A 300-wide window at x 1800 on one
    // 1920-wide area moves to 1620.
    if (p.x() > right - window.width())
        p.setX(right - window.width());
    if (p.x() < left)
        p.setX(left);
    return p;
}

TSnapDirection SnapDirectionOf(const QRect& window, const QRect& workArea)
{
    if (workArea.isEmpty())
        return sdNone;
    // Only exact equality counts, and the order decides corners: a window in the top-left corner
    // reports sdLeft.
    if (window.x() == workArea.left())
        return sdLeft;
    if (window.y() == workArea.top())
        return sdTop;
    if (window.x() == rightOf(workArea) - window.width())
        return sdRight;
    if (window.y() == bottomOf(workArea) - window.height())
        return sdBottom;
    return sdNone;
}

TFloatingMove MoveFloatingWindow(const QRect& window, const QList<QRect>& workAreas, bool constrain)
{
    TFloatingMove m;
    const QRect wa = WorkAreaFor(window, workAreas);
    // Snapping uses the area of the dragged rectangle; the reported edge uses the area of where
    // the window ends up.
    QRect r(SnapToWorkArea(window, wa), window.size());
    if (constrain)
        r.moveTopLeft(ClampToWorkAreas(r, workAreas));
    m.Pos = r.topLeft();
    m.Snap = SnapDirectionOf(r, WorkAreaFor(r, workAreas));
    return m;
}

QPoint RestoreFloatingPosition(const QRect& saved, const QList<QRect>& workAreas)
{
    // Only the primary area is passed to the clamp, so an off-screen window comes back on that
    // screen.
    if (workAreas.isEmpty() || IsPlacementVisible(saved, workAreas))
        return saved.topLeft();
    return ClampToWorkAreas(saved, {workAreas.first()});
}

} // namespace qx
