#include "model/notecontext.h"

#include "core/datafilestoragebase.h"
#include "core/exceptions.h"
#include "core/logging.h"
#include "core/utils.h"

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

QDateTime ReadDateTime(IDataReader& reader, const QString& column)
{
    return TValueTraits<QDateTime>::FromInt64(reader.GetInt64OrDefault(column, 0));
}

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
    RegisterType(TCategory::StaticClassInfo(), [this](IDataReader& r) { return LoadCategory(r); });
    RegisterType(TNote::StaticClassInfo(), [this](IDataReader& r) { return LoadNote(r); });
    RegisterType(TAttachment::StaticClassInfo(), [this](IDataReader& r) { return LoadAttachment(r); });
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

void TNoteStoreDataContext::LoadCommon(TSyncableItem& item, IDataReader& reader)
{
    Manage(item);
    item.SetID(reader.GetInt64OrDefault(QStringLiteral("ID"), 0));
    item.SetRemoteID(reader.GetStringOrDefault(QStringLiteral("RemoteID"), QString()));
    item.SetRemoteVersion(reader.GetStringOrDefault(QStringLiteral("RemoteVersion"), QString()));
    item.SetSyncOperation(static_cast<TSyncOperation>(reader.GetIntegerOrDefault(QStringLiteral("SyncOperation"), 0)));
    item.SetName(reader.GetStringOrDefault(QStringLiteral("Name"), QString()));
    item.SetIsDeleted(reader.GetBooleanOrDefault(QStringLiteral("IsDeleted"), false));
}

TDomainObjectPtr TNoteStoreDataContext::LoadCategory(IDataReader& reader)
{
    const auto category = std::make_shared<TCategory>();
    LoadCommon(*category, reader);
    category->SetParentID(reader.GetInt64OrDefault(QStringLiteral("ParentID"), -1));
    category->SetAccessLevel(static_cast<TAccessLevel>(reader.GetIntegerOrDefault(QStringLiteral("AccessLevel"), 0)));
    category->SetCategoryType(static_cast<TCategoryType>(reader.GetIntegerOrDefault(QStringLiteral("Type"), 0)));
    return category;
}

