/*
 * Exercises the tag box in two layers: TTagBoxModel's pure logic (parsing, caret moves, key
 * handling, button layout, click hit-testing, completion and row scrolling) is checked with plain
 * values, then TvgTagTextBoxController is driven with real key and mouse events so the model's
 * numbers are seen as widget geometry, pixels and signals. The rest covers the delayed search
 * helper on a line edit, the sync animation's frame strip and the shipped theme pictures, tree and
 * window helpers, detaching a window from its children before it is destroyed, and typed
 * enumeration of a list box's selected rows.
 */
#include "ui/busyindicator.h"
#include "ui/datamodule.h"
#include "ui/helpers.h"
#include "ui/helpersearch.h"
#include "ui/listboxselections.h"
#include "ui/syncanimation.h"
#include "ui/tagboxmodel.h"
#include "ui/tagtextbox.h"

#include "core/paths.h"
#include "testenv.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>

using namespace qx;

TEST(TagBoxModelTest, ParseAddRemoveAndJoin)
{
    // Worked example: the input splits at both the ASCII comma and the full-width "，", each piece
    // is trimmed, the empty pieces from ",," and the tail are dropped, and "A" is dropped as a
    // case-insensitive repeat of "a", leaving three tags in input order.
    EXPECT_EQ(TTagBoxModel::ParseTags(QStringLiteral(" a, b ,,A，工作 , ")), (QStringList{"a", "b", QStringLiteral("工作")}));
    TTagBoxModel m;
    // A blank tag is refused and leaves the count at 0; an accepted tag yields its index, with
    // surrounding blanks trimmed, as " one " shows in TagsText below.
    EXPECT_FALSE(m.AddTag(QStringLiteral("   ")));
    EXPECT_EQ(m.TagCount(), 0);
    EXPECT_EQ(m.AddTag(QStringLiteral(" one ")), 0);
    EXPECT_EQ(m.AddTag(QStringLiteral("two")), 1);
    // Duplicates are found ignoring case, so "ONE" is refused while "one" is held.
    EXPECT_FALSE(m.AddTag(QStringLiteral("ONE")));
    EXPECT_EQ(m.TagsText(), QStringLiteral("one,two"));
    // Appending keeps the caret at the end, which equals the tag count: two tags, caret 2.
    EXPECT_EQ(m.CaretTagIndex(), 2);
    // Caret index 1 is the slot between "one" and "two"; the new tag takes index 1 and the caret
    // moves on to 2.
    m.SetCaretTagIndex(1);
    EXPECT_EQ(m.AddTag(QStringLiteral("mid")), 1); // where the typing area stands, typing goes on after it
    EXPECT_EQ(m.TagsText(), QStringLiteral("one,mid,two"));
    EXPECT_EQ(m.CaretTagIndex(), 2);
    // SetTags replaces the list and puts the caret after the last tag, here 2 for "x,y".
    m.SetTags(QStringLiteral("x,y"));
    EXPECT_EQ(m.CaretTagIndex(), 2);
    m.ClearTags();
    EXPECT_EQ(m.TagsText(), QString());
    EXPECT_EQ(m.CaretTagIndex(), 0);
}

