#include "model/notecontext.h"

#include "core/cryptography.h"
#include "core/datafilestorage.h"
#include "core/format.h"
#include "platform/exceptions.h"
#include "core/logging.h"
#include "core/utils.h"
#include "platform/threads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {

namespace {

const QString MaxIDQuery = QStringLiteral(
    "SELECT MAX(MaxCategoryID, MaxCategoryID_Deleted) AS MaxCategoryID, MAX(MaxNoteID, MaxNoteID_Deleted) AS MaxNoteID, "
    "MAX(MaxAttachmentID, MaxAttachmentID_Deleted) AS MaxAttachmentID FROM (\r\n"
    "  SELECT (SELECT IFNULL(MAX(ID), 0) FROM Categories) As MaxCategoryID,\r\n"
    "         (SELECT IFNULL(MAX(ID), 0) FROM Categories_Deleted) As MaxCategoryID_Deleted,\r\n"
    "         (SELECT IFNULL(MAX(ID), 0) FROM Notes) As MaxNoteID,\r\n"
    "         (SELECT IFNULL(MAX(ID), 0) FROM Notes_Deleted) As MaxNoteID_Deleted,\r\n"
    "         (SELECT IFNULL(MAX(ID), 0) FROM Attachments) As MaxAttachmentID,\r\n"
    "         (SELECT IFNULL(MAX(ID), 0) FROM Attachments_Deleted) As MaxAttachmentID_Deleted\r\n"
    ")");

template <typename T>
std::shared_ptr<T> As(const TDomainObjectPtr& entity)
{
    return std::dynamic_pointer_cast<T>(entity);
}

void CopyCommon(const TSyncableItem& from, TSyncableItem& to)
{
    to.SetID(from.GetID());
    to.SetRemoteID(from.GetRemoteID());
    to.SetRemoteVersion(from.GetRemoteVersion());
    to.SetSyncOperation(from.GetSyncOperation());
    to.SetName(from.GetName());
    to.SetIsDeleted(from.GetIsDeleted());
}

void ReadEntityInfo(IDataReader& reader, TEntityInfo& info)
{
    info.ID = reader.GetInt64OrDefault(QStringLiteral("ID"), 0);
    info.RemoteID = reader.GetStringOrDefault(QStringLiteral("RemoteID"), QString());
    info.RemoteVersion = reader.GetStringOrDefault(QStringLiteral("RemoteVersion"), QString());
    info.Name = reader.GetStringOrDefault(QStringLiteral("Name"), QString());
    info.SyncOperation = static_cast<TSyncOperation>(reader.GetIntegerOrDefault(QStringLiteral("SyncOperation"), 0));
    info.IsDeleted = reader.GetBooleanOrDefault(QStringLiteral("IsDeleted"), false);
}

} // namespace

// ---------------------------------------------------------------- TQxEntityIDGenerator

void TQxEntityIDGenerator::Initialize(const IDBConnectionPtr& connection)
{
    CheckNotNull(connection.get(), QStringLiteral("connection"));
    const IDBCommandPtr command = connection->CreateCommand();
    command->SetCommandText(MaxIDQuery);
    const IDataReaderPtr reader = command->ExecuteReader();
    if (!reader->Next())
        throw Exception(QStringLiteral("Failed to initialize the ID generator."));
    const std::int64_t maxCategoryID = reader->GetInt64OrDefault(QStringLiteral("MaxCategoryID"), 0);
    const std::int64_t maxNoteID = reader->GetInt64OrDefault(QStringLiteral("MaxNoteID"), 0);
    const std::int64_t maxAttachmentID = reader->GetInt64OrDefault(QStringLiteral("MaxAttachmentID"), 0);
    reader->Close();
    fInitialMaxIDs.insert(&TCategory::StaticClassInfo(), maxCategoryID);
    fInitialMaxIDs.insert(&TNote::StaticClassInfo(), maxNoteID);
    fInitialMaxIDs.insert(&TAttachment::StaticClassInfo(), maxAttachmentID);
    fLookup.insert(&TCategory::StaticClassInfo(), std::make_shared<TMemoryEntityIDGenerator>(maxCategoryID));
    fLookup.insert(&TNote::StaticClassInfo(), std::make_shared<TMemoryEntityIDGenerator>(maxNoteID));
    fLookup.insert(&TAttachment::StaticClassInfo(), std::make_shared<TMemoryEntityIDGenerator>(maxAttachmentID));
}

std::int64_t TQxEntityIDGenerator::NextID(const TClassInfo& entityClass)
{
    // The lookup is filled once by Initialize and only read afterwards, so
    // contexts on other threads may ask at the same time.
    const IEntityIDGeneratorPtr generator = fLookup.value(&entityClass);
    if (!generator)
        throw EInvalidOperation(QStringLiteral("Failed to get id generator of the class type."));
    return generator->NextID();
}

// ---------------------------------------------------------------- TNoteStoreDataContext

TNoteStoreDataContext::TNoteStoreDataContext(IDBConnectionPtr connection, TQxEntityIDGeneratorPtr generator)
    : TObjectContext(std::move(connection)), fIDGenerator(std::move(generator)), fIsLazy(fIDGenerator != nullptr)
{
    if (!fIDGenerator) {
        fIDGenerator = std::make_shared<TQxEntityIDGenerator>();
        fIDGenerator->Initialize(GetConnection());
    }
    RegisterType(TCategory::StaticClassInfo(), [this](IDataReader& r, TLoadColumns& c) { return LoadCategory(r, c); });
    RegisterType(TNote::StaticClassInfo(), [this](IDataReader& r, TLoadColumns& c) { return LoadNote(r, c); });
    RegisterType(TAttachment::StaticClassInfo(), [this](IDataReader& r, TLoadColumns& c) { return LoadAttachment(r, c); });
    fCategories = std::make_unique<TObjectSet<TCategory>>(*this);
    fNotes = std::make_unique<TObjectSet<TNote>>(*this);
    fAttachments = std::make_unique<TObjectSet<TAttachment>>(*this);
}

std::int64_t TNoteStoreDataContext::GenerateNextID(const TClassInfo& entityClass)
{
    return fIDGenerator->NextID(entityClass);
}

TDomainObjectPtr TNoteStoreDataContext::CreateObject(const TClassInfo& entityClass)
{
    TDomainObjectPtr entity = TObjectContext::CreateObject(entityClass);
    if (const auto note = As<TNote>(entity))
        note->SetTagManager(fTagManager);
    return entity;
}

