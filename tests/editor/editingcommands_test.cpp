// Commands that change the text only when asked, the search words marked in
// the note shown, and page failures that are told rather than swallowed: on
// the real editor page.
#include "editorfixture.h"

#include "core/logging.h"
#include "editor/noteurlscheme.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMutex>

using namespace qx;
using qxtest::waitFor;

// Runs before the application object exists, because the web engine only accepts custom URL
// schemes registered that early.
static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

// The "App" log's lines, kept for the test.
class CapturingLogger : public ILoggerEx {
public:
    QString GetName() const override { return QStringLiteral("App"); }
    LogLevel GetLevel() const override { return LogLevel::Debug; }
    // Log and Lines share fLines under fMutex, and Lines returns a copy, so the test can read the
    // log while lines are still being added.
    void Log(LogLevel, const QString& message, const std::exception*) noexcept override
    {
        QMutexLocker lock(&fMutex);
        fLines << message;
    }
    QStringList Lines() const
    {
        QMutexLocker lock(&fMutex);
        return fLines;
    }

private:
    // mutable so the const Lines can lock it.
    mutable QMutex fMutex;
    QStringList fLines;
};

// One EditorWorld, with its live page, is built for the whole suite and shared by every test.
// TearDown turns auto-save off and clears the editor so that one test's note and mode do not carry
// into the next.
class EditingCommandsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new qxtest::EditorWorld; }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    void TearDown() override
    {
        world->frame->SetAutoSaveMode(false);
        world->frame->EditNote(nullptr);
    }
    // Selects [from, to) of the text of the first paragraph (a caret when equal).
    static void select(int from, int to)
    {
        // The script focuses the qx-editor element and sets the range in the first p's first text
        // node, so the offsets count characters of that node only.
        world->eval(QStringLiteral("(function(){var e=document.getElementById('qx-editor');e.focus();"
                                   "var t=e.querySelector('p').firstChild;var r=document.createRange();"
                                   "r.setStart(t,%1);r.setEnd(t,%2);var s=getSelection();s.removeAllRanges();"
                                   "s.addRange(r);return true;})()")
                        .arg(from)
                        .arg(to));
    }
    // The marks of the search words: their texts, in order.
    static QStringList marks()
    {
        // Each mark is reported as text|background colour, so a case checks both the word found
        // and its highlight.
        return world->eval(QStringLiteral("(function(){var out=[];var h=document.querySelectorAll('span[data-qx-hit]');"
                                          "for(var i=0;i<h.length;i++)out.push(h[i].textContent+'|'+h[i].style.backgroundColor);"
                                          "return out;})()"))
            .toStringList();
    }
    static qxtest::EditorWorld* world;
};
qxtest::EditorWorld* EditingCommandsTest::world = nullptr;

