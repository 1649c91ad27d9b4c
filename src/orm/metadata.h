#pragma once

// Mapping metadata of entity classes. C++ has no run-time type information
// that lists properties, so each entity class describes itself once, in one
// place: QX_ENTITY(Class, Base) in the class body and a private static
// DescribeEntity that names the table, the columns (with renames and the
// identifier), the associations and the properties that are tracked and
// merged but not stored in a column:
//
//   class TNote : public TSyncableItem {
//       QX_ENTITY(TNote, TSyncableItem)
//   public:
//       void SetCategoryID(std::int64_t v) { SetProperty(QStringLiteral("CategoryID"), fCategoryID, v); }
//       ...
//   private:
//       static void DescribeEntity(qx::TEntityBuilder<TNote>& e)
//       {
//           e.Table("Notes");
//           e.Column("CategoryID", &TNote::fCategoryID, &TNote::SetCategoryID);
//           e.Column("CategoryType", &TNote::fType, &TNote::SetType).ColumnName("Type");
//           e.HasMany<TAttachment>("Attachments", &TNote::fAttachments);
//           e.Property("Content", &TNote::GetContent, &TNote::SetContent);
//       }
//   };
//
// The metadata of a class rests on that of its parent: the parent's table
// name, identifier and columns come first, then the class's own. A column is
// given as (field, setter) or (getter, setter): loading a row stores a field
// directly (nobody can observe an entity that is being built) and goes
// through the setter otherwise; replaying a change always goes through the
// setter, so views hear of it.

#include "platform/exceptions.h"
#include "orm/entity.h"
#include "orm/entitypool.h"
#include "orm/value.h"

#include <QString>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace qx {

enum class TAssociationType { OneToOne, OneToMany, ManyToOne };

// One described property of an entity class: a mapped column or a member that
// is only tracked and merged.
class TPropertyInfo {
public:
    TPropertyInfo(QString name, TPropertyKind kind, const TClassInfo& declaringClass)
        : fName(std::move(name)), fKind(kind), fDeclaringClass(&declaringClass)
    {
    }
    virtual ~TPropertyInfo() = default;
    TPropertyInfo(const TPropertyInfo&) = delete;
    TPropertyInfo& operator=(const TPropertyInfo&) = delete;

    const QString& Name() const { return fName; }
    TPropertyKind Kind() const { return fKind; }
    const TClassInfo& DeclaringClass() const { return *fDeclaringClass; }

    // The value as the property's setter reports it.
    virtual TValue GetValue(const TDomainObject& instance) const = 0;
    // The value as it is stored: ordinals (integers, Booleans, enumerations),
    // sets (their bits) and times (UTC epoch milliseconds, 0 = empty) as a
    // 64-bit integer; doubles and texts as they are.
    virtual TValue GetNormalizedValue(const TDomainObject& instance) const = 0;
    // Stores a value through the property's change-notifying setter. An
    // integer stores into an enumeration, Boolean or set by ordinal or bits.
    virtual void SetValue(TDomainObject& instance, const TValue& value) const = 0;

    // Store a column value of a row being loaded, in the column's stored form
    // (the mapper reads integer kinds as 64-bit integers).
    virtual void LoadInt64(TDomainObject& instance, std::int64_t value) const = 0;
    virtual void LoadDouble(TDomainObject& instance, double value) const = 0;
    virtual void LoadString(TDomainObject& instance, QString value) const = 0;

private:
    QString fName;
    TPropertyKind fKind;
    const TClassInfo* fDeclaringClass;
};

using TPropertyInfoPtr = std::shared_ptr<const TPropertyInfo>;

struct TColumnInfo {
    QString ColumnName;
};

struct TColumnMapping {
    TPropertyInfoPtr Member;
    TColumnInfo Column;
};

struct TAssociation {
    QString Member;
    TAssociationType AssociationType = TAssociationType::OneToOne;
    // A one-to-many list that a loaded entity starts with empty.
    bool IsEntitySet = false;
    const TClassInfo* ElementType = nullptr;
    // Gives the entity a new empty list (entity sets only).
    std::function<void(TDomainObject&)> NewEmptySet;
};

