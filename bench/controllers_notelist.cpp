// Regrouping and sorting the note list: 100,000 notes grouped by date and by
// category and sorted newest first, against a bare std::stable_sort of the
// same notes by the same keys (each note's time read once), in the same run,
// the sides alternating three times each. The comparer-based stable sort
// (times read at every comparison) is printed alongside for reference.

#include "controllers/notelistmanager.h"
#include "model/comparers.h"
#include "model/models.h"
#include "model/notelistsource.h"
#include "ratio_reporter.h"

#include <QCoreApplication>

#include <map>
#include <random>

using namespace qx;

namespace {

constexpr int kNotes = 100000;

struct Fixture {
    std::vector<TCategoryPtr> categories;
    std::shared_ptr<TNoteListSource> source = std::make_shared<TNoteListSource>(QStringLiteral("all"));

    Fixture()
    {
        std::mt19937 rnd(17);
        for (int i = 0; i < 200; ++i) {
            auto c = std::make_shared<TCategory>();
            c->SetName(QStringLiteral("分类 %1").arg(i));
            categories.push_back(c);
        }
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 span = qint64(3) * 365 * 24 * 3600 * 1000;
        for (int i = 0; i < kNotes; ++i) {
            auto n = std::make_shared<TNote>();
            n->SetName(QStringLiteral("笔记 %1").arg(i));
            const QDateTime t = QDateTime::fromMSecsSinceEpoch(now - qint64(rnd() % 1000000) * (span / 1000000), Qt::UTC);
            n->SetUpdatedTime(t);
            n->SetCreatedTime(t);
            n->SetCategory(categories[rnd() % categories.size()]);
            source->AddNote(n);
        }
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

TNoteListChoices choicesFor(TNoteListGroupType group)
{
    TNoteListChoices c;
    c.Read = [group](const char* name) { return std::string(name) == "MainGroup" ? static_cast<int>(group) : 0; };
    c.Write = [](const char*, int) {};
    return c;
}

void regroup(benchmark::State& state, TNoteListGroupType group)
{
    Fixture& f = fixture();
    TNoteListManager m(choicesFor(group));
    auto empty = std::make_shared<TNoteListSource>(QStringLiteral("empty"));
    int groups = 0;
    for (auto _ : state) {
        m.SetNoteListSource(f.source); // regroup + sort every note
        state.PauseTiming();
        groups = m.GroupCount();
        m.SetNoteListSource(empty);
        state.ResumeTiming();
    }
    state.counters["groups"] = groups;
}

void BM_RegroupSortByDate(benchmark::State& state)
{
    regroup(state, TNoteListGroupType::GroupByDate);
}

void BM_RegroupSortByCategory(benchmark::State& state)
{
    regroup(state, TNoteListGroupType::GroupByCategory);
}

void BM_BareStableSort(benchmark::State& state)
{
    Fixture& f = fixture();
    const auto& cmp = TQxComparers::NoteUpdatedDescComparer();
    for (auto _ : state) {
        std::vector<TNotePtr> notes = f.source->GetNotes().ToVector();
        std::stable_sort(notes.begin(), notes.end(), [&cmp](const TNotePtr& l, const TNotePtr& r) { return cmp(*l, *r) < 0; });
        benchmark::DoNotOptimize(notes.data());
    }
}

// The plain way to the same order: every note's time read once, a stable
// sort of the keys, the notes laid out in that order.
void BM_BareKeyedStableSort(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        std::vector<TNotePtr> notes = f.source->GetNotes().ToVector();
        std::vector<std::pair<qint64, quint32>> keyed(notes.size());
        for (size_t i = 0; i < notes.size(); ++i) {
            const QDateTime& t = notes[i]->GetUpdatedTime();
            keyed[i] = {t.isValid() ? t.toMSecsSinceEpoch() : 0, static_cast<quint32>(i)};
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return r.first < l.first; });
        std::vector<TNotePtr> sorted;
        sorted.reserve(notes.size());
        for (const auto& k : keyed)
            sorted.push_back(std::move(notes[k.second]));
        benchmark::DoNotOptimize(sorted.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    for (int round = 0; round < 3; ++round) {
        benchmark::RegisterBenchmark("BM_BareKeyedStableSort", BM_BareKeyedStableSort)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_RegroupSortByDate", BM_RegroupSortByDate)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_RegroupSortByCategory", BM_RegroupSortByCategory)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_BareStableSort", BM_BareStableSort)->Unit(benchmark::kMillisecond);
    }
    qxbench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_RegroupSortByDate", "BM_BareKeyedStableSort"},
        {"BM_RegroupSortByCategory", "BM_BareKeyedStableSort"},
        {"BM_RegroupSortByDate", "BM_BareStableSort"},
        {"BM_RegroupSortByCategory", "BM_BareStableSort"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