TEST_F(EditingCommandsTest, CutAndDeleteChangeTheTextOnlyWhenThereIsSomethingToTake)
{
    struct Case {
        const char* name;
        QString html;
        int from, to;
        bool cut; // else Delete
        QString after;
        QString clipboard;
    };
    const QString keep = QStringLiteral("kept on the clipboard");
    // Cases: a cut with only a caret takes nothing and leaves the clipboard as it was, while a cut
    // of b puts b there. Delete never touches the clipboard, and with a caret it removes the
    // character after it, for Chinese text too.
    const std::vector<Case> cases = {
        {"cut with a caret", QStringLiteral("<p>abc</p>"), 2, 2, true, QStringLiteral("<p>abc</p>"), keep},
        {"cut of a selection", QStringLiteral("<p>abc</p>"), 1, 2, true, QStringLiteral("<p>ac</p>"), QStringLiteral("b")},
        {"delete with a caret takes the character after it", QStringLiteral("<p>abc</p>"), 1, 1, false,
         QStringLiteral("<p>ac</p>"), keep},
        {"delete of a selection", QStringLiteral("<p>abcd</p>"), 1, 3, false, QStringLiteral("<p>ad</p>"), keep},
        {"cut with a caret in Chinese text", QStringLiteral("<p>中文字</p>"), 1, 1, true, QStringLiteral("<p>中文字</p>"), keep},
        {"delete with a caret in Chinese text", QStringLiteral("<p>中文字</p>"), 1, 1, false, QStringLiteral("<p>中字</p>"), keep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TNotePtr note = world->newNote(c.html);
        world->edit(note);
        // The clipboard is reset in every case, so a cut that took nothing can be told apart from
        // one that wrote to it.
        QGuiApplication::clipboard()->setText(keep);
        select(c.from, c.to);
        if (c.cut)
            world->frame->Cut();
        else
            world->frame->Delete();
        EXPECT_EQ(world->pageHtml(), c.after);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
        // Nothing taken is nothing to save (the auto-save would write it).
        EXPECT_EQ(world->frame->IsChanged(), c.after != c.html);
        // Saving after every case, changed or not, shows the note stores exactly what the page
        // holds.
        ASSERT_TRUE(world->frame->SaveNote());
        EXPECT_EQ(note->GetContent(), c.after);
    }
}

TEST_F(EditingCommandsTest, PlainTextPasteMakesOneParagraphPerLine)
{
    struct Case {
        QString text, html;
    };
    // Each line ending, whether \n, \r\n or a lone \r, starts a new paragraph, and a trailing
    // ending adds none. An empty line becomes a paragraph of &nbsp; and & is escaped, so a lone \n
    // gives one empty paragraph.
    const std::vector<Case> cases = {
        {QStringLiteral("a"), QStringLiteral("<p>a</p>")},
        {QStringLiteral("a\n"), QStringLiteral("<p>a</p>")},
        {QStringLiteral("a\r\n"), QStringLiteral("<p>a</p>")},
        {QStringLiteral("a\r\nb\r\n"), QStringLiteral("<p>a</p>\n<p>b</p>")},
        {QStringLiteral("a\rb"), QStringLiteral("<p>a</p>\n<p>b</p>")},
        {QStringLiteral("a\n\nb&c"), QStringLiteral("<p>a</p>\n<p>&nbsp;</p>\n<p>b&amp;c</p>")},
        {QStringLiteral("第一行\n\n"), QStringLiteral("<p>第一行</p>\n<p>&nbsp;</p>")},
        {QStringLiteral("\n"), QStringLiteral("<p>&nbsp;</p>")},
    };
    // The plain-text paste and the ordinary paste must give the same HTML when the clipboard holds
    // only text.
    for (const bool plain : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text.toStdString() + (plain ? " (Ctrl+Shift+V)" : " (Ctrl+V)"));
            const TNotePtr note = world->newNote(QString());
            world->edit(note);
            world->caretToEnd();
            QGuiApplication::clipboard()->setText(c.text);
            plain ? world->frame->PasteText() : world->frame->Paste();
            // The page's HTML is polled until it matches, because the paste does not show there at
            // once.
            EXPECT_TRUE(waitFor([&] { return world->pageHtml() == c.html; })) << world->pageHtml().toStdString();
        }
    }
}

TEST_F(EditingCommandsTest, SearchWordsAreMarkedWithoutScrollingAndStepAsideWhileTyping)
{
    // The English word only far below the first screen: marking it must not
    // bring it into view.
    QStringList blocks{QStringLiteral("<p>中文笔记里的中文</p>")};
    // 120 filler paragraphs push the English line far below the first screen, so any scroll to
    // reach it would show in window.scrollY.
    for (int i = 0; i < 120; ++i)
        blocks << QStringLiteral("<p>line %1</p>").arg(i);
    blocks << QStringLiteral("<p>A Search for the search word</p>");
    const QString html = blocks.join(QLatin1Char('\n'));
    const TNotePtr note = world->newNote(html);

    // The focus is elsewhere, as in the main window's list.
    QLineEdit elsewhere(world->frame.get());
    elsewhere.show();
    world->frame->activateWindow();
    elsewhere.setFocus();
    ASSERT_TRUE(waitFor([&] { return elsewhere.hasFocus(); }));

    struct Case {
        QString words;
        QStringList marked;
    };
    // The highlight colour as style.backgroundColor reports it.
    const QString yellow = QStringLiteral("rgb(255, 255, 150)");
    // Surrounding spaces are trimmed from the words, both occurrences in the first line are
    // marked, and matching ignores case, so Search and search are each marked with their own
    // capitals.
    const std::vector<Case> cases = {
        {QStringLiteral(" 中文 "), {QStringLiteral("中文|") + yellow, QStringLiteral("中文|") + yellow}},
        {QStringLiteral("search"), {QStringLiteral("Search|") + yellow, QStringLiteral("search|") + yellow}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.toStdString());
        // Opened and asked to mark at once, before the page has the note.
        ASSERT_TRUE(world->frame->EditNote(note));
        world->frame->RefreshHighlighters(c.words);
        // GetHighLightWord keeps the words trimmed.
        EXPECT_EQ(world->frame->GetHighLightWord(), c.words.trimmed());
        ASSERT_TRUE(waitFor([&] { return marks() == c.marked; })) << marks().join(QLatin1Char(',')).toStdString();
        // A scrollY of 0 shows the far match was marked without being brought into view.
        EXPECT_EQ(world->eval(QStringLiteral("window.scrollY")).toInt(), 0);
        // The marks are never part of the note.
        EXPECT_EQ(world->pageHtml(), html);

        // Typing: the marks go; leaving the editor: they come back.
        world->keyTarget();
        EXPECT_TRUE(waitFor([&] { return marks().isEmpty(); })) << marks().join(QLatin1Char(',')).toStdString();
        EXPECT_EQ(world->pageHtml(), html);
        elsewhere.setFocus();
        EXPECT_TRUE(waitFor([&] { return marks() == c.marked; })) << marks().join(QLatin1Char(',')).toStdString();
        // Removing and putting back the marks must not count as an edit, or moving the focus alone
        // would leave the note to be saved.
        EXPECT_FALSE(world->frame->IsChanged());
    }
}

