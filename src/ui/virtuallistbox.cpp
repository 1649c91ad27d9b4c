/*
 * Implements a flat list model whose rows are nodes, built lazily from a row source or appended
 * one by one, and a view that places, hit-tests, scrolls and paints those rows itself. The model
 * keeps one slot per row and fills a slot from the source on first demand. It records which slots
 * it filled, so a new source frees only those. Selection lives on the nodes, with a list of
 * selected rows kept beside them, and changes only through SetSelectMode. The view caches row
 * tops, or one uniform height, in placeRows; model reset, insert, remove and layout signals
 * invalidate that cache, and every geometry query reads from it. The view's BeginUpdate and
 * EndUpdate wrap the model's nested reset, and the outermost EndUpdate restores the scroll
 * position from anchors taken at the outermost BeginUpdate.
 */
#include "virtuallistbox.h"

#include <QCursor>
#include <QHoverEvent>
#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSize>

#include <algorithm>

namespace qx {

// --- model ---

TvgVirtualListModel::TvgVirtualListModel(QObject* parent) : QAbstractListModel(parent) {}

int TvgVirtualListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: no valid index has children.
    return parent.isValid() ? 0 : NodeCount();
}

QModelIndex TvgVirtualListModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only column 0 of top-level rows exists; anything out of range gives an invalid index.
    if (row < 0 || row >= NodeCount() || column != 0 || parent.isValid())
        return {};
    return createIndex(row, 0);
}

int TvgVirtualListModel::RowHeight(int row) const
{
    if (row < 0 || row >= NodeCount())
        return 0;
    const TvgVirtualNode* n = fNodes[static_cast<size_t>(row)].get();
    // A built node's own height wins over the source's. A slot without a node can only be a source
    // row, because AddNode always makes its node.
    return static_cast<int>(n ? n->ItemHeight : fRows->RowHeight(row));
}

int TvgVirtualListModel::UniformRowHeight() const
{
    // Zero unless every row comes from the source. Once AddNode appends rows, NodeCount exceeds
    // the source's count and the view falls back to its table of tops.
    if (!fRows || NodeCount() != fRows->RowCount() || NodeCount() == 0)
        return 0;
    return static_cast<int>(fRows->UniformRowHeight());
}

TvgVirtualNode* TvgVirtualListModel::Node(int row) const
{
    if (row < 0 || row >= NodeCount())
        return nullptr;
    // The slot vector is mutable so a const query can fill it.
    std::unique_ptr<TvgVirtualNode>& slot = fNodes[static_cast<size_t>(row)];
    if (!slot) {
        // Only a row of the source is ever empty.
        slot = std::make_unique<TvgVirtualNode>();
        // Recorded so that SetRows later frees just this slot.
        fBuilt.push_back(row);
        slot->Index = static_cast<quint32>(row);
        slot->ItemType = fRows->RowType(row);
        // The node starts from the source's selectability, and a selectable row starts unselected.
        slot->SelectMode = fRows->RowSelectable(row) ? TSelectMode::selCanBeSelected : TSelectMode::selCannotBeSelected;
        fRows->FillNode(row, *slot);
    }
    return slot.get();
}

quint32 TvgVirtualListModel::ItemType(int row) const
{
    if (row < 0 || row >= NodeCount())
        return 0;
    const TvgVirtualNode* n = fNodes[static_cast<size_t>(row)].get();
    return n ? n->ItemType : fRows->RowType(row);
}

std::shared_ptr<void> TvgVirtualListModel::ItemObject(int row) const
{
    if (row < 0 || row >= NodeCount())
        return nullptr;
    if (const TvgVirtualNode* n = fNodes[static_cast<size_t>(row)].get())
        return n->ItemObject;
    // A throwaway node lets the object be read without keeping a node, so BuiltNodeCount does not
    // grow.
    TvgVirtualNode unkept;
    fRows->FillNode(row, unkept);
    return std::move(unkept.ItemObject);
}

