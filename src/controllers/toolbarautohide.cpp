/*
 * Runs the tool bar's hide-and-show as a state machine fed with timestamps. The event methods set
 * fIsHidden to the wanted state and arm fDue, and Poll runs tick once fDue has passed. tick walks
 * fHeight toward the full or the hidden height and returns every height in between, so the window
 * animates by applying them in turn. A hidden state shrinks nothing unless fAutoHide is set.
 */
#include "controllers/toolbarautohide.h"

#include <algorithm>

namespace qx {

TToolbarAutoHide::TToolbarAutoHide(int fullHeight)
    : fFullHeight(fullHeight), fHeight(fullHeight)
{
}

void TToolbarAutoHide::start(qint64 now, int interval)
{
    fInterval = interval;
    // Re-arming replaces any pending due time. fInterval is kept so an open pop-up can postpone
    // the hide by the same delay.
    fDue = now + interval;
}

TToolbarAutoHide::TSteps TToolbarAutoHide::CheckAutoHide(qint64 now, bool atTopEdge, bool pointerInside)
{
    if (!atTopEdge)
        return EnsureNotHidden();
    if (pointerInside)
        return {};
    // Marked hidden even with auto-hide off; tick then does nothing when the timer fires.
    fIsHidden = true;
    start(now, kHideAfterStartMs);
    return {};
}

void TToolbarAutoHide::SetAutoHide(qint64 now, bool value, bool atTopEdge, bool pointerInside)
{
    fAutoHide = value;
    CheckAutoHide(now, atTopEdge, pointerInside);
    // Cleared after the check, so turning auto-hide off drops the hide timer that CheckAutoHide
    // may have just armed.
    if (!value)
        fDue.reset();
}

void TToolbarAutoHide::PointerEntered(qint64 now, bool docked)
{
    if (!docked)
        return;
    fIsHidden = false;
    start(now, kShowAfterEnterMs);
}

void TToolbarAutoHide::PointerLeft(qint64 now, bool docked)
{
    if (!docked)
        return;
    fIsHidden = true;
    start(now, kHideAfterLeaveMs);
}

TToolbarAutoHide::TSteps TToolbarAutoHide::EnsureNotHidden()
{
    if (!fIsHidden)
        return {};
    fIsHidden = false;
    // The tick runs at once; a timer that was pending has nothing left to do.
    fDue.reset();
    // fIsHidden is now false, so tick takes the growing branch, which never reads the time.
    return tick(0, false);
}

TToolbarAutoHide::TSteps TToolbarAutoHide::Poll(qint64 now, bool popupOpen)
{
    if (!fDue || now < *fDue)
        return {};
    fDue.reset();
    return tick(now, popupOpen);
}

TToolbarAutoHide::TSteps TToolbarAutoHide::tick(qint64 now, bool popupOpen)
{
    TSteps steps;
    if (!fIsHidden) {
        // Grows in steps of 4, clamped to the full height: from 3 to a full height of 29 that is
        // 7, 11, ..., 27, 29.
        while (fHeight < fFullHeight) {
            fHeight = std::min(fHeight + kGrowStep, fFullHeight);
            steps.Heights.push_back(fHeight);
        }
        fLayoutY = kShownLayoutY;
        steps.LayoutY = fLayoutY;
        steps.Ran = true;
        return steps;
    }
    if (!fAutoHide)
        return steps;
    if (popupOpen) {
        // A pop-up of the bar is open: the bar stays until it closes.
        start(now, fInterval);
        return steps;
    }
    // Shrinks by 2 while above 3: from 29 that is 27, 25, ..., 3, but from an even height such as
    // 30 it ends at 2.
    while (fHeight > kHiddenHeight) {
        fHeight -= kShrinkStep;
        steps.Heights.push_back(fHeight);
    }
    fLayoutY = kHiddenLayoutY;
    steps.LayoutY = fLayoutY;
    steps.Ran = true;
    return steps;
}

} // namespace qx
