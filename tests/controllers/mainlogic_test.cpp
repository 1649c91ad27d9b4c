/*
 * Tests for TMainControllerLogic, driven through fakes of the view, the note list, the user
 * session and the sync agent over a real store from StoreFixture. The fixture builds a category
 * "work" with a child "sub", each holding one tagged note, saves them and attaches the fakes
 * before InitializeData. Several tests then detach with InitializeData(nullptr), call reopen() and
 * re-read the store, to prove that a change was saved. Separate plain tests cover the status-text
 * helpers, the timer set, the refresh series and the threaded update checker.
 */
#include "controllers/mainlogic.h"

#include "model/baselogic.h"
#include "model/settingsinifile.h"
#include "model/tags.h"
#include "accountstorefixture.h"
#include "sync/syncbase.h"

#include <QSignalSpy>
#include <QThread>
#include <QTimeZone>

#include <thread>

using namespace qx;

namespace {

// The windows, as far as the controller talks to them.
class TRecordingView : public IMainView {
public:
    bool TreeHasFocus() const override { return treeFocus; }
    bool ShiftDown() const override { return shift; }
    // Counts each confirmation, remembers its texts and returns the scripted answer, writing the
    // scripted tick into dontAskAgain as the dialog would.
    bool Confirm(const QString& title, const QString& message, bool& dontAskAgain) override
    {
        ++confirms;
        lastTitle = title;
        lastMessage = message;
        dontAskAgain = tickDontAsk;
        return answerOk;
    }
    // Snapshots AutoSync at the moment the in-place edit starts, so a test can see that it was
    // switched off during the edit.
    void EditCategoryInPlace(const QModelIndex& i) override { edited = i; autoSyncWhileEditing = UserSettings().AutoSync; }
    void ShowNoteStatus(const TNoteStatusTexts& t) override { status = t; }
    void ClearNoteStatus() override { status = {}; }
    void EditNote(const TNotePtr& n) override { editing = n; }
    TNotePtr EditingNote() const override { return editing; }
    void SetClipboardText(const QString& t) override { clipboard = t; }
    void ShowSyncStatus(const TSyncStatusView& v) override { sync = v; }
    void SetSyncStatusLine(const QString& t) override { statusLine = t; }
    bool IsMainWindowVisible() const override { return visible; }
    void HideMainWindow() override { visible = false; }
    void ShowBookmarks(const std::vector<TBookmarkButton>& b) override { bookmarks = b; }

    // Defaults give a visible window with the tree focused, Shift up, and a dialog that answers OK
    // without the don't-ask-again box ticked.
    bool treeFocus = true, shift = false, answerOk = true, tickDontAsk = false, visible = true;
    bool autoSyncWhileEditing = true;
    int confirms = 0;
    QString lastTitle, lastMessage, clipboard, statusLine;
    QPersistentModelIndex edited;
    TNoteStatusTexts status;
    TNotePtr editing;
    TSyncStatusView sync;
    std::vector<TBookmarkButton> bookmarks;
};

// The note list, bound to the source the tree selects: one row per note.
class TSourceList : public IMainNoteList {
public:
    // Rebinding drops the selection and counts the bind, like a real list that reloads its rows.
    void InitializeNoteListSource(const std::shared_ptr<INoteListSource>& s) override
    {
        source = s;
        selected.clear();
        ++binds;
    }
    void SelectAll() override { selected = RowNotes(); }
    void ClearSelection() override { selected.clear(); }
    void FocusNote(const TNotePtr& n) override { selected = {n}; }
    void SelectNote(const TNotePtr& n) override { selected = {n}; }
    std::vector<TNotePtr> SelectedNotes() const override { return selected; }
    // Rows are read fresh from the bound source on every call, so notes added to the store after
    // binding show up without a rebind.
    std::vector<TNotePtr> RowNotes() const override { return source ? source->GetNotes().ToVector() : std::vector<TNotePtr>{}; }
    int RowCount() const override { return static_cast<int>(RowNotes().size()); }
    // As the list does it: the tag leaves every listed note, nothing saved.
    void DeleteTag(const QString& tag) override
    {
        for (const TNotePtr& n : RowNotes()) {
            QStringList tags = ParseTags(n->GetTags());
            tags.removeOne(tag);
            n->SetTags(JoinTags(tags));
            n->Modified();
        }
        // The source is dropped, so the list is empty until the controller binds it again.
        source.reset();
    }
    void RefreshUI() override { ++refreshes; }
    // BeginUpdate and EndUpdate share one counter; a value of 0 afterwards means the calls were
    // balanced.
    void BeginUpdate() override { ++updates; }
    void EndUpdate() override { --updates; }

