// Switching the selected navigation item between two categories of 10,000
// notes each until the note list's rows are built (the row table the list
// box asks for its rows; bench/app_notelistswitch.cpp goes on through the
// list box itself), against building the
// same category note list source in the store alone, in the same run. The
// notes are stored newest first, so the store's source is already the list
// the controller shows: an untimed first round checks the rows hold the same
// notes in the same order. The two sides then run alternately, three times
// each. A category shown again takes its remembered order; the switch after
// an edit shows what a first showing costs.

#include "controllers/mainlogic.h"
#include "controllers/notelistmanager.h"
#include "controllers/notelistrows.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "bench_twocategories.h"
#include "ratio_reporter.h"
#include "testenv.h"

#include <QCoreApplication>

#include <cstdio>

using namespace qx;

namespace {

// The note list as the main controller drives it: the manager groups and
// sorts the bound source, then the rows are built as the window builds them.
class TManagerList : public IMainNoteList {
public:
    TManagerList()
    {
        TNoteListChoices c;
        c.Read = [](const char*) { return 0; };
        c.Write = [](const char*, int) {};
        manager = std::make_unique<TNoteListManager>(c);
    }
    void InitializeNoteListSource(const std::shared_ptr<INoteListSource>& source) override
    {
        manager->SetNoteListSource(source);
        rows = TNoteListRowTable(*manager, false);
    }
    std::unique_ptr<TNoteListManager> manager;
    TNoteListRowTable rows;
};

using World = qxbench::TTwoCategories;
using qxbench::kNotesPerCategory;
using qxbench::sourceIds;

World& world()
{
    static World w;
    return w;
}

struct Switcher {
    TMainControllerLogic logic;
    TManagerList list;
    QModelIndex a, b;
    bool first = true;

    explicit Switcher(World& w)
    {
        logic.SetNoteList(&list);
        logic.InitializeData(w.store.get());
        logic.Timers().FirstStart.stop();
        a = logic.Navigation().IndexOfCategory(w.a.get());
        b = logic.Navigation().IndexOfCategory(w.b.get());
    }
    ~Switcher() { logic.InitializeData(nullptr); }
    void Switch()
    {
        logic.Navigation().Select(first ? a : b);
        first = !first;
    }
};

std::vector<qint64> rowIds(const TNoteListRowTable& rows)
{
    std::vector<qint64> ids;
    for (int r = 0; r < rows.Count(); ++r)
        ids.push_back(rows.Type(r) == nlrNote ? rows.Note(r)->GetID() : -1);
    return ids;
}

// Both sides, untimed: the rows must list exactly the source's notes, the
// first time a category is shown and when it is shown again.
bool SameListOnBothSides()
{
    World& w = world();
    Switcher s(w);
    for (int round = 0; round < 2; ++round) {
        for (const TCategoryPtr& c : {w.a, w.b}) {
            s.Switch();
            const auto source = c->CreateNoteListSource();
            if (rowIds(s.list.rows) != sourceIds(*source) || s.list.rows.Count() != kNotesPerCategory)
                return false;
        }
    }
    return true;
}

void BM_SwitchCategory(benchmark::State& state)
{
    Switcher s(world());
    for (auto _ : state) {
        s.Switch();
        if (s.list.rows.Count() != kNotesPerCategory)
            state.SkipWithError("the list was not filled");
    }
}

// The same after a note of the category shown next was edited (its time
// moved by a millisecond, which keeps the order; the edit itself is not
// timed): no remembered order holds, so every note's time is read and the
// list sorted, as at a category's first showing.
void BM_SwitchCategoryAfterAnEdit(benchmark::State& state)
{
    World& w = world();
    Switcher s(w);
    int edits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const TNotePtr& edited = (s.first ? w.a : w.b)->Notes()[kNotesPerCategory / 2];
        // Each category's note moves forth and back.
        edited->SetUpdatedTime(edited->GetUpdatedTime().addMSecs((++edits / 2) % 2 == 0 ? 1 : -1));
        state.ResumeTiming();
        s.Switch();
        if (s.list.rows.Count() != kNotesPerCategory)
            state.SkipWithError("the list was not filled");
    }
}

void BM_BuildSourceInStore(benchmark::State& state)
{
    qxbench::buildSourcesInTurn(state, world());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    world();
    if (!SameListOnBothSides()) {
        std::fprintf(stderr, "the switched list differs from the store's list\n");
        return 1;
    }
    for (int round = 0; round < 3; ++round) {
        benchmark::RegisterBenchmark("BM_SwitchCategory", BM_SwitchCategory)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_BuildSourceInStore", BM_BuildSourceInStore)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SwitchCategoryAfterAnEdit", BM_SwitchCategoryAfterAnEdit)->Unit(benchmark::kMillisecond);
    }
    qxbench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_SwitchCategory", "BM_BuildSourceInStore"}, {"BM_SwitchCategoryAfterAnEdit", "BM_BuildSourceInStore"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
