#include "controllers/notelistrows.h"
#include "controllers/notelistmanager.h"

#include "model/models.h"
#include "model/notelistsource.h"

#include <gtest/gtest.h>

#include <map>

using namespace qx;

namespace {

// A batch timer the test ticks by hand.
class TManualTimer : public INoteListBatchTimer {
public:
    void Start() override
    {
        if (!fActive)
            ++Starts;
        fActive = true;
    }
    void Stop() override { fActive = false; }
    bool IsActive() const override { return fActive; }
    void Tick()
    {
        if (OnTimeout)
            OnTimeout();
    }
    int Starts = 0;

private:
    bool fActive = false;
};

QDateTime local(int y, int m, int d, int h = 12)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::LocalTime);
}

struct Fixture {
    std::map<std::string, int> stored;
    TManualTimer* timer = nullptr;
    QDateTime now = local(2026, 12, 14);
    std::unique_ptr<TNoteListManager> manager;
    int refreshes = 0;
    int updates = 0;

    TNoteListChoices choices()
    {
        TNoteListChoices c;
        c.Read = [this](const char* n) { return stored.count(n) ? stored[n] : 0; };
        c.Write = [this](const char* n, int v) { stored[n] = v; };
        return c;
    }

    TNoteListManager& make()
    {
        auto t = std::make_unique<TManualTimer>();
        timer = t.get();
        manager = std::make_unique<TNoteListManager>(choices(), std::move(t), [this] { return now; });
        manager->OnRefreshUI = [this] { ++refreshes; };
        manager->OnUpdateUI = [this](bool) { ++updates; };
        return *manager;
    }
};

TCategoryPtr category(const QString& name)
{
    auto c = std::make_shared<TCategory>();
    c->SetName(name);
    return c;
}

TNotePtr note(const QString& name, const QDateTime& updated, const QDateTime& created, const TCategoryPtr& cat = nullptr)
{
    auto n = std::make_shared<TNote>();
    n->SetName(name);
    n->SetUpdatedTime(updated.toUTC());
    n->SetCreatedTime(created.toUTC());
    if (cat)
        n->SetCategory(cat);
    return n;
}

// Groups as "header:name,name|header:..." with an empty header for the
// reserved group and "-" for an empty title.
QString layout(const TNoteListManager& m)
{
    QStringList groups;
    for (int i = 0; i < m.GroupCount(); ++i) {
        auto g = m.GetGroupItemByIndex(i);
        QStringList names;
        for (const TNote* n : g->Notes())
            names << (n->GetName().isEmpty() ? QStringLiteral("-") : n->GetName());
        groups << g->GroupName + QLatin1Char(':') + names.join(QLatin1Char(','));
    }
    return groups.join(QLatin1Char('|'));
}

// A small fixed set: Chinese and ASCII titles, equal dates, an empty title,
// two categories of the same name in different places, notes without a category.
struct NoteSet {
    TCategoryPtr work = category(QStringLiteral("工作"));
    TCategoryPtr work2 = category(QStringLiteral("工作"));
    TCategoryPtr home = category(QStringLiteral("home"));
    TCategoryPtr Home = category(QStringLiteral("Home"));
    std::shared_ptr<TNoteListSource> source = std::make_shared<TNoteListSource>(QStringLiteral("all"));

    NoteSet()
    {
        add(note(QStringLiteral("beta"), local(2026, 12, 3), local(2026, 1, 5), home));
        add(note(QStringLiteral("笔记"), local(2026, 11, 20), local(2026, 1, 2), work));
        add(note(QStringLiteral("Alpha"), local(2026, 12, 3), local(2025, 6, 1)));
        add(note(QString(), local(2025, 11, 20), local(2025, 6, 2), work2));
        add(note(QStringLiteral("gamma"), local(2024, 12, 31), local(2024, 12, 1), Home));
    }
    void add(const TNotePtr& n) { source->AddNote(n); }
};

} // namespace

