#pragma once

// The persistent entities of an account: the two-level category tree, notes
// (their HTML body kept in a data file) and attachments (their data kept in a
// data file), each with an access companion that carries the operations on
// it. Entities live in shared pointers owned by the data context; the lists
// that tie them together hold them without owning, and the links back up the
// tree (parent, category, note) are weak.

#include "core/contenttypes.h"
#include "core/datafilestorage.h"
#include "platform/exceptions.h"
#include "core/synctypedef.h"
#include "model/entitylist.h"
#include "model/notelistsource.h"
#include "orm/metadata.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace qx {

class TCategory;
class TNote;
class TAttachment;
class TTagManager;
class TCategoryAccess;
class TNoteAccess;
class TAttachmentAccess;
class TNoteStoreDataContext;

using TCategoryPtr = std::shared_ptr<TCategory>;
using TNotePtr = std::shared_ptr<TNote>;
using TAttachmentPtr = std::shared_ptr<TAttachment>;

// Makes the data object of a note's body.
using TNoteContentDataFactory = std::function<INoteContentDataPtr(TNote& note)>;
// Makes the data object of an attachment's data file.
using TAttachmentDataFactory = std::function<IStreamablePtr(TAttachment& attachment)>;

// Failures of the application that the user gets to see.
class EQxNoteApplicationException : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EQxNoteApplicationException"; }
};

class EAccountAuthenticationException : public EQxNoteApplicationException {
public:
    using EQxNoteApplicationException::EQxNoteApplicationException;
    const char* className() const noexcept override { return "EAccountAuthenticationException"; }
};

// A note database that belongs to another account.
class EAccountDatabaseMismatch : public EQxNoteApplicationException {
public:
    using EQxNoteApplicationException::EQxNoteApplicationException;
    const char* className() const noexcept override { return "EAccountDatabaseMismatch"; }
};

// A note database SQLite cannot read (damaged, or no database at all).
class EAccountDatabaseDamaged : public EQxNoteApplicationException {
public:
    using EQxNoteApplicationException::EQxNoteApplicationException;
    const char* className() const noexcept override { return "EAccountDatabaseDamaged"; }
};

// An account folder whose note database is missing or empty while note
// bodies are there: opening it would start a new, empty account over them.
class EAccountDatabaseMissing : public EQxNoteApplicationException {
public:
    using EQxNoteApplicationException::EQxNoteApplicationException;
    const char* className() const noexcept override { return "EAccountDatabaseMissing"; }
};

// The access companions: the operations on an entity. Each entity holds its
// own (no allocation of its own), so they are declared first.
class TCategoryAccess {
public:
    explicit TCategoryAccess(TCategory& category) : fCategory(category) {}

    void AddCategory(const TCategoryPtr& category);
    void RemoveCategory(const TCategoryPtr& category);
    void AddNote(const TNotePtr& note);
    void RemoveNote(const TNotePtr& note);
    // At least two UTF-16 units.
    void Rename(const QString& value);
    // Keeps the tree at two levels below the roots.
    bool CanMoveTo(const TCategoryPtr& target) const;
    bool CanNewCategory() const;
    bool CanNewNote() const;
    // Moves every note of the subtree to the trash and marks the subtree for
    // deletion on the server; the categories leave the tree.
    void Delete();
    void MoveTo(const TCategoryPtr& newParent);
    int GetTotalNoteCount() const;
    bool IsAncestorOf(const TCategoryPtr& category) const;

private:
    TCategoryPtr self() const;
    void TotalNoteCountChanged();

    TCategory& fCategory;
};

// The note's side of its body data file as well.
class TNoteAccess : public INoteDataFileLink {
public:
    explicit TNoteAccess(TNote& note) : fNote(note) {}