namespace {

// The columns the row loaders read, by name once per result (see
// TLoadColumns), in the order of these lists: the common ones first.
enum TCommonColumn { ccID, ccRemoteID, ccRemoteVersion, ccSyncOperation, ccName, ccIsDeleted, ccCount };

const QString CategoryColumns[] = {
    QStringLiteral("ID"), QStringLiteral("RemoteID"), QStringLiteral("RemoteVersion"), QStringLiteral("SyncOperation"),
    QStringLiteral("Name"), QStringLiteral("IsDeleted"),
    QStringLiteral("ParentID"), QStringLiteral("AccessLevel"), QStringLiteral("Type"),
};
enum TCategoryColumn { cgParentID = ccCount, cgAccessLevel, cgType };

const QString NoteColumns[] = {
    QStringLiteral("ID"), QStringLiteral("RemoteID"), QStringLiteral("RemoteVersion"), QStringLiteral("SyncOperation"),
    QStringLiteral("Name"), QStringLiteral("IsDeleted"),
    QStringLiteral("CategoryID"), QStringLiteral("SourceUrl"), QStringLiteral("Tags"), QStringLiteral("IsContentChanged"),
    QStringLiteral("ContentSize"), QStringLiteral("ContentChecksum"), QStringLiteral("LastRemoteContentChecksum"),
    QStringLiteral("ContentSummary"), QStringLiteral("ContentTypes"), QStringLiteral("Password"),
    QStringLiteral("PasswordHint"), QStringLiteral("HasLocalUrl"), QStringLiteral("IsStarred"),
    QStringLiteral("IsEncrypted"), QStringLiteral("CreatedTime"), QStringLiteral("UpdatedTime"),
};
enum TNoteColumn {
    ncCategoryID = ccCount, ncSourceUrl, ncTags, ncIsContentChanged, ncContentSize, ncContentChecksum,
    ncLastRemoteContentChecksum, ncContentSummary, ncContentTypes, ncPassword, ncPasswordHint, ncHasLocalUrl,
    ncIsStarred, ncIsEncrypted, ncCreatedTime, ncUpdatedTime
};

const QString AttachmentColumns[] = {
    QStringLiteral("ID"), QStringLiteral("RemoteID"), QStringLiteral("RemoteVersion"), QStringLiteral("SyncOperation"),
    QStringLiteral("Name"), QStringLiteral("IsDeleted"),
    QStringLiteral("NoteID"), QStringLiteral("Type"), QStringLiteral("LocalSource"), QStringLiteral("Size"),
    QStringLiteral("Url"), QStringLiteral("Checksum"), QStringLiteral("IsDataReady"), QStringLiteral("IsDataChanged"),
    QStringLiteral("CreatedTime"), QStringLiteral("UpdatedTime"),
};
enum TAttachmentColumn {
    acNoteID = ccCount, acType, acLocalSource, acSize, acUrl, acChecksum, acIsDataReady, acIsDataChanged,
    acCreatedTime, acUpdatedTime
};

template <std::size_t N>
const std::vector<int>& Resolve(IDataReader& reader, TLoadColumns& columns, const QString (&names)[N])
{
    if (!columns.Resolved) {
        columns.Index.clear();
        for (const QString& name : names)
            columns.Index.push_back(reader.GetFieldIndex(name));
        columns.Resolved = true;
    }
    return columns.Index;
}

// A missing column (-1) or NULL reads as the default, as the readers' named
// ...OrDefault accessors do. SQLite reads NULL as 0 or as no text, so only a
// default other than that needs the (locked, and so not free) look at the
// column's type.
QString Text(IDataReader& r, int i)
{
    return i < 0 ? QString() : r.GetString(i);
}

std::int64_t Int64(IDataReader& r, int i)
{
    return i < 0 ? 0 : r.GetInt64(i);
}

std::int64_t Int64OrMinusOne(IDataReader& r, int i)
{
    return r.IsDBNull(i) ? -1 : r.GetInt64(i);
}

int Integer(IDataReader& r, int i)
{
    return i < 0 ? 0 : r.GetInteger(i);
}

bool Boolean(IDataReader& r, int i)
{
    return i < 0 ? false : r.GetBoolean(i);
}

QDateTime Time(IDataReader& r, int i)
{
    return TValueTraits<QDateTime>::FromInt64(Int64(r, i));
}

} // namespace

// The loaders store the fields directly: nobody can observe an entity that is
// being built, and the change-notifying setters (a comparison and two
// variants per property) were a good part of opening a large account. Only
// the tags go through their setter, which also puts the note into its tag
// lists.
void TNoteStoreDataContext::LoadCommon(TSyncableItem& item, IDataReader& reader, const std::vector<int>& c)
{
    Manage(item);
    item.fID = Int64(reader, c[ccID]);
    item.fRemoteID = Text(reader, c[ccRemoteID]);
    item.fRemoteVersion = Text(reader, c[ccRemoteVersion]);
    item.fSyncOperation = static_cast<TSyncOperation>(Integer(reader, c[ccSyncOperation]));
    item.fName = Text(reader, c[ccName]);
    item.fIsDeleted = Boolean(reader, c[ccIsDeleted]);
}

TDomainObjectPtr TNoteStoreDataContext::LoadCategory(IDataReader& reader, TLoadColumns& columns)
{
    const std::vector<int>& c = Resolve(reader, columns, CategoryColumns);
    const auto category = std::allocate_shared<TCategory>(TEntityAllocator<TCategory>());
    LoadCommon(*category, reader, c);
    category->fParentID = Int64OrMinusOne(reader, c[cgParentID]);
    category->fAccessLevel = static_cast<TAccessLevel>(Integer(reader, c[cgAccessLevel]));
    category->fCategoryType = static_cast<TCategoryType>(Integer(reader, c[cgType]));
    return category;
}

