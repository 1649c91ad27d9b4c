// Switching the selected navigation item between two categories of 10,000
// notes each until the note list's rows are built, against building the
// same category note list source in the store alone, in the same run.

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

using namespace qx;

namespace {

constexpr int kNotesPerCategory = 10000;

// The note list as the main controller drives it: the manager groups and
// sorts the bound source, then the rows are built.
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
        rows = BuildNoteListRows(*manager, false);
    }
    std::unique_ptr<TNoteListManager> manager;
    std::vector<TNoteListRow> rows;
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

void BM_SwitchCategory(benchmark::State& state)
{
    World& w = world();
    TMainControllerLogic logic;
    TManagerList list;
    logic.SetNoteList(&list);
    logic.InitializeData(w.store.get());
    logic.Timers().FirstStart.stop();
    const QModelIndex a = logic.Navigation().IndexOfCategory(w.a.get());
    const QModelIndex b = logic.Navigation().IndexOfCategory(w.b.get());
    bool first = true;
    for (auto _ : state) {
        logic.Navigation().Select(first ? a : b);
        first = !first;
        if (list.rows.size() != static_cast<size_t>(kNotesPerCategory))
            state.SkipWithError("the list was not filled");
        benchmark::DoNotOptimize(list.rows.data());
    }
    logic.InitializeData(nullptr);
}
BENCHMARK(BM_SwitchCategory)->Unit(benchmark::kMillisecond);

void BM_BuildSourceInStore(benchmark::State& state)
{
    World& w = world();
    bool first = true;
    for (auto _ : state) {
        auto source = (first ? w.a : w.b)->CreateNoteListSource();
        first = !first;
        benchmark::DoNotOptimize(source->GetNotes().Count());
    }
}
BENCHMARK(BM_BuildSourceInStore)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    world();
    qxbench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{{"BM_SwitchCategory", "BM_BuildSourceInStore"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
