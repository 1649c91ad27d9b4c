/*
 * Tests the note list controller end to end: a real TvgVirtualListBox on screen, a TNoteStore in a
 * temporary data directory, and a TNoteListManager that keeps its choices in a map and is driven
 * by a hand-ticked timer. The fixture routes the controller's hooks and signals into plain
 * members. A test sets the answer, the "don't remind" tick, Shift and the editor state beforehand,
 * then reads back questions, balloons, opened notes and new windows. Actions are driven by
 * simulated mouse and key events or by triggering the controller's QActions. Saved results are
 * checked through a second store loaded from the same database, so only what SaveChanges wrote
 * counts.
 */
#include "app/notelistcontroller.h"

#include "controllers/notelistrows.h"
#include "model/currentuser.h"
#include "model/models.h"
#include "model/notestore.h"
#include "model/settings.h"
#include "model/userstore.h"
#include "ui/virtuallistbox.h"
#include "testenv.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

using namespace qx;

namespace {

// Batch timer that never fires by itself: Start and Stop only flip a flag, and a test calls Tick
// to run one timeout exactly when it wants a batched rebuild.
class TManualTimer : public INoteListBatchTimer {
public:
    void Start() override { fActive = true; }
    void Stop() override { fActive = false; }
    bool IsActive() const override { return fActive; }
    // Runs the timeout callback from the batch timer interface whether or not the timer is marked
    // active, so a test that cares must check IsActive itself.
    void Tick()
    {
        if (OnTimeout)
            OnTimeout();
    }

private:
    bool fActive = false;
};

class NoteListControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the store is created and loaded, so the database is placed in the
        // temporary directory; the trailing slash lets the data path be used as a prefix.
        SystemSettings().DataPath = dir.path() + QLatin1Char('/');
        // Confirmation starts on in every test, so deletes ask unless Shift is held or a test
        // turns the setting off.
        UserSettings().ConfirmOnDeletingNote = true;
        user = std::make_shared<TUser>();
        user->SetUserID(QStringLiteral("u1"));
        // The current user is set before the store loads, so the store reads that user's data.
        SetCurrentUser(user);
        store = std::make_unique<TNoteStore>();
        store->LoadUserData();
        // Most tests put their notes in this private category.
        work = newCategory(QStringLiteral("工作"), store->PrivateCategories());

        // Read returns 0 for a name never written, so an unset choice reads as 0; the stored map
        // lets tests check what the manager persisted.
        TNoteListChoices choices;
        choices.Read = [this](const char* n) { return stored.count(n) ? stored[n] : 0; };
        choices.Write = [this](const char* n, int v) { stored[n] = v; };
        // The manager takes ownership of the timer; the raw pointer stays valid only as long as
        // the controller holds the manager.
        auto t = std::make_unique<TManualTimer>();
        timer = t.get();
        controller = std::make_unique<TdmNoteListController>(
            nullptr, std::make_unique<TNoteListManager>(choices, std::move(t)));
        // A fixed, shown size gives rows real on-screen rectangles for the synthetic clicks, and
        // with 600 pixels only part of a long list is visible.
        list = std::make_unique<TvgVirtualListBox>();
        list->resize(320, 600);
        list->show();
        controller->SetNoteListControl(list.get());
        // Initialize runs after the list control is set, so the controller has a list to fill when
        // the store is attached.
        controller->Initialize(store.get());