    std::shared_ptr<INoteListSource> source;
    std::vector<TNotePtr> selected;
    int binds = 0, refreshes = 0, updates = 0;
};

class TCountingSession : public TBaseUserSession {
public:
    void CheckAutoSync() override { ++autoSyncChecks; }
    void Sync() override { ++syncs; }
    int autoSyncChecks = 0, syncs = 0;
};

// A sync agent whose status and statistics the test sets.
class TScriptedAgent : public TSyncAgentBase {
public:
    // The statistics are written before SetSyncStatus, so anything that reacts to the status
    // change reads the new finish time, error and success flag.
    void Finish(TSyncStatus status, const QDateTime& finish, const QString& errorClass = {},
                const QString& message = {}, bool successful = true)
    {
        fSyncStatistics.FinishTime = finish;
        fSyncStatistics.ErrorClass = errorClass;
        fSyncStatistics.ErrorMessage = message;
        fSyncStatistics.IsSuccessful = successful;
        SetSyncStatus(status);
    }
    void Retry() { SyncRetryNeeded(); }

protected:
    void DoSync() override {}
};

class MainLogicTest : public qxtest::StoreFixture {
protected:
    void SetUp() override
    {
        // w1 sits in work with the tags "keep" and "drop", and w2 sits in sub with only "drop".
        // Selecting work lists both notes, and deleting "drop" leaves "keep" behind.
        StoreFixture::SetUp();
        work = newCategory(QStringLiteral("工作"), store->PrivateCategories());
        sub = newCategory(QStringLiteral("子类"), work);
        newNote(QStringLiteral("w1"), work, QStringLiteral("keep, drop"));
        newNote(QStringLiteral("w2"), sub, QStringLiteral("drop"));
        store->SaveChanges();
        // The view, the list and the session are attached before InitializeData, because the first
        // selection already talks to them.
        logic.SetView(&view);
        logic.SetNoteList(&list);
        logic.SetSession(&session);
        logic.InitializeData(store.get());
    }
    void TearDown() override
    {
        // Detaching the sync manager and the data before the fixture's own TearDown keeps the
        // logic from holding the store or the agent while they are torn down.
        logic.InitializeSyncManager(nullptr);
        logic.InitializeData(nullptr);
        StoreFixture::TearDown();
    }
    // Selects a category through the navigation model, the same path a click in the tree takes.
    void select(const TCategoryPtr& c) { logic.Navigation().Select(logic.Navigation().IndexOfCategory(c.get())); }
    void selectNamed(const char* name) { logic.Navigation().Select(logic.Navigation().IndexOfName(name)); }

    TCategoryPtr work, sub;
    TRecordingView view;
    TSourceList list;
    TCountingSession session;
    // Declared before the logic: TearDown detaches it while it still lives.
    TScriptedAgent agent;
    TMainControllerLogic logic;
};

} // namespace

TEST_F(MainLogicTest, SelectingAnItemBindsTheListAndStoresThePath)
{
    select(work);
    ASSERT_TRUE(list.source);
    // work's listing covers its subtree: w1 directly and w2 through sub.
    EXPECT_EQ(list.RowCount(), 2); // the category's subtree
    // Selecting stores the navigation path in SystemSettings().LastCategory; names are joined with
    // dots, each prefixed with "n:".
    EXPECT_EQ(SystemSettings().LastCategory, logic.Navigation().NavigationPath(logic.Navigation().Selected()));
    selectNamed("tviRecentNotes");
    EXPECT_EQ(SystemSettings().LastCategory, "n:tviMyNote.n:tviRecentNotes");
    EXPECT_EQ(list.RowCount(), 2);

    // The next start restores the selection.
    select(sub);
    const QString path = SystemSettings().LastCategory;
    // The logic lets go of the store before reopen() replaces it, then binds to the fresh one,
    // which must restore the stored path.
    logic.InitializeData(nullptr);
    reopen();
    logic.InitializeData(store.get());
    EXPECT_EQ(logic.Navigation().NavigationPath(logic.Navigation().Selected()), path);
    EXPECT_EQ(logic.SelectedCategory()->GetName(), "子类");
}

TEST_F(MainLogicTest, NewNotePlacement)
{
    struct Case {
        const char* what;
        // Each row selects something and says which category the new note must land in.
        std::function<void()> selectIt;
        std::function<TCategoryPtr()> expected;
    } cases[] = {
        {"nothing selected", [&] { logic.Navigation().Select({}); }, [&] { return priv(); }},
        {"a category", [&] { select(sub); }, [&] { return sub; }},
        {"the private root takes no notes", [&] { selectNamed("tviPrivateNotes"); }, [&] { return priv(); }},
        {"a tag", [&] { selectNamed("tviTrash"); }, [&] { return priv(); }},
    };
    for (const Case& c : cases) {
        c.selectIt();
        const TNotePtr note = logic.NewNote();
        ASSERT_TRUE(note) << c.what;
        EXPECT_EQ(note->GetName(), "无标题") << c.what;
        EXPECT_EQ(note->GetCategory(), c.expected()) << c.what;
        // The new note is opened in the editor, selected in the list and given its status texts; a
        // new note's size reads as 0 KB.
        EXPECT_EQ(view.editing, note) << c.what;
        EXPECT_EQ(list.SelectedNotes(), std::vector<TNotePtr>{note}) << c.what;
        EXPECT_TRUE(view.status.Created.startsWith("创建时间 ")) << c.what;
        EXPECT_EQ(view.status.Size, "大小 0 KB") << c.what;
    }
    // Saved at once.
    const int count = store->RecentNotes().GetNotes().Count();
    logic.InitializeData(nullptr);
    reopen();
    EXPECT_EQ(store->RecentNotes().GetNotes().Count(), count);
}

