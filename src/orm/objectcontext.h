#pragma once

// The unit of work: one database connection, one repository (table and
// identity map) per registered entity class, a change tracker, and a save
// that writes every pending insert, update and delete in one transaction and
// then raises its events. Change entries carry a saved context's work to
// another context of the same database (another thread and connection) and
// are replayed there without SQL and without tracking.
//
// A context and its entities belong to one thread. Entities hold only weak
// references to their context and tracker: an entity that outlives its
// context (or leaves it) stays a valid, untracked object.

#include "core/dbcommand.h"
#include "core/event.h"
#include "orm/changetracker.h"
#include "orm/entity.h"
#include "orm/metadata.h"
#include "orm/repository.h"
#include "orm/sqlcondition.h"

#include <QHash>

#include <cstdint>
#include <memory>
#include <vector>

namespace qx {

class TObjectContext;

// What one save carries from its start to its events. The save makes one and
// hands it to each of its steps; a context that needs more than its change
// tracker for a save subclasses it and runs the save with its own (see
// TObjectContext::RunSave), so that nothing of a save lives in the context's
// members between the steps.
class TSaveBatch {
public:
    virtual ~TSaveBatch() = default;
};

// (context, entity)
using TObjectContextChangeEvent = Event<TObjectContext*, const TDomainObjectPtr&>;
// (context, entity or null, entry)
using TObjectContextChangeMergedEvent = Event<TObjectContext*, const TDomainObjectPtr&, const TObjectContextChangeEntry&>;
using TObjectContextNotifyEvent = Event<TObjectContext*>;

class IObjectContext {
public:
    virtual ~IObjectContext() = default;
    virtual TObjectContextChangeEvent& GetOnObjectAdded() = 0;
    virtual TObjectContextChangeEvent& GetOnObjectRemoved() = 0;
    virtual TObjectContextChangeEvent& GetOnObjectModified() = 0;
    virtual TObjectContextChangeEvent& GetOnObjectLoaded() = 0;
    virtual TDomainObjectPtr CreateInstance(const TClassInfo* entityType) = 0;
    virtual std::int64_t GenerateNextID(const TClassInfo& entityClass) = 0;
    virtual TDomainObjectPtr FindOne(const TClassInfo* entityType, std::int64_t id) = 0;
    virtual std::vector<TDomainObjectPtr> FindAll(const TClassInfo* entityType) = 0;
    virtual std::vector<TDomainObjectPtr> FindAll(const TClassInfo* entityType, const TSqlCondition& condition) = 0;
    virtual void AddObject(const TDomainObjectPtr& entity) = 0;
    virtual void RemoveObject(const TDomainObjectPtr& entity) = 0;
    virtual int SaveChanges() = 0;
};

class TObjectContext : public IObjectContext {
public:
    explicit TObjectContext(IDBConnectionPtr connection);
    ~TObjectContext() override;
    TObjectContext(const TObjectContext&) = delete;
    TObjectContext& operator=(const TObjectContext&) = delete;

    const IDBConnectionPtr& GetConnection() const { return fConnection; }
    TTypeMetadataFactory& GetTypeMetadataFactory() { return fTypeMetadataFactory; }
    TObjectChangeTrackerManager& GetChangeTracker() { return *fChangeTrackerManager; }

    TObjectContextChangeEvent& GetOnObjectAdded() override { return fOnObjectAdded; }
    TObjectContextChangeEvent& GetOnObjectRemoved() override { return fOnObjectRemoved; }
    TObjectContextChangeEvent& GetOnObjectModified() override { return fOnObjectModified; }
    TObjectContextChangeEvent& GetOnObjectLoaded() override { return fOnObjectLoaded; }
    TObjectContextNotifyEvent& GetOnBeforeRaiseEvents() { return fOnBeforeRaiseEvents; }
    TObjectContextChangeMergedEvent& GetOnObjectMerged() { return fOnObjectMerged; }

    // Creates the repository of an entity class (and its subclasses without
    // one of their own). The class needs a table and an identifier.
    virtual void RegisterType(const TClassInfo& entityClass, TEntityLoadDelegate loadDelegate = nullptr);
    // The repository of the class or its nearest registered ancestor; raises
    // EInvalidOperation when there is none.
    TRepository& GetRepository(const TClassInfo* classType);

    // A new entity of the class (EArgumentException for null) with this
    // context's tracker and this context; it stays esDetached until added.
    TDomainObjectPtr CreateInstance(const TClassInfo* entityType) override;
    template <typename T>
    std::shared_ptr<T> CreateInstance()
    {
        return std::static_pointer_cast<T>(CreateInstance(&T::StaticClassInfo()));
    }

    TDomainObjectPtr FindOne(const TClassInfo* entityType, std::int64_t id) override;
    std::vector<TDomainObjectPtr> FindAll(const TClassInfo* entityType) override;
    std::vector<TDomainObjectPtr> FindAll(const TClassInfo* entityType, const TSqlCondition& condition) override;

    // Marks the entity for insertion (esAdded) and enters it in the identity
    // map, replacing an entity of the same identifier.
    void AddObject(const TDomainObjectPtr& entity) override;
    // Marks the entity for deletion (esDeleted); it stays in the identity map.
    void RemoveObject(const TDomainObjectPtr& entity) override;

