#include "notestore.h"

#include "core/cryptography.h"
#include "core/databasescripts.h"
#include "core/datafilestorage.h"
#include "core/format.h"
#include "core/logging.h"
#include "core/safefilename.h"
#include "core/sqlite3wrap.h"
#include "core/utils.h"
#include "model/comparers.h"
#include "model/currentuser.h"
#include "model/sqliteini.h"
#include "platform/fsutil.h"
#include "platform/lockedvalue.h"
#include "platform/specialfolders.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>

namespace qx {

namespace {

const QString kUserSection = QStringLiteral("User");
const QString kOwnerName = QStringLiteral("UserID");
const QString kLocalPasswordName = QStringLiteral("LocalPassword");

// Installed on the main thread, read from any.
TLockedValue<TPublicUrlBuilder>& publicUrlBuilder()
{
    static TLockedValue<TPublicUrlBuilder> builder;
    return builder;
}

} // namespace

QString BuildPublicUrl(bool isNote, const QString& userID, const QString& remoteID)
{
    const TPublicUrlBuilder builder = publicUrlBuilder().Get();
    return builder ? builder(isNote, userID, remoteID) : QString();
}

namespace {

// Keeps an entity's own changes out of its context's tracker while the
// store fits it into the tree: merged values are neither saved again nor
// reported as local changes.
class TSuspendTracking {
public:
    explicit TSuspendTracking(TDomainObject& entity) : fEntity(entity), fTracker(entity.GetChangeTracker())
    {
        fEntity.SetChangeTracker({});
    }
    ~TSuspendTracking() { fEntity.SetChangeTracker(fTracker); }
    TSuspendTracking(const TSuspendTracking&) = delete;
    TSuspendTracking& operator=(const TSuspendTracking&) = delete;

private:
    TDomainObject& fEntity;
    std::weak_ptr<IObjectChangeTracker> fTracker;
};

// folder + decimal id + ".db" in one allocation: every loaded note and
// attachment gets one.
QString dataFileName(const QString& folder, std::int64_t id)
{
    char16_t digits[24];
    int n = 0;
    std::uint64_t v = id < 0 ? 0 - static_cast<std::uint64_t>(id) : static_cast<std::uint64_t>(id);
    do {
        digits[n++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    QString name;
    name.reserve(folder.size() + n + 4);
    name += folder;
    if (id < 0)
        name += QLatin1Char('-');
    while (n > 0)
        name += QChar(digits[--n]);
    name += QLatin1String(".db");
    return name;
}

bool isInsertOrDelete(const TObjectContextChangeEntry& entry)
{
    return entry.ChangeType == TObjectChangeType::octInsert || entry.ChangeType == TObjectChangeType::octDelete;
}

void collectSubtree(const TCategoryPtr& category, std::vector<TCategoryPtr>& out)
{
    out.push_back(category);
    for (const TCategoryPtr& child : category->Categories().ToVector())
        collectSubtree(child, out);
}

} // namespace

void SetPublicUrlBuilder(TPublicUrlBuilder builder)
{
    publicUrlBuilder().Set(std::move(builder));
}

int TAttachmentProgressEventArgs::GetPercent() const
{
    if (TotalWork <= 0)
        return 100;
    return static_cast<int>(Worked * 100 / TotalWork);
}

// --- opening ---------------------------------------------------------------

// What the store's body files and context report, passed on to the listener
// connected now; kept by them, so that the listener can be connected after
// the files are made.
class TNoteBodyNotices final : public INoteBodyListener {
public:
    void Connect(std::weak_ptr<INoteBodyListener> listener) { fListener.Set(std::move(listener)); }
    void NotifyDeleteNote(qint64 noteID) override
    {
        if (const auto listener = fListener.Get().lock())
            listener->NotifyDeleteNote(noteID);
    }
    void NotifyUpdateSearchFlush(const QString& fileName, qint64 noteID) override
    {
        if (const auto listener = fListener.Get().lock())
            listener->NotifyUpdateSearchFlush(fileName, noteID);
    }

private:
    TLockedValue<std::weak_ptr<INoteBodyListener>> fListener;
};

TNoteStore::TNoteStore() : fBodyNotices(std::make_shared<TNoteBodyNotices>()) {}

void TNoteStore::SetNoteBodyListener(std::weak_ptr<INoteBodyListener> listener)
{
    fBodyNotices->Connect(std::move(listener));
}

TNoteStore::~TNoteStore()
{
    // The lists listen to the context, and the context's repositories use
    // the connection: each goes before what it depends on.
    fRecentNotes.reset();
    fStarredNotes.reset();
    fTrash.reset();
    fIncludeImages.reset();
    fIncludeUrls.reset();
    fIncludeAttachments.reset();
    fIncludeEncrypted.reset();
    fPrivateCategories.reset();
    fPublicCategories.reset();
    fDefaultPrivateCategory.reset();
    fDefaultPublicCategory.reset();
    fContext.reset();
    // The last saves' renames are on disk when the store is closed.
    TDataFolderSyncBatch::SyncDeferredFolders();
    if (fConnection)
        fConnection->Close();
    fConnection.reset();
    fDB.reset();
}

void TNoteStore::Open(bool load, TQxEntityIDGeneratorPtr generator)
{
    openFor(CurrentUser(), load, std::move(generator));
}

void TNoteStore::openFor(const TUserPtr& user, bool load, TQxEntityIDGeneratorPtr generator)
{
    if (!user)
        return;
    openWith(user, user->GetDataFile(), user->GetDataPath(), user->GetUserID(), load, std::move(generator));
}

void TNoteStore::openWith(const TUserPtr& user, const QString& dataFile, const QString& dataPath, const QString& userID,
                          bool load, TQxEntityIDGeneratorPtr generator)
{
    fDataFile = dataFile;
    fDataPath = dataPath;
    fUserID = userID;
    const QString fileName = dataFile;
    if (load) {
        // A lost or emptied database beside the account's note bodies is not
        // a new account: creating one would orphan every body and, with the
        // first new note, overwrite them by identifier.
        const QFileInfo database(fileName);
        const QString notesFolder = dataPath + QStringLiteral("Data/Notes/");
        if ((!database.exists() || database.size() == 0)
            && !QDir(notesFolder).entryList({QStringLiteral("*.db")}, QDir::Files).isEmpty())
            throw EAccountDatabaseMissing(Format(
                QStringLiteral("本地笔记数据库丢失或为空，但笔记内容文件仍在。为免覆盖您的笔记，该账户不会被打开。请检查文件夹 %s。"),
                dataPath));
    }
    fDB = std::make_unique<TSQLite3Database>();
    if (load) {
        OpenOrCreateDatabase(*fDB, fileName, TDatabaseScripts::UserScript());
        // Sync workers write while the window reads: with a write-ahead log
        // readers never wait for a writer, and a commit costs one sync of
        // the log (synchronous stays FULL, so a commit is as durable as
        // before). The mode stays with the file, for every later connection.
        try {
            fDB->ExecuteChecked(QStringLiteral("PRAGMA journal_mode=WAL;"));
        } catch (const std::exception& e) {
            // Another program holds the file open: the old journal still
            // works, only slower.
            AppLogFormat(LogLevel::Warn, "The note database stays without a write-ahead log: %s",
                         QString::fromUtf8(e.what()));
        }
    }
    fConnection = CreateSqliteConnection(fDB.get(), fileName);
    if (!fConnection->GetConnected())
        fConnection->Open();

    {
        TSqliteIni ini(QFileInfo(fileName).fileName(), fConnection);
        QString owner = ini.ReadString(kUserSection, kOwnerName, QString());
        fLocalPasswordChecksum = ini.ReadString(kUserSection, kLocalPasswordName, QString());
        if (owner.isEmpty()) {
            owner = userID;
            ini.WriteString(kUserSection, kOwnerName, owner);
        }
        if (owner != userID)
            throw EAccountDatabaseMismatch(QStringLiteral("您的登录账户与本地数据不匹配。"));
    }
    fUser = user;

    fContext = std::make_unique<TNoteStoreDataContext>(fConnection, std::move(generator));
    fContext->SetBodyListener(fBodyNotices);
    fContext->GetOnObjectLoaded().Add(this, &TNoteStore::DoObjectLoaded);
    fContext->SetTempAttachmentsFolder(GetTempAttachmentDataPath());
    if (load) {
        fContext->LoadAll();
        // Before anybody reads a body: what a crash left half way is
        // finished or undone by the committed rows.
        GetNoteContentFileName(0);
        fContext->FinishInterruptedSaves(fNotesFolder, UserAttachmentsPath());
        CategoriesNeeded();
        FixupOrphanNotes();
        NoteListNeeded();
    }
    fContext->GetOnObjectModified().Add(this, &TNoteStore::DoObjectModified);
    fContext->GetOnObjectMerged().Add(this, &TNoteStore::DoAfterObjectMerged);
}

void TNoteStore::LoadUserData()
{
    CheckNotNull(CurrentUser(), QStringLiteral("user"));
    QElapsedTimer watch;
    watch.start();
    Open(true, nullptr);
    AppLogFormat(LogLevel::Debug, "LoadUserData Done. Elapsed: %d ms", static_cast<qint64>(watch.elapsed()));
}

std::unique_ptr<TNoteStore> TNoteStore::_CreateNestedNoteStore()
{
    auto nested = std::make_unique<TNoteStore>();
    nested->fBodyNotices = fBodyNotices;
    if (!fUser)
        return nested;
    nested->openWith(fUser, fDataFile, fDataPath, fUserID, false, fContext ? fContext->KeyGenerator() : nullptr);
    return nested;
}

int TNoteStore::RemoveOrphanDataFiles(bool* complete)
{
    if (complete)
        *complete = true;
    if (!fUser || !fContext)
        return 0;
    GetNoteContentFileName(0);
    return fContext->RemoveOrphanDataFiles(fNotesFolder, UserAttachmentsPath(), complete);
}

std::unique_ptr<TSettingsIniFile> TNoteStore::_CreateCurrentUserSettingsIniFile()
{
    if (!fUser || !fConnection)
        return nullptr;
    return std::make_unique<TSqliteIni>(QFileInfo(fDB->FileName()).fileName(), fConnection);
}

// --- category tree -------------------------------------------------------------

TCategoryPtr TNoteStore::makeRoot(bool isPrivate)
{
    TCategoryPtr root;
    if (isPrivate)
        root = fContext->CreateInstance<TPrivateNotes>();
    else
        root = fContext->CreateInstance<TPublicNotes>();
    root->SetID(-1);
    root->SetName(isPrivate ? QStringLiteral("私人笔记") : QStringLiteral("共享笔记"));
    root->SetCategoryType(ctVirtualCategory);
    return root;
}

TCategoryPtr TNoteStore::rootOf(TAccessLevel level) const
{
    return level == alPublic ? fPublicCategories : fPrivateCategories;
}

void TNoteStore::CategoriesNeeded()
{
    const std::vector<TCategoryPtr> categories = fContext->Categories().FindAll();
    if (fContext->IsLazy())
        fContext->FixupCategoryRelationships();
    fPrivateCategories = makeRoot(true);
    fPublicCategories = makeRoot(false);
    for (const TCategoryPtr& category : categories) {
        if (!category->HasParent() && !category->GetIsDeleted())
            rootOf(category->IsPrivate() ? alPrivate : alPublic)->Access().AddCategory(category);
        if (category->IsDefault()) {
            if (category->IsPrivate())
                fDefaultPrivateCategory = category;
            else
                fDefaultPublicCategory = category;
        }
    }
    const auto byCategoryOrder = [](const TCategoryPtr& l, const TCategoryPtr& r) {
        return TQxComparers::CategoryComparer()(*l, *r);
    };
    fPrivateCategories->Categories().Sort(byCategoryOrder);
    fPublicCategories->Categories().Sort(byCategoryOrder);
    EnsureDefaultCategories();
}

void TNoteStore::EnsureDefaultCategories()
{
    bool created = false;
    const auto ensure = [&](TCategoryPtr& slot, const TCategoryPtr& root) {
        if (slot)
            return;
        const TCategoryPtr category = _CreateCategory();
        category->SetName(QStringLiteral("默认分类"));
        category->SetCategoryType(ctDefault);
        root->Access().AddCategory(category);
        slot = category;
        created = true;
    };
    ensure(fDefaultPrivateCategory, fPrivateCategories);
    ensure(fDefaultPublicCategory, fPublicCategories);
    if (created)
        SaveChanges();
}

void TNoteStore::FixupOrphanNotes()
{
    // Walked in place, by position: the whole table, without a copy of it.
    TRepository& repository = fContext->GetRepository(&TNote::StaticClassInfo());
    repository.LoadAll();
    const std::vector<TDomainObjectPtr>& notes = repository.Objects();
    for (std::size_t i = 0; i < notes.size(); ++i) {
        auto& note = static_cast<TNote&>(*notes[i]);
        if (!note.GetIsDeleted() && !note.GetCategory())
            note.Access().MoveTo(GetDefaultPrivateCategory());
    }
    SaveChanges();
}

TCategoryPtr TNoteStore::GetDefaultPrivateCategory() const
{
    if (!fDefaultPrivateCategory || fDefaultPrivateCategory->GetCategoryType() != ctDefault)
        throw EInvalidOperation(QStringLiteral("The private default category is missing."));
    return fDefaultPrivateCategory;
}

TCategoryPtr TNoteStore::GetDefaultPublicCategory() const
{
    if (!fDefaultPublicCategory || fDefaultPublicCategory->GetCategoryType() != ctDefault)
        throw EInvalidOperation(QStringLiteral("The public default category is missing."));
    return fDefaultPublicCategory;
}

TCategoryPtr TNoteStore::FindParentCategory(const QString& parentRemoteID, TAccessLevel accessLevel)
{
    if (!parentRemoteID.isEmpty()) {
        if (TCategoryPtr parent = FindCategoryByRemoteID(parentRemoteID))
            return parent;
    }
    return rootOf(accessLevel);
}

void TNoteStore::NoteListNeeded()
{
    IObjectContext& context = *fContext;
    const auto make = [&context](const QString& name, TNoteFilterList::Predicate predicate) {
        return std::make_unique<TNoteFilterList>(name, context, std::move(predicate));
    };
    fRecentNotes = make(QStringLiteral("所有笔记"), [](const TNote& n) { return !n.GetIsDeleted(); });
    fTrash = make(QStringLiteral("回收站"),
                  [](const TNote& n) { return n.GetIsDeleted() && n.GetSyncOperation() != soDelete; });
    fStarredNotes = make(QStringLiteral("星标"), [](const TNote& n) { return !n.GetIsDeleted() && n.GetIsStarred(); });
    fIncludeImages = make(QStringLiteral("包含图片"), [](const TNote& n) {
        return !n.GetIsDeleted() && ContentTypesContain(n.GetContentTypes(), TContentType::Image);
    });
    fIncludeAttachments =
        make(QStringLiteral("包含附件"), [](const TNote& n) { return !n.GetIsDeleted() && n.HasAttachment(); });
    fIncludeUrls = make(QStringLiteral("包含超链接"), [](const TNote& n) {
        return !n.GetIsDeleted() && ContentTypesContain(n.GetContentTypes(), TContentType::Url);
    });
    fIncludeEncrypted =
        make(QStringLiteral("加密笔记"), [](const TNote& n) { return !n.GetIsDeleted() && n.GetIsEncrypted(); });

    // RecentNotes, Starred and Trash are sorted oldest first (ties in the
    // context's order), the others keep the context's order. Sorting the notes
    // once by a key read once per note, and filling the sorted lists from that
    // order, gives the same lists as filling and then sorting each, without
    // reading two times per comparison.
    // The notes in place (each is read here, a copy of the table would be one
    // more walk over all of them); nothing joins or leaves the table meanwhile.
    TRepository& repository = fContext->GetRepository(&TNote::StaticClassInfo());
    repository.LoadAll();
    const std::vector<TDomainObjectPtr>& entities = repository.Objects();
    const auto note = [&entities](std::size_t i) -> const TNote& { return static_cast<const TNote&>(*entities[i]); };
    const auto shared = [&entities](std::size_t i) { return std::static_pointer_cast<TNote>(entities[i]); };
    TNoteFilterList* const sortedLists[] = {fRecentNotes.get(), fTrash.get(), fStarredNotes.get()};
    TNoteFilterList* const contextOrderLists[] = {fIncludeImages.get(), fIncludeAttachments.get(), fIncludeUrls.get(),
                                                  fIncludeEncrypted.get()};
    // Which lists take each note, asked once per note and list: the lists
    // are then made at their size, not grown by doubling through a hundred
    // thousand notes (which held the old and the new room at once).
    constexpr std::size_t kSorted = std::size(sortedLists);
    TNoteFilterList* const allLists[] = {sortedLists[0], sortedLists[1], sortedLists[2], contextOrderLists[0],
                                         contextOrderLists[1], contextOrderLists[2], contextOrderLists[3]};
    static_assert(std::size(allLists) == std::size(sortedLists) + std::size(contextOrderLists));
    std::vector<std::uint8_t> accepted(entities.size());
    int counts[std::size(allLists)] = {};
    std::vector<std::pair<qint64, std::size_t>> byUpdated;
    byUpdated.reserve(entities.size());
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const TNote& n = note(i);
        byUpdated.emplace_back(n.GetUpdatedMSecs(), i);
        std::uint8_t mask = 0;
        for (std::size_t k = 0; k < std::size(allLists); ++k) {
            if (allLists[k]->Accept(n)) {
                mask |= std::uint8_t(1u << k);
                ++counts[k];
            }
        }
        accepted[i] = mask;
    }
    for (std::size_t k = 0; k < std::size(allLists); ++k)
        allLists[k]->GetNotes().Reserve(counts[k]);
    std::stable_sort(byUpdated.begin(), byUpdated.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
    for (const auto& [updated, i] : byUpdated) {
        for (std::size_t k = 0; k < kSorted; ++k) {
            if (accepted[i] & (1u << k))
                allLists[k]->AddNote(shared(i));
        }
    }
    // Not wanted any more: its room goes back before the other lists fill.
    std::vector<std::pair<qint64, std::size_t>>().swap(byUpdated);
    for (std::size_t i = 0; i < entities.size(); ++i) {
        for (std::size_t k = kSorted; k < std::size(allLists); ++k) {
            if (accepted[i] & (1u << k))
                allLists[k]->AddNote(shared(i));
        }
    }
}

// --- entities ------------------------------------------------------------------

TCategoryPtr TNoteStore::_CreateCategory()
{
    const TCategoryPtr category = fContext->CreateInstance<TCategory>();
    category->SetSyncOperation(soCreate);
    category->SetID(fContext->GenerateNextID(TCategory::StaticClassInfo()));
    category->SetAccessLevel(alPrivate);
    fContext->AddObject(category);
    return category;
}

TNotePtr TNoteStore::_CreateNote()
{
    const TNotePtr note = fContext->CreateInstance<TNote>();
    note->SetSyncOperation(soCreate);
    note->SetID(fContext->GenerateNextID(TNote::StaticClassInfo()));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    note->SetCreatedTime(now);
    note->SetUpdatedTime(now);
    attachContentData(*note);
    fContext->AddObject(note);
    note->SetContent(QString());
    note->SetIsContentChanged(true);
    return note;
}

TAttachmentPtr TNoteStore::_CreateAttachment()
{
    const TAttachmentPtr attachment = fContext->CreateInstance<TAttachment>();
    attachment->SetSyncOperation(soCreate);
    attachment->SetID(fContext->GenerateNextID(TAttachment::StaticClassInfo()));
    attachment->SetAttachmentType(Attachment);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    attachment->SetCreatedTime(now);
    attachment->SetUpdatedTime(now);
    attachment->SetIsDataChanged(true);
    attachData(*attachment);
    fContext->AddObject(attachment);
    return attachment;
}

void TNoteStore::attachContentData(TNote& note)
{
    if (!fUser) {
        note.SetContentData(nullptr);
        return;
    }
    if (!fContentDataFactory) {
        GetNoteContentFileName(0); // makes the folder
        const QString folder = fNotesFolder;
        fContentDataFactory =
            std::make_shared<const TNoteContentDataFactory>([folder, notices = fBodyNotices](TNote& n) -> INoteContentDataPtr {
                return std::make_shared<TNoteContentDataFile>(&n.Access(), dataFileName(folder, n.GetID()), notices);
            });
    }
    // Made when the body is first wanted: most notes of a large account are
    // listed, not opened.
    note.SetContentDataFactory(fContentDataFactory);
}

void TNoteStore::attachData(TAttachment& attachment)
{
    if (!fUser)
        return;
    if (!fAttachmentDataFactory) {
        const QString folder = UserAttachmentsPath(); // makes the folder
        fAttachmentDataFactory = std::make_shared<const TAttachmentDataFactory>([folder](TAttachment& a) -> IStreamablePtr {
            return std::make_shared<TAttachmentDataFile>(&a.Access(), dataFileName(folder, a.GetID()));
        });
    }
    attachment.SetDataFactory(fAttachmentDataFactory);
}

void TNoteStore::DoObjectLoaded(TObjectContext*, const TDomainObjectPtr& entity)
{
    if (auto* note = dynamic_cast<TNote*>(entity.get()))
        attachContentData(*note);
    else if (auto* attachment = dynamic_cast<TAttachment*>(entity.get()))
        attachData(*attachment);
}

TCategoryPtr TNoteStore::FindCategory(std::int64_t id)
{
    return fContext->Categories().FindOne(id);
}

TNotePtr TNoteStore::FindNote(std::int64_t id)
{
    return fContext->Notes().FindOne(id);
}

TAttachmentPtr TNoteStore::FindAttachment(std::int64_t id)
{
    return fContext->Attachments().FindOne(id);
}

TCategoryPtr TNoteStore::FindCategoryByRemoteID(const QString& remoteID)
{
    // Every category not yet on the server has the empty identifier.
    if (remoteID.isEmpty())
        return nullptr;
    for (const TCategoryPtr& category : fContext->Categories().FindAll()) {
        if (category->GetRemoteID().compare(remoteID, Qt::CaseInsensitive) == 0)
            return category;
    }
    return nullptr;
}

void TNoteStore::RemoveObject(const TDomainObjectPtr& obj)
{
    fContext->RemoveObject(obj);
}

void TNoteStore::RestoreNote(const TNotePtr& note)
{
    CheckNotNull(note, QStringLiteral("note"));
    TCategoryPtr target = FindCategory(note->GetCategoryID());
    if (!target || target->GetIsDeleted())
        target = GetDefaultPrivateCategory();
    note->Access().MoveTo(target);
    note->Modified();
}

void TNoteStore::RestoreNotes(const std::vector<TNotePtr>& notes)
{
    for (const TNotePtr& note : notes)
        RestoreNote(note);
}

void TNoteStore::RestoreAllNotes()
{
    RestoreNotes(fTrash->GetNotes().ToVector());
}

int TNoteStore::SaveChanges()
{
    return fContext->SaveChanges();
}

// --- paths and sizes -------------------------------------------------------------

QString TNoteStore::GetPublicUrl(const TCategoryPtr& category) const
{
    if (!fUser || !category || !category->HasRemoteID())
        return QString();
    return BuildPublicUrl(false, fUserID, category->GetRemoteID());
}

QString TNoteStore::GetPublicUrl(const TNotePtr& note) const
{
    if (!fUser || !note || !note->HasRemoteID())
        return QString();
    return BuildPublicUrl(true, fUserID, note->GetRemoteID());
}

std::int64_t TNoteStore::UserAttachmentQuota() const
{
    return fUser ? fUser->GetMaxFileSize() * 1024 * 1024 : 0;
}

QString TNoteStore::UserAttachmentsPath()
{
    if (!fUser)
        return QString();
    // Made once per store: the names of every loaded attachment ask for it.
    if (fAttachmentsFolder.isEmpty()) {
        const QString folder = QFileInfo(fDataFile).absolutePath() + QStringLiteral("/Files/");
        platform::MakePrivatePath(folder);
        fAttachmentsFolder = folder;
    }
    return fAttachmentsFolder;
}

QString TNoteStore::GetNoteContentFileName(std::int64_t noteID)
{
    if (!fUser)
        return QString();
    if (fNotesFolder.isEmpty()) {
        const QString folder = fDataPath + QStringLiteral("Data/Notes/");
        platform::MakePrivatePath(folder);
        fNotesFolder = folder;
    }
    return dataFileName(fNotesFolder, noteID);
}

QString TNoteStore::GetAttachmentDataFileName(std::int64_t attachmentID)
{
    if (!fUser)
        return QString();
    return dataFileName(UserAttachmentsPath(), attachmentID);
}

QString TNoteStore::GetTempAttachmentDataPath() const
{
    if (!fUser)
        return QString();
    return platform::GetSpecialFolder(platform::SpecialFolder::Cache) + QStringLiteral("QxNote/") + fUserID
        + QLatin1Char('/');
}

QString TNoteStore::GetLocalTempFileName(const TAttachmentPtr& attachment)
{
    CheckNotNull(attachment, QStringLiteral("attachment"));
    const QString root = GetTempAttachmentDataPath();
    if (root.isEmpty())
        return QString();
    const QString folder = root + QString::number(attachment->GetNoteID()) + QLatin1Char('/');
    platform::MakePrivatePath(folder);
    return folder + SafeFileNameComponent(attachment->GetFileName(), QString::number(attachment->GetID()));
}

bool TNoteStore::IsAttachmentDataFileExists(const TAttachmentPtr& attachment)
{
    CheckNotNull(attachment, QStringLiteral("attachment"));
    const QString fileName = GetAttachmentDataFileName(attachment->GetID());
    return !fileName.isEmpty() && QFileInfo::exists(fileName);
}

// --- attachment data ---------------------------------------------------------------

void TNoteStore::EnsureAttachmentDataReady(const TAttachmentPtr& attachment,
                                           const std::function<void(const TAttachmentPtr&)>& onReady)
{
    CheckNotNull(attachment, QStringLiteral("attachment"));
    if (attachment->GetIsDataReady()) {
        if (onReady)
            onReady(attachment);
        return;
    }
    if (attachment->HasRemoteID()) {
        DownloadAttachmentAsync(attachment, onReady);
        return;
    }
    if (attachment->GetLocalSource().isEmpty() || !QFileInfo::exists(attachment->GetLocalSource()))
        return;
    CopyAttachmentLocalSource(attachment, QString());
    attachment->SetIsDataReady(true);
    SaveChanges();
    if (onReady)
        onReady(attachment);
}

void TNoteStore::DownloadAttachmentAsync(const TAttachmentPtr&, const std::function<void(const TAttachmentPtr&)>&)
{
    // Server attachments get their data through sync.
}

void TNoteStore::CopyAttachmentLocalSource(const TAttachmentPtr& attachment, const QString& sourceFileName)
{
    CheckNotNull(attachment, QStringLiteral("attachment"));
    const QString source = sourceFileName.isEmpty() ? attachment->GetLocalSource() : sourceFileName;
    const QString target = GetAttachmentDataFileName(attachment->GetID());
    if (target.isEmpty())
        throw EInvalidOperation(QStringLiteral("The note store is not open."));
    TQxDataWriterStream writer(kDataTypeAttachment, target);
    SetHeaderReserve(*writer.Header(), attachment->GetRemoteID());
    writer.LoadFromFile(source);
    writer.Commit();
}

// --- attachment transfers ---------------------------------------------------------

void TNoteStore::AddAttachmentMonitor(const ITerminatablePtr& monitor, std::int64_t attachmentID)
{
    const std::lock_guard<std::mutex> guard(fAttachmentMonitorsLock);
    fAttachmentMonitors.insert(attachmentID, monitor);
}

void TNoteStore::RemoveAttachmentMonitor(std::int64_t attachmentID)
{
    const std::lock_guard<std::mutex> guard(fAttachmentMonitorsLock);
    fAttachmentMonitors.remove(attachmentID);
}

ITerminatablePtr TNoteStore::FindAttachmentMonitor(std::int64_t attachmentID)
{
    const std::lock_guard<std::mutex> guard(fAttachmentMonitorsLock);
    return fAttachmentMonitors.value(attachmentID);
}

void TNoteStore::TerminateAttachmentMonitor(std::int64_t attachmentID)
{
    // Terminated outside the lock: the transfer may call back into the store.
    const ITerminatablePtr monitor = FindAttachmentMonitor(attachmentID);
    if (monitor)
        monitor->Terminate();
}

// --- local lock password -------------------------------------------------------------

bool TNoteStore::ValidateLocalPassword(const QString& password) const
{
    return MD5Hex(password) == fLocalPasswordChecksum;
}

void TNoteStore::ChangeLocalPassword(const QString&, const QString& newPassword)
{
    if (!fConnection)
        throw EInvalidOperation(QStringLiteral("The note store is not open."));
    const QString checksum = newPassword.isEmpty() ? QString() : MD5Hex(newPassword);
    TSqliteIni ini(QFileInfo(fDB->FileName()).fileName(), fConnection);
    ini.WriteString(kUserSection, kLocalPasswordName, checksum);
    fLocalPasswordChecksum = checksum;
}

// --- change notifications ------------------------------------------------------------

void TNoteStore::DoObjectModified(TObjectContext* sender, const TDomainObjectPtr& entity)
{
    const TNotePtr note = std::dynamic_pointer_cast<TNote>(entity);
    if (!note)
        return;
    TPropertyChangesPtr changes;
    if (sender->GetChangeTracker().GetObjectChangedProperties(*note, changes) && changes
        && changes->Contains(QStringLiteral("Content")))
        fOnNoteContentChanged.Invoke(note);
}

void TNoteStore::MergeChanges(const TObjectContextChangeEntries& changes)
{
    fOnBeginUpdate.Invoke(this);
    try {
        fContext->MergeChanges(changes);
        // A category whose row a nested store deleted must not be found here
        // any more: notes in the trash keep its ID, and a lingering object
        // would file them under a category that is gone from the database and
        // the service alike (as a reopened account never would).
        // Notes and attachments go the same way: a window that still holds
        // one must not write a row the sync removed back into the database,
        // and look-ups must not find what the service no longer has.
        for (const TObjectContextChangeEntry& entry : changes) {
            if (entry.ChangeType != TObjectChangeType::octDelete)
                continue;
            if (entry.EntityClass == &TCategory::StaticClassInfo()) {
                if (const TCategoryPtr category = fContext->Categories().FindOne(entry.EntityID))
                    fContext->Detach(category);
            } else if (entry.EntityClass == &TNote::StaticClassInfo()) {
                if (const TNotePtr note = fContext->Notes().FindOne(entry.EntityID)) {
                    if (const TCategoryPtr category = note->GetCategory())
                        category->Access().RemoveNote(note);
                    note->SetCategory(nullptr);
                    fContext->Detach(note);
                }
            } else if (entry.EntityClass == &TAttachment::StaticClassInfo()) {
                if (const TAttachmentPtr attachment = fContext->Attachments().FindOne(entry.EntityID))
                    fContext->Detach(attachment);
            }
        }
    } catch (...) {
        fOnEndUpdate.Invoke(this);
        throw;
    }
    fOnEndUpdate.Invoke(this);
}

void TNoteStore::DoAfterObjectMerged(TObjectContext*, const TDomainObjectPtr& entity, const TObjectContextChangeEntry& entry)
{
    if (!entity)
        return;
    static const TPropertyChanges kNoChanges;
    const TPropertyChanges& changes = entry.PropertyChanges ? *entry.PropertyChanges : kNoChanges;
    const TSuspendTracking suspend(*entity);
    if (const TCategoryPtr category = std::dynamic_pointer_cast<TCategory>(entity))
        mergedCategory(category, entry, changes);
    else if (const TNotePtr note = std::dynamic_pointer_cast<TNote>(entity))
        mergedNote(note, entry, changes);
    else if (const TAttachmentPtr attachment = std::dynamic_pointer_cast<TAttachment>(entity))
        mergedAttachment(attachment, entry, changes);
}

void TNoteStore::relocateCategory(const TCategoryPtr& category)
{
    if (!fPrivateCategories)
        return;
    TCategoryPtr target;
    if (category->GetParentID() != -1)
        target = FindCategory(category->GetParentID());
    if (!target)
        target = rootOf(category->GetRawAccessLevel());
    // A parent inside the category's own subtree would make a cycle.
    if (target == category || category->Access().IsAncestorOf(target))
        target = rootOf(category->GetRawAccessLevel());
    if (category->Access().CanMoveTo(target)) {
        category->Access().MoveTo(target);
        return;
    }
    // A default or system category, or one the service placed deeper than
    // the local rules allow: filed where the service put it, directly, so
    // that one such category does not end the whole merge.
    if (const TCategoryPtr oldParent = category->GetParent())
        oldParent->Access().RemoveCategory(category);
    target->Access().AddCategory(category);
}

void TNoteStore::mergedCategory(const TCategoryPtr& category, const TObjectContextChangeEntry& entry,
                                const TPropertyChanges& changes)
{
    if (isInsertOrDelete(entry) || changes.Contains(QStringLiteral("ParentID"))
        || changes.Contains(QStringLiteral("AccessLevel")) || changes.Contains(QStringLiteral("IsDeleted")))
        relocateCategory(category);
    if (entry.ChangeType != TObjectChangeType::octDelete)
        return;
    const TCategoryPtr parent = category->GetParent();
    if (!parent)
        return;
    parent->Access().RemoveCategory(category);
    // Notes with changes not yet sent must not vanish with the category.
    std::vector<TCategoryPtr> subtree;
    collectSubtree(category, subtree);
    for (const TCategoryPtr& c : subtree) {
        for (const TNotePtr& note : c->Notes().ToVector()) {
            if (note->GetSyncOperation() != soNone) {
                note->Access().MoveTo(GetDefaultPrivateCategory());
                note->Modified();
            }
        }
    }
}

void TNoteStore::rebuildTags(const TNotePtr& note)
{
    const QString tags = note->GetTags();
    const std::vector<TTagNoteListSource*> left = note->TagList();
    for (TTagNoteListSource* list : left)
        list->RemoveNote(note.get());
    note->TagList().clear();
    note->SetTagManager(nullptr);
    note->SetTags(QString());
    note->SetTagManager(fContext->SharedTagManager());
    note->SetTags(tags);
    // Lists the note left for good and that nobody else carries go, as when
    // a note is taken out of a tag.
    for (TTagNoteListSource* list : left) {
        if (list->GetNotes().IsEmpty())
            fContext->TagManager().RemoveTag(list);
    }
}

void TNoteStore::leaveTags(const TNotePtr& note)
{
    // A note whose row is gone is in no tag: lists it was the last one of
    // go, and later changes of its tags (a window still showing it) touch
    // no list.
    const std::vector<TTagNoteListSource*> left = note->TagList();
    for (TTagNoteListSource* list : left)
        list->RemoveNote(note.get());
    note->TagList().clear();
    note->SetTagManager(nullptr);
    for (TTagNoteListSource* list : left) {
        if (list->GetNotes().IsEmpty())
            fContext->TagManager().RemoveTag(list);
    }
}

void TNoteStore::mergedNote(const TNotePtr& note, const TObjectContextChangeEntry& entry, const TPropertyChanges& changes)
{
    if (isInsertOrDelete(entry) || changes.Contains(QStringLiteral("CategoryID"))
        || changes.Contains(QStringLiteral("IsDeleted"))) {
        if (!note->GetIsDeleted() && entry.ChangeType != TObjectChangeType::octDelete) {
            if (const TCategoryPtr category = FindCategory(note->GetCategoryID()))
                note->Access().MoveTo(category);
        } else if (const TCategoryPtr category = note->GetCategory()) {
            category->Access().RemoveNote(note);
        }
        if (entry.ChangeType == TObjectChangeType::octDelete)
            leaveTags(note);
        else
            rebuildTags(note);
    }
    if (changes.Contains(QStringLiteral("Content")))
        fOnNoteContentChanged.Invoke(note);
}

void TNoteStore::refreshIncludeAttachments(const TNotePtr& note)
{
    if (!note || !fIncludeAttachments)
        return;
    const bool listed = fIncludeAttachments->GetNotes().Contains(note);
    const bool accepted = fIncludeAttachments->Accept(*note);
    if (accepted && !listed)
        fIncludeAttachments->AddNote(note);
    else if (!accepted && listed)
        fIncludeAttachments->RemoveNote(note.get());
}

void TNoteStore::mergedAttachment(const TAttachmentPtr& attachment, const TObjectContextChangeEntry& entry,
                                  const TPropertyChanges& changes)
{
    // The list of notes with attachments is kept by its own rule after every
    // change of a note's attachments: an embedded picture does not make a
    // note one "with attachments", and a note whose last file went leaves.
    const TNotePtr note = FindNote(attachment->GetNoteID());
    if (note && entry.ChangeType == TObjectChangeType::octInsert) {
        note->Access().AddAttachment(attachment);
        refreshIncludeAttachments(note);
        return;
    }
    if (note && entry.ChangeType == TObjectChangeType::octDelete) {
        note->Access().RemoveAttachment(attachment);
        refreshIncludeAttachments(note);
        return;
    }
    const TPropertyChanges::TChange* noteChange = changes.Find(QStringLiteral("NoteID"));
    if (!changes.Contains(QStringLiteral("IsDeleted")) && noteChange) {
        const TNotePtr oldNote = FindNote(noteChange->OldValue.toLongLong());
        if (oldNote)
            oldNote->Access().RemoveAttachment(attachment);
        const TNotePtr newNote = FindNote(noteChange->NewValue.toLongLong());
        if (newNote)
            newNote->Access().AddAttachment(attachment);
        refreshIncludeAttachments(oldNote);
        refreshIncludeAttachments(newNote);
    } else if (changes.Contains(QStringLiteral("IsDeleted")) && attachment->GetIsDeleted()) {
        if (const TNotePtr owner = attachment->GetNote()) {
            owner->Access().RemoveAttachment(attachment);
            refreshIncludeAttachments(owner);
        }
    }
}

} // namespace qx
