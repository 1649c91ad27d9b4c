#pragma once

// The virtual list box: rows are plain nodes in a model, and the view paints
// only the rows in sight (no widget or item object per row, however long the
// list). Selection lives on the nodes, so it survives scrolling and lets the
// owner restore it while it rebuilds the rows.
//
// A long list is best given as a row source: the model then makes a row's
// node only when the row is painted, selected or otherwise asked for, so
// showing 10,000 rows costs no more than showing the dozen in sight.

#include "listbox.h"

#include <QAbstractListModel>
#include <QString>

#include <memory>
#include <vector>

namespace qx {

enum class TSelectMode : int { selCanBeSelected = 0, selSelected = 1, selCannotBeSelected = 2 };

struct TvgVirtualNode {
    quint32 Index = 0;
    // The owner's row kind; the list does not interpret it.
    quint32 ItemType = 0;
    TSelectMode SelectMode = TSelectMode::selCanBeSelected;
    // The owner's object for the row, held so the row never shows a freed object.
    std::shared_ptr<void> ItemObject;
    float ItemHeight = 0;
    float ItemWidth = 0;
    // The style the row is painted with.
    QString ResourceName;
};

// The rows of a list, asked for one at a time. A source never changes once
// given to a model: new rows come as a new source.
class IVirtualRowSource {
public:
    virtual ~IVirtualRowSource() = default;
    virtual int RowCount() const = 0;
    virtual quint32 RowType(int row) const = 0;
    virtual float RowHeight(int row) const = 0;
    // The height every row has, 0 when heights differ: the view then places
    // rows without asking each for its height.
    virtual float UniformRowHeight() const { return 0; }
    // Whether the row can join a selection (headers cannot).
    virtual bool RowSelectable(int row) const = 0;
    // The first row showing the object, -1 for none; found without making nodes.
    virtual int RowOfObject(const void* object) const = 0;
    // Fills the row's node the first time it is needed: the object it holds,
    // its height and style. Index and selection are the model's.
    virtual void FillNode(int row, TvgVirtualNode& node) const = 0;
};

class TvgVirtualListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { NodeRole = Qt::UserRole + 1, ItemTypeRole, SelectedRole, ResourceNameRole };

    explicit TvgVirtualListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The view asks for every row's index and height at each layout: both are
    // answered without a detour through the generic model checks or a QVariant.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
    int RowHeight(int row) const;
    // The height every row has, 0 when heights differ or rows were added
    // one by one.
    int UniformRowHeight() const;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    // Rows built between BeginUpdate and EndUpdate reach the view as one reset.
    void BeginUpdate();
    void EndUpdate();
    bool IsUpdating() const { return fUpdating > 0; }

    TvgVirtualNode* AddNode(quint32 itemType, std::shared_ptr<void> itemObject, TSelectMode mode);
    // Replaces every row by the source's, none of them selected; nodes added
    // afterwards follow its rows.
    void SetRows(std::shared_ptr<const IVirtualRowSource> rows);
    // Frees every node and empties the selection.
    void Clear();
    int NodeCount() const { return static_cast<int>(fNodes.size()); }
    // The row's node, made on first use.
    TvgVirtualNode* Node(int row) const;
    // The row's kind and object, without making its node.
    quint32 ItemType(int row) const;
    std::shared_ptr<void> ItemObject(int row) const;
    // How many rows have a node so far.
    int BuiltNodeCount() const;
    int GetNodeIndexByItemObject(const void* object) const;

    // The only place node selection changes.
    void SetSelectMode(int row, TSelectMode mode);
    // Selected rows in the order they became selected.
    const std::vector<int>& SelectedList() const { return fSelectedList; }
    void ClearSelection();
    // A repaint of every row's highlight.
    void SelectionChanged();

    // Mime data of dragged rows: the owner fills it (e.g. note identifiers).
    std::function<QMimeData*(const std::vector<TvgVirtualNode*>&)> MimeDataBuilder;

private:
    // A row of the source without a node yet is an empty slot.
    mutable std::vector<std::unique_ptr<TvgVirtualNode>> fNodes;
    // The rows that have a node, in the order they got it.
    mutable std::vector<int> fBuilt;
    std::shared_ptr<const IVirtualRowSource> fRows;
    std::vector<int> fSelectedList;
    int fUpdating = 0;
};

// The list box places its rows itself, from their heights: rows of one
// height by arithmetic, otherwise from a table of row tops made once per
// change of rows. Qt's list layout would visit every row at every rebuild,
// and its batched layout cannot find a row by position until the last batch.
class TvgVirtualListBox : public TvgListBox {
    Q_OBJECT
public:
    explicit TvgVirtualListBox(QWidget* parent = nullptr);

    TvgVirtualListModel& Nodes() const { return *fModel; }
    // A rebuild between the two keeps in place the row the user is looking at:
    // a selected row in sight, else the top row in sight (at the very top the
    // view stays there). Rows arriving above it do not push it away.
    void BeginUpdate();
    void EndUpdate();
    TvgVirtualNode* AddNode(quint32 itemType, std::shared_ptr<void> itemObject, TSelectMode mode)
    {
        return fModel->AddNode(itemType, std::move(itemObject), mode);
    }
    void SetRows(std::shared_ptr<const IVirtualRowSource> rows) { fModel->SetRows(std::move(rows)); }
    // Keeps the current row and the keyboard anchor.
    void Clear();
    int NodeCount() const { return fModel->NodeCount(); }
    int NodeIndex() const { return fNodeIndex; }
    void SetNodeIndex(int value) { SetCurrentRow(value, true); }
    // Moves the current row and the anchor without scrolling, selecting or
    // reporting (the owner restoring its rows).
    void SetCurrentRowQuietly(int row);
    TvgVirtualNode* Selected() const { return fModel->Node(fNodeIndex); }
    int GetNodeIndexByItemObject(const void* object) const { return fModel->GetNodeIndexByItemObject(object); }
    void SetSelectMode(int row, TSelectMode mode) { fModel->SetSelectMode(row, mode); }

    // The scroll step of a line (the wheel scrolls three per notch).
    void SetSmallChange(int pixels);

    bool IsRowSelectable(int row) const override;
    bool IsRowSelected(int row) const override;
    void SetRowSelected(int row, bool selected) override;
    QList<int> SelectedRows() const override;
    void SelectAllRows() override;
    void ClearRowSelection() override;
    void SelectRange(int row1, int row2) override;
    int CurrentRow() const override { return fNodeIndex < NodeCount() ? fNodeIndex : -1; }
    void SetCurrentRow(int row, bool raiseChange = true) override;

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;

protected:
    void UpdateSelection() override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    struct TScrollAnchor {
        std::shared_ptr<void> Object;
        int Top = 0; // in the viewport
    };
    std::vector<TScrollAnchor> scrollAnchors() const;

    // Where the rows stand, in contents coordinates.
    void placeRows() const;
    int rowTop(int row) const;
    int rowHeight(int row) const;
    int contentsHeight() const;
    // The row covering a contents height, -1 for none.
    int rowAtY(int y) const;

    TvgVirtualListModel* fModel;
    int fNodeIndex = -1;
    // Taken when the outermost update begins, in order of preference.
    std::vector<TScrollAnchor> fAnchors;
    // The row placement: rows of one height need no table; otherwise the
    // top of every row and, last, the bottom of the list.
    mutable bool fPlaced = false;
    mutable int fPlacedRows = 0;
    mutable int fUniformHeight = 0;
    mutable std::vector<int> fTops;
    // The row under the pointer, painted as hovered.
    QPersistentModelIndex fHover;
};

} // namespace qx
