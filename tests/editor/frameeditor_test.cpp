#include "editorfixture.h"

#include "core/security.h"
#include "editor/noteurlscheme.h"
#include "session/usersession.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

using namespace qx;
using qxtest::waitFor;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

QByteArray pngBytes(int w, int h, QColor color)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(color);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

class FrameEditorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new qxtest::EditorWorld; }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(world->frame->IsPageReady() || waitFor([] { return world->frame->IsPageReady(); }));
    }
    void TearDown() override
    {
        world->frame->SetAutoSaveMode(false);
        world->frame->EditNote(nullptr);
    }
    static qxtest::EditorWorld* world;
};
qxtest::EditorWorld* FrameEditorTest::world = nullptr;

TEST_F(FrameEditorTest, RoundTripKeepsChineseTextPicturesAndAttachmentLinks)
{
    const QString html = QStringLiteral(
        "<p>中文笔记：你好，世界</p><p><img title=\"图.png\" alt=\"图.png\" src=\"quexa://attachment/图.png\" border=\"0\"></p>"
        "<p><a href=\"quexa://attachment/报告.pdf\">报告.pdf</a></p>");
    const TNotePtr note = world->newNote(html);
    world->addAttachment(note, QStringLiteral("图.png"), pngBytes(40, 30, Qt::red));
    world->addAttachment(note, QStringLiteral("报告.pdf"), "%PDF-1.4 test", false);
    world->edit(note);
    EXPECT_FALSE(world->frame->IsChanged());

    // The picture really came through the note scheme.
    EXPECT_TRUE(waitFor([] {
        return world->eval(QStringLiteral("(function(){var i=document.querySelector('img');return i&&i.complete&&i.naturalWidth;})()"))
                   .toInt() == 40;
    }));

    world->caretToEnd();
    world->type(QStringLiteral("abc"));
    ASSERT_TRUE(world->frame->SaveNote());
    const QString saved = note->GetContent();
    EXPECT_TRUE(saved.contains(QStringLiteral("中文笔记：你好，世界"))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral("src=\"quexa://attachment/图.png\""))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral("href=\"quexa://attachment/报告.pdf\""))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral("abc"))) << saved.toStdString();
    EXPECT_FALSE(world->frame->IsChanged());

    // What was saved is what a second load shows.
    world->edit(note);
    EXPECT_EQ(world->pageHtml(), saved);
}

TEST_F(FrameEditorTest, SaveRightAfterTypingSavesTheTypedText)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>start</p>"));
    world->edit(note);
    world->caretToEnd();
    // No wait between the keys and the save: the page has reported nothing yet.
    world->type(QStringLiteral("quickly"));
    ASSERT_TRUE(world->frame->SaveNote());
    EXPECT_TRUE(note->GetContent().contains(QStringLiteral("startquickly"))) << note->GetContent().toStdString();

    // The same through the hook every open editor answers before a sync or quit.
    world->type(QStringLiteral("more"));
    ASSERT_TRUE(TFrameEditor::SaveAllEditors());
    EXPECT_TRUE(note->GetContent().contains(QStringLiteral("startquicklymore"))) << note->GetContent().toStdString();
}

// After a pause in typing the page has sent its text and taken every key: a
// save then asks the page one question, whose answer shows that nothing
// newer came, and still saves what was typed.
TEST_F(FrameEditorTest, ASaveAfterAPauseInTypingAsksThePageOnce)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>pause</p>"));
    world->edit(note);
    world->caretToEnd();
    const int marks = world->eval(QStringLiteral("qxMarks()")).toInt();
    world->type(QStringLiteral("d"));
    ASSERT_TRUE(waitFor([] { return world->frame->IsChanged() && world->frame->IsSnapshotCurrent(); }));
    // The page's push was followed by a mark behind the keys.
    EXPECT_TRUE(waitFor([&] { return world->eval(QStringLiteral("qxMarks()")).toInt() > marks; }, 10000));
    static const char* const asks[] = {"qxSnapshot", "qxMarks", "getNoteContent"};
    for (const char* ask : asks) {
        world->eval(QStringLiteral("(function(n){var f=window[n];window['qxAsked_'+n]=f;window.qxAsked=0;"
                                   "window[n]=function(){qxAsked++;return f.apply(this,arguments);};})('%1')")
                        .arg(QLatin1String(ask)));
    }
    ASSERT_TRUE(world->frame->SaveNote());
    EXPECT_EQ(world->eval(QStringLiteral("qxAsked")).toInt(), 1);
    for (const char* ask : asks)
        world->eval(QStringLiteral("window['%1']=window['qxAsked_%1']").arg(QLatin1String(ask)));
    EXPECT_TRUE(note->GetContent().contains(QStringLiteral("paused"))) << note->GetContent().toStdString();
    EXPECT_FALSE(world->frame->IsChanged());
}

