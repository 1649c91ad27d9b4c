/*
 * Declares the entities that the mapper's tests load and save: a root with the identifier, name
 * and deleted flag, a note stored in the Notes table, an attachment stored in the Attachments
 * table, and a note subclass that adds nothing. Each class describes its mapping in a private
 * static DescribeEntity. That method pairs a property name with a field or getter and a setter,
 * and lists only what the class adds to its parent. Setters pass a property name to SetProperty,
 * so the tests can watch which property changed. A note reaches its attachments through a shared
 * list pointer that is registered with HasMany.
 */
#pragma once

// Entity classes that exist only for the mapper's tests: a root with the
// identifier and two tables below it.

#include "orm/metadata.h"

#include <QDateTime>
#include <QFlags>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

namespace qxtest {

// Stored in the column named Type, not Kind. Plain is the value a new note holds.
enum class TTestKind { Plain, Special, Other };

// Each value is a single bit, and the bits jump from 2 to 6. A stored flag set is therefore a sum
// of powers of two: Text|Url is 2 + 64 = 66.
enum class TTestFlag : unsigned { None = 1u << 0, Text = 1u << 1, Image = 1u << 2, Url = 1u << 6 };
using TTestFlags = QFlags<TTestFlag>;

// Declared ahead because the note's attachment list names this type before the class is defined
// below.
class TTestAttachment;

// The root of the test entities: identifier, name and deleted flag, no table.
class TTestItem : public qx::TDomainObject {
    QX_ENTITY(TTestItem, qx::TDomainObject)
public:
    std::int64_t GetID() const override { return fID; }
    void SetID(std::int64_t v) { SetProperty(QStringLiteral("ID"), fID, v); }
    const QString& GetName() const { return fName; }
    void SetName(const QString& v) { SetProperty(QStringLiteral("Name"), fName, v); }
    bool GetIsDeleted() const { return fIsDeleted; }
    void SetIsDeleted(bool v) { SetProperty(QStringLiteral("IsDeleted"), fIsDeleted, v); }

private:
    static void DescribeEntity(qx::TEntityBuilder<TTestItem>& e)
    {
        // Identifier() marks ID as the key. The note and attachment classes mark no key of their
        // own.
        e.Column("ID", &TTestItem::fID, &TTestItem::SetID).Identifier();
        e.Column("Name", &TTestItem::fName, &TTestItem::SetName);
        e.Column("IsDeleted", &TTestItem::fIsDeleted, &TTestItem::SetIsDeleted);
    }

