// Loaded into the real qxnote program by its process tests (LD_PRELOAD), this
// works the client's windows the way a user does, from inside the program's
// own event loop: it finds windows, buttons and commands by their names and
// captions only, so the program runs exactly as it was built.
//
// The scenario is named by QXAGENT_SCENARIO; each step the agent reaches is
// written to standard output as "agent: <step>", for the test to check.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <cstdlib>

namespace {

void say(const char* step)
{
    std::printf("agent: %s\n", step);
    std::fflush(stdout);
}

bool isA(const QObject* o, const char* className)
{
    return o && qstrcmp(o->metaObject()->className(), className) == 0;
}

QWidget* window(const char* className, bool visible = true)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (isA(w, className) && (!visible || w->isVisible()))
            return w;
    return nullptr;
}

QAction* command(const QString& caption)
{
    for (QWidget* w : QApplication::allWidgets())
        for (QAction* a : w->actions())
            if (a->text() == caption)
                return a;
    return nullptr;
}

// Run from the event loop, not from inside the agent's own tick: commands may
// open modal windows, and the tick must go on inside them.
void later(std::function<void()> work)
{
    QTimer::singleShot(0, qApp, std::move(work));
}

// Sticky note open from the tool bar's recent notes (its preview shown on
// the way), sign out, sign in again through the window, quit.
class StickySignOutQuit : public QObject {
public:
    StickySignOutQuit()
    {
        fTimer.setInterval(200);
        QObject::connect(&fTimer, &QTimer::timeout, this, [this] { tick(); });
        fTimer.start();
    }

private:
    void tick()
    {
        if (++fTicks > 1500) {
            say("gave up");
            fTimer.stop();
            return;
        }
        switch (fStep) {
        case 0: { // signed in, the tool bar and main window there
            QWidget* bar = window("qx::TfrmFloatingToolbar", false);
            if (!bar)
                return;
            auto* recent = bar->findChild<QAbstractButton*>(QStringLiteral("btnRecentNotes"));
            if (!recent)
                return;
            later([recent] { recent->click(); });
            fStep = 1;
            return;
        }
        case 1: { // the recent notes pop-up lists the note: hover, then click
            QWidget* popup = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("PopupRecentNotes") && w->isVisible())
                    popup = w;
            if (!popup) {
                if (++fPopupWaits == 25) {
                    // The click went nowhere (the bar was busy): click again.
                    say("no pop-up yet");
                    fPopupWaits = 0;
                    fStep = 0;
                }
                return;
            }
            fPopupWaits = 0;
            QObject* item = nullptr;
            // A note's row, not the "浏览所有笔记" item at the foot.
            for (QObject* o : popup->findChildren<QObject*>())
                if (isA(o, "qx::TToolbarPopupItem") && static_cast<QWidget*>(o)->isVisible() &&
                    o->objectName() != QLatin1String("bmbOpenRecentNotes"))
                    item = o;
            if (!item) {
                // The start's sync has not brought the note yet: look again.
                if (!fWaitSaid)
                    say("waiting for the note");
                fWaitSaid = true;
                popup->hide();
                fStep = 0;
                return;
            }
            QMetaObject::invokeMethod(item, "hovered");
            say("preview shown");
            later([item = QPointer<QObject>(item)] {
                if (item)
                    QMetaObject::invokeMethod(item, "clicked");
            });
            fStep = 2;
            return;
        }
        case 2: { // a sticky note shows it: sign out
            QWidget* sticky = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (isA(w, "qx::TfrmStickyNote") && !w->parentWidget() && w->isVisible())
                    sticky = w;
            QAction* signOut = command(QString::fromUtf8("注销用户"));
            if (!sticky || !signOut)
                return;
            say("sticky note open");
            later([signOut] { signOut->trigger(); });
            fStep = 3;
            return;
        }
        case 3: { // the sign-in window asks: sign in again
            QWidget* login = window("qx::app::TfrmLogin");
            if (!login)
                login = window("qx::TfrmLogin");
            if (!login)
                return;
            say("signed out");
            auto* user = login->findChild<QComboBox*>(QStringLiteral("cboUserName"));
            auto* password = login->findChild<QLineEdit*>(QStringLiteral("edtPassword"));
            auto* button = login->findChild<QAbstractButton*>(QStringLiteral("btnLogin"));
            if (!user || !password || !button)
                return;
            user->setEditText(QString::fromLocal8Bit(qgetenv("QXAGENT_USER")));
            password->setText(QString::fromLocal8Bit(qgetenv("QXAGENT_PASSWORD")));
            later([button = QPointer<QAbstractButton>(button)] {
                if (button)
                    button->click();
            });
            fStep = 4;
            return;
        }
        case 4: { // signed in again: the main window is back; quit
            if (window("qx::app::TfrmLogin") || window("qx::TfrmLogin") || !window("qx::TfrmMain"))
                return;
            QAction* quit = command(QString::fromUtf8("退出"));
            if (!quit)
                return;
            say("signed in again");
            later([quit] { quit->trigger(); });
            say("quit");
            fStep = 5;
            fTimer.stop();
            return;
        }
        default:
            return;
        }
    }

    QTimer fTimer;
    bool fWaitSaid = false;
    int fPopupWaits = 0;
    int fStep = 0;
    int fTicks = 0;
};

void startAgent()
{
    // Only the client itself: the programs it starts (the finder) run as
    // they are.
    unsetenv("LD_PRELOAD");
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
                return;
            if (qgetenv("QXAGENT_SCENARIO") == "sticky-signout-quit") {
                say("started");
                new StickySignOutQuit;
            }
        },
        Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startAgent)
