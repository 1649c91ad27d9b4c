/*
 * Presents the navigation tree as a one-column Qt item model built from owned Node objects: fixed
 * headers and items made by the constructor, plus category and tag items filled from a note store.
 * SetNoteStore rebinds everything inside a model reset and subscribes to the store's object,
 * tag-list and batch events; those handlers insert, move, rename or remove items with the matching
 * begin/end notifications. fControls maps each shown category or tag to its item, and each node's
 * CountId holds its count subscription, which forget and clearDynamic remove. Navigation paths
 * encode items as name, category-id and tag-name segments so a saved selection can be found again.
 */
#include "controllers/navigationmodel.h"

#include "core/logging.h"
#include "model/comparers.h"
#include "model/notestore.h"
#include "model/tags.h"

#include <algorithm>

namespace qx {

// One tree item; each model index carries its Node as internalPointer, and the root Node is the
// one without Parent and without an index.
struct TNavigationModel::Node {
    QString Name;
    QString Text;
    QString Bitmap;
    TNavigationNodeKind Kind = TNavigationNodeKind::Header;
    TCategoryPtr Category;
    // Filters and tags: the list whose notes the item counts.
    TNoteListSource* Source = nullptr;
    TTagNoteListSource* Tag = nullptr;
    Node* Parent = nullptr;
    std::vector<std::unique_ptr<Node>> Children;
    EventHandlerId CountId = 0;