template <typename C>
class TEntityBuilder;

class TTypeMetadata {
public:
    TTypeMetadata(const TClassInfo& type, std::shared_ptr<const TTypeMetadata> base);
    TTypeMetadata(const TTypeMetadata&) = delete;
    TTypeMetadata& operator=(const TTypeMetadata&) = delete;

    const TClassInfo& GetTargetType() const { return *fType; }
    const std::shared_ptr<const TTypeMetadata>& GetBaseTypeMetadata() const { return fBaseTypeMetadata; }
    const TPropertyInfo* GetIdentifierMember() const { return fIdentifierMember.get(); }
    const QString& GetTableName() const { return fTableName; }
    const QString& GetSchemaName() const { return fSchemaName; }
    bool GetIsInherited() const { return fIsInherited; }
    bool GetHasIdentifier() const { return fIdentifierMember != nullptr; }
    // The mapped columns, the parent's first, then in the order described.
    const std::vector<TColumnMapping>& GetMappings() const { return fColumns; }
    // This class's own associations (the parent's are not inherited).
    const std::vector<TAssociation>& GetAssociations() const { return fAssociations; }
    std::vector<const TPropertyInfo*> GetMembers() const;
    // The column of the identifier property; raises EInvalidOperation for a
    // class without one.
    QString IDColumnName() const;
    // The mapped property of that name, compared without regard to case;
    // null when none.
    const TPropertyInfo* FindMember(const QString& propertyName) const;
    // Any described property of the class or its ancestors (mapped or only
    // tracked), compared without regard to case; null when none.
    const TPropertyInfo* FindProperty(const QString& propertyName) const;
    // The column a mapped property is stored in; null for an unmapped one.
    const TColumnInfo* FindColumn(const TPropertyInfo& member) const;
    // A new instance through the parameterless constructor; null for an
    // abstract class.
    std::shared_ptr<TDomainObject> CreateInstance() const { return fType->CreateInstance(); }
    TValue GetValue(const TPropertyInfo& member, const TDomainObject& instance) const
    {
        return member.GetNormalizedValue(instance);
    }
    void SetValue(const TPropertyInfo& member, TDomainObject& instance, const TValue& value) const
    {
        member.SetValue(instance, value);
    }

private:
    template <typename C>
    friend class TEntityBuilder;
    friend class TColumnBuilder;

    void setTable(const QString& tableName, const QString& schemaName);
    int addColumn(std::shared_ptr<TPropertyInfo> property);
    void addProperty(std::shared_ptr<TPropertyInfo> property);
    void renameColumn(int mappingIndex, const QString& columnName);
    void markIdentifier(int mappingIndex);
    void addAssociation(TAssociation association);

    const TClassInfo* fType;
    std::shared_ptr<const TTypeMetadata> fBaseTypeMetadata;
    std::vector<TColumnMapping> fColumns;
    std::vector<TAssociation> fAssociations;
    // Own described properties that map no column.
    std::vector<TPropertyInfoPtr> fOtherProperties;
    TPropertyInfoPtr fIdentifierMember;
    bool fIsInherited = true;
    QString fTableName;
    QString fSchemaName;
};

using TTypeMetadataPtr = std::shared_ptr<const TTypeMetadata>;

// Builds and caches the metadata of each class on first request (the parent's
// first). One per object context; single-threaded like its context.
class TTypeMetadataFactory {
public:
    // Raises EArgumentException naming "typeInfo" for null.
    TTypeMetadataPtr GetMetadata(const TClassInfo* typeInfo);
    const std::unordered_map<const TClassInfo*, TTypeMetadataPtr>& GetAllMetadatas() const { return fMetadatas; }

private:
    std::unordered_map<const TClassInfo*, TTypeMetadataPtr> fMetadatas;
};