TEST(TagBoxModelTest, Keys)
{
    TTagBoxModel m;
    m.SetTags(QStringLiteral("a,b,c"));
    // Caret 2 stands between "b" and "c", so the tag before it is "b" at index 1; removing it
    // pulls the caret back to 1.
    m.SetCaretTagIndex(2);
    // Backspace on an empty box removes the tag before the typing area.
    auto r = m.KeyBackspace(QString());
    EXPECT_TRUE(r.TagsChanged);
    EXPECT_EQ(m.TagsText(), QStringLiteral("a,c"));
    EXPECT_EQ(m.CaretTagIndex(), 1);
    EXPECT_FALSE(m.KeyBackspace(QStringLiteral("x")).Consumed); // the text's own backspace

    // Each row starts a fresh model holding "a,c" with the caret at caret; text is what sits in
    // the typing area and cursor is the text cursor inside it, which is how the model tells a key
    // meant for the text from one meant for the tags.
    struct Case {
        const char* name;
        int caret;
        const char* text;
        int cursor;
        int key; // Qt key
        bool consumed, changed;
        int caretAfter;
        const char* tagsAfter;
    } cases[] = {
        {"enter makes a tag", 2, "new", 3, Qt::Key_Return, true, true, 3, "a,c,new"},
        {"enter with blanks makes none", 2, "   ", 3, Qt::Key_Return, true, false, 2, "a,c"},
        {"left at start moves before the tag", 2, "", 0, Qt::Key_Left, true, false, 1, "a,c"},
        {"left at the first place does nothing", 0, "", 0, Qt::Key_Left, false, false, 0, "a,c"},
        {"left inside the text is the text's", 2, "xy", 1, Qt::Key_Left, false, false, 2, "a,c"},
        {"left with text at 0 makes the tag first", 2, "xy", 0, Qt::Key_Left, true, true, 2, "a,c,xy"},
        {"right on empty moves after the tag", 0, "", 0, Qt::Key_Right, true, false, 1, "a,c"},
        {"right at the end stays", 2, "", 0, Qt::Key_Right, true, false, 2, "a,c"},
        {"right at text end before a tag makes it", 1, "q", 1, Qt::Key_Right, true, true, 2, "a,q,c"},
        {"right inside the text is the text's", 1, "qq", 1, Qt::Key_Right, false, false, 1, "a,c"},
    };
    // A new model per row keeps one row's changes out of the next.
    for (const Case& c : cases) {
        TTagBoxModel k;
        k.SetTags(QStringLiteral("a,c"));
        k.SetCaretTagIndex(c.caret);
        const QString text = QString::fromUtf8(c.text);
        TTagBoxModel::TKeyResult res;
        // Every key other than Return and Left goes to KeyRight, so the table holds only these
        // three keys.
        if (c.key == Qt::Key_Return)
            res = k.KeyEnter(text);
        else if (c.key == Qt::Key_Left)
            res = k.KeyLeft(text, c.cursor);
        else
            res = k.KeyRight(text, c.cursor);
        // Consumed means the model took the key and the text must not act on it; TagsChanged means
        // the tag list now differs.
        EXPECT_EQ(res.Consumed, c.consumed) << c.name;
        EXPECT_EQ(res.TagsChanged, c.changed) << c.name;
        EXPECT_EQ(k.CaretTagIndex(), c.caretAfter) << c.name;
        EXPECT_EQ(k.TagsText(), QString::fromUtf8(c.tagsAfter)) << c.name;
    }
}

