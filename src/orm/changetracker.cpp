/*
 * Keeps three ordered lists of shared entity pointers: one for entities the next save inserts, one
 * for those it updates and one for those it deletes. Beside each list sits a hash keyed by raw
 * pointer that answers membership. fChangedProperties serves as that hash for the changed list and
 * also holds each entity's property record. Insert, Update, Delete, Remove and Settle change a
 * list and its hash together, so the two stay in step. TrackPropertyChange is called from an
 * entity's DoPropertyChanged: it runs Update first, then moves the entity to esModified, and only
 * then writes the record through Set.
 */
#include "orm/changetracker.h"

#include "platform/exceptions.h"

#include <algorithm>

namespace qx {

void TPropertyChanges::Set(const QString& name, const TValue& oldValue, const TValue& newValue)
{
    // Equal old and new values mark a forced write: Set("Title", "a", "a") stores Forced true.
    const bool forced = oldValue == newValue;
    for (TChange& c : fItems) {
        if (c.Name == name) {
            c.OldValue = oldValue;
            c.NewValue = newValue;
            // Once an item is forced it stays forced, and a later real change does not clear the
            // flag. StoredValue is left alone here.
            c.Forced = c.Forced || forced;
            return;
        }
    }
    // StoredValue takes the first old value. For example, Set("T", "a", "b") followed by Set("T",
    // "b", "c") leaves Old b, New c and Stored a.
    fItems.push_back(TChange{name, oldValue, newValue, oldValue, forced});
}

void TPropertyChanges::Remove(const QString& name)
{
    std::erase_if(fItems, [&name](const TChange& c) { return c.Name == name; });
}

// The pointer points into fItems, so a Set that appends or any Remove can invalidate it.
const TPropertyChanges::TChange* TPropertyChanges::Find(const QString& name) const
{
    for (const TChange& c : fItems) {
        if (c.Name == name)
            return &c;
    }
    return nullptr;
}

QStringList TPropertyChanges::Names() const
{
    QStringList names;
    names.reserve(Count());
    for (const TChange& c : fItems)
        names << c.Name;
    return names;
}

void TObjectChangeTrackerManager::removeFrom(std::vector<TDomainObjectPtr>& list, const TDomainObject* entity)
{
    // Only the first match is erased; the hashes ensure each entity appears in a list at most
    // once.
    const auto it = std::find_if(list.begin(), list.end(), [entity](const TDomainObjectPtr& p) { return p.get() == entity; });
    if (it != list.end())
        list.erase(it);
}

void TObjectChangeTrackerManager::Insert(const TDomainObjectPtr& entity)
{
    // The changed and deleted lists are not checked, only the added set.
    if (fAddedSet.contains(entity.get()))
        throw EInvalidOperation(QStringLiteral("The entity is already waiting to be inserted."));
    fAddedObjects.push_back(entity);
    fAddedSet.insert(entity.get(), true);
}

void TObjectChangeTrackerManager::Update(const TDomainObjectPtr& entity)
{
    if (fAddedSet.contains(entity.get()) || fChangedProperties.contains(entity.get()))
        return;
    fChangedObjects.push_back(entity);
    // The record starts null and is made on the first recorded property.
    fChangedProperties.insert(entity.get(), nullptr);
}

void TObjectChangeTrackerManager::Delete(const TDomainObjectPtr& entity)
{
    // QHash::remove returns the number of entries removed, so a nonzero result means the entity
    // was in that list.
    if (fAddedSet.remove(entity.get()))
        removeFrom(fAddedObjects, entity.get());
    if (fChangedProperties.remove(entity.get()))
        removeFrom(fChangedObjects, entity.get());
    // A detached entity is only taken out of the lists; no delete is queued for it.
    if (fDeletedSet.contains(entity.get()) || entity->GetEntityState() == TEntityState::esDetached)
        return;
    fDeletedObjects.push_back(entity);
    fDeletedSet.insert(entity.get(), true);
}

void TObjectChangeTrackerManager::Remove(const TDomainObject& entity)
{
    if (fAddedSet.remove(&entity))
        removeFrom(fAddedObjects, &entity);
    if (fChangedProperties.remove(&entity))
        removeFrom(fChangedObjects, &entity);
    if (fDeletedSet.remove(&entity))
        removeFrom(fDeletedObjects, &entity);
}

void TObjectChangeTrackerManager::Settle(TDomainObject& entity)
{
    if (!fChangedProperties.remove(&entity))
        return;
    removeFrom(fChangedObjects, &entity);
    // Only esModified returns to esUnchanged; an entity in any other state, such as esDeleted,
    // keeps it.
    if (entity.GetEntityState() == TEntityState::esModified)
        entity.SetEntityState(TEntityState::esUnchanged);
}

void TObjectChangeTrackerManager::Clear()
{
    fAddedObjects.clear();
    fChangedObjects.clear();
    fDeletedObjects.clear();
    fAddedSet.clear();
    fDeletedSet.clear();
    fChangedProperties.clear();
}

bool TObjectChangeTrackerManager::GetObjectChangedProperties(const TDomainObject& entity, TPropertyChangesPtr& changes) const
{
    const auto it = fChangedProperties.constFind(&entity);
    if (it == fChangedProperties.constEnd()) {
        // The record is reset so the caller never keeps one from an earlier call.
        changes.reset();
        return false;
    }
    changes = it.value();
    return true;
}

void TObjectChangeTrackerManager::TrackPropertyChange(TDomainObject& entity, const QString& propertyName,
                                                      const TValue& oldValue, const TValue& newValue)
{
    // shared_from_this needs the entity to be owned by a shared_ptr. Update runs before the state
    // checks, so a deleted entity still enters the changed list.
    Update(entity.shared_from_this());
    if (entity.GetEntityState() == TEntityState::esUnchanged)
        entity.SetEntityState(TEntityState::esModified);
    // States other than esModified, such as esDeleted, get no record.
    if (entity.GetEntityState() != TEntityState::esModified)
        return;
    const auto it = fChangedProperties.find(&entity);
    if (it == fChangedProperties.end())
        return; // an entity waiting to be inserted: the INSERT writes it whole
    // The record is created on first use.
    if (!it.value())
        it.value() = std::make_shared<TPropertyChanges>();
    it.value()->Set(propertyName, oldValue, newValue);
}

} // namespace qx
