#include "virtuallistbox.h"

#include <QMimeData>
#include <QScrollBar>
#include <QSize>

#include <algorithm>

namespace qx {

// --- model ---

TvgVirtualListModel::TvgVirtualListModel(QObject* parent) : QAbstractListModel(parent) {}

int TvgVirtualListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : NodeCount();
}

QModelIndex TvgVirtualListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || row >= NodeCount() || column != 0 || parent.isValid())
        return {};
    return createIndex(row, 0);
}

int TvgVirtualListModel::RowHeight(int row) const
{
    if (row < 0 || row >= NodeCount())
        return 0;
    const TvgVirtualNode* n = fNodes[static_cast<size_t>(row)].get();
    return static_cast<int>(n ? n->ItemHeight : fRows->RowHeight(row));
}

int TvgVirtualListModel::UniformRowHeight() const
{
    if (!fRows || NodeCount() != fRows->RowCount() || NodeCount() == 0)
        return 0;
    return static_cast<int>(fRows->UniformRowHeight());
}

TvgVirtualNode* TvgVirtualListModel::Node(int row) const
{
    if (row < 0 || row >= NodeCount())
        return nullptr;
    std::unique_ptr<TvgVirtualNode>& slot = fNodes[static_cast<size_t>(row)];
    if (!slot) {
        // Only a row of the source is ever empty.
        slot = std::make_unique<TvgVirtualNode>();
        slot->Index = static_cast<quint32>(row);
        slot->ItemType = fRows->RowType(row);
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
    TvgVirtualNode unkept;
    fRows->FillNode(row, unkept);
    return std::move(unkept.ItemObject);
}

int TvgVirtualListModel::BuiltNodeCount() const
{
    return static_cast<int>(std::count_if(fNodes.begin(), fNodes.end(), [](const auto& n) { return n != nullptr; }));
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
    if (!built && role == SelectedRole)
        return false;
    const TvgVirtualNode* n = Node(row);
    switch (role) {
    case Qt::SizeHintRole:
        return QSize(static_cast<int>(n->ItemWidth), static_cast<int>(n->ItemHeight));
    case NodeRole:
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
        if (TvgVirtualNode* n = Node(i.row()))
            nodes.push_back(n);
    }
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
    if (fUpdating++ == 0)
        beginResetModel();
}

void TvgVirtualListModel::EndUpdate()
{
    if (fUpdating <= 0)
        return;
    if (--fUpdating == 0)
        endResetModel();
}

TvgVirtualNode* TvgVirtualListModel::AddNode(quint32 itemType, std::shared_ptr<void> itemObject, TSelectMode mode)
{
    const int row = NodeCount();
    if (!IsUpdating())
        beginInsertRows(QModelIndex(), row, row);
    auto n = std::make_unique<TvgVirtualNode>();
    n->Index = static_cast<quint32>(row);
    n->ItemType = itemType;
    n->ItemObject = std::move(itemObject);
    n->SelectMode = mode == TSelectMode::selSelected ? TSelectMode::selCanBeSelected : mode;
    TvgVirtualNode* raw = n.get();
    fNodes.push_back(std::move(n));
    if (mode == TSelectMode::selSelected)
        SetSelectMode(row, mode);
    if (!IsUpdating())
        endInsertRows();
    return raw;
}

void TvgVirtualListModel::SetRows(std::shared_ptr<const IVirtualRowSource> rows)
{
    BeginUpdate();
    fNodes.clear();
    fSelectedList.clear();
    fRows = std::move(rows);
    if (fRows)
        fNodes.resize(static_cast<size_t>(std::max(0, fRows->RowCount())));
    EndUpdate();
}

void TvgVirtualListModel::Clear()
{
    SetRows(nullptr);
}

int TvgVirtualListModel::GetNodeIndexByItemObject(const void* object) const
{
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
    if (!n || n->SelectMode == TSelectMode::selCannotBeSelected)
        return;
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
    for (int row : fSelectedList) {
        if (TvgVirtualNode* n = Node(row))
            n->SelectMode = TSelectMode::selCanBeSelected;
    }
    fSelectedList.clear();
}

void TvgVirtualListModel::SelectionChanged()
{
    if (!IsUpdating() && NodeCount() > 0)
        Q_EMIT dataChanged(index(0), index(NodeCount() - 1), {SelectedRole});
}

// --- view ---

TvgVirtualListBox::TvgVirtualListBox(QWidget* parent) : TvgListBox(parent), fModel(new TvgVirtualListModel(this))
{
    setUniformItemSizes(false);
    setModel(fModel);
    viewport()->setAttribute(Qt::WA_Hover);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetSmallChange(60);
    connect(fModel, &QAbstractItemModel::modelReset, this, [this] { ForgetRows(); });
    // Rows of one height are placed by arithmetic: a layout of 10,000 rows
    // then asks for no row's height. Set before the view lays the new rows out.
    const auto followHeights = [this] { setUniformItemSizes(fModel->UniformRowHeight() > 0); };
    connect(fModel, &QAbstractItemModel::modelReset, this, followHeights);
    connect(fModel, &QAbstractItemModel::rowsInserted, this, followHeights);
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
    const auto inSight = [&](int row) { return row >= 0 && row < NodeCount() && visualRect(fModel->index(row)).intersects(view); };
    const auto add = [&](int row) {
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
    if (!fModel->IsUpdating())
        fAnchors = scrollAnchors();
    fModel->BeginUpdate();
}

void TvgVirtualListBox::EndUpdate()
{
    const bool wasUpdating = fModel->IsUpdating();
    const int position = verticalScrollBar()->value();
    fModel->EndUpdate();
    if (wasUpdating && !fModel->IsUpdating()) {
        // Lay the rows out now so the range is known, then scroll: to where
        // the anchor row stood, else to the old position.
        doItemsLayout();
        verticalScrollBar()->setValue(position);
        const std::vector<TScrollAnchor> anchors = std::move(fAnchors);
        fAnchors.clear();
        for (const TScrollAnchor& a : anchors) {
            const int row = fModel->GetNodeIndexByItemObject(a.Object.get());
            if (row < 0)
                continue;
            const int top = visualRect(fModel->index(row)).top() + verticalScrollBar()->value();
            verticalScrollBar()->setValue(top - a.Top);
            break;
        }
    }
    UpdateSelection();
}

void TvgVirtualListBox::SetCurrentRowQuietly(int row)
{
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
    if (!fModel->Node(row1) || !fModel->Node(row2))
        return;
    fModel->ClearSelection();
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
        Q_EMIT BeforeChanged(fNodeIndex, row, &allow);
        if (!allow)
            return;
        fNodeIndex = row;
        fKeyRow = row;
        if (row >= 0)
            scrollTo(fModel->index(row), QAbstractItemView::EnsureVisible);
    }
    if (row >= 0)
        fModel->SetSelectMode(row, TSelectMode::selSelected);
    UpdateSelection();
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
