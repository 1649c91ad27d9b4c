#pragma once

// Carries the frames of the sync animation into a button's icon: the
// animation writes a picture property, a button shows an icon.

#include <QAbstractButton>
#include <QObject>
#include <QPixmap>
#include <QPointer>

namespace qx {

class TSyncButtonIcon : public QObject {
    Q_OBJECT
    Q_PROPERTY(QPixmap Bitmap READ Bitmap WRITE SetBitmap)
public:
    explicit TSyncButtonIcon(QAbstractButton* button) : QObject(button), fButton(button) {}
    QPixmap Bitmap() const { return fBitmap; }
    void SetBitmap(const QPixmap& bitmap)
    {
        fBitmap = bitmap;
        if (fButton)
            fButton->setIcon(QIcon(bitmap));
    }

private:
    QPointer<QAbstractButton> fButton;
    QPixmap fBitmap;
};

} // namespace qx