    std::int64_t fID = 0;
    QString fName;
    bool fIsDeleted = false;
};

// A row in Notes. Besides plain columns it has a column stored under another name, a column read
// through its getter, a one-to-many attachment list, and a tracked property that has no column.
class TTestNote : public TTestItem {
    QX_ENTITY(TTestNote, TTestItem)
public:
    std::int64_t GetCategoryID() const { return fCategoryID; }
    void SetCategoryID(std::int64_t v) { SetProperty(QStringLiteral("CategoryID"), fCategoryID, v); }
    TTestKind GetKind() const { return fKind; }
    void SetKind(TTestKind v) { SetProperty(QStringLiteral("Kind"), fKind, v); }
    TTestFlags GetFlags() const { return fFlags; }
    void SetFlags(TTestFlags v) { SetProperty(QStringLiteral("Flags"), fFlags, v); }
    double GetRating() const { return fRating; }
    void SetRating(double v) { SetProperty(QStringLiteral("Rating"), fRating, v); }
    bool GetIsStarred() const { return fIsStarred; }
    void SetIsStarred(bool v) { SetProperty(QStringLiteral("IsStarred"), fIsStarred, v); }
    const QDateTime& GetCreatedTime() const { return fCreatedTime; }
    void SetCreatedTime(const QDateTime& v) { SetProperty(QStringLiteral("CreatedTime"), fCreatedTime, v); }
    // Reported under another spelling than the property's, the way some
    // real setters do; the mapper finds properties without regard to case.
    const QString& GetChecksum() const { return fChecksum; }
    void SetChecksum(const QString& v) { SetProperty(QStringLiteral("CheckSum"), fChecksum, v); }
    // Tracked and merged, not stored in a column; always reported.
    QString GetContent() const { return fContent; }
    void SetContent(const QString& v)
    {
        fContent = v;
        // The old value passed is always an empty string, not the text being replaced.
        DoPropertyChanged(QStringLiteral("Content"), QString(), v);
    }
    // Returns the raw list behind the shared pointer. It is null while no list has been set.
    QList<std::shared_ptr<TTestAttachment>>* GetAttachments() { return fAttachments.get(); }
    void SetAttachmentsList(std::shared_ptr<QList<std::shared_ptr<TTestAttachment>>> l) { fAttachments = std::move(l); }

private:
    static void DescribeEntity(qx::TEntityBuilder<TTestNote>& e)
    {
        e.Table("Notes");
        e.Column("CategoryID", &TTestNote::fCategoryID, &TTestNote::SetCategoryID);
        // The property is Kind but the column is Type, so a lookup by either name has to resolve
        // to this one column.
        e.Column("Kind", &TTestNote::fKind, &TTestNote::SetKind).ColumnName("Type");
        e.Column("Flags", &TTestNote::fFlags, &TTestNote::SetFlags);
        e.Column("Rating", &TTestNote::fRating, &TTestNote::SetRating);
        // This is the only column registered with a getter instead of a field pointer.
        e.Column("IsStarred", &TTestNote::GetIsStarred, &TTestNote::SetIsStarred);
        e.Column("CreatedTime", &TTestNote::fCreatedTime, &TTestNote::SetCreatedTime);
        // The column is spelled Checksum here, while the setter reports CheckSum.
        e.Column("Checksum", &TTestNote::fChecksum, &TTestNote::SetChecksum);
        // The attachments are held through fAttachments, the same shared list that GetAttachments
        // exposes.
        e.HasMany<TTestAttachment>("Attachments", &TTestNote::fAttachments);
        // Registered with Property, not Column, so Content is tracked without a column of its own.
        e.Property("Content", &TTestNote::GetContent, &TTestNote::SetContent);
    }

    std::int64_t fCategoryID = 0;
    TTestKind fKind = TTestKind::Plain;
    TTestFlags fFlags;
    double fRating = 0;
    bool fIsStarred = false;
    QDateTime fCreatedTime;
    QString fChecksum;
    QString fContent;
    std::shared_ptr<QList<std::shared_ptr<TTestAttachment>>> fAttachments;
};

// A row in Attachments. NoteID links it to its note.
class TTestAttachment : public TTestItem {
    QX_ENTITY(TTestAttachment, TTestItem)
public:
    // Defaults that a NULL column must leave alone.
    TTestAttachment()
    {
        SetName(QStringLiteral("unnamed"));
        // -1 instead of 0, so a test can tell an untouched size from a stored zero.
        fSize = -1;
    }
    std::int64_t GetNoteID() const { return fNoteID; }
    void SetNoteID(std::int64_t v) { SetProperty(QStringLiteral("NoteID"), fNoteID, v); }
    std::int64_t GetSize() const { return fSize; }
    void SetSize(std::int64_t v) { SetProperty(QStringLiteral("Size"), fSize, v); }

private:
    static void DescribeEntity(qx::TEntityBuilder<TTestAttachment>& e)
    {
        e.Table("Attachments");
        e.Column("NoteID", &TTestAttachment::fNoteID, &TTestAttachment::SetNoteID);
        e.Column("Size", &TTestAttachment::fSize, &TTestAttachment::SetSize);
    }

    std::int64_t fNoteID = 0;
    // No initializer here; the constructor sets it to -1.
    std::int64_t fSize;
};

// A class that adds nothing of its own: maps exactly what its parent maps.
class TTestPlainNote : public TTestNote {
    QX_ENTITY(TTestPlainNote, TTestNote)
};

} // namespace qxtest
