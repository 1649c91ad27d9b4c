#pragma once

// The object context of one account's note database: the three entity
// classes with their own row loaders, the category tree and the note and
// attachment lists rebuilt after a full load, detached copies for change
// entries, note bodies written as part of every save, and identifiers that
// are never handed out twice.

#include "core/dbcommand.h"
#include "model/models.h"
#include "model/tags.h"
#include "orm/idgenerator.h"
#include "orm/objectcontext.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qx {

// One in-memory generator per entity class, seeded from the highest
// identifier ever stored: the live table and its twin of deleted rows. Shared
// by the main context and every nested context of the same account; NextID
// may be called from several threads.
class TQxEntityIDGenerator {
public:
    // Raises ECheckNotNullException for a null connection and Exception
    // "Failed to initialize the ID generator." when the query yields no row.
    void Initialize(const IDBConnectionPtr& connection);
    // Raises EInvalidOperation for a class without generator.
    std::int64_t NextID(const TClassInfo& entityClass);

private:
    QHash<const TClassInfo*, IEntityIDGeneratorPtr> fLookup;
};

using TQxEntityIDGeneratorPtr = std::shared_ptr<TQxEntityIDGenerator>;

// The saved state of an entity as sync plans with it.
struct TEntityInfo {
    std::int64_t ID = 0;
    QString RemoteID;
    QString RemoteVersion;
    TSyncOperation SyncOperation = soNone;
    QString Name;
    bool IsDeleted = false;
};

struct TNoteInfo : TEntityInfo {};

struct TAttachmentInfo : TEntityInfo {
    TAttachmentType AttachmentType = Attachment;
    bool IsDataReady = false;
    std::optional<std::int64_t> NoteID;
};

struct TLocalMetadata {
    std::vector<TNoteInfo> Notes;
    std::vector<TAttachmentInfo> Attachments;
};

class TNoteStoreDataContext : public TObjectContext {
public:
    // With a generator (shared with the main context) the context is lazy:
    // nothing is loaded up front and relations resolve on first use. Without
    // one it makes its own from the database and loads everything.
    TNoteStoreDataContext(IDBConnectionPtr connection, TQxEntityIDGeneratorPtr generator = nullptr);

    TObjectSet<TCategory>& Categories() { return *fCategories; }
    TObjectSet<TNote>& Notes() { return *fNotes; }
    TObjectSet<TAttachment>& Attachments() { return *fAttachments; }
    TTagManager& TagManager() { return *fTagManager; }
    // For notes that join this context from elsewhere (merged copies).
    const std::shared_ptr<TTagManager>& SharedTagManager() const { return fTagManager; }
    const TQxEntityIDGeneratorPtr& KeyGenerator() const { return fIDGenerator; }
    bool IsLazy() const { return fIsLazy; }

    std::int64_t GenerateNextID(const TClassInfo& entityClass) override;
    // Every row of every table, then the tree and lists are rebuilt.
    void LoadAll() override;
    // Hangs every category that is not deleted under its parent, when loaded.
    void FixupCategoryRelationships();

    // Read from the database: the saved state, not changes in memory.
    TLocalMetadata GetLocalMetadata();
    std::vector<TNoteInfo> GenerateNoteMetadata();
    std::vector<TAttachmentInfo> GenerateAttachmentMetadata();

protected:
    TDomainObjectPtr CreateObject(const TClassInfo& entityClass) override;
    // Writes the body of every new note and of every note whose content
    // changed, then the rows. A body that cannot be written fails the save,
    // which rolls back: rows that claim a new checksum and size must never
    // commit without the body they describe.
    int DoSaveChanges() override;
    TDomainObjectPtr CopyEntity(const TDomainObject& entity) override;

private:
    void LoadCommon(TSyncableItem& item, IDataReader& reader);
    TDomainObjectPtr LoadCategory(IDataReader& reader);
    TDomainObjectPtr LoadNote(IDataReader& reader);
    TDomainObjectPtr LoadAttachment(IDataReader& reader);
    void FixupRelationships();

    TQxEntityIDGeneratorPtr fIDGenerator;
    std::shared_ptr<TTagManager> fTagManager = std::make_shared<TTagManager>();
    std::unique_ptr<TObjectSet<TCategory>> fCategories;
    std::unique_ptr<TObjectSet<TNote>> fNotes;
    std::unique_ptr<TObjectSet<TAttachment>> fAttachments;
    bool fIsLazy = false;
};

} // namespace qx
