// Switching the main window's note list between two categories of 10,000
// notes each, through the window's own list controller and list box (shown
// offscreen), until the list box's model holds the new rows and the view has
// laid them out: against building the same category note list source in the
// store alone, in the same run. The notes are stored newest first, so the
// store's source is the list shown: an untimed first round checks the list
// box's rows hold the same notes in the same order. The two sides then run
// alternately, three times each.

#include "app/mainnotelist.h"
#include "app/notelistcontroller.h"
#include "controllers/mainlogic.h"
#include "controllers/notelistrows.h"
#include "model/currentuser.h"
#include "model/models.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "bench_twocategories.h"
#include "ratio_reporter.h"
#include "testenv.h"
#include "ui/virtuallistbox.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

using namespace qx;

namespace {

using World = qxbench::TTwoCategories;
using qxbench::kNotesPerCategory;
using qxbench::sourceIds;

World& world()
{
    static World w;
    return w;
}

// The main window's list as the main controller drives it.
struct Switcher {
    TvgVirtualListBox box;
    TdmNoteListController controller;
    TMainNoteList list{controller, box};
    TMainControllerLogic logic;
    QModelIndex a, b;
    bool first = true;

    static std::unique_ptr<TNoteListManager> manager()
    {
        TNoteListChoices c;
        c.Read = [](const char*) { return 0; };
        c.Write = [](const char*, int) {};
        return std::make_unique<TNoteListManager>(c);
    }

    explicit Switcher(World& w) : controller(nullptr, manager())
    {
        box.resize(320, 600);
        box.show();
        controller.SetNoteListControl(&box);
        logic.SetNoteList(&list);
        logic.InitializeData(w.store.get());
        logic.Timers().FirstStart.stop();
        a = logic.Navigation().IndexOfCategory(w.a.get());
        b = logic.Navigation().IndexOfCategory(w.b.get());
    }
    ~Switcher()
    {
        logic.InitializeData(nullptr);
        controller.SetNoteListControl(nullptr);
    }
    void Switch()
    {
        logic.Navigation().Select(first ? a : b);
        first = !first;
    }
};

std::vector<qint64> rowIds(const TvgVirtualListModel& rows)
{
    std::vector<qint64> ids;
    for (int r = 0; r < rows.NodeCount(); ++r) {
        const auto object = rows.ItemObject(r);
        ids.push_back(rows.ItemType(r) == nlrNote ? static_cast<const TNote*>(object.get())->GetID() : -1);
    }
    return ids;
}

// Both sides once, untimed: the list box must list exactly the source's notes.
bool SameListOnBothSides()
{
    World& w = world();
    Switcher s(w);
    for (const TCategoryPtr& c : {w.a, w.b}) {
        s.Switch();
        const auto source = c->CreateNoteListSource();
        if (rowIds(s.box.Nodes()) != sourceIds(*source) || s.box.NodeCount() != kNotesPerCategory)
            return false;
    }
    return true;
}

void BM_SwitchCategoryInListBox(benchmark::State& state)
{
    Switcher s(world());
    for (auto _ : state) {
        s.Switch();
        if (s.box.NodeCount() != kNotesPerCategory)
            state.SkipWithError("the list was not filled");
    }
    state.counters["nodes_made"] = s.box.Nodes().BuiltNodeCount();
}

void BM_BuildSourceInStore(benchmark::State& state)
{
    qxbench::buildSourcesInTurn(state, world());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    world();
    if (!SameListOnBothSides()) {
        std::fprintf(stderr, "the list box's rows differ from the store's list\n");
        return 1;
    }
    for (int round = 0; round < 3; ++round) {
        benchmark::RegisterBenchmark("BM_SwitchCategoryInListBox", BM_SwitchCategoryInListBox)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_BuildSourceInStore", BM_BuildSourceInStore)->Unit(benchmark::kMillisecond);
    }
    qxbench::RatioReporter reporter(
        std::vector<std::pair<std::string, std::string>>{{"BM_SwitchCategoryInListBox", "BM_BuildSourceInStore"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
