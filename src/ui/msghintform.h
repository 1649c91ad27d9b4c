#pragma once

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace qx {

// A small top-most window that shows a short message over its parent window
// and goes away by itself. Shown from the fourth 100 ms tick on, closed (and
// freed) once the ticks pass AHideTick / 100.
class TfrmMsgHint : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMsgHint(QWidget* parent = nullptr);

    void SetMessage(const QString& text);
    QString Message() const;
    // Starts the timer; the hint frees itself when done.
    void Execute(QWidget* parentForm, int hideTick);
    // Shows text over the window for hideTick milliseconds.
    static TfrmMsgHint* ShowHint(QWidget* parentForm, const QString& text, int hideTick = 2000);

    int ActionTick() const { return fActionTick; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void tick();
    void placeOverParent();

    QLabel* fLabel = nullptr;
    QTimer fTimer;
    int fActionTick = 0;
    int fHideTick = 0;
    QPointer<QWidget> fParentForm;
};

} // namespace qx
