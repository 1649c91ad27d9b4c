// What the user typed reaches the note's file whatever competes with the
// page's answers: the page's change reports and its content travel to the
// frame on their own, and a save, another note, the same note shown again or
// a change from elsewhere may come between a keystroke and its report.
//
// The page is made to type with its own script, posted without waiting, and
// the competing call follows at once: the page takes the text before the
// frame hears of it, every time.

#include "editorfixture.h"
#include "panelfixture.h"
#include "storechanges.h"
#include "syncdelete.h"

#include "editor/nestednoteeditorform.h"
#include "editor/noteurlscheme.h"
#include "model/notecontext.h"
#include "model/userstore.h"
#include "session/usersession.h"

#include <QJsonArray>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QJsonDocument>

#include <functional>
#include <memory>

using namespace qx;
using qxtest::waitFor;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

// Types at the end of the editable text from the page's own script; the
// frame is not waited for.
void typeInPage(TFrameEditor* frame, const QString& text)
{
    const QByteArray literal = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    frame->Page()->runJavaScript(
        QStringLiteral("(function(){var e=document.getElementById('qx-editor');e.focus();"
                       "var r=document.createRange();r.selectNodeContents(e);r.collapse(false);"
                       "var s=getSelection();s.removeAllRanges();s.addRange(r);"
                       "document.execCommand('insertText',false,%1[0]);})()")
            .arg(QString::fromUtf8(literal)),
        QWebEngineScript::ApplicationWorld);
}

QVariant pageValue(TFrameEditor* frame, const QString& script)
{
    QVariant value;
    bool done = false;
    frame->Page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
        value = v;
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done; }));
    return value;
}

// What the note's file holds, read by a store of its own.
// The panel over the account's store, its page ready and the note shown.
void showInPanel(TfrmNestedNoteEditor& panel, qxtest::StoreFixture& fx, const TNotePtr& note)
{
    panel.resize(900, 640);
    panel.show();
    panel.InitializeData(fx.store.get(), nullptr);
    TFrameEditor* frame = panel.ContentEditorFrame();
    ASSERT_TRUE(waitFor([&] { return frame->IsPageReady(); }));
    panel.EditNote(note);
    ASSERT_TRUE(waitFor([&] { return frame->CurrentNote() == note && frame->GetEditModeSuccess(); }));
}

QString storedContent(TNoteStore& store, const TNotePtr& note)
{
    const std::unique_ptr<TNoteStore> nested(store._CreateNestedNoteStore());
    const TNotePtr read = nested->FindNote(note->GetID());
    return read ? read->GetContent() : QString();
}

class TypingRaceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new qxtest::EditorWorld; }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(waitFor([] { return world->frame->IsPageReady(); })); }
    void TearDown() override { world->frame->EditNote(nullptr); }

    TFrameEditor* frame() { return world->frame.get(); }
    QString stored(const TNotePtr& note) { return storedContent(*world->store, note); }

    static qxtest::EditorWorld* world;
};
qxtest::EditorWorld* TypingRaceTest::world = nullptr;

// Whatever comes right after the keys, they end up in the note they were typed into.
struct Competitor {
    const char* name;
    std::function<void(TFrameEditor*, const TNotePtr& other)> run;
    // The note stays in the editor, which must show the text again.
    bool stillShown;
};

const Competitor kCompetitors[] = {
    {"a save", [](TFrameEditor* f, const TNotePtr&) { EXPECT_TRUE(f->SaveNote()); }, true},
    {"the save before a sync or quitting", [](TFrameEditor*, const TNotePtr&) { EXPECT_TRUE(TFrameEditor::SaveAllEditors()); }, true},
    {"another note shown", [](TFrameEditor* f, const TNotePtr& other) { f->EditNote(other); }, false},
    {"the same note shown again", [](TFrameEditor* f, const TNotePtr&) { f->Reload(); }, true},
    {"the editor emptied", [](TFrameEditor* f, const TNotePtr&) { f->EditNote(nullptr); }, false},
};