namespace detail {

template <typename F>
struct TMemberAccess;

template <typename V, typename B>
struct TMemberAccess<V B::*> {
    using Value = std::remove_cv_t<V>;
    static constexpr bool IsField = true;
};

template <typename R, typename B>
struct TMemberAccess<R (B::*)() const> {
    using Value = std::remove_cvref_t<R>;
    static constexpr bool IsField = false;
};

template <typename R, typename B>
struct TMemberAccess<R (B::*)() const noexcept> {
    using Value = std::remove_cvref_t<R>;
    static constexpr bool IsField = false;
};

template <typename L>
struct TIsSharedPtr : std::false_type {};
template <typename X>
struct TIsSharedPtr<std::shared_ptr<X>> : std::true_type {};

template <typename L>
L NewEmptyList()
{
    if constexpr (TIsSharedPtr<L>::value)
        return std::make_shared<typename L::element_type>();
    else
        return L();
}

// A property read through a field or a const getter and written through a
// setter of the class or one of its ancestors.
template <typename C, typename V, typename Get, typename Set>
class TMemberProperty final : public TPropertyInfo {
public:
    using Traits = TValueTraits<V>;

    TMemberProperty(const QString& name, const TClassInfo& declaringClass, Get get, Set set)
        : TPropertyInfo(name, Traits::Kind, declaringClass), fGet(get), fSet(set)
    {
    }

    TValue GetValue(const TDomainObject& instance) const override { return Traits::ToValue(read(instance)); }

    TValue GetNormalizedValue(const TDomainObject& instance) const override
    {
        if constexpr (IsInt64Normalized<V>)
            return TValue::fromValue<qint64>(Traits::Normalize(read(instance)));
        else
            return Traits::ToValue(read(instance));
    }

    void SetValue(TDomainObject& instance, const TValue& value) const override
    {
        (self(instance).*fSet)(Traits::FromValue(value));
    }

    void LoadInt64(TDomainObject& instance, std::int64_t value) const override
    {
        if constexpr (IsInt64Normalized<V>)
            store(instance, Traits::FromInt64(value));
        else if constexpr (std::is_same_v<V, double>)
            store(instance, static_cast<double>(value));
        else
            store(instance, Traits::FromValue(TValue::fromValue<qint64>(value)));
    }

    void LoadDouble(TDomainObject& instance, double value) const override
    {
        if constexpr (IsInt64Normalized<V>)
            store(instance, Traits::FromInt64(static_cast<std::int64_t>(value)));
        else
            store(instance, Traits::FromValue(TValue(value)));
    }

    void LoadString(TDomainObject& instance, QString value) const override
    {
        if constexpr (std::is_same_v<V, QString>)
            store(instance, std::move(value));
        else
            store(instance, Traits::FromValue(TValue(value)));
    }

private:
    static const C& self(const TDomainObject& o) { return static_cast<const C&>(o); }
    static C& self(TDomainObject& o) { return static_cast<C&>(o); }

    V read(const TDomainObject& o) const
    {
        if constexpr (std::is_member_object_pointer_v<Get>)
            return self(o).*fGet;
        else
            return (self(o).*fGet)();
    }

    template <typename U>
    void store(TDomainObject& o, U&& v) const
    {
        if constexpr (std::is_member_object_pointer_v<Get>)
            self(o).*fGet = std::forward<U>(v);
        else
            (self(o).*fSet)(std::forward<U>(v));
    }

    Get fGet;
    Set fSet;
};

} // namespace detail

// Changes one column of the description just added.
class TColumnBuilder {
public:
    TColumnBuilder(TTypeMetadata& metadata, int index) : fMetadata(metadata), fIndex(index) {}
    // Stores the property in a column of another name.
    TColumnBuilder& ColumnName(const QString& columnName);
    // Marks the property as the identifier (one per entity hierarchy).
    TColumnBuilder& Identifier();

private:
    TTypeMetadata& fMetadata;
    int fIndex;
};