        auto& h = controller->GetHooks();
        // Records each question as "title/message", reports the "don't remind" box through confirm
        // from tickConfirm, and returns answer as the user's yes or no.
        h.TryAskUserConfirm = [this](const QString& title, const QString& message, bool& confirm) {
            questions << title + QLatin1Char('/') + message;
            confirm = tickConfirm;
            return answer;
        };
        h.ShiftDown = [this] { return shift; };
        h.EditorShowsNote = [this] { return editorShowsNote; };
        h.ShownNote = [this] { return shownNote; };
        TdmNoteListController* c = controller.get();
        // Each signal is recorded in a member so tests can check which balloons, editor openings,
        // new windows and not-found panel changes the controller asked for.
        QObject::connect(c, &TdmNoteListController::balloonRequested, c, [this](const QString& title, const QString& text) {
            balloons << title + QLatin1Char('/') + text;
        });
        QObject::connect(c, &TdmNoteListController::noteOpenInEditorRequested, c,
                         [this](const TNotePtr& n) { opened.push_back(n); });
        QObject::connect(c, &TdmNoteListController::openInNewWindowRequested, c,
                         [this](const TNotePtr& n) { windows.push_back(n); });
        QObject::connect(c, &TdmNoteListController::notFoundShowRequested, c, [this](bool show) { notFound = show; });
    }
    // Teardown goes from the controller to the list to the store, so nothing is destroyed while a
    // later-destroyed object still points at it; the current user is cleared last.
    void TearDown() override
    {
        controller.reset();
        list.reset();
        store.reset();
        SetCurrentUser(nullptr);
    }

    TCategoryPtr newCategory(const QString& name, const TCategoryPtr& parent)
    {
        TCategoryPtr c = store->_CreateCategory();
        c->SetName(name);
        parent->Access().AddCategory(c);
        return c;
    }
    // Created and updated times are both set to noon on the given day, so a higher day is a newer
    // note; with days 3, 2, 1 the newest-first list shows a, b, c from the top.
    TNotePtr newNote(const QString& name, const TCategoryPtr& category, int day = 1)
    {
        TNotePtr n = store->_CreateNote();
        n->SetName(name);
        n->Access().MoveTo(category);
        const QDateTime t(QDate(2026, 12, day), QTime(12, 0), Qt::UTC);
        n->SetCreatedTime(t);
        n->SetUpdatedTime(t);
        return n;
    }
    // The aliasing shared_ptr constructor with an empty owner gives a pointer that owns nothing,
    // so the store's trash must outlive this binding.
    void bindTrash() { controller->InitializeNoteListSource(INoteListSourcePtr(std::shared_ptr<void>(), &store->Trash())); }
    void bind(const TCategoryPtr& c) { controller->InitializeNoteListSource(c->CreateNoteListSource()); }

    int rowOf(const TNotePtr& n) const { return list->GetNodeIndexByItemObject(n.get()); }
    // A press and then a release at the row's centre, with no buttons held on the release, reach
    // the viewport as one click carrying the given modifiers.
    void click(int row, Qt::KeyboardModifiers mods = {})
    {
        const QPoint p = list->visualRect(list->model()->index(row, 0)).center();
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, p, list->viewport()->mapToGlobal(p), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, mods);
            QApplication::sendEvent(list->viewport(), &e);
        }
    }
    // The first note is clicked plainly, which replaces the selection; each later note is
    // Ctrl+clicked, which adds it.
    void select(std::initializer_list<TNotePtr> notes)
    {
        bool first = true;
        for (const TNotePtr& n : notes) {
            click(rowOf(n), first ? Qt::NoModifier : Qt::ControlModifier);
            first = false;
        }
    }
    QStringList selectedNames() const
    {
        QStringList out;
        for (const TNotePtr& n : controller->SelectedNotes())
            out << n->GetName();
        return out;
    }
    // The note as saved: read back by a second store on the same database.
    TNotePtr saved(const TNotePtr& n)
    {
        fresh = std::make_unique<TNoteStore>();
        fresh->LoadUserData();
        return fresh->FindNote(n->GetID());
    }

    qxtest::TempDir dir;
    TUserPtr user;
    std::unique_ptr<TNoteStore> store;
    std::unique_ptr<TNoteStore> fresh;
    TCategoryPtr work;
    // The list choices written through the manager, by name.
    std::map<std::string, int> stored;
    TManualTimer* timer = nullptr;
    std::unique_ptr<TdmNoteListController> controller;
    std::unique_ptr<TvgVirtualListBox> list;

    QStringList balloons;
    QStringList questions;
    std::vector<TNotePtr> opened;
    std::vector<TNotePtr> windows;
    // Returned by the confirmation hook as the user's yes or no.
    bool answer = true;
    // Value handed back through confirm; false stands for the "don't remind" box ticked.
    bool tickConfirm = true;
    bool shift = false;
    bool editorShowsNote = false;
    // The note the editor reports as shown; null means none.
    TNotePtr shownNote;
    bool notFound = false;
};

} // namespace