TDomainObjectPtr TNoteStoreDataContext::LoadNote(IDataReader& reader, TLoadColumns& columns)
{
    const std::vector<int>& c = Resolve(reader, columns, NoteColumns);
    const auto note = std::allocate_shared<TNote>(TEntityAllocator<TNote>());
    note->SetTagManager(fTagManager);
    LoadCommon(*note, reader, c);
    note->fCategoryID = Int64(reader, c[ncCategoryID]);
    note->fSourceUrl = Text(reader, c[ncSourceUrl]);
    // A note that is not deleted enters its tag lists.
    note->LoadTags(Text(reader, c[ncTags]));
    note->fIsContentChanged = Boolean(reader, c[ncIsContentChanged]);
    note->fContentSize = Int64(reader, c[ncContentSize]);
    note->fContentChecksum = Text(reader, c[ncContentChecksum]);
    note->fLastRemoteContentChecksum = Text(reader, c[ncLastRemoteContentChecksum]);
    // Mostly the same text: one string for both.
    if (note->fLastRemoteContentChecksum == note->fContentChecksum)
        note->fLastRemoteContentChecksum = note->fContentChecksum;
    note->fContentSummary = Text(reader, c[ncContentSummary]);
    note->fContentTypes = static_cast<TContentTypes>(Int64(reader, c[ncContentTypes]) & 0xFF);
    // Only an encrypted note has them: the others make no room for them.
    if (QString password = Text(reader, c[ncPassword]); !password.isEmpty())
        note->RareParts().Password = std::move(password);
    if (QString hint = Text(reader, c[ncPasswordHint]); !hint.isEmpty())
        note->RareParts().PasswordHint = std::move(hint);
    note->fHasLocalUrl = Boolean(reader, c[ncHasLocalUrl]);
    note->fIsStarred = Boolean(reader, c[ncIsStarred]);
    note->fIsEncrypted = Boolean(reader, c[ncIsEncrypted]);
    note->LoadTimes(Time(reader, c[ncCreatedTime]), Time(reader, c[ncUpdatedTime]));
    if (fIsLazy) {
        // The resolvers ask the note's own context, so a note that outlives
        // this context simply finds nothing.
        TNote* self = note.get();
        note->SetCategoryResolver([self]() -> TCategoryPtr {
            IObjectContext* context = self->GetContext();
            if (!context)
                return nullptr;
            return As<TCategory>(context->FindOne(&TCategory::StaticClassInfo(), self->GetCategoryID()));
        });
        note->SetAttachmentsLoader([](TNote& n) {
            IObjectContext* context = n.GetContext();
            if (!context)
                return;
            const auto found = context->FindAll(&TAttachment::StaticClassInfo(),
                                                TSqlCondition("NoteID=:NoteID").Bind(QStringLiteral("NoteID"), QVariant::fromValue<qint64>(n.GetID())));
            for (const TDomainObjectPtr& entity : found) {
                if (const auto attachment = As<TAttachment>(entity))
                    n.Attachments().Add(attachment);
            }
        });
    }
    return note;
}

TDomainObjectPtr TNoteStoreDataContext::LoadAttachment(IDataReader& reader, TLoadColumns& columns)
{
    const std::vector<int>& c = Resolve(reader, columns, AttachmentColumns);
    const auto attachment = std::allocate_shared<TAttachment>(TEntityAllocator<TAttachment>());
    LoadCommon(*attachment, reader, c);
    attachment->fNoteID = Int64OrMinusOne(reader, c[acNoteID]);
    attachment->fAttachmentType = static_cast<TAttachmentType>(Integer(reader, c[acType]));
    attachment->fLocalSource = Text(reader, c[acLocalSource]);
    attachment->fSize = Int64(reader, c[acSize]);
    attachment->fUrl = Text(reader, c[acUrl]);
    attachment->fChecksum = Text(reader, c[acChecksum]);
    attachment->fIsDataReady = Boolean(reader, c[acIsDataReady]);
    attachment->fIsDataChanged = Boolean(reader, c[acIsDataChanged]);
    attachment->fCreatedTime = Time(reader, c[acCreatedTime]);
    attachment->fUpdatedTime = Time(reader, c[acUpdatedTime]);
    if (fIsLazy)
        attachment->SetNote(As<TNote>(FindOne(&TNote::StaticClassInfo(), attachment->GetNoteID())));
    return attachment;
}

void TNoteStoreDataContext::LoadAll()
{
    TObjectContext::LoadAll();
    FixupRelationships();
}

void TNoteStoreDataContext::FixupCategoryRelationships()
{
    TRepository& categories = GetRepository(&TCategory::StaticClassInfo());
    for (const TDomainObjectPtr& entity : categories.FindAll()) {
        const auto category = As<TCategory>(entity);
        if (!category || category->GetIsDeleted() || category->GetParentID() == -1)
            continue;
        if (const auto parent = As<TCategory>(categories.Lookup(category->GetParentID())))
            parent->Access().AddCategory(category);
    }
}

void TNoteStoreDataContext::FixupRelationships()
{
    FixupCategoryRelationships();
    // Walked in place and looked up without taking references: this runs
    // once per note and attachment of the account while it opens. A
    // repository holds entities of its class and its descendants only (each
    // enters by its own class), so the casts need no check.
    TRepository& categories = GetRepository(&TCategory::StaticClassInfo());
    TRepository& notes = GetRepository(&TNote::StaticClassInfo());
    TRepository& attachments = GetRepository(&TAttachment::StaticClassInfo());
    notes.LoadAll();
    attachments.LoadAll();
    for (const TDomainObjectPtr& entity : notes.Objects()) {
        const auto& note = static_cast<const TNote&>(*entity);
        if (note.GetIsDeleted())
            continue;
        if (auto* category = static_cast<TCategory*>(categories.Find(note.GetCategoryID())))
            category->Access().AddNote(std::static_pointer_cast<TNote>(entity));
    }
    for (const TDomainObjectPtr& entity : attachments.Objects()) {
        const auto& attachment = static_cast<const TAttachment&>(*entity);
        if (attachment.GetIsDeleted())
            continue;
        if (auto* note = static_cast<TNote*>(notes.Find(attachment.GetNoteID())))
            note->Access().AddAttachment(std::static_pointer_cast<TAttachment>(entity));
    }
}

