#pragma once

// The unit of work's memory: which entities the next save inserts, updates
// and deletes and, for updated ones, which properties changed (the latest
// transition per property). After a save the same knowledge becomes a list of
// change entries that another context of the same database replays without
// writing SQL.

#include "orm/entity.h"
#include "orm/value.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace qx {

// The recorded changes of one entity: property name (compared exactly) to
// (old value, new value), in the order the properties first changed.
class TPropertyChanges {
public:
    struct TChange {
        QString Name;
        TValue OldValue;
        TValue NewValue;
        // The value before the first recorded change: what the row holds as
        // far as this context knows.
        TValue StoredValue;
        // A change reported with equal old and new values: its caller wants
        // the column written whatever the row holds.
        bool Forced = false;
    };

    // Stores the pair under the name, replacing an earlier pair of that name
    // (the stored value stays that of the first pair).
    void Set(const QString& name, const TValue& oldValue, const TValue& newValue);
    void Remove(const QString& name);
    const TChange* Find(const QString& name) const;
    bool Contains(const QString& name) const { return Find(name) != nullptr; }
    const std::vector<TChange>& Items() const { return fItems; }
    QStringList Names() const;
    int Count() const { return static_cast<int>(fItems.size()); }

private:
    std::vector<TChange> fItems;
};

using TPropertyChangesPtr = std::shared_ptr<TPropertyChanges>;

enum class TObjectChangeType { octNone, octInsert, octUpdate, octDelete };

// One change of a saved context, carried by value to another context (and
// thread). Carries values and a detached clone only, never an entity of the
// sending context.
struct TObjectContextChangeEntry {
    TObjectChangeType ChangeType = TObjectChangeType::octNone;
    std::int64_t EntityID = 0;
    const TClassInfo* EntityClass = nullptr;
    // For an insert: a detached copy made by the sending context's CopyEntity.
    TDomainObjectPtr EntityClone;
    // For an update: the entity's recorded changes (null when none were
    // recorded). A copy of the tracker's record taken when the entry was made.
    std::shared_ptr<const TPropertyChanges> PropertyChanges;
};

using TObjectContextChangeEntries = std::vector<TObjectContextChangeEntry>;

class TObjectChangeTrackerManager : public IObjectChangeTracker {
public:
    // Appends an entity to the added list; raises EInvalidOperation when it
    // is there already.
    void Insert(const TDomainObjectPtr& entity);
    // Appends to the changed list unless it is there or in the added list.
    void Update(const TDomainObjectPtr& entity);
    // Takes the entity out of the added and changed lists and appends it to
    // the deleted list, unless it is there or was never managed (esDetached).
    void Delete(const TDomainObjectPtr& entity);
    // Forgets the entity entirely (all three lists and its record).
    void Remove(const TDomainObject& entity);
    // Takes a changed entity whose record turned out empty back to
    // esUnchanged and out of the changed list.
    void Settle(TDomainObject& entity);
    // Empties the three lists and so forgets every recorded change.
    void Clear();

    // Whether the entity is in the changed list; `changes` is its record,
    // null when no property was recorded.
    bool GetObjectChangedProperties(const TDomainObject& entity, TPropertyChangesPtr& changes) const;

    const std::vector<TDomainObjectPtr>& AddedObjects() const { return fAddedObjects; }
    const std::vector<TDomainObjectPtr>& ChangedObjects() const { return fChangedObjects; }
    const std::vector<TDomainObjectPtr>& DeletedObjects() const { return fDeletedObjects; }
    bool IsEmpty() const { return fAddedObjects.empty() && fChangedObjects.empty() && fDeletedObjects.empty(); }

    // Records a change reported by a managed entity: it enters the changed
    // list, an unchanged entity becomes esModified, and a modified one keeps
    // the latest (old, new) pair per property. A deleted entity enters the
    // changed list without a record.
    void TrackPropertyChange(TDomainObject& entity, const QString& propertyName, const TValue& oldValue,
                             const TValue& newValue) override;

private:
    static void removeFrom(std::vector<TDomainObjectPtr>& list, const TDomainObject* entity);

    std::vector<TDomainObjectPtr> fAddedObjects;
    std::vector<TDomainObjectPtr> fChangedObjects;
    std::vector<TDomainObjectPtr> fDeletedObjects;
    // Membership of the added and deleted lists (the lists keep the order).
    QHash<const TDomainObject*, bool> fAddedSet;
    QHash<const TDomainObject*, bool> fDeletedSet;
    // Exactly the entities of the changed list, each with its record (null
    // until a property is recorded).
    QHash<const TDomainObject*, TPropertyChangesPtr> fChangedProperties;
};

} // namespace qx
