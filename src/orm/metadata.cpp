/*
 * Builds the mapping metadata of one entity class and caches it per class. The constructor copies
 * the parent's table, schema, identifier and columns, then runs the class's describer. The
 * describer reaches the private add, rename and mark methods through TEntityBuilder and
 * TColumnBuilder, which address a column by the index that addColumn returned. Lookups search the
 * columns, which already hold the parent's, and walk the parent chain only for unmapped
 * properties. The factory builds a parent's metadata before its child's and hands out shared const
 * instances.
 */
#include "orm/metadata.h"

#include "core/format.h"

namespace qx {

TTypeMetadata::TTypeMetadata(const TClassInfo& type, std::shared_ptr<const TTypeMetadata> base)
    : fType(&type), fBaseTypeMetadata(std::move(base))
{
    // Copying first puts the parent's columns ahead of the class's own, so a redescribed property
    // can replace the parent's entry in place; associations and unmapped properties are not
    // copied.
    if (fBaseTypeMetadata) {
        fTableName = fBaseTypeMetadata->fTableName;
        fSchemaName = fBaseTypeMetadata->fSchemaName;
        fIdentifierMember = fBaseTypeMetadata->fIdentifierMember;
        fColumns = fBaseTypeMetadata->fColumns;
    }
    // A class with no DescribeEntity has no describer and keeps exactly its parent's mapping.
    if (const TClassInfo::Describer describe = type.GetDescriber())
        describe(*this);
}

std::vector<const TPropertyInfo*> TTypeMetadata::GetMembers() const
{
    std::vector<const TPropertyInfo*> members;
    members.reserve(fColumns.size());
    for (const TColumnMapping& m : fColumns)
        members.push_back(m.Member.get());
    return members;
}

QString TTypeMetadata::IDColumnName() const
{
    if (fIdentifierMember) {
        if (const TColumnInfo* column = FindColumn(*fIdentifierMember))
            return column->ColumnName;
    }
    // Reached both when no identifier is marked and when the identifier property no longer has a
    // mapping in fColumns.
    throw EInvalidOperation(Format("The class %s has no identifier column.", fType->ClassName()));
}

const TPropertyInfo* TTypeMetadata::FindMember(const QString& propertyName) const
{
    for (const TColumnMapping& m : fColumns) {
        if (m.Member->Name().compare(propertyName, Qt::CaseInsensitive) == 0)
            return m.Member.get();
    }
    return nullptr;
}

const TPropertyInfo* TTypeMetadata::FindProperty(const QString& propertyName) const
{
    if (const TPropertyInfo* member = FindMember(propertyName))
        return member;
    // Unmapped properties stay on the class that described them, so the walk up the base chain is
    // what finds an ancestor's; a mapped property of the same name wins.
    for (const TTypeMetadata* m = this; m; m = m->fBaseTypeMetadata.get()) {
        for (const TPropertyInfoPtr& p : m->fOtherProperties) {
            if (p->Name().compare(propertyName, Qt::CaseInsensitive) == 0)
                return p.get();
        }
    }
    return nullptr;
}

const TColumnInfo* TTypeMetadata::FindColumn(const TPropertyInfo& member) const
{
    for (const TColumnMapping& m : fColumns) {
        // Matches by identity, not by name: a parent's property replaced by a redescription is no
        // longer found.
        if (m.Member.get() == &member)
            return &m.Column;
    }
    return nullptr;
}

void TTypeMetadata::setTable(const QString& tableName, const QString& schemaName)
{
    fTableName = tableName;
    fSchemaName = schemaName;
}

int TTypeMetadata::addColumn(std::shared_ptr<TPropertyInfo> property)
{
    // A class that describes a property of its parent again replaces the
    // parent's mapping rather than writing the column twice.
    const QString name = property->Name();
    TColumnMapping mapping{std::move(property), TColumnInfo{name}};
    for (size_t i = 0; i < fColumns.size(); ++i) {
        if (fColumns[i].Member->Name().compare(name, Qt::CaseInsensitive) == 0) {
            // Moves the identifier onto the replacing property, or FindColumn would miss it and
            // IDColumnName would throw; the column name resets to the property name, so a parent's
            // rename must be repeated.
            if (fIdentifierMember == fColumns[i].Member)
                fIdentifierMember = mapping.Member;
            fColumns[i] = std::move(mapping);
            return static_cast<int>(i);
        }
    }
    fColumns.push_back(std::move(mapping));
    return static_cast<int>(fColumns.size() - 1);
}

void TTypeMetadata::addProperty(std::shared_ptr<TPropertyInfo> property)
{
    fOtherProperties.push_back(std::move(property));
}

void TTypeMetadata::renameColumn(int mappingIndex, const QString& columnName)
{
    // The index is not checked; it is valid only as returned by addColumn on this same metadata.
    fColumns[mappingIndex].Column.ColumnName = columnName;
}

void TTypeMetadata::markIdentifier(int mappingIndex)
{
    fIdentifierMember = fColumns[mappingIndex].Member;
}

void TTypeMetadata::addAssociation(TAssociation association)
{
    fAssociations.push_back(std::move(association));
}

TColumnBuilder& TColumnBuilder::ColumnName(const QString& columnName)
{
    fMetadata.renameColumn(fIndex, columnName);
    return *this;
}

TColumnBuilder& TColumnBuilder::Identifier()
{
    fMetadata.markIdentifier(fIndex);
    return *this;
}

TTypeMetadataPtr TTypeMetadataFactory::GetMetadata(const TClassInfo* typeInfo)
{
    if (!typeInfo)
        throw EArgumentException(QStringLiteral("Argument \"typeInfo\" must not be nil."));
    const auto it = fMetadatas.find(typeInfo);
    if (it != fMetadatas.end())
        return it->second;
    TTypeMetadataPtr base;
    // Recursion builds and caches the chain root first, so siblings share one parent instance.
    if (typeInfo->Parent())
        base = GetMetadata(typeInfo->Parent());
    auto metadata = std::make_shared<const TTypeMetadata>(*typeInfo, std::move(base));
    fMetadatas.emplace(typeInfo, metadata);
    return metadata;
}

} // namespace qx