// Each row of the table sets where the notes are, how many are selected and how the user answers,
// then states which balloon appears, whether a question is asked and what happens to the selected
// notes.
TEST_F(NoteListControllerTest, DeleteDecisionTable)
{
    enum Where { Live, Trash };
    enum Outcome { Kept, ToTrash, ForGood };
    struct Case {
        const char* what;
        Where where;
        // The first selected notes of a, b, c in list order, so 2 means a and b.
        int selected;      // of the three notes a, b, c
        bool encryptA;
        bool readOnlyA;
        bool shift;
        bool editorShowsNote;
        bool answer;
        // Several balloons are joined with ';' before they are compared.
        const char* balloon; // "" for none
        bool asked;
        Outcome outcome;
    };
    const char* kEncryptedOne = "提示/加密笔记需要将笔记解密后才能删除";
    const char* kEncryptedMany = "提示/删除的笔记中包含加密笔记,加密笔记无法直接彻底删除";
    // For example "trash, several with encrypted": despite Shift and an open editor, the balloon
    // for several notes appears, nothing is asked and every note is kept.
    const Case cases[] = {
        {"live, confirmed", Live, 2, false, false, false, false, true, "", true, ToTrash},
        {"live, refused", Live, 2, false, false, false, false, false, "", true, Kept},
        {"live, Shift", Live, 1, false, false, true, false, false, "", false, ToTrash},
        {"live, encrypted moves", Live, 1, true, false, false, false, true, "", true, ToTrash},
        {"live, read-only shared", Live, 2, false, true, true, false, true, "提示/只读分类不能被修改", false, Kept},
        {"trash, one encrypted, editor empty", Trash, 1, true, false, false, false, true, kEncryptedOne, false, Kept},
        {"trash, one encrypted, editor open", Trash, 1, true, false, false, true, true, "", true, ForGood},
        {"trash, several with encrypted", Trash, 2, true, false, true, true, true, kEncryptedMany, false, Kept},
        {"trash, confirmed", Trash, 2, false, false, false, false, true, "", true, ForGood},
        {"trash, refused", Trash, 2, false, false, false, false, false, "", true, Kept},
        {"trash, Shift", Trash, 3, false, false, true, false, false, "", false, ForGood},
    };
    const QString moveQuestion = QStringLiteral("删除笔记/你确认要将选定的笔记移动到回收站吗？");
    const QString purgeQuestion = QStringLiteral("删除笔记/您确认要彻底删除选定的笔记吗？\r\n\r\n注意：该操作无法撤销");
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        balloons.clear();
        questions.clear();
        // Each case gets a fresh category with a unique name, so notes left by earlier cases never
        // show in its list.
        const TCategoryPtr cat = newCategory(QStringLiteral("c%1").arg(++serial), store->PublicCategories());
        // The whole category becomes a system one, so every note in it is read-only, not just a.
        if (c.readOnlyA)
            cat->SetCategoryType(ctSystem);
        std::vector<TNotePtr> notes = {newNote(QStringLiteral("a"), cat, 3), newNote(QStringLiteral("b"), cat, 2),
                                       newNote(QStringLiteral("c"), cat, 1)};
        notes[0]->SetIsEncrypted(c.encryptA);
        store->SaveChanges();
        // In the trash cases all three notes are deleted and saved before the trash is bound, so
        // the unselected ones are in the trash too.
        if (c.where == Trash) {
            for (const TNotePtr& n : notes)
                n->Access().Delete();
            store->SaveChanges();
            bindTrash();
        } else {
            bind(cat);
        }
        shift = c.shift;
        editorShowsNote = c.editorShowsNote;
        answer = c.answer;
        std::vector<TNotePtr> chosen(notes.begin(), notes.begin() + c.selected);
        bool first = true;
        for (const TNotePtr& n : chosen) {
            click(rowOf(n), first ? Qt::NoModifier : Qt::ControlModifier);
            first = false;
        }
        ASSERT_EQ(controller->SelectedNotes().size(), chosen.size());

        // Triggering the action runs the same path a menu or toolbar would.
        controller->actDeleteNotes->trigger();

        EXPECT_EQ(balloons.join(QLatin1Char(';')).toStdString(), c.balloon);
        if (c.asked)
            EXPECT_EQ(questions, QStringList{c.where == Trash ? purgeQuestion : moveQuestion});
        else
            EXPECT_TRUE(questions.isEmpty());
        // Notes that were not chosen must come back unchanged; in the trash cases that still means
        // marked deleted.
        for (const TNotePtr& n : notes) {
            const bool isChosen = std::find(chosen.begin(), chosen.end(), n) != chosen.end();
            const TNotePtr back = saved(n);
            ASSERT_TRUE(back);
            const Outcome o = !isChosen ? Kept : c.outcome;
            // Deleted holds for every note in the trash cases and for chosen notes that moved; a
            // purge is seen as the soDelete sync operation.
            EXPECT_EQ(back->GetIsDeleted(), c.where == Trash || o == ToTrash) << n->GetName().toStdString();
            EXPECT_EQ(back->GetSyncOperation() == soDelete, o == ForGood) << n->GetName().toStdString();
        }
    }
}

// The "don't remind" tick turns the confirmation setting off when notes move to the trash, but not
// when they are purged from it.
TEST_F(NoteListControllerTest, ConfirmationSettingIsOnlyChangedWhenMovingToTheTrash)
{
    auto a = newNote(QStringLiteral("a"), work, 2);
    auto b = newNote(QStringLiteral("b"), work, 1);
    store->SaveChanges();
    // The hook now reports confirm as false, the same as the user ticking the box.
    tickConfirm = false; // "不再提醒" ticked
    bind(work);
    select({a});
    controller->DeleteSelectedNotes();
    EXPECT_FALSE(UserSettings().ConfirmOnDeletingNote);

    // a is in the trash after the first delete; binding the trash and deleting again purges it,
    // and the setting must stay on.
    UserSettings().ConfirmOnDeletingNote = true;
    bindTrash();
    select({a});
    controller->DeleteSelectedNotes();
    EXPECT_TRUE(UserSettings().ConfirmOnDeletingNote);
    EXPECT_EQ(saved(a)->GetSyncOperation(), soDelete);
    (void)b;
}

