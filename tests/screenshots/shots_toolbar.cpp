// Shots of the floating tool bar: the bar, the bar with its menu and the
// applications list open, the recent notes and the quick search.
#include "fixture.h"
#include "screenshots.h"

#include "app/floatingtoolbarform.h"
#include "core/paths.h"
#include "model/searchengine.h"
#include "ui/datamodule.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>

using namespace qx;

namespace {

// The bar and the pop-ups that are open, as they stand on a plain desktop.
QPixmap desk(const QList<QWidget*>& windows)
{
    // Builds one picture from several top-level windows. It takes the union of their frame
    // rectangles, widens it by 20 pixels on each side and fills it with a flat colour. Each
    // window's grab is then drawn at its offset from the union's corner. A lone window with frame
    // (200, 120, 300×40) gives a 340×80 picture with the window at (20, 20).
    QRect all;
    for (QWidget* w : windows)
        all |= w->frameGeometry();
    all.adjust(-20, -20, 20, 20);
    QPixmap pm(all.size());
    pm.fill(QColor(0x5B, 0x78, 0x96));
    QPainter p(&pm);
    for (QWidget* w : windows)
        p.drawPixmap(w->frameGeometry().topLeft() - all.topLeft(), w->grab());
    return pm;
}

// The picture is put in a label sized to it because the context saves widgets, not pixmaps.
void saveDesk(qxshots::Context& c, const QString& name, const QList<QWidget*>& windows)
{
    QLabel label;
    label.setPixmap(desk(windows));
    label.resize(label.pixmap().size());
    c.save(name, &label);
}

} // namespace

static qxshots::Shot toolbarShot("toolbar", [](qxshots::Context& c) {
    qxshots::Fixture& f = qxshots::fixture();
    // The applications file is written before RefreshApplicationList is called; when it cannot be
    // opened the shot goes on without it.
    QDir().mkpath(GetCommonDataPath());
    QFile apps(GetCommonDataPath() + QStringLiteral("applications.xml"));
    if (apps.open(QIODevice::WriteOnly)) {
        apps.write("<applications><app name=\"Quexa截图工具\" url=\"https://www.qxnote.com/shot\"/>"
                   "<app name=\"Quexa网页剪辑\" url=\"https://www.qxnote.com/clip\"/>"
                   "<app name=\"Quexa日历\" url=\"https://www.qxnote.com/calendar\"/></applications>");
        apps.close();
    }
    // The search engine is pointed at the fixture's store for the quick search shots and let go of
    // at the end.
    GetNoteSearchEngine()->SetNoteStore(f.store.get());
    f.store->SetNoteBodyListener(GetNoteSearchEngine());
    TfrmFloatingToolbar bar;
    bar.GetHooks().NoteStore = [&f] { return f.store.get(); };
    // Only the name ShowQxNote gets a key text; every other name gets an empty string.
    bar.GetHooks().HotKeyText = [](const QString& name) {
        return name == QLatin1String("ShowQxNote") ? QStringLiteral("Ctrl+Shift+F11") : QString();
    };
    bar.RefreshApplicationList();
    bar.UpdateHotKeyHint();
    bar.move(200, 120);
    bar.CheckAutoHide(); // placed away from the top edge, as a saved placement would be
    bar.show();
    c.settle();
    c.save(QStringLiteral("toolbar"), &bar);
    // The bar in every shipped look.
    const QString theme = DataModuleNote().Theme();
    for (const char* name : {"Blue", "Pink", "Green", "Gray"}) {
        DataModuleNote().SetTheme(QString::fromLatin1(name));
        c.settle(100);
        c.save(QStringLiteral("toolbar-") + QString::fromLatin1(name).toLower(), &bar);
    }
    DataModuleNote().SetTheme(theme);

    // The menu, and the applications list beside its item.
    bar.btnLogoClick();
    c.settle();
    saveDesk(c, QStringLiteral("toolbar-menu"), {&bar, bar.PopupMainMenu()});
    QAction* apps1 = bar.ApplicationsMenu()->menuAction();
    // The applications item is made active and its submenu popped at the item's top-right corner,
    // mapped to screen coordinates.
    bar.PopupMainMenu()->setActiveAction(apps1);
    bar.ApplicationsMenu()->popup(bar.PopupMainMenu()->mapToGlobal(
        bar.PopupMainMenu()->actionGeometry(apps1).topRight()));
    c.settle();
    saveDesk(c, QStringLiteral("toolbar-applications"), {&bar, bar.PopupMainMenu(), bar.ApplicationsMenu()});
    bar.CloseAllPopups();
    // The submenu was popped on its own, so it is hidden here as well as through CloseAllPopups.
    bar.ApplicationsMenu()->hide();

    bar.btnRecentNotesClick();
    c.settle();
    // With no recent notes no item is hovered, and the shot shows the list as it is.
    if (!bar.RecentItems().empty())
        Q_EMIT bar.RecentItems().front()->hovered();
    c.settle();
    saveDesk(c, QStringLiteral("toolbar-recent"), {&bar, bar.PopupRecentNotes()});
    bar.CloseAllPopups();

    bar.btnSearchClick();
    bar.edtSearch()->setText(QStringLiteral("a"));
    bar.RunQuickSearch();
    c.settle();
    saveDesk(c, QStringLiteral("toolbar-search"), {&bar, bar.PopupSearch()});
    bar.edtSearch()->setText(QStringLiteral("没有这个词"));
    bar.RunQuickSearch();
    c.settle();
    saveDesk(c, QStringLiteral("toolbar-search-nothing"), {&bar, bar.PopupSearch()});
    bar.CloseAllPopups();
    GetNoteSearchEngine()->SetNoteStore(nullptr);
});