// Every live frame is listed, in creation order; a save of them all may run
// the event loop, and a frame freed meanwhile is passed over, not saved.
TEST_F(FrameEditorTest, FramesAreListedWhileTheyLiveAndOneFreedDuringSavingAllIsPassedOver)
{
    TEditorFrameRegistry& frames = TFrameEditor::GetEditorFrames();
    auto second = std::make_unique<TFrameEditor>();
    QPointer<TFrameEditor> third = new TFrameEditor;
    EXPECT_EQ(frames.Frames(), (QList<TFrameEditor*>{world->frame.get(), second.get(), third.data()}));

    const TNotePtr note = world->newNote(QStringLiteral("<p>start</p>"));
    world->edit(note);
    world->caretToEnd();
    world->type(QStringLiteral("typed"));
    TFrameEditor* freed = third.data();
    const auto c = QObject::connect(world->frame.get(), &TFrameEditor::OnContentSaving, [&] { delete third.data(); });
    EXPECT_TRUE(frames.SaveAll());
    QObject::disconnect(c);
    EXPECT_TRUE(third.isNull());
    EXPECT_TRUE(note->GetContent().contains(QStringLiteral("starttyped"))) << note->GetContent().toStdString();
    EXPECT_FALSE(frames.Frames().contains(freed));
    second.reset();
    EXPECT_EQ(frames.Frames(), (QList<TFrameEditor*>{world->frame.get()}));
}

// A frame makes its browser when it first shows something, so that a window
// whose editor is still empty comes up without waiting for the browser.
// What is asked of it meanwhile answers as an empty editor does, and what it
// was given reaches the page once there is one.
TEST_F(FrameEditorTest, TheBrowserIsMadeWhenTheFrameFirstShowsSomething)
{
    { TFrameEditor neverShown; }
    auto frame = std::make_unique<TFrameEditor>();
    frame->SetNoteStore(world->store.get());
    frame->resize(400, 300);
    frame->show();
    const auto browsers = [&] { return frame->findChildren<QWebEngineView*>().size(); };
    EXPECT_EQ(browsers(), 0);
    EXPECT_TRUE(frame->SaveNote());
    frame->SaveAndLeave();
    EXPECT_FALSE(frame->IsPageReady());
    EXPECT_FALSE(frame->GetEditorFocused());
    EXPECT_FALSE(frame->CanCopy());
    EXPECT_FALSE(frame->CanCut());
    frame->SelectAll();
    frame->Copy();
    frame->PrepareContextMenu();
    EXPECT_TRUE(frame->EditNote(nullptr));
    EXPECT_EQ(browsers(), 0);

    // Emptied before it had a page: the page, once loaded, takes the empty note.
    QSignalSpy loaded(frame.get(), &TFrameEditor::OnNoteLoaded);
    frame->EnsureInitialized();
    EXPECT_EQ(browsers(), 1);
    ASSERT_TRUE(waitFor([&] { return frame->IsPageReady() && loaded.count() == 1; }));

    const TNotePtr note = world->newNote(QStringLiteral("<p>shown later</p>"));
    ASSERT_TRUE(frame->EditNote(note));
    ASSERT_TRUE(waitFor([&] { return frame->GetEditModeSuccess(); }));
    EXPECT_EQ(browsers(), 1);
}