TEST(NoteListManager, GroupingSortingDirectionTable)
{
    struct Case {
        TNoteListGroupType group;
        TNoteListSortType sort;
        TNoteListSortDirection dir;
        const char* expected;
    };
    using G = TNoteListGroupType;
    using S = TNoteListSortType;
    using D = TNoteListSortDirection;
    // Equal update times ("beta", "Alpha") keep the source's order in both
    // directions; name order ignores case and puts the empty title first.
    const Case cases[] = {
        {G::NoGroup, S::SortByUpdateDate, D::SortDesc, ":beta,Alpha,笔记,-,gamma"},
        {G::NoGroup, S::SortByUpdateDate, D::SortAsc, ":gamma,-,笔记,beta,Alpha"},
        {G::NoGroup, S::SortByName, D::SortAsc, ":-,Alpha,beta,gamma,笔记"},
        {G::NoGroup, S::SortByName, D::SortDesc, ":笔记,gamma,beta,Alpha,-"},
        {G::NoGroup, S::SortByCreateDate, D::SortDesc, ":beta,笔记,-,Alpha,gamma"},
        {G::NoGroup, S::SortByCreateDate, D::SortAsc, ":gamma,Alpha,-,笔记,beta"},
        {G::NoGroup, S::NoSort, D::SortDesc, ":beta,笔记,Alpha,-,gamma"},
        // Groups stand in the order of their first note; equal names share a
        // group, names differing in case do not; no category, no header.
        {G::GroupByCategory, S::SortByUpdateDate, D::SortDesc, "home:beta|工作:笔记,-|:Alpha|Home:gamma"},
        {G::GroupByCategory, S::SortByName, D::SortAsc, "home:beta|工作:-,笔记|:Alpha|Home:gamma"},
        {G::GroupByCategory, S::SortByCreateDate, D::SortAsc, "home:beta|工作:-,笔记|:Alpha|Home:gamma"},
        {G::GroupByDate, S::SortByUpdateDate, D::SortDesc, "本月:beta,Alpha|上月:笔记|更早:-,gamma"},
        {G::GroupByDate, S::SortByUpdateDate, D::SortAsc, "本月:beta,Alpha|上月:笔记|更早:gamma,-"},
        {G::GroupByDate, S::SortByName, D::SortDesc, "本月:beta,Alpha|上月:笔记|更早:gamma,-"},
        {G::GroupByDate, S::NoSort, D::SortAsc, "本月:beta,Alpha|上月:笔记|更早:-,gamma"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.stored["MainGroup"] = static_cast<int>(c.group);
        f.stored["MainSort"] = static_cast<int>(c.sort);
        f.stored["MainSortTo"] = static_cast<int>(c.dir);
        TNoteListManager& m = f.make();
        NoteSet set;
        m.SetNoteListSource(set.source);
        EXPECT_EQ(layout(m).toStdString(), c.expected)
            << "group " << int(c.group) << " sort " << int(c.sort) << " dir " << int(c.dir);
        EXPECT_EQ(f.refreshes, 1);
    }
}

TEST(NoteListManager, NewSortTypeStartsDescendingAndChoicesAreStored)
{
    Fixture f;
    f.stored["MainSortTo"] = 1; // ascending by update date
    TNoteListManager& m = f.make();
    NoteSet set;
    m.SetNoteListSource(set.source);
    EXPECT_EQ(layout(m), QStringLiteral(":gamma,-,笔记,beta,Alpha"));

    // The sort menu sets the type first, then the direction.
    m.SetNotelistSortType(TNoteListSortType::SortByName);
    EXPECT_EQ(m.NotelistSortDirect(), TNoteListSortDirection::SortDesc);
    EXPECT_EQ(layout(m), QStringLiteral(":笔记,gamma,beta,Alpha,-"));
    m.SetNotelistSortDirect(TNoteListSortDirection::SortDesc); // same value: nothing
    EXPECT_EQ(f.stored["MainSort"], 1);
    EXPECT_EQ(f.stored["MainSortTo"], 0);
    m.SetNoteListDisplayMode(TNoteListDisplayMode::DisplaySummary);
    m.SetNotelistGroupType(TNoteListGroupType::GroupByDate);

    // The next start shows the same order and mode.
    auto stored = f.stored;
    Fixture g;
    g.stored = stored;
    TNoteListManager& m2 = g.make();
    m2.SetNoteListSource(set.source);
    EXPECT_EQ(m2.NoteListDisplayMode(), TNoteListDisplayMode::DisplaySummary);
    EXPECT_EQ(layout(m2), layout(m));
    EXPECT_EQ(layout(m2), QStringLiteral("本月:beta,Alpha|上月:笔记|更早:gamma,-"));

    // Values out of range in the settings fall back to the defaults.
    Fixture h;
    h.stored = {{"MainGroup", 7}, {"MainSort", -1}, {"MainSortTo", 9}, {"MainDisplayMode", 3}};
    TNoteListManager& m3 = h.make();
    EXPECT_EQ(m3.NotelistGroupType(), TNoteListGroupType::NoGroup);
    EXPECT_EQ(m3.NotelistSortType(), TNoteListSortType::SortByUpdateDate);
    EXPECT_EQ(m3.NotelistSortDirect(), TNoteListSortDirection::SortDesc);
}

TEST(NoteListManager, DateGroupsFollowTheClockAcrossMonthEnds)
{
    struct Case {
        QDateTime now;
        QDateTime updated;
        const char* group;
    };
    const Case cases[] = {
        {local(2026, 12, 14), local(2026, 12, 1, 0), "本月"},
        {local(2026, 12, 14), local(2026, 11, 30, 23), "上月"},
        {local(2026, 12, 14), local(2025, 12, 14), "更早"}, // same month, last year
        {local(2027, 1, 3), local(2026, 12, 31, 23), "上月"}, // December before a January
        {local(2027, 1, 3), local(2026, 11, 30), "更早"},
        {local(2026, 12, 14), local(2027, 1, 2), "更早"}, // ahead of the clock
    };
    for (const Case& c : cases) {
        Fixture f;
        f.now = c.now;
        f.stored["MainGroup"] = 2;
        TNoteListManager& m = f.make();
        auto src = std::make_shared<TNoteListSource>(QStringLiteral("s"));
        src->AddNote(note(QStringLiteral("n"), c.updated, c.updated));
        m.SetNoteListSource(src);
        ASSERT_EQ(m.GroupCount(), 3);
        EXPECT_EQ(m.GetListGroupItemByKey(QString::fromUtf8(c.group))->Notes().size(), 1u)
            << c.now.toString(Qt::ISODate).toStdString() << " " << c.updated.toString(Qt::ISODate).toStdString();
    }

    // The process keeps running past midnight of the month's end: the next
    // regroup (a new binding) uses the new month.
    Fixture f;
    f.now = local(2026, 12, 31, 23);
    f.stored["MainGroup"] = 2;
    TNoteListManager& m = f.make();
    NoteSet set;
    m.SetNoteListSource(set.source);
    EXPECT_EQ(layout(m), QStringLiteral("本月:beta,Alpha|上月:笔记|更早:-,gamma"));
    f.now = local(2027, 1, 1, 0);
    auto other = std::make_shared<TNoteListSource>(QStringLiteral("other"));
    m.SetNoteListSource(other);
    m.SetNoteListSource(set.source);
    EXPECT_EQ(layout(m), QStringLiteral("本月:|上月:beta,Alpha|更早:笔记,-,gamma"));
    EXPECT_EQ(m.CurrentMonth(), QDate(2027, 1, 1));

    // A note arriving after the month changed regroups every note, not just itself.
    f.now = local(2027, 2, 1, 0);
    set.add(note(QStringLiteral("new"), f.now, f.now));
    EXPECT_EQ(layout(m), QStringLiteral("本月:new|上月:|更早:beta,Alpha,笔记,-,gamma"));
}

TEST(NoteListManager, EmptySourcesAndTheReservedGroup)
{
    Fixture f;
    TNoteListManager& m = f.make();
    auto src = std::make_shared<TNoteListSource>(QStringLiteral("empty"));
    m.SetNoteListSource(src);
    EXPECT_EQ(m.GroupCount(), 0);
    src->AddNote(note(QStringLiteral("first"), local(2026, 12, 1), local(2026, 12, 1)));
    EXPECT_EQ(layout(m), QStringLiteral(":first"));
    EXPECT_EQ(f.updates, 1);

    // Removing a note no group holds changes nothing and asks for no rebuild.
    auto stranger = note(QStringLiteral("x"), local(2026, 1, 1), local(2026, 1, 1));
    src->AddNote(stranger);
    m.SetNotelistGroupType(TNoteListGroupType::GroupByDate);
    const int before = f.updates;
    m.DoNoteListNotify(note(QStringLiteral("y"), local(2026, 1, 1), local(2026, 1, 1)), TCollectionChangedAction::caRemoved);
    EXPECT_EQ(f.updates, before);

    // Date groups exist for an empty source.
    m.SetNoteListSource(std::make_shared<TNoteListSource>(QStringLiteral("empty2")));
    EXPECT_EQ(layout(m), QStringLiteral("本月:|上月:|更早:"));

    // Binding the same source again does nothing; unbinding empties the groups.
    const int refreshes = f.refreshes;
    m.SetNoteListSource(m.NoteListSource());
    EXPECT_EQ(f.refreshes, refreshes);
    const auto last = m.NoteListSource();
    m.SetNoteListSource(nullptr);
    EXPECT_EQ(m.GroupCount(), 0);
    EXPECT_EQ(m.LastNoteListSource(), last);
}

TEST(NoteListManager, SearchResultsAreAPlainList)
{
    Fixture f;
    TNoteListManager& m = f.make();
    NoteSet set;
    m.SetNoteListSource(set.source);
    m.SetNoteListSource(nullptr);

    TEntityList<TNote> results;
    results.Add(set.source->GetNotes()[4]);
    results.Add(set.source->GetNotes()[1]);
    m.SetNoteList(&results);
    EXPECT_EQ(layout(m), QStringLiteral(":笔记,gamma"));
    EXPECT_EQ(m.LastNoteListSource(), set.source);

    // Results arriving later go into place.
    results.Add(set.source->GetNotes()[0]);
    EXPECT_EQ(layout(m), QStringLiteral(":beta,笔记,gamma"));

    // Changing the grouping during a search leaves the shown results; it is
    // stored and applies at the next binding.
    m.SetNotelistGroupType(TNoteListGroupType::GroupByDate);
    EXPECT_EQ(layout(m), QStringLiteral(":beta,笔记,gamma"));
    EXPECT_EQ(f.stored["MainGroup"], 2);
    // A result arriving now has no date group to go to: it goes to the oldest.
    results.Add(set.source->GetNotes()[2]);
    EXPECT_EQ(layout(m), QStringLiteral(":beta,笔记,gamma|更早:Alpha"));

    // Binding the same list again regroups it.
    m.SetNoteList(&results);
    EXPECT_EQ(layout(m), QStringLiteral("本月:beta,Alpha|上月:笔记|更早:gamma"));
    m.SetNoteList(nullptr);
    results.Add(set.source->GetNotes()[3]); // no longer followed
    EXPECT_EQ(layout(m), QStringLiteral("本月:beta,Alpha|上月:笔记|更早:gamma"));
}

TEST(NoteListManager, BatchesApplyChangesOnceAtTheirEnd)
{
    Fixture f;
    TNoteListManager& m = f.make();
    NoteSet set;
    m.SetNoteListSource(set.source);
    const int base = f.updates;

    m.BeginUpdate();
    m.BeginUpdate(); // nested
    for (int i = 0; i < 50; ++i)
        set.add(note(QStringLiteral("n%1").arg(i), local(2026, 12, 10, i % 24), local(2026, 12, 1)));
    // Inside the batch: no rebuild, the new notes wait unsorted, the timer runs once.
    EXPECT_EQ(f.updates, base);
    EXPECT_TRUE(f.timer->IsActive());
    EXPECT_EQ(f.timer->Starts, 1);
    auto notes = m.GetGroupItemByIndex(0)->Notes();
    EXPECT_EQ(notes[5]->GetName(), QStringLiteral("n0"));

    // A removal inside the batch takes the note out of its group at once.
    const TNotePtr gone = set.source->GetNotes()[0];
    set.source->RemoveNote(gone.get());
    EXPECT_EQ(layout(m).indexOf(QStringLiteral("beta")), -1);
    EXPECT_EQ(f.updates, base);

    // The tick sorts the touched groups and rebuilds once; the batch goes on.
    f.timer->Tick();
    EXPECT_EQ(f.updates, base + 1);
    EXPECT_FALSE(f.timer->IsActive());
    notes = m.GetGroupItemByIndex(0)->Notes();
    EXPECT_EQ(notes[0]->GetName(), QStringLiteral("n23"));

    set.add(note(QStringLiteral("late"), local(2026, 12, 12, 23), local(2026, 12, 1)));
    m.EndUpdate();
    EXPECT_EQ(f.updates, base + 1); // still inside the outer batch
    m.EndUpdate();
    EXPECT_EQ(f.updates, base + 2);
    EXPECT_EQ(m.GetGroupItemByIndex(0)->Notes()[0]->GetName(), QStringLiteral("late"));
    EXPECT_FALSE(m.IsBatchUpdating());

    // Outside a batch a change rebuilds at once.
    set.add(note(QStringLiteral("now"), local(2026, 12, 13), local(2026, 12, 1)));
    EXPECT_EQ(f.updates, base + 3);
    EXPECT_EQ(m.GetGroupItemByIndex(0)->Notes()[0]->GetName(), QStringLiteral("now"));
}

// A note of the list moved to another category (dragged onto the tree) or
// updated into another month: it stands under its new group at once, in that
// group's order, not under its old header until the list is rebuilt.
TEST(NoteListManager, AChangedNoteMovesToTheGroupItBelongsToNow)
{
    using G = TNoteListGroupType;
    Fixture f;
    f.stored["MainGroup"] = static_cast<int>(G::GroupByCategory);
    f.stored["MainSort"] = static_cast<int>(TNoteListSortType::SortByName);
    f.stored["MainSortTo"] = static_cast<int>(TNoteListSortDirection::SortAsc);
    TNoteListManager& m = f.make();
    NoteSet set;
    m.SetNoteListSource(set.source);
    ASSERT_EQ(layout(m).toStdString(), "home:beta|工作:-,笔记|:Alpha|Home:gamma");
    const TNotePtr beta = set.source->GetNotes()[0];
    const TNotePtr alpha = set.source->GetNotes()[2];

    // Unchanged, or not in the list: nothing moves.
    EXPECT_FALSE(m.RegroupNote(beta));
    EXPECT_FALSE(m.RegroupNote(note(QStringLiteral("elsewhere"), local(2026, 12, 1), local(2026, 12, 1), set.Home)));
    beta->SetCategory(set.work);
    EXPECT_TRUE(m.RegroupNote(beta));
    // Its old group holds no note and shows no header.
    EXPECT_EQ(layout(m).toStdString(), "home:|工作:-,beta,笔记|:Alpha|Home:gamma");
    alpha->SetCategory(set.Home);
    EXPECT_TRUE(m.RegroupNote(alpha));
    EXPECT_EQ(layout(m).toStdString(), "home:|工作:-,beta,笔记|:|Home:Alpha,gamma");
    EXPECT_EQ(TNoteListRowTable(m, false).Count(), 7);

    // Inside a batch the group is sorted at its end.
    m.BeginUpdate();
    set.source->GetNotes()[4]->SetCategory(set.work2);
    EXPECT_TRUE(m.RegroupNote(set.source->GetNotes()[4]));
    EXPECT_EQ(layout(m).toStdString(), "home:|工作:-,beta,笔记,gamma|:|Home:Alpha");
    m.EndUpdate();
    EXPECT_EQ(layout(m).toStdString(), "home:|工作:-,beta,gamma,笔记|:|Home:Alpha");

    // By month: a note updated now leaves "更早".
    m.SetNotelistGroupType(G::GroupByDate);
    ASSERT_EQ(layout(m).toStdString(), "本月:Alpha,beta|上月:笔记|更早:-,gamma");
    const TNotePtr gamma = set.source->GetNotes()[4];
    gamma->SetUpdatedTime(f.now.toUTC());
    EXPECT_TRUE(m.RegroupNote(gamma));
    EXPECT_EQ(layout(m).toStdString(), "本月:Alpha,beta,gamma|上月:笔记|更早:-");

    // Ungrouped, there is no other group to go to.
    m.SetNotelistGroupType(G::NoGroup);
    alpha->SetCategory(set.home);
    EXPECT_FALSE(m.RegroupNote(alpha));
}

// Switching back to a list orders it as a fresh window would, whatever
// changed while another list was shown.
TEST(NoteListManager, AListShownAgainIsOrderedAsAfresh)
{
    using G = TNoteListGroupType;
    using S = TNoteListSortType;
    struct Setup {
        G group;
        S sort;
        TNoteListSortDirection dir;
    };
    const Setup setups[] = {
        {G::NoGroup, S::SortByUpdateDate, TNoteListSortDirection::SortDesc},
        {G::GroupByDate, S::SortByUpdateDate, TNoteListSortDirection::SortDesc},
        {G::NoGroup, S::SortByCreateDate, TNoteListSortDirection::SortAsc},
        {G::GroupByDate, S::NoSort, TNoteListSortDirection::SortDesc},
    };
    struct Change {
        const char* what;
        std::function<void(Fixture&, NoteSet&)> apply;
    };
    const auto named = [](NoteSet& s, const char* name) {
        for (const TNotePtr& n : s.source->GetNotes()) {
            if (n->GetName() == QString::fromUtf8(name))
                return n;
        }
        return TNotePtr();
    };
    const Change changes[] = {
        {"nothing", [](Fixture&, NoteSet&) {}},
        {"the oldest note edited", [&](Fixture&, NoteSet& s) { named(s, "gamma")->SetUpdatedTime(local(2026, 12, 13).toUTC()); }},
        {"a note stamped as modified", [&](Fixture& f, NoteSet& s) {
             named(s, "gamma")->Modified();
             f.now = QDateTime::currentDateTime();
         }},
        {"a creation time changed", [&](Fixture&, NoteSet& s) { named(s, "Alpha")->SetCreatedTime(local(2026, 2, 1).toUTC()); }},
        {"a note added", [](Fixture&, NoteSet& s) { s.add(note(QStringLiteral("new"), local(2026, 10, 1), local(2023, 1, 1))); }},
        {"a note removed", [&](Fixture&, NoteSet& s) { s.source->RemoveNote(named(s, "beta").get()); }},
        {"a new month", [](Fixture& f, NoteSet&) { f.now = local(2027, 1, 2); }},
        {"another direction chosen", [](Fixture& f, NoteSet&) {
             f.manager->SetNotelistSortDirect(f.manager->NotelistSortDirect() == TNoteListSortDirection::SortAsc
                                                  ? TNoteListSortDirection::SortDesc
                                                  : TNoteListSortDirection::SortAsc);
         }},
    };
    for (const Setup& setup : setups) {
        for (const Change& c : changes) {
            const QString where = QStringLiteral("%1/%2/%3, %4")
                                      .arg(static_cast<int>(setup.group))
                                      .arg(static_cast<int>(setup.sort))
                                      .arg(static_cast<int>(setup.dir))
                                      .arg(QString::fromUtf8(c.what));
            Fixture f;
            f.stored["MainGroup"] = static_cast<int>(setup.group);
            f.stored["MainSort"] = static_cast<int>(setup.sort);
            f.stored["MainSortTo"] = static_cast<int>(setup.dir);
            TNoteListManager& m = f.make();
            NoteSet shown, other;
            m.SetNoteListSource(shown.source);
            m.SetNoteListSource(other.source);
            c.apply(f, shown);
            m.SetNoteListSource(shown.source);

            Fixture fresh;
            fresh.stored = f.stored;
            fresh.now = f.now;
            fresh.make().SetNoteListSource(shown.source);
            EXPECT_EQ(layout(m), layout(*fresh.manager)) << where.toStdString();
        }
    }
}

TEST(NoteListManager, RegroupDuringABatchHoldsItsNotes)
{
    Fixture f;
    f.stored["MainGroup"] = 1;
    TNoteListManager& m = f.make();
    NoteSet set;
    m.SetNoteListSource(set.source);

    m.BeginUpdate();
    std::weak_ptr<TNote> watched;
    {
        auto n = note(QStringLiteral("temp"), local(2026, 12, 9), local(2026, 12, 9), set.work);
        watched = n;
        set.add(n);
    }
    // The grouping changes while the batch waits: the pending groups are
    // dropped with the old grouping.
    m.SetNotelistGroupType(TNoteListGroupType::GroupByDate);
    // The note leaves the source and the store drops it; the list still holds it
    // until it is regrouped.
    set.source->RemoveNote(watched.lock().get());
    set.add(note(QStringLiteral("more"), local(2026, 12, 8), local(2026, 12, 8), set.home));
    f.timer->Tick();
    m.EndUpdate();
    EXPECT_EQ(layout(m), QStringLiteral("本月:more,beta,Alpha|上月:笔记|更早:-,gamma"));
    EXPECT_TRUE(watched.expired());
}

TEST(NoteListRows, HeadersNotesHeightsAndTexts)
{
    Fixture f;
    f.stored["MainGroup"] = 2;
    TNoteListManager& m = f.make();
    NoteSet set;
    m.SetNoteListSource(set.source);
    // Empty date groups get no header.
    f.now = local(2027, 3, 1);
    m.SetNotelistGroupType(TNoteListGroupType::NoGroup);
    m.SetNotelistGroupType(TNoteListGroupType::GroupByDate);
    QStringList shape;
    for (const TNoteListRow& r : BuildNoteListRows(m, false))
        shape << QStringLiteral("%1/%2/%3").arg(r.Type).arg(r.Height).arg(*r.Style);
    EXPECT_EQ(shape.join(QLatin1Char(' ')),
              QStringLiteral("0/20/ListboxItemGroupStyle 1/60/ListBoxItem1Style1 1/60/ListBoxItem1Style1 "
                             "1/60/ListBoxItem1Style1 1/60/ListBoxItem1Style1 1/60/ListBoxItem1Style1"));
    EXPECT_EQ(NoteListGroupText(*BuildNoteListRows(m, false)[0].Group), QStringLiteral("  更早"));

    // The reserved group has no header; search results and summary rows have their styles.
    m.SetNotelistGroupType(TNoteListGroupType::NoGroup);
    auto search = BuildNoteListRows(m, true);
    ASSERT_EQ(search.size(), 5u);
    EXPECT_EQ(*search[0].Style, kSearchResultRowStyle);
    m.SetNoteListDisplayMode(TNoteListDisplayMode::DisplaySummary);
    auto summary = BuildNoteListRows(m, true);
    EXPECT_EQ(summary[0].Height, 80);
    EXPECT_EQ(*summary[0].Style, kSummaryRowStyle);
    EXPECT_EQ(NoteListSmallChange(TNoteListDisplayMode::DisplaySummary), 80);
    EXPECT_EQ(NoteListSmallChange(TNoteListDisplayMode::DisplayNormal), 60);

    auto n = note(QStringLiteral("n"), local(2026, 12, 3, 9), local(2026, 12, 3));
    EXPECT_EQ(NoteListDateText(*n, TNoteListDisplayMode::DisplayNormal), QStringLiteral("2026-12-03 09:00:00"));
    EXPECT_EQ(NoteListDateText(*n, TNoteListDisplayMode::DisplaySummary), QStringLiteral("2026-12-03"));
    struct Case {
        QString summary;
        QString shown;
    };
    const QString sixty = QString(60, QLatin1Char('x'));
    const Case cases[] = {
        {QStringLiteral("one\r\ntwo\nthree"), QStringLiteral("onetwothree")},
        {QString(64, QChar(0x4E2D)), QString(64, QChar(0x4E2D))},
        {QString(70, QLatin1Char('a')), QString(64, QLatin1Char('a'))},
        {sixty + QStringLiteral("\r\n\r\nabcdef"), sixty + QStringLiteral("abcd")},
        // A character outside the basic plane is not cut in half.
        {QString(63, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F600") + QStringLiteral("b"), QString(63, QLatin1Char('a'))},
    };
    for (const Case& c : cases) {
        n->SetContentSummary(c.summary);
        EXPECT_EQ(NoteListSummaryText(*n), c.shown) << c.summary.toStdString();
    }
}

// The row table the list box asks row by row shows exactly the rows built at
// once, whatever the grouping, display and search mode.
TEST(NoteListRows, TheRowTableShowsTheSameRows)
{
    for (int group : {0, 1, 2})
    for (int display : {0, 1})
    for (bool search : {false, true}) {
        Fixture f;
        f.stored["MainGroup"] = group;
        f.stored["MainDisplayMode"] = display;
        TNoteListManager& m = f.make();
        NoteSet set;
        m.SetNoteListSource(set.source);
        const auto rows = BuildNoteListRows(m, search);
        const TNoteListRowTable table(m, search);
        const std::string where = "group " + std::to_string(group) + " display " + std::to_string(display)
                                  + (search ? " search" : "");
        ASSERT_EQ(table.Count(), static_cast<int>(rows.size())) << where;
        int notes = 0;
        // Backwards too, so a look-up does not only ever go forward.
        for (int r : {0, 1, 2, 3, 4, 5, 6, 7, 8, 7, 6, 5, 4, 3, 2, 1, 0}) {
            if (r >= table.Count())
                continue;
            const TNoteListRow& row = rows[static_cast<size_t>(r)];
            EXPECT_EQ(table.Type(r), row.Type) << where << " row " << r;
            EXPECT_EQ(table.Height(r), row.Height) << where << " row " << r;
            EXPECT_EQ(table.Style(r), *row.Style) << where << " row " << r;
            if (row.Type == nlrNote) {
                ASSERT_NE(table.Note(r), nullptr);
                EXPECT_EQ(table.Note(r), row.Note) << where << " row " << r;
                EXPECT_EQ(table.RowOf(row.Note), r) << where;
            } else {
                EXPECT_EQ(table.Note(r), nullptr);
                EXPECT_EQ(table.Group(r), row.Group) << where << " row " << r;
                EXPECT_EQ(table.RowOfGroup(row.Group.get()), r) << where;
            }
        }
        table.ForEachNote([&](int r, const TNote* n) {
            ++notes;
            EXPECT_EQ(rows[static_cast<size_t>(r)].Note, n) << where;
        });
        EXPECT_EQ(notes, table.NoteCount()) << where;
        EXPECT_EQ(table.Note(table.Count()), nullptr);
        EXPECT_EQ(table.Note(-1), nullptr);
    }
}

// Rows built before a change keep showing, and holding, the notes they were
// built from until new rows are built; the manager's own groups move on.
TEST(NoteListRows, RowsBuiltBeforeAChangeKeepTheirNotes)
{
    struct Case {
        const char* change;
        std::function<void(TNoteListManager&, NoteSet&)> apply;
        const char* after; // the new rows' names
    };
    const Case cases[] = {
        {"a note added in a batch", [](TNoteListManager&, NoteSet& s) {
             s.add(note(QStringLiteral("new"), local(2026, 12, 13), local(2026, 12, 13)));
         }, "Alpha,beta,gamma,new,笔记,-"},
        {"a note removed by the store", [](TNoteListManager&, NoteSet& s) {
             s.source->RemoveNote(s.source->GetNotes()[0].get());
         }, "Alpha,gamma,笔记,-"},
        {"a resort at the batch tick", [](TNoteListManager& m, NoteSet& s) {
             s.add(note(QStringLiteral("new"), local(2026, 12, 13), local(2026, 12, 13)));
             m.Resort();
         }, "Alpha,beta,gamma,new,笔记,-"},
        {"another sort", [](TNoteListManager& m, NoteSet&) { m.SetNotelistSortType(TNoteListSortType::SortByName); },
         "Alpha,beta,gamma,笔记,-"},
        {"another grouping", [](TNoteListManager& m, NoteSet&) {
             m.SetNotelistGroupType(TNoteListGroupType::GroupByDate);
         }, "Alpha,beta,gamma,笔记,-"},
    };
    const auto names = [](const TNoteListRowTable& t) {
        QStringList out;
        t.ForEachNote([&](int, const TNote* n) { out << (n->GetName().isEmpty() ? QStringLiteral("-") : n->GetName()); });
        return out;
    };
    for (const Case& c : cases) {
        Fixture f;
        TNoteListManager& m = f.make();
        auto set = std::make_unique<NoteSet>();
        m.SetNoteListSource(set->source);
        std::weak_ptr<TNote> first = set->source->GetNotes()[0];
        auto shown = std::make_unique<TNoteListRowTable>(m, false);
        const QStringList before = names(*shown);

        m.BeginUpdate();
        c.apply(m, *set);
        EXPECT_EQ(names(*shown), before) << c.change;
        // The note set lets go of its notes (the removed one is then held by
        // the rows alone): the rows still hold theirs.
        set.reset();
        ASSERT_FALSE(first.expired()) << c.change;
        EXPECT_EQ(shown->Note(shown->RowOf(first.lock().get())), first.lock().get()) << c.change;

        QStringList now = names(TNoteListRowTable(m, false));
        QStringList expected = QString::fromUtf8(c.after).split(QLatin1Char(','));
        now.sort();
        expected.sort();
        EXPECT_EQ(now, expected) << c.change;
        m.EndUpdate();
        shown.reset();
        m.SetNoteListSource(nullptr);
        m.ForgetLastNoteListSource();
        EXPECT_TRUE(first.expired()) << c.change;
    }
}

// Rows may outlive the binding they were built from (the window rebuilds
// later, or not at all before it closes): every note they show stays valid
// however the manager moves on and whatever the lists let go of afterwards,
// and goes once the rows go.
TEST(NoteListRows, RowsKeepTheirNotesAfterTheManagerMovesOn)
{
    using Tables = std::vector<std::unique_ptr<TNoteListRowTable>>;
    struct Case {
        const char* what;
        bool results; // rows of search results rather than of a source
        std::function<void(std::unique_ptr<TNoteListManager>&, NoteSet&, Tables&)> moveOn;
    };
    const auto other = std::make_shared<TNoteListSource>(QStringLiteral("other"));
    const Case cases[] = {
        {"another source bound", false, [&](auto& m, NoteSet&, Tables&) { m->SetNoteListSource(other); }},
        {"the source unbound", false, [](auto& m, NoteSet&, Tables&) { m->SetNoteListSource(nullptr); }},
        {"the manager gone", false, [](auto& m, NoteSet&, Tables&) { m.reset(); }},
        {"another grouping", false, [](auto& m, NoteSet&, Tables&) {
             m->SetNotelistGroupType(TNoteListGroupType::GroupByCategory);
         }},
        {"newer rows came and went", false, [](auto& m, NoteSet& s, Tables& more) {
             auto newer = std::make_unique<TNoteListRowTable>(*m, false);
             s.source->RemoveNote(s.source->GetNotes()[1].get());
             newer.reset();
             more.push_back(std::make_unique<TNoteListRowTable>(*m, false));
             s.source->RemoveNote(s.source->GetNotes()[0].get());
             more.push_back(std::make_unique<TNoteListRowTable>(*m, false));
         }},
        {"search results, then a source", true, [&](auto& m, NoteSet&, Tables&) {
             m->SetNoteListSource(other);
             m->SetNoteList(nullptr);
         }},
        {"search results unbound", true, [](auto& m, NoteSet&, Tables&) { m->SetNoteList(nullptr); }},
    };
    const auto names = [](const TNoteListRowTable& t) {
        QStringList out;
        t.ForEachNote([&](int, const TNote* n) { out << n->GetName(); });
        return out;
    };
    for (const Case& c : cases) {
        Fixture f;
        f.make();
        auto set = std::make_unique<NoteSet>();
        auto results = std::make_unique<TEntityList<TNote>>();
        std::vector<std::weak_ptr<TNote>> notes;
        for (const TNotePtr& n : set->source->GetNotes()) {
            notes.push_back(n);
            results->Add(n);
        }
        if (c.results)
            f.manager->SetNoteList(results.get());
        else
            f.manager->SetNoteListSource(set->source);
        auto shown = std::make_unique<TNoteListRowTable>(*f.manager, false);
        const QStringList before = names(*shown);
        ASSERT_EQ(before.size(), 5) << c.what;

        Tables more;
        c.moveOn(f.manager, *set, more);
        // Every list lets go of every note: the rows alone are left to hold them.
        while (!set->source->GetNotes().IsEmpty())
            set->source->RemoveNote(set->source->GetNotes()[0].get());
        results.reset();
        set.reset();
        for (const auto& n : notes)
            EXPECT_FALSE(n.expired()) << c.what;
        EXPECT_EQ(names(*shown), before) << c.what;
        for (int r = 0; r < shown->Count(); ++r) {
            if (TNote* n = shown->Note(r)) {
                EXPECT_EQ(shown->RowOf(n), r) << c.what;
            }
        }

        shown.reset();
        more.clear();
        f.manager.reset();
        for (const auto& n : notes)
            EXPECT_TRUE(n.expired()) << c.what;
    }
}

// A switch to a source also unbinds the plain list: with none bound, the rows
// are built once, not twice.
TEST(NoteListManager, BindingASourceBuildsTheRowsOnce)
{
    Fixture f;
    TNoteListManager& m = f.make();
    NoteSet set;
    m.SetNoteListSource(set.source);
    m.SetNoteList(nullptr);
    EXPECT_EQ(f.refreshes, 1);
    TEntityList<TNote> results;
    m.SetNoteList(&results);
    m.SetNoteList(nullptr);
    EXPECT_EQ(f.refreshes, 3);
}