TEST_F(EditingCommandsTest, APageFunctionThatFailsIsLoggedAndTheNoteIsNotTakenForShown)
{
    // The logger catches the App log for this test and is taken out again at the end with
    // SetAppLogger(nullptr).
    auto logger = std::make_shared<CapturingLogger>();
    SetAppLogger(logger);
    const TNotePtr note = world->newNote(QStringLiteral("<p>n</p>"));

    // setBodyStyle exists on the page, so no log line may name it. The unknown function must be
    // logged with the page's own error, after the method and function names.
    world->frame->ExecScriptEx(QStringLiteral("setBodyStyle"), {QStringLiteral("color"), QStringLiteral("red")});
    world->frame->ExecScriptEx(QStringLiteral("noSuchPageFunction"), {1});
    EXPECT_TRUE(waitFor([&] {
        return logger->Lines().contains(QStringLiteral("TFrameEditor.ExecScriptEx:noSuchPageFunction error:noSuchPageFunction is not defined"));
    })) << logger->Lines().join(QLatin1Char('\n')).toStdString();
    for (const QString& line : logger->Lines())
        EXPECT_FALSE(line.contains(QStringLiteral("setBodyStyle"))) << line.toStdString();

    // A page that cannot take a note: EditNote says so.
    world->eval(QStringLiteral("window.qxKeptSet=window.setNoteContent;window.setNoteContent=undefined;true"));
    // With setNoteContent missing, EditNote returns false at once.
    EXPECT_FALSE(world->frame->EditNote(note));
    EXPECT_TRUE(logger->Lines().contains(
        QStringLiteral("TFrameEditor.ExecScriptEx:setNoteContent error:setNoteContent is not a function")))
        << logger->Lines().join(QLatin1Char('\n')).toStdString();
    // One that fails while taking it: the failure is logged.
    world->eval(QStringLiteral("window.setNoteContent=function(){throw new Error('no room');};true"));
    // A function that throws reports back later, hence the wait, and edit mode is then not
    // reported as reached.
    world->frame->EditNote(note);
    EXPECT_TRUE(waitFor([&] {
        return logger->Lines().contains(QStringLiteral("TFrameEditor.ExecScriptEx:setNoteContent error:no room"));
    })) << logger->Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(world->frame->GetEditModeSuccess());
    world->eval(QStringLiteral("window.setNoteContent=window.qxKeptSet;true"));
    world->edit(note);
    // The state the context menu asks for.
    world->eval(QStringLiteral("window.qxKeptCount=window.getWordCount;"
                               "window.getWordCount=function(){throw new Error('no count');};true"));
    // getWordCount throws, and PrepareContextMenu reads the menu state through a contextMenuState
    // page call, so the failure is logged under that call's name.
    world->frame->PrepareContextMenu();
    EXPECT_TRUE(logger->Lines().contains(QStringLiteral("TFrameEditor.ExecScriptEx:contextMenuState error:no count")))
        << logger->Lines().join(QLatin1Char('\n')).toStdString();
    world->eval(QStringLiteral("window.getWordCount=window.qxKeptCount;true"));
    // With both functions restored, editing works again, which leaves the shared page usable for
    // the rest of the suite.
    EXPECT_TRUE(world->frame->EditNote(note));
    EXPECT_TRUE(waitFor([&] { return world->frame->GetEditModeSuccess(); }));
    SetAppLogger(nullptr);
}

