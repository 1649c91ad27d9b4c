/*
 * Runs one opacity effect through a chain: the fade-in finishing starts the single-shot hold
 * timer, its timeout starts the fade-out, and the fade-out's end clears fShowing. ShowMessage
 * restarts the chain from whatever opacity the label has at that moment.
 */
#include "fadelabel.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>

namespace qx {

TFadeMessageLabel::TFadeMessageLabel(QWidget* parent) : QLabel(parent)
{
    setProperty("role", QStringLiteral("error"));
    setWordWrap(true);
    fEffect = new QGraphicsOpacityEffect(this);
    // Starts fully transparent, so the label holds its place but shows nothing before the first
    // message.
    fEffect->setOpacity(0.0);
    setGraphicsEffect(fEffect);
    fFadeIn = new QPropertyAnimation(fEffect, "opacity", this);
    fFadeIn->setDuration(200);
    fFadeIn->setEndValue(0.85);
    fFadeOut = new QPropertyAnimation(fEffect, "opacity", this);
    fFadeOut->setDuration(200);
    fFadeOut->setStartValue(0.85);
    fFadeOut->setEndValue(0.0);
    fHold = new QTimer(this);
    fHold->setSingleShot(true);
    fHold->setInterval(6000);
    connect(fFadeIn, &QPropertyAnimation::finished, fHold, qOverload<>(&QTimer::start));
    connect(fHold, &QTimer::timeout, fFadeOut, [this] { fFadeOut->start(); });
    connect(fFadeOut, &QPropertyAnimation::finished, this, [this] { fShowing = false; });
}

void TFadeMessageLabel::ShowMessage(const QString& text)
{
    fHold->stop();
    fFadeOut->stop();
    setText(text);
    fShowing = true;
    fFadeIn->stop();
    // Starting from the current opacity avoids a jump: a message arriving mid fade-out at 0.4
    // rises from 0.4 to 0.85. The hold and fade-out were stopped first, so the older chain cannot
    // fade the new text.
    fFadeIn->setStartValue(fEffect->opacity());
    fFadeIn->start();
}

qreal TFadeMessageLabel::Opacity() const
{
    return fEffect->opacity();
}

} // namespace qx