TDomainObjectPtr TNoteStoreDataContext::CopyEntity(const TDomainObject& entity)
{
    if (const auto* category = dynamic_cast<const TCategory*>(&entity)) {
        const auto copy = std::make_shared<TCategory>();
        CopyCommon(*category, *copy);
        copy->SetParentID(category->GetParentID());
        copy->SetAccessLevel(category->GetAccessLevel());
        copy->SetCategoryType(category->GetCategoryType());
        return copy;
    }
    if (const auto* note = dynamic_cast<const TNote*>(&entity)) {
        // From the pool, as a loaded note: its order keys share the line of its counts.
        const auto copy = std::allocate_shared<TNote>(TEntityAllocator<TNote>());
        CopyCommon(*note, *copy);
        copy->SetCategoryID(note->GetCategoryID());
        copy->SetSourceUrl(note->GetSourceUrl());
        copy->SetTags(note->GetTags());
        copy->SetContentSize(note->GetContentSize());
        copy->SetContentSummary(note->GetContentSummary());
        copy->SetIsContentChanged(note->GetIsContentChanged());
        copy->SetCreatedTime(note->GetCreatedTime());
        copy->SetUpdatedTime(note->GetUpdatedTime());
        copy->SetIsStarred(note->GetIsStarred());
        copy->SetIsEncrypted(note->GetIsEncrypted());
        copy->SetContentTypes(note->GetContentTypes());
        copy->SetPasswordHint(note->GetPasswordHint());
        copy->SetHasLocalUrl(note->GetHasLocalUrl());
        copy->SetPassword(note->GetPassword());
        copy->SetContentChecksum(note->GetContentChecksum());
        copy->SetLastRemoteContentChecksum(note->GetLastRemoteContentChecksum());
        return copy;
    }
    if (const auto* attachment = dynamic_cast<const TAttachment*>(&entity)) {
        const auto copy = std::make_shared<TAttachment>();
        CopyCommon(*attachment, *copy);
        copy->SetNoteID(attachment->GetNoteID());
        copy->SetAttachmentType(attachment->GetAttachmentType());
        copy->SetLocalSource(attachment->GetLocalSource());
        copy->SetSize(attachment->GetSize());
        copy->SetUrl(attachment->GetUrl());
        copy->SetChecksum(attachment->GetChecksum());
        copy->SetCreatedTime(attachment->GetCreatedTime());
        copy->SetUpdatedTime(attachment->GetUpdatedTime());
        copy->SetIsDataReady(attachment->GetIsDataReady());
        copy->SetIsDataChanged(attachment->GetIsDataChanged());
        return copy;
    }
    return nullptr;
}

namespace {

// Saves of every store of the process (the main store and the nested stores
// of sync) move their bodies into place one at a time, each only while the
// committed row still describes it, so two saves of one note that commit in
// one order and rename in the other cannot leave the earlier body under the
// later row. Nothing waits for a database lock while holding it but a read.
std::mutex& bodyPublishLock()
{
    static std::mutex lock;
    return lock;
}

// The background writers of the process (the sync workers) take turns
// here instead of in SQLite's busy handler, which polls with sleeps: the
// next one starts the moment the last one commits. The main thread does not
// queue behind them; it waits for SQLite's lock as before.
std::recursive_mutex& backgroundWriterLock()
{
    // Recursive: a handler of a save's events may save another store.
    static std::recursive_mutex lock;
    return lock;
}

// The main store writes only the columns it changed. A sync may have stored
// "sent" on a row after this store read it (its result reaches the window a
// moment later); a user's save of an edit made meanwhile must put the row's
// marks back, or the edit would read as sent and never go out. Only marks
// that say "still to send" are written: clearing one is the sync's business.
void reassertSyncMarks(TObjectContext& context)
{
    TObjectChangeTrackerManager& tracker = context.GetChangeTracker();
    const std::vector<TDomainObjectPtr> changed = tracker.ChangedObjects();
    for (const TDomainObjectPtr& entity : changed) {
        const auto* item = dynamic_cast<const TSyncableItem*>(entity.get());
        if (!item || entity->GetEntityState() != TEntityState::esModified)
            continue;
        const TTypeMetadata& metadata = context.GetRepository(&entity->ClassInfo()).GetMetadata();
        const auto keep = [&](const char* name, bool pending) {
            const TPropertyInfo* property = metadata.FindProperty(QString::fromLatin1(name));
            if (!pending || !property)
                return;
            const TValue value = property->GetValue(*entity);
            tracker.TrackPropertyChange(*entity, property->Name(), value, value);
        };
        keep("SyncOperation", item->GetSyncOperation() != soNone);
        if (const auto* note = dynamic_cast<const TNote*>(item)) {
            keep("IsContentChanged", note->GetIsContentChanged());
            // The sync stored the service's newer version under the row
            // since this store read it: the edit was made on the older one.
            // Keeping the version and checksum it was made on makes the next
            // sync meet both as a conflict, instead of writing this edit
            // over the other device's. (A sync that sent this store's own
            // content leaves that content's checksum, and needs nothing.)
            if (note->GetSyncOperation() != soNone) {
                TPropertyChangesPtr changes;
                QString priorChecksum = note->GetContentChecksum();
                if (tracker.GetObjectChangedProperties(*note, changes) && changes) {
                    if (const TPropertyChanges::TChange* c = changes->Find(QStringLiteral("ContentChecksum")))
                        priorChecksum = c->OldValue.toString();
                }
                const IDBCommandPtr command = context.GetConnection()->CreateCommand();
                command->SetCommandText(QStringLiteral("SELECT LastRemoteContentChecksum, RemoteID FROM Notes WHERE ID = :ID"));
                command->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qlonglong>(note->GetID()));
                const IDataReaderPtr reader = command->ExecuteReader();
                QString stored;
                QString storedRemoteID;
                if (reader->Next()) {
                    stored = reader->GetStringOrDefault(QStringLiteral("LastRemoteContentChecksum"), QString());
                    storedRemoteID = reader->GetStringOrDefault(QStringLiteral("RemoteID"), QString());
                }
                reader->Close();
                const auto same = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
                // A row the service never answered for holds no version of
                // the service's: what the sync wrote there is its record of a
                // creation whose answer was lost (the body that went out, by
                // which the stored copy is known), and an edit must not
                // erase it.
                if (!storedRemoteID.isEmpty() && !same(stored, note->GetLastRemoteContentChecksum())
                    && !same(stored, priorChecksum)) {
                    keep("RemoteVersion", true);
                    keep("LastRemoteContentChecksum", true);
                }
            }
        }
        if (const auto* attachment = dynamic_cast<const TAttachment*>(item))
            keep("IsDataChanged", attachment->GetIsDataChanged());
    }
}

