// Shots of the note list: grouped by date with a selection, grouped by
// category in summary display, and search results, in both shipped themes.
#include "fixture.h"
#include "screenshots.h"

#include "app/notelistcontroller.h"
#include "ui/datamodule.h"
#include "ui/virtuallistbox.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QTimer>

#include <functional>

using namespace qx;

namespace {

// Runs one shot once per shipped look, Blue then default, and passes the lower-cased name with a
// dash ("-blue", "-default") to become the end of the file name; the theme is left at default
// afterwards.
void inThemes(const std::function<void(const QString& suffix)>& shot)
{
    for (const char* theme : {"Blue", "default"}) {
        DataModuleNote().SetTheme(QString::fromLatin1(theme));
        shot(QStringLiteral("-") + QString::fromLatin1(theme).toLower());
    }
}

// Notes of the fixture plus a few more, spread over this month, last month and earlier.
INoteListSourcePtr allNotes()
{
    qxshots::Fixture& f = qxshots::fixture();
    // The extra notes are created only on the first call in a run, so every shot that calls this
    // sees the same list without duplicates.
    static bool added = false;
    if (!added) {
        added = true;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const struct {
            const char* name;
            int daysAgo;
            const char* summary;
        } more[] = {
            {"周会纪要", 0, "本周进展：同步模块完成，列表控件上线。\r\n下周计划：编辑器和附件。"},
            {"Reading list", 35, "Designing Data-Intensive Applications; The Pragmatic Programmer; Refactoring"},
            {"旅行清单：护照、签证、充电器、转换插头、雨伞和一本好书，还有很多很多别的东西要带上路", 80, "护照 签证 充电器"},
            {"", 400, "没有标题的笔记"},
        };
        for (const auto& m : more) {
            TNotePtr n = f.store->_CreateNote();
            n->SetName(QString::fromUtf8(m.name));
            // Notes older than 60 days go to the travel category and the rest to work: the 80- and
            // 400-day notes land in travel, and the 0- and 35-day ones in work.
            n->Access().MoveTo(m.daysAgo > 60 ? f.travel : f.work);
            n->SetContentSummary(QString::fromUtf8(m.summary));
            // Both times are moved back by daysAgo from now, which spreads the notes across the
            // date groups.
            n->SetUpdatedTime(now.addDays(-m.daysAgo));
            n->SetCreatedTime(now.addDays(-m.daysAgo));
        }
        f.store->SaveChanges();
    }
    // Each call returns the store's own recent-notes list, wrapped with an empty owner.
    return INoteListSourcePtr(std::shared_ptr<void>(), &f.store->RecentNotes());
}

qxshots::Shot byDate("notelist-by-date", [](qxshots::Context& c) {
    inThemes([&](const QString& suffix) {
        const INoteListSourcePtr source = allNotes();
        TvgVirtualListBox list;
        list.resize(300, 560);
        TdmNoteListController controller;
        controller.SetNoteListControl(&list);
        controller.Initialize(qxshots::fixture().store.get());
        controller.actGroupByDate->trigger();
        controller.actSortByUpdatedTimeDesc->trigger();
        controller.actDisplayNormal->trigger();
        controller.InitializeNoteListSource(source);
        list.show();
        // Row 1 is selected alone and then row 2 is added, so the shot shows a two-row selection.
        list.SelectOnly(1, false);
        list.SetRowSelected(2, true);
        c.save(QStringLiteral("notelist-by-date") + suffix, &list);
        // Grouping goes back to none after the save, so the next shot does not inherit date
        // grouping.
        controller.actGroupByNone->trigger();
    });
});

qxshots::Shot summary("notelist-summary-by-category", [](qxshots::Context& c) {
    inThemes([&](const QString& suffix) {
        const INoteListSourcePtr source = allNotes();
        TvgVirtualListBox list;
        list.resize(300, 560);
        TdmNoteListController controller;
        controller.SetNoteListControl(&list);
        controller.Initialize(qxshots::fixture().store.get());
        controller.actGroupByCategory->trigger();
        controller.actSortByNameAsc->trigger();
        controller.actDisplaySummary->trigger();
        controller.InitializeNoteListSource(source);
        list.show();
        list.SelectOnly(1, false);
        c.save(QStringLiteral("notelist-summary-by-category") + suffix, &list);
        // The choices are machine-wide: leave them as other shots expect.
        controller.actDisplayNormal->trigger();
        controller.actGroupByNone->trigger();
        controller.actSortByUpdatedTimeDesc->trigger();
    });
});

qxshots::Shot search("notelist-search-results", [](qxshots::Context& c) {
    inThemes([&](const QString& suffix) {
        // Called only so the extra notes exist in the store; the source it returns is not used
        // here.
        allNotes();
        qxshots::Fixture& f = qxshots::fixture();
        TEntityList<TNote> results;
        results.Add(f.meeting);
        results.Add(f.report);
        TvgVirtualListBox list;
        list.resize(300, 300);
        TdmNoteListController controller;
        // The hook supplies the search text: the first two characters of the meeting note's name.
        controller.GetHooks().SearchText = [&] { return f.meeting->GetName().left(2); };
        controller.SetNoteListControl(&list);
        controller.Initialize(f.store.get());
        // In search mode the list is filled from the fixed two-note result list rather than from a
        // source.
        controller.SetSearchMode(true);
        controller.InitializeNoteList(&results);
        list.show();
        c.save(QStringLiteral("notelist-search-results") + suffix, &list);
    });
});

// The save dialog that exports one note, its name proposed.
qxshots::Shot exportOne("notelist-export-one", [](qxshots::Context& c) {
    const INoteListSourcePtr source = allNotes();
    TvgVirtualListBox list;
    list.resize(300, 300);
    TdmNoteListController controller;
    controller.SetNoteListControl(&list);
    controller.Initialize(qxshots::fixture().store.get());
    controller.InitializeNoteListSource(source);
    list.show();
    list.SelectOnly(0, false);
    // The zero-interval timer keeps firing while the export's modal dialog is open. Once the
    // active modal widget is a file dialog, it stops, saves the dialog and rejects it, which ends
    // the export.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            watch.stop();
            c.save(QStringLiteral("notelist-export-one"), dialog);
            dialog->reject();
        }
    });
    // Started before the trigger, because the dialog is modal and the shot regains control only
    // through the timer.
    watch.start(0);
    controller.actExportSelectedNotes->trigger();
});

} // namespace
