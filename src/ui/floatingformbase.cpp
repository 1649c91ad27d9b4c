/*
 * Implements dragging, edge sizing, snapping and the top-most state of the floating windows. A
 * left press records the global point and the geometry and asks GetSizingEdges whether the drag
 * moves or sizes. Moves go through MoveTo, which passes the rectangle and the work areas to
 * MoveFloatingWindow and records the snap direction; sizing sets the geometry directly. The shown
 * top-most flag combines the user's fTopMost with the temporary fHeldBelow in applyTopMost. Screen
 * changes reach KeepOnScreen through queued connections, and a changed drag or a hide reports the
 * position through OnSavePosition.
 */
#include "floatingformbase.h"

#include "baseform.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHideEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

namespace qx {

TfrmFloatingFormBase::TfrmFloatingFormBase(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(ProgramCaption());
    setMouseTracking(true);
    watchScreens();
}

void TfrmFloatingFormBase::SetShowSizeGrip(bool value)
{
    fShowSizeGrip = value;
    // With sizing off no edges are found any more, so a resize cursor set earlier would otherwise
    // stay.
    if (!value)
        unsetCursor();
}

void TfrmFloatingFormBase::SetTopMost(bool value)
{
    if (value == fTopMost)
        return;
    fTopMost = value;
    applyTopMost();
    // DoTopMostChanged follows only a real change of fTopMost, never a change of HeldBelow.
    DoTopMostChanged();
}

void TfrmFloatingFormBase::SetHeldBelow(bool value)
{
    if (value == fHeldBelow)
        return;
    fHeldBelow = value;
    applyTopMost();
}

bool TfrmFloatingFormBase::event(QEvent* e)
{
    if (e->type() == QEvent::WindowBlocked || e->type() == QEvent::WindowUnblocked) {
        if (fHideWhileBlocked) {
            // Windows that hide while blocked go through MakeWayForBlockingDialog, with
            // fHiddenWhileBlocked as its flag, instead of the queued hold below.
            MakeWayForBlockingDialog(this, e, fHiddenWhileBlocked);
        } else {
            // From the event loop: the toolkit is still marking its windows
            // when it tells, and changing the top-most state shows the
            // window again.
            fBlocked = e->type() == QEvent::WindowBlocked;
            // fBlocked is read when the queued call runs, so a Blocked soon followed by Unblocked
            // leaves both queued calls applying the latest state.
            QMetaObject::invokeMethod(this, [this] { SetHeldBelow(fBlocked); }, Qt::QueuedConnection);
        }
    }
    return QWidget::event(e);
}

void TfrmFloatingFormBase::applyTopMost()
{
    // Above only when pinned and not held: TopMost true with HeldBelow true gives false and drops
    // the flag.
    const bool above = fTopMost && !fHeldBelow;
    // Nothing is done when the flag already matches, so repeated calls do not touch the native
    // window.
    if (above == windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        return;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, above);
    if (QWindow* handle = windowHandle()) {
        // The shown window is told, not hidden and shown again: with a
        // browser inside (a sticky note's editor) the next paint after that
        // crashed the program.
        overrideWindowFlags(flags);
        handle->setFlags(flags);
        if (fHeldBelow && isVisible())
            lower();
        return;
    }
    // Without a native window yet, setWindowFlags only sets the flags used at the first show.
    setWindowFlags(flags);
}

Qt::Edges TfrmFloatingFormBase::GetSizingEdges(const QPoint& p) const
{
    Qt::Edges edges;
    if (!fShowSizeGrip || isMaximized())
        return edges;
    // The edge strips lie inside the window: with SizingEdge 3 and width 200, x 0 to 2 is the left
    // edge and 197 to 199 the right; a corner gives two edges.
    const int e = FloatingGeometry::SizingEdge;
    if (p.x() < e)
        edges |= Qt::LeftEdge;
    if (p.x() >= width() - e)
        edges |= Qt::RightEdge;
    if (p.y() < e)
        edges |= Qt::TopEdge;
    if (p.y() >= height() - e)
        edges |= Qt::BottomEdge;
    return edges;
}

QList<QRect> TfrmFloatingFormBase::ScreenWorkAreas()
{
    QList<QRect> areas;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        areas << primary->availableGeometry();
    // The primary screen is skipped here so it is not listed twice; with no primary screen only
    // the others are returned.
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen())
            areas << s->availableGeometry();
    return areas;
}

QList<QRect> TfrmFloatingFormBase::WorkAreas() const
{
    // An installed source replaces the real screens entirely.
    return fWorkAreas ? fWorkAreas() : ScreenWorkAreas();
}

void TfrmFloatingFormBase::MoveTo(const QPoint& pos)
{
    const TFloatingMove m =
        MoveFloatingWindow(QRect(pos, size()), WorkAreas(), fConstraintSize && !fIsAnimating);
    fSnapDirection = m.Snap;
    move(m.Pos);
}

void TfrmFloatingFormBase::KeepOnScreen()
{
    // Here the snap direction is left as it was; the window is only brought back when it lies on
    // no screen.
    if (!fConstraintSize || fIsAnimating) {
        // Such windows may stand partly off screen, but not where none shows.
        move(RestoreFloatingPosition(geometry(), WorkAreas()));
        return;
    }
    const QList<QRect> areas = WorkAreas();
    // ClampToWorkAreas gives a top-left; the window keeps its size, and the snap direction is
    // taken against the work area that holds the clamped rectangle.
    const QRect r(ClampToWorkAreas(geometry(), areas), size());
    fSnapDirection = SnapDirectionOf(r, WorkAreaFor(r, areas));
    move(r.topLeft());
}