bool bodyMatchesRow(const QString& text, const TNote& note)
{
    return note.GetContentSize() == 2 * static_cast<std::int64_t>(text.size())
        && note.GetContentChecksum().compare(MD5Hex(text), Qt::CaseInsensitive) == 0;
}

// The notes of this save whose rows a sync deleted (the note left the
// service from another device) after this store read them. Only those whose
// text is at hand: the sync took the body's file with the row.
std::vector<TNotePtr> notesDeletedMeanwhile(TObjectContext& context)
{
    std::vector<TNotePtr> gone;
    for (const TDomainObjectPtr& entity : context.GetChangeTracker().ChangedObjects()) {
        const auto note = As<TNote>(entity);
        const auto* file = note ? dynamic_cast<const TNoteContentDataFile*>(note->GetContentData().get()) : nullptr;
        if (!file || !file->HasCachedText() || entity->GetEntityState() != TEntityState::esModified
            || note->GetSyncOperation() == soNone || note->GetRemoteID().isEmpty())
            continue;
        const IDBCommandPtr command = context.GetConnection()->CreateCommand();
        command->SetCommandText(QStringLiteral("SELECT ID FROM Notes WHERE ID = :ID"));
        command->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qlonglong>(note->GetID()));
        const IDataReaderPtr reader = command->ExecuteReader();
        const bool present = reader->Next();
        reader->Close();
        if (!present)
            gone.push_back(note);
    }
    return gone;
}

// Which of the notes (by file) have a row, read in one go; on a failed read
// all of them, so that no body goes on a guess.
QSet<qint64> noteRowsPresent(const IDBConnectionPtr& connection, const QHash<QString, qint64>& noteFiles)
{
    QSet<qint64> present;
    if (noteFiles.isEmpty())
        return present;
    try {
        const QList<qint64> ids = noteFiles.values();
        constexpr qsizetype Chunk = 200;
        for (qsizetype at = 0; at < ids.size(); at += Chunk) {
            const IDBCommandPtr command = connection->CreateCommand();
            QString sql = QStringLiteral("SELECT ID FROM Notes WHERE ID IN (");
            for (qsizetype i = at; i < std::min(at + Chunk, ids.size()); ++i) {
                sql += (i > at ? QStringLiteral(",:P") : QStringLiteral(":P")) + QString::number(i - at);
                command->AddPrameter(QStringLiteral("P") + QString::number(i - at), QVariant::fromValue<qint64>(ids[i]));
            }
            command->SetCommandText(sql + QLatin1Char(')'));
            const IDataReaderPtr rows = command->ExecuteReader();
            while (rows->Next())
                present.insert(rows->GetInt64(0));
            rows->Close();
        }
    } catch (const std::exception& e) {
        if (const auto logger = AppLogger())
            logger->Error(QStringLiteral("The rows of deleted notes could not be read; their bodies stay."), e);
        const QList<qint64> ids = noteFiles.values();
        return QSet<qint64>(ids.cbegin(), ids.cend());
    }
    return present;
}

} // namespace

struct TNoteStoreDataContext::TPendingBody {
    TNotePtr Note;
    TNoteContentDataFile* File = nullptr;
    std::unique_ptr<TQxDataWriterStream> Writer;
};

// What a save of notes carries from its start to its events.
struct TNoteStoreDataContext::TNoteSaveBatch final : TSaveBatch {
    // The bodies the save moves into place after its commit.
    std::vector<TPendingBody> Bodies;
    // A background save's turn among the writers, given up at its commit.
    std::unique_lock<std::recursive_mutex> WriterTurn;
};

int TNoteStoreDataContext::SaveChanges()
{
    TObjectChangeTrackerManager& tracker = GetChangeTracker();
    // Before the marks are put back: a note whose edits were all undone has
    // nothing to send.
    SettleUndoneChanges();
    if (tracker.IsEmpty())
        return -1;
    if (fBeforeSaveTransaction)
        fBeforeSaveTransaction();

    struct THeldBack {
        TNotePtr Note;
        bool Added = false;
        TPropertyChangesPtr Changes;
    };
    std::vector<THeldBack> heldBack;
    QStringList failures;
    TNoteSaveBatch batch;
    std::vector<TPendingBody>& pending = batch.Bodies;
    std::vector<TNotePtr> bodies;
    for (const TDomainObjectPtr& entity : tracker.AddedObjects()) {
        if (const auto note = As<TNote>(entity); note && note->GetContentData())
            bodies.push_back(note);
    }
    for (const TDomainObjectPtr& entity : tracker.ChangedObjects()) {
        const auto note = As<TNote>(entity);
        if (!note || !note->GetContentData())
            continue;
        TPropertyChangesPtr changes;
        tracker.GetObjectChangedProperties(*note, changes);
        if (!changes || changes->Contains(QStringLiteral("Content")))
            bodies.push_back(note);
    }

    {
        // The temporary files' folder is synced once, before the rows.
        TDataFolderSyncBatch folders;
        for (const TNotePtr& note : bodies) {
            try {
                auto* file = dynamic_cast<TNoteContentDataFile*>(note->GetContentData().get());
                if (!file) {
                    note->GetContentData()->Flush();
                    continue;
                }
                std::unique_ptr<TQxDataWriterStream> writer = file->PrepareSave();
                if (!writer)
                    continue;
                pending.push_back({note, file, std::move(writer)});
            } catch (const std::exception& e) {
                if (const auto logger = AppLogger())
                    logger->Error(QStringLiteral("Error Occured in DoSaveChanges."), e);
                failures << Format(QStringLiteral("“%s”：%s"), note->GetName(), QString::fromUtf8(e.what()));
                THeldBack held{note, false, nullptr};
                if (!tracker.GetObjectChangedProperties(*note, held.Changes))
                    held.Added = true;
                heldBack.push_back(std::move(held));
            }
        }
        folders.Flush();
    }
    // A body the disk would not take stays out like one that failed above.
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->Writer->IsPrepared()) {
            ++it;
            continue;
        }
        failures << Format(QStringLiteral("“%s”：%s"), it->Note->GetName(),
                           Format(QStringLiteral("Cannot write file \"%s\"."), it->Writer->FileName()));
        THeldBack held{it->Note, false, nullptr};
        if (!tracker.GetObjectChangedProperties(*it->Note, held.Changes))
            held.Added = true;
        heldBack.push_back(std::move(held));
        it = pending.erase(it);
    }
    // Rows that claim a new checksum and size must never commit without the
    // body they describe: a note whose body failed waits for a later save,
    // and the others are not kept waiting for it.
    for (const THeldBack& held : heldBack)
        tracker.Remove(*held.Note);
    const auto restoreHeldBack = [&] {
        for (const THeldBack& held : heldBack) {
            if (held.Added) {
                tracker.Insert(held.Note);
                continue;
            }
            tracker.Update(held.Note);
            if (held.Changes) {
                for (const TPropertyChanges::TChange& change : held.Changes->Items())
                    tracker.TrackPropertyChange(*held.Note, change.Name, change.OldValue, change.NewValue);
            }
        }
    };

    int result = -1;
    batch.WriterTurn = std::unique_lock<std::recursive_mutex>(backgroundWriterLock(), std::defer_lock);
    if (!platform::isMainThread())
        batch.WriterTurn.lock();
    try {
        result = RunSave(batch);
    } catch (...) {
        pending.clear(); // rows that did not commit keep their old bodies
        restoreHeldBack();
        throw;
    }
    restoreHeldBack();
    if (!failures.isEmpty())
        throw ENoteContentSaveError(QStringLiteral("笔记内容无法保存：") + failures.join(QStringLiteral("；")));
    return result;
}