TEST_F(MainLogicTest, NewCategoryPlacementAndInPlaceEditWithoutAutoSync)
{
    UserSettings().AutoSync = true;
    struct Case {
        const char* what;
        std::function<void()> selectIt;
        std::function<TCategoryPtr()> parent;
    } cases[] = {
        {"nothing selected: private root", [&] { logic.Navigation().Select({}); }, [&] { return store->PrivateCategories(); }},
        {"top category", [&] { select(work); }, [&] { return work; }},
        {"second level takes none: its parent", [&] { select(sub); }, [&] { return work; }},
        {"shared root", [&] { selectNamed("tviSharedNotes"); }, [&] { return store->PublicCategories(); }},
        {"trash: private root", [&] { selectNamed("tviTrash"); }, [&] { return store->PrivateCategories(); }},
    };
    for (const Case& c : cases) {
        c.selectIt();
        const TCategoryPtr made = logic.NewCategory();
        ASSERT_TRUE(made) << c.what;
        EXPECT_EQ(made->GetName(), "分类") << c.what;
        EXPECT_EQ(made->GetParent(), c.parent()) << c.what;
        // The in-place edit is started on the new category's own index, and the new category also
        // becomes the selection.
        EXPECT_EQ(view.edited, logic.Navigation().IndexOfCategory(made.get())) << c.what;
        EXPECT_EQ(logic.SelectedCategory(), made) << c.what;
        EXPECT_FALSE(view.autoSyncWhileEditing) << c.what;
    }
    EXPECT_TRUE(UserSettings().AutoSync);
}

TEST_F(MainLogicTest, DeleteCategoryAsksUnlessSwitchedOff)
{
    UserSettings().ConfirmOnDeletingCategory = true;
    // Cancelled: nothing happens.
    select(sub);
    view.answerOk = false;
    // Execute returns true when the command ran, even though the user cancelled and nothing was
    // deleted.
    EXPECT_TRUE(logic.Execute(TMainCommand::DeleteCategory));
    EXPECT_EQ(view.confirms, 1);
    EXPECT_EQ(view.lastTitle, "删除分类");
    EXPECT_EQ(view.lastMessage, "您确认要彻底删除该分类吗？\r\n\r\n注意：该操作无法撤销。");
    EXPECT_FALSE(sub->GetIsDeleted());

    // OK with "不再提醒" ticked: deleted, the notes are in the trash, the
    // setting is off and saved, the parent takes the selection.
    view.answerOk = true;
    view.tickDontAsk = true;
    logic.Execute(TMainCommand::DeleteCategory);
    EXPECT_TRUE(sub->GetIsDeleted());
    EXPECT_EQ(logic.SelectedCategory(), work);
    // Only w2 was in sub, so exactly one note is now in the trash.
    EXPECT_EQ(store->Trash().GetNotes().Count(), 1);
    EXPECT_FALSE(UserSettings().ConfirmOnDeletingCategory);
    // A deletion triggers one auto-sync check through the session.
    EXPECT_EQ(session.autoSyncChecks, 1);
    // Reloading the user settings shows that the switched-off confirmation was saved, not just
    // changed in memory.
    EXPECT_FALSE(resetUserSettings().ConfirmOnDeletingCategory);

    // Switched off: no question.
    logic.Execute(TMainCommand::DeleteCategory);
    // The count stays at 2, so this deletion asked nothing; work goes and w1 joins w2 in the
    // trash.
    EXPECT_EQ(view.confirms, 2);
    EXPECT_TRUE(work->GetIsDeleted());
    EXPECT_EQ(store->Trash().GetNotes().Count(), 2);
    EXPECT_EQ(logic.SelectedCategory(), priv()); // the previous sibling

    // Not without the tree's focus, and never a default category.
    view.treeFocus = false;
    // Without tree focus the command is disabled and Execute returns false.
    EXPECT_FALSE(logic.Execute(TMainCommand::DeleteCategory));
    view.treeFocus = true;
    // priv() is selected now; as a default category it cannot be deleted, whatever the focus.
    EXPECT_FALSE(logic.Execute(TMainCommand::DeleteCategory));
    EXPECT_FALSE(priv()->GetIsDeleted());
}

