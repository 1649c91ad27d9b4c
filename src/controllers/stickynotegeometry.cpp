#include "controllers/stickynotegeometry.h"

#include "controllers/floatinggeometry.h"

namespace qx {

using namespace StickyNoteGeometry;

QRect GetNextNoteRect(const QRect& toolbar, const QSize& size, const QRect& workArea)
{
    int left = toolbar.left();
    int top = toolbar.y() + toolbar.height() + BelowToolbarGap;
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

QRect EnlargedStickyNoteRect(const QRect& workArea)
{
    const int width = workArea.width() * 2 / 3;
    const int height = workArea.height() * 4 / 5;
    return {workArea.x() + (workArea.width() - width) / 2, workArea.y() + (workArea.height() - height) / 2, width,
            height};
}

QRect RestoreStickyNoteRect(const QRect& saved, const QList<QRect>& workAreas)
{
    QRect r(saved.topLeft(), saved.size().expandedTo(QSize(MinWidth, MinHeight)));
    r.moveTopLeft(RestoreFloatingPosition(r, workAreas));
    return r;
}

} // namespace qx