    void Rename(const QString& s);
    bool CanMoveTo(const TCategoryPtr& category) const;
    // Also brings a note back from the trash.
    void MoveTo(const TCategoryPtr& newCategory);
    // First to the trash; a second time marks it (and its attachments) for
    // deletion on the server.
    void Delete();
    // Stores the body and derives title, summary, content kinds, local-link
    // flag, size and checksum from it.
    bool SaveContent(const QString& value, bool autoTitle);
    // Stores the body the user sees: a locked note's is encrypted under the
    // password first, which the note keeps in its stored form.
    bool SaveContent(const QString& plain, bool autoTitle, const QString& userID, const QString& password);
    // The body the user sees: a locked note's decrypted with the password.
    // False when the password does not open it (or its cipher text is
    // damaged); a body that cannot be read, or no memory for it, raises.
    bool TryDecryptContent(const QString& userID, const QString& password, QString& plain) const;
    void EncryptContent(const QString& userID, const QString& password);
    void DecryptContent(const QString& userID, const QString& password);
    bool ShouldReplaceLocalUrls() const;
    // Swaps local attachment links for the server's addresses once every
    // picture has one.
    bool TryReplaceLocalUrls();
    void AddAttachment(const TAttachmentPtr& attachment);
    void RemoveAttachment(const TAttachmentPtr& attachment);
    TAttachmentPtr FindAttachmentByFileName(const QString& name) const;
    TAttachmentPtr FindAttachmentByRemoteID(const QString& remoteID) const;
    TAttachmentPtr FindAttachmentByUrl(const QString& url) const;
    // Count and total size of the listed files (embedded pictures not counted).
    void GetNormalAttachmentInfo(int& count, std::int64_t& totalSize) const;

    // INoteDataFileLink
    bool IsEncrypted() const override;
    QString RemoteID() const override;
    qint64 ID() const override;

private:
    TNotePtr self() const;
    void AnalyzeContent(const QString& value, bool autoTitle);

    TNote& fNote;
};

// The attachment's side of its data file as well.
class TAttachmentAccess : public IAttachmentDataFileLink {
public:
    explicit TAttachmentAccess(TAttachment& attachment) : fAttachment(attachment) {}

    void Delete();
    QString GetFileUrlOrLocal() const;
    void LoadDataFromFile(const QString& fileName);
    void LoadDataFromStream(QIODevice* stream);
    // For an object that saves itself into a stream.
    void LoadDataFromStream(const std::function<void(QIODevice&)>& saveTo);
    void SaveDataToStream(QIODevice* stream) const;
    void SaveDataToFile(const QString& fileName) const;

    // IAttachmentDataFileLink
    QString RemoteID() const override;
    bool HasNote() const override;
    bool IsNoteEncrypted() const override;

private:
    TAttachmentPtr self() const;
    void DataChanged();

    TAttachment& fAttachment;
};

// The base of every entity that is synchronised with the note service.
class TSyncableItem : public TDomainObject {
    QX_ENTITY(TSyncableItem, TDomainObject)
    // Its row loaders fill the fields of a new entity directly.
    friend class TNoteStoreDataContext;
public:
    std::int64_t GetID() const override { return fID; }
    void SetID(std::int64_t v) { SetProperty(QStringLiteral("ID"), fID, v); }
    const QString& GetRemoteID() const { return fRemoteID; }
    void SetRemoteID(const QString& v) { SetProperty(QStringLiteral("RemoteID"), fRemoteID, v); }
    const QString& GetRemoteVersion() const { return fRemoteVersion; }
    void SetRemoteVersion(const QString& v) { SetProperty(QStringLiteral("RemoteVersion"), fRemoteVersion, v); }
    TSyncOperation GetSyncOperation() const { return fSyncOperation; }
    void SetSyncOperation(TSyncOperation v) { SetProperty(QStringLiteral("SyncOperation"), fSyncOperation, v); }
    const QString& GetName() const { return fName; }
    void SetName(const QString& v) { SetProperty(QStringLiteral("Name"), fName, v); }
    bool GetIsDeleted() const { return fIsDeleted; }
    void SetIsDeleted(bool v) { SetProperty(QStringLiteral("IsDeleted"), fIsDeleted, v); }

    virtual TAccessLevel GetAccessLevel() const = 0;
    bool HasRemoteID() const { return !fRemoteID.isEmpty(); }
    bool IsPrivate() const { return GetAccessLevel() == alPrivate; }
    bool IsPublic() const { return GetAccessLevel() == alPublic; }