TEST_F(EditingCommandsTest, StickyNoteMenuOffersWhatTheSelectionAllows)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>abc</p>"));
    world->edit(note);
    // enabled lists the texts of the enabled plain actions after PrepareContextMenu has updated
    // them.
    const auto enabled = [&] {
        world->frame->PrepareContextMenu();
        QStringList on;
        // The character styles (ticked items) follow the caret, not the selection.
        for (QAction* a : world->frame->FloatingMenu()->actions())
            if (!a->isSeparator() && !a->isCheckable() && a->isEnabled())
                on << a->text();
        return on;
    };
    // With an empty clipboard and only a caret, just Delete and Select All are on. A selection
    // with text on the clipboard adds Cut, Copy and Paste.
    QGuiApplication::clipboard()->clear();
    select(1, 1);
    EXPECT_EQ(enabled(), (QStringList{QStringLiteral("删除"), QStringLiteral("全选")}));
    select(0, 2);
    QGuiApplication::clipboard()->setText(QStringLiteral("x"));
    EXPECT_EQ(enabled(), (QStringList{QStringLiteral("剪切"), QStringLiteral("复制"), QStringLiteral("粘帖"),
                                      QStringLiteral("删除"), QStringLiteral("全选")}));
}

} // namespace

namespace {

TEST_F(EditingCommandsTest, StandardCommandsFollowTheSelectionAndWhetherTheNoteIsEdited)
{
    struct Expect {
        bool cut, copy, paste, del, selectAll;
    };
    // check tests every way the editor answers, the Can methods, QueryCMDEnabled by number and
    // IsCommandEnabled by name, against one expectation, so any disagreement between them fails.
    // The unknown number 99 must be off.
    const auto check = [](const char* name, const Expect& e) {
        SCOPED_TRACE(name);
        TFrameEditor* f = world->frame.get();
        EXPECT_EQ(f->CanCut(), e.cut);
        EXPECT_EQ(f->CanCopy(), e.copy);
        EXPECT_EQ(f->QueryCMDEnabled(TFrameEditor::cmdPaste), e.paste);
        EXPECT_EQ(f->CanDelete(), e.del);
        EXPECT_EQ(f->CanSelectAll(), e.selectAll);
        EXPECT_EQ(f->QueryCMDEnabled(TFrameEditor::cmdCut), e.cut);
        EXPECT_EQ(f->QueryCMDEnabled(TFrameEditor::cmdCopy), e.copy);
        EXPECT_EQ(f->QueryCMDEnabled(TFrameEditor::cmdDelete), e.del);
        EXPECT_EQ(f->QueryCMDEnabled(TFrameEditor::cmdSelectAll), e.selectAll);
        EXPECT_FALSE(f->QueryCMDEnabled(99));
        // The document's own query by name answers the same for these.
        EXPECT_EQ(f->IsCommandEnabled(QStringLiteral("Paste")), e.paste);
        EXPECT_EQ(f->IsCommandEnabled(QStringLiteral("Cut")), e.cut);
        EXPECT_EQ(f->IsCommandEnabled(QStringLiteral("Copy")), e.copy);
        EXPECT_EQ(f->IsCommandEnabled(QStringLiteral("Delete")), e.del);
        EXPECT_EQ(f->IsCommandEnabled(QStringLiteral("SelectAll")), e.selectAll);
    };
    const TNotePtr note = world->newNote(QStringLiteral("<p>abc</p>"));
    world->edit(note);
    select(1, 1);
    check("a caret in the note edited", {false, false, true, true, true});
    select(0, 2);
    check("a selection in the note edited", {true, true, true, true, true});

    // EditNote(nullptr) succeeds, and with no note every command is off, Select All included.
    ASSERT_TRUE(world->frame->EditNote(nullptr));
    check("the empty editor", {false, false, false, false, false});

    bool finished = false;
    // The connection lets the test wait for the read-only page to load, and it is removed
    // afterwards so the lambda does not outlive finished.
    const auto c = QObject::connect(world->frame->Page(), &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
    ASSERT_TRUE(world->frame->ViewNote(note));
    ASSERT_TRUE(waitFor([&] { return finished; }));
    QObject::disconnect(c);
    // Read-only, only Select All is on. After a selection Copy joins it, while Cut, Paste and
    // Delete stay off.
    check("the note shown read-only", {false, false, false, false, true});
    // The range is set directly in body's first p instead of through select, which focuses the
    // qx-editor element.
    world->eval(QStringLiteral("(function(){var t=document.body.querySelector('p').firstChild;var r=document.createRange();"
                               "r.setStart(t,0);r.setEnd(t,2);var s=getSelection();s.removeAllRanges();s.addRange(r);"
                               "return true;})()"));
    check("a selection in the note shown read-only", {false, true, false, false, true});
}

} // namespace