TEST_F(FrameEditorTest, LoadingANoteNeverMarksItChanged)
{
    int changes = 0;
    const auto c = QObject::connect(world->frame.get(), &TFrameEditor::OnNoteContentChange, [&] { ++changes; });
    const TNotePtr first = world->newNote(QStringLiteral("<p>one</p><table><tr><td>x</td></tr></table>"));
    const TNotePtr second = world->newNote(QStringLiteral("<p>two <b>bold</b></p>"));
    const QString firstStored = first->GetContent();
    world->edit(first);
    world->edit(second);
    world->edit(first);
    // Let any late report of the page arrive.
    world->eval(QStringLiteral("1"));
    EXPECT_FALSE(world->frame->IsChanged());
    EXPECT_EQ(changes, 0);
    QObject::disconnect(c);
    EXPECT_TRUE(world->frame->SaveNote());
    EXPECT_EQ(first->GetContent(), firstStored);
}

TEST_F(FrameEditorTest, EncryptedNoteIsEditedAsPlainTextAndStoredAsCipherText)
{
    const QString plain = QStringLiteral("<p>秘密 secret</p>");
    const TNotePtr note = world->newNote(QString());
    note->Access().SaveContent(plain, false);
    note->Access().EncryptContent(QStringLiteral("u1"), QStringLiteral("pw"));
    world->store->SaveChanges();
    const QString cipher = note->GetContent();
    ASSERT_NE(cipher, plain);

    TNotePasswordSession session;
    session.UserID = QStringLiteral("u1");
    session.Password = QStringLiteral("pw");
    ASSERT_TRUE(world->frame->EditNote(note, session));
    ASSERT_TRUE(waitFor([] { return world->frame->GetEditModeSuccess(); }));
    EXPECT_EQ(world->pageHtml(), plain);

    world->caretToEnd();
    world->type(QStringLiteral("x"));
    ASSERT_TRUE(world->frame->SaveNote());
    const QString stored = note->GetContent();
    EXPECT_FALSE(stored.contains(QStringLiteral("secret")));
    EXPECT_EQ(DecryptNoteContent(stored, QStringLiteral("u1"), QStringLiteral("pw")), world->frame->GetNoteContent());
    EXPECT_TRUE(world->frame->GetNoteContent().contains(QStringLiteral("secretx")));
    EXPECT_EQ(note->GetPassword(), EncodePassword(QStringLiteral("pw")));
    EXPECT_TRUE(note->GetIsEncrypted());
}

TEST_F(FrameEditorTest, UndoAndRedoThroughTheContract)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>base</p>"));
    world->edit(note);
    EXPECT_FALSE(world->frame->CanUndo());
    world->frame->InsertHtml(QStringLiteral("<b>one</b>"));
    EXPECT_TRUE(waitFor([] { return world->frame->CanUndo(); }));
    const QString after = world->pageHtml();
    ASSERT_TRUE(after.contains(QStringLiteral("one")));
    world->frame->Undo();
    EXPECT_EQ(world->pageHtml(), QStringLiteral("<p>base</p>"));
    EXPECT_TRUE(world->frame->CanRedo());
    world->frame->Redo();
    EXPECT_EQ(world->pageHtml(), after);
    // Ctrl+Z goes through the same units.
    world->key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(world->pageHtml(), QStringLiteral("<p>base</p>"));
    // A formatting command is one unit of its own.
    world->frame->SelectAll();
    ASSERT_TRUE(world->frame->ExecuteCommand(QStringLiteral("bold")));
    EXPECT_EQ(world->pageHtml(), QStringLiteral("<p><b>base</b></p>"));
    EXPECT_TRUE(world->frame->QueryCommandState(QStringLiteral("bold")));
    world->frame->Undo();
    EXPECT_EQ(world->pageHtml(), QStringLiteral("<p>base</p>"));
    // A new note starts with nothing to undo.
    world->edit(world->newNote(QStringLiteral("<p>other</p>")));
    EXPECT_FALSE(world->frame->CanUndo());
    EXPECT_FALSE(world->frame->CanRedo());
}

