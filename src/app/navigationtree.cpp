/*
 * Draws and drives the navigation tree. The delegate paints section headers as bold rows with a
 * fold mark, and other rows with an optional picture, an elided caption and a right-aligned count.
 * The view shows the controller logic's navigation model and shares that model's selection model.
 * Headers are never selected: clicks fold them and cursor keys step over them. A category drag
 * carries the category's ID under CategoryMimeType, and note drags use the MIME type and decoder
 * given to SetNoteDrops. The logic both checks and performs every drop, and the model then follows
 * the store.
 */
#include "app/navigationtree.h"

#include "controllers/mainlogic.h"
#include "model/notestore.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

namespace qx {

namespace {

// Shared by the delegate and the view, so sizing, painting, clicks and keys all judge headers the
// same way.
bool isHeader(const QModelIndex& i)
{
    return static_cast<TNavigationNodeKind>(i.data(TNavigationModel::KindRole).toInt()) == TNavigationNodeKind::Header;
}

// Headers are three pixels taller than items, which is why the view turns uniform row heights off.
constexpr int kItemHeight = 23;
constexpr int kHeaderHeight = 26;

} // namespace

// ------------------------------------------------------------ delegate

TNavigationItemDelegate::TNavigationItemDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void TNavigationItemDelegate::SetColors(const QColor& text, const QColor& count, const QColor& selection,
                                       const QColor& header)
{
    fText = text;
    fCount = count;
    fSelection = selection;
    fHeader = header;
}

QSize TNavigationItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QSize(option.rect.width(), isHeader(index) ? kHeaderHeight : kItemHeight);
}

void TNavigationItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    // The save here is matched by a restore on both exits, the header return included, so pen,
    // brush and font do not leak into the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    QFont font = option.font;
    if (isHeader(index)) {
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(fHeader);
        // A small fold mark shows whether the header is open.
        const auto* view = qobject_cast<const QTreeView*>(option.widget);
        // Without a QTreeView behind the option, the mark is drawn closed.
        const bool open = view && view->isExpanded(index);
        const QPointF c(r.left() + 8, r.center().y() + 1);
        QPolygonF mark;
        // Open: a downward triangle 8 px wide and 5 px tall around c. Closed: a right-pointing one
        // 8 px tall and 5 px wide.
        if (open)
            mark << QPointF(c.x() - 4, c.y() - 2) << QPointF(c.x() + 4, c.y() - 2) << QPointF(c.x(), c.y() + 3);
        else
            mark << QPointF(c.x() - 2, c.y() - 4) << QPointF(c.x() - 2, c.y() + 4) << QPointF(c.x() + 3, c.y());
        painter->setBrush(fHeader);
        painter->setPen(Qt::NoPen);
        painter->drawPolygon(mark);
        painter->setPen(fHeader);
        painter->drawText(r.adjusted(18, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
        painter->restore();
        return;
    }
    if (selected) {
        // The selection fill starts at x = 0, not at r.left(), so it also covers the indentation
        // of nested rows. The hover fill is the selection colour at alpha 40, from x = 2.
        painter->fillRect(QRect(0, r.top(), r.right() + 1, r.height()), fSelection);
    } else if (hovered) {
        QColor hover = fSelection;
        hover.setAlpha(40);
        painter->fillRect(QRect(2, r.top(), r.right() - 2, r.height()), hover);
    }
    int x = r.left() + 2;
    const QString bitmap = index.data(TNavigationModel::BitmapRole).toString();
    // Once a picture source and a bitmap name exist, 20 px are reserved even if the picture fails
    // to load, which keeps captions aligned. The picture is scaled to fit 16×16 and centred
    // vertically.
    if (!bitmap.isEmpty() && fPictures) {
        const QPixmap pic = fPictures(bitmap);
        if (!pic.isNull()) {
            const QSize s = pic.size().scaled(16, 16, Qt::KeepAspectRatio);
            painter->drawPixmap(QRect(QPoint(x, r.top() + (r.height() - s.height()) / 2), s), pic);
        }
        x += 20;
    }
    painter->setFont(font);
    const QString count = index.data(TNavigationModel::CountTextRole).toString();
    const QFontMetrics fm(font);
    // The count box ends 4 px before the right edge, and the caption gets what is left. For
    // example, with r.right() = 200, a count 14 px wide and x = 22, the count sits at 180–196 and
    // the caption is 154 px wide, elided with an ellipsis if longer.
    const int countWidth = fm.horizontalAdvance(count);
    // On the selection fill, both count and caption are drawn white.
    painter->setPen(selected ? QColor(Qt::white) : fCount);
    painter->drawText(QRect(r.right() - countWidth - 6, r.top(), countWidth + 2, r.height()),
                      Qt::AlignVCenter | Qt::AlignRight, count);
    painter->setPen(selected ? QColor(Qt::white) : fText);
    const QRect textRect(x, r.top(), r.right() - countWidth - 10 - x, r.height());
    painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                      fm.elidedText(index.data().toString(), Qt::ElideRight, textRect.width()));
    painter->restore();
}