TEST_F(MainLogicTest, RestoreAllAndTrashRules)
{
    // Moves both fixture notes to the trash, so RestoreAll has something to bring back.
    for (const TNotePtr& n : store->RecentNotes().GetNotes().ToVector())
        n->Access().Delete();
    store->SaveChanges();
    select(work);
    EXPECT_FALSE(logic.IsEnabled(TMainCommand::RestoreAll));
    selectNamed("tviTrash");
    EXPECT_TRUE(logic.IsEnabled(TMainCommand::RestoreAll));
    EXPECT_TRUE(logic.IsEnabled(TMainCommand::EmptyTrash));
    EXPECT_TRUE(logic.Execute(TMainCommand::RestoreAll));
    // RestoreAll wraps its work in BeginUpdate/EndUpdate; the counter back at 0 shows that each
    // Begin was matched.
    EXPECT_EQ(list.updates, 0); // balanced
    EXPECT_TRUE(store->Trash().GetNotes().IsEmpty());
    EXPECT_FALSE(logic.IsEnabled(TMainCommand::RestoreAll));
    EXPECT_FALSE(logic.IsEnabled(TMainCommand::EmptyTrash));
    logic.InitializeData(nullptr);
    reopen();
    EXPECT_TRUE(store->Trash().GetNotes().IsEmpty());
    // After reopening, both notes are back in the lists and the trash is still empty, so the
    // restore was saved.
    EXPECT_EQ(store->RecentNotes().GetNotes().Count(), 2);
}

TEST_F(MainLogicTest, DeletingATagIsSaved)
{
    // The "drop" tag lists w1 and w2, the two notes TSourceList::DeleteTag will edit.
    logic.Navigation().Select(logic.Navigation().IndexOfTag(store->TagManager().FindTag("drop")));
    ASSERT_EQ(list.RowCount(), 2);
    EXPECT_TRUE(logic.Execute(TMainCommand::DeleteTag));
    // The fake list only edits the notes in memory; that the tag is still gone after reopen shows
    // the logic saved the change itself.
    EXPECT_FALSE(store->TagManager().FindTag("drop"));
    logic.InitializeData(nullptr);
    reopen();
    EXPECT_FALSE(store->TagManager().FindTag("drop"));
    // w1 still carries "keep", so that tag survives.
    EXPECT_TRUE(store->TagManager().FindTag("keep"));
}

TEST_F(MainLogicTest, CopyUrlOfASharedCategory)
{
    // The URL builder is global; the test sets its own builder, and isNote = false gives the "c"
    // segment seen in the clipboard text.
    SetPublicUrlBuilder([](bool isNote, const QString& user, const QString& remote) {
        return QStringLiteral("https://notes.example/%1/%2/%3").arg(isNote ? "n" : "c", user, remote);
    });
    const TCategoryPtr shared = store->GetDefaultPublicCategory();
    select(shared);
    // Copying needs a remote ID, so a public category that has not been uploaded yet leaves the
    // command disabled.
    EXPECT_FALSE(logic.IsEnabled(TMainCommand::CopyCategoryUrl)); // not uploaded yet
    shared->SetRemoteID(QStringLiteral("R9"));
    EXPECT_TRUE(logic.Execute(TMainCommand::CopyCategoryUrl));
    EXPECT_EQ(view.clipboard, "https://notes.example/c/u1/R9");
    // Resetting the global builder keeps it from leaking into later tests.
    SetPublicUrlBuilder(nullptr);
}

TEST_F(MainLogicTest, DraggingOntoTheTree)
{
    const TCategoryPtr other = newCategory(QStringLiteral("其他"), store->PrivateCategories());
    store->SaveChanges();
    auto& nav = logic.Navigation();
    const TNotePtr w1 = work->Notes().First();
    struct Case {
        const char* what;
        bool category;
        QModelIndex target;
        bool allowed;
    } cases[] = {
        {"category onto a top category", true, nav.IndexOfCategory(other.get()), false}, // work has a child
        {"category onto its own child", true, nav.IndexOfCategory(sub.get()), false},
        {"category onto the private root", true, nav.IndexOfName("tviPrivateNotes"), true},
        {"category onto the trash", true, nav.IndexOfName("tviTrash"), true},
        {"category onto a tag", true, nav.IndexOfName("tviRecentNotes"), false},
        {"note onto a category", false, nav.IndexOfCategory(other.get()), true},
        {"note onto the shared root", false, nav.IndexOfName("tviSharedNotes"), false},
        {"note onto the trash", false, nav.IndexOfName("tviTrash"), true},
        {"note onto starred", false, nav.IndexOfName("tviImportant"), false},
    };
    for (const Case& c : cases) {
        const bool ok = c.category ? logic.CanDropCategory(work, c.target) : logic.CanDropNotes({w1}, c.target);
        EXPECT_EQ(ok, c.allowed) << c.what;
    }
    logic.DropNotes({w1}, nav.IndexOfCategory(other.get()));
    EXPECT_EQ(w1->GetCategory(), other);
    // sub has no children, so it may become a child of another top category; the tree index moves
    // along with it.
    logic.DropCategory(sub, nav.IndexOfCategory(other.get()));
    EXPECT_EQ(sub->GetParent(), other);
    EXPECT_EQ(nav.IndexOfCategory(sub.get()).parent(), nav.IndexOfCategory(other.get()));
    logic.InitializeData(nullptr);
    // The IDs are read before reopen(), so the notes and categories can be found again in the
    // reopened store.
    const std::int64_t subId = sub->GetID(), otherId = other->GetID(), noteId = w1->GetID();
    reopen();
    EXPECT_EQ(store->FindCategory(subId)->GetParent()->GetID(), otherId);
    EXPECT_EQ(store->FindNote(noteId)->GetCategory()->GetID(), otherId);
}