int TvgVirtualListModel::BuiltNodeCount() const
{
    return static_cast<int>(fBuilt.size());
}

QVariant TvgVirtualListModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (row < 0 || row >= NodeCount() || index.parent().isValid())
        return {};
    const TvgVirtualNode* built = fNodes[static_cast<size_t>(row)].get();
    // The view lays out every row by its height: a row without a node
    // answers from its source rather than getting a node for it.
    if (!built && role == Qt::SizeHintRole)
        return QSize(0, RowHeight(row));
    if (!built && role == ItemTypeRole)
        return fRows->RowType(row);
    // A row without a node cannot be selected, since selecting goes through Node, which builds the
    // node.
    if (!built && role == SelectedRole)
        return false;
    // Any other role builds the node.
    const TvgVirtualNode* n = Node(row);
    switch (role) {
    case Qt::SizeHintRole:
        return QSize(static_cast<int>(n->ItemWidth), static_cast<int>(n->ItemHeight));
    case NodeRole:
        // A raw pointer to a node the model owns. It stays valid until SetRows frees that slot.
        return QVariant::fromValue(static_cast<void*>(const_cast<TvgVirtualNode*>(n)));
    case ItemTypeRole:
        return n->ItemType;
    case SelectedRole:
        return n->SelectMode == TSelectMode::selSelected;
    case ResourceNameRole:
        return n->ResourceName;
    default:
        return {};
    }
}

