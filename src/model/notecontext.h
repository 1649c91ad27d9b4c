#pragma once

// The object context of one account's note database: the three entity
// classes with their own row loaders, the category tree and the note and
// attachment lists rebuilt after a full load, detached copies for change
// entries, note bodies written as part of every save, and identifiers that
// are never handed out twice.

#include "core/dbcommand.h"
#include "platform/exceptions.h"
#include "model/models.h"
#include "model/tags.h"
#include "orm/idgenerator.h"
#include "orm/objectcontext.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
    // The highest identifier of the class stored when Initialize ran (0 for
    // a class without generator): everything above it was handed out since,
    // and its row may not be committed yet.
    std::int64_t InitialMaxID(const TClassInfo& entityClass) const { return fInitialMaxIDs.value(&entityClass, 0); }

private:
    QHash<const TClassInfo*, IEntityIDGeneratorPtr> fLookup;
    QHash<const TClassInfo*, std::int64_t> fInitialMaxIDs;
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

    // Saves a note's row and its body file as one: each body that must be
    // written goes to a complete temporary file first, then the rows commit,
    // then the files move into place (a crash in between is finished or
    // undone by FinishInterruptedSaves, by the committed row's checksum). A
    // note whose body cannot be written is held back: the rest of the save
    // commits, the note's changes stay for the next save, and the save raises
    // ENoteContentSaveError naming the note.
    int SaveChanges() override;

    // Finishes or discards what a crash left between a save's commit and its
    // renames, by each note's committed checksum and size; also removes
    // temporary files of interrupted attachment writes. Call once, at open,
    // before anybody reads a body. Returns the number of bodies finished.
    int FinishInterruptedSaves(const QString& notesFolder, const QString& attachmentsFolder);

    // Removes the data files that a crash left without their row (between a
    // delete's commit and the removal of its files): regular files named
    // exactly by an identifier and ".db", whose identifier existed before the
    // generator was seeded and has no committed row. Reads the rows on this
    // context's connection, which must not be in a save; files of anything
    // created since the seed are never looked at. A folder in which a file is
    // being written is left for another time (complete is then false).
    // Returns the number removed.
    int RemoveOrphanDataFiles(const QString& notesFolder, const QString& attachmentsFolder, bool* complete = nullptr);

    // The folder under which opened attachments are copied, one folder per
    // note; a note deleted for good takes its folder along.
    void SetTempAttachmentsFolder(const QString& folder) { fTempAttachmentsFolder = folder; }

    // Hears which notes' text the index must drop or read again as this
    // context deletes notes, finishes bodies a crash left or removes orphaned
    // body files (the bodies a save writes report through their own files).
    void SetBodyListener(INoteBodyListenerPtr listener) { fBodyListener = std::move(listener); }

    // Runs inside every save's transaction, with the database's write lock
    // already taken and before any row is written: a decision that rests on
    // another store's rows can be checked here with no commit of that store
    // able to come between the check and the write. What it takes out of the
    // change tracker is not written (nor its body).
    using TSaveCheck = std::function<void(TNoteStoreDataContext&)>;
    void SetSaveCheck(TSaveCheck check) { fSaveCheck = std::move(check); }
    // Runs at the start of every save with something to write, before its
    // transaction: the last moment another store's commit can come first.
    void SetBeforeSaveTransaction(std::function<void()> hook) { fBeforeSaveTransaction = std::move(hook); }
    // Runs inside every save's transaction once its rows are written, before
    // the commit: what it reads of them is what this save leaves there, with
    // no other store's save able to come in between.
    void SetAfterWrite(TSaveCheck hook) { fAfterWrite = std::move(hook); }

protected:
    TDomainObjectPtr CreateObject(const TClassInfo& entityClass) override;
    void DoBeforeRaiseEvents(TSaveBatch& batch) override;
    int DoSaveChanges(TSaveBatch& batch) override;
    TDomainObjectPtr CopyEntity(const TDomainObject& entity) override;

private:
    void LoadCommon(TSyncableItem& item, IDataReader& reader, const std::vector<int>& columns);
    TDomainObjectPtr LoadCategory(IDataReader& reader, TLoadColumns& columns);
    TDomainObjectPtr LoadNote(IDataReader& reader, TLoadColumns& columns);
    TDomainObjectPtr LoadAttachment(IDataReader& reader, TLoadColumns& columns);
    void FixupRelationships();
    void removeDataFilesOfDeletedRows();

    TQxEntityIDGeneratorPtr fIDGenerator;
    std::shared_ptr<TTagManager> fTagManager = std::make_shared<TTagManager>();
    std::unique_ptr<TObjectSet<TCategory>> fCategories;
    std::unique_ptr<TObjectSet<TNote>> fNotes;
    std::unique_ptr<TObjectSet<TAttachment>> fAttachments;
    bool fIsLazy = false;
    QString fTempAttachmentsFolder;
    INoteBodyListenerPtr fBodyListener;
    struct TPendingBody;
    struct TNoteSaveBatch;
    TSaveCheck fSaveCheck;
    std::function<void()> fBeforeSaveTransaction;
    TSaveCheck fAfterWrite;
};

// One or more note bodies could not be written; the message names the notes.
class ENoteContentSaveError : public EWriteError {
public:
    using EWriteError::EWriteError;
    const char* className() const noexcept override { return "ENoteContentSaveError"; }
};

} // namespace qx
