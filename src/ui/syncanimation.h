#pragma once

// The turning sync picture: steps through the frames of a picture strip
// (frames side by side) and puts each 36x36 frame into a property of a target
// object ("Bitmap", or "child.pixmap" through named children).

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

namespace qx {

class TSyncAnimation : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrameSize = 36;

    explicit TSyncAnimation(QObject* parent = nullptr);

    // The object the property path starts from (by default the parent).
    void SetTarget(QObject* target) { fTarget = target; fResolved = nullptr; }
    QString PropertyName() const { return fPropertyName; }
    void SetPropertyName(const QString& name) { fPropertyName = name; fResolved = nullptr; }
    QPixmap AnimationBitmap() const { return fAnimationBitmap; }
    void SetAnimationBitmap(const QPixmap& strip) { fAnimationBitmap = strip; }
    int AnimationCount() const { return fAnimationCount; }
    void SetAnimationCount(int count) { fAnimationCount = std::max(1, count); }

    void Start();
    void Stop();
    bool IsRunning() const { return fTimer.isActive(); }
    // The time between frames.
    void SetStepInterval(int ms) { fTimer.setInterval(ms); }

    // One step: the next frame into the target property.
    void Step();
    int Index() const { return fIndex; }
    QPixmap Current() const { return fCurrent; }

private:
    QObject* resolve();

    QTimer fTimer;
    QPointer<QObject> fTarget;
    QPointer<QObject> fResolved;
    QString fPropertyName;
    QString fLeafProperty;
    QPixmap fAnimationBitmap;
    QPixmap fCurrent;
    int fAnimationCount = 1;
    int fIndex = -1;
};

} // namespace qx
