#pragma once

// Everything the client knows of the signed-in account's notes: the note
// database with all its entities, the category tree under two in-memory
// roots, the default categories, the live filter lists, the data files of
// note bodies and attachments, the local lock password, the attachment
// transfers in progress, and the merge of what sync tasks saved in their own
// nested stores.

#include "core/dbcommand.h"
#include "core/event.h"
#include "core/terminatable.h"
#include "model/baselogic.h"
#include "model/models.h"
#include "model/notecontext.h"
#include "model/notefilterlist.h"
#include "model/userstore.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

class TSQLite3Database;
class TSettingsIniFile;

enum TAttachmentDataStatus { attachReady, attachWaiting, attachTransfering, attachCompleted };

struct TAttachmentProgressEventArgs {
    std::int64_t AttachmentID = 0;
    std::int64_t NoteID = 0;
    TAttachmentDataStatus Status = attachReady;
    std::int64_t TotalWork = 0; // bytes
    std::int64_t Worked = 0;    // bytes
    bool IsCancelled = false;
    // The transfer, to stop it.
    ITerminatablePtr Monitor;

    // 100 when there is nothing to do, else the share done, truncated.
    int GetPercent() const;
};

// (sender, arguments)
using TAttachmentProgressEvent = Event<void*, const TAttachmentProgressEventArgs&>;
// (note)
using TNoteContentChangedEvent = Event<const TNotePtr&>;

// The password with which the editor opened an encrypted note.
struct TNotePasswordSession {
    QString UserID;
    QString Password;
    void Clear()
    {
        UserID.clear();
        Password.clear();
    }
};

// Builds the public web address of a shared category (isNote false) or note
// from the account's identifier and the entity's remote identifier. The
// service address table installs it; without one there are no addresses.
using TPublicUrlBuilder = std::function<QString(bool isNote, const QString& userID, const QString& remoteID)>;
void SetPublicUrlBuilder(TPublicUrlBuilder builder);
// The address through the installed builder; empty without one.
QString BuildPublicUrl(bool isNote, const QString& userID, const QString& remoteID);

class TNoteBodyNotices;

class TNoteStore : public TBaseNoteStore {
public:
    TNoteStore();
    ~TNoteStore() override;
    TNoteStore(const TNoteStore&) = delete;
    TNoteStore& operator=(const TNoteStore&) = delete;

    // Opens the current user's note database (nothing without a current
    // user). With load: creates it when missing, loads everything, builds the
    // tree, the default categories and the filter lists. A database of
    // another account raises EAccountDatabaseMismatch.
    void Open(bool load, TQxEntityIDGeneratorPtr generator = nullptr);
    // Open with load, for the current user (which must be set).
    void LoadUserData();
    // Connects the listener that hears of every note body this store writes
    // or lets go (the search index), on whatever thread that happens; the
    // nested stores made from this one tell the same listener. Held weakly:
    // once it is gone, nobody is told. Connected before the store opens, it
    // also hears of the bodies a crash left and the open finishes.
    void SetNoteBodyListener(std::weak_ptr<INoteBodyListener> listener);

    // A store over its own connection to the same database, loading lazily,
    // sharing this store's identifier generators and body listener. The
    // caller owns it.
    std::unique_ptr<TNoteStore> _CreateNestedNoteStore();
    // The per-user settings' ini object on this store's connection; null
    // without a current user.
    std::unique_ptr<TSettingsIniFile> _CreateCurrentUserSettingsIniFile();
    // Removes note bodies and attachment files that a crash left without
    // their rows (see TNoteStoreDataContext). Meant for a nested store, off
    // the open path; returns the number of files removed, and complete is
    // false when a folder was busy and is to be looked at again later.
    int RemoveOrphanDataFiles(bool* complete = nullptr);

    const IDBConnectionPtr& Connection() const { return fConnection; }
    // The account's note database file (empty before the store is opened).
    const QString& DatabaseFileName() const { return fDataFile; }
    TNoteStoreDataContext& Context() { return *fContext; }
    bool IsOpen() const { return fContext != nullptr; }
    TObjectSet<TCategory>& Categories() { return fContext->Categories(); }
    TObjectSet<TNote>& Notes() { return fContext->Notes(); }
    TObjectSet<TAttachment>& Attachments() { return fContext->Attachments(); }
    TTagManager& TagManager() { return fContext->TagManager(); }