TDomainObjectPtr TNoteStoreDataContext::LoadNote(IDataReader& reader)
{
    const auto note = std::make_shared<TNote>();
    note->SetTagManager(fTagManager);
    LoadCommon(*note, reader);
    note->SetCategoryID(reader.GetInt64OrDefault(QStringLiteral("CategoryID"), 0));
    note->SetSourceUrl(reader.GetStringOrDefault(QStringLiteral("SourceUrl"), QString()));
    // Through the setter: a note that is not deleted enters its tag lists.
    note->SetTags(reader.GetStringOrDefault(QStringLiteral("Tags"), QString()));
    note->SetIsContentChanged(reader.GetBooleanOrDefault(QStringLiteral("IsContentChanged"), false));
    note->SetContentSize(reader.GetInt64OrDefault(QStringLiteral("ContentSize"), 0));
    note->SetContentChecksum(reader.GetStringOrDefault(QStringLiteral("ContentChecksum"), QString()));
    note->SetLastRemoteContentChecksum(reader.GetStringOrDefault(QStringLiteral("LastRemoteContentChecksum"), QString()));
    note->SetContentSummary(reader.GetStringOrDefault(QStringLiteral("ContentSummary"), QString()));
    note->SetContentTypes(
        static_cast<TContentTypes>(reader.GetInt64OrDefault(QStringLiteral("ContentTypes"), 0) & 0xFF));
    note->SetPassword(reader.GetStringOrDefault(QStringLiteral("Password"), QString()));
    note->SetPasswordHint(reader.GetStringOrDefault(QStringLiteral("PasswordHint"), QString()));
    note->SetHasLocalUrl(reader.GetBooleanOrDefault(QStringLiteral("HasLocalUrl"), false));
    note->SetIsStarred(reader.GetBooleanOrDefault(QStringLiteral("IsStarred"), false));
    note->SetIsEncrypted(reader.GetBooleanOrDefault(QStringLiteral("IsEncrypted"), false));
    note->SetCreatedTime(ReadDateTime(reader, QStringLiteral("CreatedTime")));
    note->SetUpdatedTime(ReadDateTime(reader, QStringLiteral("UpdatedTime")));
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

TDomainObjectPtr TNoteStoreDataContext::LoadAttachment(IDataReader& reader)
{
    const auto attachment = std::make_shared<TAttachment>();
    LoadCommon(*attachment, reader);
    attachment->SetNoteID(reader.GetInt64OrDefault(QStringLiteral("NoteID"), -1));
    attachment->SetAttachmentType(static_cast<TAttachmentType>(reader.GetIntegerOrDefault(QStringLiteral("Type"), 0)));
    attachment->SetLocalSource(reader.GetStringOrDefault(QStringLiteral("LocalSource"), QString()));
    attachment->SetSize(reader.GetInt64OrDefault(QStringLiteral("Size"), 0));
    attachment->SetUrl(reader.GetStringOrDefault(QStringLiteral("Url"), QString()));
    attachment->SetChecksum(reader.GetStringOrDefault(QStringLiteral("Checksum"), QString()));
    attachment->SetIsDataReady(reader.GetBooleanOrDefault(QStringLiteral("IsDataReady"), false));
    attachment->SetIsDataChanged(reader.GetBooleanOrDefault(QStringLiteral("IsDataChanged"), false));
    attachment->SetCreatedTime(ReadDateTime(reader, QStringLiteral("CreatedTime")));
    attachment->SetUpdatedTime(ReadDateTime(reader, QStringLiteral("UpdatedTime")));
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
    TRepository& categories = GetRepository(&TCategory::StaticClassInfo());
    TRepository& notes = GetRepository(&TNote::StaticClassInfo());
    for (const TDomainObjectPtr& entity : notes.FindAll()) {
        const auto note = As<TNote>(entity);
        if (!note || note->GetIsDeleted())
            continue;
        if (const auto category = As<TCategory>(categories.Lookup(note->GetCategoryID())))
            category->Access().AddNote(note);
    }
    for (const TDomainObjectPtr& entity : GetRepository(&TAttachment::StaticClassInfo()).FindAll()) {
        const auto attachment = As<TAttachment>(entity);
        if (!attachment || attachment->GetIsDeleted())
            continue;
        if (const auto note = As<TNote>(notes.Lookup(attachment->GetNoteID())))
            note->Access().AddAttachment(attachment);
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
        const auto copy = std::make_shared<TNote>();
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

int TNoteStoreDataContext::DoSaveChanges()
{
    TObjectChangeTrackerManager& tracker = GetChangeTracker();
    // The bodies' folder is synced once for the whole save, before the rows.
    TDataFolderSyncBatch folders;
    try {
        for (const TDomainObjectPtr& entity : std::vector<TDomainObjectPtr>(tracker.AddedObjects())) {
            if (const auto note = As<TNote>(entity); note && note->GetContentData())
                note->GetContentData()->Flush();
        }
        for (const TDomainObjectPtr& entity : std::vector<TDomainObjectPtr>(tracker.ChangedObjects())) {
            const auto note = As<TNote>(entity);
            if (!note || !note->GetContentData())
                continue;
            TPropertyChangesPtr changes;
            tracker.GetObjectChangedProperties(*note, changes);
            if (!changes || changes->Contains(QStringLiteral("Content")))
                note->GetContentData()->Flush();
        }
        folders.Flush();
    } catch (const std::exception& e) {
        // The save fails and rolls back; the caller sees the failure and the
        // unsaved work stays for the next save.
        if (const auto logger = AppLogger())
            logger->Error(QStringLiteral("Error Occured in DoSaveChanges."), e);
        throw;
    }
    return TObjectContext::DoSaveChanges();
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
