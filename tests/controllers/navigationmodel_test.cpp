/*
 * Tests TNavigationModel against a note store fixture. They cover its fixed items, category and
 * tag subtrees, count texts, how it follows live store changes, selection after removal,
 * navigation paths, in-place rename, batched updates and detaching. SetUp builds a three-level
 * category tree with three tagged or untagged notes, saves it, then binds the model. Every test
 * starts from that state, and TearDown unbinds the model before the store is torn down. The
 * helpers read child texts, the count role and the comparer order through the model's public index
 * API only.
 */
#include "controllers/navigationmodel.h"

#include "model/comparers.h"
#include "model/tags.h"
#include "accountstorefixture.h"

#include <QSignalSpy>

using namespace qx;

namespace {

// Fixture whose SetUp tree is 工作 > Projects > alpha under the private root, giving category depth
// for count roll-ups and multi-segment paths.
class NavigationModelTest : public qxtest::StoreFixture {
protected:
    void SetUp() override
    {
        // The base SetUp must run first, because newCategory and newNote need the store it
        // creates.
        StoreFixture::SetUp();
        work = newCategory(QStringLiteral("工作"), store->PrivateCategories());
        projects = newCategory(QStringLiteral("Projects"), work);
        alpha = newCategory(QStringLiteral("alpha"), projects);
        // n1 carries two tags and n2 one, so "blue" has two notes and "红" one; n3 in priv() has no
        // tags.
        newNote(QStringLiteral("n1"), work, QStringLiteral("红, blue"));
        newNote(QStringLiteral("n2"), alpha, QStringLiteral("blue"));
        newNote(QStringLiteral("n3"), priv());
        // The tree is saved before the model is bound, so binding sees it already in the store.
        store->SaveChanges();
        model.SetNoteStore(store.get());
    }
    void TearDown() override
    {
        // Unbinding before the base TearDown detaches the model while the store it points to still
        // exists.
        model.SetNoteStore(nullptr);
        StoreFixture::TearDown();
    }

    QStringList childTexts(const QModelIndex& parent) const
    {
        QStringList out;
        // rowCount is read on each pass; column 0 display text is collected in row order.
        for (int r = 0; r < model.rowCount(parent); ++r)
            out << model.index(r, 0, parent).data().toString();
        return out;
    }
    // The count role yields texts such as "(3)", or an empty string for headers like tviMyNote.
    QString countText(const QModelIndex& i) const { return i.data(TNavigationModel::CountTextRole).toString(); }
    QModelIndex named(const char* name) const { return model.IndexOfName(QString::fromLatin1(name)); }
    QModelIndex of(const TCategoryPtr& c) const { return model.IndexOfCategory(c.get()); }
    // Returns true when each adjacent pair compares <= 0 under CategoryComparer; zero or one row
    // is trivially sorted.
    bool sortedByComparer(const QModelIndex& parent) const
    {
        for (int r = 1; r < model.rowCount(parent); ++r) {
            const TCategoryPtr a = model.CategoryOf(model.index(r - 1, 0, parent));
            const TCategoryPtr b = model.CategoryOf(model.index(r, 0, parent));
            if (TQxComparers::CategoryComparer()(*a, *b) > 0)
                return false;
        }
        return true;
    }

    TCategoryPtr work, projects, alpha;
    // The model is default-constructed with no store, and is bound only at the end of SetUp.
    TNavigationModel model;
};

} // namespace