    const TCategoryPtr& PrivateCategories() const { return fPrivateCategories; }
    const TCategoryPtr& PublicCategories() const { return fPublicCategories; }
    TNoteFilterList& RecentNotes() { return *fRecentNotes; }
    TNoteFilterList& Starred() { return *fStarredNotes; }
    TNoteFilterList& Trash() { return *fTrash; }
    TNoteFilterList& IncludeImages() { return *fIncludeImages; }
    TNoteFilterList& IncludeUrls() { return *fIncludeUrls; }
    TNoteFilterList& IncludeAttachments() { return *fIncludeAttachments; }
    TNoteFilterList& IncludeEncrypted() { return *fIncludeEncrypted; }

    // --- category tree ---
    void CategoriesNeeded();
    void EnsureDefaultCategories();
    void FixupOrphanNotes();
    TCategoryPtr GetDefaultPrivateCategory() const;
    TCategoryPtr GetDefaultPublicCategory() const;
    TCategoryPtr FindParentCategory(const QString& parentRemoteID, TAccessLevel accessLevel);
    void NoteListNeeded();

    // --- entities ---
    TCategoryPtr _CreateCategory();
    TNotePtr _CreateNote();
    TAttachmentPtr _CreateAttachment();
    TCategoryPtr FindCategory(std::int64_t id);
    TNotePtr FindNote(std::int64_t id);
    TAttachmentPtr FindAttachment(std::int64_t id);
    // Compared without regard to case.
    TCategoryPtr FindCategoryByRemoteID(const QString& remoteID);
    void RemoveObject(const TDomainObjectPtr& obj);
    void RestoreNote(const TNotePtr& note);
    void RestoreNotes(const std::vector<TNotePtr>& notes);
    void RestoreAllNotes();
    // -1 when nothing was pending.
    int SaveChanges();

    // --- paths and sizes ---
    QString GetPublicUrl(const TCategoryPtr& category) const;
    QString GetPublicUrl(const TNotePtr& note) const;
    // Bytes; 0 without a current user.
    std::int64_t UserAttachmentQuota() const;
    // The folder of the note database + "Files/" (created).
    QString UserAttachmentsPath();
    // The data path + "Data/Notes/" (created) + id + ".db".
    QString GetNoteContentFileName(std::int64_t noteID);
    QString GetAttachmentDataFileName(std::int64_t attachmentID);
    // The per-machine program folder + "Caches/" + user + "/", below the
    // cache folder here.
    QString GetTempAttachmentDataPath() const;
    // The temporary copy folder + note id + "/" (created) + the file name
    // reduced to one safe component.
    QString GetLocalTempFileName(const TAttachmentPtr& attachment);
    bool IsAttachmentDataFileExists(const TAttachmentPtr& attachment);

    // --- attachment data ---
    void EnsureAttachmentDataReady(const TAttachmentPtr& attachment,
                                   const std::function<void(const TAttachmentPtr&)>& onReady);
    // Server attachments get their data through sync: nothing here.
    void DownloadAttachmentAsync(const TAttachmentPtr& attachment,
                                 const std::function<void(const TAttachmentPtr&)>& onReady);
    // Replaces the attachment's data file with the file (LocalSource when
    // sourceFileName is empty).
    void CopyAttachmentLocalSource(const TAttachmentPtr& attachment, const QString& sourceFileName);

    // --- attachment transfers (any thread) ---
    void AddAttachmentMonitor(const ITerminatablePtr& monitor, std::int64_t attachmentID);
    void RemoveAttachmentMonitor(std::int64_t attachmentID);
    void TerminateAttachmentMonitor(std::int64_t attachmentID);
    ITerminatablePtr FindAttachmentMonitor(std::int64_t attachmentID);

    // --- local lock password ---
    bool NeedValidateLocalPassword() const { return !fLocalPasswordChecksum.isEmpty(); }
    bool ValidateLocalPassword(const QString& password) const;
    // An empty new password removes the lock. Written at once.
    void ChangeLocalPassword(const QString& oldPassword, const QString& newPassword);