QWidget* TNavigationItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                               const QModelIndex& index) const
{
    auto* edit = new QLineEdit(parent);
    // Input is capped at the model's item text limit.
    edit->setMaxLength(TNavigationModel::ItemTextMaxLength);
    edit->setFrame(true);
    return edit;
}

void TNavigationItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                   const QModelIndex& index) const
{
    // The editor starts 20 px in, past the picture space, and stops 30 px short of the right edge,
    // where the count is.
    editor->setGeometry(option.rect.adjusted(20, 1, -30, -1));
}

// ------------------------------------------------------------ view

const QString TNavigationTreeView::CategoryMimeType = QStringLiteral("application/x-qxnote-category");

TNavigationTreeView::TNavigationTreeView(QWidget* parent) : QTreeView(parent), fDelegate(new TNavigationItemDelegate(this))
{
    setObjectName(QStringLiteral("tvNavigation"));
    setHeaderHidden(true);
    setItemDelegate(fDelegate);
    setRootIsDecorated(false);
    setIndentation(14);
    setUniformRowHeights(false);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // Editing starts only from the edit key. Double clicks are handled by mouseDoubleClickEvent,
    // which is why expansion on double click is turned off below.
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setExpandsOnDoubleClick(false);
}

// logic must not be null. Selection made by clicks and selection made by the logic's Select go
// through the same selection model. After a model reset, ExpandDefaults reopens the fixed nodes.
void TNavigationTreeView::SetLogic(TMainControllerLogic* logic)
{
    fLogic = logic;
    setModel(&logic->Navigation());
    setSelectionModel(logic->Navigation().SelectionModel());
    connect(&logic->Navigation(), &QAbstractItemModel::modelReset, this, &TNavigationTreeView::ExpandDefaults);
    connect(&logic->Navigation(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                // A new level-one category shows at once under its open root.
                if (parent.isValid())
                    expand(parent);
            });
    connect(&logic->Navigation(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int, int, const QModelIndex& destination, int) {
                // A category moved under another parent (a drop, a sync)
                // stays in sight, selected or not.
                for (QModelIndex i = destination; i.isValid(); i = i.parent())
                    expand(i);
            });
    ExpandDefaults();
}

void TNavigationTreeView::SetNoteDrops(const QString& mimeType,
                                       std::function<std::vector<std::shared_ptr<TNote>>(const QByteArray&)> decode)
{
    fNoteMimeType = mimeType;
    fDecodeNotes = std::move(decode);
}

void TNavigationTreeView::ExpandDefaults()
{
    if (!fLogic)
        return;
    const auto& nav = fLogic->Navigation();
    // The fixed top nodes are found by their names in the model.
    for (const char* name : {"tviMyNote", "tviTags", "tviFilters"})
        expand(nav.IndexOfName(QString::fromLatin1(name)));
    // Both category trees open to their second level.
    for (const char* name : {"tviPrivateNotes", "tviSharedNotes"}) {
        const QModelIndex root = nav.IndexOfName(QString::fromLatin1(name));
        expand(root);
        // Expanding each child of the root makes the root's grandchildren visible.
        for (int r = 0; r < nav.rowCount(root); ++r)
            expand(nav.index(r, 0, root));
    }
}

void TNavigationTreeView::mousePressEvent(QMouseEvent* e)
{
    const QModelIndex i = indexAt(e->position().toPoint());
    // Any button is accepted on a header, so a right click there neither selects it nor asks for a
    // menu.
    if (i.isValid() && isHeader(i)) {
        // Headers are never selected: a click folds or unfolds them.
        if (e->button() == Qt::LeftButton)
            setExpanded(i, !isExpanded(i));
        e->accept();
        return;
    }
    // The arrow on categories that have children.
    if (i.isValid() && e->button() == Qt::LeftButton && model()->hasChildren(i)) {
        const QRect r = visualRect(i);
        // A click left of the row's visual rect lands in the indentation, where the branch arrow
        // is drawn. It toggles the row without selecting it.
        if (e->position().x() < r.left()) {
            setExpanded(i, !isExpanded(i));
            e->accept();
            return;
        }
    }
    QTreeView::mousePressEvent(e);
}

void TNavigationTreeView::mouseReleaseEvent(QMouseEvent* e)
{
    // The base handler runs first so that selection handling ends before the menu. A right click
    // then selects the row through the logic and sends the global cursor position with
    // itemMenuRequested.
    QTreeView::mouseReleaseEvent(e);
    if (e->button() != Qt::RightButton)
        return;
    const QModelIndex i = indexAt(e->position().toPoint());
    if (i.isValid() && !isHeader(i)) {
        fLogic->Navigation().Select(i);
        Q_EMIT itemMenuRequested(i, e->globalPosition().toPoint());
    }
}

