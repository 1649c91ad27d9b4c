// The desktop of a client with a sticky note and a note window open, before
// and after "锁定": locked, nothing of a note stays on the screen.
#include "app/stickynoteform.h"
#include "app/stickynotelist.h"
#include "editor/frameeditor.h"
#include "editor/nestednoteeditorform.h"
#include "editor/noteeditorform.h"
#include "fixture.h"
#include "screenshots.h"
#include "testenv.h"
#include "ui/datamodule.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>

namespace {

// Every window the screen shows, where it shows it, on a plain desktop.
QPixmap desktop()
{
    QPixmap desk(1280, 800);
    desk.fill(QColor(0x3a, 0x6e, 0x8f));
    QPainter p(&desk);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip)
            p.drawPixmap(w->geometry().topLeft(), w->grab());
    return desk;
}

void saveDesktop(qxshots::Context& c, const QString& name)
{
    QLabel label;
    label.setPixmap(desktop());
    label.resize(label.pixmap().size());
    c.save(name, &label);
}

} // namespace

static qxshots::Shot s("lock-desktop", [](qxshots::Context& c) {
    qxshots::Fixture& fx = qxshots::fixture();
    qx::TStickyNoteList list;
    list.SetNoteStore(fx.store.get());
    qx::TfrmStickyNote* sticky = list.PinNote(fx.meeting, QRect(700, 40, 190, 37));
    qxtest::waitFor([&] { return sticky->Editor()->GetEditModeSuccess(); });
    QPointer<qx::TfrmNoteEditor> window = qx::TfrmNoteEditor::OpenNote(fx.packing, fx.store.get(), nullptr);
    window->setGeometry(60, 60, 600, 500);
    qxtest::waitFor([&] { return window->NestedForm()->ContentEditorFrame()->GetEditModeSuccess(); });
    c.settle(800);
    saveDesktop(c, QStringLiteral("lock-desktop-open"));

    qx::DataModuleNote().DoLockStatusChanged(true, true);
    c.settle();
    saveDesktop(c, QStringLiteral("lock-desktop-locked"));

    qx::DataModuleNote().DoLockStatusChanged(false, true);
    c.settle(500);
    saveDesktop(c, QStringLiteral("lock-desktop-unlocked"));
    delete window.data();
    list.CloseAllStickNotes();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
});
