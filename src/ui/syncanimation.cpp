/*
 * Plays a frame strip as an animation. The timer calls Step every 60 ms by default. Step resolves
 * the target object once, advances the frame index, scales the frame into a 36x36 pixmap and
 * writes it into the named property.
 */
#include "syncanimation.h"

#include <QIcon>
#include <QMetaProperty>
#include <QPainter>

namespace qx {

TSyncAnimation::TSyncAnimation(QObject* parent) : QObject(parent)
{
    fTimer.setInterval(60);
    connect(&fTimer, &QTimer::timeout, this, &TSyncAnimation::Step);
}

void TSyncAnimation::Start()
{
    fTimer.start();
}

void TSyncAnimation::Stop()
{
    fTimer.stop();
}

QObject* TSyncAnimation::resolve()
{
    if (fResolved)
        return fResolved;
    QObject* target = fTarget ? fTarget.data() : parent();
    if (!target)
        return nullptr;
    QString name = fPropertyName;
    // Each part before the last names a QObject-valued property, or else a child with that object
    // name; a part matching neither is skipped. For "child.pixmap" the walk goes to child, and
    // pixmap is the leaf.
    while (name.contains(QLatin1Char('.'))) {
        const QString head = name.section(QLatin1Char('.'), 0, 0);
        name = name.section(QLatin1Char('.'), 1);
        const QVariant v = target->property(head.toUtf8().constData());
        if (auto* o = v.value<QObject*>())
            target = o;
        else if (auto* child = target->findChild<QObject*>(head))
            target = child;
    }
    fLeafProperty = name;
    fResolved = target;
    return target;
}

void TSyncAnimation::Step()
{
    if (fPropertyName.isEmpty() || (!fTarget && !parent()))
        return;
    QObject* target = resolve();
    if (!target || fAnimationBitmap.isNull())
        return;
    const QByteArray property = fLeafProperty.toUtf8();
    const int index = target->metaObject()->indexOfProperty(property.constData());
    if (index < 0)
        return;
    ++fIndex;
    if (fIndex >= fAnimationCount)
        fIndex = 0;
    // A strip 360 wide with 10 frames gives 36-pixel frames; frame 3 starts at x 108.
    const int frameWidth = fAnimationBitmap.width() / fAnimationCount;
    QPixmap frame(kFrameSize, kFrameSize);
    frame.fill(Qt::transparent);
    {
        QPainter p(&frame);
        p.drawPixmap(QRect(0, 0, kFrameSize, kFrameSize), fAnimationBitmap,
                     QRect(fIndex * frameWidth, 0, frameWidth, fAnimationBitmap.height()));
    }
    fCurrent = frame;
    const QMetaProperty meta = target->metaObject()->property(index);
    if (meta.metaType().id() == QMetaType::QIcon)
        meta.write(target, QIcon(frame));
    else
        meta.write(target, frame);
}

} // namespace qx