int TNoteStoreDataContext::DoSaveChanges(TSaveBatch& batch)
{
    // Null for a save that carries no bodies of its own.
    auto* const notes = dynamic_cast<TNoteSaveBatch*>(&batch);
    if (fSaveCheck || !fIsLazy) {
        // A write that changes nothing takes the write lock now, at the
        // transaction's start: from here until the commit no other store can
        // commit, and what the check reads is what the save writes over.
        const IDBCommandPtr lock = GetConnection()->CreateCommand();
        lock->SetCommandText(QStringLiteral("UPDATE Notes SET SyncOperation = SyncOperation WHERE 0"));
        lock->ExecuteNonQuery();
    }
    // Under the lock: a sync's store that commits between the look at a row
    // and this save's write would have its marks and version written over by
    // what this store held before.
    if (!fIsLazy) {
        // An UPDATE of a row the sync deleted writes nothing, and the merge of
        // that delete would then take the user's edit away: the note is
        // written again as a new one, with its body, and goes to the service
        // as such at the next pass.
        for (const TNotePtr& note : notes ? notesDeletedMeanwhile(*this) : std::vector<TNotePtr>()) {
            note->SetRemoteID(QString());
            note->SetRemoteVersion(QString());
            note->SetLastRemoteContentChecksum(QString());
            note->SetSyncOperation(soCreate);
            note->SetIsContentChanged(true);
            TObjectChangeTrackerManager& tracker = GetChangeTracker();
            tracker.Remove(*note);
            tracker.Insert(note);
            note->SetEntityState(TEntityState::esAdded);
            auto* file = static_cast<TNoteContentDataFile*>(note->GetContentData().get());
            std::erase_if(notes->Bodies, [&](const TPendingBody& body) { return body.Note == note; });
            std::unique_ptr<TQxDataWriterStream> writer = file->PrepareSave();
            if (!writer || !writer->IsPrepared())
                throw ENoteContentSaveError(Format(QStringLiteral("Cannot write file \"%s\"."), file->FileName()));
            notes->Bodies.push_back({note, file, std::move(writer)});
        }
        reassertSyncMarks(*this);
    }
    if (fSaveCheck) {
        fSaveCheck(*this);
        if (notes) {
            // A note taken out of the save, or whose text was, keeps the body
            // it has.
            const TObjectChangeTrackerManager& tracker = GetChangeTracker();
            QSet<const TDomainObject*> added;
            for (const TDomainObjectPtr& entity : tracker.AddedObjects())
                added.insert(entity.get());
            const auto writesBody = [&](const TNotePtr& note) {
                TPropertyChangesPtr changes;
                if (tracker.GetObjectChangedProperties(*note, changes))
                    return !changes || changes->Contains(QStringLiteral("Content"));
                return added.contains(note.get());
            };
            std::erase_if(notes->Bodies, [&](const TPendingBody& body) { return !writesBody(body.Note); });
        }
    }
    const int written = TObjectContext::DoSaveChanges(batch);
    if (fAfterWrite)
        fAfterWrite(*this);
    return written;
}

void TNoteStoreDataContext::DoBeforeRaiseEvents(TSaveBatch& batch)
{
    auto* const notes = dynamic_cast<TNoteSaveBatch*>(&batch);
    // The rows are committed: the next background writer starts now, while
    // this save puts its bodies in place and tells of its changes.
    if (notes && notes->WriterTurn.owns_lock())
        notes->WriterTurn.unlock();
    // The rows are committed: their bodies go into place now, before anybody
    // hears of the save.
    if (notes) {
        std::vector<TPendingBody>& bodies = notes->Bodies;
        const std::lock_guard<std::mutex> guard(bodyPublishLock());
        // The renames reach the disk with the folder's next sync (the next
        // save's, or the store's close): until then a crash leaves each body
        // in its synced temporary file, which the next open moves into place
        // as the committed row describes it.
        TDataFolderSyncBatch folders(TDataFolderSyncBatch::kDeferFolders);
        // What the committed rows describe, read in one go: other saves wait
        // for their turn here.
        struct TCommittedBody {
            QString Checksum;
            qint64 Size = -1;
        };
        QHash<qint64, TCommittedBody> committed;
        QString readFailure;
        try {
            constexpr qsizetype Chunk = 200;
            for (qsizetype at = 0; at < qsizetype(bodies.size()); at += Chunk) {
                const qsizetype count = std::min(Chunk, qsizetype(bodies.size()) - at);
                QString sql = QStringLiteral("SELECT ID, ContentChecksum, ContentSize FROM Notes WHERE ID IN (");
                const IDBCommandPtr command = GetConnection()->CreateCommand();
                for (qsizetype i = 0; i < count; ++i) {
                    sql += (i ? QStringLiteral(",:P") : QStringLiteral(":P")) + QString::number(i);
                    command->AddPrameter(QStringLiteral("P") + QString::number(i),
                                         QVariant::fromValue<qint64>(bodies[std::size_t(at + i)].Note->GetID()));
                }
                command->SetCommandText(sql + QLatin1Char(')'));
                const IDataReaderPtr rows = command->ExecuteReader();
                while (rows->Next()) {
                    committed.insert(rows->GetInt64(0),
                                     {rows->GetStringOrDefault(QStringLiteral("ContentChecksum"), QString()),
                                      rows->GetInt64OrDefault(QStringLiteral("ContentSize"), -1)});
                }
                rows->Close();
            }
        } catch (const std::exception& e) {
            readFailure = QString::fromUtf8(e.what());
        }
        for (TPendingBody& body : bodies) {
            try {
                if (!readFailure.isEmpty())
                    throw Exception(readFailure);
                const auto row = committed.constFind(body.Note->GetID());
                const bool current = row != committed.constEnd()
                    && row->Checksum.compare(body.Note->GetContentChecksum(), Qt::CaseInsensitive) == 0
                    && row->Size == body.Note->GetContentSize();
                if (!current) {
                    // Another store committed a later body of this note since.
                    body.Writer.reset();
                    continue;
                }
                body.File->FinishSave(*body.Writer);
            } catch (const std::exception& e) {
                // The committed row already describes this body: it stays in
                // its temporary file, and the next open moves it into place.
                body.Writer->Keep();
                if (const auto logger = AppLogger())
                    logger->Error(Format(QStringLiteral("The body of note %d could not be moved into place."),
                                         body.Note->GetID()),
                                  e);
            }
        }
        bodies.clear();
    }
    removeDataFilesOfDeletedRows();
    TObjectContext::DoBeforeRaiseEvents(batch);
}

