// Sticky notes as real windows over a real note store: the window itself
// (sizes, buttons, sizing edges, the double-click toggle), the list of open
// notes (one window per note, encrypted notes to the main window, placement
// below the tool bar) and what closing does to the note.
#include "accountstorefixture.h"
#include "storechanges.h"

#include "app/stickynoteform.h"
#include "app/stickynotelist.h"
#include "core/security.h"
#include "editor/frameeditor.h"
#include "editor/nestednoteeditorform.h"
#include "editor/noteeditorform.h"
#include "editor/noteurlscheme.h"
#include "editor/printcontroller.h"
#include "model/notecontext.h"
#include "syncdelete.h"
#include "testenv.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>

using namespace qx;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

// The bytes of a file, empty when there is none.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

namespace {

const QRect kScreen(0, 0, 1920, 1080);
const QRect kToolbar(400, 100, 190, 37);

class StickyNoteTest : public qxtest::StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        list = std::make_unique<TStickyNoteList>();
        list->SetNoteStore(store.get());
        list->WorkAreaSource = [] { return QList<QRect>{kScreen}; };
        QObject::connect(list.get(), &TStickyNoteList::openNoteInMainFormRequested, list.get(),
                         [this](const TNotePtr& note, bool checkCategory) {
                             openedInMain << note;
                             EXPECT_TRUE(checkCategory);
                         });
    }
    void TearDown() override
    {
        list.reset();
        StoreFixture::TearDown();
    }

    TNotePtr note(const QString& name, const QString& html)
    {
        TNotePtr n = newNote(name, priv());
        n->Access().SaveContent(html, false);
        store->SaveChanges();
        return n;
    }
    static bool loaded(TfrmStickyNote* f, const TNotePtr& n)
    {
        return qxtest::waitFor([&] { return f->Note() == n && f->Editor()->GetEditModeSuccess(); });
    }
    static void enter(QWidget* w)
    {
        QEnterEvent e(QPointF(50, 50), QPointF(50, 50), w->mapToGlobal(QPointF(50, 50)));
        QApplication::sendEvent(w, &e);
    }
    static void leave(QWidget* w)
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
    // The note as stored, read through a store of its own.
    TNotePtr stored(const TNotePtr& n)
    {
        auto nested = store->_CreateNestedNoteStore();
        return nested->FindNote(n->GetID());
    }

    std::unique_ptr<TStickyNoteList> list;
    QList<TNotePtr> openedInMain;
};

} // namespace