Qt::ItemFlags TvgVirtualListModel::flags(const QModelIndex& index) const
{
    const int row = index.row();
    if (row < 0 || row >= NodeCount())
        return Qt::NoItemFlags;
    const TvgVirtualNode* n = fNodes[static_cast<size_t>(row)].get();
    // A built node decides by its mode; otherwise the source decides.
    if (n ? n->SelectMode == TSelectMode::selCannotBeSelected : !fRows->RowSelectable(row))
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TvgVirtualListModel::mimeTypes() const
{
    return {QStringLiteral("application/x-qxnote-rows")};
}

QMimeData* TvgVirtualListModel::mimeData(const QModelIndexList& indexes) const
{
    std::vector<TvgVirtualNode*> nodes;
    for (const QModelIndex& i : indexes) {
        // Node builds the node of any dragged row that lacks one.
        if (TvgVirtualNode* n = Node(i.row()))
            nodes.push_back(n);
    }
    // An owner builder takes over entirely. Otherwise the default payload lists row indices as
    // text, each followed by a comma: rows 3 and 7 give "3,7,".
    if (MimeDataBuilder)
        return MimeDataBuilder(nodes);
    auto* data = new QMimeData;
    QByteArray rows;
    for (const TvgVirtualNode* n : nodes)
        rows += QByteArray::number(n->Index) + ',';
    data->setData(mimeTypes().first(), rows);
    return data;
}

void TvgVirtualListModel::BeginUpdate()
{
    // A nesting counter: only the outermost BeginUpdate starts the reset.
    if (fUpdating++ == 0)
        beginResetModel();
}

void TvgVirtualListModel::EndUpdate()
{
    // An unmatched EndUpdate is ignored, so the counter never goes negative.
    if (fUpdating <= 0)
        return;
    if (--fUpdating == 0)
        endResetModel();
}

TvgVirtualNode* TvgVirtualListModel::AddNode(quint32 itemType, std::shared_ptr<void> itemObject, TSelectMode mode)
{
    const int row = NodeCount();
    // Inside an update the insertion is not announced, because the final reset covers it.
    if (!IsUpdating())
        beginInsertRows(QModelIndex(), row, row);
    auto n = std::make_unique<TvgVirtualNode>();
    n->Index = static_cast<quint32>(row);
    n->ItemType = itemType;
    n->ItemObject = std::move(itemObject);
    // Stored as selectable first, so SetSelectMode sees a change into selected and records the row
    // in fSelectedList.
    n->SelectMode = mode == TSelectMode::selSelected ? TSelectMode::selCanBeSelected : mode;
    TvgVirtualNode* raw = n.get();
    fNodes.push_back(std::move(n));
    // Recorded in fBuilt like a built source row, so SetRows frees appended nodes too.
    fBuilt.push_back(row);
    if (mode == TSelectMode::selSelected)
        SetSelectMode(row, mode);
    if (!IsUpdating())
        endInsertRows();
    return raw;
}

void TvgVirtualListModel::SetRows(std::shared_ptr<const IVirtualRowSource> rows)
{
    BeginUpdate();
    // Only the rows that were built have a node to free: the empty slots
    // are kept for the new rows, so a rebuild of as many rows costs no more
    // than the rows that were shown.
    for (int row : fBuilt)
        fNodes[static_cast<size_t>(row)].reset();
    fBuilt.clear();
    // The new rows start with nothing selected.
    fSelectedList.clear();
    fRows = std::move(rows);
    // A negative source count is treated as zero, and no source leaves no rows. Slots that were
    // already empty stay empty.
    fNodes.resize(fRows ? static_cast<size_t>(std::max(0, fRows->RowCount())) : 0);
    EndUpdate();
}

void TvgVirtualListModel::Clear()
{
    SetRows(nullptr);
}

int TvgVirtualListModel::GetNodeIndexByItemObject(const void* object) const
{
    // Source rows are found by the source without building nodes. Rows past the source's count
    // were appended by AddNode and always have a node, so they are scanned directly.
    const int sourceRows = fRows ? fRows->RowCount() : 0;
    if (fRows) {
        const int row = fRows->RowOfObject(object);
        if (row >= 0)
            return row;
    }
    for (size_t i = static_cast<size_t>(sourceRows); i < fNodes.size(); ++i) {
        if (fNodes[i]->ItemObject.get() == object)
            return static_cast<int>(i);
    }
    return -1;
}

void TvgVirtualListModel::SetSelectMode(int row, TSelectMode mode)
{
    TvgVirtualNode* n = Node(row);
    // Rows that cannot be selected never change mode.
    if (!n || n->SelectMode == TSelectMode::selCannotBeSelected)
        return;
    // A row joins the list only on a change into selected, so selecting it twice adds it once. It
    // leaves the list only on a change out of selected.
    if (n->SelectMode == TSelectMode::selCanBeSelected && mode == TSelectMode::selSelected)
        fSelectedList.push_back(row);
    else if (n->SelectMode == TSelectMode::selSelected && mode != TSelectMode::selSelected) {
        auto it = std::find(fSelectedList.begin(), fSelectedList.end(), row);
        if (it != fSelectedList.end())
            fSelectedList.erase(it);
    }
    n->SelectMode = mode;
}

void TvgVirtualListModel::ClearSelection()
{
    // Every listed row was built through SetSelectMode, so Node here only looks up an existing
    // node.
    for (int row : fSelectedList) {
        if (TvgVirtualNode* n = Node(row))
            n->SelectMode = TSelectMode::selCanBeSelected;
    }
    fSelectedList.clear();
}

void TvgVirtualListModel::SelectionChanged()
{
    // One change notice over all rows, for the selected role only.
    if (!IsUpdating() && NodeCount() > 0)
        Q_EMIT dataChanged(index(0), index(NodeCount() - 1), {SelectedRole});
}

// --- view ---

TvgVirtualListBox::TvgVirtualListBox(QWidget* parent) : TvgListBox(parent), fModel(new TvgVirtualListModel(this))
{
    setModel(fModel);
    // Hover events feed fHover, which paints the row under the pointer.
    viewport()->setAttribute(Qt::WA_Hover);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetSmallChange(60);
    connect(fModel, &QAbstractItemModel::modelReset, this, [this] { ForgetRows(); });
    // Changed rows are placed again when next asked for.
    const auto unplace = [this] { fPlaced = false; };
    connect(fModel, &QAbstractItemModel::modelReset, this, unplace);
    connect(fModel, &QAbstractItemModel::rowsInserted, this, unplace);
    connect(fModel, &QAbstractItemModel::rowsRemoved, this, unplace);
    connect(fModel, &QAbstractItemModel::layoutChanged, this, unplace);
    // Scrolling moves rows under a resting pointer.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Without this, the hovered row would stay the one first under the pointer while other
        // rows slide beneath it.
        const QPoint at = viewport()->mapFromGlobal(QCursor::pos());
        if (viewport()->rect().contains(at))
            fHover = indexAt(at);
    });
}

