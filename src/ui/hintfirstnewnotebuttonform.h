#pragma once

#include "floatingformbase.h"

#include <QTimer>

namespace qx {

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
    void Execute();
    int ActionTick() const { return FActionTick; }
    bool IsRunning() const { return tmraction.isActive(); }
    // One step of the timer.
    void Tick();

    // The bubble shown now, if any.
    static TfrmHintFirstNewNoteButton* Current();

protected:
    void paintEvent(QPaintEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    QTimer tmraction;
    int FActionTick = 0;
};

} // namespace qx
