/*
 * Places sticky notes. A new note opens below the floating tool bar, pulled left or moved above
 * the bar to stay inside the work area. It steps aside while an open note already stands at that
 * corner. The enlarged note is centred in the work area.
 */
#include "controllers/stickynotegeometry.h"

#include "controllers/floatinggeometry.h"

namespace qx {

using namespace StickyNoteGeometry;

QRect GetNextNoteRect(const QRect& toolbar, const QSize& size, const QRect& workArea)
{
    int left = toolbar.left();
    int top = toolbar.y() + toolbar.height() + BelowToolbarGap;
    // An empty work area skips both corrections. Example: with a 0,0 1920x1040 work area, a bar at
    // x 1700 and a note 508 wide, 1700 + 508 = 2208 ≥ 1920, so left becomes 1920 - 508 - 10 =
    // 1402.
    if (!workArea.isEmpty()) {
        // One past the last pixel, as a window's right edge counts.
        const int right = workArea.x() + workArea.width();
        const int bottom = workArea.y() + workArea.height();
        if (left + size.width() >= right)
            left = right - size.width() - RightMargin;
        if (top + size.height() >= bottom)
            top = toolbar.top() - size.height() - AboveToolbarGap;
    }
    return {QPoint(left, top), size};
}

QRect GetNextNoteRect(const QRect& toolbar, const QSize& size, const QRect& workArea, const QList<QPoint>& taken)
{
    const QRect first = GetNextNoteRect(toolbar, size, workArea);
    QRect r = first;
    // Each open note can push it one step at most: the loop ends.
    for (int i = 0; i <= taken.size() && taken.contains(r.topLeft()); ++i) {
        r.translate(CascadeStep, CascadeStep);
        if (!workArea.isEmpty() && !workArea.contains(r))
            return first;
    }
    return r;
}

QRect EnlargedStickyNoteRect(const QRect& workArea)
{
    // Example: a 1920x1040 work area at the origin gives 1280x832 placed at (320, 104).
    const int width = workArea.width() * 2 / 3;
    const int height = workArea.height() * 4 / 5;
    return {workArea.x() + (workArea.width() - width) / 2, workArea.y() + (workArea.height() - height) / 2, width,
            height};
}

} // namespace qx