void TNavigationTreeView::mouseDoubleClickEvent(QMouseEvent* e)
{
    const QModelIndex i = indexAt(e->position().toPoint());
    // The base handler is not called, so the view's own double-click handling, including its
    // doubleClicked signal, does not run.
    if (i.isValid() && !isHeader(i))
        setExpanded(i, !isExpanded(i));
    e->accept();
}

void TNavigationTreeView::keyPressEvent(QKeyEvent* e)
{
    // F2 and Delete are the main window's commands, with their rules.
    if (e->key() == Qt::Key_F2 || e->key() == Qt::Key_Delete) {
        // An ignored key event travels on to the parent widgets, where the main window's commands
        // take it.
        e->ignore();
        return;
    }
    QTreeView::keyPressEvent(e);
}

QModelIndex TNavigationTreeView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex next = QTreeView::moveCursor(action, modifiers);
    if (!next.isValid() || !isHeader(next))
        return next;
    // The section headers are never selected: the keys step over them in the
    // direction they move, and stay where they are when only a header lies
    // that way.
    const bool upwards = action == MoveUp || action == MovePageUp || action == MovePrevious || action == MoveEnd;
    // Left and right landing on a header, by folding or going to a parent, keep the current row.
    if (action == MoveLeft || action == MoveRight)
        return currentIndex();
    QModelIndex i = next;
    while (i.isValid() && isHeader(i))
        i = upwards ? indexAbove(i) : indexBelow(i);
    return i.isValid() ? i : currentIndex();
}

void TNavigationTreeView::startDrag(Qt::DropActions)
{
    const QModelIndex i = currentIndex();
    const TCategoryPtr category = fLogic ? fLogic->Navigation().CategoryOf(i) : nullptr;
    // Virtual and read-only categories cannot be dragged. The drag carries only the ID, as decimal
    // text.
    if (!category || category->IsVirtual() || category->IsReadOnly())
        return;
    auto* data = new QMimeData;
    data->setData(CategoryMimeType, QByteArray::number(static_cast<qlonglong>(category->GetID())));
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // exec runs the drag to its end. Nothing is removed here afterwards, because dropEvent reports
    // no action.
    drag->exec(Qt::MoveAction);
}

std::vector<std::shared_ptr<TNote>> TNavigationTreeView::droppedNotes(const QMimeData* data) const
{
    // Without a MIME type, a decoder or matching data, the list is empty, and CanDropNotes judges
    // that.
    if (fNoteMimeType.isEmpty() || !fDecodeNotes || !data->hasFormat(fNoteMimeType))
        return {};
    return fDecodeNotes(data->data(fNoteMimeType));
}

bool TNavigationTreeView::acceptsDrop(const QMimeData* data, const QModelIndex& target) const
{
    if (!fLogic || !target.isValid())
        return false;
    if (data->hasFormat(CategoryMimeType)) {
        TNoteStore* store = fLogic->NoteStore();
        // A missing store or an unknown ID passes null to CanDropCategory.
        const TCategoryPtr c = store ? store->FindCategory(data->data(CategoryMimeType).toLongLong()) : nullptr;
        return fLogic->CanDropCategory(c, target);
    }
    return fLogic->CanDropNotes(droppedNotes(data), target);
}

void TNavigationTreeView::dragEnterEvent(QDragEnterEvent* e)
{
    // On entry only the format is checked. The target is checked at each position in
    // dragMoveEvent.
    if (e->mimeData()->hasFormat(CategoryMimeType) ||
        (!fNoteMimeType.isEmpty() && e->mimeData()->hasFormat(fNoteMimeType)))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TNavigationTreeView::dragMoveEvent(QDragMoveEvent* e)
{
    if (acceptsDrop(e->mimeData(), indexAt(e->position().toPoint())))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TNavigationTreeView::dropEvent(QDropEvent* e)
{
    const QModelIndex target = indexAt(e->position().toPoint());
    if (!acceptsDrop(e->mimeData(), target)) {
        e->ignore();
        return;
    }
    // The tree never moves its rows itself: the store changes and the model
    // follows.
    e->setDropAction(Qt::IgnoreAction);
    e->accept();
    if (e->mimeData()->hasFormat(CategoryMimeType)) {
        // acceptsDrop has just passed for this data and target. The category is looked up again
        // from the ID in the current store.
        const TCategoryPtr c = fLogic->NoteStore()->FindCategory(e->mimeData()->data(CategoryMimeType).toLongLong());
        fLogic->DropCategory(c, target);
    } else {
        fLogic->DropNotes(droppedNotes(e->mimeData()), target);
    }
}

} // namespace qx
