// The main window as the program composes it (the shell's controllers, note
// list and editor panel) on the fixture account: tree, list and a Chinese
// note in the editor, in both shipped themes, folded, with the main menu, the
// user information panel, the colour squares and the first-run hints.
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainshell.h"
#include "controllers/syncstatus.h"
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"
#include "fixture.h"
#include "model/settings.h"
#include "screenshots.h"
#include "testenv.h"
#include "ui/datamodule.h"
#include "ui/hintfirstnewnotebuttonform.h"
#include "ui/hintfirstnewnoteform.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

static qxtest::BeforeApplication reg([] { qx::RegisterNoteUrlScheme(); });

namespace {

struct TMainWorld {
    qx::app::TMainShell shell;

    explicit TMainWorld(qxshots::Fixture& f, const QString& theme)
    {
        qx::SystemSettings().MainFormInfo.reset();
        qx::SystemSettings().NavigationWidth = 0;
        qx::SystemSettings().NoteListWidth = 0;
        // The hints are shot on their own.
        qx::UserSettings().FirstNewNoteButtonHint = 2;
        qx::UserSettings().FirstNewNoteHint = 2;
        shell.CreateComponents();
        shell.ApplyTheme(theme);
        shell.MainForm()->SetScreensForLayout([] { return QList<QRect>{QRect(0, 0, 1280, 1024)}; });
        shell.ShowAccount(f.store.get(), nullptr);
        shell.PrepareMainForm(true);
        qx::TfrmMain* form = shell.MainForm();
        form->ShowSyncStatusImage(qx::SyncStatusView(qx::syncFinished, QDateTime::currentDateTime(), 30000, true, {}, {}));
        form->txtStatus(4)->setText(qx::SyncStatusLineText(qx::syncFinished, QDateTime::currentDateTime(), true));
        // Every note of the account listed, the meeting note open.
        qx::TdmMainController& c = *shell.MainController();
        auto& nav = c.Logic().Navigation();
        nav.Select(nav.IndexOfName(QStringLiteral("tviRecentNotes")));
        c.Logic().NoteList()->SelectNote(f.meeting);
        c.Logic().SelectedNotesChanged();
        qx::TFrameEditor* editor = shell.Editor();
        qxtest::waitFor([&] { return editor->HasNote() && editor->GetEditModeSuccess(); });
    }
    qx::TfrmMain* form() { return shell.MainForm(); }
};

void enter(QWidget* w)
{
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
}

// The caption's own buttons held down, each in turn, beside the window's.
void saveCaptionPressed(qxshots::Context& c, qx::TfrmMain* form)
{
    for (const char* button : {"btnChangeSkinColor", "btnFeedBack", "btnSystemMenu"}) {
        auto* b = form->findChild<QToolButton*>(QLatin1String(button));
        b->setDown(true);
        c.settle(50);
        c.save(QStringLiteral("main-window-caption-%1-%2-pressed")
                   .arg(qx::DataModuleNote().Theme().toLower(), QString::fromLatin1(button + 3).toLower()),
               form->CaptionLayout());
        b->setDown(false);
    }
}

qxshots::Shot mainWindow("main-window", [](qxshots::Context& c) {
    qxshots::Fixture& f = qxshots::fixture();
    const QString theme = qx::DataModuleNote().Theme();
    for (const QString& name : {QStringLiteral("Blue"), QStringLiteral("default")}) {
        TMainWorld w(f, name);
        c.settle(1500);
        c.save(QStringLiteral("main-window-") + name.toLower(), w.form());
        saveCaptionPressed(c, w.form());
        if (name != QLatin1String("Blue"))
            continue;
        qx::TdmMainController& mc = *w.shell.MainController();
        mc.Execute(qx::TMainCommand::FoldLeftLayout);
        c.settle(600);
        c.save(QStringLiteral("main-window-folded"), w.form());
        mc.Execute(qx::TMainCommand::FoldLeftLayout);
        // The smallest the window goes, and a large screen's worth.
        const QRect normal = w.form()->geometry();
        for (const QSize size : {w.form()->minimumSize(), QSize(2400, 1400)}) {
            w.form()->resize(size);
            c.settle(600);
            c.save(QStringLiteral("main-window-%1x%2").arg(size.width()).arg(size.height()), w.form());
        }
        w.form()->setGeometry(normal);
        c.settle(300);
        mc.MenuMain()->popup(w.form()->mapToGlobal(QPoint(700, 40)));
        c.settle(300);
        c.save(QStringLiteral("main-window-menu"), mc.MenuMain());
        mc.MenuMain()->hide();

        // The account's information below the avatar.
        f.user->SetUniqueName(QStringLiteral("xiaoming@example.com"));
        f.user->SetUsedQuota(37LL * 1024 * 1024);
        f.user->SetTotalQuota(2048LL * 1024 * 1024);
        f.store->GetDefaultPublicCategory()->SetRemoteID(QStringLiteral("c0ffee"));
        enter(w.form()->rtAvatar());
        c.save(QStringLiteral("main-window-user-info"), w.form());
        w.form()->pnlUserInfo()->hide();
        // The colour squares, and the window in each look.
        w.form()->btnChangeSkinColor()->click();
        c.save(QStringLiteral("main-window-colour-squares"), w.form());
        for (const char* look : {"rtbgpink", "rtbggreen", "rtbggray"}) {
            w.form()->btnChangeSkinColor()->click();
            w.form()->pnColorSkin()->findChild<QToolButton*>(QLatin1String(look))->click();
            c.settle(400);
            c.save(QStringLiteral("main-window-") + qx::DataModuleNote().Theme().toLower(), w.form());
            saveCaptionPressed(c, w.form());
        }
        w.form()->btnChangeSkinColor()->click();
        w.form()->pnColorSkin()->findChild<QToolButton*>(QStringLiteral("rtrbbgblue"))->click();

        // A new account: the bubble at the new-note button, then the welcome
        // hint over the editor after the first note.
        qx::UserSettings().FirstNewNoteButtonHint = 0;
        qx::UserSettings().FirstNewNoteHint = 0;
        mc.ShowHintFirstNewNoteButton();
        QPointer<qx::TfrmHintFirstNewNoteButton> bubble = qx::TfrmHintFirstNewNoteButton::Current();
        qxtest::waitFor([&] { return bubble && bubble->isVisible(); });
        c.saveWithPopups(QStringLiteral("main-window-hint-new-note-button"), w.form(), {bubble});
        mc.HideHintFirstNewNoteButton();
        // With the button at the screen's left edge the bubble stays on the
        // screen and its arrow still points at the button.
        const QPoint placed = w.form()->pos();
        const int buttonLeft = w.form()->btnNewNote()->mapTo(w.form(), QPoint(0, 0)).x();
        w.form()->move(-buttonLeft + 6, placed.y());
        c.settle(100);
        mc.ShowHintFirstNewNoteButton();
        bubble = qx::TfrmHintFirstNewNoteButton::Current();
        qxtest::waitFor([&] { return bubble && bubble->isVisible(); });
        c.saveWithPopups(QStringLiteral("main-window-hint-new-note-button-left-edge"), w.form(), {bubble});
        mc.HideHintFirstNewNoteButton();
        w.form()->move(placed);
        c.settle(100);
        auto& nav = mc.Logic().Navigation();
        nav.Select(nav.IndexOfCategory(f.plans.get()));
        mc.Logic().NoteList()->SelectNote(f.report);
        mc.Logic().SelectedNotesChanged();
        qxtest::waitFor([&] { return w.shell.Editor()->CurrentNote() == f.report && w.shell.Editor()->GetEditModeSuccess(); });
        mc.ShowHintFirstNewNote();
        qx::TfrmHintFirstNewNote* hint = nullptr;
        qxtest::waitFor([&] {
            for (QWidget* t : QApplication::topLevelWidgets())
                if (auto* h = qobject_cast<qx::TfrmHintFirstNewNote*>(t); h && h->isVisible())
                    hint = h;
            return hint != nullptr;
        });
        c.saveWithPopups(QStringLiteral("main-window-hint-first-note"), w.form(), {hint});
        if (hint)
            hint->close();
        qx::UserSettings().FirstNewNoteButtonHint = 2;
        qx::UserSettings().FirstNewNoteHint = 2;
    }
    if (!theme.isEmpty())
        qx::DataModuleNote().SetTheme(theme);
});

} // namespace
