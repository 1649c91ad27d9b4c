#pragma once

// The multi-selection list box of the windows: a QListView with the system's
// own gestures.
//  - click selects one row and makes it current; Ctrl+click toggles a row;
//    Shift+click selects the range from the current row;
//  - a plain click on a row of a multi-selection keeps the selection while
//    the button is down (so the whole selection can be dragged) and reduces
//    it to that row on release; a right click on a selected row keeps it;
//  - rows the model does not mark selectable (group headers) never join a
//    selection; the keyboard skips them;
//  - Up/Down/Home/End/Page move the current row, with Shift they extend or
//    shrink the selection at the keyboard anchor; Ctrl+A selects all;
//  - a press moved more than 5 pixels starts a drag of the selection;
//  - the pointer moving from row to row is reported once per change.
//
// The selection operations are virtual: the base keeps the selection in the
// view's QItemSelectionModel; the virtual list box keeps it on its nodes.

#include <QListView>

#include <functional>

class QMimeData;

namespace qx {

class TvgListBox : public QListView {
    Q_OBJECT
public:
    explicit TvgListBox(QWidget* parent = nullptr);

    bool MultiSelect() const { return fMultiSelect; }
    void SetMultiSelect(bool value) { fMultiSelect = value; }
    bool AllowDrag() const { return fAllowDrag; }
    void SetAllowDrag(bool value) { fAllowDrag = value; }

    int RowCount() const;
    // Row under a point of the viewport, -1 for none.
    int ItemByPoint(const QPoint& viewportPos) const;

    // --- selection (replaceable) ---
    virtual bool IsRowSelectable(int row) const;
    virtual bool IsRowSelected(int row) const;
    // Rows that cannot be selected are left as they are.
    virtual void SetRowSelected(int row, bool selected);
    // The selected rows in the order they became selected.
    virtual QList<int> SelectedRows() const;
    virtual void SelectAllRows();
    virtual void ClearRowSelection();
    // The closed range between two rows, whichever comes first; the current
    // row does not move. Nothing happens when either row is missing.
    virtual void SelectRange(int row1, int row2);
    virtual int CurrentRow() const;
    // Makes a row current (-1: none): scrolls it into view and selects it
    // (nothing is deselected). Raises Changed when the row changed and
    // raiseChange is set. BeforeChanged may veto.
    virtual void SetCurrentRow(int row, bool raiseChange = true);
    // Makes the row the only selection and the current row.
    void SelectOnly(int row, bool raiseChange);
    int KeyAnchor() const { return fKeyRow; }

    // Replaces the start of a drag (tests and windows that drag in their own way).
    using DragStarter = std::function<void(const QList<int>& rows)>;
    void SetDragStarter(DragStarter starter) { fDragStarter = std::move(starter); }
    bool IsDragging() const { return fDragging; }

Q_SIGNALS:
    // The current row changed by a gesture or SetCurrentRow (-1: none).
    void Changed(int row);
    // Before the current row changes; set *allow to false to keep it.
    void BeforeChanged(int previousRow, int newRow, bool* allow);
    // The pointer moved from one row to another (-1: none).
    void MouseOverItem(int leaveRow, int overRow);
    void ItemClicked(int row);
    void ItemDoubleClicked(int row);
    // The selected rows may have changed (highlights repainted).
    void SelectionUpdated();
    // A drag of these rows starts.
    void DragStarted(const QList<int>& rows);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    // Highlights changed: repaint the rows.
    virtual void UpdateSelection();
    // The drag itself: a QDrag of the model's mime data for the rows, its
    // picture the pressed row painted on white.
    virtual void StartRowDrag(const QList<int>& rows, int pressedRow);
    // Called when the model is reset or rows go: forget rows that are gone.
    void ForgetRows();

    bool fMultiSelect = true;
    bool fAllowDrag = false;
    int fKeyRow = -1;

private:
    int NextSelectable(int from, int step) const;
    int PageTarget(int from, int direction) const;
    void MoveTo(int target, bool extend);
    void ScrollToRow(int row);

    QPoint fPressPos;
    int fPressRow = -1;
    int fFirstSelect = -1;
    int fLastOverRow = -1;
    bool fPressed = false;
    bool fDragging = false;
    bool fClickingSelected = false;
    bool fDoubleClick = false;
    DragStarter fDragStarter;
};

} // namespace qx