TEST_F(MainLogicTest, SyncStatusReachesTheWindow)
{
    // Once attached, every status change of the agent is pushed to the view as hint, animation and
    // status line.
    logic.InitializeSyncManager(&agent);
    agent.SetSyncStatus(Synchronizing);
    EXPECT_TRUE(view.sync.Animate);
    EXPECT_EQ(view.sync.Hint, "正在同步...");
    EXPECT_EQ(view.statusLine, "同步中");
    const QDateTime finish = QDateTime::currentDateTime();
    agent.Finish(syncFinished, finish);
    EXPECT_FALSE(view.sync.Animate);
    EXPECT_TRUE(view.sync.Hint.startsWith("数据同步成功。\r\n同步完成时间: " + finish.toString("HH:mm:ss") + "，少于"));
    EXPECT_EQ(view.statusLine, "最后同步于 " + finish.toString("HH:mm:ss"));
    // A finished sync refreshes the note list once.
    EXPECT_EQ(list.refreshes, 1);
    // Detached: the buttons are back to ready, later changes go nowhere.
    logic.InitializeSyncManager(nullptr);
    EXPECT_EQ(view.sync.Hint, "点击开始同步");
    // After detaching, status changes no longer reach the view, so the animation stays off.
    agent.SetSyncStatus(Synchronizing);
    EXPECT_FALSE(view.sync.Animate);
}

TEST(SyncStatusTextTest, HintsAndStatusLine)
{
    // Only the time of day of this timestamp appears in the texts below.
    const QDateTime t = QDateTime::fromString("2026-03-01T10:20:30", Qt::ISODate);
    struct Case {
        const char* what;
        TSyncStatus status;
        std::int64_t elapsed;
        bool ok;
        QString errorClass, message;
        bool incomplete;
        QString hint, bitmap, line;
    } cases[] = {
        {"ready", syncReady, 0, false, {}, {}, false, "点击开始同步", {}, "准备同步"},
        {"90 s success", syncFinished, 90000, true, {}, {}, false,
         "数据同步成功。\r\n同步完成时间: 10:20:30，少于2分钟", "bmp_status_syncok", "最后同步于 10:20:30"},
        {"0.2 min", syncFinished, 12000, true, {}, {}, false, "数据同步成功。\r\n同步完成时间: 10:20:30，少于1分钟",
         "bmp_status_syncok", "最后同步于 10:20:30"},
        {"error", syncError, 60000, false, "ESyncInvalidAuthToken", "登录已过期", false,
         "同步异常。登录已过期\r\n同步完成时间: 10:20:30，少于1分钟", "bmp_status_syncerror", "同步未完成 10:20:30"},
        {"items left for later", syncFinished, 61000, true, {}, {}, true,
         "部分内容未能同步，稍后将自动重试。\r\n同步完成时间: 10:20:30，少于2分钟", "bmp_status_syncerror",
         "同步未完成 10:20:30"},
        {"unsuccessful without a class", syncFinished, 1000, false, {}, {}, false,
         "数据同步成功。\r\n同步完成时间: 10:20:30，少于1分钟", "bmp_status_syncerror", "同步未完成 10:20:30"},
    };
    for (const Case& c : cases) {
        const TSyncStatusView v = SyncStatusView(c.status, t, c.elapsed, c.ok, c.errorClass, c.message, c.incomplete);
        EXPECT_EQ(v.Hint, c.hint) << c.what;
        EXPECT_EQ(v.StatusBitmap, c.bitmap) << c.what;
        EXPECT_EQ(SyncStatusLineText(c.status, t, c.ok, c.incomplete), c.line) << c.what;
    }
}

TEST(NoteStatusTextTest, SizesRoundHalfToEven)
{
    struct Case {
        std::int64_t bytes, kb;
    } cases[] = {{0, 0}, {499, 0}, {500, 0}, {501, 1}, {1500, 2}, {2500, 2}, {2501, 3}, {123456, 123}};
    for (const Case& c : cases)
        EXPECT_EQ(RoundKiloBytes(c.bytes), c.kb) << c.bytes;
    TNote note;
    note.SetCreatedTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4)));
    note.SetUpdatedTime(QDateTime(QDate(2026, 11, 12), QTime(13, 14)));
    note.SetContentSize(2500);
    // The times are formatted as year/month/day hours:minutes with zero padding, and 2500 bytes
    // show as 2 KB by the rounding above.
    const TNoteStatusTexts t = NoteStatusTexts(note);
    EXPECT_EQ(t.Created, "创建时间 2026/01/02 03:04");
    EXPECT_EQ(t.Updated, "更新时间 2026/11/12 13:14");
    EXPECT_EQ(t.Size, "大小 2 KB");
}