TEST(TagBoxModelTest, LayoutClicksAndCompletion)
{
    TTagBoxModel m;
    m.SetTags(QStringLiteral("aa,bbb,c"));
    // Button widths in pixels; the expected positions below show a 4-pixel gap after each button.
    const QList<int> widths{30, 40, 20};
    m.SetCaretTagIndex(0);
    // With the caret at 0 the typing area starts at 1, before all buttons.
    EXPECT_EQ(m.TypingLeft(widths), 1);
    m.SetCaretTagIndex(2);
    // Worked: a leading 1, then the first two buttons with their gaps, 30+4 and 40+4, gives 79.
    EXPECT_EQ(m.TypingLeft(widths), 1 + 34 + 44);
    // Without a typing area each button starts where the previous one ended plus 4: 0, then
    // 30+4=34, then 34+40+4=78.
    EXPECT_EQ(m.ButtonPositions(widths, false, 0), (QList<int>{0, 34, 78}));
    // With a 25-wide typing area at caret 2, the button at the caret, index 2, moves right by 37
    // while the ones before it stay.
    EXPECT_EQ(m.ButtonPositions(widths, true, 25), (QList<int>{0, 34, 78 + 37}));
    TTagBoxModel empty;
    // An empty model gives an offset of 3, not the 1 seen with tags.
    EXPECT_EQ(empty.TypingLeft({}), 3);

    const QList<int> positions = m.ButtonPositions(widths, false, 0);
    // A click maps to the slot after the tag it hits: x 5 is in the first button (0 to 30), caret
    // 1; x 40 is in the second (34 to 74), caret 2; x 500 is past all buttons, the end, 3.
    EXPECT_EQ(m.CaretIndexAt(5, positions, widths), 1);
    EXPECT_EQ(m.CaretIndexAt(40, positions, widths), 2);
    EXPECT_EQ(m.CaretIndexAt(500, positions, widths), 3);

    const QStringList known{QStringLiteral("工作"), QStringLiteral("工作计划"), "Travel", "trip", "aa"};
    // Completion matches by prefix; a CJK prefix works like a Latin one.
    EXPECT_EQ(m.Complete(QStringLiteral("工"), known), (QStringList{QStringLiteral("工作"), QStringLiteral("工作计划")}));
    // The match ignores case: "TR" finds "Travel" and "trip", in the order of the known list.
    EXPECT_EQ(m.Complete(QStringLiteral("TR"), known), (QStringList{"Travel", "trip"}));
    // "aa" matches "a" but is already a tag of this model, so it is left out.
    EXPECT_EQ(m.Complete(QStringLiteral("a"), known), QStringList()); // already held
    EXPECT_EQ(m.Complete(QStringLiteral("  "), known), QStringList());
    // The optional last argument caps the count of suggestions, keeping the first in list order.
    EXPECT_EQ(m.Complete(QStringLiteral("t"), known, 1), QStringList{"Travel"});
}

TEST(TagBoxModelTest, RowScrollsOnlyAsFarAsTheTypingAreaNeeds)
{
    // Typing area [left, right] in a box 100 wide over content 300 wide.
    const struct {
        // Each row: the typing area's left and right, the content width, the current offset, and
        // the offset expected back for a 100-wide view.
        int left, right, content, current, expected;
    } cases[] = {
        {10, 30, 300, 0, 0},      // in view: stays
        {250, 280, 300, 0, 180},  // right of the box: scrolls just enough
        {250, 280, 300, 200, 200}, // already in view when scrolled
        {20, 40, 300, 150, 20},   // left of the box: scrolls back
        {290, 310, 300, 0, 200},  // never past the content's end
        {10, 30, 80, 40, 0},      // content that fits never scrolls
    };
    // Worked: 250-280 at offset 0 passes the right edge, so the offset becomes 280-100=180;
    // 290-310 would need 210 but is held at 300-100=200; 20-40 at offset 150 lies left of the
    // view, so the offset drops to its left edge, 20.
    for (const auto& c : cases)
        EXPECT_EQ(TTagBoxModel::ScrollOffset(c.left, c.right, c.content, 100, c.current), c.expected)
            << c.left << "-" << c.right << " from " << c.current;
}