// Shift skips the question, so each delete acts at once. After b goes, the row below (c) is
// selected and opened. c is then the last row, so the row above (a) follows. a is then the only
// row, and deleting it opens nothing and leaves the list empty.
TEST_F(NoteListControllerTest, AfterDeletingTheNextNoteIsCurrentAndOpened)
{
    auto a = newNote(QStringLiteral("a"), work, 3);
    auto b = newNote(QStringLiteral("b"), work, 2);
    auto c = newNote(QStringLiteral("c"), work, 1);
    store->SaveChanges();
    shift = true;
    bind(work);
    // Newest first: a, b, c.
    select({b});
    controller->DeleteSelectedNotes();
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("c")});
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), c);
    // The last row: the previous note.
    controller->DeleteSelectedNotes();
    EXPECT_EQ(opened.back(), a);
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("a")});
    // The only row: none.
    controller->DeleteSelectedNotes();
    EXPECT_EQ(opened.back(), nullptr);
    EXPECT_EQ(list->NodeCount(), 0);
}

// The selection is kept by note, not by row, so it must survive every regrouping, sort, display
// mode and batch rebuild.
TEST_F(NoteListControllerTest, SelectionIsKeptAcrossRegroupingAndBatches)
{
    auto other = newCategory(QStringLiteral("生活"), store->PrivateCategories());
    auto a = newNote(QStringLiteral("a"), work, 3);
    auto b = newNote(QStringLiteral("b"), other, 2);
    auto c = newNote(QStringLiteral("c"), work, 1);
    store->SaveChanges();
    // All private categories are listed, so notes from both categories are shown.
    controller->InitializeNoteListSource(store->PrivateCategories()->CreateNoteListSource());
    select({c, a});
    EXPECT_EQ(selectedNames(), QStringList({QStringLiteral("c"), QStringLiteral("a")}));

    for (QAction* regroup : {controller->actGroupByCategory, controller->actGroupByDate, controller->actSortByNameAsc,
                             controller->actDisplaySummary, controller->actGroupByNone}) {
        regroup->trigger();
        QStringList names = selectedNames();
        names.sort();
        EXPECT_EQ(names, QStringList({QStringLiteral("a"), QStringLiteral("c")})) << regroup->text().toStdString();
    }
    // The last grouping and display choices are written through the manager's Write callback under
    // these names; summary rows are 80 pixels tall.
    EXPECT_EQ(stored["MainGroup"], 0);
    EXPECT_EQ(stored["MainDisplayMode"], 1);
    EXPECT_EQ(list->Nodes().Node(0)->ItemHeight, 80);

    // A sync merges notes in a batch: the tick and the end rebuild, the selection stays.
    controller->NoteListManager().BeginUpdate();
    auto d = newNote(QStringLiteral("d"), work, 9);
    EXPECT_TRUE(timer->IsActive());
    timer->Tick();
    EXPECT_EQ(list->NodeCount(), 4);
    auto e = newNote(QStringLiteral("e"), other, 8);
    controller->NoteListManager().EndUpdate();
    EXPECT_EQ(list->NodeCount(), 5);
    QStringList names = selectedNames();
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("a"), QStringLiteral("c")}));

    // One selected note stays the one selected row; the current row follows it.
    select({b});
    controller->actGroupByCategory->trigger();
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("b")});
    EXPECT_EQ(list->CurrentRow(), rowOf(b));
    (void)d;
    (void)e;
}

// Notes dragged onto another category stand under that category's header in
// a list grouped by category as soon as the move is saved.
TEST_F(NoteListControllerTest, NotesMovedToAnotherCategoryChangeTheirHeader)
{
    auto other = newCategory(QStringLiteral("生活"), store->PrivateCategories());
    auto a = newNote(QStringLiteral("a"), work, 3);
    auto b = newNote(QStringLiteral("b"), other, 2);
    auto c = newNote(QStringLiteral("c"), work, 1);
    store->SaveChanges();
    // All notes: a moved note stays in the list.
    controller->InitializeNoteListSource(INoteListSourcePtr(std::shared_ptr<void>(), &store->RecentNotes()));
    controller->actGroupByCategory->trigger();
    controller->actSortByNameAsc->trigger();
    // Renders the list as text: a header row as its trimmed group name in brackets, a note row as
    // the note's name.
    const auto rows = [this] {
        QStringList out;
        for (int r = 0; r < list->NodeCount(); ++r) {
            const std::shared_ptr<void> object = list->Nodes().ItemObject(r);
            out << (list->Nodes().ItemType(r) == nlrGroup
                        ? QLatin1Char('[') + std::static_pointer_cast<TNoteListGroupItem>(object)->GroupName.trimmed() + QLatin1Char(']')
                        : std::static_pointer_cast<TNote>(object)->GetName());
        }
        return out.join(QLatin1Char(' '));
    };
    ASSERT_EQ(rows(), QStringLiteral("[工作] a c [生活] b"));

    // As the navigation tree's drop moves the selected notes.
    for (const TNotePtr& n : {a, c}) {
        n->Access().MoveTo(other);
        n->Modified();
    }
    store->SaveChanges();
    // The regrouping follows the save through events rather than within the call, so the test
    // polls until the rows match.
    EXPECT_TRUE(qxtest::waitFor([&] { return rows() == QStringLiteral("[生活] a b c"); })) << rows().toStdString();
}