// The page keeps each block's markup between changes: whatever the edit,
// inside one block, across blocks, a new block or an attribute, the content
// it hands over and every undo and redo step are the document as it stands.
TEST_F(FrameEditorTest, ContentAndUndoFollowEditsInEveryBlockOfTheNote)
{
    const QString original = QStringLiteral("lead text<p>first 第一</p><p>second <i>two</i></p><ul><li>item</li></ul>"
                                            "<p>last&nbsp;&amp; &lt;end&gt;</p>");
    const TNotePtr note = world->newNote(original);
    world->edit(note);
    const QString raw = QStringLiteral("document.getElementById('qx-editor').innerHTML");
    auto caretIn = [](const QString& selector) {
        world->eval(QStringLiteral("(function(){var e=document.querySelector('#qx-editor %1');"
                                   "document.getElementById('qx-editor').focus();"
                                   "var r=document.createRange();r.selectNodeContents(e);r.collapse(false);"
                                   "var s=getSelection();s.removeAllRanges();s.addRange(r);return true;})()")
                        .arg(selector));
    };
    // Both read in one call, so that no key falls between the two.
    auto current = [&](const char* what) {
        const QStringList both =
            world->eval(QStringLiteral("[getNoteContent(), %1]").arg(raw)).toStringList();
        // The markup handed over ends its lines; the page does not hold those line breaks.
        EXPECT_EQ(QString(both.value(0)).remove(QLatin1Char('\n')), both.value(1)) << what;
        return both.value(1);
    };
    // Waits until the page has taken the keys typed so far.
    auto typed = [&](const std::function<void()>& keys) {
        const int before = world->eval(QStringLiteral("qxKeyCount()")).toInt();
        keys();
        ASSERT_TRUE(waitFor([&] { return world->eval(QStringLiteral("qxKeyCount()")).toInt() > before; }));
    };
    // Each step below is one undo unit: one key, an insert, a format.
    QStringList states{original};
    caretIn(QStringLiteral("p:nth-of-type(2) i"));
    typed([] { world->type(QStringLiteral("x")); });
    states << current("typing in a middle block");
    world->frame->Undo();
    EXPECT_EQ(current("undo of the key"), original);
    world->frame->Redo();
    EXPECT_EQ(current("redo of the key"), states.at(1));
    caretIn(QStringLiteral("li"));
    world->frame->InsertHtml(QStringLiteral("<p>inserted</p>"));
    states << current("markup inserted");
    world->frame->SelectAll();
    ASSERT_TRUE(world->frame->ExecuteCommand(QStringLiteral("bold")));
    states << current("a format over everything");
    for (qsizetype i = 1; i < states.size(); ++i)
        EXPECT_NE(states.at(i), states.at(i - 1)) << i;
    for (qsizetype i = states.size() - 2; i >= 0; --i) {
        world->frame->Undo();
        EXPECT_EQ(current("undo"), states.at(i)) << "undo to step " << i;
    }
    for (qsizetype i = 1; i < states.size(); ++i) {
        world->frame->Redo();
        EXPECT_EQ(current("redo"), states.at(i)) << "redo to step " << i;
    }
    world->eval(QStringLiteral("document.querySelector('#qx-editor p:last-of-type').setAttribute('title','t');1"));
    EXPECT_TRUE(current("an attribute").contains(QStringLiteral("title=\"t\"")));
    caretIn(QStringLiteral("li"));
    typed([] { world->key(Qt::Key_Return, Qt::NoModifier); });
    current("a new block");
    world->caretToEnd();
    world->type(QStringLiteral("z"));
    ASSERT_TRUE(world->frame->SaveNote());
    EXPECT_EQ(note->GetContent(), world->pageHtml());
    EXPECT_EQ(note->GetContent().remove(QLatin1Char('\n')), world->eval(raw).toString());
}