    // Marks the entity as changed for the next sync: soNone becomes soUpdate;
    // a creation or deletion stays what it is.
    virtual void Modified();
    // Exact, case-sensitive comparison with the remote version.
    bool SameRemoteVersion(const QString& value) const { return fRemoteVersion == value; }
    QString ToString() const { return fName; }

private:
    static void DescribeEntity(TEntityBuilder<TSyncableItem>& e);

    // The order keeps an account's notes small: the operation fills the
    // room the base leaves at its end, and the flag ends this part, so that
    // a descendant's own flags follow it without a gap.
    TSyncOperation fSyncOperation = soNone;
    std::int64_t fID = 0;
    QString fRemoteID;
    QString fRemoteVersion;
    QString fName;
    bool fIsDeleted = false;
};

// A node of the category tree: a root (virtual, never stored), a top
// category or a subcategory. A whole subtree takes the access level of its
// top category.
class TCategory : public TSyncableItem {
    QX_ENTITY(TCategory, TSyncableItem)
    // Its row loaders fill the fields of a new entity directly.
    friend class TNoteStoreDataContext;
public:
    TCategory();
    ~TCategory() override;

    TEntityList<TCategory>& Categories() { return fCategories; }
    const TEntityList<TCategory>& Categories() const { return fCategories; }
    TEntityList<TNote>& Notes() { return fNotes; }
    const TEntityList<TNote>& Notes() const { return fNotes; }

    std::int64_t GetParentID() const { return fParentID; }
    void SetParentID(std::int64_t v) { SetProperty(QStringLiteral("ParentID"), fParentID, v); }
    // The parent's level when there is a parent, else the stored level.
    TAccessLevel GetAccessLevel() const override;
    void SetAccessLevel(TAccessLevel v) { SetProperty(QStringLiteral("AccessLevel"), fAccessLevel, v); }
    TCategoryType GetCategoryType() const { return fCategoryType; }
    void SetCategoryType(TCategoryType v) { SetProperty(QStringLiteral("CategoryType"), fCategoryType, v); }

    TCategoryAccess& Access() const { return fAccess; }
    TCategoryPtr GetParent() const { return fParent.lock(); }
    // Also copies the parent's identifier and access level.
    void SetParent(const TCategoryPtr& parent);
    QString GetParentRemoteID() const;
    int GetLevel() const;
    bool HasPublicUrl() const { return IsPublic() && HasRemoteID(); }
    bool HasParent() const { return !fParent.expired(); }
    bool HasCategory() const { return !fCategories.IsEmpty(); }
    bool HasNote() const { return !fNotes.IsEmpty(); }
    bool IsDefault() const { return fCategoryType == ctDefault; }
    bool IsReadOnly() const { return fCategoryType != ctNormal; }
    virtual bool IsVirtual() const { return false; }
    TAccessLevel GetRawAccessLevel() const { return fAccessLevel; }
    // Raised on the category whose notes changed and then on its ancestors.
    TNotifyEvent& OnTotalNoteCountChanged();
    bool HasTotalNoteCountChangedEvent() const { return fOnTotalNoteCountChanged != nullptr; }

    // A new live list of the notes of this category and its subtree.
    std::shared_ptr<INoteListSource> CreateNoteListSource();

private:
    static void DescribeEntity(TEntityBuilder<TCategory>& e);

    mutable TCategoryAccess fAccess{*this};
    TEntityList<TCategory> fCategories;
    TEntityList<TNote> fNotes;
    std::int64_t fParentID = -1;
    std::weak_ptr<TCategory> fParent;
    TAccessLevel fAccessLevel = alPrivate;
    TCategoryType fCategoryType = ctNormal;
    std::unique_ptr<TNotifyEvent> fOnTotalNoteCountChanged;
};

// The in-memory roots of the two category trees.
class TVirtualCategory : public TCategory {
    QX_ENTITY(TVirtualCategory, TCategory)
public:
    bool IsVirtual() const override { return true; }
};

class TPrivateNotes : public TVirtualCategory {
    QX_ENTITY(TPrivateNotes, TVirtualCategory)
public:
    TAccessLevel GetAccessLevel() const override { return alPrivate; }
};

class TPublicNotes : public TVirtualCategory {
    QX_ENTITY(TPublicNotes, TVirtualCategory)
public:
    TAccessLevel GetAccessLevel() const override { return alPublic; }
};