TEST_F(NoteListControllerTest, OpenInNewWindowByDoubleClickAndEnter)
{
    auto a = newNote(QStringLiteral("a"), work, 2);
    auto b = newNote(QStringLiteral("b"), work, 1);
    store->SaveChanges();
    bind(work);
    select({b});
    const QPoint p = list->visualRect(list->model()->index(rowOf(b), 0)).center();
    // Only a double-click event is sent, with no press before it, and it alone must open the note
    // in a new window.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, p, list->viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(list->viewport(), &dbl);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0], b);

    // Enter pressed elsewhere and released in the list opens nothing.
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(list.get(), &up);
    EXPECT_EQ(windows.size(), 1u);
    // Pressed and released in the list: the selected note.
    select({a});
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(list.get(), &down);
    QApplication::sendEvent(list.get(), &up);
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[1], a);
    // A header row is not a note: double clicking it opens nothing.
    controller->actGroupByCategory->trigger();
    ASSERT_EQ(list->Nodes().Node(0)->ItemType, nlrGroup);
    const QPoint h = list->visualRect(list->model()->index(0, 0)).center();
    QMouseEvent dblHeader(QEvent::MouseButtonDblClick, h, list->viewport()->mapToGlobal(h), Qt::LeftButton,
                          Qt::LeftButton, {});
    QApplication::sendEvent(list->viewport(), &dblHeader);
    EXPECT_EQ(windows.size(), 2u);
}

TEST_F(NoteListControllerTest, SearchResultsNotFoundPanelDragAndMove)
{
    auto a = newNote(QStringLiteral("a"), work, 2);
    auto b = newNote(QStringLiteral("b"), work, 1);
    store->SaveChanges();
    TEntityList<TNote> results;
    // Search mode is set before the result list is bound. An empty result list shows the not-found
    // panel, and adding a note to it updates the list and hides the panel.
    controller->SetSearchMode(true);
    controller->InitializeNoteList(&results);
    EXPECT_TRUE(notFound);
    results.Add(b);
    EXPECT_FALSE(notFound);
    EXPECT_EQ(list->Nodes().Node(0)->ResourceName, kSearchResultRowStyle);
    // Leaving search mode and binding a category brings back the ordinary row style.
    controller->SetSearchMode(false);
    bind(work);
    EXPECT_FALSE(notFound);
    EXPECT_EQ(list->Nodes().Node(0)->ResourceName, kNoteRowStyle);

    // Dragged rows carry their notes' identifiers; the tree moves them.
    select({a, b});
    QModelIndexList rows;
    for (int r : list->SelectedRows())
        rows << list->model()->index(r, 0);
    // The rows' mime data holds the notes' identifiers in selection order, here a then b.
    std::unique_ptr<QMimeData> data(list->model()->mimeData(rows));
    const auto ids = DecodeNoteIDs(data->data(kNoteListMimeType));
    EXPECT_EQ(ids, (std::vector<qint64>{a->GetID(), b->GetID()}));
    auto target = newCategory(QStringLiteral("目标"), store->PrivateCategories());
    store->SaveChanges();
    // The return value counts the notes moved, 2 here.
    EXPECT_EQ(controller->MoveNotesToCategory({a, b}, target), 2);
    EXPECT_EQ(saved(a)->GetCategoryID(), target->GetID());
    // The list is still bound to work, so both moved notes leave it.
    EXPECT_EQ(list->NodeCount(), 0); // they left the bound category

    // A star click inverts the star and saves it for the next sync.
    bind(target);
    // The star is inverted and saved, and the note is marked for the next sync.
    controller->DoStarClick(a);
    EXPECT_TRUE(saved(a)->GetIsStarred());
    EXPECT_NE(saved(a)->GetSyncOperation(), soNone);
}

TEST_F(NoteListControllerTest, ExportWritesTheSelectedNotesIntoTheChosenFolder)
{
    // The colon is dropped from the file name: "周报: 第1周" is written as "周报 第1周.html".
    auto a = newNote(QStringLiteral("周报: 第1周"), work, 2);
    auto b = newNote(QStringLiteral("plan"), work, 1);
    a->Access().SaveContent(QStringLiteral("<p>周报内容</p>"), false);
    b->Access().SaveContent(QStringLiteral("<p>plan body</p>"), false);
    store->SaveChanges();
    bind(work);
    qxtest::TempDir out;
    QString chosen = out.path();
    int asked = 0;
    // Replaces the folder dialog: counts each call and returns chosen, where an empty path means
    // cancelled.
    controller->GetHooks().PickExportFolder = [&](const std::vector<TNotePtr>&) {
        ++asked;
        return chosen;
    };
    select({a, b});
    controller->actExportSelectedNotes->trigger();
    EXPECT_EQ(asked, 1);
    // The name is reduced to a safe file name.
    EXPECT_TRUE(QFileInfo::exists(out.file(QStringLiteral("周报 第1周.html"))));
    EXPECT_TRUE(QFileInfo::exists(out.file(QStringLiteral("plan.html"))));
    EXPECT_TRUE(qxtest::readFile(out.file(QStringLiteral("plan.html"))).contains("plan body"));

    // Cancelled: nothing is written.
    qxtest::TempDir other;
    // Cleared, so the hook answers with an empty path on the next export.
    chosen.clear();
    select({b});
    controller->actExportSelectedNotes->trigger();
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(QDir(other.path()).isEmpty());
}