// Each line of the note ends with a line break in the markup the page hands
// over, which is what lets the note's first line title it; the page shows
// the same text, and the markup comes back unchanged when loaded again.
TEST_F(FrameEditorTest, LinesOfTheNoteEndInItsMarkupAndTheFirstTitlesIt)
{
    const struct {
        const char* loaded;
        const char* handedBack;
    } cases[] = {
        {"签测试 hello world<div>第二行</div>", "签测试 hello world\n<div>第二行</div>"},
        {"<p>a</p>\r\n<p>b</p>", "<p>a</p>\n<p>b</p>"},
        {"<div>a</div>\n<div>b</div> \n", "<div>a</div>\n<div>b</div>"},
        {"a<br>b<br><br>c", "a\n<br>\nb\n<br>\n<br>\nc"},
        {"a <b>b</b> c<hr>d", "a <b>b</b> c\n<hr>\nd"},
        {"<ul><li>x</li><li>y</li></ul>", "<ul><li>x</li><li>y</li></ul>"},
    };
    const QString shown = QStringLiteral("document.getElementById('qx-editor').innerText");
    for (const auto& c : cases) {
        const QString loaded = QString::fromUtf8(c.loaded);
        SCOPED_TRACE(c.loaded);
        world->edit(world->newNote(loaded));
        const QString text = world->eval(shown).toString();
        const QString back = world->pageHtml();
        EXPECT_EQ(back, QString::fromUtf8(c.handedBack));
        world->edit(world->newNote(back));
        EXPECT_EQ(world->pageHtml(), back);
        EXPECT_EQ(world->eval(shown).toString(), text);
    }

    // Typed as lines into a note titled from its text.
    const TNotePtr note = world->newNote(QString());
    world->edit(note);
    world->frame->SetAutoTitle(true);
    world->caretToEnd();
    world->type(QStringLiteral("first line"));
    world->key(Qt::Key_Return, Qt::NoModifier);
    world->type(QStringLiteral("second line"));
    ASSERT_TRUE(waitFor([] { return world->pageHtml().contains(QStringLiteral("second line")); }));
    ASSERT_TRUE(world->frame->SaveNote());
    EXPECT_EQ(note->GetName(), QStringLiteral("first line")) << note->GetContent().toStdString();
    EXPECT_EQ(note->GetContentSummary(), QStringLiteral("first linesecond line"));
}

TEST_F(FrameEditorTest, AutoSaveSavesThreeSecondsAfterTheLastChange)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>auto</p>"));
    world->frame->SetAutoSaveMode(true);
    world->edit(note);
    QList<bool> saved;
    const auto c = QObject::connect(world->frame.get(), &TFrameEditor::OnAutoSave,
                                    [&](TFrameEditor*, bool ok) { saved << ok; });
    world->caretToEnd();
    world->type(QStringLiteral("z"));
    ASSERT_TRUE(waitFor([&] { return saved.size() == 1; }));
    QObject::disconnect(c);
    EXPECT_TRUE(saved.at(0));
    EXPECT_TRUE(world->frame->GetIsAutoSaved());
    EXPECT_TRUE(note->GetContent().contains(QStringLiteral("autoz")));
}

TEST_F(FrameEditorTest, FocusAskedForWhileTheNoteLoadsIsKeptUntilTheNoteIsIn)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>focus</p>"));
    ASSERT_TRUE(world->frame->EditNote(note));
    world->frame->SetFocus();
    EXPECT_TRUE(world->frame->GetFocusOnce());
    ASSERT_TRUE(waitFor([] { return world->frame->GetEditModeSuccess(); }));
    EXPECT_FALSE(world->frame->GetFocusOnce());
    world->frame->SetFocus();
    EXPECT_FALSE(world->frame->GetFocusOnce());
}

TEST_F(FrameEditorTest, ANewEditorFontReachesThePageWithTheNextNoteAndAnUnchangedOneIsNotSetAgain)
{
    const TNotePtr first = world->newNote(QStringLiteral("<p>first</p>"));
    const TNotePtr second = world->newNote(QStringLiteral("<p>second</p>"));
    world->edit(first);
    const QString keptName = UserSettings().EditorFontName;
    const int keptSize = UserSettings().EditorFontSize;
    world->eval(QStringLiteral("window.qxStyleCalls=[];window.qxKeptSetBodyStyle=window.setBodyStyle;"
                               "window.setBodyStyle=function(n,v){qxStyleCalls.push(n+'='+v);return qxKeptSetBodyStyle(n,v);};true"));
    const auto calls = [] { return world->eval(QStringLiteral("window.qxStyleCalls.join(',')")).toString(); };
    const auto editorFontSize = [] {
        return world->eval(QStringLiteral("getComputedStyle(document.getElementById('qx-editor')).fontSize")).toString();
    };

    world->edit(second);
    EXPECT_EQ(calls(), QString()) << "the font did not change";

    UserSettings().EditorFontName = QStringLiteral("DejaVu Serif");
    UserSettings().EditorFontSize = 23;
    world->edit(first);
    EXPECT_EQ(calls(), QStringLiteral("font-family=DejaVu Serif,font-size=23"));
    EXPECT_TRUE(waitFor([&] { return editorFontSize() == QStringLiteral("23px"); })) << editorFontSize().toStdString();

    world->edit(second);
    EXPECT_EQ(calls(), QStringLiteral("font-family=DejaVu Serif,font-size=23"));

    UserSettings().EditorFontName = keptName;
    UserSettings().EditorFontSize = keptSize;
    world->eval(QStringLiteral("window.setBodyStyle=window.qxKeptSetBodyStyle;true"));
    world->edit(first);
}

