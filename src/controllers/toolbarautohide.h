#pragma once

// When the floating tool bar hides itself. Docked at the top edge of the
// screen, the bar shrinks to a thin strip 2 s after start when the pointer
// is elsewhere, comes back 50 ms after the pointer touches it, and shrinks
// again 1 s after the pointer leaves, unless one of its pop-ups is open.
// Away from the top edge it never hides.
//
// No widgets and no timers: the window feeds in what happens with the time
// it happened (milliseconds of any steady clock) and asks when the next tick
// is due; a tick answers the heights to step through.

#include <QtGlobal>

#include <optional>
#include <vector>

namespace qx {

class TToolbarAutoHide {
public:
    static constexpr int kHideAfterStartMs = 2000;
    static constexpr int kShowAfterEnterMs = 50;
    static constexpr int kHideAfterLeaveMs = 1000;
    static constexpr int kGrowStep = 4;
    static constexpr int kShrinkStep = 2;
    // The strip that stays of a hidden bar.
    static constexpr int kHiddenHeight = 3;
    // Where the bar's content sits in the window, shown and hidden.
    static constexpr int kShownLayoutY = 5;
    static constexpr int kHiddenLayoutY = 0;

    // fullHeight: the bar's height when shown.
    explicit TToolbarAutoHide(int fullHeight);

    // What a tick asks of the window: the heights to take one after the
    // other (repainting after each), and where the content then sits.
    struct TSteps {
        std::vector<int> Heights;
        std::optional<int> LayoutY;
        bool Ran = false; // the tick did something (not only re-armed)
    };

    // Whether the bar stands on the top edge of its work area and whether the
    // pointer is over it: at the top edge the bar hides unless the pointer is
    // on it; elsewhere it shows.
    TSteps CheckAutoHide(qint64 now, bool atTopEdge, bool pointerInside);
    void SetAutoHide(qint64 now, bool value, bool atTopEdge, bool pointerInside);
    bool AutoHide() const { return fAutoHide; }
    // Only while docked at the top (the window's snap edge is the top) does
    // the pointer show and hide the bar.
    void PointerEntered(qint64 now, bool docked);
    void PointerLeft(qint64 now, bool docked);
    // Shows a hidden bar at once (the search hot key).
    TSteps EnsureNotHidden();

    // When the next tick is due; none while no timer runs.
    std::optional<qint64> TickDue() const { return fDue; }
    // Runs the tick when it is due by `now`. popupOpen: one of the bar's
    // pop-ups is open (a hidden bar then waits another round).
    TSteps Poll(qint64 now, bool popupOpen);

    bool IsHidden() const { return fIsHidden; }
    int Height() const { return fHeight; }
    int FullHeight() const { return fFullHeight; }
    int LayoutY() const { return fLayoutY; }
    // The window's height changed by other means (a restored placement).
    void SetHeight(int h) { fHeight = h; }

private:
    void start(qint64 now, int interval);
    TSteps tick(qint64 now, bool popupOpen);

    int fFullHeight;
    int fHeight;
    int fLayoutY = kShownLayoutY;
    bool fIsHidden = false;
    bool fAutoHide = false;
    std::optional<qint64> fDue;
    int fInterval = 0;
};

} // namespace qx