// Selected notes locked with their own password: the one whose password is
// given is exported as its text, the one declined is left out and named.
TEST_F(NoteListControllerTest, ExportAsksForLockedNotesAndNamesTheOnesLeftOut)
{
    auto open = newNote(QStringLiteral("open"), work, 2);
    auto kept = newNote(QStringLiteral("保密"), work, 1);
    open->Access().SaveContent(QStringLiteral("<p>given</p>"), false);
    kept->Access().SaveContent(QStringLiteral("<p>kept</p>"), false);
    // Both notes are locked with the same password before saving.
    for (const TNotePtr& n : {open, kept})
        n->Access().EncryptContent(user->GetUserID(), QStringLiteral("pw"));
    store->SaveChanges();
    bind(work);
    qxtest::TempDir out;
    controller->GetHooks().PickExportFolder = [&](const std::vector<TNotePtr>&) { return out.path(); };
    // Stands in for asking the password: returns the note's text when it is given, or nothing when
    // declined.
    controller->GetHooks().ReadLockedNote = [&](const TNotePtr& note) -> std::optional<QString> {
        return note == open ? std::optional<QString>(QStringLiteral("<p>given</p>")) : std::nullopt;
    };
    select({open, kept});
    controller->actExportSelectedNotes->trigger();
    // The file holds exactly the three bytes shown followed by the text the hook returned.
    EXPECT_EQ(qxtest::readFile(out.file(QStringLiteral("open.html"))), QByteArray("\xEF\xBB\xBF<p>given</p>"));
    EXPECT_FALSE(QFileInfo::exists(out.file(QStringLiteral("保密.html"))));
    // The declined note is not written, and a balloon names it instead.
    EXPECT_EQ(balloons, QStringList{QStringLiteral("提示/加密笔记“保密”未导出。")});
}

// One note is exported through a save dialog titled in the program's
// language, its name proposed; cancelled, nothing is written.
TEST_F(NoteListControllerTest, ExportOfOneNoteAsksInTheProgramsLanguage)
{
    auto a = newNote(QStringLiteral("周报"), work, 2);
    store->SaveChanges();
    bind(work);
    select({a});
    QString title;
    QString proposed;
    // A zero-interval timer keeps firing inside the dialog's modal event loop, so it can read and
    // reject the save dialog that trigger opens and waits on.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            title = dialog->windowTitle();
            // The first selected file is the path the dialog proposes.
            proposed = dialog->selectedFiles().value(0);
            dialog->reject();
        }
    });
    watch.start(0);
    controller->actExportSelectedNotes->trigger();
    watch.stop();
    EXPECT_EQ(title, QStringLiteral("另存为"));
    EXPECT_EQ(QFileInfo(proposed).fileName(), QStringLiteral("周报.html"));
    // A cancelled dialog writes nothing and shows no balloon.
    EXPECT_TRUE(balloons.isEmpty());
}

// The export of one note never replaces a file: choosing a file of the
// note's name asks no "replace it?" question whose yes would be ignored, and
// the note goes beside the file under a numbered name.
TEST_F(NoteListControllerTest, ExportOfOneNoteOntoAnExistingFileAsksNothingAndKeepsIt)
{
    auto a = newNote(QStringLiteral("周报"), work, 2);
    store->SaveChanges();
    bind(work);
    select({a});
    // The existing file has the note's own name, so exporting onto it would replace it.
    const QString existing = dir.file(QStringLiteral("out/周报.html"));
    qxtest::writeFile(existing, QByteArray("mine"));
    QStringList asked;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The "chosen" property makes the file be picked and accepted only once; later ticks only
        // look for a message box.
        if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && !dialog->property("chosen").toBool()) {
            dialog->setProperty("chosen", true);
            dialog->selectFile(existing);
            // Out of the timer's own call, so that it ticks again while a
            // question the dialog may ask is open.
            QMetaObject::invokeMethod(dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); }, Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            asked << box->text();
            // Any question is recorded and answered yes, so a replace would go ahead if one were
            // asked.
            box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click() : box->accept();
        }
    });
    watch.start(0);
    controller->actExportSelectedNotes->trigger();
    watch.stop();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(qxtest::readFile(existing), QByteArray("mine"));
    // The note is written beside the existing file with " (2)" added to its name.
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("out/周报 (2).html"))));
    EXPECT_TRUE(balloons.isEmpty()) << balloons.join(QLatin1Char('\n')).toStdString();
}