void TfrmFloatingFormBase::RestorePosition(const QPoint& saved)
{
    const QList<QRect> areas = WorkAreas();
    // The saved point is first brought onto a screen, and clamped inside the work areas only when
    // constrained.
    QRect r(RestoreFloatingPosition(QRect(saved, size()), areas), size());
    if (fConstraintSize)
        r.moveTopLeft(ClampToWorkAreas(r, areas));
    fSnapDirection = SnapDirectionOf(r, WorkAreaFor(r, areas));
    move(r.topLeft());
}

void TfrmFloatingFormBase::updateCursor(const QPoint& clientPos)
{
    const Qt::Edges edges = GetSizingEdges(clientPos);
    const bool left = edges.testFlag(Qt::LeftEdge), right = edges.testFlag(Qt::RightEdge);
    const bool top = edges.testFlag(Qt::TopEdge), bottom = edges.testFlag(Qt::BottomEdge);
    // Corners pick the diagonal cursor: top-left and bottom-right share one diagonal, top-right
    // and bottom-left the other.
    if ((top && left) || (bottom && right))
        setCursor(Qt::SizeFDiagCursor);
    else if ((top && right) || (bottom && left))
        setCursor(Qt::SizeBDiagCursor);
    else if (left || right)
        setCursor(Qt::SizeHorCursor);
    else if (top || bottom)
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
}

void TfrmFloatingFormBase::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    fPressGlobal = e->globalPosition().toPoint();
    fPressGeometry = geometry();
    fSizingEdges = GetSizingEdges(e->position().toPoint());
    // A press on no edge drags the whole window.
    fDrag = !fSizingEdges ? TDrag::Move : TDrag::Size;
    e->accept();
}

void TfrmFloatingFormBase::mouseMoveEvent(QMouseEvent* e)
{
    // Measured from the press, not the last move, so each move recomputes from the press geometry
    // and rounding never adds up.
    const QPoint delta = e->globalPosition().toPoint() - fPressGlobal;
    switch (fDrag) {
    case TDrag::None:
        updateCursor(e->position().toPoint());
        break;
    case TDrag::Move:
        MoveTo(fPressGeometry.topLeft() + delta);
        break;
    case TDrag::Size: {
        QRect r = fPressGeometry;
        // The size never drops below two edge strips and one pixel between them: 7 by 7 for an
        // edge of 3.
        const QSize min = minimumSize().expandedTo(QSize(2 * FloatingGeometry::SizingEdge + 1,
                                                         2 * FloatingGeometry::SizingEdge + 1));
        if (fSizingEdges & Qt::LeftEdge)
            r.setLeft(std::min(r.left() + delta.x(), r.right() - min.width() + 1));
        if (fSizingEdges & Qt::RightEdge)
            r.setRight(std::max(r.right() + delta.x(), r.left() + min.width() - 1));
        if (fSizingEdges & Qt::TopEdge)
            r.setTop(std::min(r.top() + delta.y(), r.bottom() - min.height() + 1));
        if (fSizingEdges & Qt::BottomEdge)
            r.setBottom(std::max(r.bottom() + delta.y(), r.top() + min.height() - 1));
        // setSize keeps the top-left, so a width past the maximum is cut from the right or bottom,
        // even when the left or top edge is dragged.
        r.setSize(r.size().boundedTo(maximumSize()));
        setGeometry(r);
        break;
    }
    }
    e->accept();
}

void TfrmFloatingFormBase::mouseReleaseEvent(QMouseEvent* e)
{
    // A click without movement leaves the geometry unchanged and saves nothing.
    const bool moved = fDrag != TDrag::None && geometry() != fPressGeometry;
    fDrag = TDrag::None;
    fSizingEdges = {};
    if (moved && OnSavePosition)
        OnSavePosition(pos());
    QWidget::mouseReleaseEvent(e);
}

void TfrmFloatingFormBase::leaveEvent(QEvent* e)
{
    if (fDrag == TDrag::None)
        unsetCursor();
    QWidget::leaveEvent(e);
}

void TfrmFloatingFormBase::hideEvent(QHideEvent* e)
{
    // Hides that come from the window system are spontaneous and not saved; only hides made by the
    // program are.
    if (OnSavePosition && !e->spontaneous())
        OnSavePosition(pos());
    QWidget::hideEvent(e);
}

void TfrmFloatingFormBase::watchScreens()
{
    auto watch = [this](QScreen* s) {
        connect(s, &QScreen::availableGeometryChanged, this, &TfrmFloatingFormBase::screensChanged,
                Qt::QueuedConnection);
    };
    for (QScreen* s : QGuiApplication::screens())
        watch(s);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* s) {
        watch(s);
        // The new screen is checked once the screen list has settled, as its work area may already
        // push the window.
        QMetaObject::invokeMethod(this, &TfrmFloatingFormBase::screensChanged, Qt::QueuedConnection);
    });
    // Queued: the screen list is settled only after the notification.
    connect(qApp, &QGuiApplication::screenRemoved, this, &TfrmFloatingFormBase::screensChanged,
            Qt::QueuedConnection);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &TfrmFloatingFormBase::screensChanged,
            Qt::QueuedConnection);
}

void TfrmFloatingFormBase::screensChanged()
{
    // A hidden window is left where it is.
    if (isVisible())
        KeepOnScreen();
}

} // namespace qx