class TNote : public TSyncableItem {
    QX_ENTITY(TNote, TSyncableItem)
    // Its row loaders fill the fields of a new entity directly.
    friend class TNoteStoreDataContext;
public:
    TNote();
    ~TNote() override;

    // The attachments; a lazily loaded note finds them on first use.
    TEntityList<TAttachment>& Attachments();
    const TEntityList<TAttachment>& Attachments() const;
    // Makes the attachment list load on first use (lazy data contexts).
    void SetAttachmentsLoader(std::function<void(TNote&)> loader);

    std::int64_t GetCategoryID() const { return fCategoryID; }
    void SetCategoryID(std::int64_t v) { SetProperty(QStringLiteral("CategoryID"), fCategoryID, v); }
    const QString& GetSourceUrl() const { return fSourceUrl; }
    void SetSourceUrl(const QString& v) { SetProperty(QStringLiteral("SourceUrl"), fSourceUrl, v); }
    const QString& GetTags() const { return fTags; }
    // Stores the joined form of the parsed tags and keeps the note's tag
    // lists in step.
    void SetTags(const QString& value);
    bool GetIsContentChanged() const { return fIsContentChanged; }
    void SetIsContentChanged(bool v) { SetProperty(QStringLiteral("IsContentChanged"), fIsContentChanged, v); }
    std::int64_t GetContentSize() const { return fContentSize; }
    void SetContentSize(std::int64_t v) { SetProperty(QStringLiteral("ContentSize"), fContentSize, v); }
    TContentTypes GetContentTypes() const { return fContentTypes; }
    void SetContentTypes(TContentTypes v) { SetProperty(QStringLiteral("ContentTypes"), fContentTypes, v); }
    const QString& GetContentSummary() const { return fContentSummary; }
    void SetContentSummary(const QString& v) { SetProperty(QStringLiteral("ContentSummary"), fContentSummary, v); }
    const QString& GetContentChecksum() const { return fContentChecksum; }
    void SetContentChecksum(const QString& v) { SetProperty(QStringLiteral("ContentChecksum"), fContentChecksum, v); }
    const QString& GetLastRemoteContentChecksum() const { return fLastRemoteContentChecksum; }
    // Reported as "LastRemoteContentCheckSum", as it always was.
    void SetLastRemoteContentChecksum(const QString& v)
    {
        SetProperty(QStringLiteral("LastRemoteContentCheckSum"), fLastRemoteContentChecksum, v);
    }
    // Base64 of the password's ASCII bytes; empty for a plain note.
    const QString& GetPassword() const;
    void SetPassword(const QString& v);
    const QString& GetPasswordHint() const;
    void SetPasswordHint(const QString& v);
    bool GetHasLocalUrl() const { return fHasLocalUrl; }
    void SetHasLocalUrl(bool v) { SetProperty(QStringLiteral("HasLocalUrl"), fHasLocalUrl, v); }
    bool GetIsStarred() const { return fIsStarred; }
    void SetIsStarred(bool v) { SetProperty(QStringLiteral("IsStarred"), fIsStarred, v); }
    bool GetIsEncrypted() const { return fIsEncrypted; }
    void SetIsEncrypted(bool v) { SetProperty(QStringLiteral("IsEncrypted"), fIsEncrypted, v); }
    const QDateTime& GetCreatedTime() const { return fCreatedTime; }
    void SetCreatedTime(const QDateTime& v);
    const QDateTime& GetUpdatedTime() const { return fUpdatedTime; }
    void SetUpdatedTime(const QDateTime& v);
    // The times as epoch milliseconds, 0 for an empty time: what lists sort
    // and group notes by. They sit where copying the note's pointer already
    // reaches, so a list just copied is ordered without reading the rest of
    // each note.
    qint64 GetCreatedMSecs() const { return fOrderKeys[kCreatedKey]; }
    qint64 GetUpdatedMSecs() const { return fOrderKeys[kUpdatedKey]; }
    // Moves on with every note made and every change of a note's creation or
    // update time, on any thread: an order worked out from the notes' times
    // still holds for the same notes while it stays the same.
    static quint64 TimesStamp();

