#include "notelistmanager.h"

#include "model/comparers.h"
#include "model/models.h"
#include "model/settings.h"

#include <QTimer>

#include <algorithm>
#include <cstring>

namespace qx {

const QString TNoteListManager::NoGroupKey = QStringLiteral("{7C1E5A90-3B2D-4F61-9A8E-0D4C2B6E1F35}#no-group#!~^|");
const QString TNoteListManager::ThisMonthName = QStringLiteral("本月");
const QString TNoteListManager::LastMonthName = QStringLiteral("上月");
const QString TNoteListManager::EarlierName = QStringLiteral("更早");

namespace {

class TQtBatchTimer : public INoteListBatchTimer {
public:
    explicit TQtBatchTimer(int intervalMs)
    {
        fTimer.setInterval(intervalMs);
        QObject::connect(&fTimer, &QTimer::timeout, [this] {
            if (OnTimeout)
                OnTimeout();
        });
    }
    void Start() override
    {
        if (!fTimer.isActive())
            fTimer.start();
    }
    void Stop() override { fTimer.stop(); }
    bool IsActive() const override { return fTimer.isActive(); }

private:
    QTimer fTimer;
};

template <typename E>
E ordinal(int value, int last)
{
    // A stored value out of range (a hand-edited or newer settings file)
    // falls back to the default rather than to an order the menus cannot show.
    return static_cast<E>(value >= 0 && value <= last ? value : 0);
}

qint64 msOf(const QDateTime& t)
{
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

// Sized once and filled without a capacity check per note: lists of ten
// thousand notes are copied at every switch.
void pointersOf(const TEntityList<TNote>& notes, TNoteListGroupItem::TNotes& into)
{
    into.resize(static_cast<size_t>(notes.Count()));
    std::transform(notes.begin(), notes.end(), into.begin(), [](const TNotePtr& n) { return n.get(); });
}

// Notes a bound list let go of while lists shared before may still show them.
// Each share holds the bucket that was current when it was made, and a bucket
// holds every later one: a share keeps every note let go of after it was
// made, and a bucket no share reaches any more goes, with its notes.
struct TKeptNotes {
    std::vector<TNotePtr> Notes;
    std::shared_ptr<TKeptNotes> Next;

    TKeptNotes() = default;
    TKeptNotes(const TKeptNotes&) = delete;
    TKeptNotes& operator=(const TKeptNotes&) = delete;
    ~TKeptNotes()
    {
        // A long chain goes one bucket at a time rather than by recursion.
        std::shared_ptr<TKeptNotes> next = std::move(Next);
        while (next && next.use_count() == 1)
            next = std::move(next->Next);
    }
};

} // namespace

// Keeps the notes of one bound list alive for the group lists made from it,
// however long those lists are shared: a live source holds its notes while
// they are in it, and the keeper follows it to keep those it lets go of; a
// plain list (search results) may be freed by its owner once unbound, so its
// notes are held one by one.
class TNoteListKeeper : public std::enable_shared_from_this<TNoteListKeeper> {
public:
    static std::shared_ptr<TNoteListKeeper> ForSource(const INoteListSourcePtr& source)
    {
        std::shared_ptr<TNoteListKeeper> k(new TNoteListKeeper);
        k->fSource = source;
        std::weak_ptr<TNoteListKeeper> weak = k;
        k->fSubscription = source->GetNotes().OnChanged().Add(
            [weak](TEntityList<TNote>&, const TNotePtr& note, TCollectionChangedAction action) {
                // Handlers run from a copy of the handler list: the keeper
                // may have gone during this very change.
                if (const std::shared_ptr<TNoteListKeeper> self = weak.lock())
                    self->Left(note, action);
            });
        return k;
    }
    static std::shared_ptr<TNoteListKeeper> ForList(const TEntityList<TNote>& list)
    {
        std::shared_ptr<TNoteListKeeper> k(new TNoteListKeeper);
        k->fHeld.assign(list.begin(), list.end());
        return k;
    }
    ~TNoteListKeeper()
    {
        if (fSource)
            fSource->GetNotes().OnChanged().Remove(fSubscription);
    }
    TNoteListKeeper(const TNoteListKeeper&) = delete;
    TNoteListKeeper& operator=(const TNoteListKeeper&) = delete;

