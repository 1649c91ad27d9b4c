#pragma once

#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <optional>
#include <QWidget>

class QPushButton;

namespace qx {

// The welcome hint after the first note: shown from the fourth 100 ms tick,
// then it stays until "我知道了"; it frees itself when closed.
class TfrmHintFirstNewNote : public QWidget {
    Q_OBJECT
public:
    explicit TfrmHintFirstNewNote(QWidget* parent = nullptr);
    void Execute();
    QPushButton* btnGotIt() const { return fGotIt; }
    // Where the hint appears (its top-left corner); without one it is
    // centred over its owner or the screen.
    void SetPosition(const QPoint& topLeft) { fPosition = topLeft; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    // A click anywhere on the hint: it has been read.
    void mousePressEvent(QMouseEvent* e) override;

private:
    void tick();

    QTimer fTimer;
    int fActionTick = 0;
    std::optional<QPoint> fPosition;
    QPushButton* fGotIt = nullptr;
    QPointer<QWidget> fTypingIn; // where the user was typing when the hint came up
    // Hidden while a dialog opened over the program blocks it.
    bool fHiddenWhileBlocked = false;
};

} // namespace qx