TEST_F(NavigationModelTest, FixedItemsCategoriesTagsAndCounts)
{
    EXPECT_EQ(childTexts({}), (QStringList{"笔记", "标签", "筛选"}));
    EXPECT_EQ(childTexts(named("tviMyNote")), (QStringList{"所有笔记", "已加星标", "私人笔记", "共享笔记", "回收站"}));
    EXPECT_EQ(childTexts(named("tviFilters")), (QStringList{"加密笔记", "包含附件", "包含图片", "包含超链接"}));
    // Default category first, then names without regard to case.
    EXPECT_EQ(childTexts(named("tviPrivateNotes")), (QStringList{"默认分类", "工作"}));
    EXPECT_EQ(childTexts(of(work)), (QStringList{"Projects"}));
    EXPECT_EQ(childTexts(of(projects)), (QStringList{"alpha"}));
    EXPECT_EQ(childTexts(named("tviSharedNotes")), (QStringList{"默认分类"}));
    EXPECT_EQ(childTexts(named("tviTags")), (QStringList{"blue", "红"}));

    // Three notes in total; work shows 2 because its count includes n2 from its descendant alpha.
    EXPECT_EQ(countText(named("tviRecentNotes")), "(3)");
    EXPECT_EQ(countText(named("tviPrivateNotes")), "(3)");
    EXPECT_EQ(countText(of(work)), "(2)"); // its own note and alpha's
    EXPECT_EQ(countText(of(alpha)), "(1)");
    EXPECT_EQ(countText(model.IndexOfTag(store->TagManager().FindTag("blue"))), "(2)");
    EXPECT_EQ(countText(named("tviTrash")), "(0)");
    EXPECT_TRUE(countText(named("tviMyNote")).isEmpty());

    // Headers are never selected; default and virtual categories are not renamed.
    EXPECT_FALSE(model.flags(named("tviTags")) & Qt::ItemIsSelectable);
    // Trash and other leaf items stay selectable, unlike the tviTags header.
    EXPECT_TRUE(model.flags(named("tviTrash")) & Qt::ItemIsSelectable);
    EXPECT_TRUE(model.flags(of(work)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(of(priv())) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(named("tviPrivateNotes")) & Qt::ItemIsEditable);
}

TEST_F(NavigationModelTest, FollowsTheStoreLive)
{
    // Any dataChanged emitted while the store changes counts as a count refresh.
    QSignalSpy counts(&model, &QAbstractItemModel::dataChanged);
    // A new note: the counts of its category, its ancestors and the lists follow.
    newNote(QStringLiteral("n4"), alpha);
    store->SaveChanges();
    EXPECT_EQ(countText(of(alpha)), "(2)");
    EXPECT_EQ(countText(of(work)), "(3)");
    EXPECT_EQ(countText(named("tviRecentNotes")), "(4)");
    EXPECT_GT(counts.count(), 0);

    // New category appears at its sorted place; rename moves it.
    const TCategoryPtr b = newCategory(QStringLiteral("b-cat"), store->PrivateCategories());
    store->SaveChanges();
    EXPECT_TRUE(childTexts(named("tviPrivateNotes")).contains("b-cat"));
    EXPECT_TRUE(sortedByComparer(named("tviPrivateNotes")));
    // Renaming to "zz" re-sorts the item, while the default category stays first.
    b->Access().Rename(QStringLiteral("zz"));
    store->SaveChanges();
    EXPECT_EQ(of(b).data().toString(), "zz");
    EXPECT_TRUE(sortedByComparer(named("tviPrivateNotes")));
    EXPECT_EQ(childTexts(named("tviPrivateNotes")).first(), "默认分类");

    // Moved below another category.
    const QPersistentModelIndex moved = of(b);
    b->Access().MoveTo(work);
    // The moved category is marked modified so SaveChanges picks up the move.
    b->Modified();
    store->SaveChanges();
    EXPECT_EQ(of(b).parent(), of(work));
    EXPECT_TRUE(moved.isValid());
    EXPECT_EQ(childTexts(of(work)), (QStringList{"Projects", "zz"}));

    // Deleted: the item and its subtree go.
    work->Access().Delete();
    store->SaveChanges();
    EXPECT_FALSE(of(work).isValid());
    EXPECT_FALSE(of(alpha).isValid());
    EXPECT_EQ(childTexts(named("tviPrivateNotes")), (QStringList{"默认分类"}));
    EXPECT_EQ(countText(named("tviTrash")), "(3)");

    // A tag added at run time gets its item.
    const TNotePtr n3 = store->RecentNotes().GetNotes()[0];
    n3->SetTags(QStringLiteral("新"));
    store->SaveChanges();
    EXPECT_TRUE(model.IndexOfTag(store->TagManager().FindTag("新")).isValid());
}

TEST_F(NavigationModelTest, TagsComeAndGoWithTheirNotes)
{
    // No SaveChanges here; the tag item appears as soon as the note is tagged.
    const TNotePtr n = newNote(QStringLiteral("t"), priv(), QStringLiteral("only"));
    TTagNoteListSource* only = store->TagManager().FindTag("only");
    ASSERT_TRUE(only);
    EXPECT_TRUE(model.IndexOfTag(only).isValid());
    EXPECT_EQ(childTexts(named("tviTags")), (QStringList{"blue", "only", "红"}));
    // The selection sits on "only", which sorts between "blue" and "红", so its removal exercises
    // the next-neighbour choice.
    model.Select(model.IndexOfTag(only));
    n->SetTags(QString());
    EXPECT_EQ(childTexts(named("tviTags")), (QStringList{"blue", "红"}));
    // The selection moved to the neighbour before the item went.
    EXPECT_EQ(model.Selected().data().toString(), "红");
}

TEST_F(NavigationModelTest, SelectionAfterRemovalNextPreviousParent)
{
    const TCategoryPtr a = newCategory(QStringLiteral("a1"), projects);
    store->SaveChanges();
    // projects has alpha and a1 (sorted: a1, alpha).
    ASSERT_EQ(childTexts(of(projects)), (QStringList{"a1", "alpha"}));
    // Order of preference: the next sibling, else the previous sibling, else the parent. A
    // top-level header yields an invalid index.
    EXPECT_EQ(model.ItemToSelectAfterRemoval(of(a)), of(alpha));        // next sibling
    EXPECT_EQ(model.ItemToSelectAfterRemoval(of(alpha)), of(a));        // last child: previous
    EXPECT_EQ(model.ItemToSelectAfterRemoval(of(projects)), of(work));  // only child: parent
    EXPECT_FALSE(model.ItemToSelectAfterRemoval(named("tviMyNote")).isValid());

    // Deleting the selected alpha moves the selection to a1. Deleting a1, now the only child,
    // moves it to projects.
    model.Select(of(alpha));
    alpha->Access().Delete();
    store->SaveChanges();
    EXPECT_EQ(model.Selected(), of(a));
    a->Access().Delete();
    store->SaveChanges();
    EXPECT_EQ(model.Selected(), of(projects));
}

TEST_F(NavigationModelTest, NavigationPathWrittenAndRead)
{
    // Paths join "n:" named items with dots, tags follow as "t:<name>", and categories follow a
    // "|" as a "c:<id>" chain from the private root.
    EXPECT_EQ(model.NavigationPath(named("tviRecentNotes")), "n:tviMyNote.n:tviRecentNotes");
    EXPECT_EQ(model.NavigationPath(named("tviIncludeImages")), "n:tviFilters.n:tviIncludeImages");
    EXPECT_EQ(model.NavigationPath(model.IndexOfTag(store->TagManager().FindTag("blue"))), "n:tviTags.t:blue");
    const QString alphaPath = model.NavigationPath(of(alpha));
    EXPECT_EQ(alphaPath, QStringLiteral("n:tviMyNote.n:tviPrivateNotes|c:%1.c:%2.c:%3.c:%4")
                             .arg(store->PrivateCategories()->GetID())
                             .arg(work->GetID())
                             .arg(projects->GetID())
                             .arg(alpha->GetID()));

    const QString root = QStringLiteral("n:tviMyNote.n:tviPrivateNotes|c:%1").arg(store->PrivateCategories()->GetID());
    // Lookup matches names case-insensitively after trimming and tags exactly. It skips empty
    // segments and stops at the deepest item found, so an unknown id 999999 under work yields
    // work. A first segment that matches nothing yields an invalid index.
    struct Case {
        QString path;
        QModelIndex expected;
    } cases[] = {
        {"n:tviMyNote.n:tviRecentNotes", named("tviRecentNotes")},
        {"  n:tvimynote.n:TVITRASH  ", named("tviTrash")},           // names without regard to case
        {"n:tviTags.t:blue", model.IndexOfTag(store->TagManager().FindTag("blue"))},
        {"n:tviTags.t:BLUE", named("tviTags")},                       // tags exactly
        {alphaPath, of(alpha)},
        {root + ".c:" + QString::number(work->GetID()) + ".c:999999", of(work)}, // gone: deepest match
        {"n:tviMyNote..n:tviImportant", named("tviImportant")},      // empty segments skipped
        {"c:5", QModelIndex()},                                       // no item to look below
        {"", QModelIndex()},
        {"n:nothing.n:tviRecentNotes", QModelIndex()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.FindItemByNavigationPath(c.path), c.expected) << c.path.toStdString();

    // Restored after a restart of the store.
    model.SetNoteStore(nullptr);
    // Category ids survive the reopen, so the same path string still resolves to alpha.
    reopen();
    model.SetNoteStore(store.get());
    const QModelIndex again = model.FindItemByNavigationPath(alphaPath);
    ASSERT_TRUE(again.isValid());
    EXPECT_EQ(again.data().toString(), "alpha");
}

TEST_F(NavigationModelTest, TagNamesWithDotsSurviveThePath)
{
    // A dot inside a tag name must not split the "t:" segment when the path is read back.
    newNote(QStringLiteral("v"), priv(), QStringLiteral("v1.2"));
    TTagNoteListSource* tag = store->TagManager().FindTag("v1.2");
    const QString path = model.NavigationPath(model.IndexOfTag(tag));
    EXPECT_EQ(path, "n:tviTags.t:v1.2");
    EXPECT_EQ(model.FindItemByNavigationPath(path), model.IndexOfTag(tag));
}

TEST_F(NavigationModelTest, InPlaceRenameSavesOrIgnores)
{
    QSignalSpy renamed(&model, &TNavigationModel::categoryRenamed);
    // The cases run in order on the same category, so each expected name is whatever the previous
    // accepted case left. Texts of fewer than two characters are refused, and "123…24" is cut to
    // 20 characters.
    struct Case {
        QString text;
        bool taken;
        QString name;
    } cases[] = {
        {"x", false, "工作"},                                         // one character: ignored
        {"", false, "工作"},
        {"日志", true, "日志"},
        {"123456789012345678901234", true, "12345678901234567890"}, // at most 20
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model.setData(of(work), c.text), c.taken) << c.text.toStdString();
        EXPECT_EQ(work->GetName(), c.name);
        EXPECT_EQ(of(work).data().toString(), c.name);
    }
    // Only the two accepted cases emit categoryRenamed.
    EXPECT_EQ(renamed.count(), 2);
    EXPECT_FALSE(model.setData(of(priv()), "别的")); // default category is read-only
    // Saved: a fresh store has the name.
    model.SetNoteStore(nullptr);
    // The id is read before reopening, to find the category in the fresh store.
    const std::int64_t id = work->GetID();
    reopen();
    EXPECT_EQ(store->FindCategory(id)->GetName(), "12345678901234567890");
}

TEST_F(NavigationModelTest, BatchOfStoreChangesShowsCountsOnce)
{
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Invoking the store's update events directly opens a batch; the model must hold back
    // dataChanged until the end event.
    store->OnBeginUpdate().Invoke(nullptr);
    for (int i = 0; i < 20; ++i)
        newNote(QStringLiteral("b%1").arg(i), alpha);
    EXPECT_EQ(changed.count(), 0);
    store->OnEndUpdate().Invoke(nullptr);
    EXPECT_GT(changed.count(), 0);
    // 21 = n2 from SetUp plus the 20 notes added in the batch.
    EXPECT_EQ(countText(of(alpha)), "(21)");
}

TEST_F(NavigationModelTest, DetachedFromTheStoreShowsOnlyFixedItems)
{
    model.SetNoteStore(nullptr);
    // Once detached, only the fixed items remain: no categories, no tags, and zero counts.
    EXPECT_EQ(model.rowCount(named("tviPrivateNotes")), 0);
    EXPECT_EQ(model.rowCount(named("tviTags")), 0);
    EXPECT_EQ(countText(named("tviRecentNotes")), "(0)");
    EXPECT_FALSE(model.NoteListSourceOf(named("tviRecentNotes")));
    // No handler of the model is left on the store.
    newNote(QStringLiteral("late"), priv(), QStringLiteral("x1"));
    store->SaveChanges();
}