    // Linear search among the parent's children: the root gives 0, and -1 when the node is not
    // among its parent's children.
    int Row() const
    {
        if (!Parent)
            return 0;
        for (size_t i = 0; i < Parent->Children.size(); ++i) {
            if (Parent->Children[i].get() == this)
                return static_cast<int>(i);
        }
        return -1;
    }
    // Categories give their total through Access, list sources and tags the size of their note
    // list; headers and unbound items give -1.
    int Count() const
    {
        if (Category)
            return Category->Access().GetTotalNoteCount();
        if (Source)
            return Source->GetNotes().Count();
        return -1;
    }
};

namespace {

// Fixed item names, matched by IndexOfName and written into navigation paths.
const QString kMyNote = QStringLiteral("tviMyNote");
const QString kPrivateNotes = QStringLiteral("tviPrivateNotes");
const QString kSharedNotes = QStringLiteral("tviSharedNotes");
const QString kTags = QStringLiteral("tviTags");

} // namespace

TNavigationModel::TNavigationModel(QObject* parent)
    : QAbstractItemModel(parent), fRoot(std::make_unique<Node>()), fSelection(new QItemSelectionModel(this, this))
{
    // Registered so TCategoryPtr can travel in QVariant and queued signals such as
    // categoryRenamed.
    qRegisterMetaType<TCategoryPtr>();
    using K = TNavigationNodeKind;
    // The order of the three headers matters: clearDynamic reaches this header and the filters
    // header as root children 0 and 2.
    Node* my = addStatic(fRoot.get(), kMyNote, QStringLiteral("笔记"), K::Header, {});
    addStatic(my, QStringLiteral("tviRecentNotes"), QStringLiteral("所有笔记"), K::ListSource, QStringLiteral("bmpAllNotes"));
    addStatic(my, QStringLiteral("tviImportant"), QStringLiteral("已加星标"), K::ListSource, QStringLiteral("bmpStarred"));
    // Kept as pointers because fillCategory fills them per store and removeCategory never removes
    // them.
    fPrivateNotes = addStatic(my, kPrivateNotes, QStringLiteral("私人笔记"), K::Category, QStringLiteral("bmpPrivateNotes"));
    fSharedNotes = addStatic(my, kSharedNotes, QStringLiteral("共享笔记"), K::Category, QStringLiteral("bmpSharedNotes"));
    addStatic(my, QStringLiteral("tviTrash"), QStringLiteral("回收站"), K::ListSource, QStringLiteral("bmpTrash"));
    fTags = addStatic(fRoot.get(), kTags, QStringLiteral("标签"), K::Header, {});
    Node* filters = addStatic(fRoot.get(), QStringLiteral("tviFilters"), QStringLiteral("筛选"), K::Header, {});
    addStatic(filters, QStringLiteral("tviEncryptedNotes"), QStringLiteral("加密笔记"), K::ListSource, {});
    addStatic(filters, QStringLiteral("tviIncludeAttachments"), QStringLiteral("包含附件"), K::ListSource, {});
    addStatic(filters, QStringLiteral("tviIncludeImages"), QStringLiteral("包含图片"), K::ListSource, {});
    addStatic(filters, QStringLiteral("tviIncludeUrls"), QStringLiteral("包含超链接"), K::ListSource, {});
}

TNavigationModel::~TNavigationModel()
{
    unsubscribeStore();
    clearDynamic();
}

// Appends at the end and sends no row notifications; it is called from the constructor, before any
// view is attached.
TNavigationModel::Node* TNavigationModel::addStatic(Node* parent, const QString& name, const QString& text,
                                                    TNavigationNodeKind kind, const QString& bitmap)
{
    auto node = std::make_unique<Node>();
    node->Name = name;
    node->Text = text;
    node->Kind = kind;
    node->Bitmap = bitmap;
    node->Parent = parent;
    parent->Children.push_back(std::move(node));
    return parent->Children.back().get();
}

// ------------------------------------------------------------ store binding

void TNavigationModel::unsubscribeStore()
{
    // With no store or a closed one, nothing is removed.
    if (!fStore || !fStore->IsOpen())
        return;
    auto& context = fStore->Context();
    context.GetOnObjectAdded().Remove(fAddedId);
    context.GetOnObjectModified().Remove(fModifiedId);
    context.GetOnObjectRemoved().Remove(fRemovedId);
    fStore->TagManager().OnTagListChanged().Remove(fTagsId);
    fStore->OnBeginUpdate().Remove(fBeginId);
    fStore->OnEndUpdate().Remove(fEndId);
}

void TNavigationModel::SetNoteStore(TNoteStore* store)
{
    // A new account starts with nothing selected; the caller restores the
    // saved path.
    fSelection->clear();
    // The reset spans the whole rebind, so views drop every index into the old nodes.
    beginResetModel();
    unsubscribeStore();
    clearDynamic();
    // A closed store counts as none: only the fixed items remain, and counts show as 0.
    fStore = store && store->IsOpen() ? store : nullptr;
    // Batch depth restarts at zero, as end events of the old store's batches will not arrive
    // anymore.
    fStoreUpdating = 0;
    if (fStore) {
        const auto bindSource = [this](const QString& name, TNoteListSource& source) {
            // The name is one set by the constructor, so the look-up finds a node.
            Node* node = nodeOf(IndexOfName(name));
            node->Source = &source;
            bindCounts(node);
        };
        bindSource(QStringLiteral("tviRecentNotes"), fStore->RecentNotes());
        bindSource(QStringLiteral("tviImportant"), fStore->Starred());
        bindSource(QStringLiteral("tviTrash"), fStore->Trash());
        bindSource(QStringLiteral("tviIncludeImages"), fStore->IncludeImages());
        bindSource(QStringLiteral("tviIncludeAttachments"), fStore->IncludeAttachments());
        bindSource(QStringLiteral("tviIncludeUrls"), fStore->IncludeUrls());
        bindSource(QStringLiteral("tviEncryptedNotes"), fStore->IncludeEncrypted());
        fillCategory(fPrivateNotes, fStore->PrivateCategories(), true);
        fillCategory(fSharedNotes, fStore->PublicCategories(), true);
        // Appended inside the reset without row notifications; makeTagNode sets no Parent, so the
        // next loop sets it before sorting.
        for (const auto& tag : fStore->TagManager().AllTags())
            fTags->Children.push_back(makeTagNode(tag.get()));
        for (auto& child : fTags->Children)
            child->Parent = fTags;
        // Tag pairs compare through TagComparer; stable_sort keeps equal tags in the store's
        // order.
        std::stable_sort(fTags->Children.begin(), fTags->Children.end(),
                         [this](const std::unique_ptr<Node>& a, const std::unique_ptr<Node>& b) {
                             return compareNodes(*a, *b) < 0;
                         });

        // The ids are kept so unsubscribeStore removes exactly these handlers.
        auto& context = fStore->Context();
        fAddedId = context.GetOnObjectAdded().Add(
            [this](TObjectContext*, const TDomainObjectPtr& o) { objectAdded(o); });
        fModifiedId = context.GetOnObjectModified().Add(
            [this](TObjectContext*, const TDomainObjectPtr& o) { objectModified(o); });
        fRemovedId = context.GetOnObjectRemoved().Add(
            [this](TObjectContext*, const TDomainObjectPtr& o) { objectRemoved(o); });
        fTagsId = fStore->TagManager().OnTagListChanged().Add(
            [this](TTagNoteListSource* tag, TCollectionChangedAction action) { tagListChanged(tag, action); });
        fBeginId = fStore->OnBeginUpdate().Add([this](void*) { beginStoreUpdate(); });
        fEndId = fStore->OnEndUpdate().Add([this](void*) { endStoreUpdate(); });
    }
    endResetModel();
}

void TNavigationModel::clearDynamic()
{
    // Everything below the fixed items goes; the fixed items lose their lists.
    for (Node* node : {fPrivateNotes, fSharedNotes, fTags}) {
        // forget first drops the count handlers and fControls entries of every descendant; clear
        // then frees the nodes.
        for (auto& child : node->Children)
            forget(child.get());
        node->Children.clear();
    }
    // The list items under these headers keep their nodes and lose only the store-owned lists and
    // their count handlers.
    for (Node* header : {fRoot->Children[0].get(), fRoot->Children[2].get()}) {
        for (auto& child : header->Children) {
            if (child->Kind == TNavigationNodeKind::ListSource) {
                if (child->Source && child->CountId)
                    child->Source->OnNoteCountChanged().Remove(child->CountId);
                child->Source = nullptr;
                child->CountId = 0;
            }
        }
    }
    // The two root category items keep their nodes and kind; only the category and its count
    // handler go.
    for (Node* root : {fPrivateNotes, fSharedNotes}) {
        if (root->Category && root->CountId)
            root->Category->OnTotalNoteCountChanged().Remove(root->CountId);
        root->Category.reset();
        root->CountId = 0;
    }
    // Also drops the two root categories' entries, which forget never reaches because it is only
    // called on their children.
    fControls.clear();
}

// Depth first, children before the node; it frees nothing, the caller erases the node.
void TNavigationModel::forget(Node* node)
{
    for (auto& child : node->Children)
        forget(child.get());
    // The id belongs to the category's event when a category is set, else to the source's; tag
    // items have their tag as Source, so they take this second branch.
    if (node->CountId) {
        if (node->Category)
            node->Category->OnTotalNoteCountChanged().Remove(node->CountId);
        else if (node->Source)
            node->Source->OnNoteCountChanged().Remove(node->CountId);
        node->CountId = 0;
    }
    if (node->Category)
        fControls.remove(node->Category.get());
    if (node->Tag)
        fControls.remove(node->Tag);
}

// An earlier subscription is removed first, so a node never holds two. The handler holds the raw
// node, which stays valid because forget removes it before the node is freed.
void TNavigationModel::bindCounts(Node* node)
{
    if (node->Category) {
        if (node->CountId)
            node->Category->OnTotalNoteCountChanged().Remove(node->CountId);
        node->CountId = node->Category->OnTotalNoteCountChanged().Add([this, node](void*) { countChanged(node); });
    } else if (node->Source) {
        if (node->CountId)
            node->Source->OnNoteCountChanged().Remove(node->CountId);
        node->CountId = node->Source->OnNoteCountChanged().Add([this, node](void*) { countChanged(node); });
    }
}

// Outside a batch, only this item's count roles are announced.
void TNavigationModel::countChanged(Node* node)
{
    // A sync merge changes counts by the thousand: they are shown once at
    // its end.
    if (fStoreUpdating > 0) {
        fCountsDirty = true;
        return;
    }
    const QModelIndex i = indexOf(node);
    Q_EMIT dataChanged(i, i, {CountTextRole, CountRole});
}

void TNavigationModel::fillCategory(Node* node, const TCategoryPtr& category, bool recursive)
{
    node->Category = category;
    // A virtual category keeps the fixed item's text.
    if (!category->IsVirtual())
        node->Text = category->GetName();
    fControls.insert(category.get(), node);
    bindCounts(node);
    // Without recursion, or without sub-categories, the item is bound and nothing below it is
    // built.
    if (!recursive || !category->HasCategory())
        return;
    // Sorts the store's own collection in place, so children are appended already in display
    // order.
    category->Categories().Sort([](const TCategoryPtr& a, const TCategoryPtr& b) {
        return TQxComparers::CategoryComparer()(*a, *b);
    });
    for (const TCategoryPtr& child : category->Categories()) {
        // Deleted categories get no item, nor do their descendants.
        if (child->GetIsDeleted())
            continue;
        auto childNode = makeCategoryNode(child);
        childNode->Parent = node;
        Node* raw = childNode.get();
        node->Children.push_back(std::move(childNode));
        fillCategory(raw, child, true);
    }
}

// Neither registers nor binds counts, and leaves Parent unset; fillCategory and objectAdded do
// those steps.
std::unique_ptr<TNavigationModel::Node> TNavigationModel::makeCategoryNode(const TCategoryPtr& category)
{
    auto node = std::make_unique<Node>();
    node->Kind = TNavigationNodeKind::Category;
    node->Bitmap = QStringLiteral("bmpCategory");
    node->Text = category->GetName();
    node->Category = category;
    return node;
}

// Registers the tag in fControls and binds its count itself; the caller sets Parent.
std::unique_ptr<TNavigationModel::Node> TNavigationModel::makeTagNode(TTagNoteListSource* tag)
{
    auto node = std::make_unique<Node>();
    node->Kind = TNavigationNodeKind::Tag;
    node->Bitmap = QStringLiteral("bmpTag");
    node->Text = tag->GetName();
    node->Source = tag;
    node->Tag = tag;
    fControls.insert(tag, node.get());
    bindCounts(node.get());
    return node;
}

// ------------------------------------------------------------ live updates

void TNavigationModel::beginStoreUpdate()
{
    // A nesting depth: counts are flushed only when the outermost batch ends.
    ++fStoreUpdating;
}

void TNavigationModel::endStoreUpdate()
{
    // An unmatched end cannot drive the depth below zero.
    if (fStoreUpdating > 0)
        --fStoreUpdating;
    if (fStoreUpdating == 0 && fCountsDirty) {
        fCountsDirty = false;
        // Every count may have moved: one notice per level is enough for views.
        std::function<void(Node*)> notify = [&](Node* parent) {
            if (parent->Children.empty())
                return;
            const QModelIndex p = parent == fRoot.get() ? QModelIndex() : indexOf(parent);
            Q_EMIT dataChanged(index(0, 0, p), index(static_cast<int>(parent->Children.size()) - 1, 0, p),
                             {CountTextRole, CountRole});
            for (auto& child : parent->Children)
                notify(child.get());
        };
        notify(fRoot.get());
    }
}

void TNavigationModel::insertChild(Node* parent, std::unique_ptr<Node> child)
{
    // Inserted at its sorted place, so the siblings stay in order.
    int row = 0;
    // Stops at the first sibling that sorts after the new item, so equal items go after existing
    // ones: with siblings A and C, B lands at row 1.
    while (row < static_cast<int>(parent->Children.size()) && compareNodes(*parent->Children[row], *child) <= 0)
        ++row;
    child->Parent = parent;
    beginInsertRows(indexOf(parent), row, row);
    parent->Children.insert(parent->Children.begin() + row, std::move(child));
    endInsertRows();
}

int TNavigationModel::compareNodes(const Node& a, const Node& b) const
{
    // Categories compare by CategoryComparer and tags by TagComparer; any other pair keeps its
    // current row order, so fixed items never reorder.
    if (a.Kind == TNavigationNodeKind::Category && b.Kind == TNavigationNodeKind::Category && a.Category &&
        b.Category)
        return TQxComparers::CategoryComparer()(*a.Category, *b.Category);
    if (a.Tag && b.Tag)
        return TQxComparers::TagComparer()(*a.Tag, *b.Tag);
    return a.Row() - b.Row();
}

void TNavigationModel::sortChildren(Node* parent)
{
    // An insertion sort of moves, so that views keep their selection and
    // expansion (a name change moves one item).
    const QModelIndex p = indexOf(parent);
    auto& kids = parent->Children;
    for (int i = 1; i < static_cast<int>(kids.size()); ++i) {
        int j = i;
        // The prefix before i is already sorted; j moves left past every larger sibling. For B, C,
        // A, step i=2 moves A from row 2 to row 0.
        while (j > 0 && compareNodes(*kids[j - 1], *kids[i]) > 0)
            --j;
        // Already in place: no move signal.
        if (j == i)
            continue;
        beginMoveRows(p, i, i, p, j);
        auto moving = std::move(kids[i]);
        kids.erase(kids.begin() + i);
        kids.insert(kids.begin() + j, std::move(moving));
        endMoveRows();
    }
}

void TNavigationModel::objectAdded(const TDomainObjectPtr& object)
{
    const auto category = std::dynamic_pointer_cast<TCategory>(object);
    // Only a category that is not deleted and not yet shown is added; the fControls check also
    // stops the recursion below from adding a child twice.
    if (!category || category->GetIsDeleted() || fControls.contains(category.get()))
        return;
    const TCategoryPtr parentCategory = category->GetParent();
    Node* parent = parentCategory ? fControls.value(parentCategory.get()) : nullptr;
    // A category whose parent has no item in the tree gets none either.
    if (!parent)
        return;
    try {
        auto node = makeCategoryNode(category);
        Node* raw = node.get();
        // Registered before its children recurse, so each child finds this item as its parent.
        fControls.insert(category.get(), raw);
        bindCounts(raw);
        insertChild(parent, std::move(node));
        // A category that arrives with children (a merge) brings them along.
        for (const TCategoryPtr& child : category->Categories())
            objectAdded(child);
    } catch (const std::exception& e) {
        // The tree lacks the item until the next fill; the store is intact.
        AppLogFormat(LogLevel::Error, QStringLiteral("Navigation: a new category could not be shown: %s"),
                     QString::fromUtf8(e.what()));
    }
}

void TNavigationModel::objectModified(const TDomainObjectPtr& object)
{
    const auto category = std::dynamic_pointer_cast<TCategory>(object);
    if (!category)
        return;
    // A category marked deleted leaves the tree at once.
    if (category->GetIsDeleted()) {
        removeCategory(category.get());
        return;
    }
    Node* node = fControls.value(category.get());
    // An unknown category that is not deleted is treated as newly added.
    if (!node) {
        objectAdded(category);
        return;
    }
    const TCategoryPtr parentCategory = category->GetParent();
    Node* newParent = parentCategory ? fControls.value(parentCategory.get()) : nullptr;
    if (node->Text != category->GetName()) {
        node->Text = category->GetName();
        const QModelIndex i = indexOf(node);
        Q_EMIT dataChanged(i, i, {Qt::DisplayRole, Qt::EditRole});
    }
    // A new parent that is shown moves the item there, to its sorted row with the same rule as
    // insertChild; without one, or with the same parent, the item is resorted among its siblings,
    // since a rename may have moved it.
    if (newParent && newParent != node->Parent) {
        Node* oldParent = node->Parent;
        const int from = node->Row();
        int to = 0;
        while (to < static_cast<int>(newParent->Children.size()) &&
               compareNodes(*newParent->Children[to], *node) <= 0)
            ++to;
        beginMoveRows(indexOf(oldParent), from, from, indexOf(newParent), to);
        auto moving = std::move(oldParent->Children[from]);
        oldParent->Children.erase(oldParent->Children.begin() + from);
        moving->Parent = newParent;
        newParent->Children.insert(newParent->Children.begin() + to, std::move(moving));
        endMoveRows();
    } else if (node->Parent) {
        sortChildren(node->Parent);
    }
}

void TNavigationModel::objectRemoved(const TDomainObjectPtr& object)
{
    // Objects other than categories are ignored.
    if (const auto category = std::dynamic_pointer_cast<TCategory>(object))
        removeCategory(category.get());
}

void TNavigationModel::removeCategory(const TCategory* category)
{
    Node* node = fControls.value(category);
    // The private and shared root items are never removed.
    if (!node || node == fPrivateNotes || node == fSharedNotes)
        return;
    removeNode(node);
}

void TNavigationModel::removeNode(Node* node)
{
    const QModelIndex i = indexOf(node);
    // The selection moves on before its item goes (also from a descendant).
    const QModelIndex selected = Selected();
    bool selectedInside = false;
    for (QModelIndex s = selected; s.isValid(); s = s.parent()) {
        if (s == i) {
            selectedInside = true;
            break;
        }
    }
    if (selectedInside)
        Select(ItemToSelectAfterRemoval(i));
    Node* parent = node->Parent;
    const int row = node->Row();
    // forget runs between begin and end, before the node is erased and freed.
    beginRemoveRows(indexOf(parent), row, row);
    forget(node);
    parent->Children.erase(parent->Children.begin() + row);
    endRemoveRows();
}

void TNavigationModel::tagListChanged(TTagNoteListSource* tag, TCollectionChangedAction action)
{
    // caAdded adds an item when the tag is not shown yet; any other action removes the tag's item
    // when there is one.
    if (action == TCollectionChangedAction::caAdded) {
        if (!fControls.contains(tag))
            insertChild(fTags, makeTagNode(tag));
    } else if (Node* node = fControls.value(tag)) {
        removeNode(node);
    }
}

// ------------------------------------------------------------ look-ups

TNavigationModel::Node* TNavigationModel::nodeOf(const QModelIndex& index) const
{
    // An invalid index stands for the root, which has no Node here.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
}

QModelIndex TNavigationModel::indexOf(const Node* node) const
{
    // Null and the root both map to the invalid index.
    if (!node || node == fRoot.get())
        return {};
    return createIndex(node->Row(), 0, const_cast<Node*>(node));
}

QModelIndex TNavigationModel::IndexOfName(const QString& componentName) const
{
    // Depth first and case-insensitive; the first match in pre-order wins.
    std::function<const Node*(const Node*)> find = [&](const Node* n) -> const Node* {
        for (const auto& c : n->Children) {
            if (c->Name.compare(componentName, Qt::CaseInsensitive) == 0)
                return c.get();
            if (const Node* d = find(c.get()))
                return d;
        }
        return nullptr;
    };
    return indexOf(find(fRoot.get()));
}

QModelIndex TNavigationModel::IndexOfCategory(const TCategory* category) const
{
    return indexOf(fControls.value(category));
}

QModelIndex TNavigationModel::IndexOfTag(const TTagNoteListSource* tag) const
{
    return indexOf(fControls.value(tag));
}

TNavigationNodeKind TNavigationModel::KindOf(const QModelIndex& index) const
{
    const Node* n = nodeOf(index);
    // An invalid index reads as a header, which takes no commands.
    return n ? n->Kind : TNavigationNodeKind::Header;
}

QString TNavigationModel::NameOf(const QModelIndex& index) const
{
    const Node* n = nodeOf(index);
    return n ? n->Name : QString();
}

TCategoryPtr TNavigationModel::CategoryOf(const QModelIndex& index) const
{
    const Node* n = nodeOf(index);
    return n ? n->Category : nullptr;
}

TTagNoteListSource* TNavigationModel::TagOf(const QModelIndex& index) const
{
    const Node* n = nodeOf(index);
    return n ? n->Tag : nullptr;
}

std::shared_ptr<INoteListSource> TNavigationModel::NoteListSourceOf(const QModelIndex& index) const
{
    const Node* n = nodeOf(index);
    // Without a store, no item gives a list.
    if (!n || !fStore)
        return nullptr;
    // A category makes a new source on each call.
    if (n->Category)
        return n->Category->CreateNoteListSource();
    // The aliasing constructor with an empty owner points at the store's list without owning it,
    // so the handle must not outlive the store.
    if (n->Source) // owned by the store: a handle that frees nothing
        return std::shared_ptr<INoteListSource>(std::shared_ptr<INoteListSource>(), n->Source);
    return nullptr;
}

QModelIndex TNavigationModel::Selected() const
{
    const QModelIndexList rows = fSelection->selectedIndexes();
    // The tree has one column, so the first index is the selected row.
    return rows.isEmpty() ? QModelIndex() : rows.first();
}

void TNavigationModel::Select(const QModelIndex& index)
{
    if (!index.isValid()) {
        fSelection->clear();
        return;
    }
    // Makes the item current and the only selected one.
    fSelection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

// ------------------------------------------------------------ paths

QString TNavigationModel::ItemPathSegment(const QModelIndex& index) const
{
    // A fixed item writes "n:name", a category adds "c:id" and a tag "t:name", joined by "|" when
    // both are present: a category with id 42 gives "c:42", the trash gives "n:tviTrash".
    const Node* n = nodeOf(index);
    if (!n)
        return {};
    QString segment;
    if (!n->Name.isEmpty())
        segment = QStringLiteral("n:") + n->Name;
    if (n->Category) {
        if (!segment.isEmpty())
            segment += QLatin1Char('|');
        segment += QStringLiteral("c:") + QString::number(n->Category->GetID());
    } else if (n->Tag) {
        if (!segment.isEmpty())
            segment += QLatin1Char('|');
        segment += QStringLiteral("t:") + n->Tag->GetName();
    }
    return segment;
}

QString TNavigationModel::NavigationPath(const QModelIndex& index) const
{
    QStringList segments;
    // Root first: a category 42 under the private root with id 7 gives
    // "n:tviMyNote.n:tviPrivateNotes|c:7.c:42".
    for (QModelIndex i = index; i.isValid(); i = i.parent())
        segments.prepend(ItemPathSegment(i));
    return segments.join(QLatin1Char('.'));
}

QModelIndex TNavigationModel::FindItemByNavigationPath(const QString& path) const
{
    // current is the scope of the next segment; result is the deepest item matched so far.
    const Node* current = nullptr;
    const Node* result = nullptr;
    QString rest = path.trimmed();
    while (!rest.isEmpty()) {
        // A tag name may hold a "." itself: a tag segment is the last one
        // the writer makes, so it takes the rest of the path.
        QString segment;
        const int dot = rest.indexOf(QLatin1Char('.'));
        // "n:tviTags.t:a.b" splits into "n:tviTags" and then the whole "t:a.b", so the tag is
        // "a.b".
        if (rest.startsWith(QLatin1String("t:")) || dot < 0) {
            segment = rest;
            rest.clear();
        } else {
            segment = rest.left(dot);
            rest = rest.mid(dot + 1);
        }
        // Two dots in a row give an empty segment, which is skipped.
        if (segment.isEmpty())
            continue;
        QString namePart;
        QString refPart;
        const int bar = segment.indexOf(QLatin1Char('|'));
        if (bar >= 0) {
            namePart = segment.left(bar);
            refPart = segment.mid(bar + 1);
        } else if (segment.startsWith(QLatin1Char('n'))) {
            namePart = segment;
        } else if (segment.startsWith(QLatin1Char('c')) || segment.startsWith(QLatin1Char('t'))) {
            refPart = segment;
        } else {
            continue; // not a segment this tree writes
        }
        if (bar >= 0 && refPart.startsWith(QLatin1String("t:")) && !rest.isEmpty()) {
            // "n:x|t:a.b": the tag name runs to the end as well.
            refPart += QLatin1Char('.') + rest;
            rest.clear();
        }
        // Name segments are searched among the root's children when nothing has matched yet;
        // category and tag segments only below a matched item.
        const Node* scope = current ? current : fRoot.get();
        const Node* match = nullptr;
        if (!namePart.isEmpty()) {
            const QString name = namePart.mid(2);
            for (const auto& c : scope->Children) {
                if (!c->Name.isEmpty() && c->Name.compare(name, Qt::CaseInsensitive) == 0) {
                    match = c.get();
                    break;
                }
            }
        } else if (current) {
            if (refPart.startsWith(QLatin1String("c:"))) {
                const QString id = refPart.mid(2);
                for (const auto& c : scope->Children) {
                    if (c->Category && QString::number(c->Category->GetID()) == id) {
                        match = c.get();
                        break;
                    }
                }
            } else if (refPart.startsWith(QLatin1String("t:"))) {
                const QString tag = refPart.mid(2);
                for (const auto& c : scope->Children) {
                    if (c->Tag && c->Tag->GetName() == tag) {
                        match = c.get();
                        break;
                    }
                }
            }
        }
        // A segment with no match leaves the scope unchanged, so the next segment is searched in
        // the same place.
        if (match) {
            current = match;
            result = match;
        }
    }
    return indexOf(result);
}

QModelIndex TNavigationModel::ItemToSelectAfterRemoval(const QModelIndex& index) const
{
    const Node* n = nodeOf(index);
    // Top-level headers and invalid indexes give no neighbour.
    if (!n || !n->Parent || n->Parent == fRoot.get())
        return {};
    const auto& siblings = n->Parent->Children;
    const int row = n->Row();
    // The next sibling first, then the previous one, then the parent: removing C from A, B, C
    // selects B.
    if (row + 1 < static_cast<int>(siblings.size()))
        return indexOf(siblings[row + 1].get());
    if (row > 0)
        return indexOf(siblings[row - 1].get());
    return indexOf(n->Parent);
}

// ------------------------------------------------------------ item model

QModelIndex TNavigationModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* p = parent.isValid() ? nodeOf(parent) : fRoot.get();
    // Only column 0 exists; any other column or a row out of range gives an invalid index.
    if (!p || column != 0 || row < 0 || row >= static_cast<int>(p->Children.size()))
        return {};
    return createIndex(row, 0, p->Children[row].get());
}

QModelIndex TNavigationModel::parent(const QModelIndex& child) const
{
    const Node* n = nodeOf(child);
    // Items directly below the root have an invalid parent, as Qt expects for top-level rows.
    if (!n || !n->Parent || n->Parent == fRoot.get())
        return {};
    return indexOf(n->Parent);
}

int TNavigationModel::rowCount(const QModelIndex& parent) const
{
    // Cells beyond column 0 have no children.
    if (parent.column() > 0)
        return 0;
    const Node* p = parent.isValid() ? nodeOf(parent) : fRoot.get();
    return p ? static_cast<int>(p->Children.size()) : 0;
}

int TNavigationModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant TNavigationModel::data(const QModelIndex& index, int role) const
{
    const Node* n = nodeOf(index);
    if (!n)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return n->Text;
    case NameRole:
        return n->Name;
    case KindRole:
        return static_cast<int>(n->Kind);
    case CountRole:
        // With a store, Count gives -1 for headers; without one, headers give -1 and every other
        // item 0.
        return fStore ? n->Count() : (n->Kind == TNavigationNodeKind::Header ? -1 : 0);
    case CountTextRole:
        if (n->Kind == TNavigationNodeKind::Header)
            return QString();
        // Headers show no text; a negative count, as from an unbound item, shows as "(0)".
        return QStringLiteral("(%1)").arg(fStore ? std::max(0, n->Count()) : 0);
    case BitmapRole:
        return n->Bitmap;
    case CategoryIdRole:
        // Items without a category give 0.
        return n->Category ? static_cast<qlonglong>(n->Category->GetID()) : 0LL;
    case Qt::ToolTipRole:
        return n->Text;
    default:
        return {};
    }
}

