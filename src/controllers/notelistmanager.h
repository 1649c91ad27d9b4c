#pragma once

// The note list's groups: turns the notes the main window's list is to show
// into an ordered series of groups, each with its notes in the chosen order.
// Bound either to a live note list source (the navigation tree's choice) or
// to a plain list (search results); follows the bound list's changes and
// batches them while the note store merges a sync.
//
// Widget-free: the owner builds rows from the groups. The clock and the batch
// timer can be replaced, so month boundaries and batch ticks are testable.

#include "model/entitylist.h"
#include "model/notelistsource.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace qx {

class TNote;
class TNoteListKeeper;
using TNotePtr = std::shared_ptr<TNote>;

// Ordinals are what the machine-wide settings store.
enum class TNoteListGroupType : int { NoGroup = 0, GroupByCategory = 1, GroupByDate = 2 };
enum class TNoteListSortType : int { SortByUpdateDate = 0, SortByName = 1, SortByCreateDate = 2, NoSort = 3 };
enum class TNoteListSortDirection : int { SortDesc = 0, SortAsc = 1 };
enum class TNoteListDisplayMode : int { DisplayNormal = 0, DisplaySummary = 1 };

// One group of the list. Groups hold plain note pointers: a switch to a list
// of 10,000 notes then takes no reference per note. The manager's keeper of
// the bound list holds the notes instead (see ShareNotesKeeper).
//
// The rows the view shows share a group's note list instead of copying it.
// The list is copied before it changes while rows share it, so rows built
// earlier keep showing exactly the notes they were built from.
class TNoteListGroupItem {
public:
    using TNotes = std::vector<TNote*>;

    TNoteListGroupType GroupType = TNoteListGroupType::NoGroup;
    // Empty for the group of notes without a group of their own: it gets no header.
    QString GroupName;

    const TNotes& Notes() const { return *fNotes; }
    // The list as it is now, for rows built from it; the notes stay valid
    // only while the manager's ShareNotesKeeper() is held with it.
    std::shared_ptr<const TNotes> ShareNotes() const { return fNotes; }
    // The list to change: a copy when rows still share it.
    TNotes& MutableNotes()
    {
        if (fNotes.use_count() > 1)
            fNotes = std::make_shared<TNotes>(*fNotes);
        return *fNotes;
    }

private:
    // Groups taken from a remembered order share its lists.
    friend class TNoteListManager;
    std::shared_ptr<TNotes> fNotes = std::make_shared<TNotes>();
};
using TNoteListGroupItemPtr = std::shared_ptr<TNoteListGroupItem>;

// The batch timer: switched on while changes are batched; its tick resorts the
// touched groups and asks for one rebuild. Starting a running timer does not
// restart it.
class INoteListBatchTimer {
public:
    virtual ~INoteListBatchTimer() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    // Set by the manager; the timer calls it on each tick.
    std::function<void()> OnTimeout;
};

// The timer of a running program: a QTimer of 2000 ms.
std::unique_ptr<INoteListBatchTimer> CreateNoteListBatchTimer(int intervalMs = 2000);

// Where the manager keeps the user's choices (machine-wide settings by default).
struct TNoteListChoices {
    std::function<int(const char* name)> Read;
    std::function<void(const char* name, int value)> Write;
};
TNoteListChoices SystemSettingsNoteListChoices();

class TNoteListManager {
public:
    using TOnRefreshUI = std::function<void()>;
    using TOnUpdateUI = std::function<void(bool updateAll)>;
    using TClock = std::function<QDateTime()>;

    // The reserved key of notes without a group of their own; no category
    // identifier or date group can equal it.
    static const QString NoGroupKey;
    static const QString ThisMonthName;  // "本月"
    static const QString LastMonthName;  // "上月"
    static const QString EarlierName;    // "更早"

    explicit TNoteListManager(TNoteListChoices choices = SystemSettingsNoteListChoices(),
                              std::unique_ptr<INoteListBatchTimer> timer = nullptr, TClock clock = nullptr);
    ~TNoteListManager();
    TNoteListManager(const TNoteListManager&) = delete;
    TNoteListManager& operator=(const TNoteListManager&) = delete;

    int GroupCount() const { return static_cast<int>(fGroupList.size()); }
    TNoteListGroupItemPtr GetGroupItemByIndex(int index) const;
    TNoteListGroupItemPtr GetListGroupItemByKey(const QString& key) const;
    // Every shown note in display order (groups in order, then their notes).
    std::vector<TNotePtr> AllNotes() const;
    // What keeps every note of the group lists shared so far alive: held as
    // long as such a list, it keeps the bound list's notes, and those the
    // list lets go of afterwards, even once the manager has moved on to
    // another list or is gone. Null while nothing is bound.
    std::shared_ptr<const void> ShareNotesKeeper() const;

    TNoteListGroupType NotelistGroupType() const { return fGroupType; }
    void SetNotelistGroupType(TNoteListGroupType value);
    TNoteListSortType NotelistSortType() const { return fSortType; }
    // A new sort type starts descending.
    void SetNotelistSortType(TNoteListSortType value);
    TNoteListSortDirection NotelistSortDirect() const { return fSortDirect; }
    void SetNotelistSortDirect(TNoteListSortDirection value);
    TNoteListDisplayMode NoteListDisplayMode() const { return fDisplayMode; }
    void SetNoteListDisplayMode(TNoteListDisplayMode value);