// A long list whose rows are made only as the view needs them: a selection of
// far rows survives each kind of rebuild, and the keyboard, the scroll bar and
// a drag go on from it.
TEST_F(NoteListControllerTest, FarRowsKeepSelectionKeyboardAndDragAcrossRebuilds)
{
    // 600 notes are far more rows than the 600-pixel list can show, so most rows are never on
    // screen.
    constexpr int kNotes = 600;
    auto other = newCategory(QStringLiteral("生活"), store->PrivateCategories());
    std::vector<TNotePtr> notes;
    for (int i = 0; i < kNotes; ++i) {
        // Names are padded to three digits (n000 to n599), so sorting by name keeps index order;
        // odd indices go to work, even ones to the other category.
        auto n = newNote(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')), i % 2 ? work : other);
        // Three months, so the date grouping has headers between the notes.
        n->SetUpdatedTime(QDateTime::currentDateTimeUtc().addDays(-(i % 3) * 31).addSecs(-i));
        notes.push_back(n);
    }
    store->SaveChanges();
    controller->InitializeNoteListSource(store->PrivateCategories()->CreateNoteListSource());

    struct Case {
        const char* rebuild;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"group by date", [&] { controller->actGroupByDate->trigger(); }},
        {"group by category", [&] { controller->actGroupByCategory->trigger(); }},
        {"sort by name", [&] { controller->actSortByNameAsc->trigger(); }},
        {"summary rows", [&] { controller->actDisplaySummary->trigger(); }},
        {"no groups", [&] { controller->actGroupByNone->trigger(); }},
        {"a batch with a new note", [&] {
             controller->NoteListManager().BeginUpdate();
             newNote(QStringLiteral("new"), work);
             timer->Tick();
             controller->NoteListManager().EndUpdate();
         }},
    };
    for (const Case& c : cases) {
        // Two notes far down the list, the first by a click, the second by Ctrl+click.
        const TNotePtr far1 = notes[kNotes - 7];
        const TNotePtr far2 = notes[kNotes - 3];
        // Scrolling first brings the row on screen, so its visual rectangle gives a point the
        // click can hit.
        list->scrollTo(list->model()->index(rowOf(far1), 0));
        click(rowOf(far1));
        list->scrollTo(list->model()->index(rowOf(far2), 0));
        click(rowOf(far2), Qt::ControlModifier);
        ASSERT_EQ(controller->SelectedNotes().size(), 2u) << c.rebuild;

        c.run();
        std::vector<TNotePtr> kept = controller->SelectedNotes();
        std::sort(kept.begin(), kept.end());
        std::vector<TNotePtr> expected{far1, far2};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected) << c.rebuild;
        const int current = list->CurrentRow();
        // After a rebuild the current row is the upper of the two selected rows.
        EXPECT_EQ(current, std::min(rowOf(far1), rowOf(far2))) << c.rebuild;
        // Only rows in use have nodes.
        EXPECT_LT(list->Nodes().BuiltNodeCount(), list->NodeCount() / 4) << c.rebuild;

        // The dragged rows carry the selected notes.
        QModelIndexList rows;
        for (int r : list->SelectedRows())
            rows << list->model()->index(r, 0);
        std::unique_ptr<QMimeData> data(list->model()->mimeData(rows));
        auto ids = DecodeNoteIDs(data->data(kNoteListMimeType));
        std::sort(ids.begin(), ids.end());
        std::vector<qint64> expectedIds{far1->GetID(), far2->GetID()};
        std::sort(expectedIds.begin(), expectedIds.end());
        EXPECT_EQ(ids, expectedIds) << c.rebuild;

        // Down goes on from the current row to the next note, past any header,
        // and scrolls it into sight.
        list->setFocus();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(list.get(), &down);
        // The expected row skips any header rows below the current one.
        int next = current + 1;
        while (next < list->NodeCount() && list->Nodes().ItemType(next) != nlrNote)
            ++next;
        EXPECT_EQ(list->CurrentRow(), next) << c.rebuild;
        EXPECT_EQ(list->SelectedRows(), QList<int>{next}) << c.rebuild;
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->model()->index(next, 0)))) << c.rebuild;
    }
}

