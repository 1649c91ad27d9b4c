/*
 * Asks for the unlock window through a single-shot timer when there is no tray icon and the
 * session is locked. Each attempt waits while a modal window is in front.
 */
#include "app/unlockprompt.h"

#include "app/maintray.h"

#include <QApplication>
#include <QTimer>

namespace qx {

TUnlockPrompt::TUnlockPrompt(const TMainTray& tray, std::function<bool()> isLocked, QObject* parent)
    : QObject(parent), fTray(tray), fIsLocked(std::move(isLocked))
{
    fTimer = new QTimer(this);
    fTimer->setSingleShot(true);
    connect(fTimer, &QTimer::timeout, this, &TUnlockPrompt::prompt);
}

void TUnlockPrompt::Schedule()
{
    if (fTray.IsShown() || !fIsLocked || !fIsLocked() || fTimer->isActive())
        return;
    // With a modal window in front, the check comes back after 500 ms. Otherwise it runs on the
    // next pass of the event loop.
    fTimer->start(QApplication::activeModalWidget() ? 500 : 0);
}

void TUnlockPrompt::prompt()
{
    if (QApplication::activeModalWidget()) {
        // `Schedule` checks the tray and the lock again, so this stops once the session is
        // unlocked.
        Schedule();
        return;
    }
    Q_EMIT unlockRequested();
}

} // namespace qx