TEST(TagTextBoxTest, EveryTagOfAFullBoxCanBeSeenAndReached)
{
    // Six tags, two of them long CJK names, cannot all fit in 240 pixels, so the row must scroll
    // for the checks below to mean anything.
    TvgTagTextBoxController box;
    box.resize(240, 26);
    box.show();
    box.SetTags(QStringLiteral("alpha, beta, 第七个标签, 很长很长的一个标签名字, gamma, delta"));
    box.TextContent()->setFocus();
    QTest::keyClicks(box.TextContent(), QStringLiteral("the last one"));
    // Only the horizontal extent is checked, as the tags stand in one row that scrolls sideways.
    const auto inBox = [&](const QRect& r) { return r.left() >= 0 && r.right() <= box.width(); };
    EXPECT_TRUE(inBox(box.TextContent()->geometry())) << "typing at the end of a full row";
    QTest::keyClick(box.TextContent(), Qt::Key_Return);
    // The typed text became the seventh tag, with the caret after it.
    ASSERT_EQ(box.TagButtonCount(), 7);
    EXPECT_TRUE(inBox(box.TagButtons()[6]->geometry())) << "the tag just made";
    EXPECT_TRUE(inBox(box.TextContent()->geometry()));

    // Walking left to the first tag and back: the typing area and the tags
    // beside it are always whole in the box.
    QList<bool> seen(7, false);
    // After each step the typing area and the tags on both sides of the caret must be whole in
    // view; seen records each tag that was ever whole in view, to prove no tag is out of reach.
    const auto check = [&](const char* way) {
        const int caret = box.Model().CaretTagIndex();
        EXPECT_TRUE(inBox(box.TextContent()->geometry())) << way << " caret " << caret;
        for (const int i : {caret - 1, caret}) {
            if (i < 0 || i >= 7)
                continue;
            EXPECT_TRUE(inBox(box.TagButtons()[i]->geometry())) << way << " caret " << caret << " tag " << i;
        }
        for (int i = 0; i < 7; ++i)
            seen[i] = seen[i] || inBox(box.TagButtons()[i]->geometry());
    };
    // Seven Left presses walk the caret from 7 to 0, one slot each, because the typing area is
    // empty.
    for (int step = 0; step < 7; ++step) {
        QTest::keyClick(box.TextContent(), Qt::Key_Left);
        check("left");
    }
    EXPECT_EQ(box.Model().CaretTagIndex(), 0);
    EXPECT_EQ(seen, QList<bool>(7, true));
    // A click on the first tag puts the typing area after it.
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.TagButtons()[0]->geometry().center());
    EXPECT_EQ(box.Model().CaretTagIndex(), 1);
    for (int step = 0; step < 6; ++step) {
        QTest::keyClick(box.TextContent(), Qt::Key_Right);
        check("right");
    }
    EXPECT_EQ(box.Model().CaretTagIndex(), 7);
    // The stored text joins tags with a bare comma; the blanks after the commas in SetTags are
    // gone.
    EXPECT_EQ(box.Tags(), QStringLiteral("alpha,beta,第七个标签,很长很长的一个标签名字,gamma,delta,the last one"));
}

// A row scrolled either way cuts the tag at its end inside the border: the
// border is drawn whole all round (red), whatever stands beneath it (blue tags).
TEST(TagTextBoxTest, AScrolledRowIsCutInsideTheBorder)
{
    // The style sheet paints the border red and the tag buttons blue, so any other colour on the
    // outer pixel ring means something was drawn over the border.
    TvgTagTextBoxController box;
    box.setStyleSheet(QStringLiteral("QFrame#tagTextBox { background: #ffffff; border: 1px solid #ff0000; }"
                                     "QLabel#btnTagStyle { background: #0000ff; }"));
    box.resize(150, 26);
    box.show();
    // Six tags do not fit 150 pixels and the caret ends after the last one, so the row starts
    // scrolled with tags cut on the left, which the ASSERT below confirms.
    box.SetTags(QStringLiteral("alpha, beta, gamma, delta, epsilon, zeta"));
    box.TextContent()->setFocus();
    // Grabs the box and counts pixels on all four outer edges that are not pure red.
    const auto borderIsWhole = [&](const char* state) {
        const QImage shot = box.grab().toImage();
        const int w = shot.width();
        const int h = shot.height();
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            wrong += (shot.pixelColor(0, y) != QColor(Qt::red)) + (shot.pixelColor(w - 1, y) != QColor(Qt::red));
        for (int x = 0; x < w; ++x)
            wrong += (shot.pixelColor(x, 0) != QColor(Qt::red)) + (shot.pixelColor(x, h - 1) != QColor(Qt::red));
        EXPECT_EQ(wrong, 0) << state;
        // A tag does stand across an edge of the row.
        const QList<QLabel*> tags = box.TagButtons();
        // Without a tag crossing an edge of its row the border check would prove nothing; the row
        // is each button's parent widget, whose width bounds it.
        const bool cut = std::any_of(tags.begin(), tags.end(), [](QLabel* b) {
            return b->geometry().left() < 0 || b->geometry().right() >= b->parentWidget()->width();
        });
        EXPECT_TRUE(cut) << state;
    };
    ASSERT_GT(box.ScrollOffset(), 0);
    borderIsWhole("typing at the end, the first tags cut on the left");
    // Three Left presses move the caret among the tags, so tags can be cut on both ends.
    for (int step = 0; step < 3; ++step)
        QTest::keyClick(box.TextContent(), Qt::Key_Left);
    borderIsWhole("typing among the tags, tags cut on both sides");
}

