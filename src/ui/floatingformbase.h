#pragma once

#include "controllers/floatinggeometry.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>

namespace qx {

// The base of the small borderless windows that float over the desktop: a
// tool window without a taskbar button, top-most, dragged by its body, sized
// by 3-pixel edges. A dragged window snaps to the work-area edges it comes
// within 10 pixels of and, unless ConstraintSize is off, stays inside the
// available area, also when screens come, go or change size. It remembers the
// edge it last stopped at.
class TfrmFloatingFormBase : public QWidget {
    Q_OBJECT
public:
    explicit TfrmFloatingFormBase(QWidget* parent = nullptr);

    TSnapDirection SnapDirection() const { return fSnapDirection; }
    bool IsSnaping() const { return fSnapDirection != sdNone; }
    // Set while a descendant animates its own size: no clamping meanwhile.
    bool IsAnimating() const { return fIsAnimating; }
    void SetIsAnimating(bool value) { fIsAnimating = value; }
    bool ShowSizeGrip() const { return fShowSizeGrip; }
    void SetShowSizeGrip(bool value);
    bool ConstraintSize() const { return fConstraintSize; }
    void SetConstraintSize(bool value) { fConstraintSize = value; }
    // Kept above other windows (the user's pin); it stays so while the
    // window is held below.
    bool TopMost() const { return fTopMost; }
    void SetTopMost(bool value);
    // Taken out of the top band for a while, without changing TopMost:
    // below the other windows until let go, then above them again when
    // TopMost. A modal window of the program (a dialog, the print preview)
    // that blocks this one holds it below while it is up: the user has to
    // answer that window first, and a window on top would cover it.
    bool HeldBelow() const { return fHeldBelow; }
    void SetHeldBelow(bool value);

    // Which sizing edges the client point lies on (none while sizing is off).
    virtual Qt::Edges GetSizingEdges(const QPoint& clientPos) const;

    // Moves the window as a drag would: snapped, kept on screen when
    // constrained, and the edge recorded.
    void MoveTo(const QPoint& pos);
    // Pulls the window back inside the available area (screens changed).
    void KeepOnScreen();
    // Takes a saved position; one that lies on no screen any more comes back
    // on the primary screen.
    void RestorePosition(const QPoint& saved);

    // The available geometry of every screen, the primary first. Replaceable
    // so that screen layouts can be tried without the screens.
    using TWorkAreaSource = std::function<QList<QRect>()>;
    void SetWorkAreaSource(TWorkAreaSource source) { fWorkAreas = std::move(source); }
    QList<QRect> WorkAreas() const;
    static QList<QRect> ScreenWorkAreas();

    // Told the window's position when a drag ends and when the window hides,
    // so that the owner can keep it in the settings.
    std::function<void(const QPoint&)> OnSavePosition;

protected:
    // The top-most state changed.
    virtual void DoTopMostChanged() {}
    // For a window that has nothing to offer until the blocking modal window
    // is answered (a hint): it hides while blocked instead of stepping below,
    // and comes back after.
    void SetHideWhileBlocked(bool value) { fHideWhileBlocked = value; }

    bool event(QEvent* e) override;

    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void applyTopMost();
    void updateCursor(const QPoint& clientPos);
    void watchScreens();
    void screensChanged();

    TSnapDirection fSnapDirection = sdNone;
    bool fTopMost = true;
    bool fHeldBelow = false;
    // A modal window of the program blocks this one.
    bool fBlocked = false;
    bool fHideWhileBlocked = false;
    bool fHiddenWhileBlocked = false;
    bool fIsAnimating = false;
    bool fShowSizeGrip = true;
    bool fConstraintSize = true;
    TWorkAreaSource fWorkAreas;

    enum class TDrag { None, Move, Size };
    TDrag fDrag = TDrag::None;
    Qt::Edges fSizingEdges;
    QPoint fPressGlobal;
    QRect fPressGeometry;
};

} // namespace qx
