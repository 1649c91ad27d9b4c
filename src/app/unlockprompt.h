#pragma once

// Without a tray icon a locked client has nothing on screen to come back
// through: the unlock window stands in for it until the client is unlocked.
// The prompt waits while another modal window is in front (an unlock window
// a sync or a hot key asked for among them) and looks again once it may
// have gone.

#include <QObject>

#include <functional>

class QTimer;

namespace qx {

class TMainTray;

class TUnlockPrompt : public QObject {
    Q_OBJECT
public:
    // isLocked: whether the session is locked now.
    TUnlockPrompt(const TMainTray& tray, std::function<bool()> isLocked, QObject* parent = nullptr);

    // Asks for the unlock soon, when there is no tray and the client is
    // locked; nothing when a prompt is already on its way.
    void Schedule();

Q_SIGNALS:
    // Time to show the unlock window (the owner's way to the main window,
    // which asks for the password and, cancelled, schedules again).
    void unlockRequested();

private:
    void prompt();

    const TMainTray& fTray;
    std::function<bool()> fIsLocked;
    QTimer* fTimer = nullptr;
};

} // namespace qx