TEST(TagTextBoxTest, TypingMakesTagsAndRaisesTheUpdate)
{
    TvgTagTextBoxController box;
    box.resize(300, 26);
    box.show();
    // Counts OnUpdateTag emissions; the steps below raise one per change of the tag list.
    QSignalSpy updates(&box, &TvgTagTextBoxController::OnUpdateTag);
    QTest::keyClicks(box.TextContent(), QStringLiteral("   "));
    QTest::keyClick(box.TextContent(), Qt::Key_Return);
    // Enter on blank text makes no tag and raises no update.
    EXPECT_EQ(updates.count(), 0);
    // The blanks stay in the typing area after the refused Enter, so they are cleared before real
    // text.
    box.TextContent()->clear();
    QTest::keyClicks(box.TextContent(), QStringLiteral("work"));
    QTest::keyClick(box.TextContent(), Qt::Key_Return);
    // A typed comma ends a tag just as Enter does.
    QTest::keyClicks(box.TextContent(), QStringLiteral("trip,"));
    EXPECT_EQ(box.Tags(), QStringLiteral("work,trip"));
    EXPECT_EQ(updates.count(), 2);
    EXPECT_EQ(box.TagButtonCount(), 2);
    ASSERT_EQ(box.TagButtons().size(), 2);
    // Buttons carry the object name that the style sheet in the border test targets.
    EXPECT_EQ(box.TagButtons()[0]->objectName(), QStringLiteral("btnTagStyle"));
    EXPECT_LT(box.TagButtons()[0]->x(), box.TagButtons()[1]->x());
    // The typing area lies after the last button, since the caret is at the end.
    EXPECT_GE(box.TextContent()->x(), box.TagButtons()[1]->geometry().right());
    // Backspace in an empty typing area removes the tag before the caret, "trip", counting as a
    // third change.
    QTest::keyClick(box.TextContent(), Qt::Key_Backspace);
    EXPECT_EQ(box.Tags(), QStringLiteral("work"));
    EXPECT_EQ(updates.count(), 3);
    // ClearTags removes the buttons along with the tags.
    box.ClearTags();
    EXPECT_EQ(box.TagButtonCount(), 0);
}

TEST(SearchBoxTest, SearchStartsOnce350msAfterTheLastKey)
{
    QLineEdit edit;
    edit.show();
    auto* helper = new TSearchTextBoxHelper(&edit);
    QSignalSpy started(helper, &TSearchTextBoxHelper::SearchStarted);
    // The search waits 350 ms after the last key; the steps below measure that wait.
    EXPECT_EQ(helper->DelayTimer().interval(), 350);
    QTest::keyClicks(&edit, QStringLiteral("a"));
    // Any key starts the delay timer.
    EXPECT_TRUE(helper->DelayTimer().isActive());
    // A second key while the first wait runs starts the wait again. The first
    // wait runs down with no event handled, so its timer cannot fire before
    // the second key however long this thread is kept off the processor;
    // there is no signal to wait for, only the clock.
    for (int left = helper->DelayTimer().remainingTime(); left > 150; left = helper->DelayTimer().remainingTime())
        QThread::msleep(static_cast<unsigned long>(left - 150));
    // No search started while the first wait was still running.
    EXPECT_EQ(started.count(), 0);
    // Started before the key, so that it measures no less than the wait
    // the key starts.
    QElapsedTimer sinceB;
    sinceB.start();
    QTest::keyClicks(&edit, QStringLiteral("b"));
    // A wait started again has nearly all of its 350 ms left, less what
    // passed since the key; the first one had at most 150 left.
    const int left = helper->DelayTimer().remainingTime();
    EXPECT_GT(left + sinceB.elapsed(), 250) << left;
    ASSERT_TRUE(started.wait(60000));
    // The search fires no sooner than a full wait after the second key, and only once.
    EXPECT_GE(sinceB.elapsed(), 350);
    EXPECT_EQ(started.count(), 1);
    EXPECT_FALSE(helper->DelayTimer().isActive());
    // After the search ran, the keyword is held and the clear button shows.
    EXPECT_TRUE(helper->HasSearchKeyword());
    EXPECT_TRUE(helper->ClearButton()->isVisible());

    helper->SetIsSearching(true);
    EXPECT_TRUE(helper->SearchIndicator()->isVisible());
    // Esc empties the box and, with no keyword, hides both the clear button and the indicator,
    // even though searching was set on.
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_FALSE(helper->ClearButton()->isVisible());
    EXPECT_FALSE(helper->SearchIndicator()->isVisible()); // no keyword, no indicator

    // "cd" starts a new wait, so CleanUp is seen to stop a running timer as well as empty the box
    // and end searching.
    QTest::keyClicks(&edit, QStringLiteral("cd"));
    helper->CleanUp();
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_FALSE(helper->DelayTimer().isActive());
    EXPECT_FALSE(helper->IsSearching());
}