    TNoteAccess& Access() const { return fAccess; }
    // The category; a lazily loaded note finds it on first use. Null when unset.
    TCategoryPtr GetCategory() const;
    // Also copies the category's identifier (a null category keeps it).
    void SetCategory(const TCategoryPtr& category);
    // Makes the category resolve on first use (lazy data contexts).
    void SetCategoryResolver(std::function<TCategoryPtr()> resolver);
    QString GetCategoryRemoteID() const;
    // The tag lists the note is in; empty once its tag manager is gone.
    std::vector<TTagNoteListSource*>& TagList();
    // The tag manager of the note's data context, held weakly: a note that
    // outlives its context no longer touches the tag lists.
    std::shared_ptr<TTagManager> GetTagManager() const { return fTagManager.lock(); }
    void SetTagManager(const std::shared_ptr<TTagManager>& manager) { fTagManager = manager; }
    // Raise EInvalidOperation when no content data is assigned. Setting the
    // content is always reported as a change of "Content".
    QString GetContent() const;
    void SetContent(const QString& value);
    // The body's data object; a note given a factory makes it on first use.
    const INoteContentDataPtr& GetContentData() const;
    void SetContentData(INoteContentDataPtr data);
    // Makes the body's data object on first use (one factory serves all the
    // notes of a store: an account's notes mostly never touch their bodies).
    void SetContentDataFactory(std::shared_ptr<const TNoteContentDataFactory> factory);
    // True when at least one attachment is a listed file, not an embedded picture.
    bool HasAttachment() const;
    bool HasPasswordHint() const { return !GetPasswordHint().isEmpty(); }
    bool HasPublicUrl() const { return IsPublic() && HasRemoteID(); }

    // The category's level; private without category.
    TAccessLevel GetAccessLevel() const override;
    // Also stamps the update time.
    void Modified() override;

private:
    friend class TNoteAccess;
    static void DescribeEntity(TEntityBuilder<TNote>& e);
    void PutIntoTag(TTagManager& manager, const QString& tag);
    // SetTags on a note being loaded (no tags yet, nobody listening), which
    // keeps the stored text when it is already in its joined form.
    void LoadTags(const QString& stored);
    void TakeOutOfTag(TTagManager& manager, const QString& tag);
    void ResolveAttachments() const;
    static void TimesChanged();
    enum { kCreatedKey = 0, kUpdatedKey = 1 };
    void SetTime(const QString& propertyName, QDateTime& field, int key, const QDateTime& value);
    // How row loaders store the times of a note they have just made.
    void LoadTimes(QDateTime created, QDateTime updated);

    // The flags first: they fill the room left after the base's own flag.
    bool fIsStarred = false;
    bool fIsEncrypted = false;
    bool fHasLocalUrl = false;
    bool fIsContentChanged = false;
    TContentTypes fContentTypes = 0;
    std::int64_t fCategoryID = 0;
    QString fSourceUrl;
    QDateTime fCreatedTime;
    QDateTime fUpdatedTime;
    mutable INoteContentDataPtr fContentData;
    std::shared_ptr<const TNoteContentDataFactory> fContentDataFactory;
    std::int64_t fContentSize = 0;
    QString fContentSummary;
    QString fContentChecksum;
    QString fLastRemoteContentChecksum;
    QString fTags;
    std::vector<TTagNoteListSource*> fTagList;
    std::weak_ptr<TTagManager> fTagManager;
    mutable TNoteAccess fAccess{*this};
    mutable std::weak_ptr<TCategory> fCategory;
    mutable TEntityList<TAttachment> fAttachments;
    // What few notes have live apart, made when first set: the password
    // and its hint (encrypted notes only), and how a lazily loaded note
    // finds its category and attachments (notes of lazy contexts only).
    struct TRareParts {
        QString Password;
        QString PasswordHint;
        std::function<TCategoryPtr()> CategoryResolver;
        std::function<void(TNote&)> AttachmentsLoader;
    };
    TRareParts& RareParts() const;
    mutable std::unique_ptr<TRareParts> fRareParts;
};

class TAttachment : public TSyncableItem {
    QX_ENTITY(TAttachment, TSyncableItem)
    // Its row loaders fill the fields of a new entity directly.
    friend class TNoteStoreDataContext;
public:
    TAttachment();
    ~TAttachment() override;