bool TNavigationModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    Node* n = nodeOf(index);
    // Only the edit role on a real, writable category with a store renames.
    if (role != Qt::EditRole || !n || !n->Category || n->Category->IsVirtual() || n->Category->IsReadOnly() ||
        !fStore)
        return false;
    // Cut to ItemTextMaxLength before the length and sameness checks.
    const QString text = value.toString().left(ItemTextMaxLength);
    // One character or none is dropped without a word, as the rename rule
    // asks at least two.
    if (text.size() < 2 || text == n->Category->GetName())
        return false;
    // Renames through Access, saves the whole store, then signals; true only after a rename.
    n->Category->Access().Rename(text);
    fStore->SaveChanges();
    Q_EMIT categoryRenamed(n->Category);
    return true;
}

Qt::ItemFlags TNavigationModel::flags(const QModelIndex& index) const
{
    const Node* n = nodeOf(index);
    if (!n)
        return Qt::NoItemFlags;
    // Headers can be neither selected, dropped on, nor edited.
    if (n->Kind == TNavigationNodeKind::Header)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    // Only real, writable categories can be renamed in place or dragged; every non-header item
    // accepts drops.
    if (n->Category && !n->Category->IsVirtual() && !n->Category->IsReadOnly())
        f |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
    return f;
}

} // namespace qx
