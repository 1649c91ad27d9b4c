/*
 * Puts the client's icon in the notification area and turns its clicks into two signals: a left
 * click or double click asks to open the client, and a right click asks for a menu, which the
 * owner hands back to PopupMenu. PopupMenu remembers that menu and starts the shared timer. Each
 * tick then closes the menu once CursorKeepsTrayMenu says the cursor has left it, and stops the
 * timer when no menu is open. The icon's picture follows the lock state, with the logo as a
 * fallback.
 */
#include "app/maintray.h"

#include "app/mainpictures.h"
#include "controllers/mainlayout.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace qx {

TMainTray::TMainTray(QTimer& closeMenuTimer, QObject* parent) : QObject(parent), fCloseMenuTimer(closeMenuTimer)
{
    fIcon = new QSystemTrayIcon(this);
    fIcon->setObjectName(QStringLiteral("TrayIcon"));
    fIcon->setToolTip(QStringLiteral("Quexa"));
    connect(fIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT openRequested();
        else if (reason == QSystemTrayIcon::Context)
            Q_EMIT menuRequested();
    });
    // Without a notification area the icon stays hidden, so IsShown reports false and ShowBalloon
    // declines.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        fIcon->show();
    connect(&fCloseMenuTimer, &QTimer::timeout, this, &TMainTray::closeMenuTick);
}

bool TMainTray::IsShown() const
{
    return fIcon->isVisible();
}

void TMainTray::SetMenus(QMenu* normal, QMenu* locked)
{
    fMenu = normal;
    fMenuLocked = locked;
}

void TMainTray::PopupMenu(QMenu* menu)
{
    fOpenMenu = menu;
    menu->popup(QCursor::pos());
    fCloseMenuTimer.start();
}

void TMainTray::closeMenuTick()
{
    QMenu* menu = fOpenMenu;
    // fOpenMenu is a QPointer, so a menu deleted meanwhile reads as null here and the timer just
    // stops.
    if (!menu || !menu->isVisible()) {
        fCloseMenuTimer.stop();
        return;
    }
    if (CursorKeepsTrayMenu(menu->geometry(), QCursor::pos()))
        return;
    fCloseMenuTimer.stop();
    menu->close();
}

void TMainTray::SetLocked(bool locked)
{
    fLocked = locked;
    ApplyPictures();
}

void TMainTray::ApplyPictures()
{
    QPixmap icon = MainPicture(fLocked ? QStringLiteral("bmpTray_Locked") : QStringLiteral("bmpTray_Normal"));
    // A theme without the tray pictures still gets an icon: the logo.
    if (icon.isNull())
        icon = MainPicture(QStringLiteral("bmpLogoIcon"));
    fIcon->setIcon(QIcon(icon));
}

bool TMainTray::ShowBalloon(const QString& title, const QString& message)
{
    if (!IsShown() || !QSystemTrayIcon::supportsMessages())
        return false;
    fIcon->showMessage(title, message, QSystemTrayIcon::Information, 5000);
    return true;
}

} // namespace qx
