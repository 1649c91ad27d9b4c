#pragma once

// One table of an object context: its SQL texts, built once from the
// metadata; the identity map from identifier to entity; reading rows into
// entities and writing entities as rows.

#include "core/dbcommand.h"
#include "orm/entity.h"
#include "orm/identitymap.h"
#include "orm/metadata.h"
#include "orm/sqlcondition.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qx {

class TObjectContext;

// What a context's own row loader keeps for one result: the column positions
// it looked up by name on the first row (Resolved is false then), so that the
// following rows are read by position. One per statement.
struct TLoadColumns {
    bool Resolved = false;
    std::vector<int> Index;
};

// Builds a new entity from the reader's current row (a context's own row
// loader in place of the generic one).
using TEntityLoadDelegate = std::function<TDomainObjectPtr(IDataReader& reader, TLoadColumns& columns)>;

class TRepository {
public:
    TRepository(TObjectContext& context, TEntityLoadDelegate loadDelegate, TTypeMetadataPtr metadata, IDBConnectionPtr connection);
    TRepository(const TRepository&) = delete;
    TRepository& operator=(const TRepository&) = delete;

    const TTypeMetadata& GetMetadata() const { return *fMetadata; }
    const QString& GetTableName() const { return fTableName; }
    const QString& SelectAllSql() const { return fSelectAllSql; }
    const QString& SelectOneSql() const { return fSelectOneSql; }
    const QString& SelectWhereSql() const { return fSelectWhereSql; }
    const QString& InsertSql() const { return fInsertSql; }
    const QString& DeleteSql() const { return fDeleteSql; }
    // The UPDATE text setting these columns, keyed by the identifier column.
    QString UpdateSql(const QStringList& columns) const;

    // Each answers the affected rows. Update with no names writes every
    // column; with names only the mapped properties among them (0 without
    // executing anything when none is mapped).
    int Insert(const TDomainObject& entity);
    int Update(const TDomainObject& entity, const QStringList& changedPropertyNames = {});
    int Delete(const TDomainObject& entity);

    // Reads the whole table once; an entity already in the identity map wins
    // over its row.
    void LoadAll();
    bool IsLoaded() const { return fLoaded; }
    // The identity map's entity, else its row (which then enters the map);
    // null when neither has it.
    TDomainObjectPtr FindOne(std::int64_t id);
    // Every entity of the identity map after LoadAll, in the order they
    // entered it.
    std::vector<TDomainObjectPtr> FindAll();
    // The entities whose rows match the condition, in row order; rows not in
    // the identity map yet enter it.
    std::vector<TDomainObjectPtr> FindAll(const TSqlCondition& condition);
    // Empties the identity map; the entities leave the context (see
    // TObjectContext::Detach) but live on for whoever still holds them.
    void Cleanup();

    // The identity map.
    TDomainObjectPtr Lookup(std::int64_t id) const
    {
        TDomainObject* e = fLookup.Value(id);
        return e ? e->shared_from_this() : nullptr;
    }
    // The same without a reference of its own (null when none).
    TDomainObject* Find(std::int64_t id) const { return fLookup.Value(id); }
    // The entities of the identity map, in the order they entered it.
    const std::vector<TDomainObjectPtr>& Objects() const { return fManagedObjects; }
    int Count() const { return static_cast<int>(fManagedObjects.size()); }
    // Enters the entity under its identifier; an entity of the same
    // identifier leaves the context (its holders keep a valid object).
    void Attach(const TDomainObjectPtr& entity);
    // Takes the entity out of the map without touching it; false when it is
    // not there.
    bool Extract(const TDomainObject& entity);

private:
    class TRowLoader;

    TDomainObjectPtr loadRow(IDataReader& reader, TRowLoader& loader);
    void setParameter(IDBCommand& command, const TPropertyInfo& member, const TDomainObject& entity) const;
    void releaseEntity(const TDomainObjectPtr& entity);

    TObjectContext& fContext;
    IDBConnectionPtr fConnection;
    TTypeMetadataPtr fMetadata;
    TEntityLoadDelegate fLoadDelegate;

    // The owning list, in the order entities entered the map; the lookup
    // points into it. Declared first so that the lookup goes first and the
    // entities are freed in the order they were made.
    std::vector<TDomainObjectPtr> fManagedObjects;
    TIdentityMap fLookup;

    QString fTableName;
    QString fIDColumnName;
    QString fSelectAllSql;
    QString fSelectWhereSql;
    QString fSelectOneSql;
    QString fInsertSql;
    QString fDeleteSql;
    bool fLoaded = false;
};

} // namespace qx
