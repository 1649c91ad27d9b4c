#pragma once

#include <QTimer>
#include <QWidget>

namespace qx {

// A turning ring of dots that says "working" (drawn in the theme's link colour).
class TBusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TBusyIndicator(QWidget* parent = nullptr, int size = 20);
    void SetRunning(bool running);
    bool IsRunning() const { return fTimer.isActive(); }
    QSize sizeHint() const override { return {fSize, fSize}; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QTimer fTimer;
    int fStep = 0;
    int fSize;
};

} // namespace qx