    // --- change notifications ---
    // Replays what nested stores saved: no SQL, nothing marked for sync.
    // Bracketed by OnBeginUpdate and OnEndUpdate, the latter also on failure.
    void MergeChanges(const TObjectContextChangeEntries& changes);

    TNoteContentChangedEvent& OnNoteContentChanged() { return fOnNoteContentChanged; }
    TAttachmentProgressEvent& OnAttachmentProgress() { return fOnAttachmentProgress; }
    TNotifyEvent& OnBeginUpdate() { return fOnBeginUpdate; }
    TNotifyEvent& OnEndUpdate() { return fOnEndUpdate; }

    // The lock the sync pipeline holds while it makes a nested store.
    std::mutex& Monitor() { return fMonitor; }

private:
    void openFor(const TUserPtr& user, bool load, TQxEntityIDGeneratorPtr generator);
    // Opens with the account's paths worked out by the main store: a nested
    // store (a sync worker's) never reads the settings or the user's fields,
    // which the main thread may be writing.
    void openWith(const TUserPtr& user, const QString& dataFile, const QString& dataPath, const QString& userID, bool load,
                  TQxEntityIDGeneratorPtr generator);
    void DoObjectLoaded(TObjectContext* sender, const TDomainObjectPtr& entity);
    void DoObjectModified(TObjectContext* sender, const TDomainObjectPtr& entity);
    void DoAfterObjectMerged(TObjectContext* sender, const TDomainObjectPtr& entity, const TObjectContextChangeEntry& entry);
    void mergedCategory(const TCategoryPtr& category, const TObjectContextChangeEntry& entry, const TPropertyChanges& changes);
    void mergedNote(const TNotePtr& note, const TObjectContextChangeEntry& entry, const TPropertyChanges& changes);
    void mergedAttachment(const TAttachmentPtr& attachment, const TObjectContextChangeEntry& entry,
                          const TPropertyChanges& changes);
    void refreshIncludeAttachments(const TNotePtr& note);
    void relocateCategory(const TCategoryPtr& category);
    void rebuildTags(const TNotePtr& note);
    void leaveTags(const TNotePtr& note);
    void attachContentData(TNote& note);
    void attachData(TAttachment& attachment);
    TCategoryPtr makeRoot(bool isPrivate);
    TCategoryPtr rootOf(TAccessLevel level) const;
    void writeLocalPassword();

    std::unique_ptr<TSQLite3Database> fDB;
    IDBConnectionPtr fConnection;
    std::unique_ptr<TNoteStoreDataContext> fContext;
    TCategoryPtr fPrivateCategories;
    TCategoryPtr fPublicCategories;
    TCategoryPtr fDefaultPrivateCategory;
    TCategoryPtr fDefaultPublicCategory;
    std::unique_ptr<TNoteFilterList> fRecentNotes;
    std::unique_ptr<TNoteFilterList> fStarredNotes;
    std::unique_ptr<TNoteFilterList> fTrash;
    std::unique_ptr<TNoteFilterList> fIncludeImages;
    std::unique_ptr<TNoteFilterList> fIncludeUrls;
    std::unique_ptr<TNoteFilterList> fIncludeAttachments;
    std::unique_ptr<TNoteFilterList> fIncludeEncrypted;
    QString fLocalPasswordChecksum;
    QHash<std::int64_t, ITerminatablePtr> fAttachmentMonitors;
    std::mutex fAttachmentMonitorsLock;
    std::mutex fMonitor;
    TAttachmentProgressEvent fOnAttachmentProgress;
    TNoteContentChangedEvent fOnNoteContentChanged;
    TNotifyEvent fOnBeginUpdate;
    TNotifyEvent fOnEndUpdate;
    // The account the store was opened for. Its folders name the data files
    // for the store's whole life, also when the session's user changes.
    TUserPtr fUser;
    QString fDataFile;
    QString fDataPath;
    QString fUserID;
    QString fNotesFolder;
    // Makes the body data objects of this store's notes (on the body paths).
    std::shared_ptr<const TNoteContentDataFactory> fContentDataFactory;
    // Shared with the nested stores, the body files and the context.
    std::shared_ptr<TNoteBodyNotices> fBodyNotices;
    std::shared_ptr<const TAttachmentDataFactory> fAttachmentDataFactory;
    QString fAttachmentsFolder;
};

} // namespace qx
