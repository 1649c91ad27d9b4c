/*
 * Acts as a unit of work over one database connection. It keeps a repository per registered entity
 * class, loads and finds entities through them, and records adds, changes and deletes in one
 * change-tracker manager. The entities it manages are given references to that manager and to this
 * context. A save first drops changes that were undone. It then writes inserts, updates and
 * deletes in one transaction, marks the written entities unchanged, raises events and clears the
 * tracker. GetChangeEntries and MergeChanges carry a save's changes to another context, which
 * replays them without recording them as its own changes.
 */
#include "orm/objectcontext.h"

#include "core/format.h"
#include "core/logging.h"
#include "core/utils.h"

namespace qx {

namespace {

void checkEntityArgument(const TDomainObjectPtr& entity, const char* name)
{
    CheckNotNull(entity.get(), QString::fromLatin1(name));
}

} // namespace

// fSelfHandle owns nothing (its deleter is empty); it exists only so that the context reference
// handed to entities can be cut off by resetting it.
TObjectContext::TObjectContext(IDBConnectionPtr connection)
    : fConnection(std::move(connection)), fChangeTrackerManager(std::make_shared<TObjectChangeTrackerManager>()),
      fSelfHandle(static_cast<IObjectContext*>(this), [](IObjectContext*) {}), fTrackerRef(fChangeTrackerManager),
      fContextRef(fSelfHandle)
{
}

TObjectContext::~TObjectContext()
{
    // Entities that outlive the context see no context and no tracker from
    // here on.
    fSelfHandle.reset();
    fChangeTrackerManager.reset();
}

// Registering a class again replaces its repository: the old one is erased from fRepositories,
// which destroys it, and insert overwrites the lookup entry.
void TObjectContext::RegisterType(const TClassInfo& entityClass, TEntityLoadDelegate loadDelegate)
{
    TTypeMetadataPtr metadata = fTypeMetadataFactory.GetMetadata(&entityClass);
    auto repository = std::make_unique<TRepository>(*this, std::move(loadDelegate), std::move(metadata), fConnection);
    TRepository* r = repository.get();
    // Looked up before the new repository is pushed, so the erase cannot remove the new one.
    const auto old = fRepositoryLookup.constFind(&entityClass);
    if (old != fRepositoryLookup.constEnd()) {
        std::erase_if(fRepositories, [&](const std::unique_ptr<TRepository>& p) { return p.get() == old.value(); });
    }
    fRepositories.push_back(std::move(repository));
    fRepositoryLookup.insert(&entityClass, r);
}

TRepository& TObjectContext::GetRepository(const TClassInfo* classType)
{
    if (!classType)
        throw EInvalidOperation(QStringLiteral("classType should not be nil"));
    // A subclass without its own repository uses the nearest registered ancestor's; value gives
    // null for an unregistered class.
    for (const TClassInfo* c = classType; c; c = c->Parent()) {
        if (TRepository* r = fRepositoryLookup.value(c))
            return *r;
    }
    throw EInvalidOperation(QStringLiteral("Failed to look up the repository for the specified class type."));
}

void TObjectContext::Manage(TDomainObject& entity)
{
    // Already bound to this context's tracker and context: rebinding is skipped.
    if (entity.IsManagedBy(fTrackerRef, fContextRef))
        return;
    entity.SetChangeTracker(fTrackerRef);
    entity.SetContext(fContextRef);
}

void TObjectContext::forgetEntity(TDomainObject& entity)
{
    entity.SetChangeTracker({});
    entity.SetContext({});
    fChangeTrackerManager->Remove(entity);
}

TDomainObjectPtr TObjectContext::CreateInstance(const TClassInfo* entityType)
{
    CheckNotNull(entityType, QStringLiteral("entityType"));
    return CreateObject(*entityType);
}

TDomainObjectPtr TObjectContext::CreateObject(const TClassInfo& entityClass)
{
    // May be null for a class that cannot be constructed; such a result is returned without being
    // managed.
    TDomainObjectPtr entity = entityClass.CreateInstance();
    if (entity)
        Manage(*entity);
    return entity;
}

TDomainObjectPtr TObjectContext::FindOne(const TClassInfo* entityType, std::int64_t id)
{
    return GetRepository(entityType).FindOne(id);
}

std::vector<TDomainObjectPtr> TObjectContext::FindAll(const TClassInfo* entityType)
{
    return GetRepository(entityType).FindAll();
}

std::vector<TDomainObjectPtr> TObjectContext::FindAll(const TClassInfo* entityType, const TSqlCondition& condition)
{
    return GetRepository(entityType).FindAll(condition);
}

void TObjectContext::AddObject(const TDomainObjectPtr& entity)
{
    checkEntityArgument(entity, "obj");
    // The repository is looked up first, so an unregistered class throws before the tracker
    // records anything.
    TRepository& repository = GetRepository(&entity->ClassInfo());
    fChangeTrackerManager->Insert(entity);
    entity->SetEntityState(TEntityState::esAdded);
    // An entity made outside the context would otherwise go untracked once
    // its INSERT is saved, and later changes would never be written.
    Manage(*entity);
    repository.Attach(entity);
}

void TObjectContext::RemoveObject(const TDomainObjectPtr& entity)
{
    checkEntityArgument(entity, "obj");
    fChangeTrackerManager->Delete(entity);
    entity->SetEntityState(TEntityState::esDeleted);
}

void TObjectContext::LoadAll()
{
    for (const std::unique_ptr<TRepository>& r : fRepositories) {
        r->LoadAll();
        for (const TDomainObjectPtr& e : r->Objects())
            Manage(*e);
    }
}

void TObjectContext::CleanUp()
{
    for (const std::unique_ptr<TRepository>& r : fRepositories)
        r->Cleanup();
}

int TObjectContext::DoSaveChanges(TSaveBatch&)
{
    TObjectChangeTrackerManager& tracker = *fChangeTrackerManager;
    int rows = 0;
    // Iterates over copies of the lists; inserts run before updates and deletes.
    for (const TDomainObjectPtr& e : std::vector<TDomainObjectPtr>(tracker.AddedObjects()))
        rows += GetRepository(&e->ClassInfo()).Insert(*e);
    for (const TDomainObjectPtr& e : std::vector<TDomainObjectPtr>(tracker.ChangedObjects())) {
        TPropertyChangesPtr changes;
        tracker.GetObjectChangedProperties(*e, changes);
        // With no change record the name list is empty, which asks for the whole row.
        rows += GetRepository(&e->ClassInfo()).Update(*e, changes ? changes->Names() : QStringList());
    }
    for (const TDomainObjectPtr& e : std::vector<TDomainObjectPtr>(tracker.DeletedObjects()))
        rows += GetRepository(&e->ClassInfo()).Delete(*e);
    return rows;
}

void TObjectContext::SettleUndoneChanges()
{
    TObjectChangeTrackerManager& tracker = *fChangeTrackerManager;
    for (const TDomainObjectPtr& e : std::vector<TDomainObjectPtr>(tracker.ChangedObjects())) {
        TPropertyChangesPtr changes;
        // Without a record the whole row is wanted (or the entity is deleted).
        if (e->GetEntityState() != TEntityState::esModified || !tracker.GetObjectChangedProperties(*e, changes) || !changes)
            continue;
        const TTypeMetadata& metadata = GetRepository(&e->ClassInfo()).GetMetadata();
        QStringList undone;
        for (const TPropertyChanges::TChange& c : changes->Items()) {
            // Only columns can be judged here: what else a property stands
            // for (a note's body) is its context's to write.
            const TPropertyInfo* member = c.Forced ? nullptr : metadata.FindMember(c.Name);
            // Example: a mapped Title set from "A" to "B" and back to "A" reads "A", equal to
            // StoredValue, so the change is dropped; with nothing left, Settle takes the entity
            // out of the changed set.
            if (member && member->GetValue(*e) == c.StoredValue)
                undone << c.Name;
        }
        for (const QString& name : undone)
            changes->Remove(name);
        if (changes->Count() == 0)
            tracker.Settle(*e);
    }
}

int TObjectContext::SaveChanges()
{
    TSaveBatch batch;
    return RunSave(batch);
}

int TObjectContext::RunSave(TSaveBatch& batch)
{
    TObjectChangeTrackerManager& tracker = *fChangeTrackerManager;
    SettleUndoneChanges();
    // -1 tells the caller there was nothing to save, unlike a save that wrote 0 rows.
    if (tracker.IsEmpty())
        return -1;
    const IDBTransactionPtr transaction = fConnection->BeginTransaction();
    int result = 0;
    try {
        result = DoSaveChanges(batch);
        transaction->Commit();
    } catch (...) {
        try {
            transaction->Rollback();
        } catch (const std::exception& e) {
            // The save's own failure is what the caller must see; a rollback
            // that cannot run as well is only logged.
            AppLogFormat(LogLevel::Error, "Rollback after a failed save failed: %s", QString::fromUtf8(e.what()));
        }
        // The save's own exception is rethrown after the rollback attempt.
        throw;
    }
    // Only after the commit; deleted entities keep their state.
    for (const TDomainObjectPtr& e : tracker.AddedObjects())
        e->SetEntityState(TEntityState::esUnchanged);
    for (const TDomainObjectPtr& e : tracker.ChangedObjects())
        e->SetEntityState(TEntityState::esUnchanged);
    // Clears the tracker when RunSave returns or a handler throws, and only after the events have
    // read its lists.
    struct TClearTracker {
        TObjectChangeTrackerManager& tracker;
        ~TClearTracker() { tracker.Clear(); }
    } clearAfterEvents{tracker};
    DoBeforeRaiseEvents(batch);
    RaiseEvents(tracker);
    return result;
}

void TObjectContext::DoBeforeRaiseEvents(TSaveBatch&)
{
    fOnBeforeRaiseEvents.Invoke(this);
}

void TObjectContext::RaiseEvents(TObjectChangeTrackerManager& tracker)
{
    // Copies, so handlers that touch the tracker cannot disturb these loops.
    const std::vector<TDomainObjectPtr> added = tracker.AddedObjects();
    for (const TDomainObjectPtr& e : added)
        fOnObjectAdded.Invoke(this, e);
    const std::vector<TDomainObjectPtr> changed = tracker.ChangedObjects();
    for (const TDomainObjectPtr& e : changed)
        fOnObjectModified.Invoke(this, e);
    const std::vector<TDomainObjectPtr> deleted = tracker.DeletedObjects();
    for (const TDomainObjectPtr& e : deleted)
        fOnObjectRemoved.Invoke(this, e);
}

void TObjectContext::DoObjectLoaded(const TDomainObjectPtr& entity)
{
    fOnObjectLoaded.Invoke(this, entity);
}

void TObjectContext::DoObjectMerged(const TDomainObjectPtr& entity, const TObjectContextChangeEntry& entry)
{
    fOnObjectMerged.Invoke(this, entity, entry);
}

TDomainObjectPtr TObjectContext::CopyEntity(const TDomainObject&)
{
    // No copy is made here, so insert entries built by GetChangeEntries carry no clone.
    return nullptr;
}

TObjectContextChangeEntries TObjectContext::GetChangeEntries()
{
    const TObjectChangeTrackerManager& tracker = *fChangeTrackerManager;
    TObjectContextChangeEntries entries;
    entries.reserve(tracker.AddedObjects().size() + tracker.ChangedObjects().size() + tracker.DeletedObjects().size());
    for (const TDomainObjectPtr& e : tracker.AddedObjects())
        entries.push_back({TObjectChangeType::octInsert, e->GetID(), &e->ClassInfo(), CopyEntity(*e), nullptr});
    for (const TDomainObjectPtr& e : tracker.ChangedObjects()) {
        TPropertyChangesPtr changes;
        tracker.GetObjectChangedProperties(*e, changes);
        // A copy: the entry crosses to another thread while this context's
        // own event handlers may still record changes into the original.
        std::shared_ptr<const TPropertyChanges> snapshot;
        if (changes)
            snapshot = std::make_shared<const TPropertyChanges>(*changes);
        entries.push_back({TObjectChangeType::octUpdate, e->GetID(), &e->ClassInfo(), nullptr, std::move(snapshot)});
    }
    for (const TDomainObjectPtr& e : tracker.DeletedObjects())
        entries.push_back({TObjectChangeType::octDelete, e->GetID(), &e->ClassInfo(), nullptr, nullptr});
    return entries;
}

void TObjectContext::MergeChanges(const TObjectContextChangeEntries& entries)
{
    for (const TObjectContextChangeEntry& entry : entries)
        MergeChanges(entry);
}

void TObjectContext::MergeChanges(const TObjectContextChangeEntry& entry)
{
    switch (entry.ChangeType) {
    case TObjectChangeType::octInsert: {
        if (!entry.EntityClone)
            throw EInvalidOperation(QStringLiteral("entry.EntityClone must not be nil."));
        const TDomainObjectPtr clone = entry.EntityClone;
        // The entry's class wins; the clone's own class serves when the entry names none.
        GetRepository(entry.EntityClass ? entry.EntityClass : &clone->ClassInfo()).Attach(clone);
        Manage(*clone);
        clone->SetEntityState(TEntityState::esUnchanged);
        DoObjectLoaded(clone);
        DoObjectMerged(clone, entry);
        fOnObjectAdded.Invoke(this, clone);
        break;
    }
    case TObjectChangeType::octUpdate: {
        // FindOne goes through the repository, so an entity not in memory may be loaded from the
        // database.
        const TDomainObjectPtr entity = FindOne(entry.EntityClass, entry.EntityID);
        if (!entity) {
            // Neither loaded here nor in the database (removed meanwhile):
            // nothing to update.
            AppLogFormat(LogLevel::Warn, "Merge skipped an update of %s %d: the entity was not found.",
                         entry.EntityClass ? entry.EntityClass->ClassName() : QStringLiteral("?"),
                         static_cast<qint64>(entry.EntityID));
            return;
        }
        struct TRestoreTracker {
            TDomainObject& entity;
            std::weak_ptr<IObjectChangeTracker> tracker;
            ~TRestoreTracker() { entity.SetChangeTracker(tracker); }
        } restore{*entity, entity->GetChangeTracker()};
        // With no tracker, the setters replayed below are not recorded as this context's own
        // changes; the restore guard puts the tracker back even if a setter throws.
        entity->SetChangeTracker({});
        if (entry.PropertyChanges) {
            const TTypeMetadataPtr metadata = fTypeMetadataFactory.GetMetadata(&entity->ClassInfo());
            for (const TPropertyChanges::TChange& change : entry.PropertyChanges->Items()) {
                const TPropertyInfo* property = metadata->FindProperty(change.Name);
                if (!property) {
                    AppLogFormat(LogLevel::Warn, "Merge skipped the unknown property %s of %s.", change.Name,
                                 entity->ClassInfo().ClassName());
                    continue;
                }
                // Goes through the change-notifying setter, so views hear of the merged value.
                property->SetValue(*entity, change.NewValue);
            }
        }
        DoObjectMerged(entity, entry);
        // The tracker is back before the listeners hear of the change.
        entity->SetChangeTracker(restore.tracker);
        fOnObjectModified.Invoke(this, entity);
        break;
    }
    case TObjectChangeType::octDelete: {
        const TDomainObjectPtr entity = FindOne(entry.EntityClass, entry.EntityID);
        // Merged handlers run even when the entity was not found; the entity itself is not removed
        // from its repository here.
        DoObjectMerged(entity, entry);
        if (entity)
            fOnObjectRemoved.Invoke(this, entity);
        break;
    }
    case TObjectChangeType::octNone:
        break;
    }
}

// Unlike forgetEntity, also extracts the entity from its repository, so later finds no longer
// return this instance.
void TObjectContext::Detach(const TDomainObjectPtr& entity)
{
    checkEntityArgument(entity, "entity");
    entity->SetChangeTracker({});
    entity->SetContext({});
    fChangeTrackerManager->Remove(*entity);
    GetRepository(&entity->ClassInfo()).Extract(*entity);
}

} // namespace qx