TEST_F(MainLogicTest, FirstStartSelectsAllNotesOpensTheRememberedNoteAndStartsTheStatus)
{
    TNotePtr second;
    for (int i = 0; i < 3; ++i)
        second = newNote(QStringLiteral("x%1").arg(i), priv());
    store->SaveChanges();
    // A path that matches no item leaves nothing selected after InitializeData, so the first-start
    // tick must choose.
    SystemSettings().LastCategory = "n:nothing";
    // The remembered note is stored as its numeric ID in text form.
    SystemSettings().LastNote = QString::number(second->GetID());
    logic.InitializeData(store.get());
    EXPECT_TRUE(logic.Timers().FirstStart.isActive());
    EXPECT_FALSE(logic.Navigation().Selected().isValid());
    // The tick falls back to the all-notes list and opens the remembered note there.
    logic.FirstStartTick();
    EXPECT_EQ(logic.Navigation().NameOf(logic.Navigation().Selected()), "tviRecentNotes");
    EXPECT_EQ(view.editing, second);
    EXPECT_EQ(list.SelectedNotes(), std::vector<TNotePtr>{second});
    // The first-start timer stops once more than two rows are listed and one is selected; the
    // status timer takes over.
    EXPECT_FALSE(logic.Timers().FirstStart.isActive()); // more than 2 rows, one selected
    EXPECT_TRUE(logic.Timers().Status.isActive());

    // A remembered note that is not listed: the first row opens.
    view.editing.reset();
    // This ID matches no note in sub, so the tick opens sub's first row instead.
    SystemSettings().LastNote = QStringLiteral("424242");
    select(sub);
    logic.FirstStartTick();
    EXPECT_EQ(view.editing, sub->Notes().First());
}

// A note whose page did not finish loading (a crafted note that keeps the
// editor busy) is remembered across starts and never opened by itself, as
// the remembered note nor as the first row.
TEST_F(MainLogicTest, FirstStartNeverOpensANoteThatDidNotFinishLoading)
{
    std::vector<TNotePtr> notes;
    for (int i = 0; i < 3; ++i)
        notes.push_back(newNote(QStringLiteral("u%1").arg(i), priv()));
    store->SaveChanges();
    SystemSettings().LastCategory = "n:tviMyNote.n:tviRecentNotes";
    logic.InitializeData(store.get());
    logic.FirstStartTick();
    ASSERT_GE(list.RowNotes().size(), 3u);
    const TNotePtr first = list.RowNotes()[0];
    const TNotePtr hostile = list.RowNotes()[1];
    // Both the first row and the remembered note are marked as unfinished, so neither may open and
    // the tick moves on to the third row.
    SystemSettings().SetUnfinishedNote(first->GetID(), true);
    SystemSettings().SetUnfinishedNote(hostile->GetID(), true);
    SystemSettings().LastNote = QString::number(hostile->GetID());
    view.editing.reset();
    list.ClearSelection();
    // Selection and editor are cleared first, so this tick makes its choice afresh.
    logic.FirstStartTick();
    EXPECT_EQ(view.editing, list.RowNotes()[2]);

    // Once it loaded it is a note like any other.
    SystemSettings().SetUnfinishedNote(hostile->GetID(), false);
    SystemSettings().SetUnfinishedNote(first->GetID(), false);
    view.editing.reset();
    list.ClearSelection();
    logic.FirstStartTick();
    EXPECT_EQ(view.editing, hostile);
}

// A first download brings the rows in parts: the first start must not open
// whichever note came first and leave it selected in the middle of the list.
TEST_F(MainLogicTest, FirstStartOpensNoNoteWhileASyncBringsTheRows)
{
    SystemSettings().LastNote.clear();
    SystemSettings().LastCategory = "n:tviMyNote.n:tviRecentNotes";
    logic.InitializeSyncManager(&agent);
    logic.InitializeData(store.get());
    // The sync is running while the rows arrive, so the tick must open nothing and keep its timer
    // running.
    agent.SetSyncStatus(Synchronizing);
    for (int i = 0; i < 3; ++i)
        newNote(QStringLiteral("early %1").arg(i), priv());
    store->SaveChanges();
    logic.FirstStartTick();
    EXPECT_EQ(view.editing, nullptr);
    EXPECT_TRUE(list.SelectedNotes().empty());
    EXPECT_TRUE(logic.Timers().FirstStart.isActive());

    // After the sync finishes, the next tick opens the first row and stops the timer.
    agent.Finish(syncFinished, QDateTime::currentDateTime());
    logic.FirstStartTick();
    ASSERT_FALSE(list.RowNotes().empty());
    EXPECT_EQ(view.editing, list.RowNotes().front());
    EXPECT_EQ(list.SelectedNotes(), std::vector<TNotePtr>{list.RowNotes().front()});
    EXPECT_FALSE(logic.Timers().FirstStart.isActive());
}

