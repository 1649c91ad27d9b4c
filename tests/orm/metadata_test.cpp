// Mapping metadata built from the entity descriptions.
#include "testentities.h"

#include <gtest/gtest.h>

using namespace qx;
using namespace qxtest;

namespace {

// Renders each mapping as Member=Column in mapping order, so a renamed column shows as, for
// example, Kind=Type, and comparing the lists also checks the order.
QStringList columnsOf(const TTypeMetadata& m)
{
    QStringList c;
    for (const TColumnMapping& mapping : m.GetMappings())
        c << mapping.Member->Name() + QLatin1Char('=') + mapping.Column.ColumnName;
    return c;
}

TEST(MetadataTest, ColumnsComeFromParentThenClassWithRenames)
{
    TTypeMetadataFactory factory;
    const TTypeMetadataPtr m = factory.GetMetadata(&TTestNote::StaticClassInfo());
    EXPECT_EQ(m->GetTableName(), QStringLiteral("Notes"));
    // The base's ID, Name and IsDeleted come first, then the note's own columns; the Kind property
    // is stored in the column Type.
    EXPECT_EQ(columnsOf(*m), (QStringList{"ID=ID", "Name=Name", "IsDeleted=IsDeleted", "CategoryID=CategoryID", "Kind=Type",
                                          "Flags=Flags", "Rating=Rating", "IsStarred=IsStarred", "CreatedTime=CreatedTime",
                                          "Checksum=Checksum"}));
    ASSERT_TRUE(m->GetHasIdentifier());
    EXPECT_EQ(m->GetIdentifierMember()->Name(), QStringLiteral("ID"));
    EXPECT_EQ(m->IDColumnName(), QStringLiteral("ID"));
    EXPECT_TRUE(m->GetIsInherited());
    // The association maps no column; the tracked-only property neither.
    ASSERT_EQ(m->GetAssociations().size(), 1u);
    EXPECT_EQ(m->GetAssociations()[0].Member, QStringLiteral("Attachments"));
    EXPECT_EQ(m->GetAssociations()[0].AssociationType, TAssociationType::OneToMany);
    EXPECT_TRUE(m->GetAssociations()[0].IsEntitySet);
    EXPECT_EQ(m->GetAssociations()[0].ElementType, &TTestAttachment::StaticClassInfo());
    // Content is a property (FindProperty finds it even when spelled content) but has no mapping,
    // so FindMember does not return it.
    EXPECT_EQ(m->FindMember(QStringLiteral("Content")), nullptr);
    ASSERT_NE(m->FindProperty(QStringLiteral("content")), nullptr);
    EXPECT_EQ(m->FindProperty(QStringLiteral("Content"))->Kind(), TPropertyKind::String);
}

TEST(MetadataTest, BaseMetadataIsSharedAndCached)
{
    TTypeMetadataFactory factory;
    const TTypeMetadataPtr note = factory.GetMetadata(&TTestNote::StaticClassInfo());
    const TTypeMetadataPtr att = factory.GetMetadata(&TTestAttachment::StaticClassInfo());
    // The factory caches: asking again for the same class gives the same pointer, and the note and
    // the attachment share one base metadata, down to the same member object for Name.
    EXPECT_EQ(note, factory.GetMetadata(&TTestNote::StaticClassInfo()));
    EXPECT_EQ(note->GetBaseTypeMetadata(), att->GetBaseTypeMetadata());
    EXPECT_EQ(note->FindMember(QStringLiteral("Name")), att->FindMember(QStringLiteral("Name")));
    // root, item, note, attachment
    EXPECT_EQ(factory.GetAllMetadatas().size(), 4u);
    EXPECT_EQ(columnsOf(*att), (QStringList{"ID=ID", "Name=Name", "IsDeleted=IsDeleted", "NoteID=NoteID", "Size=Size"}));
}

TEST(MetadataTest, ClassWithoutItsOwnDescriptionMapsItsParentsColumns)
{
    TTypeMetadataFactory factory;
    // TTestPlainNote describes nothing itself, so it gets its parent's columns and table; as
    // checked below, it does not carry over the association.
    const TTypeMetadataPtr plain = factory.GetMetadata(&TTestPlainNote::StaticClassInfo());
    EXPECT_EQ(columnsOf(*plain), columnsOf(*factory.GetMetadata(&TTestNote::StaticClassInfo())));
    EXPECT_EQ(plain->GetTableName(), QStringLiteral("Notes"));
    EXPECT_TRUE(plain->GetAssociations().empty());
    // InheritsFrom holds from the derived class to its ancestor and not the other way.
    EXPECT_TRUE(TTestPlainNote::StaticClassInfo().InheritsFrom(TTestItem::StaticClassInfo()));
    EXPECT_FALSE(TTestItem::StaticClassInfo().InheritsFrom(TTestNote::StaticClassInfo()));
}

TEST(MetadataTest, ClassWithoutTableOrIdentifier)
{
    TTypeMetadataFactory factory;
    const TTypeMetadataPtr item = factory.GetMetadata(&TTestItem::StaticClassInfo());
    // An item has metadata but no table name; the root maps no columns and has no identifier, so
    // IDColumnName throws instead of returning an empty name, and CreateInstance gives null.
    EXPECT_TRUE(item->GetTableName().isEmpty());
    const TTypeMetadataPtr root = factory.GetMetadata(&TDomainObject::StaticClassInfo());
    EXPECT_TRUE(root->GetMappings().empty());
    EXPECT_FALSE(root->GetHasIdentifier());
    EXPECT_THROW(root->IDColumnName(), EInvalidOperation);
    EXPECT_EQ(root->CreateInstance(), nullptr);
    // A null class is an argument error, not a null result.
    EXPECT_THROW(factory.GetMetadata(nullptr), EArgumentException);
}

TEST(MetadataTest, FindMemberIgnoresCase)
{
    TTypeMetadataFactory factory;
    const TTypeMetadataPtr m = factory.GetMetadata(&TTestNote::StaticClassInfo());
    // Lookup ignores case and returns the same member object for both spellings.
    EXPECT_EQ(m->FindMember(QStringLiteral("name")), m->FindMember(QStringLiteral("Name")));
    EXPECT_NE(m->FindMember(QStringLiteral("name")), nullptr);
    EXPECT_EQ(m->FindMember(QStringLiteral("Type")), nullptr); // a column name, not a property
    EXPECT_EQ(m->FindMember(QStringLiteral("Nothing")), nullptr);
}

TEST(MetadataTest, NormalisedValuesAndSetValueByOrdinal)
{
    TTypeMetadataFactory factory;
    const TTypeMetadataPtr m = factory.GetMetadata(&TTestNote::StaticClassInfo());
    const std::shared_ptr<TDomainObject> obj = m->CreateInstance();
    ASSERT_NE(obj, nullptr);
    auto& note = static_cast<TTestNote&>(*obj);
    note.SetKind(TTestKind::Special);
    note.SetFlags(TTestFlags(TTestFlag::Text) | TTestFlag::Image);
    note.SetIsStarred(true);
    note.SetRating(2.5);
    note.SetCreatedTime(QDateTime::fromMSecsSinceEpoch(1234, Qt::UTC));
    auto value = [&](const char* name) { return m->GetValue(*m->FindMember(QString::fromLatin1(name)), note); };
    // GetValue normalises enumerations, sets, Booleans and times to qint64: Special is 1,
    // Text|Image is 6, true is 1, and the time is its milliseconds since the epoch; a double stays
    // a double.
    EXPECT_EQ(value("Kind").metaType(), QMetaType::fromType<qint64>());
    EXPECT_EQ(value("Kind").toLongLong(), 1);
    EXPECT_EQ(value("Flags").toLongLong(), 6);
    EXPECT_EQ(value("IsStarred").toLongLong(), 1);
    EXPECT_EQ(value("CreatedTime").toLongLong(), 1234);
    EXPECT_EQ(value("Rating").toDouble(), 2.5);
    note.SetCreatedTime(QDateTime());
    // An invalid time normalises to 0, the same number that loading reads back as the empty time.
    EXPECT_EQ(value("CreatedTime").toLongLong(), 0);

    QStringList fired;
    // SetValue converts the other way: Kind 2 is Other, Flags 64 is Url, 99 becomes a UTC time 99
    // ms after the epoch. Each value goes through its setter, so the handler records the names in
    // call order.
    note.OnPropertyChanged().Add([&](TNotifiableObject*, const QString& n) { fired << n; });
    m->SetValue(*m->FindMember(QStringLiteral("Kind")), note, TValue::fromValue<qint64>(2));
    m->SetValue(*m->FindMember(QStringLiteral("IsStarred")), note, TValue::fromValue<qint64>(0));
    m->SetValue(*m->FindMember(QStringLiteral("Flags")), note, TValue::fromValue<qint64>(64));
    m->SetValue(*m->FindMember(QStringLiteral("CreatedTime")), note, TValue::fromValue<qint64>(99));
    EXPECT_EQ(note.GetKind(), TTestKind::Other);
    EXPECT_FALSE(note.GetIsStarred());
    EXPECT_EQ(note.GetFlags(), TTestFlags(TTestFlag::Url));
    EXPECT_EQ(note.GetCreatedTime(), QDateTime::fromMSecsSinceEpoch(99, Qt::UTC));
    // Through the change-notifying setters.
    EXPECT_EQ(fired, (QStringList{"Kind", "IsStarred", "Flags", "CreatedTime"}));
}

} // namespace