    // A note joining a plain list (a source holds its own).
    void Hold(const TNotePtr& note)
    {
        if (!fSource && note)
            fHeld.push_back(note);
    }

    std::shared_ptr<const void> Share()
    {
        // Notes let go of before this share are in no list it shares.
        if (!fTail->Notes.empty()) {
            auto next = std::make_shared<TKeptNotes>();
            fTail->Next = next;
            fTail = std::move(next);
        }
        struct TShare {
            std::shared_ptr<TNoteListKeeper> Keeper;
            std::shared_ptr<TKeptNotes> Kept;
        };
        return std::make_shared<TShare>(TShare{shared_from_this(), fTail});
    }

private:
    TNoteListKeeper() = default;

    void Left(const TNotePtr& note, TCollectionChangedAction action)
    {
        if (!note || (action != TCollectionChangedAction::caRemoved && action != TCollectionChangedAction::caExtracted &&
                      action != TCollectionChangedAction::caReplaced))
            return;
        // Only a share reaches the tail besides the keeper: with none, no
        // shared list can show the note.
        if (fTail.use_count() > 1)
            fTail->Notes.push_back(note);
    }

    INoteListSourcePtr fSource;
    EventHandlerId fSubscription = 0;
    std::vector<TNotePtr> fHeld;
    std::shared_ptr<TKeptNotes> fTail = std::make_shared<TKeptNotes>();
};

std::unique_ptr<INoteListBatchTimer> CreateNoteListBatchTimer(int intervalMs)
{
    return std::make_unique<TQtBatchTimer>(intervalMs);
}

TNoteListChoices SystemSettingsNoteListChoices()
{
    auto field = [](const char* name) -> int* {
        TSystemSettings& s = SystemSettings();
        if (std::strcmp(name, "MainGroup") == 0)
            return &s.MainGroupType;
        if (std::strcmp(name, "MainDisplayMode") == 0)
            return &s.MainDisplayMode;
        if (std::strcmp(name, "MainSort") == 0)
            return &s.MainSortType;
        if (std::strcmp(name, "MainSortTo") == 0)
            return &s.MainSortDirection;
        return nullptr;
    };
    TNoteListChoices c;
    c.Read = [field](const char* name) {
        int* f = field(name);
        return f ? *f : 0;
    };
    c.Write = [field](const char* name, int value) {
        if (int* f = field(name))
            *f = value;
    };
    return c;
}

TNoteListManager::TNoteListManager(TNoteListChoices choices, std::unique_ptr<INoteListBatchTimer> timer, TClock clock)
    : fChoices(std::move(choices)), fTimer(timer ? std::move(timer) : CreateNoteListBatchTimer()),
      fClock(clock ? std::move(clock) : TClock([] { return QDateTime::currentDateTime(); }))
{
    fTimer->OnTimeout = [this] { OnTimerTick(); };
    fGroupType = ordinal<TNoteListGroupType>(fChoices.Read("MainGroup"), 2);
    fSortType = ordinal<TNoteListSortType>(fChoices.Read("MainSort"), 3);
    fDisplayMode = ordinal<TNoteListDisplayMode>(fChoices.Read("MainDisplayMode"), 1);
    fSortDirect = ordinal<TNoteListSortDirection>(fChoices.Read("MainSortTo"), 1);
    UpdateComparer();
    ComputeMonth();
}

TNoteListManager::~TNoteListManager()
{
    fTimer->OnTimeout = nullptr;
    Unsubscribe();
    ClearGroups();
}

TNoteListGroupItemPtr TNoteListManager::GetGroupItemByIndex(int index) const
{
    if (index < 0 || index >= GroupCount())
        return nullptr;
    return fGroupDict.value(fGroupList[index]);
}

TNoteListGroupItemPtr TNoteListManager::GetListGroupItemByKey(const QString& key) const
{
    return fGroupDict.value(key);
}

std::vector<TNotePtr> TNoteListManager::AllNotes() const
{
    std::vector<TNotePtr> out;
    for (const QString& key : fGroupList) {
        for (TNote* n : fGroupDict[key]->Notes())
            out.push_back(std::static_pointer_cast<TNote>(n->shared_from_this()));
    }
    return out;
}

std::shared_ptr<const void> TNoteListManager::ShareNotesKeeper() const
{
    return fKeeper ? fKeeper->Share() : nullptr;
}

// --- choices ---

void TNoteListManager::SetNotelistGroupType(TNoteListGroupType value)
{
    if (value == fGroupType)
        return;
    fGroupType = value;
    fChoices.Write("MainGroup", static_cast<int>(value));
    // While a search shows results the rows stay as they are; the new
    // grouping applies at the next binding.
    if (fNoteListSource && fSubscribed == &fNoteListSource->GetNotes()) {
        RegroupNotes(fNoteListSource->GetNotes(), true);
        SortAllGroups();
        NotifyUpdateUI(true);
    }
}

void TNoteListManager::SetNotelistSortType(TNoteListSortType value)
{
    if (value == fSortType)
        return;
    fSortType = value;
    fSortDirect = TNoteListSortDirection::SortDesc;
    fChoices.Write("MainSort", static_cast<int>(value));
    fChoices.Write("MainSortTo", static_cast<int>(TNoteListSortDirection::SortDesc));
    UpdateComparer();
    SortAllGroups();
    NotifyUpdateUI(true);
}

void TNoteListManager::SetNotelistSortDirect(TNoteListSortDirection value)
{
    if (value == fSortDirect)
        return;
    fSortDirect = value;
    fChoices.Write("MainSortTo", static_cast<int>(value));
    UpdateComparer();
    SortAllGroups();
    NotifyUpdateUI(true);
}

void TNoteListManager::SetNoteListDisplayMode(TNoteListDisplayMode value)
{
    if (value == fDisplayMode)
        return;
    fDisplayMode = value;
    fChoices.Write("MainDisplayMode", static_cast<int>(value));
    NotifyUpdateUI(true);
}

// --- binding ---

void TNoteListManager::Subscribe(TEntityList<TNote>& list, const INoteListSourcePtr& source)
{
    Unsubscribe();
    fSubscribed = &list;
    fSubscription = list.OnChanged().Add(
        [this](TEntityList<TNote>&, const TNotePtr& note, TCollectionChangedAction action) { DoNoteListNotify(note, action); });
    // Groups are only ever made from the list followed here.
    fKeeper = source ? TNoteListKeeper::ForSource(source) : TNoteListKeeper::ForList(list);
}

void TNoteListManager::Unsubscribe()
{
    if (fSubscribed) {
        fSubscribed->OnChanged().Remove(fSubscription);
        fSubscribed = nullptr;
        fSubscription = 0;
    }
}

void TNoteListManager::SetNoteListSource(const INoteListSourcePtr& value)
{
    if (value == fNoteListSource)
        return;
    if (value)
        fLastNoteListSource = value;
    if (fNoteListSource && fSubscribed == &fNoteListSource->GetNotes())
        Unsubscribe();
    fNoteListSource = value;
    if (value) {
        Subscribe(value->GetNotes(), value);
        RegroupSource(value->GetNotes());
    } else {
        ClearGroups();
        fKeeper.reset();
    }
    NotifyRefreshUI();
}

void TNoteListManager::SetNoteList(TEntityList<TNote>* value)
{
    // Each binding of a source also unbinds the plain list: when none was
    // bound, the rows just built stand and are not built a second time.
    if (!value && !fNoteList)
        return;
    if (fNoteList && fSubscribed == fNoteList)
        Unsubscribe();
    fNoteList = value;
    if (value) {
        Subscribe(*value, nullptr);
        RegroupNotes(*value, true);
        UpdateComparer();
        SortAllGroups();
    }
    NotifyRefreshUI();
}

// --- groups ---

void TNoteListManager::ClearGroups()
{
    // Groups waiting for a sort belong to the grouping being dropped.
    fSortGroups.clear();
    fGroupDict.clear();
    fGroupList.clear();
}

TNoteListGroupItemPtr TNoteListManager::RegisterGroup(const QString& key, const QString& name, TNoteListGroupType type)
{
    auto g = std::make_shared<TNoteListGroupItem>();
    g->GroupType = type;
    g->GroupName = name == NoGroupKey ? QString() : name;
    fGroupList.append(key);
    fGroupDict.insert(key, g);
    return g;
}

void TNoteListManager::ComputeMonth()
{
    const QDateTime now = fClock();
    const QDate today = now.date();
    const QDate first(today.year(), today.month(), 1);
    fMonthStart = QDateTime(first, QTime(0, 0), now.timeSpec());
    fThisMonthMs = fMonthStart.toMSecsSinceEpoch();
    fLastMonthMs = QDateTime(first.addMonths(-1), QTime(0, 0), now.timeSpec()).toMSecsSinceEpoch();
    fNextMonthMs = QDateTime(first.addMonths(1), QTime(0, 0), now.timeSpec()).toMSecsSinceEpoch();
}

QString TNoteListManager::DateGroupKey(const TNote& note) const
{
    const qint64 t = note.GetUpdatedMSecs();
    if (t >= fThisMonthMs && t < fNextMonthMs)
        return ThisMonthName;
    if (t >= fLastMonthMs && t < fThisMonthMs)
        return LastMonthName;
    // Older months, and times ahead of the clock.
    return EarlierName;
}

void TNoteListManager::RegroupNotes(const TEntityList<TNote>& notes, bool isGroup)
{
    ClearGroups();
    fIsGroup = isGroup;
    switch (fGroupType) {
    case TNoteListGroupType::NoGroup:
        if (!notes.IsEmpty()) {
            pointersOf(notes, RegisterGroup(NoGroupKey, NoGroupKey, TNoteListGroupType::NoGroup)->MutableNotes());
        }
        break;
    case TNoteListGroupType::GroupByCategory: {
        // Groups go by name, but the name is looked up once per category, not
        // once per note; a category's notes usually come one after another,
        // so the previous note's group is tried first.
        QHash<const TCategory*, TNoteListGroupItem*> byCategory;
        const TCategory* lastCategory = nullptr;
        TNoteListGroupItem* last = nullptr;
        for (const TNotePtr& n : notes) {
            const TCategory* c = fIsGroup ? n->GetCategory().get() : nullptr;
            if (!last || c != lastCategory) {
                last = byCategory.value(c);
                if (!last) {
                    const QString key = c ? c->GetName() : NoGroupKey;
                    TNoteListGroupItemPtr g = fGroupDict.value(key);
                    if (!g)
                        g = RegisterGroup(key, key, TNoteListGroupType::GroupByCategory);
                    last = g.get();
                    byCategory.insert(c, last);
                }
                lastCategory = c;
            }
            last->MutableNotes().push_back(n.get());
        }
        break;
    }
    case TNoteListGroupType::GroupByDate: {
        // The month is taken afresh at each regroup, so a list regrouped after
        // a month's end shows the new month's groups.
        ComputeMonth();
        // Fresh groups: nothing shares their lists yet.
        TNoteListGroupItem::TNotes& thisMonth = RegisterGroup(ThisMonthName, ThisMonthName, TNoteListGroupType::GroupByDate)->MutableNotes();
        TNoteListGroupItem::TNotes& lastMonth = RegisterGroup(LastMonthName, LastMonthName, TNoteListGroupType::GroupByDate)->MutableNotes();
        TNoteListGroupItem::TNotes& earlier = RegisterGroup(EarlierName, EarlierName, TNoteListGroupType::GroupByDate)->MutableNotes();
        for (const TNotePtr& n : notes) {
            const qint64 t = n->GetUpdatedMSecs();
            // Same boundaries as DateGroupKey.
            TNoteListGroupItem::TNotes& g = t >= fThisMonthMs && t < fNextMonthMs ? thisMonth
                                            : t >= fLastMonthMs && t < fThisMonthMs ? lastMonth
                                                                                    : earlier;
            g.push_back(n.get());
        }
        break;
    }
    }
}

namespace {

// Orders that follow from the notes' times (and the month) alone.
bool rememberable(TNoteListGroupType group, TNoteListSortType sort)
{
    return group != TNoteListGroupType::GroupByCategory && sort != TNoteListSortType::SortByName;
}

constexpr size_t kRememberedOrders = 4;

} // namespace

void TNoteListManager::RegroupSource(const TEntityList<TNote>& notes)
{
    UpdateComparer();
    if (!rememberable(fGroupType, fSortType)) {
        RegroupNotes(notes, true);
        SortAllGroups();
        return;
    }
    // Taken before any time is read: a change meanwhile makes the order stale.
    const quint64 stamp = TNote::TimesStamp();
    if (fGroupType == TNoteListGroupType::GroupByDate)
        ComputeMonth();
    if (TakeRememberedOrder(notes, stamp))
        return;
    RegroupNotes(notes, true);
    const bool moved = SortAllGroups();
    RememberOrder(notes, stamp, fGroupType == TNoteListGroupType::NoGroup && !moved);
}

bool TNoteListManager::TakeRememberedOrder(const TEntityList<TNote>& notes, quint64 stamp)
{
    const bool byDate = fGroupType == TNoteListGroupType::GroupByDate;
    const auto holds = [&](const TRememberedOrder& o) {
        if (o.Stamp != stamp || o.GroupType != fGroupType || o.SortType != fSortType || o.SortDirect != fSortDirect)
            return false;
        if (byDate && (o.LastMonthMs != fLastMonthMs || o.ThisMonthMs != fThisMonthMs || o.NextMonthMs != fNextMonthMs))
            return false;
        if (o.Bound->size() != static_cast<size_t>(notes.Count()))
            return false;
        auto b = o.Bound->begin();
        for (const TNotePtr& n : notes) {
            if (n.get() != *b++)
                return false;
        }
        return true;
    };
    const auto it = std::find_if(fRememberedOrders.rbegin(), fRememberedOrders.rend(), holds);
    if (it == fRememberedOrders.rend())
        return false;
    ClearGroups();
    fIsGroup = true;
    // The lists are shared, never changed in place: a group copies its list
    // before it changes.
    for (const TRememberedOrder::Group& r : it->Groups) {
        auto g = std::make_shared<TNoteListGroupItem>();
        g->GroupType = r.Type;
        g->GroupName = r.Name;
        g->fNotes = r.Notes;
        fGroupList.append(r.Key);
        fGroupDict.insert(r.Key, std::move(g));
    }
    // The latest used stays longest.
    std::rotate(it.base() - 1, it.base(), fRememberedOrders.end());
    return true;
}

void TNoteListManager::RememberOrder(const TEntityList<TNote>& notes, quint64 stamp, bool groupIsBound)
{
    if (fRememberedOrders.size() >= kRememberedOrders)
        fRememberedOrders.erase(fRememberedOrders.begin());
    TRememberedOrder& o = fRememberedOrders.emplace_back();
    if (groupIsBound && fGroupList.size() == 1) {
        // The one group holds the bound list as it is: shared, not copied
        // (it copies itself before it changes).
        o.Bound = fGroupDict[fGroupList.first()]->fNotes;
    } else {
        auto bound = std::make_shared<TNoteListGroupItem::TNotes>();
        pointersOf(notes, *bound);
        o.Bound = std::move(bound);
    }
    o.Stamp = stamp;
    o.GroupType = fGroupType;
    o.SortType = fSortType;
    o.SortDirect = fSortDirect;
    o.LastMonthMs = fLastMonthMs;
    o.ThisMonthMs = fThisMonthMs;
    o.NextMonthMs = fNextMonthMs;
    for (const QString& key : fGroupList) {
        const TNoteListGroupItemPtr& g = fGroupDict[key];
        o.Groups.push_back({key, g->GroupType, g->GroupName, g->fNotes});
    }
}

QString TNoteListManager::GroupKeyOf(const TNote& note) const
{
    switch (fGroupType) {
    case TNoteListGroupType::NoGroup:
        break;
    case TNoteListGroupType::GroupByCategory:
        if (fIsGroup) {
            if (const TCategoryPtr c = note.GetCategory())
                return c->GetName();
        }
        break;
    case TNoteListGroupType::GroupByDate:
        return DateGroupKey(note);
    }
    return NoGroupKey;
}

TNoteListGroupItemPtr TNoteListManager::AddNoteToGroup(const TNotePtr& note)
{
    TNoteListGroupItemPtr g;
    switch (fGroupType) {
    case TNoteListGroupType::NoGroup:
        g = GetGroupItemByIndex(0);
        if (!g)
            g = RegisterGroup(NoGroupKey, NoGroupKey, TNoteListGroupType::NoGroup);
        break;
    case TNoteListGroupType::GroupByCategory: {
        const QString key = GroupKeyOf(*note);
        g = fGroupDict.value(key);
        if (!g)
            g = RegisterGroup(key, key, TNoteListGroupType::GroupByCategory);
        break;
    }
    case TNoteListGroupType::GroupByDate:
        g = fGroupDict.value(DateGroupKey(*note));
        // The date groups are missing when the grouping changed while a plain
        // list was bound: the note goes to the oldest group, made on demand.
        if (!g)
            g = fGroupDict.value(EarlierName);
        if (!g)
            g = RegisterGroup(EarlierName, EarlierName, TNoteListGroupType::GroupByDate);
        break;
    }
    g->MutableNotes().push_back(note.get());
    return g;
}

bool TNoteListManager::RemoveNoteFromGroups(const TNote* note)
{
    bool found = false;
    for (const QString& key : fGroupList) {
        TNoteListGroupItem& g = *fGroupDict[key];
        const auto& notes = g.Notes();
        const auto it = std::find(notes.begin(), notes.end(), note);
        if (it != notes.end()) {
            const auto at = it - notes.begin();
            auto& changed = g.MutableNotes();
            changed.erase(changed.begin() + at);
            found = true;
        }
    }
    return found;
}

// --- sorting ---

void TNoteListManager::UpdateComparer()
{
    const bool asc = fSortDirect == TNoteListSortDirection::SortAsc;
    switch (fSortType) {
    case TNoteListSortType::SortByUpdateDate:
        fComparer = asc ? &TQxComparers::NoteUpdatedAscComparer() : &TQxComparers::NoteUpdatedDescComparer();
        break;
    case TNoteListSortType::SortByName:
        fComparer = asc ? &TQxComparers::NoteNameAscComparer() : &TQxComparers::NoteNameDescComparer();
        break;
    case TNoteListSortType::SortByCreateDate:
        fComparer = asc ? &TQxComparers::NoteCreatedAscComparer() : &TQxComparers::NoteCreatedDescComparer();
        break;
    case TNoteListSortType::NoSort:
        fComparer = nullptr;
        break;
    }
}

bool TNoteListManager::SortGroup(TNoteListGroupItem& group) const
{
    if (!fComparer)
        return false;
    if (fSortType == TNoteListSortType::SortByUpdateDate || fSortType == TNoteListSortType::SortByCreateDate) {
        // Each note's time is read once, not once per comparison; the notes
        // themselves move only when the group is out of order (a list shown
        // again is usually in order already). Same order as the date
        // comparers: an invalid time counts as 0, ties keep the bound list's
        // order.
        const bool updated = fSortType == TNoteListSortType::SortByUpdateDate;
        const bool asc = fSortDirect == TNoteListSortDirection::SortAsc;
        const TNoteListGroupItem::TNotes& notes = group.Notes();
        const auto timeOf = [updated](const TNote* n) { return updated ? n->GetUpdatedMSecs() : n->GetCreatedMSecs(); };
        // The notes lie all over the heap: each time is asked for a few notes
        // ahead, so the reads overlap instead of waiting one after another
        // (when the bound list was just copied, its notes' times are still
        // in the cache beside their reference counts).
        constexpr size_t kAhead = 8;
        const size_t count = notes.size();
        // A list in order (the usual case: the store keeps notes newest
        // first) is only looked at, nothing written.
        size_t inOrder = 1;
        if (count > 1) {
            qint64 previous = timeOf(notes[0]);
            for (; inOrder < count; ++inOrder) {
                if (inOrder + kAhead < count)
                    __builtin_prefetch(notes[inOrder + kAhead]);
                const qint64 t = timeOf(notes[inOrder]);
                if (asc ? t < previous : previous < t)
                    break;
                previous = t;
            }
        }
        if (inOrder >= count)
            return false;
        std::unique_ptr<std::pair<qint64, quint32>[]> keyed(new std::pair<qint64, quint32>[count]);
        for (size_t i = 0; i < count; ++i) {
            if (i + kAhead < count)
                __builtin_prefetch(notes[i + kAhead]);
            keyed[i] = {timeOf(notes[i]), static_cast<quint32>(i)};
        }
        // The position breaks ties, so a plain sort keeps equal notes in order.
        std::sort(keyed.get(), keyed.get() + count, [asc](const auto& l, const auto& r) {
            return (asc ? l.first < r.first : r.first < l.first) || (l.first == r.first && l.second < r.second);
        });
        // Rows may share the list: the notes are moved only out of a list of our own.
        TNoteListGroupItem::TNotes& own = group.MutableNotes();
        TNoteListGroupItem::TNotes sorted;
        sorted.reserve(own.size());
        for (size_t i = 0; i < count; ++i)
            sorted.push_back(own[keyed[i].second]);
        own = std::move(sorted);
        return true;
    }
    // Stable: equal notes keep the bound list's order, so the rows do not
    // shuffle from one rebuild to the next.
    const auto& cmp = *fComparer;
    const auto before = [&cmp](const TNote* l, const TNote* r) { return cmp(*l, *r) < 0; };
    // A list in order stays shared with the rows built from it.
    if (std::is_sorted(group.Notes().begin(), group.Notes().end(), before))
        return false;
    TNoteListGroupItem::TNotes& own = group.MutableNotes();
    std::stable_sort(own.begin(), own.end(), before);
    return true;
}

bool TNoteListManager::SortAllGroups()
{
    if (!fComparer)
        return false;
    bool moved = false;
    for (const QString& key : fGroupList)
        moved = SortGroup(*fGroupDict[key]) || moved;
    return moved;
}

void TNoteListManager::SortPendingGroups()
{
    for (const TNoteListGroupItemPtr& g : fSortGroups)
        SortGroup(*g);
}

// --- changes and batches ---

void TNoteListManager::RegroupBound()
{
    // The bound source or plain list, whichever is followed.
    if (fSubscribed)
        RegroupNotes(*fSubscribed, true);
    SortAllGroups();
}

void TNoteListManager::DoNoteListNotify(const TNotePtr& item, TCollectionChangedAction action)
{
    switch (action) {
    case TCollectionChangedAction::caAdded: {
        if (!item)
            return;
        if (fKeeper)
            fKeeper->Hold(item);
        if (fGroupType == TNoteListGroupType::GroupByDate && fGroupDict.contains(ThisMonthName)) {
            const qint64 now = msOf(fClock());
            if (now < fThisMonthMs || now >= fNextMonthMs) {
                // The month changed since the groups were made: all of them are
                // stale, not just the new note's.
                RegroupBound();
                if (IsBatchUpdating())
                    fTimer->Start();
                else
                    NotifyUpdateUI(true);
                return;
            }
        }
        TNoteListGroupItemPtr g = AddNoteToGroup(item);
        if (IsBatchUpdating()) {
            if (std::find(fSortGroups.begin(), fSortGroups.end(), g) == fSortGroups.end())
                fSortGroups.push_back(g);
            fTimer->Start();
            return;
        }
        fSortGroups.clear();
        SortGroup(*g);
        break;
    }
    case TCollectionChangedAction::caRemoved:
    case TCollectionChangedAction::caExtracted:
        if (!item || !RemoveNoteFromGroups(item.get()))
            return;
        break;
    default:
        return;
    }
    if (IsBatchUpdating())
        fTimer->Start();
    else
        NotifyUpdateUI(true);
}

bool TNoteListManager::RegroupNote(const TNotePtr& note)
{
    if (!note || fGroupType == TNoteListGroupType::NoGroup)
        return false;
    // Most changes (a save's text, a rename) leave the note in its group:
    // only that group is looked through then.
    if (const TNoteListGroupItemPtr now = fGroupDict.value(GroupKeyOf(*note))) {
        const auto& notes = now->Notes();
        if (std::find(notes.begin(), notes.end(), note.get()) != notes.end())
            return false;
    }
    if (!RemoveNoteFromGroups(note.get()))
        return false;
    const TNoteListGroupItemPtr g = AddNoteToGroup(note);
    if (IsBatchUpdating()) {
        if (std::find(fSortGroups.begin(), fSortGroups.end(), g) == fSortGroups.end())
            fSortGroups.push_back(g);
        fTimer->Start();
    } else {
        SortGroup(*g);
    }
    return true;
}

void TNoteListManager::BeginUpdate()
{
    ++fUpdatingCount;
}

void TNoteListManager::EndUpdate()
{
    if (fUpdatingCount <= 0)
        return;
    if (--fUpdatingCount > 0)
        return;
    SortPendingGroups();
    fSortGroups.clear();
    NotifyUpdateUI(true);
}

void TNoteListManager::Resort()
{
    SortPendingGroups();
}

void TNoteListManager::OnTimerTick()
{
    fTimer->Stop();
    Resort();
    NotifyUpdateUI(true);
}

void TNoteListManager::NotifyRefreshUI()
{
    if (OnRefreshUI)
        OnRefreshUI();
}

void TNoteListManager::NotifyUpdateUI(bool updateAll)
{
    if (OnUpdateUI)
        OnUpdateUI(updateAll);
}

} // namespace qx