TEST_F(MainLogicTest, BookmarksOfExistingNotesAndCategories)
{
    const TNotePtr note = work->Notes().First();
    {
        auto ini = store->_CreateCurrentUserSettingsIniFile();
        // Bookmarks are read from the per-user ini file: a count under "Bookmarks" and, for each
        // entry, a type (1 a note, 2 a category) and an ID.
        ini->WriteInteger("Bookmarks", "count", 4);
        ini->WriteInteger("Bookmark1", "type", 1);
        ini->WriteInteger("Bookmark1", "id", static_cast<int>(note->GetID()));
        ini->WriteInteger("Bookmark2", "type", 1);
        // An ID that matches nothing is not shown as a button.
        ini->WriteInteger("Bookmark2", "id", 999999); // gone
        ini->WriteInteger("Bookmark3", "type", 2);
        ini->WriteInteger("Bookmark3", "id", static_cast<int>(sub->GetID()));
        // Bookmark4 has no keys: type 0, kept but not shown.
    }
    logic.FirstStartTick();
    ASSERT_EQ(view.bookmarks.size(), 2u);
    EXPECT_EQ(view.bookmarks[0].Text, "w1");
    // The shown buttons are placed from left to right: the first at x 2, the next at x 112.
    EXPECT_EQ(view.bookmarks[0].X, 2);
    EXPECT_EQ(view.bookmarks[1].Text, "子类");
    EXPECT_EQ(view.bookmarks[1].X, 112);
    // The manager keeps all four entries, shown or not.
    EXPECT_EQ(GetBookMarkMgr().BookMarkCount(), 4);
    // Made once, not on every tick.
    view.bookmarks.clear();
    logic.FirstStartTick();
    // The bookmark buttons are made on the first tick only.
    EXPECT_TRUE(view.bookmarks.empty());
}

TEST_F(MainLogicTest, StatusTickWithoutUserHidesTheWindow)
{
    logic.InitializeSyncManager(&agent);
    const QDateTime finish = QDateTime::currentDateTime();
    agent.Finish(syncFinished, finish);
    view.statusLine.clear();
    // Each status tick rewrites the sync status line from the agent's last result.
    logic.StatusTick();
    EXPECT_EQ(view.statusLine, "最后同步于 " + finish.toString("HH:mm:ss"));
    // Fewer than 3 notes after a finished sync: the first-note hints are due.
    UserSettings().FirstNewNoteHint = 0;
    UserSettings().FirstNewNoteButtonHint = 0;
    logic.StatusTick();
    EXPECT_EQ(UserSettings().FirstNewNoteHint, 1);
    EXPECT_EQ(UserSettings().FirstNewNoteButtonHint, 2);
    // With no current user the status tick hides the main window; the user is restored afterwards
    // for the fixture's teardown.
    SetCurrentUser(nullptr);
    logic.StatusTick();
    EXPECT_FALSE(view.visible);
    SetCurrentUser(user);
}

TEST(MainTimersTest, Intervals)
{
    TMainTimers t;
    struct Case {
        const char* name;
        // A reference to each timer, so its interval, single-shot flag and idle state are read
        // straight from TMainTimers.
        QTimer& timer;
        int interval;
        bool singleShot;
    } cases[] = {
        {"first start", t.FirstStart, 500, false},
        {"status", t.Status, 5000, false},
        {"update check", t.CheckUpdate, 300000, false},
        {"capture delay", t.DelayCaptureScreen, 200, true},
        {"tray menu", t.CloseTrayMenu, 300, false},
        {"periodic sync", t.SyncIfNoAutoSync, 600000, false},
        {"auto sync", t.AutoSync, 1000, true},
        {"refresh", t.RefreshUI, 200, false},
        {"user info", t.HideUserInfo, 1000, false},
        {"skin panel", t.HideColorSkin, 1000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.timer.interval(), c.interval) << c.name;
        EXPECT_EQ(c.timer.isSingleShot(), c.singleShot) << c.name;
        EXPECT_FALSE(c.timer.isActive()) << c.name;
    }
    t.Start();
    EXPECT_TRUE(t.CheckUpdate.isActive());
    EXPECT_TRUE(t.SyncIfNoAutoSync.isActive());
    // After the first check every twelve hours.
    Q_EMIT t.CheckUpdate.timeout({});
    EXPECT_EQ(t.CheckUpdate.interval(), 43200000);
    EXPECT_TRUE(t.CheckUpdate.isActive());
}

TEST(MainTimersTest, RefreshUIRepaintsElevenTimes)
{
    TMainTimers t;
    // A 1 ms interval only shortens the wait, because the test checks the number of ticks, not
    // their timing.
    t.RefreshUI.setInterval(1); // the count, not the pace, is under test
    QSignalSpy repaints(&t, &TMainTimers::refreshUI);
    t.ForceRefreshUI();
    t.ForceRefreshUI(); // a running series is not restarted
    ASSERT_TRUE(qxtest::waitFor([&] { return !t.RefreshUI.isActive(); }));
    // Two calls still give eleven repaints, because the second call does not restart the running
    // series.
    EXPECT_EQ(repaints.count(), 11);
}