TEST_F(FrameEditorTest, AutoSaveSwitchedOnWithUnsavedTypingSavesItWithoutAnotherChange)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>late</p>"));
    world->edit(note);
    world->caretToEnd();
    world->type(QStringLiteral("r"));
    ASSERT_TRUE(waitFor([] { return world->frame->IsChanged(); }));
    QList<bool> saved;
    const auto c = QObject::connect(world->frame.get(), &TFrameEditor::OnAutoSave,
                                    [&](TFrameEditor*, bool ok) { saved << ok; });
    world->frame->SetAutoSaveMode(true);
    ASSERT_TRUE(waitFor([&] { return saved.size() == 1; }));
    QObject::disconnect(c);
    EXPECT_TRUE(saved.at(0));
    EXPECT_TRUE(note->GetContent().contains(QStringLiteral("later")));
}

TEST_F(FrameEditorTest, ViewingTheNoteAlreadyViewedDoesNothingAndViewingNothingEmptiesTheEditor)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>viewed</p>"));
    const auto view = [](const TNotePtr& n) {
        bool finished = false;
        const auto c = QObject::connect(world->frame->Page(), &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
        const bool shown = world->frame->ViewNote(n);
        if (shown)
            EXPECT_TRUE(waitFor([&] { return finished; }));
        QObject::disconnect(c);
        return shown;
    };
    ASSERT_TRUE(view(note));
    EXPECT_FALSE(world->frame->GetEditing());
    const QUrl shown = world->frame->Page()->url();
    EXPECT_FALSE(view(note));
    EXPECT_EQ(world->frame->Page()->url(), shown) << "not loaded again";
    EXPECT_EQ(world->frame->CurrentNote(), note);

    EXPECT_FALSE(world->frame->ViewNote(nullptr));
    EXPECT_FALSE(world->frame->HasNote());
    ASSERT_TRUE(waitFor([] { return world->frame->IsPageReady(); }));
    EXPECT_EQ(world->eval(QStringLiteral("document.getElementById('qx-editor').textContent")).toString(), QString());
    EXPECT_FALSE(world->frame->ViewNote(nullptr));
}

} // namespace

namespace {

// The user session's before-sync and before-quit events save what every open
// editor holds, typing not yet reported included.
TEST(FrameEditorSessionTest, BeforeSyncAndBeforeQuitSaveOpenEditors)
{
    qxtest::TempDir dir;
    TUserStore users(dir.file(QStringLiteral("System.db")), QByteArray("test-key"));
    TUserSession session(&users);
    SetCurrentUserSession(&session);
    {
        qxtest::EditorWorld world;
        const TNotePtr note = world.newNote(QStringLiteral("<p>sync</p>"));
        world.edit(note);
        world.caretToEnd();
        world.type(QStringLiteral("ed"));
        // Keys reach the page's process on another channel than scripts:
        // the save is checked once the page holds them, not before.
        ASSERT_TRUE(waitFor([&] { return world.pageHtml().contains(QStringLiteral("synced")); }));
        session.OnBeforeSync().Invoke(nullptr);
        EXPECT_TRUE(note->GetContent().contains(QStringLiteral("synced"))) << note->GetContent().toStdString();
        world.type(QStringLiteral("!"));
        ASSERT_TRUE(waitFor([&] { return world.pageHtml().contains(QStringLiteral("synced!")); }));
        session.OnBeforeQuit().Invoke(nullptr);
        EXPECT_TRUE(note->GetContent().contains(QStringLiteral("synced!"))) << note->GetContent().toStdString();
    }
    // The frame is gone: the events reach nothing of it.
    session.OnBeforeSync().Invoke(nullptr);
    SetCurrentUserSession(nullptr);
}

} // namespace
