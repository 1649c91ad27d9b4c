/*
 * Implements the note model's entities (syncable items, categories, notes and attachments) and the
 * access classes that carry their user-level operations. Entities describe their stored columns to
 * the object mapper and build costly parts lazily on first use: attachments from a loader, the
 * category from a resolver, content and attachment data from factories. The access classes keep
 * both sides of each tie in step: a note that is moved or deleted leaves its old category's list
 * and its tags' lists, and note counts are announced up the category tree. Every content save
 * passes through analysis, which sets the summary, types, size and checksum; encryption goes
 * through the same path with cipher text.
 */
#include "model/models.h"

#include "core/cryptography.h"
#include "core/datafilestoragebase.h"
#include "core/html.h"
#include "core/security.h"
#include "core/utils.h"
#include "model/tags.h"
#include "orm/objectcontext.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <atomic>

namespace qx {

namespace {

// Names shorter than this many UTF-16 units are refused by TCategoryAccess::Rename: "A" fails and
// "AB" passes.
constexpr int MinCategoryNameLength = 2;
// A summary keeps at most this many characters of the note's text. The cut comes before control
// characters are removed, so a summary can end up shorter.
constexpr int SummaryLength = 128;

// The entity must already be held by a shared pointer, or shared_from_this throws
// std::bad_weak_ptr. The cast restores the entity's own type.
template <typename T>
std::shared_ptr<T> SelfOf(T& entity)
{
    return std::static_pointer_cast<T>(entity.shared_from_this());
}

const QString ReadOnlyCategoryMessage = QStringLiteral("只读分类不能被修改");
const QString CannotMoveMessage = QStringLiteral("不能移动到目标分类");

} // namespace

// ---------------------------------------------------------------- TSyncableItem

void TSyncableItem::DescribeEntity(TEntityBuilder<TSyncableItem>& e)
{
    // ID is the identifier column the mapper keys rows on; the other columns are read and written
    // through their setters.
    e.Column("ID", &TSyncableItem::fID, &TSyncableItem::SetID).Identifier();
    e.Column("RemoteID", &TSyncableItem::fRemoteID, &TSyncableItem::SetRemoteID);
    e.Column("RemoteVersion", &TSyncableItem::fRemoteVersion, &TSyncableItem::SetRemoteVersion);
    e.Column("SyncOperation", &TSyncableItem::fSyncOperation, &TSyncableItem::SetSyncOperation);
    e.Column("Name", &TSyncableItem::fName, &TSyncableItem::SetName);
    e.Column("IsDeleted", &TSyncableItem::fIsDeleted, &TSyncableItem::SetIsDeleted);
}

// Only an item with nothing pending becomes an update; any other pending operation, such as
// soDelete, stays as it is.
void TSyncableItem::Modified()
{
    if (fSyncOperation == soNone)
        SetSyncOperation(soUpdate);
}

// ---------------------------------------------------------------- TCategory

TCategory::TCategory() = default;

TCategory::~TCategory() = default;

void TCategory::DescribeEntity(TEntityBuilder<TCategory>& e)
{
    e.Table("Categories");
    e.HasMany<TCategory>("Categories", &TCategory::fCategories);
    e.HasMany<TNote>("Notes", &TCategory::fNotes);
    e.Column("ParentID", &TCategory::fParentID, &TCategory::SetParentID);
    // The stored level is the effective one: a subcategory is saved with the
    // level of its top category.
    e.Column("AccessLevel", &TCategory::GetAccessLevel, &TCategory::SetAccessLevel);
    e.Column("CategoryType", &TCategory::fCategoryType, &TCategory::SetCategoryType).ColumnName("Type");
}

// Walks up to the top category, so a subcategory always reports its top category's level; its own
// stored level counts only while it has no live parent.
TAccessLevel TCategory::GetAccessLevel() const
{
    if (const TCategoryPtr parent = fParent.lock())
        return parent->GetAccessLevel();
    return fAccessLevel;
}

// A null parent detaches the category but leaves the stored ParentID and access level untouched. A
// real parent also passes down its effective access level.
void TCategory::SetParent(const TCategoryPtr& parent)
{
    fParent = parent;
    if (parent) {
        SetParentID(parent->GetID());
        SetAccessLevel(parent->GetAccessLevel());
    }
}

QString TCategory::GetParentRemoteID() const
{
    const TCategoryPtr parent = fParent.lock();
    return parent ? parent->GetRemoteID() : QString();
}

// Top categories are level 0, their children 1 and grandchildren 2; the value is computed by
// walking the parents on each call.
int TCategory::GetLevel() const
{
    const TCategoryPtr parent = fParent.lock();
    return parent ? parent->GetLevel() + 1 : 0;
}

// Made on first subscription, so a category nobody watches carries no event object.
TNotifyEvent& TCategory::OnTotalNoteCountChanged()
{
    if (!fOnTotalNoteCountChanged)
        fOnTotalNoteCountChanged = std::make_unique<TNotifyEvent>();
    return *fOnTotalNoteCountChanged;
}

std::shared_ptr<INoteListSource> TCategory::CreateNoteListSource()
{
    return std::make_shared<TCategoryNoteListSource>(SelfOf(*this));
}

// ---------------------------------------------------------------- TNote

namespace {
// A process-wide counter of changes to any note's times. Relaxed order is enough because readers
// only compare two readings for a difference.
std::atomic<quint64> gNoteTimesStamp{0};
} // namespace

// A note made where a freed one was is another note, whatever its times.
TNote::TNote()
{
    TimesChanged();
}

void TNote::TimesChanged()
{
    gNoteTimesStamp.fetch_add(1, std::memory_order_relaxed);
}

// Callers compare two readings: equal values mean that no note's times changed and no note was
// made in between.
quint64 TNote::TimesStamp()
{
    return gNoteTimesStamp.load(std::memory_order_relaxed);
}

namespace {
// An invalid (empty) time becomes 0, so it orders before every time after the epoch.
qint64 msecsOf(const QDateTime& t)
{
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}
} // namespace

// An unchanged value returns early, so neither the counter nor any listener hears of it. The old
// value is captured before the field is overwritten.
void TNote::SetTime(const QString& propertyName, QDateTime& field, int key, const QDateTime& value)
{
    if (field == value)
        return;
    const TValue oldValue = TValueTraits<QDateTime>::ToValue(field);
    field = value;
    // Exact before anyone hears of the change: a listener may re-sort.
    fOrderKeys[key] = msecsOf(field);
    TimesChanged();
    DoPropertyChanged(propertyName, oldValue, TValueTraits<QDateTime>::ToValue(field));
}

void TNote::SetCreatedTime(const QDateTime& v)
{
    SetTime(QStringLiteral("CreatedTime"), fCreatedTime, kCreatedKey, v);
}

void TNote::SetUpdatedTime(const QDateTime& v)
{
    SetTime(QStringLiteral("UpdatedTime"), fUpdatedTime, kUpdatedKey, v);
}

// Loading path: sets both times and their order keys without announcing a change or bumping the
// counter.
void TNote::LoadTimes(QDateTime created, QDateTime updated)
{
    fCreatedTime = std::move(created);
    fUpdatedTime = std::move(updated);
    fOrderKeys[kCreatedKey] = msecsOf(fCreatedTime);
    fOrderKeys[kUpdatedKey] = msecsOf(fUpdatedTime);
}

TNote::~TNote() = default;

void TNote::DescribeEntity(TEntityBuilder<TNote>& e)
{
    e.Table("Notes");
    e.HasMany<TAttachment>("Attachments", &TNote::fAttachments);
    e.Column("CategoryID", &TNote::fCategoryID, &TNote::SetCategoryID);
    e.Column("SourceUrl", &TNote::fSourceUrl, &TNote::SetSourceUrl);
    e.Column("Tags", &TNote::fTags, &TNote::SetTags);
    e.Column("IsContentChanged", &TNote::fIsContentChanged, &TNote::SetIsContentChanged);
    e.Column("ContentSize", &TNote::fContentSize, &TNote::SetContentSize);
    e.Column("ContentTypes", &TNote::fContentTypes, &TNote::SetContentTypes);
    e.Column("ContentSummary", &TNote::fContentSummary, &TNote::SetContentSummary);
    e.Column("ContentChecksum", &TNote::fContentChecksum, &TNote::SetContentChecksum);
    e.Column("LastRemoteContentChecksum", &TNote::fLastRemoteContentChecksum, &TNote::SetLastRemoteContentChecksum);
    e.Column("Password", &TNote::GetPassword, &TNote::SetPassword);
    e.Column("PasswordHint", &TNote::GetPasswordHint, &TNote::SetPasswordHint);
    e.Column("HasLocalUrl", &TNote::fHasLocalUrl, &TNote::SetHasLocalUrl);
    e.Column("IsStarred", &TNote::fIsStarred, &TNote::SetIsStarred);
    e.Column("IsEncrypted", &TNote::fIsEncrypted, &TNote::SetIsEncrypted);
    // Loaded through the setters, which keep the order keys exact.
    e.Column("CreatedTime", &TNote::GetCreatedTime, &TNote::SetCreatedTime);
    e.Column("UpdatedTime", &TNote::GetUpdatedTime, &TNote::SetUpdatedTime);
    // Content is a property, not a column: it lives in the content data rather than in the Notes
    // table.
    e.Property("Content", &TNote::GetContent, &TNote::SetContent);
}

// The loader is moved out and cleared before it runs, so it runs once and an Attachments() call
// made from inside it finds nothing left to load. A moved-from std::function is not guaranteed to
// be empty, hence the explicit null.
void TNote::ResolveAttachments() const
{
    if (fRareParts && fRareParts->AttachmentsLoader) {
        const auto loader = std::move(fRareParts->AttachmentsLoader);
        fRareParts->AttachmentsLoader = nullptr;
        loader(const_cast<TNote&>(*this));
    }
}

TEntityList<TAttachment>& TNote::Attachments()
{
    ResolveAttachments();
    return fAttachments;
}

const TEntityList<TAttachment>& TNote::Attachments() const
{
    ResolveAttachments();
    return fAttachments;
}

void TNote::SetAttachmentsLoader(std::function<void(TNote&)> loader)
{
    RareParts().AttachmentsLoader = std::move(loader);
}

// The resolver runs once, on the first call. Its result is held only weakly, so this returns null
// once that category is freed.
TCategoryPtr TNote::GetCategory() const
{
    if (fRareParts && fRareParts->CategoryResolver) {
        const auto resolver = std::move(fRareParts->CategoryResolver);
        fRareParts->CategoryResolver = nullptr;
        fCategory = resolver();
    }
    return fCategory.lock();
}

// Dropping a pending resolver keeps it from later overwriting the category given here. A null
// category clears the tie but leaves CategoryID as it was.
void TNote::SetCategory(const TCategoryPtr& category)
{
    if (fRareParts)
        fRareParts->CategoryResolver = nullptr;
    fCategory = category;
    if (category)
        SetCategoryID(category->GetID());
}

// The cached category is dropped so that the next GetCategory runs the resolver.
void TNote::SetCategoryResolver(std::function<TCategoryPtr()> resolver)
{
    fCategory.reset();
    RareParts().CategoryResolver = std::move(resolver);
}

// Created on first need, so notes without passwords, loaders or resolvers never allocate it.
TNote::TRareParts& TNote::RareParts() const
{
    if (!fRareParts)
        fRareParts = std::make_unique<TRareParts>();
    return *fRareParts;
}

namespace {
const QString NoText;
} // namespace

const QString& TNote::GetPassword() const
{
    return fRareParts ? fRareParts->Password : NoText;
}

void TNote::SetPassword(const QString& v)
{
    // An empty text is what a note without the part holds already.
    if (fRareParts || !v.isEmpty())
        SetProperty(QStringLiteral("Password"), RareParts().Password, v);
}

const QString& TNote::GetPasswordHint() const
{
    return fRareParts ? fRareParts->PasswordHint : NoText;
}

void TNote::SetPasswordHint(const QString& v)
{
    if (fRareParts || !v.isEmpty())
        SetProperty(QStringLiteral("PasswordHint"), RareParts().PasswordHint, v);
}

// A live category gives its remote ID. A deleted note falls back to looking up its stored
// CategoryID in its context. Anything else yields an empty text.
QString TNote::GetCategoryRemoteID() const
{
    if (const TCategoryPtr category = GetCategory())
        return category->GetRemoteID();
    if (GetIsDeleted()) {
        // A note in the trash has left its category; the category may still
        // be known to the note's context.
        if (IObjectContext* context = GetContext()) {
            if (const auto found = std::dynamic_pointer_cast<TCategory>(
                    context->FindOne(&TCategory::StaticClassInfo(), fCategoryID)))
                return found->GetRemoteID();
        }
    }
    return QString();
}

// Built from the factory on first read and then kept. The factory is kept as well but is not
// called again while the data exists.
const INoteContentDataPtr& TNote::GetContentData() const
{
    if (!fContentData && fContentDataFactory)
        fContentData = (*fContentDataFactory)(const_cast<TNote&>(*this));
    return fContentData;
}

// Each of these two setters clears the other's state, so a note holds either concrete data or a
// factory to build it.
void TNote::SetContentData(INoteContentDataPtr data)
{
    fContentDataFactory.reset();
    fContentData = std::move(data);
}

void TNote::SetContentDataFactory(std::shared_ptr<const TNoteContentDataFactory> factory)
{
    fContentData.reset();
    fContentDataFactory = std::move(factory);
}

// Throws when the note has neither content data nor a factory.
QString TNote::GetContent() const
{
    if (!GetContentData())
        throw EInvalidOperation(QStringLiteral("The ContentData property was not assigned."));
    return fContentData->GetAsString();
}

// Listeners get an empty old value, because the previous content is not read back for the notice.
void TNote::SetContent(const QString& value)
{
    if (!GetContentData())
        throw EInvalidOperation(QStringLiteral("The ContentData property was not assigned."));
    fContentData->SetAsString(value);
    DoPropertyChanged(QStringLiteral("Content"), QString(), value);
}

// Reading Attachments() may run the attachments loader first; only items of type Attachment count.
bool TNote::HasAttachment() const
{
    for (const TAttachmentPtr& a : Attachments()) {
        if (a->GetAttachmentType() == Attachment)
            return true;
    }
    return false;
}

// A note outside any category counts as private.
TAccessLevel TNote::GetAccessLevel() const
{
    const TCategoryPtr category = GetCategory();
    return category ? category->GetAccessLevel() : alPrivate;
}

// Marks the note for sync and sets its updated time to now in UTC, which bumps the times counter
// and announces the change.
void TNote::Modified()
{
    TSyncableItem::Modified();
    SetUpdatedTime(QDateTime::currentDateTimeUtc());
}

// When tags are already set, the new set replaces the old one. Each dropped tag (compared
// case-sensitively) releases the note, and each tag named takes it. For old tags X and Y and new
// tags Y and Z, the note leaves X, stays in Y because PutIntoTag skips a list it is already in,
// and joins Z.
void TNote::SetTags(const QString& value)
{
    if (!fTags.isEmpty()) {
        const QStringList oldTags = ParseTags(fTags);
        const QStringList newTags = ParseTags(value);
        SetProperty(QStringLiteral("Tags"), fTags, JoinTags(newTags));
        if (const auto manager = fTagManager.lock()) {
            for (const QString& tag : oldTags) {
                if (!newTags.contains(tag, Qt::CaseSensitive))
                    TakeOutOfTag(*manager, tag);
            }
            for (const QString& tag : newTags)
                PutIntoTag(*manager, tag);
        }
        return;
    }
    // Starting from no tags, a blank text stores nothing; otherwise the stored text is the parsed
    // tags joined again.
    if (Trim(value).isEmpty())
        return;
    const QStringList newTags = ParseTags(value);
    SetProperty(QStringLiteral("Tags"), fTags, JoinTags(newTags));
    const auto manager = fTagManager.lock();
    // A deleted note keeps its tag text but joins no tag's list.
    if (!GetIsDeleted() && manager) {
        for (const QString& tag : newTags)
            PutIntoTag(*manager, tag);
    }
}

// Loading path for the stored tag text. A note that already has tags, or a text that does not
// parse, takes the general SetTags path instead.
void TNote::LoadTags(const QString& stored)
{
    TTagViews tags;
    if (!fTags.isEmpty() || !ParseTagViews(stored, tags)) {
        SetTags(stored);
        return;
    }
    if (tags.isEmpty())
        return;
    // A text already in joined form is kept as it is, which spares rebuilding each tag string.
    if (IsJoinedTags(stored, tags)) {
        fTags = stored;
    } else {
        QStringList joined;
        joined.reserve(tags.size());
        for (const QStringView tag : tags)
            joined.append(tag.toString());
        fTags = JoinTags(joined);
    }
    if (GetIsDeleted())
        return;
    const auto manager = fTagManager.lock();
    if (!manager)
        return;
    // The shared pointer is made at most once, and only when some list still lacks the note.
    std::shared_ptr<TNote> self;
    for (const QStringView tag : tags) {
        TTagNoteListSource* list = manager->GetTag(tag);
        if (std::find(fTagList.begin(), fTagList.end(), list) != fTagList.end())
            continue;
        if (!self)
            self = SelfOf(*this);
        list->AddNote(self);
        fTagList.push_back(list);
    }
}

// Once the tag manager is gone, the list pointers would refer into it, so they are dropped before
// the list is handed out.
std::vector<TTagNoteListSource*>& TNote::TagList()
{
    if (fTagManager.expired())
        fTagList.clear();
    return fTagList;
}

// A deleted note never joins a list. The note's own record of its lists keeps it from being added
// to a tag's list twice.
void TNote::PutIntoTag(TTagManager& manager, const QString& tag)
{
    if (GetIsDeleted())
        return;
    TTagNoteListSource* list = manager.GetTag(tag);
    if (std::find(fTagList.begin(), fTagList.end(), list) != fTagList.end())
        return;
    list->AddNote(SelfOf(*this));
    fTagList.push_back(list);
}

// A tag the manager does not know is ignored. A tag whose list becomes empty is removed from the
// manager, and its pointer must not be used after that.
void TNote::TakeOutOfTag(TTagManager& manager, const QString& tag)
{
    TTagNoteListSource* list = manager.FindTag(tag);
    if (!list)
        return;
    list->RemoveNote(this);
    fTagList.erase(std::remove(fTagList.begin(), fTagList.end(), list), fTagList.end());
    if (list->GetNotes().IsEmpty())
        manager.RemoveTag(list);
}

// ---------------------------------------------------------------- TAttachment

TAttachment::TAttachment() = default;

TAttachment::~TAttachment() = default;

void TAttachment::DescribeEntity(TEntityBuilder<TAttachment>& e)
{
    e.Table("Attachments");
    e.Column("NoteID", &TAttachment::fNoteID, &TAttachment::SetNoteID);
    e.Column("AttachmentType", &TAttachment::fAttachmentType, &TAttachment::SetAttachmentType).ColumnName("Type");
    e.Column("LocalSource", &TAttachment::fLocalSource, &TAttachment::SetLocalSource);
    e.Column("Url", &TAttachment::fUrl, &TAttachment::SetUrl);
    e.Column("Size", &TAttachment::fSize, &TAttachment::SetSize);
    e.Column("Checksum", &TAttachment::fChecksum, &TAttachment::SetChecksum);
    e.Column("IsDataReady", &TAttachment::fIsDataReady, &TAttachment::SetIsDataReady);
    e.Column("IsDataChanged", &TAttachment::fIsDataChanged, &TAttachment::SetIsDataChanged);
    e.Column("CreatedTime", &TAttachment::fCreatedTime, &TAttachment::SetCreatedTime);
    e.Column("UpdatedTime", &TAttachment::fUpdatedTime, &TAttachment::SetUpdatedTime);
}

// Follows the same lazy pattern as the note's content data: built once from the factory and then
// kept.
const IStreamablePtr& TAttachment::GetData() const
{
    if (!fData && fDataFactory)
        fData = (*fDataFactory)(const_cast<TAttachment&>(*this));
    return fData;
}

void TAttachment::SetData(IStreamablePtr data)
{
    fDataFactory.reset();
    fData = std::move(data);
}

void TAttachment::SetDataFactory(std::shared_ptr<const TAttachmentDataFactory> factory)
{
    fData.reset();
    fDataFactory = std::move(factory);
}

// Sets the back link only; the note's own attachments list is not changed here.
void TAttachment::SetNote(const TNotePtr& note)
{
    fNote = note;
    if (note)
        SetNoteID(note->GetID());
}

QString TAttachment::GetNoteRemoteID() const
{
    const TNotePtr note = fNote.lock();
    return note ? note->GetRemoteID() : QString();
}

bool TAttachment::IsImage() const
{
    return IsImageFile(GetName());
}

// Follows the note's category. Without a live note, the attachment counts as private.
TAccessLevel TAttachment::GetAccessLevel() const
{
    const TNotePtr note = fNote.lock();
    return note ? note->GetAccessLevel() : alPrivate;
}

// ---------------------------------------------------------------- TCategoryAccess

TCategoryPtr TCategoryAccess::self() const
{
    return SelfOf(fCategory);
}

// A category already among the children is not added twice. It is still given this parent and its
// access level, and counts are announced either way.
void TCategoryAccess::AddCategory(const TCategoryPtr& category)
{
    CheckNotNull(category.get(), QStringLiteral("category"));
    if (!fCategory.Categories().Contains(category))
        fCategory.Categories().Add(category);
    category->SetParent(self());
    TotalNoteCountChanged();
}

// Only the list changes; the child keeps its parent link and its ParentID.
void TCategoryAccess::RemoveCategory(const TCategoryPtr& category)
{
    fCategory.Categories().Remove(category);
    TotalNoteCountChanged();
}

void TCategoryAccess::AddNote(const TNotePtr& note)
{
    // The note names its category before the list tells its followers: a
    // list grouped by category files a new note under it, not apart.
    note->SetCategory(self());
    fCategory.Notes().Add(note);
    TotalNoteCountChanged();
}

void TCategoryAccess::RemoveNote(const TNotePtr& note)
{
    fCategory.Notes().Remove(note);
    TotalNoteCountChanged();
}

// The length is checked in UTF-16 units before the name is set, and Modified marks the category
// for sync.
void TCategoryAccess::Rename(const QString& value)
{
    if (value.size() < MinCategoryNameLength)
        throw EInvalidOperation(QStringLiteral("分类名称至少2个字符。"));
    fCategory.SetName(value);
    fCategory.Modified();
}

// Refused outright: a null target, a read-only category, the category itself, or any of its
// descendants. A level-0 target takes any other category. A level-1 target takes only a category
// without subcategories. Deeper targets take none.
bool TCategoryAccess::CanMoveTo(const TCategoryPtr& target) const
{
    if (!target || fCategory.IsReadOnly() || target.get() == &fCategory || IsAncestorOf(target))
        return false;
    switch (target->GetLevel()) {
    case 0:
        return true;
    case 1:
        return !fCategory.HasCategory();
    default:
        return false;
    }
}

// Subcategories can be made only under level 0 and level 1.
bool TCategoryAccess::CanNewCategory() const
{
    return fCategory.GetLevel() < 2;
}

bool TCategoryAccess::CanNewNote() const
{
    return !fCategory.IsVirtual();
}

// A read-only category throws before anything changes. Notes and children are walked in snapshots,
// last first, because each deletion removes the item from the live list. Each note goes to the
// trash through its first Delete. Each child category deletes its own contents and leaves this
// category's list before this category leaves its parent.
void TCategoryAccess::Delete()
{
    if (fCategory.IsReadOnly())
        throw EInvalidOperation(ReadOnlyCategoryMessage);
    const std::vector<TNotePtr> notes = fCategory.Notes().ToVector();
    for (auto it = notes.rbegin(); it != notes.rend(); ++it)
        (*it)->Access().Delete();
    const std::vector<TCategoryPtr> children = fCategory.Categories().ToVector();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        (*it)->Access().Delete();
    fCategory.SetIsDeleted(true);
    fCategory.SetSyncOperation(soDelete);
    if (const TCategoryPtr parent = fCategory.GetParent())
        parent->Categories().Remove(&fCategory);
}

// The old parent lets go before the new one takes the category, so the category is never in two
// children lists at once.
void TCategoryAccess::MoveTo(const TCategoryPtr& newParent)
{
    CheckNotNull(newParent.get(), QStringLiteral("newParent"));
    if (!CanMoveTo(newParent))
        throw EInvalidOperation(CannotMoveMessage);
    const TCategoryPtr me = self();
    if (const TCategoryPtr oldParent = fCategory.GetParent())
        oldParent->Access().RemoveCategory(me);
    newParent->Access().AddCategory(me);
}

// Counts this category's notes plus those of all its descendants, recursively.
int TCategoryAccess::GetTotalNoteCount() const
{
    int total = fCategory.Notes().Count();
    for (const TCategoryPtr& child : fCategory.Categories())
        total += child->Access().GetTotalNoteCount();
    return total;
}

// Walks up from the category's parent, so a category is never its own ancestor; throws on null.
bool TCategoryAccess::IsAncestorOf(const TCategoryPtr& category) const
{
    CheckNotNull(category.get(), QStringLiteral("category"));
    for (TCategoryPtr p = category->GetParent(); p; p = p->GetParent()) {
        if (p.get() == &fCategory)
            return true;
    }
    return false;
}

// The event is raised on this category first, then on each ancestor that has subscribers, nearest
// first.
void TCategoryAccess::TotalNoteCountChanged()
{
    if (!fCategory.HasTotalNoteCountChangedEvent())
        return;
    fCategory.OnTotalNoteCountChanged().Invoke(&fCategory);
    for (TCategoryPtr p = fCategory.GetParent(); p; p = p->GetParent()) {
        if (p->HasTotalNoteCountChangedEvent())
            p->OnTotalNoteCountChanged().Invoke(p.get());
    }
}

// ---------------------------------------------------------------- TNoteAccess

TNotePtr TNoteAccess::self() const
{
    return SelfOf(fNote);
}

// Renaming to the same name changes nothing and does not mark the note as modified.
void TNoteAccess::Rename(const QString& s)
{
    if (fNote.GetName() != s) {
        fNote.SetName(s);
        fNote.Modified();
    }
}

bool TNoteAccess::CanMoveTo(const TCategoryPtr& category) const
{
    return category && !category->IsVirtual();
}

// A null target is ignored, while a virtual one throws. The note leaves its old category's list
// before joining the new one.
void TNoteAccess::MoveTo(const TCategoryPtr& newCategory)
{
    if (!newCategory)
        return;
    if (!CanMoveTo(newCategory))
        throw EInvalidOperation(CannotMoveMessage);
    const TNotePtr me = self();
    if (const TCategoryPtr oldCategory = fNote.GetCategory())
        oldCategory->Access().RemoveNote(me);
    fNote.SetCategory(newCategory);
    newCategory->Access().AddNote(me);
    // The flag is cleared before the tags are restored, because PutIntoTag skips deleted notes.
    if (fNote.GetIsDeleted()) {
        fNote.SetIsDeleted(false);
        // Back from the trash: into its tags' lists again.
        if (const auto manager = fNote.fTagManager.lock()) {
            for (const QString& tag : ParseTags(fNote.fTags))
                fNote.PutIntoTag(*manager, tag);
        }
    }
}

// Deletion takes two calls. The first moves the note to the trash: it is flagged and modified,
// then taken out of its category and, while the tag manager lives, out of its tags' lists. A
// second call, on a note already in the trash, marks it for deletion on sync and deletes each of
// its attachments.
void TNoteAccess::Delete()
{
    if (!fNote.GetIsDeleted()) {
        fNote.SetIsDeleted(true);
        fNote.Modified();
        if (const TCategoryPtr category = fNote.GetCategory())
            category->Access().RemoveNote(self());
        fNote.SetCategory(nullptr);
        // A note in the trash is in no tag's list, as when the account
        // opens: the tags' views and counts no longer show it.
        if (const auto manager = fNote.fTagManager.lock()) {
            for (const QString& tag : ParseTags(fNote.fTags))
                fNote.TakeOutOfTag(*manager, tag);
        }
        return;
    }
    fNote.SetSyncOperation(soDelete);
    // Iterates over a copy, because each attachment's Delete removes it from this list.
    for (const TAttachmentPtr& attachment : fNote.Attachments().ToVector())
        attachment->Access().Delete();
}

// For an encrypted note, only the summary is cleared and the size is set; the name, types and link
// flag stay. For a plain note, the HTML yields text for the title (when asked for, or when the
// note has none), the content types, a local-link flag and a summary.
void TNoteAccess::AnalyzeContent(const QString& value, bool autoTitle)
{
    if (fNote.GetIsEncrypted()) {
        fNote.SetContentSummary(QString());
    } else {
        QString text;
        TContentTypes types = 0;
        bool hasLocalUrl = false;
        HtmlToText(value, text, types, hasLocalUrl);
        if (autoTitle || fNote.GetName().isEmpty())
            fNote.SetName(GetTitleFromText(text));
        fNote.SetContentTypes(types);
        fNote.SetHasLocalUrl(hasLocalUrl);
        QString summary = text.left(SummaryLength);
        // Control characters below U+0020, such as line breaks and tabs, are removed from the cut
        // text.
        summary.removeIf([](QChar c) { return c.unicode() < 0x20; });
        fNote.SetContentSummary(summary);
    }
    // The size in bytes of the stored UTF-16 text, cipher text included: 1000 characters give
    // 2000.
    fNote.SetContentSize(2 * static_cast<std::int64_t>(value.size()));
}

// Always returns true. The checksum is taken of the stored value, so an encrypted note's checksum
// is that of its cipher text.
bool TNoteAccess::SaveContent(const QString& value, bool autoTitle)
{
    fNote.SetContent(value);
    fNote.SetIsContentChanged(true);
    AnalyzeContent(value, autoTitle);
    fNote.SetContentChecksum(MD5Hex(value));
    return true;
}

// A plain note is saved as given. An encrypted one stores the cipher text together with the
// encoded password.
bool TNoteAccess::SaveContent(const QString& plain, bool autoTitle, const QString& userID, const QString& password)
{
    if (!fNote.GetIsEncrypted())
        return SaveContent(plain, autoTitle);
    const QString cipherText = EncryptNoteContent(plain, userID, password);
    fNote.SetPassword(EncodePassword(password));
    return SaveContent(cipherText, autoTitle);
}

// For a plain note, the stored content is returned as it is and the call always succeeds.
bool TNoteAccess::TryDecryptContent(const QString& userID, const QString& password, QString& plain) const
{
    const QString stored = fNote.GetContent();
    if (!fNote.GetIsEncrypted()) {
        plain = stored;
        return true;
    }
    return TryDecryptNoteContent(stored, userID, password, plain);
}

bool TryDecryptNoteContent(const QString& cipherText, const QString& userID, const QString& password, QString& plain)
{
    try {
        plain = DecryptNoteContent(cipherText, userID, password);
        return true;
    } catch (const ECryptographicException&) {
        // The cipher's own verdict: the key does not open this text. Only
        // this one means a wrong password; anything else is not the user's.
        return false;
    }
}

// The cipher text is made before the flag is set, so a failed encryption leaves the note plain.
// The flag is set before saving, so the analysis keeps no summary of the plain text.
void TNoteAccess::EncryptContent(const QString& userID, const QString& password)
{
    if (fNote.GetIsEncrypted())
        throw EInvalidOperation(QStringLiteral("无效操作，笔记非明文，不能加密"));
    const QString cipherText = EncryptNoteContent(fNote.GetContent(), userID, password);
    fNote.SetIsEncrypted(true);
    fNote.SetPassword(EncodePassword(password));
    SaveContent(cipherText, false);
}

// Decryption throws on a wrong key before anything changes. The password and hint are cleared, and
// the plain text is analysed with the name kept.
void TNoteAccess::DecryptContent(const QString& userID, const QString& password)
{
    if (!fNote.GetIsEncrypted())
        throw EInvalidOperation(QStringLiteral("无效操作，笔记非加密笔记，无需解密。"));
    const QString plainText = DecryptNoteContent(fNote.GetContent(), userID, password);
    fNote.SetIsEncrypted(false);
    fNote.SetPassword(QString());
    fNote.SetPasswordHint(QString());
    SaveContent(plainText, false);
}

// Replacement is due only when the note has local links and every image attachment has a server
// address.
bool TNoteAccess::ShouldReplaceLocalUrls() const
{
    if (!fNote.GetHasLocalUrl())
        return false;
    for (const TAttachmentPtr& a : fNote.Attachments()) {
        if (a->IsImage() && a->GetUrl().isEmpty())
            return false;
    }
    return true;
}

// Gives the candidate file names for a link's text: as written, with HTML entities decoded, and
// that result percent-decoded too, so "a%20b.png" also yields "a b.png".
QStringList LinkedFileNames(const QString& linked)
{
    const QString unescaped = DecodeHtmlEntities(linked);
    return {linked, unescaped, QUrl::fromPercentEncoding(unescaped.toUtf8())};
}

// Returns false without saving when replacement is not due. Each local link is tried under its
// candidate names, and the first attachment found with an address replaces the link. Links with no
// match stay as they were.
bool TNoteAccess::TryReplaceLocalUrls()
{
    if (!ShouldReplaceLocalUrls())
        return false;
    QString result;
    ReplaceLocalUrls(fNote.GetContent(), nullptr, result, [this](QString& link, void*) {
        if (!link.startsWith(LocalAttachmentUrlPrefix, Qt::CaseInsensitive))
            return;
        for (const QString& name : LinkedFileNames(link.mid(LocalAttachmentUrlPrefix.size()))) {
            const TAttachmentPtr attachment = FindAttachmentByFileName(name);
            if (attachment && !attachment->GetUrl().isEmpty()) {
                link = attachment->GetUrl();
                return;
            }
        }
    });
    SaveContent(result, false);
    // Cleared after the content analysis, which would find the links that
    // point at files without a server address and set the flag again: the
    // pictures are all uploaded, and nothing is left to replace later.
    fNote.SetHasLocalUrl(false);
    return true;
}

// Appends to the list, which loads the attachments first, and then gives the attachment its note.
void TNoteAccess::AddAttachment(const TAttachmentPtr& attachment)
{
    CheckNotNull(attachment.get(), QStringLiteral("attachment"));
    fNote.Attachments().Add(attachment);
    attachment->SetNote(self());
}

// Only the list entry goes; the attachment keeps its link to the note.
void TNoteAccess::RemoveAttachment(const TAttachmentPtr& attachment)
{
    CheckNotNull(attachment.get(), QStringLiteral("attachment"));
    fNote.Attachments().Remove(attachment);
}

// Compares lowercased names; the first match wins.
TAttachmentPtr TNoteAccess::FindAttachmentByFileName(const QString& name) const
{
    const QString lower = name.toLower();
    for (const TAttachmentPtr& a : fNote.Attachments()) {
        if (a->GetFileName().toLower() == lower)
            return a;
    }
    return nullptr;
}

// An empty ID matches nothing. Only attachments that have a remote ID are compared, ignoring case.
TAttachmentPtr TNoteAccess::FindAttachmentByRemoteID(const QString& remoteID) const
{
    if (remoteID.isEmpty())
        return nullptr;
    for (const TAttachmentPtr& a : fNote.Attachments()) {
        if (a->HasRemoteID() && a->GetRemoteID().compare(remoteID, Qt::CaseInsensitive) == 0)
            return a;
    }
    return nullptr;
}

// Only attachments that have a remote ID are considered; the URL comparison ignores case.
TAttachmentPtr TNoteAccess::FindAttachmentByUrl(const QString& url) const
{
    for (const TAttachmentPtr& a : fNote.Attachments()) {
        if (a->HasRemoteID() && a->GetUrl().compare(url, Qt::CaseInsensitive) == 0)
            return a;
    }
    return nullptr;
}

// Both outputs are reset first; only items of type Attachment are counted and their sizes summed.
void TNoteAccess::GetNormalAttachmentInfo(int& count, std::int64_t& totalSize) const
{
    count = 0;
    totalSize = 0;
    for (const TAttachmentPtr& a : fNote.Attachments()) {
        if (a->GetAttachmentType() == Attachment) {
            ++count;
            totalSize += a->GetSize();
        }
    }
}

bool TNoteAccess::IsEncrypted() const
{
    return fNote.GetIsEncrypted();
}

QString TNoteAccess::RemoteID() const
{
    return fNote.GetRemoteID();
}

qint64 TNoteAccess::ID() const
{
    return fNote.GetID();
}

// ---------------------------------------------------------------- TAttachmentAccess

TAttachmentPtr TAttachmentAccess::self() const
{
    return SelfOf(fAttachment);
}

// Flags the attachment and marks it for deletion, then takes it out of its note's list if it still
// has a note.
void TAttachmentAccess::Delete()
{
    fAttachment.SetIsDeleted(true);
    fAttachment.SetSyncOperation(soDelete);
    if (const TNotePtr note = fAttachment.GetNote())
        note->Access().RemoveAttachment(self());
}

// Gives the server address when one is known. Otherwise it builds a local link from the file name,
// which TryReplaceLocalUrls later swaps for the address.
QString TAttachmentAccess::GetFileUrlOrLocal() const
{
    if (!fAttachment.GetUrl().isEmpty())
        return fAttachment.GetUrl();
    return LocalAttachmentUrlPrefix + fAttachment.GetFileName();
}

namespace {

const QString DataNotAssignedMessage = QStringLiteral("Attachment.Data property was not assigned.");

} // namespace

// Data must be assigned. The writer's Commit makes the new data stand, and listeners then hear of
// a "Data" change.
void TAttachmentAccess::LoadDataFromFile(const QString& fileName)
{
    if (!fAttachment.GetData())
        throw EInvalidOperation(DataNotAssignedMessage);
    const std::unique_ptr<TQxDataWriterStream> writer = fAttachment.GetData()->CreateWriter();
    // The writer reads a copy of a file that another program keeps open.
    writer->LoadFromFile(fileName);
    writer->Commit();
    DataChanged();
}

void TAttachmentAccess::LoadDataFromStream(QIODevice* stream)
{
    if (!fAttachment.GetData())
        throw EInvalidOperation(DataNotAssignedMessage);
    CheckNotNull(stream, QStringLiteral("stream"));
    const std::unique_ptr<TQxDataWriterStream> writer = fAttachment.GetData()->CreateWriter();
    writer->CopyFrom(stream);
    writer->Commit();
    DataChanged();
}

void TAttachmentAccess::LoadDataFromStream(const std::function<void(QIODevice&)>& saveTo)
{
    if (!fAttachment.GetData())
        throw EInvalidOperation(DataNotAssignedMessage);
    const std::unique_ptr<TQxDataWriterStream> writer = fAttachment.GetData()->CreateWriter();
    saveTo(*writer);
    writer->Commit();
    DataChanged();
}

// Copies in 64 KiB pieces until a read returns 0; a negative read throws with the reader's error
// text.
void TAttachmentAccess::SaveDataToStream(QIODevice* stream) const
{
    if (!fAttachment.GetData())
        throw EInvalidOperation(DataNotAssignedMessage);
    CheckNotNull(stream, QStringLiteral("stream"));
    const std::unique_ptr<QIODevice> reader = fAttachment.GetData()->CreateReader();
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = reader->read(buffer, sizeof(buffer));
        if (n < 0)
            throw EReadError(reader->errorString());
        if (n == 0)
            break;
        WriteAll(*stream, buffer, n);
    }
}