TEST(UpdateCheckerTest, RunsOffTheMainThreadAndReportsBack)
{
    TUpdateChecker checker;
    // Start() refuses to run without a check hook.
    EXPECT_FALSE(checker.Start()); // no hook
    std::atomic<bool> release{false};
    std::atomic<Qt::HANDLE> ranOn{nullptr};
    // The hook records which thread runs it and spins until released, to prove that the check runs
    // off the main thread.
    checker.SetCheckHook([&] {
        ranOn = QThread::currentThreadId();
        while (!release)
            std::this_thread::yield();
        return true;
    });
    QSignalSpy done(&checker, &TUpdateChecker::finished);
    ASSERT_TRUE(checker.Start());
    // While a check is running, another Start() returns false.
    EXPECT_FALSE(checker.Start()); // one at a time
    // The main thread keeps running its event loop while the check hangs.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(0);
    // The timer ticks show that the main event loop keeps running while the hook spins.
    ASSERT_TRUE(qxtest::waitFor([&] { return ticks > 5 && ranOn.load() != nullptr; }));
    EXPECT_TRUE(done.isEmpty());
    release = true;
    ASSERT_TRUE(qxtest::waitFor([&] { return !done.isEmpty(); }));
    // finished carries the hook's bool result as its first argument.
    EXPECT_TRUE(done.first().first().toBool());
    EXPECT_NE(ranOn.load(), QThread::currentThreadId());

    // A hook that raises reports no update.
    checker.SetCheckHook([]() -> bool { throw std::runtime_error("offline"); });
    // Start() is retried until it succeeds, since the previous worker may still be finishing after
    // it reported.
    ASSERT_TRUE(qxtest::waitFor([&] { return checker.Start(); }));
    ASSERT_TRUE(qxtest::waitFor([&] { return done.count() == 2; }));
    EXPECT_FALSE(done.last().first().toBool());
}

TEST_F(MainLogicTest, StatusLineFollowsEditsOfTheShownNoteOnly)
{
    const TNotePtr shown = newNote(QStringLiteral("显示"), work);
    const TNotePtr other = newNote(QStringLiteral("其他"), work);
    store->SaveChanges();
    // Long ago, so that an edit now shows in minutes.
    const QDateTime old(QDate(2020, 1, 2), QTime(3, 4), QTimeZone::utc());
    struct Case {
        const char* what;
        std::function<void(const TNotePtr&)> edit;
    } cases[] = {
        {"attachment added",
         [&](const TNotePtr& n) {
             const TAttachmentPtr a = store->_CreateAttachment();
             a->SetName(QStringLiteral("附件.txt"));
             n->Access().AddAttachment(a);
             n->Modified();
         }},
        {"tags changed",
         [&](const TNotePtr& n) {
             n->SetTags(QStringLiteral("新标签"));
             n->Modified();
         }},
        {"moved",
         [&](const TNotePtr& n) {
             n->Access().MoveTo(sub);
             n->Modified();
         }},
        {"renamed", [&](const TNotePtr& n) { n->Access().Rename(n->GetName() + QStringLiteral("2")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both notes are reset to the old time before each case, so an earlier case does not hide
        // the change.
        shown->SetUpdatedTime(old);
        other->SetUpdatedTime(old);
        store->SaveChanges();
        view.EditNote(shown);
        view.ShowNoteStatus(NoteStatusTexts(*shown));
        const QString before = view.status.Updated;
        // Editing the other note first shows that only changes to the note in the editor update
        // its status line.
        c.edit(other);
        store->SaveChanges();
        EXPECT_EQ(view.status.Updated, before) << "another note says nothing of the shown one";
        c.edit(shown);
        store->SaveChanges();
        EXPECT_NE(view.status.Updated, before);
        // After the shown note is edited, the status shows exactly what NoteStatusTexts reports
        // for it.
        EXPECT_EQ(view.status.Updated, NoteStatusTexts(*shown).Updated);
    }
}

TEST_F(MainLogicTest, AnItemWithoutTheShownNoteLeavesTheEditorEmpty)
{
    const TNotePtr w1 = work->Notes().ToVector().front();
    const TCategoryPtr empty = newCategory(QStringLiteral("空"), priv());
    store->SaveChanges();
    struct Case {
        const char* what;
        std::function<void()> act;
        bool editorEmptied;
    } cases[] = {
        {"an empty category selected", [&] { select(empty); }, true},
        {"a new category made", [&] { ASSERT_TRUE(logic.Execute(TMainCommand::NewCategory)); }, true},
        {"the empty trash selected", [&] { selectNamed("tviTrash"); }, true},
        // The editor shows only a note of the list beside it: a category
        // with other notes empties it too; a list that holds the note keeps it.
        {"a category with other notes selected", [&] { select(sub); }, true},
        {"all notes selected", [&] { selectNamed("tviRecentNotes"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from work with w1 open and its status shown.
        select(work);
        view.EditNote(w1);
        view.ShowNoteStatus(NoteStatusTexts(*w1));
        c.act();
        if (c.editorEmptied) {
            EXPECT_EQ(view.editing, nullptr);
            EXPECT_TRUE(view.status.Updated.isEmpty());
        } else {
            // The all-notes list still holds w1, so the editor and its status stay.
            EXPECT_EQ(view.editing, w1);
            EXPECT_FALSE(view.status.Updated.isEmpty());
        }
    }
}