// --- row placement ---

void TvgVirtualListBox::placeRows() const
{
    // Rows added inside an update are announced only at its end.
    if (fPlaced && fPlacedRows == NodeCount())
        return;
    fPlaced = true;
    fPlacedRows = NodeCount();
    // A uniform height needs no table, so placement stops here.
    fUniformHeight = fModel->UniformRowHeight();
    fTops.clear();
    if (fUniformHeight > 0)
        return;
    // The table has one more entry than there are rows; the last entry is the list's bottom.
    // Heights 20, 30 and 20 give tops 0, 20, 50 and bottom 70.
    fTops.reserve(static_cast<size_t>(fPlacedRows) + 1);
    int top = 0;
    for (int row = 0; row < fPlacedRows; ++row) {
        fTops.push_back(top);
        top += fModel->RowHeight(row);
    }
    fTops.push_back(top);
}

int TvgVirtualListBox::rowTop(int row) const
{
    placeRows();
    // There is no range check, so callers must pass a row below fPlacedRows.
    return fUniformHeight > 0 ? row * fUniformHeight : fTops[static_cast<size_t>(row)];
}

int TvgVirtualListBox::rowHeight(int row) const
{
    placeRows();
    return fUniformHeight > 0 ? fUniformHeight : fTops[static_cast<size_t>(row) + 1] - fTops[static_cast<size_t>(row)];
}

int TvgVirtualListBox::contentsHeight() const
{
    placeRows();
    return fUniformHeight > 0 ? fPlacedRows * fUniformHeight : fTops.back();
}

int TvgVirtualListBox::rowAtY(int y) const
{
    placeRows();
    // A height outside the contents covers no row.
    if (y < 0 || y >= contentsHeight())
        return -1;
    if (fUniformHeight > 0)
        return y / fUniformHeight;
    // The last row starting at or above y (rows of no height cover nothing).
    const auto next = std::upper_bound(fTops.begin(), fTops.end(), y);
    // With tops 0, 20, 50, 70, a y of 25 finds 50 at entry 2, giving row 1. With tops 0, 20, 20,
    // 50, a y of 20 gives row 2 and skips the zero-height row 1.
    return static_cast<int>(next - fTops.begin()) - 1;
}

QRect TvgVirtualListBox::visualRect(const QModelIndex& index) const
{
    placeRows();
    // A foreign or unplaced index gives an empty rect, which callers read as not shown.
    if (!index.isValid() || index.model() != fModel || index.column() != 0 || index.row() >= fPlacedRows)
        return {};
    // Rows take the view's width.
    return QRect(-horizontalOffset(), rowTop(index.row()) - verticalOffset(), viewport()->width(), rowHeight(index.row()));
}

QModelIndex TvgVirtualListBox::indexAt(const QPoint& point) const
{
    // Viewport y to contents y.
    const int row = rowAtY(point.y() + verticalOffset());
    if (row < 0)
        return {};
    const QModelIndex index = fModel->index(row);
    // The rect check also rejects points left or right of the row's width.
    return visualRect(index).contains(point) ? index : QModelIndex();
}

int TvgVirtualListBox::horizontalOffset() const
{
    return horizontalScrollBar()->value();
}

int TvgVirtualListBox::verticalOffset() const
{
    return verticalScrollBar()->value();
}