void TAttachmentAccess::SaveDataToFile(const QString& fileName) const
{
    // A data file removed behind the client's back reads as empty: written
    // out, that would pass for a copy of the attachment (a save, an export, a
    // file handed to another program) while holding nothing.
    if (const auto* file = dynamic_cast<const TAttachmentDataFile*>(fAttachment.GetData().get());
        file && !QFileInfo::exists(file->FileName()))
        throw EFOpenError(QStringLiteral("附件“%1”的本地文件已丢失：%2").arg(fAttachment.GetFileName(), file->FileName()));
    // The old file stays when the copy fails halfway. The user is told which
    // file could not be written, and the system's reason.
    QSaveFile file(fileName);
    // Unbuffered writes go straight to the temporary file that commit later renames over the
    // target.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EFOpenError(QStringLiteral("无法创建文件“%1”：%2").arg(fileName, file.errorString()));
    try {
        SaveDataToStream(&file);
    } catch (const EWriteError& e) {
        // A write failure is thrown again with the target file named. Other failures pass through
        // unchanged, and the uncommitted save file is discarded.
        throw EWriteError(QStringLiteral("无法写入文件“%1”：%2").arg(fileName, e.message()));
    }
    if (!file.commit())
        throw EWriteError(QStringLiteral("无法写入文件“%1”：%2").arg(fileName, file.errorString()));
}

// Old and new values are empty; the notice only says that the data changed.
void TAttachmentAccess::DataChanged()
{
    fAttachment.DoPropertyChanged(QStringLiteral("Data"), QString(), QString());
}

QString TAttachmentAccess::RemoteID() const
{
    return fAttachment.GetRemoteID();
}

bool TAttachmentAccess::HasNote() const
{
    return fAttachment.GetNote() != nullptr;
}

// Returns false when the attachment has no note.
bool TAttachmentAccess::IsNoteEncrypted() const
{
    const TNotePtr note = fAttachment.GetNote();
    return note && note->GetIsEncrypted();
}

} // namespace qx