    // Every row of every registered table; the entities get this context.
    virtual void LoadAll();
    void CleanUp();

    // -1 when nothing is pending. Otherwise writes inserts, updates and
    // deletes in one transaction; a failure rolls back and leaves the unit of
    // work exactly as it was. After the commit the entities become
    // esUnchanged (deleted ones stay esDeleted), OnBeforeRaiseEvents and the
    // added / modified / removed events run, and the tracker is cleared (also
    // when a handler raises). Answers the affected rows.
    int SaveChanges() override;

    // Forgets recorded changes whose property holds its stored value again
    // (set and set back before the save), so that a save writes, announces
    // and hands on only what differs; an entity left with nothing becomes
    // esUnchanged. Changes reported with equal values stay: their callers
    // want the column written. SaveChanges calls it first.
    void SettleUndoneChanges();

    // The change entries of the save in progress (call from an
    // OnBeforeRaiseEvents handler): inserts, then updates, then deletes.
    TObjectContextChangeEntries GetChangeEntries();
    // Replays entries of another context: no SQL, nothing tracked.
    void MergeChanges(const TObjectContextChangeEntry& entry);
    void MergeChanges(const TObjectContextChangeEntries& entries);

    // Hands the entity back to the caller: no tracker, no context, out of the
    // tracker's lists and the identity map; its state stays.
    void Detach(const TDomainObjectPtr& entity);

    std::int64_t GenerateNextID(const TClassInfo& entityClass) override = 0;

protected:
    // Raises OnObjectLoaded for each entity built from a row or merged in.
    virtual void DoObjectLoaded(const TDomainObjectPtr& entity);
    virtual TDomainObjectPtr CreateObject(const TClassInfo& entityClass);
    // SaveChanges with the given batch, which reaches DoSaveChanges and
    // DoBeforeRaiseEvents.
    int RunSave(TSaveBatch& batch);
    // The rows, inside the save's transaction.
    virtual int DoSaveChanges(TSaveBatch& batch);
    // After the commit, before the added / modified / removed events.
    virtual void DoBeforeRaiseEvents(TSaveBatch& batch);
    virtual void RaiseEvents(TObjectChangeTrackerManager& tracker);
    virtual void DoObjectMerged(const TDomainObjectPtr& entity, const TObjectContextChangeEntry& entry);
    // The detached copy an insert entry carries; null here. A context whose
    // inserts are merged elsewhere overrides it.
    virtual TDomainObjectPtr CopyEntity(const TDomainObject& entity);

    // Gives an entity this context's tracker and this context.
    void Manage(TDomainObject& entity);

private:
    friend class TRepository;
    // An entity leaves the context for good (replaced in or emptied from an
    // identity map): no tracker, no context, out of the tracker's lists.
    void forgetEntity(TDomainObject& entity);

    IDBConnectionPtr fConnection;
    TTypeMetadataFactory fTypeMetadataFactory;
    std::shared_ptr<TObjectChangeTrackerManager> fChangeTrackerManager;
    // The handle entities keep (weakly); it does not own the context and is
    // dropped first on destruction, so no entity reaches a dead context.
    std::shared_ptr<IObjectContext> fSelfHandle;
    // What entities are given: weak references to the two above.
    std::weak_ptr<IObjectChangeTracker> fTrackerRef;
    std::weak_ptr<IObjectContext> fContextRef;
    TObjectContextChangeEvent fOnObjectAdded;
    TObjectContextChangeEvent fOnObjectRemoved;
    TObjectContextChangeEvent fOnObjectModified;
    TObjectContextChangeEvent fOnObjectLoaded;
    TObjectContextNotifyEvent fOnBeforeRaiseEvents;
    TObjectContextChangeMergedEvent fOnObjectMerged;
    std::vector<std::unique_ptr<TRepository>> fRepositories;
    QHash<const TClassInfo*, TRepository*> fRepositoryLookup;
};

// The typed view of one repository.
template <typename T>
class TObjectSet {
public:
    explicit TObjectSet(TObjectContext& context)
        : fContext(context), fRepository(context.GetRepository(&T::StaticClassInfo()))
    {
    }
    std::shared_ptr<T> FindOne(std::int64_t id) { return std::static_pointer_cast<T>(fRepository.FindOne(id)); }
    std::vector<std::shared_ptr<T>> FindAll() { return cast(fRepository.FindAll()); }
    std::vector<std::shared_ptr<T>> FindAll(const TSqlCondition& condition) { return cast(fRepository.FindAll(condition)); }
    void AddObject(const std::shared_ptr<T>& entity) { fContext.AddObject(entity); }
    void RemoveObject(const std::shared_ptr<T>& entity) { fContext.RemoveObject(entity); }
    // Loads the whole table on first use.
    int Count()
    {
        fRepository.LoadAll();
        return fRepository.Count();
    }

private:
    static std::vector<std::shared_ptr<T>> cast(const std::vector<TDomainObjectPtr>& all)
    {
        std::vector<std::shared_ptr<T>> typed;
        typed.reserve(all.size());
        for (const TDomainObjectPtr& e : all)
            typed.push_back(std::static_pointer_cast<T>(e));
        return typed;
    }

    TObjectContext& fContext;
    TRepository& fRepository;
};

} // namespace qx