template <typename C>
class TEntityBuilder {
public:
    explicit TEntityBuilder(TTypeMetadata& metadata) : fMetadata(metadata) {}

    TEntityBuilder& Table(const QString& tableName, const QString& schemaName = {})
    {
        fMetadata.setTable(tableName, schemaName);
        return *this;
    }

    // A property stored in the column of the same name (rename with
    // ColumnName). get: a field or a const getter; set: the change-notifying
    // setter.
    template <typename Get, typename Set>
    TColumnBuilder Column(const QString& propertyName, Get get, Set set)
    {
        return TColumnBuilder(fMetadata, fMetadata.addColumn(makeProperty(propertyName, get, set)));
    }

    // A property that the change tracker records and a merge replays, but that
    // no column stores (a note's body, for example).
    template <typename Get, typename Set>
    TEntityBuilder& Property(const QString& propertyName, Get get, Set set)
    {
        fMetadata.addProperty(makeProperty(propertyName, get, set));
        return *this;
    }

    // A one-to-many list of entities (no column); a loaded entity gets a new
    // empty list.
    template <typename Element, typename List, typename B>
    TEntityBuilder& HasMany(const QString& propertyName, List B::* list)
    {
        TAssociation a;
        a.Member = propertyName;
        a.AssociationType = TAssociationType::OneToMany;
        a.IsEntitySet = true;
        a.ElementType = &Element::StaticClassInfo();
        a.NewEmptySet = [list](TDomainObject& o) { static_cast<C&>(o).*list = detail::NewEmptyList<List>(); };
        fMetadata.addAssociation(std::move(a));
        return *this;
    }

    // Any other association: maps no column, nothing done on load.
    TEntityBuilder& Association(const QString& propertyName, TAssociationType type)
    {
        TAssociation a;
        a.Member = propertyName;
        a.AssociationType = type;
        fMetadata.addAssociation(std::move(a));
        return *this;
    }

private:
    template <typename Get, typename Set>
    std::shared_ptr<TPropertyInfo> makeProperty(const QString& propertyName, Get get, Set set)
    {
        static_assert(std::is_member_function_pointer_v<Set>, "the setter is a member function");
        using V = typename detail::TMemberAccess<Get>::Value;
        return std::make_shared<detail::TMemberProperty<C, V, Get, Set>>(propertyName, C::StaticClassInfo(), get, set);
    }

    TTypeMetadata& fMetadata;
};

// What QX_ENTITY needs to know of a class: how to make one and whether the
// class describes a mapping of its own.
template <typename C>
struct TEntityRegistration {
    static TClassInfo::Factory Factory()
    {
        if constexpr (!std::is_abstract_v<C> && std::is_default_constructible_v<C>)
            return []() -> std::shared_ptr<TDomainObject> { return std::allocate_shared<C>(TEntityAllocator<C>()); };
        else
            return nullptr;
    }
    static TClassInfo::Describer Describer()
    {
        if constexpr (requires(TEntityBuilder<C>& b) { C::DescribeEntity(b); })
            return [](TTypeMetadata& m) {
                TEntityBuilder<C> b(m);
                C::DescribeEntity(b);
            };
        else
            return nullptr;
    }
};

} // namespace qx

// In the body of every entity class, before its own members. Base is the
// direct parent entity class (TDomainObject for a root).
#define QX_ENTITY(Class, Base)                                                                                        \
public:                                                                                                                \
    using inherited = Base;                                                                                            \
    static const ::qx::TClassInfo& StaticClassInfo()                                                                   \
    {                                                                                                                  \
        static const ::qx::TClassInfo info(#Class, &Base::StaticClassInfo(), ::qx::TEntityRegistration<Class>::Factory(), \
                                           ::qx::TEntityRegistration<Class>::Describer());                            \
        return info;                                                                                                   \
    }                                                                                                                  \
    const ::qx::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }                                   \
                                                                                                                       \
private:                                                                                                               \
    friend struct ::qx::TEntityRegistration<Class>;
