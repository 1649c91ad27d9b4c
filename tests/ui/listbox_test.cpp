#include "ui/listbox.h"
#include "ui/virtuallistbox.h"

#include "testenv.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

using namespace qx;

namespace {

// Records a signal's arguments.
struct Recorder {
    QList<QVariantList> calls;
    int count() const { return static_cast<int>(calls.size()); }
    const QVariantList& last() const { return calls.back(); }
    const QVariantList& operator[](int i) const { return calls[i]; }
};

// Rows 0 and 5 are headers (never selected); the others are notes.
constexpr int kRows = 9;
bool isHeader(int row)
{
    return row == 0 || row == 5;
}

void fillVirtual(TvgVirtualListBox& box)
{
    box.BeginUpdate();
    box.Clear();
    for (int r = 0; r < kRows; ++r) {
        TvgVirtualNode* n = box.AddNode(isHeader(r) ? 0 : 1, std::make_shared<int>(r),
                                        isHeader(r) ? TSelectMode::selCannotBeSelected : TSelectMode::selCanBeSelected);
        n->ItemHeight = isHeader(r) ? 20 : 60;
    }
    box.EndUpdate();
}

// Rows given as a source: a row's node is made only when the row is needed.
// Headers every `every` rows (row 0 first); the objects are the row numbers.
class TRowSource : public IVirtualRowSource {
public:
    TRowSource(int count, std::function<bool(int)> header) : fHeader(std::move(header))
    {
        for (int r = 0; r < count; ++r)
            fObjects.push_back(std::make_shared<int>(r));
    }
    int RowCount() const override { return static_cast<int>(fObjects.size()); }
    quint32 RowType(int row) const override { return fHeader(row) ? 0 : 1; }
    float RowHeight(int row) const override { return fHeader(row) ? 20 : 60; }
    bool RowSelectable(int row) const override { return !fHeader(row); }
    int RowOfObject(const void* object) const override
    {
        for (size_t r = 0; r < fObjects.size(); ++r) {
            if (fObjects[r].get() == object)
                return static_cast<int>(r);
        }
        return -1;
    }
    void FillNode(int row, TvgVirtualNode& node) const override
    {
        node.ItemObject = fObjects[static_cast<size_t>(row)];
        node.ItemHeight = RowHeight(row);
    }
    std::vector<std::shared_ptr<int>> fObjects;

private:
    std::function<bool(int)> fHeader;
};

enum TBoxKind { bkPlain, bkVirtual, bkVirtualRowSource };

std::unique_ptr<TvgListBox> makeBox(int kind)
{
    std::unique_ptr<TvgListBox> box;
    if (kind == bkVirtual) {
        auto v = std::make_unique<TvgVirtualListBox>();
        fillVirtual(*v);
        box = std::move(v);
    } else if (kind == bkVirtualRowSource) {
        auto v = std::make_unique<TvgVirtualListBox>();
        v->BeginUpdate();
        v->SetRows(std::make_shared<TRowSource>(kRows, isHeader));
        v->EndUpdate();
        box = std::move(v);
    } else {
        box = std::make_unique<TvgListBox>();
        auto* model = new QStandardItemModel(box.get());
        for (int r = 0; r < kRows; ++r) {
            auto* item = new QStandardItem(QStringLiteral("row %1").arg(r));
            item->setSelectable(!isHeader(r));
            item->setSizeHint(QSize(200, isHeader(r) ? 20 : 60));
            model->appendRow(item);
        }
        box->setModel(model);
    }
    box->resize(300, 800);
    box->show();
    qxtest::waitFor([&] { return box->visualRect(box->model()->index(kRows - 1, 0)).isValid(); }, 10000);
    return box;
}

QPoint rowPoint(TvgListBox& box, int row, int dy = 0)
{
    return box.visualRect(box.model()->index(row, 0)).center() + QPoint(0, dy);
}

void mouse(TvgListBox& box, QEvent::Type type, const QPoint& p, Qt::MouseButton button, Qt::KeyboardModifiers mods,
           Qt::MouseButtons held)
{
    QMouseEvent e(type, p, box.viewport()->mapToGlobal(p), button, held, mods);
    QApplication::sendEvent(box.viewport(), &e);
}

void press(TvgListBox& box, int row, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(box, QEvent::MouseButtonPress, rowPoint(box, row), b, mods, b);
}

void release(TvgListBox& box, int row, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton)
{
    mouse(box, QEvent::MouseButtonRelease, rowPoint(box, row), b, mods, Qt::NoButton);
}

void click(TvgListBox& box, int row, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton)
{
    press(box, row, mods, b);
    release(box, row, mods, b);
}

void key(TvgListBox& box, int k, Qt::KeyboardModifiers mods = {})
{
    QKeyEvent e(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(&box, &e);
}

// Steps: "c2" click, "C2" Ctrl+click, "S2" Shift+click, "r2" right click,
// "p2" press only, "u2" release only, "v"/"^" Down/Up, "V"/"A^" with Shift,
// "H"/"E" Home/End, "SE" Shift+End, "CA" Ctrl+A.
void run(TvgListBox& box, const std::string& steps)
{
    std::istringstream in(steps);
    std::string s;
    while (in >> s) {
        const int row = std::isdigit(static_cast<unsigned char>(s.back())) ? s.back() - '0' : -1;
        if (s[0] == 'c')
            click(box, row);
        else if (s[0] == 'C' && s != "CA")
            click(box, row, Qt::ControlModifier);
        else if (s == "CA")
            key(box, Qt::Key_A, Qt::ControlModifier);
        else if (s[0] == 'S' && row >= 0)
            click(box, row, Qt::ShiftModifier);
        else if (s == "SE")
            key(box, Qt::Key_End, Qt::ShiftModifier);
        else if (s[0] == 'r')
            click(box, row, {}, Qt::RightButton);
        else if (s[0] == 'p')
            press(box, row);
        else if (s[0] == 'u')
            release(box, row);
        else if (s == "v")
            key(box, Qt::Key_Down);
        else if (s == "^")
            key(box, Qt::Key_Up);
        else if (s == "V")
            key(box, Qt::Key_Down, Qt::ShiftModifier);
        else if (s == "A^")
            key(box, Qt::Key_Up, Qt::ShiftModifier);
        else if (s == "H")
            key(box, Qt::Key_Home);
        else if (s == "E")
            key(box, Qt::Key_End);
        else
            ADD_FAILURE() << "bad step " << s;
    }
}

QString selection(const TvgListBox& box)
{
    QList<int> rows = box.SelectedRows();
    std::sort(rows.begin(), rows.end());
    QStringList out;
    for (int r : rows)
        out << QString::number(r);
    return out.join(QLatin1Char(','));
}

} // namespace

class ListBoxGestures : public ::testing::TestWithParam<int> {};

TEST_P(ListBoxGestures, SelectionGestureTable)
{
    struct Case {
        const char* steps;
        const char* selected;
        int current;
        int anchor;
    };
    const Case cases[] = {
        {"c2", "2", 2, 2},
        {"c2 C4", "2,4", 2, 2},
        {"c2 C4 C2", "4", 2, 2},                // Ctrl toggles one row only
        {"c2 S7", "2,3,4,6,7", 2, 2},           // range from the current row, headers left out
        {"c7 S2", "2,3,4,6,7", 7, 7},           // either end first
        {"c2 C0", "2", 2, 2},                   // a header never joins
        {"c3 V V V", "3,4,6,7", 3, 7},          // Shift+Down skips the header
        {"c3 V V V A^", "3,4,6", 3, 6},         // back toward the current row gives a row back
        {"c6 A^ A^", "3,4,6", 6, 3},
        {"c4 v", "6", 6, 6},                    // Down skips the header
        {"c1 ^", "1", 1, 1},                    // nothing selectable above
        {"c2 E", "8", 8, 8},
        {"c7 H", "1", 1, 1},
        {"c2 SE", "2,3,4,6,7,8", 2, 8},
        {"c2 C3 r3", "2,3", 2, 2},              // right click on a selected row keeps the selection
        {"c2 C3 r6", "6", 6, 6},                // on another row it selects only that one
        {"c1 C2 C3 p2", "1,2,3", 1, 1},         // a plain press on a selected row keeps all while down
        {"c1 C2 C3 p2 u2", "2", 2, 2},          // and reduces to it on release
        {"c2 CA", "1,2,3,4,6,7,8", 2, 2},
    };
    for (const Case& c : cases) {
        auto box = makeBox(GetParam());
        run(*box, c.steps);
        EXPECT_EQ(selection(*box).toStdString(), c.selected) << c.steps;
        EXPECT_EQ(box->CurrentRow(), c.current) << c.steps;
        EXPECT_EQ(box->KeyAnchor(), c.anchor) << c.steps;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryList, ListBoxGestures, ::testing::Values(bkPlain, bkVirtual, bkVirtualRowSource),
                         [](const auto& info) {
                             return std::string(info.param == bkPlain     ? "Plain"
                                                : info.param == bkVirtual ? "Virtual"
                                                                          : "VirtualRowSource");
                         });

TEST(ListBox, ChangesAreReportedOncePerGesture)
{
    auto box = makeBox(bkVirtual);
    Recorder changed;
    QObject::connect(box.get(), &TvgListBox::Changed, [&](int row) { changed.calls << QVariantList{row}; });
    click(*box, 2);
    EXPECT_EQ(changed.count(), 1);
    click(*box, 2); // the same row again: nothing changed
    EXPECT_EQ(changed.count(), 1);
    click(*box, 3, Qt::ControlModifier); // Ctrl adds without moving the current row
    EXPECT_EQ(changed.count(), 1);
    click(*box, 3); // reducing the selection on release is a change of the selected rows
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(changed.last().at(0).toInt(), 3);
    key(*box, Qt::Key_Down);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.last().at(0).toInt(), 4);

    // A veto keeps the current row.
    QObject::connect(box.get(), &TvgListBox::BeforeChanged, [](int, int, bool* allow) { *allow = false; });
    click(*box, 7);
    EXPECT_EQ(box->CurrentRow(), 4);
}

TEST(ListBox, DragStartsBeyondFivePixelsWithTheWholeSelection)
{
    for (int kind : {bkVirtual, bkVirtualRowSource})
    for (int distance : {5, 6}) {
        auto box = makeBox(kind);
        box->SetAllowDrag(true);
        QList<int> dragged;
        int drags = 0;
        box->SetDragStarter([&](const QList<int>& rows) {
            dragged = rows;
            ++drags;
        });
        run(*box, "c1 C2 C3");
        const QPoint start = rowPoint(*box, 2);
        mouse(*box, QEvent::MouseButtonPress, start, Qt::LeftButton, {}, Qt::LeftButton);
        mouse(*box, QEvent::MouseMove, start + QPoint(distance, 0), Qt::NoButton, {}, Qt::LeftButton);
        mouse(*box, QEvent::MouseMove, start + QPoint(0, -distance), Qt::NoButton, {}, Qt::LeftButton);
        mouse(*box, QEvent::MouseButtonRelease, start + QPoint(0, -distance), Qt::LeftButton, {}, Qt::NoButton);
        if (distance == 5) {
            EXPECT_EQ(drags, 0);
            EXPECT_EQ(selection(*box), QStringLiteral("2")); // an ordinary click
        } else {
            EXPECT_EQ(drags, 1); // once per gesture
            EXPECT_EQ(dragged, QList<int>({1, 2, 3}));
            EXPECT_EQ(selection(*box), QStringLiteral("1,2,3")); // the release keeps the dragged selection
        }
    }

    // Dragging an unselected row drags only it; with drags off nothing starts.
    auto box = makeBox(bkVirtual);
    box->SetAllowDrag(true);
    QList<int> dragged;
    box->SetDragStarter([&](const QList<int>& rows) { dragged = rows; });
    run(*box, "c1 C2");
    mouse(*box, QEvent::MouseButtonPress, rowPoint(*box, 7), Qt::LeftButton, {}, Qt::LeftButton);
    // The press selected the row; moving within it drags that row alone.
    mouse(*box, QEvent::MouseMove, rowPoint(*box, 7, 10), Qt::NoButton, {}, Qt::LeftButton);
    EXPECT_EQ(dragged, QList<int>({7}));
}

TEST(ListBox, PointerReportsEachRowChangeOnce)
{
    auto box = makeBox(bkPlain);
    Recorder over;
    QObject::connect(box.get(), &TvgListBox::MouseOverItem, [&](int l, int o) { over.calls << QVariantList{l, o}; });
    mouse(*box, QEvent::MouseMove, rowPoint(*box, 1), Qt::NoButton, {}, Qt::NoButton);
    mouse(*box, QEvent::MouseMove, rowPoint(*box, 1, 5), Qt::NoButton, {}, Qt::NoButton);
    mouse(*box, QEvent::MouseMove, rowPoint(*box, 2), Qt::NoButton, {}, Qt::NoButton);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(box->viewport(), &leave);
    ASSERT_EQ(over.count(), 3);
    EXPECT_EQ(over[0], QVariantList({-1, 1}));
    EXPECT_EQ(over[1], QVariantList({1, 2}));
    EXPECT_EQ(over[2], QVariantList({2, -1}));
}

TEST(VirtualListBox, NodesKeepSelectionAndCurrentAcrossClearAndScrolling)
{
    TvgVirtualListBox box;
    box.resize(300, 600);
    box.show();
    box.BeginUpdate();
    for (int r = 0; r < 10000; ++r)
        box.AddNode(1, std::make_shared<int>(r), TSelectMode::selCanBeSelected)->ItemHeight = 60;
    box.EndUpdate();
    qxtest::waitFor([&] { return box.verticalScrollBar()->maximum() > 0; }, 10000);
    EXPECT_EQ(box.verticalScrollBar()->maximum(), 10000 * 60 - box.viewport()->height());

    box.SetNodeIndex(5000);
    box.SetRowSelected(5002, true);
    EXPECT_EQ(box.verticalScrollBar()->value(), 5001 * 60 - box.viewport()->height());
    box.verticalScrollBar()->setValue(0);
    EXPECT_EQ(box.SelectedRows(), QList<int>({5000, 5002}));

    // The wheel scrolls three small changes per notch.
    box.SetSmallChange(80);
    QWheelEvent wheel(QPointF(10, 10), box.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box.viewport(), &wheel);
    EXPECT_EQ(box.verticalScrollBar()->value(), 240);

    // No widget per row, however far it scrolls.
    const auto children = box.findChildren<QWidget*>().size();
    for (int v = 0; v < box.verticalScrollBar()->maximum(); v += 50000) {
        box.verticalScrollBar()->setValue(v);
        box.viewport()->repaint();
    }
    EXPECT_EQ(box.findChildren<QWidget*>().size(), children);

    // Clear keeps the current index; writing it again neither scrolls nor reports.
    Recorder changed;
    QObject::connect(&box, &TvgListBox::Changed, [&](int row) { changed.calls << QVariantList{row}; });
    box.Clear();
    EXPECT_TRUE(box.SelectedRows().isEmpty());
    EXPECT_EQ(box.NodeIndex(), 5000);
    box.SetNodeIndex(5000);
    EXPECT_EQ(changed.count(), 0);
    // A header after a note scrolls by its own height.
    TvgVirtualListBox small;
    small.resize(300, 200);
    small.show();
    small.BeginUpdate();
    for (int r = 0; r < 4; ++r) {
        auto* n = small.AddNode(r == 3 ? 0 : 1, std::make_shared<int>(r),
                                r == 3 ? TSelectMode::selCannotBeSelected : TSelectMode::selCanBeSelected);
        n->ItemHeight = r == 3 ? 20 : 60;
    }
    small.EndUpdate();
    qxtest::waitFor([&] { return small.visualRect(small.model()->index(3, 0)).isValid(); }, 10000);
    const int before = small.verticalScrollBar()->value();
    small.SetNodeIndex(3);
    EXPECT_EQ(small.verticalScrollBar()->value() - before, 200 - small.viewport()->height());
    EXPECT_TRUE(small.SelectedRows().isEmpty()); // the header is current, not selected
}

TEST(VirtualListBox, ARowSourceMakesNodesOnlyForRowsInUse)
{
    constexpr int kCount = 10000;
    const auto header = [](int r) { return r % 50 == 0; };
    TvgVirtualListBox box;
    box.resize(300, 600);
    box.show();
    auto rows = std::make_shared<TRowSource>(kCount, header);
    box.BeginUpdate();
    box.SetRows(rows);
    box.EndUpdate();
    // The whole list is laid out from the rows' heights alone.
    const int height = (kCount / 50) * 20 + (kCount - kCount / 50) * 60;
    EXPECT_EQ(box.verticalScrollBar()->maximum(), height - box.viewport()->height());
    box.viewport()->repaint();
    const int inSight = box.viewport()->height() / 20 + 2;
    EXPECT_LE(box.Nodes().BuiltNodeCount(), inSight);

    // Looking a row up by its object, and asking a row's kind, make no node.
    const int before = box.Nodes().BuiltNodeCount();
    EXPECT_EQ(box.GetNodeIndexByItemObject(rows->fObjects[9999].get()), 9999);
    EXPECT_EQ(box.GetNodeIndexByItemObject(&box), -1);
    EXPECT_EQ(box.Nodes().ItemType(5000), 0u);
    EXPECT_EQ(*std::static_pointer_cast<int>(box.Nodes().ItemObject(7001)), 7001);
    EXPECT_EQ(box.Nodes().BuiltNodeCount(), before);

    // Far rows: selected, current, dragged; their nodes are made as needed.
    box.SetNodeIndex(7001);
    box.SetRowSelected(7003, true);
    box.SetRowSelected(7000, true); // a header stays out
    EXPECT_EQ(box.SelectedRows(), QList<int>({7001, 7003}));
    EXPECT_EQ(box.verticalScrollBar()->value(), 141 * 20 + (7002 - 141) * 60 - box.viewport()->height());
    std::unique_ptr<QMimeData> dragged(box.Nodes().mimeData({box.model()->index(7001, 0), box.model()->index(7003, 0)}));
    EXPECT_EQ(dragged->data(box.Nodes().mimeTypes().first()), QByteArray("7001,7003,"));
    EXPECT_LE(box.Nodes().BuiltNodeCount(), before + 2 * inSight);

    // New rows from a new source keep the scroll position and start unselected.
    const int position = box.verticalScrollBar()->value();
    box.BeginUpdate();
    box.SetRows(std::make_shared<TRowSource>(kCount, header));
    box.EndUpdate();
    EXPECT_EQ(box.verticalScrollBar()->value(), position);
    EXPECT_TRUE(box.SelectedRows().isEmpty());
    // Rows added after the source's rows follow them.
    box.AddNode(1, std::make_shared<int>(-1), TSelectMode::selCanBeSelected)->ItemHeight = 60;
    EXPECT_EQ(box.NodeCount(), kCount + 1);
    EXPECT_EQ(box.GetNodeIndexByItemObject(box.Nodes().Node(kCount)->ItemObject.get()), kCount);
}

// Rows of one height are placed by arithmetic rather than row by row: every
// row must still sit where its height puts it, when the height changes from
// one source to the next, when headers mix in, and when rows are added after
// a source's rows.
TEST(VirtualListBox, RowsOfOneHeightSitWhereTheirHeightsPutThem)
{
    static constexpr int kCount = 10000;
    class TEvenRows : public TRowSource {
    public:
        TEvenRows(int count, float height) : TRowSource(count, [](int) { return false; }), fHeight(height) {}
        float RowHeight(int) const override { return fHeight; }
        float UniformRowHeight() const override { return fHeight; }

    private:
        float fHeight;
    };
    struct Case {
        const char* what;
        std::function<std::shared_ptr<IVirtualRowSource>()> rows;
        int added; // height of a row added after the source's, 0 for none
    };
    const Case cases[] = {
        {"notes of 60", [] { return std::make_shared<TEvenRows>(kCount, 60); }, 0},
        {"notes of 80", [] { return std::make_shared<TEvenRows>(kCount, 80); }, 0},
        {"headers among notes", [] { return std::make_shared<TRowSource>(kCount, [](int r) { return r % 50 == 0; }); }, 0},
        {"notes of 60 again", [] { return std::make_shared<TEvenRows>(kCount, 60); }, 0},
        {"a row of 40 added after", [] { return std::make_shared<TEvenRows>(kCount, 60); }, 40},
    };
    TvgVirtualListBox box;
    box.resize(300, 600);
    box.show();
    for (const Case& c : cases) {
        const std::shared_ptr<IVirtualRowSource> rows = c.rows();
        box.BeginUpdate();
        box.SetRows(rows);
        box.EndUpdate();
        std::vector<int> tops{0};
        for (int r = 0; r < kCount; ++r)
            tops.push_back(tops.back() + static_cast<int>(rows->RowHeight(r)));
        if (c.added > 0) {
            box.AddNode(1, std::make_shared<int>(-1), TSelectMode::selCanBeSelected)->ItemHeight = static_cast<float>(c.added);
            box.doItemsLayout();
            tops.push_back(tops.back() + c.added);
        }
        const int count = static_cast<int>(tops.size()) - 1;
        ASSERT_EQ(box.NodeCount(), count) << c.what;
        EXPECT_EQ(box.verticalScrollBar()->maximum(), tops.back() - box.viewport()->height()) << c.what;
        for (const int r : {0, 1, 50, 51, kCount / 2, count - 1}) {
            box.scrollTo(box.model()->index(r, 0), QAbstractItemView::PositionAtTop);
            const QRect rect = box.visualRect(box.model()->index(r, 0));
            EXPECT_EQ(rect.top() + box.verticalScrollBar()->value(), tops[static_cast<size_t>(r)]) << c.what << " row " << r;
            EXPECT_EQ(rect.height(), tops[static_cast<size_t>(r) + 1] - tops[static_cast<size_t>(r)]) << c.what << " row " << r;
            EXPECT_EQ(box.indexAt(rect.center()).row(), r) << c.what << " row " << r;
        }
    }
}

// The list box paints its rows itself: exactly the rows in sight, each in its
// own place, the one under the pointer as hovered, when headers of another
// height mix in and the view is scrolled to a position inside a row.
TEST(VirtualListBox, PaintsTheRowsInSightInTheirPlacesAndTheHoveredOne)
{
    struct TPainted {
        int row;
        QRect rect;
        bool hovered;
    };
    class TRecorder : public QStyledItemDelegate {
    public:
        using QStyledItemDelegate::QStyledItemDelegate;
        void paint(QPainter*, const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            painted.push_back({index.row(), option.rect, (option.state & QStyle::State_MouseOver) != 0});
        }
        mutable std::vector<TPainted> painted;
    };
    constexpr int kCount = 1000;
    const auto header = [](int r) { return r % 50 == 0; };
    TvgVirtualListBox box;
    auto* recorder = new TRecorder(&box);
    box.setItemDelegate(recorder);
    box.resize(300, 400);
    box.show();
    box.BeginUpdate();
    box.SetRows(std::make_shared<TRowSource>(kCount, header));
    box.EndUpdate();
    const auto top = [&](int row) { return (row + 49) / 50 * 20 + (row - (row + 49) / 50) * 60; };
    // Painted once the window is on its screen.
    qxtest::waitFor([&] {
        box.viewport()->repaint();
        return !recorder->painted.empty();
    }, 10000);
    ASSERT_EQ(box.verticalScrollBar()->maximum(), top(kCount) - box.viewport()->height());

    for (const int position : {0, 2990, top(kCount) - box.viewport()->height()}) {
        SCOPED_TRACE(position);
        box.verticalScrollBar()->setValue(position);
        // The pointer rests in the middle of the view.
        const QPoint pointer(150, 200);
        const int under = box.indexAt(pointer).row();
        ASSERT_GE(under, 0);
        EXPECT_LE(top(under) - position, pointer.y());
        EXPECT_GT(top(under + 1) - position, pointer.y());
        QHoverEvent hover(QEvent::HoverMove, pointer, box.viewport()->mapToGlobal(pointer), QPoint(0, 0));
        QApplication::sendEvent(box.viewport(), &hover);
        recorder->painted.clear();
        box.viewport()->repaint();

        std::vector<int> inSight;
        for (int r = 0; r < kCount; ++r) {
            if (top(r + 1) - position > 0 && top(r) - position < box.viewport()->height())
                inSight.push_back(r);
        }
        ASSERT_EQ(recorder->painted.size(), inSight.size());
        for (size_t i = 0; i < inSight.size(); ++i) {
            const TPainted& p = recorder->painted[i];
            const int r = inSight[i];
            EXPECT_EQ(p.row, r);
            EXPECT_EQ(p.rect, QRect(0, top(r) - position, box.viewport()->width(), top(r + 1) - top(r))) << "row " << r;
            EXPECT_EQ(p.rect, box.visualRect(box.model()->index(r, 0)));
            EXPECT_EQ(p.hovered, r == under) << "row " << r;
        }
    }
    // The pointer gone, no row is hovered.
    QHoverEvent leave(QEvent::HoverLeave, QPoint(-1, -1), QPoint(-1, -1), QPoint(150, 200));
    QApplication::sendEvent(box.viewport(), &leave);
    recorder->painted.clear();
    box.viewport()->repaint();
    ASSERT_FALSE(recorder->painted.empty());
    EXPECT_TRUE(std::none_of(recorder->painted.begin(), recorder->painted.end(), [](const TPainted& p) { return p.hovered; }));
}

// A rebuild (a sync bringing notes, a note moving in the order) must leave in
// place the row the user is looking at, even when rows arrive or leave above it.
TEST(VirtualListBox, ARebuildKeepsTheRowInSightWhereItStood)
{
    const auto noHeader = [](int) { return false; };
    struct Case {
        const char* what;
        int scrollTo;  // scroll position before the rebuild
        int selected;  // row selected and current, -1 for none
        int arrive;    // rows that arrive at the top
        int leave;     // row that leaves (before the arrivals), -1 for none
        int anchored;  // old row expected to stand where it stood, -1: the view stays at the top
    };
    const Case cases[] = {
        {"selected row in sight, rows arrive above", 600, 14, 7, -1, 14},
        {"selected row at the top of the list", 0, 0, 7, -1, 0},
        {"scrolled, nothing selected", 630, -1, 7, -1, 10},
        {"scrolled, the selection out of sight", 630, 2, 7, -1, 10},
        {"scrolled, the top row leaves", 600, -1, 3, 10, 11},
        {"at the top, nothing selected: new rows show", 0, -1, 7, -1, -1},
        {"at the top, the selected row leaves", 0, 3, 7, 3, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TvgVirtualListBox box;
        box.resize(300, 400);
        box.show();
        auto before = std::make_shared<TRowSource>(100, noHeader);
        box.BeginUpdate();
        box.SetRows(before);
        box.EndUpdate();
        if (c.selected >= 0)
            box.SetNodeIndex(c.selected);
        box.verticalScrollBar()->setValue(c.scrollTo);
        const int anchoredTop = c.anchored >= 0 ? box.visualRect(box.model()->index(c.anchored, 0)).top() : 0;

        // The same notes, some new ones first, one gone; the owner selects
        // the selected note again where it is now.
        auto after = std::make_shared<TRowSource>(0, noHeader);
        for (int i = 0; i < c.arrive; ++i)
            after->fObjects.push_back(std::make_shared<int>(1000 + i));
        for (int r = 0; r < 100; ++r) {
            if (r != c.leave)
                after->fObjects.push_back(before->fObjects[static_cast<size_t>(r)]);
        }
        box.BeginUpdate();
        box.SetRows(after);
        if (c.selected >= 0 && c.selected != c.leave)
            box.SetSelectMode(after->RowOfObject(before->fObjects[static_cast<size_t>(c.selected)].get()),
                              TSelectMode::selSelected);
        box.EndUpdate();

        if (c.anchored < 0) {
            EXPECT_EQ(box.verticalScrollBar()->value(), 0);
        } else {
            const int row = after->RowOfObject(before->fObjects[static_cast<size_t>(c.anchored)].get());
            EXPECT_EQ(box.visualRect(box.model()->index(row, 0)).top(), anchoredTop);
        }
    }
}