void TvgVirtualListBox::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible && area.contains(rect)) {
        viewport()->update(rect);
        return;
    }
    // The rect is in viewport coordinates, so adding its top to the scroll value brings the row to
    // the top.
    const bool above = hint == EnsureVisible && rect.top() < area.top();
    const bool below = hint == EnsureVisible && rect.bottom() > area.bottom();
    int value = verticalScrollBar()->value();
    if (hint == PositionAtTop || above)
        value += rect.top();
    else if (hint == PositionAtBottom || below)
        value += std::min(rect.top(), rect.bottom() - area.height() + 1);
    else if (hint == PositionAtCenter)
        value += rect.top() - (area.height() - rect.height()) / 2;
    // The scroll bar clamps the value to its range.
    verticalScrollBar()->setValue(value);
}

QModelIndex TvgVirtualListBox::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int count = NodeCount();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    // With no current row, any move lands on the first row.
    if (!current.isValid())
        return fModel->index(0);
    const int row = current.row();
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        return fModel->index(std::max(0, row - 1));
    case MoveDown:
    case MoveNext:
        return fModel->index(std::min(count - 1, row + 1));
    case MoveHome:
        return fModel->index(0);
    case MoveEnd:
        return fModel->index(count - 1);
    case MovePageUp:
    case MovePageDown: {
        // A page move goes one viewport height from the current row's top, clamped to the
        // contents, and lands on the row covering that point. When no row covers it, the current
        // row is kept.
        const int step = cursorAction == MovePageUp ? -viewport()->height() : viewport()->height();
        const int target = rowAtY(std::clamp(rowTop(row) + step, 0, std::max(0, contentsHeight() - 1)));
        return fModel->index(target >= 0 ? target : row);
    }
    default:
        return current;
    }
}

void TvgVirtualListBox::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command)
{
    if (!selectionModel() || NodeCount() == 0)
        return;
    const int top = rect.top() + verticalOffset();
    const int bottom = rect.bottom() + verticalOffset();
    // A band reaching past either end is cut at the contents' edge.
    int first = rowAtY(std::max(0, top));
    int last = rowAtY(std::min(contentsHeight() - 1, bottom));
    QItemSelection selection;
    if (first >= 0 && last >= first)
        selection.select(fModel->index(first), fModel->index(last));
    // An empty selection is still passed on, so a clearing command acts even when the band covers
    // no row.
    selectionModel()->select(selection, command);
}

void TvgVirtualListBox::doItemsLayout()
{
    // Forces a fresh table even when the row count is unchanged.
    fPlaced = false;
    placeRows();
    // Stops a pending layout, sets the scroll range, repaints.
    QAbstractItemView::doItemsLayout();
}

void TvgVirtualListBox::updateGeometries()
{
    // There is no horizontal scrolling: rows take the viewport's width.
    horizontalScrollBar()->setRange(0, 0);
    if (geometry().isEmpty() || NodeCount() == 0) {
        verticalScrollBar()->setRange(0, 0);
    } else {
        // The line step is the owner's (SetSmallChange).
        verticalScrollBar()->setPageStep(viewport()->height());
        verticalScrollBar()->setRange(0, std::max(0, contentsHeight() - viewport()->height()));
    }
    QAbstractItemView::updateGeometries();
}