    std::int64_t GetNoteID() const { return fNoteID; }
    void SetNoteID(std::int64_t v) { SetProperty(QStringLiteral("NoteID"), fNoteID, v); }
    TAttachmentType GetAttachmentType() const { return fAttachmentType; }
    void SetAttachmentType(TAttachmentType v) { SetProperty(QStringLiteral("AttachmentType"), fAttachmentType, v); }
    const QString& GetLocalSource() const { return fLocalSource; }
    void SetLocalSource(const QString& v) { SetProperty(QStringLiteral("LocalSource"), fLocalSource, v); }
    const QString& GetUrl() const { return fUrl; }
    void SetUrl(const QString& v) { SetProperty(QStringLiteral("Url"), fUrl, v); }
    std::int64_t GetSize() const { return fSize; }
    void SetSize(std::int64_t v) { SetProperty(QStringLiteral("Size"), fSize, v); }
    const QString& GetChecksum() const { return fChecksum; }
    void SetChecksum(const QString& v) { SetProperty(QStringLiteral("Checksum"), fChecksum, v); }
    bool GetIsDataReady() const { return fIsDataReady; }
    void SetIsDataReady(bool v) { SetProperty(QStringLiteral("IsDataReady"), fIsDataReady, v); }
    bool GetIsDataChanged() const { return fIsDataChanged; }
    void SetIsDataChanged(bool v) { SetProperty(QStringLiteral("IsDataChanged"), fIsDataChanged, v); }
    const QDateTime& GetCreatedTime() const { return fCreatedTime; }
    void SetCreatedTime(const QDateTime& v) { SetProperty(QStringLiteral("CreatedTime"), fCreatedTime, v); }
    const QDateTime& GetUpdatedTime() const { return fUpdatedTime; }
    void SetUpdatedTime(const QDateTime& v) { SetProperty(QStringLiteral("UpdatedTime"), fUpdatedTime, v); }

    TAttachmentAccess& Access() const { return fAccess; }
    TNotePtr GetNote() const { return fNote.lock(); }
    // Also copies the note's identifier (a null note keeps it).
    void SetNote(const TNotePtr& note);
    QString GetNoteRemoteID() const;
    const QString& GetFileName() const { return GetName(); }
    // The data file's object; an attachment given a factory makes it on
    // first use.
    const IStreamablePtr& GetData() const;
    void SetData(IStreamablePtr data);
    void SetDataFactory(std::shared_ptr<const TAttachmentDataFactory> factory);
    bool IsEmbedded() const { return fAttachmentType == Embedded; }
    bool IsImage() const;

    // The note's level; private without note.
    TAccessLevel GetAccessLevel() const override;

private:
    friend class TAttachmentAccess;
    static void DescribeEntity(TEntityBuilder<TAttachment>& e);

    std::int64_t fNoteID = -1;
    TAttachmentType fAttachmentType = Attachment;
    QString fLocalSource;
    std::int64_t fSize = 0;
    QString fUrl;
    QString fChecksum;
    QDateTime fCreatedTime;
    QDateTime fUpdatedTime;
    mutable IStreamablePtr fData;
    std::shared_ptr<const TAttachmentDataFactory> fDataFactory;
    bool fIsDataReady = false;
    bool fIsDataChanged = false;
    std::weak_ptr<TNote> fNote;
    mutable TAttachmentAccess fAccess{*this};
};

// The prefix of a local attachment link in note HTML.
inline const QString LocalAttachmentUrlPrefix = QStringLiteral("quexa://attachment/");

// The file names that the text of a local link after its prefix, as the
// markup holds it, may stand for, the plain one first: the text as it stands
// (an imported body), with the attribute's entities undone, and with its
// percent escapes undone as well (the editor escapes the characters that
// would end the address).
QStringList LinkedFileNames(const QString& linked);

// A locked note's body in plain text. False when the password does not open
// the cipher text (a wrong password, or cipher text damaged on its way); any
// other failure raises, as it is no fault of the password the user typed.
bool TryDecryptNoteContent(const QString& cipherText, const QString& userID, const QString& password, QString& plain);

} // namespace qx