    const INoteListSourcePtr& NoteListSource() const { return fNoteListSource; }
    // Binding the bound source again does nothing.
    void SetNoteListSource(const INoteListSourcePtr& value);
    TEntityList<TNote>* NoteList() const { return fNoteList; }
    // The list must outlive its binding (unbind with nullptr). Binding the same
    // list again regroups it; unbinding when none is bound does nothing.
    void SetNoteList(TEntityList<TNote>* value);
    // The last source bound; unbinding keeps it.
    const INoteListSourcePtr& LastNoteListSource() const { return fLastNoteListSource; }
    void ForgetLastNoteListSource() { fLastNoteListSource.reset(); }

    // Batches nest; the outermost EndUpdate sorts the touched groups and asks
    // for one rebuild.
    void BeginUpdate();
    void EndUpdate();
    bool IsBatchUpdating() const { return fUpdatingCount > 0; }
    // The batch timer's work: sorts the groups touched so far.
    void Resort();
    INoteListBatchTimer& BatchTimer() { return *fTimer; }

    TOnRefreshUI OnRefreshUI;
    TOnUpdateUI OnUpdateUI;

    // The handler of the bound list's changes.
    void DoNoteListNotify(const TNotePtr& item, TCollectionChangedAction action);
    // A note changed (its category, its update time): when the list holds
    // it under another group than the one it now belongs to, it moves there
    // and that group is sorted (at the batch's end inside a batch). True when
    // it moved; the owner rebuilds the rows.
    bool RegroupNote(const TNotePtr& note);

    // Start of the month the date groups were last made for (local time).
    QDate CurrentMonth() const { return fMonthStart.date(); }

private:
    void RegroupNotes(const TEntityList<TNote>& notes, bool isGroup);
    // Groups and sorts a newly bound source, from a remembered order when one
    // holds for its notes.
    void RegroupSource(const TEntityList<TNote>& notes);
    bool TakeRememberedOrder(const TEntityList<TNote>& notes, quint64 stamp);
    // groupIsBound: the groups are one group holding the bound list's notes
    // in the list's order.
    void RememberOrder(const TEntityList<TNote>& notes, quint64 stamp, bool groupIsBound);
    void ClearGroups();
    TNoteListGroupItemPtr RegisterGroup(const QString& key, const QString& name, TNoteListGroupType type);
    TNoteListGroupItemPtr AddNoteToGroup(const TNotePtr& note);
    // The key of the group AddNoteToGroup puts the note into.
    QString GroupKeyOf(const TNote& note) const;
    bool RemoveNoteFromGroups(const TNote* note);
    void UpdateComparer();
    // Both answer whether any note moved.
    bool SortGroup(TNoteListGroupItem& group) const;
    bool SortAllGroups();
    void SortPendingGroups();
    void ComputeMonth();
    QString DateGroupKey(const TNote& note) const;
    void Subscribe(TEntityList<TNote>& list, const INoteListSourcePtr& source);
    void Unsubscribe();
    void RegroupBound();
    void NotifyRefreshUI();
    void NotifyUpdateUI(bool updateAll);
    void OnTimerTick();

    TNoteListChoices fChoices;
    std::unique_ptr<INoteListBatchTimer> fTimer;
    TClock fClock;

    INoteListSourcePtr fNoteListSource;
    INoteListSourcePtr fLastNoteListSource;
    TEntityList<TNote>* fNoteList = nullptr;
    TEntityList<TNote>* fSubscribed = nullptr;
    EventHandlerId fSubscription = 0;
    // Holds the notes of the list the groups were made from; see ShareNotesKeeper.
    std::shared_ptr<TNoteListKeeper> fKeeper;

    QHash<QString, TNoteListGroupItemPtr> fGroupDict;
    QStringList fGroupList;

    TNoteListGroupType fGroupType = TNoteListGroupType::NoGroup;
    TNoteListSortType fSortType = TNoteListSortType::SortByUpdateDate;
    TNoteListSortDirection fSortDirect = TNoteListSortDirection::SortDesc;
    TNoteListDisplayMode fDisplayMode = TNoteListDisplayMode::DisplayNormal;
    const std::function<int(const TNote&, const TNote&)>* fComparer = nullptr;

    // The orders worked out for the last sources bound, latest last. A source
    // bound again with the same notes in the same order, while no note was
    // made and no note's times changed, takes its groups from here instead of
    // reading every note's times again (switching back and forth between
    // categories). Only orders that follow from the notes' times alone are
    // remembered; the pointers are compared, never followed.
    struct TRememberedOrder {
        // The bound list's notes in its order (never null).
        std::shared_ptr<const TNoteListGroupItem::TNotes> Bound;
        quint64 Stamp = 0;
        TNoteListGroupType GroupType = TNoteListGroupType::NoGroup;
        TNoteListSortType SortType = TNoteListSortType::SortByUpdateDate;
        TNoteListSortDirection SortDirect = TNoteListSortDirection::SortDesc;
        qint64 LastMonthMs = 0;
        qint64 ThisMonthMs = 0;
        qint64 NextMonthMs = 0;
        struct Group {
            QString Key;
            TNoteListGroupType Type;
            QString Name;
            std::shared_ptr<TNoteListGroupItem::TNotes> Notes;
        };
        std::vector<Group> Groups;
    };
    std::vector<TRememberedOrder> fRememberedOrders;

    // Groups that took notes during a batch and wait to be sorted. Held by
    // shared pointer: a regroup during the batch empties it.
    std::vector<TNoteListGroupItemPtr> fSortGroups;
    bool fIsGroup = true;
    // Month boundaries as UTC milliseconds, taken from the clock at each
    // regroup: [fLastMonthMs, fThisMonthMs) is last month, [fThisMonthMs,
    // fNextMonthMs) this month.
    QDateTime fMonthStart;
    qint64 fLastMonthMs = 0;
    qint64 fThisMonthMs = 0;
    qint64 fNextMonthMs = 0;
    int fUpdatingCount = 0;
};

} // namespace qx