void TvgVirtualListBox::paintEvent(QPaintEvent* event)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QPainter painter(viewport());
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State state = option.state;
    const bool enabled = (state & QStyle::State_Enabled) != 0;
    // The dirty area moved into contents coordinates.
    const QRect area = event->rect().translated(horizontalOffset(), verticalOffset());
    const int count = NodeCount();
    placeRows();
    int row = rowAtY(std::max(0, area.top()));
    // Painting starts at the row covering the dirty area's top and stops once a row starts below
    // its bottom.
    for (; row >= 0 && row < count && rowTop(row) <= area.bottom(); ++row) {
        const QModelIndex index = fModel->index(row);
        option.rect = visualRect(index);
        // Each row starts again from the view's base state.
        option.state = state;
        if (selectionModel() && selectionModel()->isSelected(index))
            option.state |= QStyle::State_Selected;
        if (enabled) {
            // Rows without ItemIsEnabled paint with the disabled palette.
            if (!(fModel->flags(index) & Qt::ItemIsEnabled)) {
                option.state &= ~QStyle::State_Enabled;
                option.palette.setCurrentColorGroup(QPalette::Disabled);
            } else {
                option.palette.setCurrentColorGroup(QPalette::Normal);
            }
        }
        if (focus && current == index)
            option.state |= QStyle::State_HasFocus;
        if (index == fHover)
            option.state |= QStyle::State_MouseOver;
        else
            option.state &= ~QStyle::State_MouseOver;
        if (alternatingRowColors()) {
            if (row & 1)
                option.features |= QStyleOptionViewItem::Alternate;
            else
                option.features &= ~QStyleOptionViewItem::Alternate;
            // The row panel is drawn without the selected state, so it shows only the alternating
            // shade.
            const QStyle::State kept = option.state;
            option.state &= ~QStyle::State_Selected;
            style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
            option.state = kept;
        }
        if (QAbstractItemDelegate* delegate = itemDelegateForIndex(index))
            delegate->paint(&painter, option, index);
    }
}

bool TvgVirtualListBox::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverMove:
    case QEvent::HoverEnter:
        fHover = indexAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        break;
    case QEvent::HoverLeave:
    case QEvent::Leave:
        // Leaving the viewport clears the hover, so no row stays painted as hovered.
        fHover = QPersistentModelIndex();
        break;
    default:
        break;
    }
    return TvgListBox::viewportEvent(event);
}

void TvgVirtualListBox::SetSmallChange(int pixels)
{
    // Set explicitly, the step is kept by the view's own layout passes.
    verticalScrollBar()->setSingleStep(pixels);
}

std::vector<TvgVirtualListBox::TScrollAnchor> TvgVirtualListBox::scrollAnchors() const
{
    std::vector<TScrollAnchor> anchors;
    if (NodeCount() == 0)
        return anchors;
    const QRect view = viewport()->rect();
    // A row is in sight when its rect overlaps the viewport, even partly.
    const auto inSight = [&](int row) { return row >= 0 && row < NodeCount() && visualRect(fModel->index(row)).intersects(view); };
    const auto add = [&](int row) {
        // A row with no object gives no anchor, since an anchor is found again by its object.
        if (std::shared_ptr<void> object = fModel->ItemObject(row))
            anchors.push_back({std::move(object), visualRect(fModel->index(row)).top()});
    };
    // The row the keyboard and the editor are on comes first, then any other
    // selected row in sight.
    if (inSight(fNodeIndex) && IsRowSelected(fNodeIndex))
        add(fNodeIndex);
    for (int row : fModel->SelectedList()) {
        if (row != fNodeIndex && inSight(row))
            add(row);
    }
    // At the very top, only selected rows anchor; with none, EndUpdate keeps the old position, the
    // top.
    if (verticalScrollBar()->value() <= verticalScrollBar()->minimum())
        return anchors;
    // Scrolled down: then the rows in sight, top first, so that a row that is
    // gone after the rebuild hands over to the next.
    for (int row = indexAt(QPoint(0, 0)).row(); row >= 0 && inSight(row); ++row)
        add(row);
    return anchors;
}

void TvgVirtualListBox::BeginUpdate()
{
    // Anchors are taken only at the outermost begin; nested begins keep them.
    if (!fModel->IsUpdating())
        fAnchors = scrollAnchors();
    fModel->BeginUpdate();
}