TEST_F(StickyNoteTest, WindowSizesButtonsEdgesAndToggle)
{
    const TNotePtr n = note(QStringLiteral("便笺"), QStringLiteral("<p>桌面上的便笺</p>"));
    QPointer<TfrmStickyNote> f = list->PinNote(n, kToolbar);
    ASSERT_TRUE(f);
    ASSERT_TRUE(loaded(f, n));
    EXPECT_EQ(f->geometry(), QRect(400, 142, 508, 385));
    EXPECT_EQ(f->minimumSize(), QSize(200, 120));
    EXPECT_FALSE(f->ConstraintSize());
    EXPECT_TRUE(f->TopMost());
    EXPECT_TRUE(f->Editor()->GetAutoSaveMode());
    EXPECT_EQ(f->Editor()->GetEditorMode(), emStickNote);
    EXPECT_TRUE(f->EditorForm()->geometry().intersects(f->EditorRect()));
    EXPECT_EQ(f->btnFullScreen()->toolTip(), QStringLiteral("切换到完整编辑模式"));
    EXPECT_EQ(f->btnUnpin()->toolTip(), QStringLiteral("取消窗口置顶"));
    EXPECT_EQ(f->btnPin()->toolTip(), QStringLiteral("将窗口置顶"));
    EXPECT_EQ(f->btnClose()->toolTip(), QStringLiteral("关闭"));

    // The buttons show while the pointer is over the note; pin and unpin
    // follow the top-most state.
    struct Shown {
        bool full, unpin, pin, close;
    };
    const auto expectShown = [&](Shown s, const char* what) {
        EXPECT_EQ(f->btnFullScreen()->isVisible(), s.full) << what;
        EXPECT_EQ(f->btnUnpin()->isVisible(), s.unpin) << what;
        EXPECT_EQ(f->btnPin()->isVisible(), s.pin) << what;
        EXPECT_EQ(f->btnClose()->isVisible(), s.close) << what;
    };
    expectShown({false, false, false, false}, "pointer elsewhere");
    enter(f);
    expectShown({true, true, false, true}, "pointer over a pinned note");
    QTest::mouseClick(f->btnUnpin(), Qt::LeftButton);
    EXPECT_FALSE(f->TopMost());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f, 60000));
    expectShown({true, false, true, true}, "unpinned");
    EXPECT_EQ(f->geometry().topLeft(), QPoint(400, 142));
    QTest::mouseClick(f->btnPin(), Qt::LeftButton);
    EXPECT_TRUE(f->TopMost());
    expectShown({true, true, false, true}, "pinned again");
    leave(f);
    expectShown({false, false, false, false}, "pointer left");
    // Without its strip (the tool bar's preview) no button shows.
    f->SetShowButtonStrip(false);
    enter(f);
    expectShown({false, false, false, false}, "no strip");
    leave(f);
    f->SetShowButtonStrip(true);

    // Sizing edges: 5 pixels inside the paper, none on the close button.
    struct Edge {
        QPoint at;
        Qt::Edges edges;
    } edges[] = {
        {{4, 200}, Qt::LeftEdge},
        {{5, 200}, {}},
        {{503, 200}, Qt::RightEdge},
        {{502, 200}, {}},
        {{250, 4}, Qt::TopEdge},
        {{250, 380}, Qt::BottomEdge},
        {{506, 383}, Qt::RightEdge | Qt::BottomEdge},
        {{1, 1}, Qt::LeftEdge | Qt::TopEdge},
    };
    for (const Edge& e : edges)
        EXPECT_EQ(f->GetSizingEdges(e.at), e.edges) << e.at.x() << "," << e.at.y();
    enter(f);
    const QPoint onClose = f->btnClose()->mapTo(f.data(), QPoint(f->btnClose()->width() - 1, 1));
    EXPECT_EQ(f->GetSizingEdges(onClose), Qt::Edges()) << onClose.x() << "," << onClose.y();
    leave(f);

    // Double click: two thirds by four fifths of the work area, centred;
    // the second double click returns exactly to the earlier bounds.
    f->setGeometry(QRect(37, 51, 333, 222));
    QTest::mouseDClick(f, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_TRUE(f->IsEnlarged());
    EXPECT_EQ(f->geometry(), QRect(320, 108, 1280, 864));
    QTest::mouseDClick(f, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_FALSE(f->IsEnlarged());
    EXPECT_EQ(f->geometry(), QRect(37, 51, 333, 222));

    // A note may be dragged partly off the screen.
    f->MoveTo(QPoint(-200, 900));
    EXPECT_EQ(f->pos(), QPoint(-200, 900));
}

TEST_F(StickyNoteTest, OneWindowPerNoteAndEncryptedNotesGoToTheMainWindow)
{
    const TNotePtr a = note(QStringLiteral("a"), QStringLiteral("<p>a</p>"));
    const TNotePtr b = note(QStringLiteral("b"), QStringLiteral("<p>b</p>"));
    TfrmStickyNote* first = list->PinNote(a, kToolbar);
    ASSERT_TRUE(loaded(first, a));
    EXPECT_EQ(list->PinNote(a, QRect(1000, 500, 190, 37)), first);
    EXPECT_EQ(first->geometry().topLeft(), QPoint(400, 142));
    TfrmStickyNote* second = list->PinNote(b, QRect(1800, 900, 190, 37));
    ASSERT_NE(second, first);
    // Near the bottom-right corner: left of the right edge, above the bar.
    EXPECT_EQ(second->geometry(), QRect(1402, 495, 508, 385));
    EXPECT_EQ(list->StickyNoteForms(), (QList<TfrmStickyNote*>{first, second}));
    EXPECT_EQ(list->TryFindStickyNoteForm(b), second);
    // A third from the same bar as the first does not cover it.
    const TNotePtr c = note(QStringLiteral("c"), QStringLiteral("<p>c</p>"));
    QPointer<TfrmStickyNote> third = list->PinNote(c, kToolbar);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->geometry().topLeft(), QPoint(424, 166));
    third->close();
    ASSERT_TRUE(qxtest::waitFor([&] { return third.isNull(); }));

    const TNotePtr secret = note(QStringLiteral("secret"), QStringLiteral("<p>x</p>"));
    secret->SetIsEncrypted(true);
    EXPECT_EQ(list->PinNote(secret, kToolbar), nullptr);
    EXPECT_EQ(openedInMain, QList<TNotePtr>{secret});
    EXPECT_EQ(list->StickyNoteForms().size(), 2);

    QPointer<TfrmStickyNote> gone = second;
    second->btnClose()->click();
    EXPECT_EQ(list->StickyNoteForms(), QList<TfrmStickyNote*>{first});
    ASSERT_TRUE(qxtest::waitFor([&] { return gone.isNull(); }));
    list->CloseAllStickNotes();
    EXPECT_TRUE(list->StickyNoteForms().isEmpty());
}

