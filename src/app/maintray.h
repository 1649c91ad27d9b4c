#pragma once

// The client's icon in the notification area: its picture by lock state, its
// two menus (the locked one offers only unlock, about and exit), the menu
// that closes once the cursor wanders off, and the balloon. Which menu a
// right click opens is the main controller's to say (it knows the lock);
// the tray shows it and keeps an eye on it.

#include <QObject>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace qx {

class TMainTray : public QObject {
    Q_OBJECT
public:
    // closeMenuTimer: the ticking timer that closes the menu shown; not owned.
    explicit TMainTray(QTimer& closeMenuTimer, QObject* parent = nullptr);

    QSystemTrayIcon* Icon() const { return fIcon; }
    // The icon is on screen (never on a desktop without a notification area).
    bool IsShown() const;

    // The menus a right click offers, unlocked and locked; not owned.
    void SetMenus(QMenu* normal, QMenu* locked);
    QMenu* Menu(bool locked) const { return locked ? fMenuLocked : fMenu; }
    // Opens the menu at the cursor; it closes once the cursor leaves it.
    void PopupMenu(QMenu* menu);

    // The theme's locked picture while locked.
    void SetLocked(bool locked);
    bool Locked() const { return fLocked; }
    void ApplyPictures();

    // A balloon of the icon: false (nothing shown) without a tray.
    bool ShowBalloon(const QString& title, const QString& message);

Q_SIGNALS:
    // A click or double click: the client comes forward.
    void openRequested();
    // A right click: the owner picks the menu (PopupMenu).
    void menuRequested();

private:
    void closeMenuTick();

    QTimer& fCloseMenuTimer;
    QSystemTrayIcon* fIcon = nullptr;
    QMenu* fMenu = nullptr;
    QMenu* fMenuLocked = nullptr;
    QPointer<QMenu> fOpenMenu;
    bool fLocked = false;
};

} // namespace qx