void TNoteStoreDataContext::removeDataFilesOfDeletedRows()
{
    // Only now that the deletes are committed: a crash before this leaves a
    // file without a row, a mere leftover, never a row without its file.
    QStringList files;
    std::vector<TNotePtr> notes;
    QHash<QString, qint64> noteFiles;
    for (const TDomainObjectPtr& entity : GetChangeTracker().DeletedObjects()) {
        if (const auto note = As<TNote>(entity)) {
            notes.push_back(note);
            if (const auto* file = dynamic_cast<const TNoteContentDataFile*>(note->GetContentData().get())) {
                files << file->FileName();
                noteFiles.insert(file->FileName(), note->GetID());
            }
        } else if (const auto attachment = As<TAttachment>(entity)) {
            if (const auto* file = dynamic_cast<const TAttachmentDataFile*>(attachment->GetData().get()))
                files << file->FileName();
        }
    }
    // The index file keeps the text of every note it was told of; a note
    // gone for good must not stay readable there. Its identifier is never
    // handed out again, so the emptied entry can stand for nothing else.
    if (fBodyListener) {
        for (const TNotePtr& note : notes)
            fBodyListener->NotifyDeleteNote(note->GetID());
    }
    // Copies of its attachments opened for the user are the note's data too.
    // Links inside are removed, never followed.
    if (!fTempAttachmentsFolder.isEmpty()) {
        for (const TNotePtr& note : notes) {
            const QString folder = fTempAttachmentsFolder + QString::number(note->GetID());
            if (QFileInfo(folder).isSymLink()) {
                QFile::remove(folder);
                continue;
            }
            QDir copies(folder);
            if (copies.exists() && !copies.removeRecursively())
                AppLogFormat(LogLevel::Warn, "The attachment copies \"%s\" of a deleted note could not all be removed.",
                             copies.path());
        }
    }
    if (files.isEmpty())
        return;
    // Under the publish lock, so that a body another store saved just before
    // this delete committed cannot be moved into place after its removal.
    const std::lock_guard<std::mutex> guard(bodyPublishLock());
    // The main store writes a note again when the user saved it just after a
    // sync deleted it: the body it put in place since belongs to that row.
    const QSet<qint64> writtenAgain = noteRowsPresent(GetConnection(), noteFiles);
    for (const QString& fileName : files) {
        const auto note = noteFiles.constFind(fileName);
        if (note != noteFiles.constEnd() && writtenAgain.contains(note.value()))
            continue;
        // A file that cannot go now is a leftover, not a failed delete: the
        // rows are gone whatever happens here.
        if (QFile::exists(fileName) && !QFile::remove(fileName))
            AppLogFormat(LogLevel::Warn, "The data file \"%s\" of a deleted row could not be removed.", fileName);
    }
}

int TNoteStoreDataContext::FinishInterruptedSaves(const QString& notesFolder, const QString& attachmentsFolder)
{
    int finished = 0;
    std::vector<TNotePtr> recovered;
    if (!notesFolder.isEmpty()) {
        finished = RecoverDataFolder(notesFolder, [&](const QString& target, const QString& tempFile) {
            bool ok = false;
            const std::int64_t id = QFileInfo(target).completeBaseName().toLongLong(&ok);
            if (!ok)
                return false;
            const TNotePtr note = Notes().FindOne(id);
            if (!note || note->GetContentChecksum().isEmpty())
                return false;
            if (!bodyMatchesRow(TNoteContentDataFile(nullptr, tempFile).LoadFromFile(), *note))
                return false;
            recovered.push_back(note);
            return true;
        });
    }
    // The search index still has the older text of these notes.
    for (const TNotePtr& note : recovered) {
        if (!fBodyListener)
            break;
        const QString file = notesFolder + QString::number(note->GetID()) + QStringLiteral(".db");
        if (note->GetIsEncrypted())
            fBodyListener->NotifyDeleteNote(note->GetID());
        else if (QFileInfo::exists(file))
            fBodyListener->NotifyUpdateSearchFlush(file, note->GetID());
    }
    if (!attachmentsFolder.isEmpty())
        RecoverDataFolder(attachmentsFolder, nullptr);
    if (finished > 0)
        AppLogFormat(LogLevel::Warn, "Bodies of %d notes saved before a crash were moved into place.", finished);
    return finished;
}

