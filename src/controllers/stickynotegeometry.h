#pragma once

// Where sticky notes stand: a new one below the floating tool bar (above it
// near the bottom of the screen, left of the right edge), and the
// double-click enlargement in the middle of the work area.

#include <QList>
#include <QRect>
#include <QSize>

namespace qx {

namespace StickyNoteGeometry {
constexpr int DefaultWidth = 508;
constexpr int DefaultHeight = 385;
constexpr int MinWidth = 200;
constexpr int MinHeight = 120;
// Gap between the tool bar and a note opened below it.
constexpr int BelowToolbarGap = 5;
// Gap between a note opened above the bar and the bar.
constexpr int AboveToolbarGap = 20;
// Distance kept from the right edge of the work area.
constexpr int RightMargin = 10;
// How far a note steps off one standing exactly where it would open.
constexpr int CascadeStep = 24;
} // namespace StickyNoteGeometry

// A note of `size` opened from the tool bar: below the bar at its left edge;
// moved left when it would reach the right edge of the bar's work area and
// above the bar when it would reach its bottom.
QRect GetNextNoteRect(const QRect& toolbar, const QSize& size, const QRect& workArea);
// The same place, unless a note already open stands exactly there (it would
// be hidden whole): then it steps CascadeStep pixels right and down, as often
// as needed, and back to the first place when a step would leave the work
// area.
QRect GetNextNoteRect(const QRect& toolbar, const QSize& size, const QRect& workArea, const QList<QPoint>& taken);

// The enlarged state of a note: two thirds of the work area's width, four
// fifths of its height, centred on it.
QRect EnlargedStickyNoteRect(const QRect& workArea);

} // namespace qx
