// Regrouping and sorting the note list: 100,000 notes grouped by date and by
// category and sorted newest first, against a bare std::stable_sort of the
// same notes by the same keys (each note's time read once), in the same run,
// the sides alternating three times each. The comparer-based stable sort
// (times read at every comparison) is printed alongside for reference.
// Grouped by date, the manager's work is also set against the plain way to
// the same groups (the keyed sort, then the notes dealt into this month, last
// month and earlier), and its groups are checked against that one's.
//
// Before every regroup one note's time changes, as an edit or a sync does
// between two visits of a list: the manager's remembered order of the list is
// then stale and every note is grouped and sorted anew, which is what a
// person waits for (the remembered order only serves a list seen again with
// nothing changed).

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

// One note's time moved by a millisecond, back and forth: any order worked
// out before is stale.
void touchOneNote()
{
    static int next = 0;
    const TNotePtr& n = fixture().source->GetNotes().ToVector()[size_t(next++ % kNotes)];
    const qint64 step = next % 2 ? 1 : -1;
    n->SetUpdatedTime(QDateTime::fromMSecsSinceEpoch(n->GetUpdatedMSecs() + step, Qt::UTC));
}

// The date groups the plain way: every note's time read once, a stable sort
// of the keys, the notes dealt in that order into this month, last month and
// earlier (the months as the manager counts them, in local time).
using TDateGroups = std::vector<std::pair<QString, std::vector<TNote*>>>;
TDateGroups bareDateGroups()
{
    const QDate today = QDateTime::currentDateTime().date();
    const QDate first(today.year(), today.month(), 1);
    const qint64 thisMonth = QDateTime(first, QTime(0, 0)).toMSecsSinceEpoch();
    const qint64 lastMonth = QDateTime(first.addMonths(-1), QTime(0, 0)).toMSecsSinceEpoch();
    const qint64 nextMonth = QDateTime(first.addMonths(1), QTime(0, 0)).toMSecsSinceEpoch();
    const auto& notes = fixture().source->GetNotes();
    std::vector<std::pair<qint64, TNote*>> keyed;
    keyed.reserve(size_t(notes.Count()));
    for (const TNotePtr& n : notes)
        keyed.emplace_back(n->GetUpdatedMSecs(), n.get());
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return r.first < l.first; });
    TDateGroups groups{{TNoteListManager::ThisMonthName, {}}, {TNoteListManager::LastMonthName, {}}, {TNoteListManager::EarlierName, {}}};
    for (const auto& [t, n] : keyed)
        groups[t >= thisMonth && t < nextMonth ? 0 : t >= lastMonth && t < thisMonth ? 1 : 2].second.push_back(n);
    return groups;
}

TDateGroups managerGroups(const TNoteListManager& m)
{
    TDateGroups groups;
    for (int i = 0; i < m.GroupCount(); ++i) {
        const TNoteListGroupItemPtr g = m.GetGroupItemByIndex(i);
        groups.emplace_back(g->GroupName, std::vector<TNote*>(g->Notes().begin(), g->Notes().end()));
    }
    return groups;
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
        if (group == TNoteListGroupType::GroupByDate) {
            TDateGroups expected = bareDateGroups();
            std::erase_if(expected, [](const auto& g) { return g.second.empty(); });
            if (managerGroups(m) != expected) {
                state.SkipWithError("the manager's date groups differ from the plain way's");
                break;
            }
        }
        m.SetNoteListSource(empty);
        touchOneNote();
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

void BM_BareKeyedSortIntoDateGroups(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        TDateGroups groups = bareDateGroups();
        benchmark::DoNotOptimize(groups.data());
        state.PauseTiming();
        touchOneNote();
        state.ResumeTiming();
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
        benchmark::RegisterBenchmark("BM_BareKeyedSortIntoDateGroups", BM_BareKeyedSortIntoDateGroups)->Unit(benchmark::kMillisecond);
    }
    qxbench::RatioReporter reporter(std::vector<std::pair<std::string, std::string>>{
        {"BM_RegroupSortByDate", "BM_BareKeyedSortIntoDateGroups"},
        {"BM_RegroupSortByDate", "BM_BareKeyedStableSort"},
        {"BM_RegroupSortByCategory", "BM_BareKeyedStableSort"},
        {"BM_RegroupSortByDate", "BM_BareStableSort"},
        {"BM_RegroupSortByCategory", "BM_BareStableSort"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