TEST(SyncAnimationTest, SixteenFramesThenTheFirstAgain)
{
    // A strip of 16 frames, each a different grey.
    QPixmap strip(16 * 36, 36);
    {
        QPainter p(&strip);
        for (int i = 0; i < 16; ++i)
            p.fillRect(i * 36, 0, 36, 36, QColor(i * 16, i * 16, i * 16));
    }
    QWidget holder;
    auto* image = new QLabel(&holder);
    image->setObjectName(QStringLiteral("imgSync"));
    TSyncAnimation animation(&holder);
    // The property name addresses the pixmap of the child named imgSync under the animation's
    // parent, holder.
    animation.SetPropertyName(QStringLiteral("imgSync.pixmap"));
    animation.SetAnimationBitmap(strip);
    animation.SetAnimationCount(16);
    std::vector<int> shown;
    // Seventeen steps: the first shows frame 0 and the seventeenth wraps from 15 back to 0.
    for (int i = 0; i < 17; ++i) {
        animation.Step();
        shown.push_back(animation.Index());
        const QImage frame = image->pixmap().toImage();
        ASSERT_EQ(frame.size(), QSize(36, 36));
        // The centre pixel, (18,18), must carry the grey of the frame the index names, proving the
        // right 36x36 slice was cut from the strip.
        EXPECT_EQ(frame.pixelColor(18, 18), QColor(animation.Index() * 16, animation.Index() * 16, animation.Index() * 16));
    }
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown[15], 15);
    EXPECT_EQ(shown[16], 0);

    TSyncAnimation nothing;
    nothing.SetAnimationBitmap(strip);
    nothing.Step(); // no parent, no property: nothing happens
    EXPECT_EQ(nothing.Index(), -1);
}

TEST(SyncAnimationTest, TheShippedStripHasSixteenFramesOf36)
{
    TDataModuleNote module;
    // Pictures are read from the Themes folder beside the program, for each of the two themes.
    module.SetThemesFolder(GetProgramFolder() + QStringLiteral("Themes/"));
    for (const char* theme : {"Blue", "default"}) {
        module.SetTheme(QString::fromLatin1(theme));
        const QPixmap strip = module.Picture(QStringLiteral("bmpSync_Animation"));
        // 16 frames of 36 pixels side by side, 576 by 36: the layout the animation test above
        // relies on.
        EXPECT_EQ(strip.size(), QSize(16 * 36, 36)) << theme;
        for (const char* name : {"bmpWindow_Close", "bmpWindow_Max_hover", "bmpWindow_Restore_active", "bmpWindow_Min", "bmpCaption_Logo"})
            EXPECT_FALSE(module.Picture(QString::fromLatin1(name)).isNull()) << theme << " " << name;
    }
}