TEST_F(TypingRaceTest, TypingThePageHasNotReportedYetIsSavedByWhatComesNext)
{
    for (const Competitor& c : kCompetitors) {
        SCOPED_TRACE(c.name);
        const TNotePtr note = world->newNote(QStringLiteral("<p>second</p>"));
        const TNotePtr other = world->newNote(QStringLiteral("<p>other</p>"));
        world->edit(note);
        typeInPage(frame(), QStringLiteral(" note beta"));
        c.run(frame(), other);
        // Saved by the competing call itself, not by a later report.
        EXPECT_TRUE(note->GetContent().contains(QStringLiteral("second note beta"))) << note->GetContent().toStdString();
        EXPECT_TRUE(stored(note).contains(QStringLiteral("second note beta"))) << stored(note).toStdString();
        EXPECT_EQ(stored(other), QStringLiteral("<p>other</p>"));
        if (c.stillShown) {
            ASSERT_TRUE(waitFor([&] { return frame()->CurrentNote() == note && frame()->GetEditModeSuccess(); }));
            EXPECT_TRUE(world->pageHtml().contains(QStringLiteral("second note beta")));
        }
        frame()->EditNote(nullptr);
    }
}

// A save right after the page reported its text is not sent the text again;
// what changed in the page since, counted as a change or not, is still
// saved, and the text the page sends next is the whole of it.
TEST_F(TypingRaceTest, ASaveAfterThePageReportedItsTextSavesWhatChangedSince)
{
    const struct {
        const char* name;
        const char* script; // run in the page after its report
        const char* expected;
    } cases[] = {
        {"nothing", "", "x"},
        {"markup changed without a counted change",
         "document.getElementById('qx-editor').querySelector('p').appendChild(document.createTextNode(' quiet'))",
         " quiet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TNotePtr note = world->newNote(QStringLiteral("<p>first</p>"));
        world->edit(note);
        frame()->InsertHtml(QStringLiteral("x"));
        ASSERT_TRUE(waitFor([&] { return frame()->IsChanged() && frame()->IsSnapshotCurrent(); }));
        if (*c.script)
            pageValue(frame(), QString::fromLatin1(c.script));
        EXPECT_TRUE(frame()->SaveNote());
        EXPECT_TRUE(note->GetContent().contains(QLatin1String(c.expected))) << note->GetContent().toStdString();
        EXPECT_EQ(stored(note), note->GetContent());
        // A second save with nothing new takes the text it holds.
        frame()->InsertHtml(QStringLiteral("y"));
        ASSERT_TRUE(waitFor([&] { return frame()->IsChanged() && frame()->IsSnapshotCurrent(); }));
        EXPECT_TRUE(frame()->SaveNote());
        EXPECT_TRUE(stored(note).contains(QLatin1String(c.expected))) << stored(note).toStdString();
        EXPECT_TRUE(stored(note).contains(QLatin1String("y"))) << stored(note).toStdString();
        frame()->EditNote(nullptr);
    }
}

// Once the frame has read the page's text (a save, another note shown), the
// page does not serialise and send that text a second time on its own.
TEST_F(TypingRaceTest, TextTheFrameReadIsNotSentAgainByThePage)
{
    for (const Competitor& c : kCompetitors) {
        SCOPED_TRACE(c.name);
        const TNotePtr note = world->newNote(QStringLiteral("<p>first</p>"));
        const TNotePtr other = world->newNote(QStringLiteral("<p>other</p>"));
        world->edit(note);
        TNoteEditorExternal* external = frame()->External();
        const auto handler = external->OnContentSnapshot;
        int sent = 0;
        external->OnContentSnapshot = [&](int g, int k, const QString& html, int changes) {
            ++sent;
            handler(g, k, html, changes);
        };
        frame()->InsertHtml(QStringLiteral("x"));
        c.run(frame(), other);
        const TNotePtr shown = frame()->CurrentNote();
        if (shown) {
            ASSERT_TRUE(waitFor([&] { return frame()->GetEditModeSuccess(); }));
        }
        sent = 0;
        // A change the page makes well after its own push would have gone:
        // its report travels the same channel behind any such push.
        if (shown) {
            pageValue(frame(), QStringLiteral("setTimeout(function(){var e=document.getElementById('qx-editor');e.focus();"
                                              "var r=document.createRange();r.selectNodeContents(e);r.collapse(false);"
                                              "var s=getSelection();s.removeAllRanges();s.addRange(r);"
                                              "document.execCommand('insertText',false,'z');},1000)"));
            ASSERT_TRUE(waitFor([&] { return frame()->IsChanged(); }));
            EXPECT_EQ(sent, 0);
        }
        external->OnContentSnapshot = handler;
        EXPECT_TRUE(stored(note).contains(QLatin1Char('x'))) << stored(note).toStdString();
        frame()->EditNote(nullptr);
    }
}

// The page takes a key after the frame read it for the save that precedes
// showing something else (the frame hears of the save through
// OnContentSaved, and the key is posted to the page right there, ahead of the
// load that follows).
TEST_F(TypingRaceTest, KeysThePageTakesAfterTheLastReadFollowTheirNote)
{
    for (int i = 2; i < 5; ++i) {
        const Competitor& c = kCompetitors[i];
        SCOPED_TRACE(c.name);
        const TNotePtr note = world->newNote(QStringLiteral("<p>second</p>"));
        const TNotePtr other = world->newNote(QStringLiteral("<p>other</p>"));
        world->edit(note);
        world->caretToEnd();
        typeInPage(frame(), QStringLiteral(" note"));
        bool posted = false;
        const auto connection = QObject::connect(frame(), &TFrameEditor::OnContentSaved, [&] {
            if (!std::exchange(posted, true))
                typeInPage(frame(), QStringLiteral(" beta"));
        });
        c.run(frame(), other);
        QObject::disconnect(connection);
        ASSERT_TRUE(posted);
        EXPECT_TRUE(waitFor([&] { return stored(note).contains(QStringLiteral("second note beta")); }))
            << stored(note).toStdString();
        EXPECT_EQ(stored(other), QStringLiteral("<p>other</p>"));
        if (c.stillShown) {
            // Shown again with the late keys, and a later save keeps them.
            EXPECT_TRUE(waitFor([&] {
                return frame()->CurrentNote() == note && frame()->GetEditModeSuccess()
                       && world->pageHtml().contains(QStringLiteral("second note beta"));
            }));
            EXPECT_TRUE(frame()->SaveNote());
            EXPECT_TRUE(stored(note).contains(QStringLiteral("second note beta")));
        } else {
            // Nothing of the left note leaks into what is shown now.
            world->eval(QStringLiteral("1"));
            EXPECT_FALSE(world->pageHtml().contains(QStringLiteral("beta")));
        }
        frame()->EditNote(nullptr);
    }
}

// The editor turns read-only (a note locked, moved to the trash or changed
// by a sync, the tool bar's preview) right after the page took the keys: the
// read-only page replaces the editor page without a note load, and the keys
// must still end up in the note they were typed into.
struct ReadOnlySwitch {
    const char* name;
    std::function<void(TFrameEditor*, const TNotePtr& note, const TNotePtr& other)> run;
    // The note typed into is the one shown read-only.
    bool showsNote;
};

const ReadOnlySwitch kReadOnlySwitches[] = {
    {"the note shown read-only", [](TFrameEditor* f, const TNotePtr& n, const TNotePtr&) { f->ViewNote(n); }, true},
    {"another note shown read-only", [](TFrameEditor* f, const TNotePtr&, const TNotePtr& o) { f->ViewNote(o); }, false},
    {"the read-only editor emptied", [](TFrameEditor* f, const TNotePtr&, const TNotePtr&) { f->ViewNote(nullptr); }, false},
};

TEST_F(TypingRaceTest, KeysThePageTakesAtTheSwitchToReadOnlyStayInTheirNote)
{
    // When the keys come: after the save's last read of the page, or before
    // the page's load report has reached the frame (a note typed into at once).
    for (const bool beforeLoadReport : {false, true}) {
        for (const ReadOnlySwitch& s : kReadOnlySwitches) {
            SCOPED_TRACE(std::string(s.name) + (beforeLoadReport ? ", before the load report" : ", after the last read"));
            const TNotePtr note = world->newNote(QStringLiteral("<p>second</p>"));
            const TNotePtr other = world->newNote(QStringLiteral("<p>other</p>"));
            QMetaObject::Connection connection;
            if (beforeLoadReport) {
                ASSERT_TRUE(frame()->EditNote(note));
                typeInPage(frame(), QStringLiteral(" beta"));
                ASSERT_FALSE(frame()->GetEditModeSuccess());
            } else {
                world->edit(note);
                typeInPage(frame(), QStringLiteral(" note"));
                connection = QObject::connect(frame(), &TFrameEditor::OnContentSaved, [&] {
                    typeInPage(frame(), QStringLiteral(" beta"));
                    QObject::disconnect(connection);
                });
            }
            s.run(frame(), note, other);
            QObject::disconnect(connection);
            // Saved by the switch itself.
            EXPECT_TRUE(stored(note).contains(QStringLiteral(" beta"))) << stored(note).toStdString();
            EXPECT_EQ(stored(other), QStringLiteral("<p>other</p>"));
            EXPECT_FALSE(frame()->GetEditing());
            if (s.showsNote) {
                const auto shown = std::make_shared<QString>();
                EXPECT_TRUE(waitFor([&] {
                    frame()->Page()->toPlainText([shown](const QString& text) { *shown = text; });
                    return shown->contains(QStringLiteral("beta"));
                })) << shown->toStdString();
            }
            frame()->EditNote(nullptr);
            ASSERT_TRUE(waitFor([&] { return frame()->IsPageReady(); }));
        }
    }
}

// Holds the key events on their way from the view to the page, as a busy
// input channel does, once the frame has seen them go; lets them on in their
// order when released.
class InputStall : public QObject {
public:
    InputStall(TFrameEditor* frame, QWidget* target) : fFrame(frame), fTarget(target)
    {
        fTarget->installEventFilter(this);
    }
    ~InputStall() override { release(); }
    void release()
    {
        if (!fHolding)
            return;
        fHolding = false;
        fTarget->removeEventFilter(this);
        for (const auto& e : fHeld)
            QApplication::sendEvent(fTarget, e.get());
        fHeld.clear();
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!fHolding || watched != fTarget || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
            return false;
        fFrame->eventFilter(watched, event);
        fHeld.emplace_back(static_cast<QKeyEvent*>(event)->clone());
        return true;
    }

private:
    TFrameEditor* fFrame;
    QWidget* fTarget;
    bool fHolding = true;
    std::vector<std::unique_ptr<QEvent>> fHeld;
};

// Keys typed into a note reach the page only after the next note is in it:
// they never go into that note, and keys typed there afterwards do.
TEST_F(TypingRaceTest, KeysStillOnTheirWayWhenAnotherNoteIsShownNeverGoIntoIt)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>first</p>"));
    const TNotePtr other = world->newNote(QStringLiteral("<p>other</p>"));
    world->edit(note);
    world->caretToEnd();
    {
        InputStall stall(frame(), world->keyTarget());
        world->type(QStringLiteral("late"));
        frame()->EditNote(other);
        ASSERT_TRUE(waitFor([&] { return frame()->GetEditModeSuccess(); }));
        frame()->SetFocus();
    }
    world->caretToEnd();
    world->type(QStringLiteral("new"));
    ASSERT_TRUE(frame()->SaveNote());
    EXPECT_FALSE(stored(other).contains(QStringLiteral("late"))) << stored(other).toStdString();
    EXPECT_TRUE(stored(other).contains(QStringLiteral("othernew"))) << stored(other).toStdString();
    EXPECT_EQ(stored(note), QStringLiteral("<p>first</p>"));
}

