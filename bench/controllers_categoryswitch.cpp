// Switching the selected navigation item between two categories of 10,000
// notes each until the note list's rows are built (the row table the list
// box asks for its rows; bench/app_notelistswitch.cpp goes on through the
// list box itself), against building the
// same category note list source in the store alone, in the same run. The
// notes are stored newest first, so the store's source is already the list
// the controller shows: an untimed first round checks the rows hold the same
// notes in the same order. The two sides then run alternately, three times
// each.

#include "controllers/mainlogic.h"
#include "controllers/notelistmanager.h"
#include "controllers/notelistrows.h"
#include "model/currentuser.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "ratio_reporter.h"
#include "testenv.h"

#include <QCoreApplication>

#include <cstdio>

using namespace qx;

namespace {

constexpr int kNotesPerCategory = 10000;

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

struct World {
    qxtest::TempDir dir;
    std::unique_ptr<TNoteStore> store;
    TCategoryPtr a, b;

    World()
    {
        SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        auto user = std::make_shared<TUser>();
        user->SetUserID(QStringLiteral("bench"));
        SetCurrentUser(user);
        store = std::make_unique<TNoteStore>();
        store->LoadUserData();
        const auto fill = [this](const QString& name) {
            TCategoryPtr c = store->_CreateCategory();
            c->SetName(name);
            store->PrivateCategories()->Access().AddCategory(c);
            const QDateTime base = QDateTime::currentDateTimeUtc();
            for (int i = 0; i < kNotesPerCategory; ++i) {
                TNotePtr n = store->_CreateNote();
                n->SetName(QStringLiteral("笔记 %1").arg(i));
                n->SetUpdatedTime(base.addSecs(-i * 37));
                n->SetCreatedTime(base.addSecs(-i * 41));
                c->Access().AddNote(n);
                // Saved in parts: every new note's body file is open until
                // its save commits.
                if (i % 500 == 499)
                    store->SaveChanges();
            }
            return c;
        };
        a = fill(QStringLiteral("甲"));
        b = fill(QStringLiteral("乙"));
        store->SaveChanges();
    }
};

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
        ids.push_back(rows.Type(r) == nlrNote ? (*rows.Note(r))->GetID() : -1);
    return ids;
}

std::vector<qint64> sourceIds(INoteListSource& source)
{
    std::vector<qint64> ids;
    for (const TNotePtr& n : source.GetNotes())
        ids.push_back(n->GetID());
    return ids;
}

// Both sides once, untimed: the rows must list exactly the source's notes.
bool SameListOnBothSides()
{
    World& w = world();
    Switcher s(w);
    for (const TCategoryPtr& c : {w.a, w.b}) {
        s.Switch();
        const auto source = c->CreateNoteListSource();
        if (rowIds(s.list.rows) != sourceIds(*source) || s.list.rows.Count() != kNotesPerCategory)
            return false;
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

void BM_BuildSourceInStore(benchmark::State& state)
{
    World& w = world();
    bool first = true;
    INoteListSourcePtr shown;
    for (auto _ : state) {
        // Replaced as the controller replaces its bound source, so both
        // sides pay for dropping the previous list.
        shown = (first ? w.a : w.b)->CreateNoteListSource();
        first = !first;
        benchmark::DoNotOptimize(shown->GetNotes().Count());
    }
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
    }
    qxbench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{{"BM_SwitchCategory", "BM_BuildSourceInStore"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
