// The main window on the fixture account: tree, list and a note in the
// editor, in both shipped themes, and with the left panels folded.
#include "app/maincontroller.h"
#include "app/mainform.h"
#include "app/mainnotelist.h"
#include "app/navigationtree.h"
#include "app/notelistcontroller.h"
#include "editor/frameeditor.h"
#include "fixture.h"
#include "model/settings.h"
#include "screenshots.h"
#include "testenv.h"
#include "ui/datamodule.h"
#include "ui/virtuallistbox.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>

namespace {

struct TMainWorld {
    qx::TdmMainController controller;
    std::unique_ptr<qx::TfrmMain> form;
    std::unique_ptr<qx::TdmNoteListController> list;
    std::unique_ptr<qx::TMainNoteList> adapter;
    qx::TFrameEditor* editor = nullptr;

    explicit TMainWorld(qxshots::Fixture& f)
    {
        form = std::make_unique<qx::TfrmMain>(&controller);
        form->SetScreensForLayout([] { return QList<QRect>{QRect(0, 0, 1280, 1024)}; });
        auto* box = new qx::TvgVirtualListBox;
        form->SetNoteListWidget(box);
        list = std::make_unique<qx::TdmNoteListController>();
        list->SetNoteListControl(box);
        adapter = std::make_unique<qx::TMainNoteList>(*list, *box);
        editor = new qx::TFrameEditor;
        editor->SetNoteStore(f.store.get());
        form->SetEditorWidget(editor);
        controller.EditNoteHook = [this](const qx::TNotePtr& n) {
            if (n)
                editor->EditNote(n);
        };
        controller.SetNoteListController(adapter.get());
        controller.SetMainForm(form.get());
        adapter->Connect(controller);
        qx::SystemSettings().MainFormInfo.reset();
        controller.InitializeData(f.store.get());
        controller.PrepareMainForm(true);
        form->ShowSyncStatusImage(qx::SyncStatusView(qx::syncFinished, QDateTime::currentDateTime(), 30000, true, {}, {}));
        form->txtStatus(4)->setText(qx::SyncStatusLineText(qx::syncFinished, QDateTime::currentDateTime(), true));
        editor->EnsureInitialized();
        qxtest::waitFor([&] { return editor->IsPageReady(); });
        // The work category with its notes, the meeting note open.
        const auto& nav = controller.Logic().Navigation();
        nav.SelectionModel();
        controller.Logic().Navigation().Select(nav.IndexOfCategory(f.work.get()));
        adapter->SelectNote(f.meeting);
        controller.Logic().SelectedNotesChanged();
        qxtest::waitFor([&] { return editor->GetEditModeSuccess(); });
    }
};

qxshots::Shot mainWindow("main-window", [](qxshots::Context& c) {
    qxshots::Fixture& f = qxshots::fixture();
    const QString theme = qx::DataModuleNote().Theme();
    for (const QString& name : {QStringLiteral("Blue"), QStringLiteral("default")}) {
        qx::DataModuleNote().SetTheme(name);
        TMainWorld w(f);
        c.settle(1200);
        c.save(QStringLiteral("main-window-") + name.toLower(), w.form.get());
        if (name == QLatin1String("Blue")) {
            w.controller.Execute(qx::TMainCommand::FoldLeftLayout);
            c.settle(600);
            c.save(QStringLiteral("main-window-folded"), w.form.get());
            w.controller.Execute(qx::TMainCommand::FoldLeftLayout);
            w.controller.MenuMain()->popup(w.form->mapToGlobal(QPoint(700, 40)));
            c.settle(300);
            c.save(QStringLiteral("main-window-menu"), w.controller.MenuMain());
            w.controller.MenuMain()->hide();
        }
    }
    if (!theme.isEmpty())
        qx::DataModuleNote().SetTheme(theme);
});

} // namespace
