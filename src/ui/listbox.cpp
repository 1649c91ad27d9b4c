/*
 * A list view that handles selection itself. The built-in selection mode is off, and the mouse and
 * key handlers write rows into the view's selection model through SetRowSelected, then call
 * UpdateSelection to repaint and emit SelectionUpdated. State carries over between events in
 * fields. The press row and position drive drag start and click detection. fFirstSelect and
 * fClickingSelected let a plain click on an already selected row shrink the selection only on
 * release. fKeyRow is the moving end of a keyboard range. ForgetRows drops any of these that point
 * past the current row count before each press or key.
 */
#include "listbox.h"

#include <QApplication>
#include <QDrag>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace qx {

namespace {
// A press must move strictly more than this (either axis) to start a drag.
constexpr int kDragThreshold = 5;
} // namespace

TvgListBox::TvgListBox(QWidget* parent) : QListView(parent)
{
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::NoSelection); // the gestures below decide
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false); // drags start from mouseMoveEvent
}

int TvgListBox::RowCount() const
{
    // Rows are counted under rootIndex. Without a model the count is 0, which makes every range
    // check below fail.
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int TvgListBox::ItemByPoint(const QPoint& viewportPos) const
{
    const QModelIndex i = indexAt(viewportPos);
    return i.isValid() ? i.row() : -1;
}

// --- selection over the view's selection model ---

bool TvgListBox::IsRowSelectable(int row) const
{
    if (!model() || row < 0 || row >= RowCount())
        return false;
    const Qt::ItemFlags f = model()->flags(model()->index(row, 0, rootIndex()));
    // A row must be both selectable and enabled. Keyboard moves skip any row that fails this,
    // through NextSelectable.
    return (f & Qt::ItemIsSelectable) && (f & Qt::ItemIsEnabled);
}

bool TvgListBox::IsRowSelected(int row) const
{
    return selectionModel() && row >= 0 && row < RowCount() && selectionModel()->isRowSelected(row, rootIndex());
}

void TvgListBox::SetRowSelected(int row, bool selected)
{
    if (!selectionModel() || !IsRowSelectable(row))
        return;
    // The Rows flag selects every column of the row, not just column 0.
    selectionModel()->select(model()->index(row, 0, rootIndex()),
                             (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

QList<int> TvgListBox::SelectedRows() const
{
    QList<int> rows;
    if (!selectionModel())
        return rows;
    for (const QModelIndex& i : selectionModel()->selectedRows())
        rows << i.row();
    // Sorted so that before/after lists can be compared for equality whatever order the selection
    // model reports them in.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TvgListBox::SelectAllRows()
{
    for (int r = RowCount() - 1; r >= 0; --r)
        SetRowSelected(r, true);
    UpdateSelection();
}

void TvgListBox::ClearRowSelection()
{
    if (selectionModel())
        selectionModel()->clearSelection();
    UpdateSelection();
}

void TvgListBox::SelectRange(int row1, int row2)
{
    const int n = RowCount();
    if (row1 < 0 || row2 < 0 || row1 >= n || row2 >= n)
        return;
    // The range replaces the old selection. For example, (7,3) selects 3 through 7, leaving out
    // unselectable rows. If either end is out of range, nothing changes and nothing repaints.
    if (selectionModel())
        selectionModel()->clearSelection();
    for (int r = std::min(row1, row2); r <= std::max(row1, row2); ++r)
        SetRowSelected(r, true);
    UpdateSelection();
}

int TvgListBox::CurrentRow() const
{
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void TvgListBox::SetCurrentRow(int row, bool raiseChange)
{
    // A row of -1 is allowed and clears the current index.
    if (row >= RowCount())
        return;
    const int old = CurrentRow();
    if (row != old) {
        bool allow = true;
        // A receiver can set allow to false to veto the move; then neither the current row nor the
        // selection changes.
        Q_EMIT BeforeChanged(old, row, &allow);
        if (!allow)
            return;
        fKeyRow = row;
        // NoUpdate moves only the current index. The row is added to the selection separately
        // below, without clearing the others.
        selectionModel()->setCurrentIndex(row < 0 ? QModelIndex() : model()->index(row, 0, rootIndex()),
                                          QItemSelectionModel::NoUpdate);
        ScrollToRow(row);
    }
    if (row >= 0)
        SetRowSelected(row, true);
    UpdateSelection();
    if (row != old && raiseChange)
        Q_EMIT Changed(row);
}

void TvgListBox::SelectOnly(int row, bool raiseChange)
{
    const QList<int> before = SelectedRows();
    const int old = CurrentRow();
    ClearRowSelection();
    SetRowSelected(row, true);
    // Passing false keeps Changed to at most one emission. Example: rows {2,5} are selected and
    // current is 5. SelectOnly(5) leaves old == row, but [2,5] differs from [5], so Changed(5)
    // fires. A veto leaves CurrentRow != row, and then nothing is emitted.
    SetCurrentRow(row, false);
    // Rows rebuilt under the same index hold other objects: a changed
    // selection is a change even when the current index stays.
    if (raiseChange && CurrentRow() == row && (old != row || before != SelectedRows()))
        Q_EMIT Changed(row);
}

void TvgListBox::UpdateSelection()
{
    viewport()->update();
    Q_EMIT SelectionUpdated();
}

void TvgListBox::ForgetRows()
{
    // Used after the model shrinks. Example: with 10 rows fKeyRow is 9; once the model has 5 rows,
    // it becomes -1.
    const int n = RowCount();
    if (fKeyRow >= n)
        fKeyRow = -1;
    if (fPressRow >= n)
        fPressRow = -1;
    if (fFirstSelect >= n)
        fFirstSelect = -1;
    if (fLastOverRow >= n)
        fLastOverRow = -1;
}

void TvgListBox::ScrollToRow(int row)
{
    if (row >= 0 && model())
        scrollTo(model()->index(row, 0, rootIndex()), QAbstractItemView::EnsureVisible);
}

// --- mouse ---

void TvgListBox::mousePressEvent(QMouseEvent* event)
{
    // Other buttons are ignored, so the event goes on to the parent.
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    ForgetRows();
    fPressed = true;
    fPressPos = event->position().toPoint();
    fPressRow = ItemByPoint(fPressPos);
    fDragging = false;
    fFirstSelect = -1;
    fDoubleClick = false;
    const int row = fPressRow;
    // A press on empty space is recorded but leaves the selection untouched.
    if (row < 0)
        return;
    // Parts of a row that take their own clicks (a star, a check box).
    if (event->button() == Qt::LeftButton && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        if (QAbstractItemDelegate* d = itemDelegateForIndex(index); d && d->editorEvent(event, model(), option, index)) {
            fPressed = false;
            fPressRow = -1;
            return;
        }
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool selected = IsRowSelected(row);
    // A plain left press on a selected row defers its effect: the release reduces the selection,
    // unless a drag starts first.
    fClickingSelected = !(mods & (Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier))
                        && event->button() == Qt::LeftButton && selected;
    if (fMultiSelect) {
        if (mods & Qt::ControlModifier) {
            // Ctrl toggles the one row and leaves the current row where it is.
            SetRowSelected(row, !selected);
            UpdateSelection();
        } else if (mods & Qt::ShiftModifier) {
            // Shift selects from the current row to the pressed one. With no current row, it does
            // nothing.
            if (CurrentRow() >= 0)
                SelectRange(CurrentRow(), row);
        } else if (!fClickingSelected && !(selected && event->button() == Qt::RightButton)) {
            SelectOnly(row, true);
        }
        fFirstSelect = row;
    } else {
        // In single-select mode the press moves the selection without emitting Changed.
        SelectOnly(row, false);
    }
}

void TvgListBox::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const int over = ItemByPoint(pos);
    if (over != fLastOverRow) {
        const int left = fLastOverRow;
        fLastOverRow = over;
        Q_EMIT MouseOverItem(left, over);
    }
    // Example: after a press at (10,10), a move to (16,10) starts a drag, since dx 6 > 5; a move
    // to (15,10) does not.
    if (fAllowDrag && fPressed && (event->buttons() & (Qt::LeftButton | Qt::RightButton)) && !fDragging && over >= 0
        && viewport()->rect().contains(pos)
        && (std::abs(pos.x() - fPressPos.x()) > kDragThreshold || std::abs(pos.y() - fPressPos.y()) > kDragThreshold)) {
        // The row under the pointer joins the dragged set. If it is not selected, it replaces the
        // selection, or with Ctrl it is added to it.
        if (!fMultiSelect) {
            SelectOnly(over, false);
        } else if (event->modifiers() & Qt::ControlModifier) {
            SetRowSelected(over, true);
            UpdateSelection();
        } else if (!IsRowSelected(over)) {
            SelectOnly(over, true);
        }
        fDragging = true;
        // Dragging keeps the whole selection: the release must not reduce it.
        fClickingSelected = false;
        fFirstSelect = -1;
        const QList<int> rows = SelectedRows();
        Q_EMIT DragStarted(rows);
        // DragStarted is emitted in every case. A supplied starter replaces the built-in drag.
        if (fDragStarter)
            fDragStarter(rows);
        else
            StartRowDrag(rows, over);
    }
    // Calling the scroll-area base skips the QListView and QAbstractItemView move handlers, so
    // their selection and drag logic never run.
    QAbstractScrollArea::mouseMoveEvent(event); // hover painting
}

void TvgListBox::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const bool wasPressed = fPressed;
    fPressed = false;
    // The bound check covers a model that shrank between press and release.
    if (fClickingSelected && fFirstSelect >= 0 && fFirstSelect < RowCount()) {
        // A plain click on one row of a selection reduces it to that row on
        // release. The change is reported: the selected note changed.
        const QList<int> before = SelectedRows();
        ClearRowSelection();
        SetRowSelected(fFirstSelect, true);
        const int old = CurrentRow();
        SetCurrentRow(fFirstSelect, false);
        if (before != SelectedRows() || old != fFirstSelect)
            Q_EMIT Changed(fFirstSelect);
    }
    // A click needs press and release on the same row, inside the viewport, with no drag and no
    // double click between them.
    if (wasPressed && !fDoubleClick && !fDragging && viewport()->rect().contains(pos) && fPressRow >= 0
        && ItemByPoint(pos) == fPressRow)
        Q_EMIT ItemClicked(fPressRow);
    fClickingSelected = false;
    fFirstSelect = -1;
    fDragging = false;
}

void TvgListBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int row = ItemByPoint(event->position().toPoint());
    // fDoubleClick stops the release that follows from also reporting ItemClicked. It is reset
    // only by the next press.
    fDoubleClick = true;
    fPressed = true;
    if (row >= 0 && event->button() == Qt::LeftButton)
        Q_EMIT ItemDoubleClicked(row);
}

void TvgListBox::leaveEvent(QEvent* event)
{
    // Both widget and viewport leaves come here or to viewportEvent. The -1 check makes the pair
    // report the exit only once.
    if (fLastOverRow != -1) {
        const int left = fLastOverRow;
        fLastOverRow = -1;
        Q_EMIT MouseOverItem(left, -1);
    }
    QListView::leaveEvent(event);
}

bool TvgListBox::viewportEvent(QEvent* event)
{
    // The pointer leaves the rows when it leaves the viewport.
    if (event->type() == QEvent::Leave && fLastOverRow != -1) {
        const int left = fLastOverRow;
        fLastOverRow = -1;
        Q_EMIT MouseOverItem(left, -1);
    }
    return QListView::viewportEvent(event);
}

void TvgListBox::StartRowDrag(const QList<int>& rows, int pressedRow)
{
    QModelIndexList indexes;
    for (int r : rows)
        indexes << model()->index(r, 0, rootIndex());
    // The model builds the payload; if it returns none, there is no drag.
    QMimeData* data = model()->mimeData(indexes);
    if (!data)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QRect r = visualRect(model()->index(pressedRow, 0, rootIndex()));
    if (r.isValid()) {
        // The drag image is the pressed row alone, painted by its delegate onto white.
        QPixmap picture(r.size());
        picture.fill(Qt::white);
        {
            QPainter p(&picture);
            QStyleOptionViewItem option;
            initViewItemOption(&option);
            option.rect = QRect(QPoint(0, 0), r.size());
            itemDelegateForIndex(model()->index(pressedRow, 0, rootIndex()))
                ->paint(&p, option, model()->index(pressedRow, 0, rootIndex()));
        }
        drag->setPixmap(picture);
    }
    // exec runs until the drop ends. Move is the default action.
    drag->exec(Qt::MoveAction | Qt::CopyAction | Qt::LinkAction, Qt::MoveAction);
}

// --- keyboard ---

int TvgListBox::NextSelectable(int from, int step) const
{
    const int n = RowCount();
    // The search starts one step past from, so from = -1 with step 1 finds the first selectable
    // row and from = n with step -1 finds the last. It returns -1 when none is left.
    for (int r = from + step; r >= 0 && r < n; r += step) {
        if (IsRowSelectable(r))
            return r;
    }
    return -1;
}

int TvgListBox::PageTarget(int from, int direction) const
{
    const int n = RowCount();
    if (n == 0)
        return -1;
    if (from < 0)
        from = direction > 0 ? 0 : n - 1;
    const QRect r = visualRect(model()->index(from, 0, rootIndex()));
    const int h = viewport()->height();
    // The probe sits one viewport height from the row's top. Example: rows 20 px high, viewport
    // 200 px, row 3 at y 60: the probe lands at y 260, on the row shown there. Past the rows, the
    // target becomes the last row going down or the first going up.
    QPoint probe(r.center().x(), direction > 0 ? r.top() + h : r.top() - h);
    int target = ItemByPoint(probe);
    if (target < 0)
        target = direction > 0 ? n - 1 : 0;
    if (!IsRowSelectable(target)) {
        const int t = NextSelectable(target, direction);
        // An unselectable target moves on in the page direction, or falls back the other way.
        target = t >= 0 ? t : NextSelectable(target, -direction);
    }
    return target;
}

void TvgListBox::MoveTo(int target, bool extend)
{
    if (target < 0)
        return;
    // The range runs from the unchanged current row, so repeated Shift+Home or Shift+End keeps the
    // same anchor.
    if (extend && fMultiSelect) {
        const int current = CurrentRow() >= 0 ? CurrentRow() : target;
        SelectRange(current, target);
        fKeyRow = target;
        ScrollToRow(target);
        return;
    }
    const QList<int> before = SelectedRows();
    const int old = CurrentRow();
    ClearRowSelection();
    SetCurrentRow(target, false);
    fKeyRow = target;
    SetRowSelected(target, true);
    ScrollToRow(target);
    UpdateSelection();
    if (old != target || before != SelectedRows())
        Q_EMIT Changed(target);
}

void TvgListBox::keyPressEvent(QKeyEvent* event)
{
    if (RowCount() == 0) {
        QListView::keyPressEvent(event);
        return;
    }
    ForgetRows();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const int key = event->key();
    // Only Ctrl+A; the keypad flag is masked off so that it does not block the match.
    if (fMultiSelect && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && key == Qt::Key_A) {
        SelectAllRows();
        event->accept();
        return;
    }
    // The moving end of a Shift range if there is one, otherwise the current row.
    const int anchor = fKeyRow >= 0 ? fKeyRow : CurrentRow();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter makes the end reached by Shift+arrows the current row, and reports the change.
        if (fKeyRow >= 0 && fKeyRow != CurrentRow())
            SetCurrentRow(fKeyRow, true);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int step = key == Qt::Key_Up ? -1 : 1;
        if (shift && fMultiSelect) {
            const int current = CurrentRow();
            if (anchor < 0)
                break;
            // Toward the current row the anchor gives its row back; away from
            // it the anchor takes the next row.
            if (current >= 0 && anchor != current && (anchor > current) == (step < 0)) {
                SetRowSelected(anchor, false);
                const int next = anchor + step == current ? current : NextSelectable(anchor, step);
                fKeyRow = next >= 0 ? next : current;
            } else {
                const int next = NextSelectable(anchor, step);
                if (next >= 0) {
                    SetRowSelected(next, true);
                    fKeyRow = next;
                }
            }
            ScrollToRow(fKeyRow);
            UpdateSelection();
        } else {
            // With no anchor, Down starts at the first selectable row and Up at the last.
            int next = anchor < 0 ? NextSelectable(step > 0 ? -1 : RowCount(), step) : NextSelectable(anchor, step);
            MoveTo(next, false);
        }
        break;
    }
    case Qt::Key_Home:
        MoveTo(NextSelectable(-1, 1), shift);
        break;
    case Qt::Key_End:
        MoveTo(NextSelectable(RowCount(), -1), shift);
        break;
    case Qt::Key_PageUp:
        MoveTo(PageTarget(anchor, -1), shift);
        break;
    case Qt::Key_PageDown:
        MoveTo(PageTarget(anchor, 1), shift);
        break;
    default:
        // Keys the list does not use go to its owner (the context-menu key, Delete, ...).
        event->ignore();
        return;
    }
    event->accept();
}

} // namespace qx
