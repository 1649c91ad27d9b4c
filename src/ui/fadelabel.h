#pragma once

#include <QLabel>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

namespace qx {

// The message line of the note password dialogs: fades in (0.2 s to 0.85),
// stays 6 s, fades out (0.2 s).
class TFadeMessageLabel : public QLabel {
    Q_OBJECT
public:
    explicit TFadeMessageLabel(QWidget* parent = nullptr);
    void ShowMessage(const QString& text);
    // The message shown now; empty once it has faded out.
    QString Message() const { return fShowing ? text() : QString(); }
    qreal Opacity() const;

private:
    QGraphicsOpacityEffect* fEffect = nullptr;
    QPropertyAnimation* fFadeIn = nullptr;
    QPropertyAnimation* fFadeOut = nullptr;
    QTimer* fHold = nullptr;
    bool fShowing = false;
};

} // namespace qx