TEST(HelpersTest, FreeTreeItemsAndTopMost)
{
    QTreeWidget tree;
    auto* a = new QTreeWidgetItem(&tree, {"a"});
    new QTreeWidgetItem(a, {"a1"});
    new QTreeWidgetItem(new QTreeWidgetItem(a, {"a2"}), {"a2x"});
    new QTreeWidgetItem(&tree, {"b"});
    // Freeing an item's children frees the nested ones too; a itself is left, with no children.
    FreeTreeViewItems(a);
    EXPECT_EQ(a->childCount(), 0);
    // Applied to the tree it removes every top-level item, a and b alike.
    FreeTreeViewItems(&tree);
    EXPECT_EQ(tree.topLevelItemCount(), 0);

    QWidget w;
    w.show();
    // Changing window flags in Qt hides a shown widget, so the visibility check below shows the
    // helper shows it again.
    SetWindowTopMost(&w, true);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w.isVisible());
    SetWindowTopMost(&w, false);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowStaysOnTopHint);
    // The icon comes from the file name alone; no file of that name is made.
    EXPECT_FALSE(GetFileIcon(QStringLiteral("report.pdf")).isNull());
}

// A window being destroyed: freeing its children moves the focus out of the
// edit box, whose end of editing must reach neither the half-gone window nor
// a search helper looking at the half-gone box.
TEST(HelpersTest, AWindowBeingDestroyedHearsNothingFromItsChildren)
{
    int heard = 0;
    auto* window = new QWidget;
    auto* edit = new QLineEdit(window);
    new TSearchTextBoxHelper(edit);
    // Both connections use window as their context and count any signal that reaches it.
    QObject::connect(edit, &QLineEdit::editingFinished, window, [&] { ++heard; });
    QObject::connect(qApp, &QApplication::focusChanged, window, [&] { ++heard; });
    window->show();
    window->activateWindow();
    edit->setFocus();
    ASSERT_TRUE(qxtest::waitFor([&] { return edit->hasFocus(); }));
    // Giving the edit focus already fired focusChanged; only signals during the teardown must
    // count.
    heard = 0;
    // DetachFromChildren precedes the delete; together they must let no signal through while the
    // children are freed.
    DetachFromChildren(window);
    delete window;
    EXPECT_EQ(heard, 0);
}

TEST(ListBoxSelectionsTest, YieldsTheSelectedRowsOfTheKind)
{
    struct TThing {
        QString name;
    };
    using TThingPtr = std::shared_ptr<TThing>;
    QStandardItemModel model;
    for (int i = 0; i < 5; ++i) {
        // Five rows; row 2 holds a string in the user role instead of a TThing pointer, as a
        // header row would.
        auto* item = new QStandardItem(QString::number(i));
        if (i != 2)
            item->setData(QVariant::fromValue(std::make_shared<TThing>(TThing{QStringLiteral("t%1").arg(i)})), Qt::UserRole);
        else
            item->setData(QStringLiteral("a header"), Qt::UserRole);
        model.appendRow(item);
    }
    TvgListBox list;
    list.setModel(&model);
    list.SetMultiSelect(true);
    auto names = [&] {
        QStringList out;
        // The selection range yields only selected rows whose user data holds a TThingPtr.
        for (const TThingPtr& t : TVgListBoxSelections<TThing>(&list))
            out << t->name;
        return out;
    };
    EXPECT_EQ(names(), QStringList());
    // On an empty selection the first MoveNext already reports the end.
    auto e = TVgListBoxSelections<TThing>(&list).GetEnumerator();
    EXPECT_FALSE(e.MoveNext());

    list.SetRowSelected(4, true);
    list.SetRowSelected(2, true);
    list.SetRowSelected(1, true);
    // Rows come in row order, not in the order they were selected, and row 2 is skipped because it
    // holds no TThing.
    EXPECT_EQ(names(), (QStringList{"t1", "t4"}));
}
