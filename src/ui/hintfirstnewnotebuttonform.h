#pragma once

#include "floatingformbase.h"

#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTimer>

namespace qx {

struct THintBubblePlacement {
    QPoint TopLeft;
    // Where the arrow's tip stands, from the bubble's left edge.
    int ArrowX = 0;
};

// Below the button, reaching one button width further left, then moved
// inside the work area; the arrow keeps pointing at the button's middle
// wherever the bubble stands, within the bubble's straight top edge.
// A bubble that would cover `avoid` (the search box) stands just below it
// instead, its arrow still under the button.
THintBubblePlacement PlaceHintBubble(const QRect& button, const QSize& bubble, const QRect& workArea,
                                     const QRect& avoid = QRect());

// The bubble's outline with its arrow at arrowX: painted, and the window's
// shape, so that no corner shows a black square where nothing composes
// translucent windows.
QPainterPath HintBubbleOutline(const QSize& bubble, int arrowX);

// The bubble that points a new user at the new-note button: it appears from
// the fourth 100 ms tick after Execute and stays; an Execute on a bubble that
// is already shown closes it once 30 ticks have passed.
class TfrmHintFirstNewNoteButton : public TfrmFloatingFormBase {
    Q_OBJECT
public:
    explicit TfrmHintFirstNewNoteButton(QWidget* parent = nullptr);
    ~TfrmHintFirstNewNoteButton() override;

    // Below the button, reaching one button width further left.
    void UpdatePosition(QWidget* btnNewNote);
    // A control the bubble never covers (its place is taken at each
    // UpdatePosition).
    void SetAvoided(QWidget* control) { fAvoided = control; }
    void Execute();
    int ActionTick() const { return FActionTick; }
    int ArrowX() const { return fArrowX; }
    bool IsRunning() const { return tmraction.isActive(); }
    // One step of the timer.
    void Tick();

    // The bubble shown now, if any.
    static TfrmHintFirstNewNoteButton* Current();

protected:
    bool event(QEvent* e) override;
    // A click on the bubble: it has been read.
    void mousePressEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void SetArrowX(int x);

    QTimer tmraction;
    QPointer<QWidget> fAvoided;
    QPointer<QWidget> fTypingIn; // where the user was typing when the bubble came up
    int FActionTick = 0;
    int fArrowX = 0;
};

} // namespace qx