void TvgVirtualListBox::EndUpdate()
{
    const bool wasUpdating = fModel->IsUpdating();
    const int position = verticalScrollBar()->value();
    fModel->EndUpdate();
    // Only the end that closes the outermost update lays out and restores the position.
    if (wasUpdating && !fModel->IsUpdating()) {
        // Lay the rows out now so the range is known, then scroll: to where
        // the anchor row stood, else to the old position.
        doItemsLayout();
        // The old position comes first, clamped by the new range, and stands if no anchor is
        // found.
        verticalScrollBar()->setValue(position);
        const std::vector<TScrollAnchor> anchors = std::move(fAnchors);
        fAnchors.clear();
        for (const TScrollAnchor& a : anchors) {
            const int row = fModel->GetNodeIndexByItemObject(a.Object.get());
            if (row < 0)
                continue;
            // The first anchor found wins: its contents top minus its old viewport top is the
            // value that puts it back. A new contents top of 540 and an old top of 40 give 500.
            const int top = visualRect(fModel->index(row)).top() + verticalScrollBar()->value();
            verticalScrollBar()->setValue(top - a.Top);
            break;
        }
    }
    // Repaints on every end, nested or not.
    UpdateSelection();
}

void TvgVirtualListBox::SetCurrentRowQuietly(int row)
{
    // -1 is accepted and means no current row.
    if (row < -1 || row >= NodeCount())
        return;
    fNodeIndex = row;
    fKeyRow = row;
}

void TvgVirtualListBox::Clear()
{
    fModel->Clear();
}

bool TvgVirtualListBox::IsRowSelectable(int row) const
{
    return fModel->flags(fModel->index(row)) & Qt::ItemIsSelectable;
}

bool TvgVirtualListBox::IsRowSelected(int row) const
{
    return fModel->data(fModel->index(row), TvgVirtualListModel::SelectedRole).toBool();
}

void TvgVirtualListBox::SetRowSelected(int row, bool selected)
{
    fModel->SetSelectMode(row, selected ? TSelectMode::selSelected : TSelectMode::selCanBeSelected);
}

QList<int> TvgVirtualListBox::SelectedRows() const
{
    QList<int> rows;
    for (int r : fModel->SelectedList())
        rows << r;
    return rows;
}

void TvgVirtualListBox::SelectAllRows()
{
    // Every selectable row is built and selected; running last to first leaves SelectedList in
    // descending order.
    for (int r = NodeCount() - 1; r >= 0; --r)
        fModel->SetSelectMode(r, TSelectMode::selSelected);
    UpdateSelection();
}

void TvgVirtualListBox::ClearRowSelection()
{
    fModel->ClearSelection();
    UpdateSelection();
}

void TvgVirtualListBox::SelectRange(int row1, int row2)
{
    // Both ends must exist; Node builds them if needed.
    if (!fModel->Node(row1) || !fModel->Node(row2))
        return;
    fModel->ClearSelection();
    // A single row also becomes the current row and the keyboard anchor; a range leaves both as
    // they are.
    if (row1 == row2) {
        fModel->SetSelectMode(row1, TSelectMode::selSelected);
        fNodeIndex = row1;
        fKeyRow = row1;
    } else {
        for (int r = std::min(row1, row2); r <= std::max(row1, row2); ++r)
            fModel->SetSelectMode(r, TSelectMode::selSelected);
    }
    UpdateSelection();
}

void TvgVirtualListBox::SetCurrentRow(int row, bool raiseChange)
{
    if (row >= NodeCount())
        return;
    const bool changed = row != fNodeIndex;
    if (changed) {
        bool allow = true;
        // Listeners can veto the move through allow, and a veto leaves the current row, selection
        // and scroll untouched.
        Q_EMIT BeforeChanged(fNodeIndex, row, &allow);
        if (!allow)
            return;
        fNodeIndex = row;
        fKeyRow = row;
        if (row >= 0)
            scrollTo(fModel->index(row), QAbstractItemView::EnsureVisible);
    }
    // The row is added to the selection; other selected rows stay selected.
    if (row >= 0)
        fModel->SetSelectMode(row, TSelectMode::selSelected);
    UpdateSelection();
    // Changed is sent only for a real move, and only when asked for.
    if (changed && raiseChange)
        Q_EMIT Changed(row);
}

void TvgVirtualListBox::UpdateSelection()
{
    // Only the rows in sight are painted; the rest pick the state up when
    // they scroll in.
    viewport()->update();
    Q_EMIT SelectionUpdated();
}

} // namespace qx
