/*
 * Reads rows into entities and writes entities back as rows for one table. The constructor builds
 * the fixed SQL texts once from the metadata's mappings, and Insert, Update and Delete bind each
 * property's normalised value under its column name. Every read goes through a TRowLoader, which
 * finds the column positions on the first row, and through loadRow, which fills a new entity
 * either through the context's delegate or by property kind. Attach and Extract keep the owning
 * list and the identity map in step, and an entity that is pushed out is handed to the context's
 * forgetEntity.
 */
#include "orm/repository.h"

#include "core/format.h"
#include "orm/objectcontext.h"

#include <algorithm>
#include <limits>

namespace qx {

// The column positions of one result, found on its first row (the generic
// loader reads every mapped column; by position, not by name per row).
class TRepository::TRowLoader {
public:
    struct TSlot {
        const TPropertyInfo* member;
        int index;
    };

    // Only the first call per result does any work; later rows reuse the positions. A negative
    // field index is left in the slot, and loadRow treats it as a missing column.
    void resolve(IDataReader& reader, const TTypeMetadata& metadata, const QString& idColumn)
    {
        if (resolved)
            return;
        resolved = true;
        idIndex = reader.GetFieldIndex(idColumn);
        slots.reserve(metadata.GetMappings().size());
        for (const TColumnMapping& m : metadata.GetMappings())
            slots.push_back(TSlot{m.Member.get(), reader.GetFieldIndex(m.Column.ColumnName)});
    }

    // The row's identifier; `absent` when the column is missing or NULL.
    std::int64_t id(IDataReader& reader, std::int64_t absent) const
    {
        return reader.IsDBNull(idIndex) ? absent : reader.GetInt64(idIndex);
    }