// A page slow to take a note (a large note, a busy machine) takes keys
// before the scripts that load the note: keys typed for the note meanwhile
// go into it once it is in, never into the note shown before, and are not
// lost to what the user does next.
TEST_F(TypingRaceTest, KeysTypedWhileANoteLoadsGoIntoIt)
{
    const struct {
        const char* next;
        std::function<void(TFrameEditor*, const TNotePtr& loading, const TNotePtr& another)> run;
    } cases[] = {
        {"nothing: the note loads and is saved",
         [](TFrameEditor* f, const TNotePtr&, const TNotePtr&) {
             ASSERT_TRUE(waitFor([f] { return f->GetEditModeSuccess(); }));
             EXPECT_TRUE(f->SaveNote());
         }},
        {"another note shown before it has loaded",
         [](TFrameEditor* f, const TNotePtr&, const TNotePtr& another) { f->EditNote(another); }},
        {"the note shown read-only before it has loaded",
         [](TFrameEditor* f, const TNotePtr& loading, const TNotePtr&) { f->ViewNote(loading); }},
        {"the frame left before it has loaded", [](TFrameEditor* f, const TNotePtr&, const TNotePtr&) { f->SaveAndLeave(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        const TNotePtr before = world->newNote(QStringLiteral("<p>before</p>"));
        const TNotePtr loading = world->newNote(QStringLiteral("<p>loading</p>"));
        const TNotePtr another = world->newNote(QStringLiteral("<p>another</p>"));
        world->edit(before);
        world->caretToEnd();
        // The page is kept busy, as by a large note on a slow machine: the
        // keys wait in the page with the scripts that load the next note.
        frame()->Page()->runJavaScript(QStringLiteral("(function(){var t=Date.now();while(Date.now()-t<1000){}})()"),
                                       QWebEngineScript::ApplicationWorld);
        ASSERT_TRUE(frame()->EditNote(loading));
        world->type(QStringLiteral("typed"));
        c.run(frame(), loading, another);
        EXPECT_TRUE(stored(loading).contains(QStringLiteral("typed"))) << stored(loading).toStdString();
        EXPECT_EQ(stored(before).toStdString(), "<p>before</p>");
        EXPECT_EQ(stored(another).toStdString(), "<p>another</p>");
        frame()->EditNote(nullptr);
    }
}

// A new note is typed into at once: the page's text has the focus as soon
// as the note is in the page, before its load report reaches the frame
// (under load that report comes long after the first keys).
TEST_F(TypingRaceTest, ANewNoteTakesTheKeysAsSoonAsItIsInThePage)
{
    const TNotePtr fresh = world->newNote(QString());
    frame()->Browser()->clearFocus();
    // As after signing in: nothing in the page was clicked yet.
    world->eval(QStringLiteral("getSelection().removeAllRanges(),document.activeElement.blur(),1"));
    ASSERT_TRUE(frame()->EditNote(fresh));
    frame()->SetFocus();
    // Asked before the frame has heard that the note is loaded.
    ASSERT_FALSE(frame()->GetEditModeSuccess());
    EXPECT_EQ(world->eval(QStringLiteral("document.activeElement && document.activeElement.id")).toString(),
              QStringLiteral("qx-editor"));
}

// A frame is freed (a sticky note closed, the tool bar's preview hidden) or
// the program quits right after the keys, before the page has reported the
// note loaded: nothing loads into the page after that, and the keys must
// still reach the note's file.
TEST_F(TypingRaceTest, KeysTypedJustBeforeTheFrameGoesStayInTheirNote)
{
    qxtest::TempDir dir;
    TUserStore users(dir.file(QStringLiteral("System.db")), QByteArray("test-key"));
    TUserSession session(&users);
    const struct {
        const char* name;
        std::function<void(std::unique_ptr<TFrameEditor>&)> end;
    } ends[] = {
        {"the frame freed", [](std::unique_ptr<TFrameEditor>& f) { f.reset(); }},
        {"the program quits", [&session](std::unique_ptr<TFrameEditor>&) { session.BeforeQuit(); }},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.name);
        SetCurrentUserSession(&session);
        auto own = std::make_unique<TFrameEditor>();
        SetCurrentUserSession(nullptr);
        own->SetNoteStore(world->store.get());
        own->resize(400, 300);
        own->show();
        own->EnsureInitialized();
        ASSERT_TRUE(waitFor([&] { return own->IsPageReady(); }));
        const TNotePtr note = world->newNote(QStringLiteral("<p>second</p>"));
        ASSERT_TRUE(own->EditNote(note));
        typeInPage(own.get(), QStringLiteral(" beta"));
        ASSERT_FALSE(own->GetEditModeSuccess());
        SetCurrentUserSession(&session);
        e.end(own);
        SetCurrentUserSession(nullptr);
        EXPECT_TRUE(stored(note).contains(QStringLiteral("second beta"))) << stored(note).toStdString();
    }
}

// The editor panel shows a note changed elsewhere (a sync's merge, another
// window) again; what the user typed meanwhile wins and stays on the page.
TEST(TypingRacePanelTest, ANoteChangedElsewhereWhileTypingKeepsTheTyping)
{
    qxtest::StoreFixture fx;
    TfrmNestedNoteEditor panel;
    const TNotePtr note = fx.newNote(QStringLiteral("无标题"), QStringLiteral("<p>second</p>"));
    fx.store->SaveChanges();
    ASSERT_NO_FATAL_FAILURE(showInPanel(panel, fx, note));
    TFrameEditor* frame = panel.ContentEditorFrame();

    // Another store changes the note, as a sync does, and its changes are
    // merged into the panel's store right after the keys.
    const TObjectContextChangeEntries entries =
        qxtest::SaveBodyElsewhere(*fx.store, note->GetID(), QStringLiteral("<p>second</p><p>from elsewhere</p>"));
    ASSERT_FALSE(entries.empty());

    const int loadNumber = pageValue(frame, QStringLiteral("qxSnapshot().g")).toInt();
    typeInPage(frame, QStringLiteral(" note beta"));
    fx.store->MergeChanges(entries);

    // Written to the note's file, not only to the note in memory.
    EXPECT_TRUE(waitFor([&] { return storedContent(*fx.store, note).contains(QStringLiteral("second note beta")); }))
        << storedContent(*fx.store, note).toStdString();
    // The page was not loaded again under the user's caret.
    EXPECT_EQ(pageValue(frame, QStringLiteral("qxSnapshot().g")).toInt(), loadNumber);
    const QString shown = pageValue(frame, QStringLiteral("getNoteContent()")).toString();
    EXPECT_TRUE(shown.contains(QStringLiteral("second note beta"))) << shown.toStdString();
    // The untitled note is named from what was typed.
    panel.SaveCurrentNote();
    EXPECT_EQ(note->GetName(), QStringLiteral("second note beta"));
    panel.EditNote(nullptr);
}

// One sync changes the shown note and then removes it: the change is taken
// up from the event loop, after the removal, and must not write the note back.
TEST(TypingRacePanelTest, ANoteASyncChangesAndThenRemovesIsNotWrittenBack)
{
    qxtest::StoreFixture fx;
    TfrmNestedNoteEditor panel;
    const TNotePtr note = fx.newNote(QStringLiteral("doomed"), QStringLiteral("<p>doomed</p>"));
    fx.store->SaveChanges();
    const std::int64_t id = note->GetID();
    ASSERT_NO_FATAL_FAILURE(showInPanel(panel, fx, note));
    TFrameEditor* frame = panel.ContentEditorFrame();

    const TObjectContextChangeEntries entries =
        qxtest::SaveBodyElsewhere(*fx.store, id, QStringLiteral("<p>changed there</p>"));

    typeInPage(frame, QStringLiteral(" typed"));
    fx.store->MergeChanges(entries);
    qxtest::DeleteNoteAsASyncWould(*fx.store, id);

    ASSERT_TRUE(waitFor([&] { return frame->CurrentNote() == nullptr; }));
    fx.store->SaveChanges();
    EXPECT_EQ(fx.store->FindNote(id), nullptr);
    EXPECT_EQ(std::unique_ptr<TNoteStore>(fx.store->_CreateNestedNoteStore())->FindNote(id), nullptr);
    EXPECT_FALSE(QFile::exists(fx.store->GetNoteContentFileName(id)));
}

} // namespace