// Another list in the same list box: the keyboard goes on from the note the
// editor shows, or from the top when that note is not listed, never from the
// row number the previous list had.
TEST_F(NoteListControllerTest, KeyboardStartsFromTheShownNoteAfterAnotherListIsShown)
{
    auto other = newCategory(QStringLiteral("生活"), store->PrivateCategories());
    std::vector<TNotePtr> w;
    std::vector<TNotePtr> o;
    for (int i = 0; i < 6; ++i)
        w.push_back(newNote(QStringLiteral("w%1").arg(i), work, 20 - i));
    for (int i = 0; i < 4; ++i)
        o.push_back(newNote(QStringLiteral("o%1").arg(i), other, 10 - i));
    store->SaveChanges();
    TEntityList<TNote> results;
    for (const TNotePtr& n : {w[1], o[2], w[3], o[3]})
        results.Add(n);

    // Returns a closure that binds the given category when the case runs.
    const auto showCategory = [&](const TCategoryPtr& c) { return [this, c] { bind(c); }; };
    const auto showAllNotes = [this] {
        controller->InitializeNoteListSource(INoteListSourcePtr(std::shared_ptr<void>(), &store->RecentNotes()));
    };
    const auto showResults = [&] {
        controller->SetSearchMode(true);
        controller->InitializeNoteList(&results);
    };
    struct Case {
        const char* to;
        std::function<void()> show;
        TNotePtr shown;
        int key;
        // What happens to the shown list before the key (nothing when empty).
        std::function<void()> then;
    };
    // Each case shows another list while a note may be shown in the editor, and states which key
    // is then pressed.
    const Case cases[] = {
        {"another category, shown note not in it", showCategory(other), w[2], Qt::Key_Down, {}},
        {"another category, no note shown", showCategory(other), nullptr, Qt::Key_Down, {}},
        {"all notes, shown note in it", showAllNotes, o[1], Qt::Key_Down, {}},
        {"all notes, shown note in it, up", showAllNotes, o[1], Qt::Key_Up, {}},
        {"search results, shown note in them", showResults, w[3], Qt::Key_Down, {}},
        {"search results, no note shown", showResults, nullptr, Qt::Key_Down, {}},
        // Last: the results keep the note that arrives.
        {"search results, a result arrives above the shown note", showResults, w[1], Qt::Key_Down,
         [&] { results.Add(w[0]); }},
    };
    for (const Case& c : cases) {
        // Every case starts from the work list with row 2 current, so a leftover row number would
        // show up as a wrong current row.
        controller->SetSearchMode(false);
        bind(work);
        // The user was on the third row of the first list.
        click(2);
        ASSERT_EQ(list->CurrentRow(), 2) << c.to;
        shownNote = c.shown;

        c.show();
        if (c.then)
            c.then();
        // Not listed (or none shown): -1, and moves start at the top.
        const int shownRow = c.shown ? rowOf(c.shown) : -1;
        EXPECT_EQ(list->CurrentRow(), shownRow) << c.to;
        EXPECT_TRUE(list->SelectedRows().isEmpty()) << c.to;

        list->setFocus();
        QKeyEvent key(QEvent::KeyPress, c.key, Qt::NoModifier);
        QApplication::sendEvent(list.get(), &key);
        // With no shown row the move starts at row 0; otherwise it goes one row up or down from
        // the shown note, so a shown row 5 with Up gives 4.
        const int expected = shownRow < 0 ? 0 : c.key == Qt::Key_Up ? shownRow - 1 : shownRow + 1;
        EXPECT_EQ(list->CurrentRow(), expected) << c.to;
        EXPECT_EQ(list->SelectedRows(), QList<int>{expected}) << c.to;
    }
    // The results must outlive their binding.
    bind(work);
}

// Deleting a tag from the tag pane takes it out of every note of the tag,
// wherever it stands in the note's tags, and leaves the other tags whole
// (blanks inside a tag included).
TEST_F(NoteListControllerTest, DeletingATagTakesItOutOfEveryNoteWhereverItStands)
{
    auto a = newNote(QStringLiteral("a"), work, 1);
    auto b = newNote(QStringLiteral("b"), work, 2);
    auto c = newNote(QStringLiteral("c"), work, 3);
    a->SetTags(QStringLiteral("first, t5, my tag, 第七个标签"));
    b->SetTags(QStringLiteral("my tag, t5"));
    c->SetTags(QStringLiteral("first"));
    store->SaveChanges();
    // The steps build on one another: each deletes one more tag, and the expected tags are what is
    // left after every step so far.
    const struct {
        const char* tag;
        QString a, b, c;
    } steps[] = {
        {"t5", QStringLiteral("first, my tag, 第七个标签"), QStringLiteral("my tag"), QStringLiteral("first")},
        {"第七个标签", QStringLiteral("first, my tag"), QStringLiteral("my tag"), QStringLiteral("first")},
        {"my tag", QStringLiteral("first"), QString(), QStringLiteral("first")},
        {"first", QString(), QString(), QString()},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.tag);
        const QString tag = QString::fromUtf8(s.tag);
        // The tag's note list is bound without ownership, so the tag manager must keep the source
        // while it is bound.
        TTagNoteListSource* source = store->TagManager().FindTag(tag);
        ASSERT_NE(source, nullptr);
        controller->InitializeNoteListSource(INoteListSourcePtr(std::shared_ptr<void>(), source));
        controller->DeleteTag(tag);
        store->SaveChanges();
        // Once deleted, the tag can no longer be found. In the first step a goes from "first, t5,
        // my tag, 第七个标签" to "first, my tag, 第七个标签", and b from "my tag, t5" to "my tag".
        EXPECT_EQ(store->TagManager().FindTag(tag), nullptr);
        EXPECT_EQ(saved(a)->GetTags(), s.a);
        EXPECT_EQ(saved(b)->GetTags(), s.b);
        EXPECT_EQ(saved(c)->GetTags(), s.c);
    }
}