namespace {

// The identifier a data file stands for when its name is exactly the
// decimal a store would write ("12.db"); 0 for any other name, also for
// other spellings of a number ("012.db", "+12.db") that no store writes.
std::int64_t canonicalDataFileID(const char* name)
{
    const std::size_t length = std::strlen(name);
    // At most 18 digits: no overflow, and far beyond any identifier handed out.
    if (length < 4 || length > 18 + 3 || std::memcmp(name + length - 3, ".db", 3) != 0)
        return 0;
    if (name[0] < '1' || name[0] > '9')
        return 0;
    std::int64_t id = 0;
    for (std::size_t i = 0; i + 3 < length; ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        id = id * 10 + (name[i] - '0');
    }
    return id;
}

bool hasRow(IDBConnection& connection, const QString& table, std::int64_t id)
{
    const IDBCommandPtr command = connection.CreateCommand();
    command->SetCommandText(QStringLiteral("SELECT COUNT(*) FROM ") + table + QStringLiteral(" WHERE ID=:ID"));
    command->AddPrameter(QStringLiteral("ID"), QVariant::fromValue<qint64>(id));
    return command->ExecuteScalar().toLongLong() != 0;
}

// One data folder against its table. The folder is listed before the table
// is read: a file whose row commits after the listing is then seen with its
// row, and an identifier no higher than the seed never gets a new row.
// `busy` is set when the folder could not be looked at this time.
std::vector<std::int64_t> removeOrphansOf(IDBConnection& connection, const QString& folder, const QString& table,
                                          std::int64_t maxID, bool& busy)
{
    std::vector<std::int64_t> removed;
    if (folder.isEmpty() || maxID <= 0)
        return removed;
    const QByteArray nativeFolder = QFile::encodeName(folder);
    std::vector<std::int64_t> listed;
    if (DIR* dir = ::opendir(nativeFolder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::int64_t id = canonicalDataFileID(entry->d_name);
            if (id > 0 && id <= maxID)
                listed.push_back(id);
        }
        ::closedir(dir);
    }
    if (listed.empty())
        return removed;
    std::sort(listed.begin(), listed.end());

    std::vector<std::int64_t> rows;
    {
        const IDBCommandPtr command = connection.CreateCommand();
        command->SetCommandText(QStringLiteral("SELECT ID FROM ") + table);
        const IDataReaderPtr reader = command->ExecuteReader();
        while (reader->Next())
            rows.push_back(reader->GetInt64(0));
        reader->Close();
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::int64_t> orphans;
    std::set_difference(listed.begin(), listed.end(), rows.begin(), rows.end(), std::back_inserter(orphans));
    if (orphans.empty())
        return removed;

    // No body is moved into place meanwhile, and no writer of any process may
    // have a file in progress in the folder: otherwise this waits for another
    // time rather than guess.
    const std::lock_guard<std::mutex> guard(bodyPublishLock());
    const int folderFd = ::open(nativeFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return removed;
    if (::flock(folderFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(folderFd);
        busy = true;
        return removed;
    }
    for (const std::int64_t id : orphans) {
        if (hasRow(connection, table, id))
            continue;
        const QByteArray name = QByteArray::number(static_cast<qlonglong>(id)) + ".db";
        struct stat st;
        // Only a plain file of its own: never a link, a folder or a file
        // that has another name somewhere.
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
            || st.st_nlink != 1)
            continue;
        if (::unlinkat(folderFd, name.constData(), 0) == 0)
            removed.push_back(id);
        else
            AppLogFormat(LogLevel::Warn, "The data file \"%s\" left without its row could not be removed.",
                         folder + QString::fromLatin1(name));
    }
    ::close(folderFd);
    return removed;
}

} // namespace

int TNoteStoreDataContext::RemoveOrphanDataFiles(const QString& notesFolder, const QString& attachmentsFolder,
                                                 bool* complete)
{
    IDBConnection& connection = *GetConnection();
    bool busy = false;
    const std::vector<std::int64_t> notes = removeOrphansOf(
        connection, notesFolder, QStringLiteral("Notes"), fIDGenerator->InitialMaxID(TNote::StaticClassInfo()), busy);
    const std::vector<std::int64_t> attachments =
        removeOrphansOf(connection, attachmentsFolder, QStringLiteral("Attachments"),
                        fIDGenerator->InitialMaxID(TAttachment::StaticClassInfo()), busy);
    if (complete)
        *complete = !busy;
    // The crash that left the body also kept the note's text from leaving
    // the index.
    if (fBodyListener) {
        for (const std::int64_t id : notes)
            fBodyListener->NotifyDeleteNote(id);
    }
    const int removed = static_cast<int>(notes.size() + attachments.size());
    if (removed > 0)
        AppLogFormat(LogLevel::Warn, "%d data files left without their rows were removed.", removed);
    return removed;
}

TLocalMetadata TNoteStoreDataContext::GetLocalMetadata()
{
    TLocalMetadata metadata;
    metadata.Notes = GenerateNoteMetadata();
    metadata.Attachments = GenerateAttachmentMetadata();
    return metadata;
}

std::vector<TNoteInfo> TNoteStoreDataContext::GenerateNoteMetadata()
{
    std::vector<TNoteInfo> result;
    const IDBCommandPtr command = GetConnection()->CreateCommand();
    command->SetCommandText(QStringLiteral("SELECT ID, SyncOperation, RemoteID, RemoteVersion, Name, IsDeleted FROM Notes "));
    const IDataReaderPtr reader = command->ExecuteReader();
    while (reader->Next()) {
        TNoteInfo info;
        ReadEntityInfo(*reader, info);
        result.push_back(std::move(info));
    }
    reader->Close();
    return result;
}

std::vector<TAttachmentInfo> TNoteStoreDataContext::GenerateAttachmentMetadata()
{
    std::vector<TAttachmentInfo> result;
    const IDBCommandPtr command = GetConnection()->CreateCommand();
    command->SetCommandText(QStringLiteral(
        "SELECT ID, SyncOperation, RemoteID, RemoteVersion, Name, IsDeleted, IsDataReady, NoteID, Type FROM Attachments "));
    const IDataReaderPtr reader = command->ExecuteReader();
    while (reader->Next()) {
        TAttachmentInfo info;
        ReadEntityInfo(*reader, info);
        info.AttachmentType = static_cast<TAttachmentType>(reader->GetIntegerOrDefault(QStringLiteral("Type"), 0));
        info.IsDataReady = reader->GetBooleanOrDefault(QStringLiteral("IsDataReady"), false);
        // Identifiers are 64-bit everywhere; a narrower read would tie a large
        // identifier to the wrong note.
        info.NoteID = reader->GetInt64OrDefault(QStringLiteral("NoteID"), 0);
        result.push_back(std::move(info));
    }
    reader->Close();
    return result;
}

} // namespace qx