    bool resolved = false;
    int idIndex = -1;
    std::vector<TSlot> slots;
    // Kept for the whole statement, so a delegate can resolve its own columns on the first row and
    // reuse them on every later row.
    TLoadColumns delegateColumns;
};

TRepository::TRepository(TObjectContext& context, TEntityLoadDelegate loadDelegate, TTypeMetadataPtr metadata,
                         IDBConnectionPtr connection)
    : fContext(context), fConnection(std::move(connection)), fMetadata(std::move(metadata)),
      fLoadDelegate(std::move(loadDelegate))
{
    fTableName = fMetadata->GetTableName();
    fIDColumnName = fMetadata->IDColumnName();
    QStringList columns;
    QStringList parameters;
    for (const TColumnMapping& m : fMetadata->GetMappings()) {
        columns << m.Column.ColumnName;
        parameters << QLatin1Char(':') + m.Column.ColumnName;
    }
    const QString columnList = columns.join(QLatin1Char(','));
    // With mappings ID and Title on table Note, this gives "SELECT ID,Title FROM Note", the
    // one-row text appends " WHERE ID=:ID", and the insert reads "INSERT INTO Note (ID,Title)
    // VALUES(:ID,:Title)".
    fSelectAllSql = QStringLiteral("SELECT ") + columnList + QStringLiteral(" FROM ") + fTableName;
    fSelectOneSql = fSelectAllSql + QStringLiteral(" WHERE ") + fIDColumnName + QStringLiteral("=:") + fIDColumnName;
    fSelectWhereSql = fSelectAllSql + QStringLiteral(" WHERE ");
    fInsertSql = QStringLiteral("INSERT INTO ") + fTableName + QStringLiteral(" (") + columnList + QStringLiteral(") VALUES(")
        + parameters.join(QLatin1Char(',')) + QLatin1Char(')');
    fDeleteSql = QStringLiteral("DELETE FROM ") + fTableName + QStringLiteral(" WHERE ") + fIDColumnName + QStringLiteral("=:")
        + fIDColumnName;
}

QString TRepository::UpdateSql(const QStringList& columns) const
{
    QString sql = QStringLiteral("UPDATE ") + fTableName + QStringLiteral(" SET ");
    for (const QString& c : columns)
        sql += c + QStringLiteral("=:") + c + QLatin1Char(',');
    // Drops the comma after the last column: Title and Body give "UPDATE Note SET
    // Title=:Title,Body=:Body" before the WHERE clause.
    sql.chop(1);
    sql += QStringLiteral("\r\nWHERE ") + fIDColumnName + QStringLiteral("=:") + fIDColumnName;
    return sql;
}

void TRepository::setParameter(IDBCommand& command, const TPropertyInfo& member, const TDomainObject& entity) const
{
    const TColumnInfo* column = fMetadata->FindColumn(member);
    command.AddPrameter(column->ColumnName, member.GetNormalizedValue(entity));
}

int TRepository::Insert(const TDomainObject& entity)
{
    IDBCommandPtr command = fConnection->CreateCommand();
    command->SetCommandText(fInsertSql);
    for (const TColumnMapping& m : fMetadata->GetMappings())
        command->AddPrameter(m.Column.ColumnName, m.Member->GetNormalizedValue(entity));
    return command->ExecuteNonQuery();
}

int TRepository::Update(const TDomainObject& entity, const QStringList& changedPropertyNames)
{
    IDBCommandPtr command = fConnection->CreateCommand();
    QStringList columns;
    // Every mapped column is bound here, the identifier's among them (Delete finds it as a mapped
    // column), and that binding also fills the WHERE parameter.
    if (changedPropertyNames.isEmpty()) {
        for (const TColumnMapping& m : fMetadata->GetMappings()) {
            command->AddPrameter(m.Column.ColumnName, m.Member->GetNormalizedValue(entity));
            columns << m.Column.ColumnName;
        }
    } else {
        std::vector<const TPropertyInfo*> members;
        for (const QString& name : changedPropertyNames) {
            const TPropertyInfo* member = fMetadata->FindMember(name);
            // Unmapped properties (a note's body) are not columns; two
            // spellings of one property set its column once.
            if (!member || std::find(members.begin(), members.end(), member) != members.end())
                continue;
            members.push_back(member);
            setParameter(*command, *member, entity);
            columns << fMetadata->FindColumn(*member)->ColumnName;
        }
        if (members.empty())
            return 0;
        // Only the named path binds the identifier separately, taken from GetID.
        command->AddPrameter(fIDColumnName, QVariant::fromValue<qint64>(entity.GetID()));
    }
    command->SetCommandText(UpdateSql(columns));
    return command->ExecuteNonQuery();
}

int TRepository::Delete(const TDomainObject& entity)
{
    IDBCommandPtr command = fConnection->CreateCommand();
    command->SetCommandText(fDeleteSql);
    setParameter(*command, *fMetadata->GetIdentifierMember(), entity);
    return command->ExecuteNonQuery();
}

TDomainObjectPtr TRepository::loadRow(IDataReader& reader, TRowLoader& loader)
{
    TDomainObjectPtr entity;
    // The delegate builds the whole entity, so the generic column reading and the empty entity
    // sets below are skipped.
    if (fLoadDelegate) {
        entity = fLoadDelegate(reader, loader.delegateColumns);
        if (!entity)
            throw EInvalidOperation(Format("The row loader of %s made no entity.", fTableName));
    } else {
        // The entity gets this context and its tracker but stays esDetached; each caller sets it
        // esUnchanged afterwards.
        entity = fContext.CreateInstance(&fMetadata->GetTargetType());
        if (!entity)
            throw EInvalidOperation(Format("No instance of %s can be created.", fMetadata->GetTargetType().ClassName()));
        for (const TRowLoader::TSlot& slot : loader.slots) {
            if (slot.index < 0)
                throw Exception(Format("No such field name: %s", fMetadata->FindColumn(*slot.member)->ColumnName));
            // A NULL leaves the property as it is. NULL reads as 0 or as empty
            // text, so only such a value needs the (locked, and so not free)
            // look at the column's type.
            switch (slot.member->Kind()) {
            case TPropertyKind::Double: {
                const double v = reader.GetDouble(slot.index);
                if (v == 0 && reader.IsDBNull(slot.index))
                    break;
                slot.member->LoadDouble(*entity, v);
                break;
            }
            case TPropertyKind::String: {
                QString v = reader.GetString(slot.index);
                if (v.isEmpty() && reader.IsDBNull(slot.index))
                    break;
                slot.member->LoadString(*entity, std::move(v));
                break;
            }
            // Integer, Boolean, Enumeration, Set and DateTime properties are all read as one
            // 64-bit integer; for a time, 0 is also the empty time.
            default: {
                const std::int64_t v = reader.GetInt64(slot.index);
                if (v == 0 && reader.IsDBNull(slot.index))
                    break;
                slot.member->LoadInt64(*entity, v);
                break;
            }
            }
        }
        // Entity sets start as empty sets rather than unset.
        for (const TAssociation& a : fMetadata->GetAssociations()) {
            if (a.IsEntitySet && a.NewEmptySet)
                a.NewEmptySet(*entity);
        }
    }
    // OnObjectLoaded handlers see the entity before the caller marks it esUnchanged and enters it
    // in the identity map.
    fContext.DoObjectLoaded(entity);
    return entity;
}

void TRepository::LoadAll()
{
    if (fLoaded)
        return;
    // Set before reading, so a call made while the load is running, from a load handler for
    // example, returns at once.
    fLoaded = true;
    try {
        if (fLookup.IsEmpty()) {
            // The identity map and the owning list grow once, not by doubling
            // through the load (SQLite counts from the smallest index, which
            // costs little next to reading the rows).
            IDBCommandPtr count = fConnection->CreateCommand();
            count->SetCommandText(QStringLiteral("SELECT COUNT(*) FROM ") + fTableName);
            const qsizetype rows = count->ExecuteScalar().toLongLong();
            fLookup.Reserve(static_cast<std::size_t>(rows));
            fManagedObjects.reserve(static_cast<std::size_t>(rows));
        }
        IDBCommandPtr command = fConnection->CreateCommand();
        command->SetCommandText(fSelectAllSql);
        IDataReaderPtr reader = command->ExecuteReader();
        TRowLoader loader;
        // Rows mostly come in ascending identifier order into an empty map.
        // While only this load's rows entered it, each by the usual case
        // below, a row above all of them cannot be there yet: the insert is
        // its only look-up.
        bool onlyThisLoad = fLookup.IsEmpty();
        std::int64_t highest = std::numeric_limits<std::int64_t>::min();
        while (reader->Next()) {
            loader.resolve(*reader, *fMetadata, fIDColumnName);
            // A NULL identifier reads as -1.
            const std::int64_t id = loader.id(*reader, -1);
            const std::size_t before = fLookup.Size();
            // Rows 1, 2, 3 into an empty map raise highest each time, so the lookup is skipped; a
            // later row 2 is not above highest and is looked up.
            if (!(onlyThisLoad && id > highest) && fLookup.Contains(id))
                continue; // the object in memory wins
            TDomainObjectPtr entity = loadRow(*reader, loader);
            entity->SetEntityState(TEntityState::esUnchanged);
            // The usual case, without the replacement check of Attach: the
            // row's own identifier, and nothing entered the map meanwhile.
            if (entity->GetID() == id && fLookup.Size() == before) {
                fLookup.Insert(id, entity.get());
                fManagedObjects.push_back(std::move(entity));
                highest = std::max(highest, id);
            } else {
                onlyThisLoad = false;
                Attach(entity);
            }
        }
        reader->Close();
    } catch (...) {
        // A load that broke off has not read the table: the next one tries again.
        fLoaded = false;
        throw;
    }
}

TDomainObjectPtr TRepository::FindOne(std::int64_t id)
{
    // An entity already in memory comes back without any SQL, even when its row has changed or
    // been deleted since.
    if (TDomainObjectPtr found = Lookup(id))
        return found;
    IDBCommandPtr command = fConnection->CreateCommand();
    command->SetCommandText(fSelectOneSql);
    command->AddPrameter(fIDColumnName, QVariant::fromValue<qint64>(id));
    IDataReaderPtr reader = command->ExecuteReader();
    TDomainObjectPtr entity;
    if (reader->Next()) {
        TRowLoader loader;
        loader.resolve(*reader, *fMetadata, fIDColumnName);
        entity = loadRow(*reader, loader);
        entity->SetEntityState(TEntityState::esUnchanged);
        Attach(entity);
    }
    reader->Close();
    return entity;
}

std::vector<TDomainObjectPtr> TRepository::FindAll()
{
    LoadAll();
    return fManagedObjects;
}

std::vector<TDomainObjectPtr> TRepository::FindAll(const TSqlCondition& condition)
{
    IDBCommandPtr command = fConnection->CreateCommand();
    command->SetCommandText(fSelectWhereSql + condition.Text());
    for (const TSqlCondition::TParameter& p : condition.Parameters())
        command->AddPrameter(p.Name, p.Value);
    IDataReaderPtr reader = command->ExecuteReader();
    std::vector<TDomainObjectPtr> result;
    TRowLoader loader;
    while (reader->Next()) {
        loader.resolve(*reader, *fMetadata, fIDColumnName);
        // A NULL identifier reads as 0 here.
        const std::int64_t id = loader.id(*reader, 0);
        // The entity in memory is answered in place of its row, so unsaved changes stay visible.
        if (TDomainObjectPtr found = Lookup(id)) {
            result.push_back(std::move(found));
            continue;
        }
        TDomainObjectPtr entity = loadRow(*reader, loader);
        entity->SetEntityState(TEntityState::esUnchanged);
        Attach(entity);
        result.push_back(std::move(entity));
    }
    reader->Close();
    return result;
}

void TRepository::Cleanup()
{
    // The next FindAll or Count reads the table again.
    fLoaded = false;
    fLookup.Clear();
    // The list and the map are already empty when forgetEntity runs, and the local copy keeps each
    // entity alive until it has been released.
    const std::vector<TDomainObjectPtr> released = std::move(fManagedObjects);
    // A moved-from vector is only valid, not guaranteed empty; clear makes it empty.
    fManagedObjects.clear();
    for (const TDomainObjectPtr& e : released)
        releaseEntity(e);
}

void TRepository::Attach(const TDomainObjectPtr& entity)
{
    const std::int64_t id = entity->GetID();
    TDomainObject* const replaced = fLookup.Value(id);
    if (!replaced) {
        fLookup.Insert(id, entity.get());
        fManagedObjects.push_back(entity);
        return;
    }
    // Attaching the entity that is already mapped changes nothing.
    if (replaced == entity.get())
        return;
    fLookup.Insert(id, entity.get());
    // The replaced entity sits in the owning list because the map only holds entities that also
    // entered that list; the new one takes its place in the order.
    const auto pos = std::find_if(fManagedObjects.begin(), fManagedObjects.end(),
                                  [replaced](const TDomainObjectPtr& p) { return p.get() == replaced; });
    // This copy keeps the replaced entity alive while the context forgets it.
    const TDomainObjectPtr released = *pos;
    *pos = entity;
    releaseEntity(released);
}

bool TRepository::Extract(const TDomainObject& entity)
{
    const auto pos = std::find_if(fManagedObjects.begin(), fManagedObjects.end(),
                                  [&entity](const TDomainObjectPtr& p) { return p.get() == &entity; });
    if (pos == fManagedObjects.end())
        return false;
    // Without it, erasing the list element could free the entity while it is still being used
    // below.
    const TDomainObjectPtr keep = *pos; // the caller's reference may be the only other one
    fManagedObjects.erase(pos);
    // An entity whose identifier changed after it entered the map is stored under its old key, so
    // it is removed by address.
    if (fLookup.Value(entity.GetID()) == &entity)
        fLookup.Remove(entity.GetID());
    else
        fLookup.RemoveObject(&entity); // its identifier changed after it entered the map
    return true;
}

void TRepository::releaseEntity(const TDomainObjectPtr& entity)
{
    // forgetEntity is private to the context; the repository reaches it as a friend.
    fContext.forgetEntity(*entity);
}

} // namespace qx
