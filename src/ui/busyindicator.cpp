/*
 * Paints twelve dots on a ring in the theme colour. A timer moves fStep on every 80 ms, so the
 * brightest dot goes round once every 12 ticks and the dots behind it fade.
 */
#include "busyindicator.h"

#include "datamodule.h"

#include <QPainter>
#include <cmath>

namespace qx {

TBusyIndicator::TBusyIndicator(QWidget* parent, int size) : QWidget(parent), fSize(size)
{
    setFixedSize(size, size);
    fTimer.setInterval(80);
    connect(&fTimer, &QTimer::timeout, this, [this] {
        fStep = (fStep + 1) % 12;
        update();
    });
}

void TBusyIndicator::SetRunning(bool running)
{
    if (running)
        fTimer.start();
    else
        fTimer.stop();
    update();
}

void TBusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = DataModuleNote().Color(QStringLiteral("brLinkText"));
    const qreal r = width() / 2.0;
    const qreal dot = std::max(1.5, r / 5.0);
    for (int i = 0; i < 12; ++i) {
        // age counts the steps since dot i was the leading dot. With fStep 3, dot 2 gets alpha
        // 11/12, and dot 4 (age 11) would get 1/12, which is raised to the 0.15 floor.
        const int age = (fStep - i + 12) % 12;
        QColor c = base;
        c.setAlphaF(std::max(0.15, 1.0 - age / 12.0));
        const qreal a = i * M_PI / 6.0;
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QPointF(r + (r - dot) * std::sin(a), r - (r - dot) * std::cos(a)), dot, dot);
    }
}

} // namespace qx
