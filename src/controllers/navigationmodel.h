#pragma once

// The navigation tree of the main window as an item model: the fixed items
// (all notes, starred, the two category trees, the trash, tags, the four
// content filters), the categories of the signed-in account below the two
// roots and one item per tag. It follows the note store live (categories
// come, move, are renamed and go; tags come and go; counts follow the
// notes) and owns the tree's selection model, so that everything the window
// does with the tree can run, and be tested, without a widget.
//
// The navigation path names the selected item from the top header down, for
// the next start: "n:tviMyNote.n:tviPrivateNotes|c:2.c:37".

#include "core/event.h"
#include "model/models.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QItemSelectionModel>
#include <QString>

#include <memory>
#include <vector>

namespace qx {

class TNoteStore;
class TNoteListSource;
class TTagNoteListSource;

enum class TNavigationNodeKind {
    Header,     // level 0: 笔记, 标签, 筛选; never selected
    ListSource, // all notes, starred, trash, the filters
    Category,   // the two roots and every category below them
    Tag,
};

class TNavigationModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Roles {
        NameRole = Qt::UserRole + 1, // component name of a fixed item ("tviTrash"), else empty
        KindRole,                    // TNavigationNodeKind as int
        CountTextRole,               // "(%d)"; empty for headers
        CountRole,                   // the count as int; -1 for headers
        BitmapRole,                  // name of the item's picture; empty for none
        CategoryIdRole,              // the bound category's identifier; 0 otherwise
    };

    // In-place names: at most this many UTF-16 units are accepted by the view.
    static constexpr int ItemTextMaxLength = 20;

    explicit TNavigationModel(QObject* parent = nullptr);
    ~TNavigationModel() override;

    // Binds the tree to a store (null detaches it: nothing below the fixed
    // items, no counts). The store must outlive the binding.
    void SetNoteStore(TNoteStore* store);
    TNoteStore* NoteStore() const { return fStore; }

    QItemSelectionModel* SelectionModel() const { return fSelection; }

    // --- look-ups ---
    QModelIndex IndexOfName(const QString& componentName) const;
    QModelIndex IndexOfCategory(const TCategory* category) const;
    QModelIndex IndexOfTag(const TTagNoteListSource* tag) const;
    TNavigationNodeKind KindOf(const QModelIndex& index) const;
    QString NameOf(const QModelIndex& index) const;
    TCategoryPtr CategoryOf(const QModelIndex& index) const;
    TTagNoteListSource* TagOf(const QModelIndex& index) const;
    // The live note list the item stands for (a category's subtree, a tag, a
    // filter); null for headers and without a store. Each call for a
    // category makes a new list.
    std::shared_ptr<INoteListSource> NoteListSourceOf(const QModelIndex& index) const;

    // --- selection ---
    QModelIndex Selected() const;
    // Selects the item (an invalid index clears the selection).
    void Select(const QModelIndex& index);
    TCategoryPtr SelectedCategory() const { return CategoryOf(Selected()); }

    // --- navigation path ---
    QString ItemPathSegment(const QModelIndex& index) const;
    QString NavigationPath(const QModelIndex& index) const;
    // The deepest item the path still names; invalid for an empty path.
    QModelIndex FindItemByNavigationPath(const QString& path) const;
    // The item that takes the selection when this one goes: the next
    // sibling, else the previous one, else the parent (invalid at the top).
    QModelIndex ItemToSelectAfterRemoval(const QModelIndex& index) const;

    // --- QAbstractItemModel ---
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // An in-place rename: the tree never takes the text itself; a category
    // of two characters or more is renamed in the store and saved, and the
    // item follows the store. Answers whether the store took the name.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // After an in-place rename was saved (the session may sync).
    void categoryRenamed(const qx::TCategoryPtr& category);

private:
    struct Node;

    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    Node* addStatic(Node* parent, const QString& name, const QString& text, TNavigationNodeKind kind,
                    const QString& bitmap);
    void clearDynamic();
    void removeChildren(Node* node);
    void removeNode(Node* node);
    void forget(Node* node);
    void insertChild(Node* parent, std::unique_ptr<Node> child);
    void sortChildren(Node* parent);
    int compareNodes(const Node& a, const Node& b) const;
    void fillCategory(Node* node, const TCategoryPtr& category, bool recursive);
    std::unique_ptr<Node> makeCategoryNode(const TCategoryPtr& category);
    std::unique_ptr<Node> makeTagNode(TTagNoteListSource* tag);
    void bindCounts(Node* node);
    void countChanged(Node* node);
    void objectAdded(const TDomainObjectPtr& object);
    void objectModified(const TDomainObjectPtr& object);
    void objectRemoved(const TDomainObjectPtr& object);
    void removeCategory(const TCategory* category);
    void tagListChanged(TTagNoteListSource* tag, TCollectionChangedAction action);
    void beginStoreUpdate();
    void endStoreUpdate();
    void unsubscribeStore();

    std::unique_ptr<Node> fRoot;
    QItemSelectionModel* fSelection;
    TNoteStore* fStore = nullptr;
    QHash<const void*, Node*> fControls;
    Node* fPrivateNotes = nullptr;
    Node* fSharedNotes = nullptr;
    Node* fTags = nullptr;
    std::vector<std::pair<Node*, QString>> fSourceBindings;
    EventHandlerId fAddedId = 0, fModifiedId = 0, fRemovedId = 0, fTagsId = 0, fBeginId = 0, fEndId = 0;
    int fStoreUpdating = 0;
    bool fCountsDirty = false;
};

} // namespace qx

Q_DECLARE_METATYPE(qx::TCategoryPtr)
