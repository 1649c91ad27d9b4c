// Scrolling the note list: a page of a 100,000-note list is painted in about
// the time of the same page of a 100-note list (only rows in sight cost
// anything), and scrolling the long list end to end creates no widget per row.

#include "controllers/notelistrows.h"
#include "model/models.h"
#include "ratio_reporter.h"
#include "ui/notelistdelegate.h"
#include "ui/virtuallistbox.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <cstdlib>
#include <memory>

using namespace qx;

namespace {

// Counts the rows it paints.
class TCountingDelegate : public TNoteListDelegate {
public:
    using TNoteListDelegate::TNoteListDelegate;
    // Counts each call before painting, so a page's total shows how many rows were actually drawn.
    // The counter is mutable because paint is const.
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override
    {
        ++Painted;
        TNoteListDelegate::paint(p, o, i);
    }
    mutable long Painted = 0;
};

struct List {
    // The box is declared before the delegate, so it already exists when the delegate is made with
    // box.get() as its parent. The box then owns and deletes the delegate.
    std::unique_ptr<TvgVirtualListBox> box = std::make_unique<TvgVirtualListBox>();
    TCountingDelegate* delegate = new TCountingDelegate(box.get());
    QImage target{320, 600, QImage::Format_ARGB32_Premultiplied};

    // A group header goes before every 50 notes, all sharing one group item: 100 notes give 2
    // headers and 102 rows, 100,000 give 2,000 headers. processEvents lets the show and resize
    // settle before measuring.
    explicit List(int notes)
    {
        box->setItemDelegate(delegate);
        box->resize(320, 600);
        box->show();
        auto group = std::make_shared<TNoteListGroupItem>();
        group->GroupName = QStringLiteral("本月");
        box->BeginUpdate();
        const QDateTime t = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < notes; ++i) {
            if (i % 50 == 0) {
                auto* h = box->AddNode(nlrGroup, group, TSelectMode::selCannotBeSelected);
                h->ItemHeight = kNoteListGroupRowHeight;
                h->ResourceName = kGroupRowStyle;
            }
            auto n = std::make_shared<TNote>();
            n->SetName(QStringLiteral("会议记录 %1 quarterly review").arg(i));
            n->SetUpdatedTime(t);
            // Notes 0, 7, 14 and so on are starred, so starred and plain rows mix on each page.
            n->SetIsStarred(i % 7 == 0);
            auto* node = box->AddNode(nlrNote, n, TSelectMode::selCanBeSelected);
            node->ItemHeight = kNoteListNoteRowHeight;
            node->ResourceName = kNoteRowStyle;
        }
        box->EndUpdate();
        QApplication::processEvents();
    }

    // Scrolls one page on (wrapping at the end) and paints the view.
    void paintNextPage()
    {
        QScrollBar* bar = box->verticalScrollBar();
        // Moves by one viewport height. A value past the maximum wraps to the top, so any number
        // of iterations keeps painting real pages.
        const int next = bar->value() + box->viewport()->height();
        bar->setValue(next > bar->maximum() ? 0 : next);
        // The image is cleared each time so a page never shows the previous one's pixels.
        target.fill(Qt::white);
        QPainter p(&target);
        box->viewport()->render(&p);
    }
};

void paintPages(benchmark::State& state, int notes)
{
    List list(notes);
    // The widget count is taken after construction, so new_widgets counts only widgets made while
    // painting.
    const auto widgetsBefore = list.box->findChildren<QWidget*>().size();
    list.delegate->Painted = 0;
    long pages = 0;
    for (auto _ : state) {
        list.paintNextPage();
        ++pages;
    }
    // For example, 36 rows painted over 3 pages give 12. max(1, pages) avoids dividing by zero
    // when no iteration ran.
    state.counters["rows_per_page"] = double(list.delegate->Painted) / double(std::max(1L, pages));
    state.counters["new_widgets"] = double(list.box->findChildren<QWidget*>().size() - widgetsBefore);
}

void BM_PaintPage100(benchmark::State& state)
{
    paintPages(state, 100);
}

void BM_PaintPage100k(benchmark::State& state)
{
    paintPages(state, 100000);
}

// End to end once through the long list: widgets before and after.
void BM_ScrollEndToEnd100k(benchmark::State& state)
{
    List list(100000);
    const auto before = list.box->findChildren<QWidget*>().size();
    QScrollBar* bar = list.box->verticalScrollBar();
    long pages = 0;
    for (auto _ : state) {
        bar->setValue(0);
        // Steps of 50 viewport heights render every 50th page from the top to the maximum, so one
        // pass covers the whole range.
        for (int v = 0; v <= bar->maximum(); v += list.box->viewport()->height() * 50) {
            bar->setValue(v);
            QPainter p(&list.target);
            list.box->viewport()->render(&p);
            ++pages;
        }
    }
    state.counters["pages"] = double(pages);
    state.counters["widgets_before"] = double(before);
    state.counters["widgets_after"] = double(list.box->findChildren<QWidget*>().size());
}

} // namespace

BENCHMARK(BM_PaintPage100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PaintPage100k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollEndToEnd100k)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv)
{
    // Only when neither variable is set is the offscreen platform chosen, so the run needs no
    // display. It must be set before QApplication chooses its platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return qxbench::RunWithRatios(argc, argv, {{"BM_PaintPage100k", "BM_PaintPage100"}});
}