TEST_F(StickyNoteTest, EditsAreSavedAndEmptyNewNotesDropped)
{
    // Typed into a new note: kept, titled by its text.
    TfrmStickyNote* typed = list->NewStickyNote(kToolbar);
    ASSERT_TRUE(typed);
    const TNotePtr kept = typed->Note();
    ASSERT_TRUE(loaded(typed, kept));
    EXPECT_TRUE(typed->EditorForm()->IsNewNote());
    EXPECT_EQ(kept->GetCategory(), priv());
    typed->Editor()->InsertHtml(QStringLiteral("<p>便笺里写的字</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return typed->Editor()->IsChanged(); }));
    // Another window taking the activation saves what was typed; taking it
    // back closes the tool bar's pop-ups.
    int popupsClosed = 0;
    QObject::connect(list.get(), &TStickyNoteList::toolbarPopupsCloseRequested, list.get(), [&] { ++popupsClosed; });
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    EXPECT_FALSE(typed->Editor()->IsChanged());
    EXPECT_TRUE(stored(kept)->GetContent().contains(QStringLiteral("便笺里写的字")));
    EXPECT_EQ(popupsClosed, 0);
    // Clicked on its paper (no focus in the editor): the editor takes the keys.
    typed->setFocus();
    QApplication::setActiveWindow(typed);
    EXPECT_EQ(popupsClosed, 1);
    EXPECT_TRUE(qxtest::waitFor([&] { return typed->Editor()->GetEditorFocused(); }));
    typed->Editor()->InsertHtml(QStringLiteral("<p>第二行</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return typed->Editor()->IsChanged(); }));
    typed->close();
    EXPECT_FALSE(kept->GetIsDeleted());
    const TNotePtr keptStored = stored(kept);
    ASSERT_TRUE(keptStored);
    EXPECT_TRUE(keptStored->GetContent().contains(QStringLiteral("便笺里写的字")));
    EXPECT_TRUE(keptStored->GetContent().contains(QStringLiteral("第二行")));
    EXPECT_TRUE(keptStored->GetName().startsWith(QStringLiteral("便笺里写的字")));
    EXPECT_FALSE(keptStored->GetIsDeleted());

    // Left empty: dropped, in the trash neither.
    TfrmStickyNote* empty = list->NewStickyNote(kToolbar);
    const TNotePtr dropped = empty->Note();
    ASSERT_TRUE(loaded(empty, dropped));
    empty->close();
    EXPECT_TRUE(dropped->GetIsDeleted());
    EXPECT_EQ(dropped->GetSyncOperation(), soDelete);
    const TNotePtr droppedStored = stored(dropped);
    ASSERT_TRUE(droppedStored);
    EXPECT_TRUE(droppedStored->GetIsDeleted());

    // An existing note left empty is no new note: kept.
    const TNotePtr old = note(QStringLiteral("old"), QString());
    TfrmStickyNote* oldForm = list->PinNote(old, kToolbar);
    ASSERT_TRUE(loaded(oldForm, old));
    oldForm->close();
    EXPECT_FALSE(old->GetIsDeleted());

    // Full edit mode: the note goes to the main window and stays, even empty.
    TfrmStickyNote* toMain = list->NewStickyNote(kToolbar);
    const TNotePtr handed = toMain->Note();
    ASSERT_TRUE(loaded(toMain, handed));
    QPointer<TfrmStickyNote> guard = toMain;
    toMain->btnFullScreen()->click();
    EXPECT_EQ(openedInMain, QList<TNotePtr>{handed});
    EXPECT_FALSE(handed->GetIsDeleted());
    EXPECT_TRUE(list->StickyNoteForms().isEmpty());
    ASSERT_TRUE(qxtest::waitFor([&] { return guard.isNull(); }));
}

// Closed right after the keys, before the page has reported the note loaded
// (a note typed into at once): the typing is kept and titles the new note,
// which is not dropped as left empty.
TEST_F(StickyNoteTest, ANewNoteClosedRightAfterTypingKeepsIt)
{
    TfrmStickyNote* f = list->NewStickyNote(kToolbar);
    const TNotePtr n = f->Note();
    ASSERT_TRUE(loaded(f, n));
    // Shown again as the list shows a new note: no load report has come yet.
    f->EditNote(n);
    f->Editor()->SetAutoTitle(true);
    f->Editor()->Page()->runJavaScript(
        QStringLiteral("(function(){var e=document.getElementById('qx-editor');e.focus();"
                       "document.execCommand('insertText',false,'刚写的字');})()"),
        QWebEngineScript::ApplicationWorld);
    ASSERT_FALSE(f->Editor()->GetEditModeSuccess());
    f->close();
    EXPECT_FALSE(n->GetIsDeleted());
    const TNotePtr s = stored(n);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->GetContent().contains(QStringLiteral("刚写的字"))) << s->GetContent().toStdString();
    EXPECT_EQ(s->GetName(), QStringLiteral("刚写的字"));
    EXPECT_FALSE(s->GetIsDeleted());
}

TEST_F(StickyNoteTest, NoteChangedElsewhereIsShownAgain)
{
    const TNotePtr n = note(QStringLiteral("n"), QStringLiteral("<p>first text</p>"));
    TfrmStickyNote* f = list->PinNote(n, kToolbar);
    ASSERT_TRUE(loaded(f, n));
    n->Access().SaveContent(QStringLiteral("<p>changed elsewhere</p>"), false);
    store->SaveChanges();
    EXPECT_TRUE(qxtest::waitFor([&] {
        return f->Editor()->GetEditModeSuccess() &&
               f->Editor()->CallPage(QStringLiteral("getNoteContent")).toString().contains(QStringLiteral("changed elsewhere"));
    }));
}

// A sync merges a change of the note while the user types on the paper: the
// typing wins and reaches the note's file, not only the note in memory.
TEST_F(StickyNoteTest, TypingMeanwhileASyncChangesTheNoteReachesItsFile)
{
    const TNotePtr n = note(QStringLiteral("n"), QStringLiteral("<p>second</p>"));
    TfrmStickyNote* f = list->PinNote(n, kToolbar);
    ASSERT_TRUE(loaded(f, n));

    const TObjectContextChangeEntries entries =
        qxtest::SaveBodyElsewhere(*store, n->GetID(), QStringLiteral("<p>second</p><p>from elsewhere</p>"));
    ASSERT_FALSE(entries.empty());

    // Typed by the page itself and not yet reported when the merge comes.
    f->Editor()->Page()->runJavaScript(
        QStringLiteral("(function(){var e=document.getElementById('qx-editor');e.focus();"
                       "var r=document.createRange();r.selectNodeContents(e);r.collapse(false);"
                       "var s=getSelection();s.removeAllRanges();s.addRange(r);"
                       "document.execCommand('insertText',false,' note beta');})()"),
        QWebEngineScript::ApplicationWorld);
    store->MergeChanges(entries);

    EXPECT_TRUE(qxtest::waitFor([&] {
        const TNotePtr s = stored(n);
        return s && s->GetContent().contains(QStringLiteral("second note beta"));
    })) << stored(n)->GetContent().toStdString();
    EXPECT_TRUE(qxtest::waitFor([&] {
        return f->Editor()->GetEditModeSuccess()
               && f->Editor()->CallPage(QStringLiteral("getNoteContent")).toString().contains(QStringLiteral("second note beta"));
    }));
}

TEST_F(StickyNoteTest, PreviewViewsNotesAndReportsEachLoadedDocument)
{
    // The tool bar's preview: a note window of its own, no buttons, viewing.
    const TNotePtr a = note(QStringLiteral("a"), QStringLiteral("<p>预览一</p>"));
    const TNotePtr b = note(QStringLiteral("b"), QStringLiteral("<p>预览二</p>"));
    QPointer<TfrmStickyNote> preview = new TfrmStickyNote(store.get());
    preview->SetShowButtonStrip(false);
    preview->SetAutoStickyNoteSize(true);
    QList<TNotePtr> sized;
    preview->OnAutoSize = [&](TfrmStickyNote* sender) {
        EXPECT_EQ(sender, preview.data());
        sized << sender->Note();
    };
    preview->show();
    preview->ViewNote(a);
    ASSERT_TRUE(qxtest::waitFor([&] { return sized.contains(a); }));
    EXPECT_FALSE(preview->Editor()->GetEditing());
    preview->ViewNote(b);
    ASSERT_TRUE(qxtest::waitFor([&] { return sized.contains(b); }));
    preview->close();
    ASSERT_TRUE(qxtest::waitFor([&] { return preview.isNull(); }));
    EXPECT_FALSE(a->GetIsDeleted());
    EXPECT_FALSE(b->GetIsDeleted());
}

// The preview is fitted to the note it shows: the page's height is what the
// note takes, not the window's, shown read-only as when edited.
TEST_F(StickyNoteTest, PageHeightIsWhatTheNoteTakes)
{
    QString lines;
    for (int i = 0; i < 60; ++i)
        lines += QStringLiteral("<p>第%1行</p>").arg(i);
    const TNotePtr shortNote = note(QStringLiteral("短"), QStringLiteral("<p>一行</p>"));
    const TNotePtr longNote = note(QStringLiteral("长"), lines);
    QPointer<TfrmStickyNote> form = new TfrmStickyNote(store.get());
    form->SetShowButtonStrip(false);
    form->SetAutoStickyNoteSize(true);
    int loads = 0;
    form->OnAutoSize = [&](TfrmStickyNote*) { ++loads; };
    form->resize(400, 700);
    form->show();
    const int window = form->EditorRect().height();

    form->ViewNote(shortNote);
    ASSERT_TRUE(qxtest::waitFor([&] { return loads == 1; }));
    const int shortViewed = form->Editor()->GetBrowserScrollHeight();
    EXPECT_GT(shortViewed, 0);
    EXPECT_LT(shortViewed, 150);
    form->ViewNote(longNote);
    ASSERT_TRUE(qxtest::waitFor([&] { return loads == 2; }));
    EXPECT_GT(form->Editor()->GetBrowserScrollHeight(), window);

    form->EditNote(shortNote);
    ASSERT_TRUE(loaded(form, shortNote));
    const int shortEdited = form->Editor()->GetBrowserScrollHeight();
    EXPECT_GT(shortEdited, 0);
    EXPECT_LT(shortEdited, 150);
    form->SetAutoDeleteIfEmpty(false);
    form->close();
    ASSERT_TRUE(qxtest::waitFor([&] { return form.isNull(); }));
}

// The way out (quit, sign-out) closes the sticky notes, each saving its
// note; nothing of them is kept for the next start, which opens none.
TEST_F(StickyNoteTest, TheWayOutClosesTheNotesAndKeepsNothingOfThem)
{
    const TNotePtr a = note(QStringLiteral("a"), QStringLiteral("<p>a</p>"));
    const TNotePtr b = note(QStringLiteral("b"), QStringLiteral("<p>b</p>"));
    ASSERT_TRUE(loaded(list->PinNote(a, kToolbar), a));
    ASSERT_TRUE(loaded(list->PinNote(b, kToolbar.translated(0, 300)), b));
    list->SaveAndCloseAll();
    EXPECT_TRUE(list->StickyNoteForms().isEmpty());
    const std::unique_ptr<TSettingsIniFile> ini = UserSettings().IniFileFactory()();
    QStringList names;
    ini->ReadSection(QStringLiteral("StickyNotes"), names);
    EXPECT_TRUE(names.isEmpty()) << names.join(QLatin1Char(',')).toStdString();
}

TEST_F(StickyNoteTest, NoteEncryptedElsewhereLeavesTheDesktopAndStaysReadable)
{
    const TNotePtr n = note(QStringLiteral("n"), QStringLiteral("<p>plain words</p>"));
    QPointer<TfrmStickyNote> f = list->PinNote(n, kToolbar);
    ASSERT_TRUE(loaded(f, n));
    // Typed, not yet saved, when the main window locks the note.
    f->Editor()->InsertHtml(QStringLiteral("<p>typed meanwhile</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return f->Editor()->IsChanged(); }));
    n->Access().EncryptContent(user->GetUserID(), QStringLiteral("pw"));
    n->Modified();
    store->SaveChanges();
    ASSERT_TRUE(qxtest::waitFor([&] { return f.isNull(); }));
    EXPECT_TRUE(list->StickyNoteForms().isEmpty());
    // Still opens with its own password: nothing was written over it.
    const TNotePtr s = stored(n);
    ASSERT_TRUE(s->GetIsEncrypted());
    EXPECT_TRUE(DecryptNoteContent(s->GetContent(), user->GetUserID(), QStringLiteral("pw")).contains(QStringLiteral("plain words")));
}

TEST_F(StickyNoteTest, NoteASyncDeletedLeavesTheDesktopAndIsNotWrittenBack)
{
    const TNotePtr doomed = note(QStringLiteral("doomed"), QStringLiteral("<p>doomed</p>"));
    const TNotePtr kept = note(QStringLiteral("kept"), QStringLiteral("<p>kept</p>"));
    QPointer<TfrmStickyNote> f = list->PinNote(doomed, kToolbar);
    QPointer<TfrmStickyNote> g = list->PinNote(kept, kToolbar.translated(0, 300));
    ASSERT_TRUE(loaded(f, doomed));
    ASSERT_TRUE(loaded(g, kept));
    f->Editor()->InsertHtml(QStringLiteral("<p>typed meanwhile</p>"));
    ASSERT_TRUE(qxtest::waitFor([&] { return f->Editor()->IsChanged(); }));
    const std::int64_t id = doomed->GetID();

    const QByteArray body = fileBytes(store->GetNoteContentFileName(id));
    qxtest::DeleteNoteAsASyncWould(*store, id);
    ASSERT_TRUE(qxtest::waitFor([&] { return f.isNull(); }));
    ASSERT_FALSE(g.isNull());
    EXPECT_EQ(list->StickyNoteForms(), QList<TfrmStickyNote*>{g.data()});
    EXPECT_EQ(store->FindNote(id), nullptr);
    EXPECT_EQ(stored(doomed), nullptr);
    // Its body went with its row and was not written back.
    ASSERT_FALSE(body.isEmpty());
    EXPECT_FALSE(QFile::exists(store->GetNoteContentFileName(id)));
}

// However the note goes to the trash, its sticky note leaves the desktop:
// what was typed and not yet saved is kept in the note, in the trash and
// once restored; the other sticky notes stay.
TEST_F(StickyNoteTest, NoteMovedToTheTrashLeavesTheDesktopKeepingTheTyping)
{
    struct Case {
        const char* how;
        std::function<void(const TNotePtr& n, const TCategoryPtr& category)> trash;
    };
    const Case cases[] = {
        {"deleted here", [this](const TNotePtr& n, const TCategoryPtr&) {
             n->Access().Delete();
             store->SaveChanges();
         }},
        {"its category deleted here", [this](const TNotePtr&, const TCategoryPtr& category) {
             category->Access().Delete();
             store->SaveChanges();
         }},
        {"deleted by a sync", [this](const TNotePtr& n, const TCategoryPtr&) {
             store->MergeChanges(
                 qxtest::ChangeNoteElsewhere(*store, n->GetID(), [](const TNotePtr& there) { there->Access().Delete(); }));
         }},
    };
    const TNotePtr kept = note(QStringLiteral("kept"), QStringLiteral("<p>kept</p>"));
    QPointer<TfrmStickyNote> g = list->PinNote(kept, kToolbar.translated(0, 400));
    ASSERT_TRUE(loaded(g, kept));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const TCategoryPtr category = newCategory(QString::fromUtf8(c.how), store->PrivateCategories());
        const TNotePtr n = newNote(QStringLiteral("doomed"), category);
        n->Access().SaveContent(QStringLiteral("<p>doomed</p>"), false);
        store->SaveChanges();
        QPointer<TfrmStickyNote> f = list->PinNote(n, kToolbar);
        ASSERT_TRUE(loaded(f, n));
        f->Editor()->InsertHtml(QStringLiteral("<p>typed meanwhile</p>"));
        ASSERT_TRUE(qxtest::waitFor([&] { return f->Editor()->IsChanged(); }));

        c.trash(n, category);
        ASSERT_TRUE(qxtest::waitFor([&] { return f.isNull(); }));
        EXPECT_EQ(list->StickyNoteForms(), QList<TfrmStickyNote*>{g.data()});
        const TNotePtr inTrash = stored(n);
        ASSERT_TRUE(inTrash);
        EXPECT_TRUE(inTrash->GetIsDeleted());
        EXPECT_TRUE(inTrash->GetContent().contains(QStringLiteral("typed meanwhile"))) << inTrash->GetContent().toStdString();
        // Picked from a list made before it went: opened nowhere.
        EXPECT_EQ(list->PinNote(n, kToolbar), nullptr);
        EXPECT_EQ(list->StickyNoteForms(), QList<TfrmStickyNote*>{g.data()});
        EXPECT_TRUE(openedInMain.isEmpty());

        store->RestoreNotes({n});
        store->SaveChanges();
        const TNotePtr restored = stored(n);
        EXPECT_FALSE(restored->GetIsDeleted());
        EXPECT_TRUE(restored->GetContent().contains(QStringLiteral("doomed")));
        EXPECT_TRUE(restored->GetContent().contains(QStringLiteral("typed meanwhile")));
        QPointer<TfrmStickyNote> again = list->PinNote(n, kToolbar);
        ASSERT_TRUE(again);
        again->close();
        ASSERT_TRUE(qxtest::waitFor([&] { return again.isNull(); }));
    }
    EXPECT_FALSE(g.isNull());
}

// The print preview, as any modal window of the program, is answered first:
// a pinned sticky note steps below the other windows while it is up, and is
// pinned again where it was once it closed. An unpinned one is left as it is.
TEST_F(StickyNoteTest, PinnedNotesStepBelowTheModalPrintPreview)
{
    const TNotePtr n = note(QStringLiteral("n"), QStringLiteral("<p>printed</p>"));
    const TNotePtr other = note(QStringLiteral("other"), QStringLiteral("<p>other</p>"));
    QPointer<TfrmStickyNote> pinned = list->PinNote(n, kToolbar);
    QPointer<TfrmStickyNote> unpinned = list->PinNote(other, kToolbar.translated(0, 400));
    ASSERT_TRUE(loaded(pinned, n));
    ASSERT_TRUE(loaded(unpinned, other));
    unpinned->SetTopMost(false);
    const QPoint at = pinned->pos();
    const auto above = [](TfrmStickyNote* f) { return f->windowFlags().testFlag(Qt::WindowStaysOnTopHint); };
    ASSERT_TRUE(above(pinned));

    QWidget mainWindow;
    mainWindow.show();
    bool previewed = false;
    bool belowWhilePreviewed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        watch.stop();
        previewed = true;
        belowWhilePreviewed = qxtest::waitFor([&] { return !above(pinned) && pinned->isVisible(); });
        // Still the user's pinned note, and its buttons say so.
        EXPECT_TRUE(pinned->TopMost());
        EXPECT_FALSE(above(unpinned));
        EXPECT_TRUE(unpinned->isVisible());
        dialog->reject();
    });
    watch.start(20);
    GetPrintController().PrintPreview(n, &mainWindow);
    watch.stop();
    ASSERT_TRUE(previewed);
    EXPECT_TRUE(belowWhilePreviewed);
    EXPECT_TRUE(qxtest::waitFor([&] { return above(pinned) && pinned->isVisible(); }));
    EXPECT_EQ(pinned->pos(), at);
    EXPECT_TRUE(pinned->TopMost());
    EXPECT_FALSE(above(unpinned));
    EXPECT_FALSE(unpinned->TopMost());
}


// Every window that shows a note has a page, and a page its renderer: a
// closed note window, sticky note, tool bar preview or print preview frees
// both, and the renderers of the program come back to what they were.
TEST_F(StickyNoteTest, ClosedWindowsLeaveNoRendererBehind)
{
    const TNotePtr a = note(QStringLiteral("a"), QStringLiteral("<p>窗口</p>"));
    const TNotePtr b = note(QStringLiteral("b"), QStringLiteral("<p>便笺</p>"));
    const TNotePtr c = note(QStringLiteral("c"), QStringLiteral("<p>预览</p>"));
    const std::set<int> before = qxtest::RendererPids();

    QPointer<TfrmNoteEditor> window = TfrmNoteEditor::OpenNote(a, store.get(), nullptr);
    ASSERT_TRUE(qxtest::waitFor([&] {
        TFrameEditor* f = window->NestedForm()->ContentEditorFrame();
        return f->CurrentNote() == a && f->GetEditModeSuccess();
    }));
    QPointer<TfrmStickyNote> sticky = list->PinNote(b, kToolbar);
    ASSERT_TRUE(loaded(sticky, b));
    QPointer<TfrmStickyNote> preview = new TfrmStickyNote(store.get());
    preview->SetShowButtonStrip(false);
    preview->SetAutoStickyNoteSize(true);
    bool sized = false;
    preview->OnAutoSize = [&](TfrmStickyNote*) { sized = true; };
    preview->show();
    preview->ViewNote(c);
    ASSERT_TRUE(qxtest::waitFor([&] { return sized; }));
    EXPECT_TRUE(qxtest::waitForNewRenderer(before));

    QWidget mainWindow;
    mainWindow.show();
    bool previewed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            watch.stop();
            previewed = true;
            dialog->reject();
        }
    });
    watch.start(20);
    GetPrintController().PrintPreview(a, &mainWindow);
    watch.stop();
    ASSERT_TRUE(previewed);

    window->close();
    sticky->btnClose()->click();
    preview->close();
    ASSERT_TRUE(qxtest::waitFor([&] { return window.isNull() && sticky.isNull() && preview.isNull(); }));
    EXPECT_TRUE(qxtest::waitForNoRendererSince(before))
        << qxtest::RendererProcesses() << " renderers left, " << before.size() << " before";
}
