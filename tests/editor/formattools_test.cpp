// The formatting tools on the real editor page: what each tool writes over a
// selection or at a caret, the state the tools then show, links that are
// refused, pictures from disk, and the tool bar's enabling and tooltips.
#include "editorfixture.h"
#include "panelfixture.h"

#include "core/utils.h"
#include "editor/editortoolbar.h"
#include "editor/nestednoteeditorform.h"
#include "editor/formattools.h"
#include "editor/noteurlscheme.h"
#include "everytoolnote.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QTest>
#include <QToolButton>

using namespace qx;
using qxtest::waitFor;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

// Writes the attachment's stored data into an in-memory buffer, so it can be compared byte for
// byte with the file that was inserted.
QByteArray attachmentData(const TAttachmentPtr& a)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    a->Access().SaveDataToStream(&buffer);
    return data;
}

// Makes a solid PNG of the given size. The tests later check the page's naturalWidth against w to
// see that the picture really loaded.
QByteArray pngBytes(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(40, 160, 90));
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// One editor world is shared by the whole suite. Each test first waits for the page to be ready,
// and when it ends no note is left open.
class FormatToolsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new qxtest::EditorWorld; }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    // The || skips the wait when the page is already ready from an earlier test.
    void SetUp() override { ASSERT_TRUE(world->frame->IsPageReady() || waitFor([] { return world->frame->IsPageReady(); })); }
    void TearDown() override { world->frame->EditNote(nullptr); }

    // Loads the markup with its selection marked: "[" and "]" around a
    // selection, "|" for a caret. The marks are taken out of the page.
    static void loadMarked(const QString& marked)
    {
        // The marks are removed one at a time. "[" sets only the start, "]" sets only the end, and
        // "|" sets both. In "a[b]c", "[" is removed at offset 1, which leaves "ab]c". "]" is then
        // removed at offset 2, so the selection covers "b". If either end is missing, the script
        // returns false.
        world->edit(world->newNote(marked));
        const QVariant ok = world->eval(QStringLiteral(
            "(function(){var ed=document.getElementById('qx-editor');var w=document.createTreeWalker(ed,NodeFilter.SHOW_TEXT);"
            "var list=[],n,start=null,end=null;while((n=w.nextNode()))list.push(n);"
            "for(var i=0;i<list.length;i++){n=list[i];var t;while((t=n.data.search(/[\\[\\]|]/))>=0){var c=n.data.charAt(t);"
            "n.deleteData(t,1);if(c!==']')start={n:n,o:t};if(c!=='[')end={n:n,o:t};}}"
            "if(!start||!end)return false;ed.focus();var r=document.createRange();r.setStart(start.n,start.o);"
            "r.setEnd(end.n,end.o);var s=getSelection();s.removeAllRanges();s.addRange(r);return true;})()"));
        ASSERT_TRUE(ok.toBool()) << marked.toStdString();
    }
    // Newlines are removed so the expected markup can be written on one line.
    static QString html() { return world->pageHtml().remove(QLatin1Char('\n')); }
    static qxtest::EditorWorld* world;
};
qxtest::EditorWorld* FormatToolsTest::world = nullptr;

TEST_F(FormatToolsTest, EachToolOverASelectionOrAtTheCaretWritesPlainHtmlAndShowsItsState)
{
    // stateKey and stateValue name what ToolState must report afterwards. Tools with no state of
    // their own check that bold is still false.
    const struct Case {
        const char* marked;
        const char* tool;
        QVariant value;
        const char* expected;
        const char* stateKey;
        QVariant stateValue;
    } cases[] = {
        {"<p>a[b]c</p>", "bold", {}, "<p>a<b>b</b>c</p>", "bold", true},
        {"<p>a<b>[b]</b>c</p>", "bold", {}, "<p>abc</p>", "bold", false},
        {"<p>a[b]c</p>", "italic", {}, "<p>a<i>b</i>c</p>", "italic", true},
        {"<p>a[b]c</p>", "underline", {}, "<p>a<u>b</u>c</p>", "underline", true},
        {"<p>a[b]c</p>", "strikeThrough", {}, "<p>a<strike>b</strike>c</p>", "strikeThrough", true},
        {"<p>a[b]c</p>", "foreColor", QStringLiteral("#c00000"), "<p>a<font color=\"#c00000\">b</font>c</p>", "bold", false},
        {"<p>a[b]c</p>", "hiliteColor", QStringLiteral("#ffff00"),
         "<p>a<span style=\"background-color: rgb(255, 255, 0);\">b</span>c</p>", "bold", false},
        {"<p>a[b]c</p>", "fontName", QStringLiteral("Arial"), "<p>a<font face=\"Arial\">b</font>c</p>", "fontName",
         QStringLiteral("Arial")},
        {"<p>a[b]c</p>", "fontSize", 20, "<p>a<span style=\"font-size: 20px;\">b</span>c</p>", "fontSize", 20},
        {"<p>a<font face=\"Arial\">[b]</font>c</p>", "fontSize", 9,
         "<p>a<font face=\"Arial\" style=\"font-size: 9px;\">b</font>c</p>", "fontSize", 9},
        {"<p>ab|c</p>", "formatBlock", QStringLiteral("h1"), "<h1>abc</h1>", "block", QStringLiteral("h1")},
        {"<p>ab|c</p>", "formatBlock", QStringLiteral("h2"), "<h2>abc</h2>", "block", QStringLiteral("h2")},
        {"<p>ab|c</p>", "formatBlock", QStringLiteral("h3"), "<h3>abc</h3>", "block", QStringLiteral("h3")},
        {"<p>ab|c</p>", "formatBlock", QStringLiteral("blockquote"), "<blockquote>abc</blockquote>", "block",
         QStringLiteral("blockquote")},
        {"<p>ab|c</p>", "formatBlock", QStringLiteral("pre"), "<pre>abc</pre>", "block", QStringLiteral("pre")},
        {"<h1>ab|c</h1>", "formatBlock", QStringLiteral("p"), "<p>abc</p>", "block", QStringLiteral("p")},
        {"<blockquote>ab|c</blockquote>", "formatBlock", QStringLiteral("p"), "<p>abc</p>", "block", QStringLiteral("p")},
        {"<blockquote>ab|c</blockquote>", "formatBlock", QStringLiteral("h2"), "<h2>abc</h2>", "block", QStringLiteral("h2")},
        {"<p>ab|c</p>", "insertUnorderedList", {}, "<ul><li>abc</li></ul>", "list", QStringLiteral("ul")},
        {"<p>ab|c</p>", "insertOrderedList", {}, "<ol><li>abc</li></ol>", "list", QStringLiteral("ol")},
        {"<ul><li>ab|c</li></ul>", "insertUnorderedList", {}, "<p>abc</p>", "list", QString()},
        {"<ul><li>a</li><li>b|c</li></ul>", "indent", {}, "<ul><li>a</li><ul><li>bc</li></ul></ul>", "list",
         QStringLiteral("ul")},
        {"<ul><li>a</li><ul><li>b|c</li></ul></ul>", "outdent", {}, "<ul><li>a</li><li>bc<br></li></ul>", "list",
         QStringLiteral("ul")},
        {"<p>ab|c</p>", "indent", {}, "<blockquote style=\"margin: 0 0 0 40px; border: none; padding: 0px;\"><p>abc</p></blockquote>",
         "block", QStringLiteral("p")},
        {"<p>ab|c</p>", "justifyCenter", {}, "<p style=\"text-align: center;\">abc</p>", "align", QStringLiteral("center")},
        {"<p>ab|c</p>", "justifyRight", {}, "<p style=\"text-align: right;\">abc</p>", "align", QStringLiteral("right")},
        {"<p style=\"text-align: right;\">ab|c</p>", "justifyLeft", {}, "<p style=\"text-align: left;\">abc</p>", "align", QStringLiteral("left")},
        {"<p><a href=\"https://example.org/\">a|b</a></p>", "unlink", {}, "<p>ab</p>", "link", QString()},
        {"<p>ab|</p>", "insertHorizontalRule", {}, "<p>ab</p><hr>", "bold", false},
        {"<p>[a<b>b</b><i>c</i>]</p>", "removeFormat", {}, "<p>abc</p>", "bold", false},
    };
    // For each case: load the marked markup, keep the HTML, apply the tool, and compare the
    // markup, the tool state and the changed flag. Then undo and expect the HTML from before.
    for (const Case& c : cases) {
        const QString marked = QString::fromUtf8(c.marked);
        SCOPED_TRACE(marked.toStdString() + " " + c.tool);
        loadMarked(marked);
        const QString before = html();
        // FormatSelection returns true when the page applied the tool.
        EXPECT_TRUE(world->frame->FormatSelection(QString::fromLatin1(c.tool), c.value));
        EXPECT_EQ(html().toStdString(), c.expected);
        EXPECT_EQ(world->frame->ToolState().value(QString::fromLatin1(c.stateKey)), c.stateValue)
            << world->frame->ToolState().value(QString::fromLatin1(c.stateKey)).toString().toStdString();
        EXPECT_TRUE(world->frame->IsChanged());
        // Each tool is one undo unit.
        world->frame->Undo();
        EXPECT_EQ(html().toStdString(), before.toStdString());
    }
}

TEST_F(FormatToolsTest, LinksTakeOnlyWebAndMailAddresses)
{
    const struct {
        const char* typed;
        const char* address;
    } addresses[] = {
        {"https://example.org/a?b=1", "https://example.org/a?b=1"},
        {"  http://example.org  ", "http://example.org"},
        {"example.org/路径", "http://example.org/%E8%B7%AF%E5%BE%84"},
        {"www.example.org", "http://www.example.org"},
        {"someone@example.org", "mailto:someone@example.org"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"javascript:alert(1)", ""},
        {" JavaScript:alert(document.cookie)", ""},
        {"file:///etc/passwd", ""},
        {"data:text/html,<script>x</script>", ""},
        {"vbscript:msgbox", ""},
        {"quexa://attachment/a.png", ""},
        {"ftp://example.org/", ""},
        {"http://", ""},
        {"", ""},
    };
    for (const auto& a : addresses)
        EXPECT_EQ(LinkAddressForNote(QString::fromUtf8(a.typed)), QString::fromUtf8(a.address)) << a.typed;

    // Refused addresses change nothing in the note.
    loadMarked(QStringLiteral("<p>a[b]c</p>"));
    // Each refused address returns false and leaves both the markup and the changed flag
    // untouched.
    for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "JAVASCRIPT:void(0)"}) {
        EXPECT_FALSE(world->frame->InsertLink(QString::fromLatin1(refused))) << refused;
        EXPECT_EQ(html(), QStringLiteral("<p>abc</p>")) << refused;
    }
    EXPECT_FALSE(world->frame->IsChanged());
    // Nor can the page be made to write one past the host.
    EXPECT_FALSE(world->frame->FormatSelection(QStringLiteral("createLink"), QStringLiteral("javascript:alert(1)")));
    EXPECT_EQ(html(), QStringLiteral("<p>abc</p>"));

    // An accepted address wraps the selection, and the link state then reports that address.
    EXPECT_TRUE(world->frame->InsertLink(QStringLiteral("https://example.org/")));
    EXPECT_EQ(html(), QStringLiteral("<p>a<a href=\"https://example.org/\">b</a>c</p>"));
    EXPECT_EQ(world->frame->ToolState().value(QStringLiteral("link")).toString(), QStringLiteral("https://example.org/"));
    // At a bare caret the address becomes the link's text; inside a link it
    // changes the address.
    loadMarked(QStringLiteral("<p>see |</p>"));
    EXPECT_TRUE(world->frame->InsertLink(QStringLiteral("mailto:a@example.org")));
    EXPECT_EQ(html(), QStringLiteral("<p>see <a href=\"mailto:a@example.org\">mailto:a@example.org</a></p>"));
    loadMarked(QStringLiteral("<p><a href=\"https://old.example.org/\">o|ld</a></p>"));
    EXPECT_TRUE(world->frame->InsertLink(QStringLiteral("https://new.example.org/")));
    EXPECT_EQ(html(), QStringLiteral("<p><a href=\"https://new.example.org/\">old</a></p>"));
}

TEST_F(FormatToolsTest, TableAndPictureFromDisk)
{
    loadMarked(QStringLiteral("<p>x|</p>"));
    // The arguments are 2 rows of 3 cells. Each cell holds a <br> so it can take the caret, and an
    // empty paragraph follows the table.
    EXPECT_TRUE(world->frame->InsertTable(2, 3));
    EXPECT_EQ(html(), QStringLiteral("<p>x</p><table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" style=\"border-collapse: collapse;\">"
                                     "<tbody><tr><td style=\"min-width: 40px;\"><br></td><td style=\"min-width: 40px;\"><br></td>"
                                     "<td style=\"min-width: 40px;\"><br></td></tr><tr><td style=\"min-width: 40px;\"><br></td>"
                                     "<td style=\"min-width: 40px;\"><br></td><td style=\"min-width: 40px;\"><br></td></tr></tbody>"
                                     "</table><p><br></p>"));

    // A picture from disk: one embedded attachment with the file's bytes,
    // shown at the caret through the note scheme.
    qxtest::TempDir dir;
    // The name has a space, Chinese characters and "#". In the src below only "#" is escaped, as
    // %23.
    const QString file = dir.file(QStringLiteral("风景 #1.png"));
    const QByteArray bytes = pngBytes(30, 20);
    qxtest::writeFile(file, bytes);
    const TNotePtr note = world->frame->CurrentNote();
    // The count is taken first, so the checks below see that exactly one attachment was added.
    const int before = note->Attachments().Count();
    EXPECT_TRUE(world->frame->InsertPictureFile(file));
    // The img may appear after InsertPictureFile returns, so the test waits for it.
    ASSERT_TRUE(waitFor([] { return world->pageHtml().contains(QStringLiteral("<img")); }));
    EXPECT_TRUE(html().contains(QStringLiteral("<img title=\"风景 #1.png\" alt=\"风景 #1.png\" src=\"quexa://attachment/风景 %231.png\" border=\"0\">")))
        << html().toStdString();
    ASSERT_EQ(note->Attachments().Count(), before + 1);
    const TAttachmentPtr a = note->Access().FindAttachmentByFileName(QStringLiteral("风景 #1.png"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetAttachmentType(), Embedded);
    EXPECT_EQ(attachmentData(a), bytes);
    // A width of 30 shows that the picture's bytes loaded through the note scheme, and not only
    // that an img tag is there.
    EXPECT_TRUE(waitFor([] {
        return world->eval(QStringLiteral("(function(){var i=document.querySelector('#qx-editor img');"
                                          "return i&&i.complete?i.naturalWidth:0;})()")).toInt() == 30;
    }));
    ASSERT_TRUE(world->frame->SaveNote());
    // The saved content keeps the attachment address, not a local file path.
    EXPECT_TRUE(note->GetContent().contains(QStringLiteral("quexa://attachment/")));

    // No picture, no attachment: a text file named like a picture, a folder,
    // a file that is not there.
    const QString fake = dir.file(QStringLiteral("fake.png"));
    // fake.png has a picture's name but text bytes. a.txt has PNG bytes but a text name. A file is
    // refused on either count, and so are a folder and a missing file.
    qxtest::writeFile(fake, "not a picture");
    const QString text = dir.file(QStringLiteral("a.txt"));
    qxtest::writeFile(text, pngBytes(2, 2));
    for (const QString& f : {fake, text, dir.path(), dir.file(QStringLiteral("missing.png"))})
        EXPECT_FALSE(world->frame->InsertPictureFile(f)) << f.toStdString();
    EXPECT_EQ(note->Attachments().Count(), before + 1);
    // The granted file is that one alone.
    EXPECT_TRUE(world->frame->External()->addLocalFile(fake).isEmpty());

    // The picture dialog offers exactly the picture files of the client.
    const QString filter = PictureFileFilter();
    // The filter has the form "label (*.a *.b ...)". The text after "(" is taken and the ")"
    // dropped, then split on spaces into 5 patterns. Each "*.ext" becomes "x.ext" and must pass
    // IsImageFile.
    const QStringList patterns = filter.mid(filter.indexOf(QLatin1Char('(')) + 1).chopped(1).split(QLatin1Char(' '));
    EXPECT_EQ(patterns.size(), 5);
    for (const QString& p : patterns)
        EXPECT_TRUE(IsImageFile(QStringLiteral("x") + p.mid(1))) << p.toStdString();
}

TEST_F(FormatToolsTest, ToolBarFollowsTheCaretAndIsDisabledWithoutAnEditedNote)
{
    TEditorToolBar bar;
    bar.SetEditor(world->frame.get());
    // Each of the six buttons must carry one of these tooltips, each with its shortcut.
    const QStringList tips{
        QStringLiteral("加粗 (Ctrl+B)"), QStringLiteral("斜体 (Ctrl+I)"), QStringLiteral("下划线 (Ctrl+U)"),
        QStringLiteral("插入链接 (Ctrl+K)"), QStringLiteral("撤销 (Ctrl+Z)"), QStringLiteral("重做 (Ctrl+Shift+Z)")};
    for (const QString& tool : {QStringLiteral("bold"), QStringLiteral("italic"), QStringLiteral("underline"),
                                QStringLiteral("link"), QStringLiteral("undo"), QStringLiteral("redo")})
        EXPECT_TRUE(tips.contains(bar.Button(tool)->toolTip())) << tool.toStdString();

    // Counts every named button and the three boxes, so "all disabled" means nothing on the bar
    // can act.
    auto anyEnabled = [&] {
        for (const QString& n : bar.ButtonNames())
            if (bar.Button(n)->isEnabled())
                return true;
        return bar.ParagraphBox()->isEnabled() || bar.FontBox()->isEnabled() || bar.SizeBox()->isEnabled();
    };
    // No note, then a note shown read-only: nothing to format.
    world->frame->EditNote(nullptr);
    EXPECT_TRUE(waitFor([&] { return !anyEnabled(); }));
    const TNotePtr note = world->newNote(QStringLiteral("<h2>title</h2><ul><li><b>bo|ld</b> text</li></ul>"));
    // ViewNote opens the note read-only. CanFormat is false there, and no tool is enabled.
    world->frame->ViewNote(note);
    EXPECT_TRUE(waitFor([] { return world->frame->GetDocumentLoaded(); }));
    EXPECT_FALSE(world->frame->CanFormat());
    EXPECT_FALSE(anyEnabled());

    // Editing: the tools show what is at the caret.
    loadMarked(QStringLiteral("<h2>title</h2><ul><li><b>bo|ld</b> text</li></ul>"));
    // The answer arrives asynchronously, so the checks below wait for the buttons instead of
    // reading them at once.
    world->frame->RequestToolState();
    // The heading at the note's start is bold too: the state of the caret
    // is the one in the list.
    ASSERT_TRUE(waitFor([&] {
        return bar.Button(QStringLiteral("bold"))->isChecked() && bar.Button(QStringLiteral("insertUnorderedList"))->isChecked();
    }));
    EXPECT_TRUE(bar.Button(QStringLiteral("bold"))->isEnabled());
    EXPECT_TRUE(bar.Button(QStringLiteral("insertUnorderedList"))->isChecked());
    EXPECT_FALSE(bar.Button(QStringLiteral("insertOrderedList"))->isChecked());
    EXPECT_FALSE(bar.Button(QStringLiteral("italic"))->isChecked());
    // No link at the caret, so unlink stays disabled.
    EXPECT_FALSE(bar.Button(QStringLiteral("unlink"))->isEnabled());
    // The caret sits in a list item inside no heading, so the paragraph box shows "p".
    EXPECT_EQ(bar.ParagraphBox()->currentData().toString(), QStringLiteral("p"));
    // Nothing has been done since loading, so there is nothing to undo.
    EXPECT_FALSE(bar.Button(QStringLiteral("undo"))->isEnabled());

    // Moving the caret is reported by the page itself.
    ASSERT_TRUE(qxtest::SelectInEditor(*world->frame, QStringLiteral("title"), true));
    // After the caret moves into the h2, the box switches to h2 and the list button clears, with
    // no RequestToolState call.
    EXPECT_TRUE(waitFor([&] { return bar.ParagraphBox()->currentData().toString() == QLatin1String("h2"); }));
    EXPECT_FALSE(bar.Button(QStringLiteral("insertUnorderedList"))->isChecked());

    // A tool through its button, then undo through the bar.
    ASSERT_TRUE(qxtest::SelectInEditor(*world->frame, QStringLiteral("text")));
    bar.Button(QStringLiteral("italic"))->click();
    // Checked with no wait: the bar's click has already applied the tool in the page when it
    // returns.
    EXPECT_TRUE(html().contains(QStringLiteral("<i>text</i>"))) << html().toStdString();
    EXPECT_TRUE(bar.Button(QStringLiteral("italic"))->isChecked());
    EXPECT_TRUE(bar.Button(QStringLiteral("undo"))->isEnabled());
    bar.Button(QStringLiteral("undo"))->click();
    EXPECT_TRUE(waitFor([&] { return !html().contains(QStringLiteral("<i>")); }));

    // A link through the bar's dialog: a refused address changes nothing,
    // and the tools are disabled while the dialog is open.
    bool disabledMeanwhile = false;
    QString answer = QStringLiteral("javascript:alert(1)");
    // Stands in for the link dialog. It records whether bold was disabled while it ran and returns
    // the prepared answer.
    bar.GetPrompts().LinkAddress = [&](QWidget*, const QString&) {
        disabledMeanwhile = !bar.Button(QStringLiteral("bold"))->isEnabled();
        return answer;
    };
    ASSERT_TRUE(qxtest::SelectInEditor(*world->frame, QStringLiteral("text")));
    const QString beforeLink = html();
    bar.Button(QStringLiteral("link"))->click();
    EXPECT_TRUE(disabledMeanwhile);
    // The refused address leaves the markup as it was, and the tools are enabled again after the
    // dialog.
    EXPECT_EQ(html(), beforeLink);
    EXPECT_TRUE(bar.Button(QStringLiteral("bold"))->isEnabled());
    answer = QStringLiteral("https://example.org/");
    ASSERT_TRUE(qxtest::SelectInEditor(*world->frame, QStringLiteral("text")));
    bar.Button(QStringLiteral("link"))->click();
    EXPECT_TRUE(html().contains(QStringLiteral("<a href=\"https://example.org/\">text</a>"))) << html().toStdString();
    EXPECT_TRUE(bar.Button(QStringLiteral("unlink"))->isEnabled());

    // Ctrl+K in the page asks for a link the same way.
    int asked = 0;
    // The prompt receives the address of the link at the caret. Returning an empty string adds no
    // link.
    bar.GetPrompts().LinkAddress = [&](QWidget*, const QString& current) {
        ++asked;
        EXPECT_EQ(current, QStringLiteral("https://example.org/"));
        return QString();
    };
    ASSERT_TRUE(qxtest::SelectInEditor(*world->frame, QStringLiteral("text"), true));
    world->key(Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([&] { return asked == 1; }));

    // The paragraph box and the colour buttons.
    ASSERT_TRUE(qxtest::SelectInEditor(*world->frame, QStringLiteral("title"), true));
    bar.ParagraphBox()->setCurrentIndex(bar.ParagraphBox()->findData(QStringLiteral("h3")));
    // setCurrentIndex does not emit activated, because Qt emits that signal only for user choices.
    // It is emitted by hand here to act as a user pick.
    Q_EMIT bar.ParagraphBox()->activated(bar.ParagraphBox()->currentIndex());
    EXPECT_TRUE(html().startsWith(QStringLiteral("<h3>title</h3>"))) << html().toStdString();
    ASSERT_TRUE(qxtest::SelectInEditor(*world->frame, QStringLiteral("title")));
    // The colour is set first and then applied with the foreColor button, which writes it as a
    // font color.
    bar.SetTextColor(QStringLiteral("#0070c0"));
    bar.Button(QStringLiteral("foreColor"))->click();
    EXPECT_TRUE(html().contains(QStringLiteral("<font color=\"#0070c0\">title</font>"))) << html().toStdString();

    // Gone with the note.
    world->frame->EditNote(nullptr);
    EXPECT_TRUE(waitFor([&] { return !anyEnabled(); }));
}

// Keys as the user presses them, and the page's own count of the keys it
// has taken: a key is in once the page counted its release.
void pressKeys(qxtest::EditorWorld& w, const QList<std::pair<int, QString>>& keys)
{
    // The page's count is read before sending, so the wait below counts only these keys.
    const int before = w.eval(QStringLiteral("qxKeyCount()")).toInt();
    QWidget* target = w.keyTarget();
    for (const auto& [key, text] : keys) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        // Press and release go straight to the widget that takes the page's keys, with the text
        // each key types.
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }
    EXPECT_TRUE(waitFor([&] { return w.eval(QStringLiteral("qxKeyCount()")).toInt() >= before + keys.size(); }));
}
// Return with "\r" as its text, the way the page receives a real Enter.
const std::pair<int, QString> kEnter{Qt::Key_Return, QStringLiteral("\r")};
// Qt::Key_A to Qt::Key_Z are consecutive, so 'X' gives Qt::Key_X, with "X" as its text.
std::pair<int, QString> letter(char c) { return {Qt::Key_A + (c - 'A'), QString(QLatin1Char(c))}; }

// The note's lines as the page shows them, empty ones left out.
QStringList lines(qxtest::EditorWorld& w)
{
    // innerText puts line breaks between blocks. Skipping empty parts drops the blank lines those
    // breaks leave.
    return w.eval(QStringLiteral("document.getElementById('qx-editor').innerText")).toString().split(QLatin1Char('\n'),
                                                                                                     Qt::SkipEmptyParts);
}

// Where the selection is: the text ahead of it and the text it holds.
QString selectionAt(qxtest::EditorWorld& w)
{
    // Returns "none" when the selection is outside the editor. Otherwise it returns the text
    // before the selection, then the selected text in brackets. Range text joins the paragraphs
    // with no breaks, so "Ca[retT]est" in the middle line gives "FirstCa[retT]".
    return w.eval(QStringLiteral("(function(){var ed=document.getElementById('qx-editor');var s=getSelection();"
                                 "if(!s.rangeCount||!ed.contains(s.getRangeAt(0).startContainer))return 'none';"
                                 "var r=document.createRange();r.setStart(ed,0);var a=s.getRangeAt(0);"
                                 "r.setEnd(a.startContainer,a.startOffset);return r.toString()+'['+s.toString()+']';})()"))
        .toString();
}

// Every tool of the bar, used at the start, in the middle or at the end of a
// line or over a selection: the caret and the selection stay where they
// were, so the next key lands there, and the tool shows its state at once.
TEST_F(FormatToolsTest, EveryToolLeavesTheCaretAndTheSelectionWhereTheyWere)
{
    TEditorToolBar bar;
    bar.SetEditor(world->frame.get());
    // For the font box with a string, the entry is found by its text. Otherwise it is found by its
    // data. It is then selected and activated is emitted by hand, the same way a user pick would.
    auto box = [&](QComboBox* b, const QVariant& data) {
        return [&bar, b, data] {
            const int i = data.typeId() == QMetaType::QString && b == bar.FontBox() ? b->findText(data.toString())
                                                                                    : b->findData(data);
            b->setCurrentIndex(i);
            Q_EMIT b->activated(i);
        };
    };
    auto button = [&](const char* tool) {
        return [&bar, tool] { bar.Button(QString::fromLatin1(tool))->click(); };
    };
    auto checked = [&](const char* tool) {
        return [&bar, tool] { return bar.Button(QString::fromLatin1(tool))->isChecked(); };
    };
    // Tools with no visible state have an empty shows, and only their caret and typing are
    // checked.
    const struct Tool {
        const char* name;
        std::function<void()> use;
        std::function<bool()> shows;
    } tools[] = {
        {"bold", button("bold"), checked("bold")},
        {"italic", button("italic"), checked("italic")},
        {"underline", button("underline"), checked("underline")},
        {"strikeThrough", button("strikeThrough"), checked("strikeThrough")},
        {"foreColor", button("foreColor"), {}},
        {"hiliteColor", button("hiliteColor"), {}},
        {"fontName", box(bar.FontBox(), QStringLiteral("Arial")), [&bar] { return bar.FontBox()->currentText() == QLatin1String("Arial"); }},
        {"fontSize", box(bar.SizeBox(), 20), [&bar] { return bar.SizeBox()->currentData().toInt() == 20; }},
        {"h2", box(bar.ParagraphBox(), QStringLiteral("h2")), [&bar] { return bar.ParagraphBox()->currentData() == QLatin1String("h2"); }},
        {"blockquote", box(bar.ParagraphBox(), QStringLiteral("blockquote")),
         [&bar] { return bar.ParagraphBox()->currentData() == QLatin1String("blockquote"); }},
        {"insertUnorderedList", button("insertUnorderedList"), checked("insertUnorderedList")},
        {"insertOrderedList", button("insertOrderedList"), checked("insertOrderedList")},
        {"indent", button("indent"), {}},
        {"outdent", button("outdent"), {}},
        {"justifyCenter", button("justifyCenter"), checked("justifyCenter")},
        {"justifyRight", button("justifyRight"), checked("justifyRight")},
        {"justifyLeft", button("justifyLeft"), checked("justifyLeft")},
        {"removeFormat", button("removeFormat"), {}},
    };
    // With a selection, the typed "X" replaces the selected text: "Ca" + "X" + "est" gives
    // "CaXest".
    const struct Place {
        const char* marked;
        const char* selected;
        const char* typed; // the line once "X" is typed
    } places[] = {
        {"|CaretTest", "", "XCaretTest"},
        {"Caret|Test", "", "CaretXTest"},
        {"CaretTest|", "", "CaretTestX"},
        {"Ca[retT]est", "retT", "CaXest"},
    };
    for (const Tool& tool : tools) {
        for (const Place& place : places) {
            SCOPED_TRACE(std::string(tool.name) + " at " + place.marked);
            // The line sits between two others, so a block tool that spills over would show up in
            // First or Last.
            loadMarked(QStringLiteral("<p>First</p><p>%1</p><p>Last</p>").arg(QString::fromLatin1(place.marked)));
            const QString before = selectionAt(*world);
            tool.use();
            // The text before the selection and the selected text must not change, so the caret
            // stays where it was.
            EXPECT_EQ(selectionAt(*world).toStdString(), before.toStdString()) << html().toStdString();
            if (tool.shows)
                EXPECT_TRUE(tool.shows()) << html().toStdString();
            pressKeys(*world, {letter('X')});
            // Lines are joined with "|". For a caret in the middle this gives
            // "First|CaretXTest|Last".
            EXPECT_EQ(lines(*world).join(QLatin1Char('|')).toStdString(),
                      (QStringLiteral("First|") + QString::fromLatin1(place.typed) + QStringLiteral("|Last")).toStdString())
                << html().toStdString();
        }
    }
}

// Leaving a list with Enter on an empty item: the list tools go out with the
// next key, no click needed; and Enter right after the tool makes the next
// item, not one above the text.
TEST_F(FormatToolsTest, ListToolsFollowTheKeysIntoAndOutOfTheList)
{
    TEditorToolBar bar;
    bar.SetEditor(world->frame.get());
    const struct {
        const char* tool;
        const char* marked; // a list already, or the line the tool makes one of
    } cases[] = {
        {"insertOrderedList", "<p>CaretTest|</p>"},
        {"insertUnorderedList", "<p>CaretTest|</p>"},
        {"insertOrderedList", "<ol><li>CaretTest|</li></ol>"},
        {"insertUnorderedList", "<ul><li>CaretTest|</li></ul>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.marked);
        QToolButton* button = bar.Button(QString::fromLatin1(c.tool));
        loadMarked(QString::fromLatin1(c.marked));
        // Lines given as a paragraph are made into a list with the button. Lines already in a list
        // are used as they are.
        if (QString::fromLatin1(c.marked).startsWith(QLatin1String("<p>")))
            button->click();
        EXPECT_TRUE(waitFor([&] { return button->isChecked(); }, 5000));
        // Enter then Y makes a second item holding Y, so the editor has 2 li.
        pressKeys(*world, {kEnter, letter('Y')});
        EXPECT_EQ(lines(*world), QStringList({QStringLiteral("CaretTest"), QStringLiteral("Y")})) << html().toStdString();
        EXPECT_EQ(world->eval(QStringLiteral("document.querySelectorAll('#qx-editor li').length")).toInt(), 2)
            << html().toStdString();
        EXPECT_TRUE(button->isChecked());
        // The first Enter opens an empty item, and the second Enter on that empty item leaves the
        // list. Z then lands outside the list, and the li count stays at 2.
        pressKeys(*world, {kEnter, kEnter});
        pressKeys(*world, {letter('Z')});
        // Shown by the key alone: waited for, no click in between.
        EXPECT_TRUE(waitFor([&] { return !button->isChecked(); }, 5000)) << html().toStdString();
        EXPECT_EQ(lines(*world), QStringList({QStringLiteral("CaretTest"), QStringLiteral("Y"), QStringLiteral("Z")}))
            << html().toStdString();
        EXPECT_EQ(world->eval(QStringLiteral("document.querySelectorAll('#qx-editor li').length")).toInt(), 2)
            << html().toStdString();
    }
}

// A key that types nothing can still change what the next characters get:
// the tool shows it at once, before anything is typed.
TEST_F(FormatToolsTest, StyleKeysAtACaretShowOnTheirToolAtOnce)
{
    TEditorToolBar bar;
    bar.SetEditor(world->frame.get());
    const struct {
        Qt::Key key;
        const char* tool;
    } keys[] = {{Qt::Key_B, "bold"}, {Qt::Key_I, "italic"}, {Qt::Key_U, "underline"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.tool);
        loadMarked(QStringLiteral("<p>abc|</p>"));
        world->frame->RequestToolState();
        QToolButton* button = bar.Button(QString::fromLatin1(k.tool));
        // Starts from an enabled bar with the button unchecked, so the check that follows can only
        // come from the key.
        ASSERT_TRUE(waitFor([&] { return bar.Button(QStringLiteral("bold"))->isEnabled() && !button->isChecked(); }));
        world->key(k.key, Qt::ControlModifier);
        EXPECT_TRUE(waitFor([&] { return button->isChecked(); }, 5000));
        world->key(k.key, Qt::ControlModifier);
        EXPECT_TRUE(waitFor([&] { return !button->isChecked(); }, 5000));
    }
}

// A note just opened, nothing clicked yet: the font and size boxes show the
// note's font and size where the caret will be.
TEST_F(FormatToolsTest, FontAndSizeBoxesAreFilledAsSoonAsTheNoteIsIn)
{
    TEditorToolBar bar;
    bar.SetEditor(world->frame.get());
    const struct {
        const char* html;
        const char* font;
        int size;
    } notes[] = {
        {"<p>plain text</p>", nullptr, 0},
        {"<p><font face=\"Arial\"><span style=\"font-size: 20px;\">big</span></font> text</p>", "Arial", 20},
        {"", nullptr, 0},
    };
    for (const auto& n : notes) {
        SCOPED_TRACE(n.html);
        world->frame->EditNote(nullptr);
        // Closing the note empties the font box, so the filling checked next comes from the note
        // just opened.
        EXPECT_TRUE(waitFor([&] { return bar.FontBox()->currentIndex() < 0; }));
        world->edit(world->newNote(QString::fromUtf8(n.html)));
        // Even plain or empty notes must select some font and size. Only the Arial note is also
        // checked for its values.
        EXPECT_TRUE(waitFor([&] { return bar.FontBox()->currentIndex() >= 0 && bar.SizeBox()->currentIndex() >= 0; }, 5000));
        if (n.font) {
            EXPECT_EQ(bar.FontBox()->currentText(), QString::fromUtf8(n.font));
            EXPECT_EQ(bar.SizeBox()->currentData().toInt(), n.size);
        }
    }
}

// Files chosen for the picture tool that are no pictures are not inserted,
// and the user is told which; the pictures among them go in.
TEST_F(FormatToolsTest, PictureToolTellsWhichFilesAreNoPictures)
{
    TEditorToolBar bar;
    bar.SetEditor(world->frame.get());
    qxtest::TempDir dir;
    const QString fake = dir.file(QStringLiteral("假图.png"));
    qxtest::writeFile(fake, "not a picture");
    const QString text = dir.file(QStringLiteral("notes.txt"));
    qxtest::writeFile(text, "text");
    const QString real = dir.file(QStringLiteral("real.png"));
    qxtest::writeFile(real, pngBytes(6, 4));
    const struct {
        QStringList files;
        // The message names the refused files in the order given, joined by "；". Pictures in the
        // same choice are still inserted.
        const char* message; // nullptr: none
        int inserted;
    } cases[] = {
        {{fake}, "插入图片失败，不是图片文件：假图.png", 0},
        {{text, real, fake}, "插入图片失败，不是图片文件：notes.txt；假图.png", 1},
        {{real}, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.join(QLatin1Char(' ')).toStdString());
        loadMarked(QStringLiteral("<p>x|</p>"));
        QStringList shown;
        bool toolsWaited = false;
        QTimer watch;
        // The picture click blocks while the message box runs its own loop. A zero-interval timer
        // started before the click records the box's title and text, and whether the tools were
        // disabled then. It then accepts the box, so the click can return.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown << box->windowTitle() + QLatin1Char('|') + box->text();
                toolsWaited = !bar.Button(QStringLiteral("bold"))->isEnabled();
                box->accept();
            }
        });
        watch.start(0);
        // Stands in for the file dialog with this case's files.
        bar.GetPrompts().PictureFiles = [&](QWidget*) { return c.files; };
        bar.Button(QStringLiteral("picture"))->click();
        watch.stop();
        if (c.message) {
            EXPECT_EQ(shown, QStringList(QStringLiteral("插入图片|") + QString::fromUtf8(c.message)));
            EXPECT_TRUE(toolsWaited);
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(QLatin1Char('\n')).toStdString();
        }
        // The number of img tags must equal the pictures accepted.
        EXPECT_TRUE(waitFor([&] { return html().count(QStringLiteral("<img")) == c.inserted; }, 5000)) << html().toStdString();
        // After the box is closed, the tools are enabled again.
        EXPECT_TRUE(bar.Button(QStringLiteral("bold"))->isEnabled());
    }
}

TEST_F(FormatToolsTest, StickyNoteMenuCarriesTheCharacterTools)
{
    loadMarked(QStringLiteral("<p>a[b]c</p>"));
    QMenu* menu = world->frame->FloatingMenu();
    QStringList captions;
    QAction* bold = nullptr;
    // aboutToShow is emitted by hand. The menu refreshes its actions' visibility, enabled state
    // and checks on that signal.
    Q_EMIT menu->aboutToShow();
    for (QAction* a : menu->actions()) {
        captions << a->text();
        if (a->text().startsWith(QStringLiteral("加粗")))
            bold = a;
    }
    // The captions carry the shortcut after spaces, not as a separate shortcut text.
    for (const char* c : {"加粗       Ctrl+B", "斜体       Ctrl+I", "下划线     Ctrl+U", "删除线"})
        EXPECT_TRUE(captions.contains(QString::fromUtf8(c))) << c;
    ASSERT_TRUE(bold);
    EXPECT_TRUE(bold->isVisible());
    EXPECT_TRUE(bold->isEnabled());
    EXPECT_FALSE(bold->isChecked());
    bold->trigger();
    EXPECT_EQ(html(), QStringLiteral("<p>a<b>b</b>c</p>"));
    Q_EMIT menu->aboutToShow();
    // After the menu applies bold, reopening the menu shows bold checked for the selection.
    EXPECT_TRUE(bold->isChecked());
    // And through the keys.
    loadMarked(QStringLiteral("<p>a[b]c</p>"));
    world->key(Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(waitFor([] { return html() == QLatin1String("<p>a<i>b</i>c</p>"); })) << html().toStdString();
    world->key(Qt::Key_U, Qt::ControlModifier);
    // Ctrl+U on the italic selection nests u inside i.
    EXPECT_TRUE(waitFor([] { return html() == QLatin1String("<p>a<i><u>b</u></i>c</p>"); })) << html().toStdString();
    // Read-only: not offered.
    world->frame->ViewNote(world->frame->CurrentNote());
    EXPECT_TRUE(waitFor([] { return world->frame->GetDocumentLoaded(); }));
    Q_EMIT menu->aboutToShow();
    EXPECT_FALSE(bold->isVisible());
}

TEST_F(FormatToolsTest, EveryToolInOneNoteSurvivesASaveAndAReload)
{
    world->edit(world->newNote(QString()));
    qxtest::TempDir dir;
    const QString picture = dir.file(QStringLiteral("图.png"));
    qxtest::writeFile(picture, pngBytes(12, 8));
    ASSERT_TRUE(qxtest::WriteNoteWithEveryTool(*world->frame, picture));
    const TNotePtr note = world->frame->CurrentNote();
    ASSERT_TRUE(world->frame->SaveNote());
    const QString saved = note->GetContent();
    // The link's Chinese path is saved percent-encoded, while the picture's src keeps its raw
    // name.
    for (const char* part : {"<h1>", "<h2>", "<h3>", "<blockquote>", "<pre>", "<b>", "<i>", "<u>", "<strike>",
                             "<font color=\"#c00000\">", "background-color: rgb(255, 255, 0)", "<font face=\"Arial\">",
                             "font-size: 22px", "<ul>", "<ol>", "margin: 0 0 0 40px", "text-align: center",
                             "text-align: right", "<a href=\"https://example.org/%E5%85%AC%E5%9B%AD\">", "<table",
                             "<hr>", "src=\"quexa://attachment/图.png\""})
        EXPECT_TRUE(saved.contains(QString::fromUtf8(part))) << part << "\n" << saved.toStdString();
    // No class of this page's own.
    EXPECT_FALSE(saved.contains(QStringLiteral("class="))) << saved.toStdString();
    world->edit(note);
    // Opening the saved note again must produce the exact saved markup, so a save and a load
    // round-trip with no change.
    EXPECT_EQ(world->pageHtml().toStdString(), saved.toStdString());
}

} // namespace

namespace {

// Counts every button and the three boxes, like the lambda in the tool bar test, for tests that
// have no lambda of their own.
bool anyToolEnabled(const TEditorToolBar& bar)
{
    for (const QString& n : bar.ButtonNames())
        if (bar.Button(n)->isEnabled())
            return true;
    return bar.ParagraphBox()->isEnabled() || bar.FontBox()->isEnabled() || bar.SizeBox()->isEnabled();
}

} // namespace

// The panel of the main window and of every note window carries the tools;
// an encrypted note offers none of them until its password is given.
TEST(PanelToolsTest, ToolsOfTheEditorPanelWaitForTheNotesPassword)
{
    qxtest::StoreFixture fx;
    const TNotePtr secret = fx.newNote(QStringLiteral("secret"), QStringLiteral("<p>hidden</p>"));
    // Encrypted, the note cannot be shown until the password typed below is given.
    secret->Access().EncryptContent(QStringLiteral("u1"), QStringLiteral("right"));
    const TNotePtr plain = fx.newNote(QStringLiteral("plain"), QStringLiteral("<p>open</p>"));
    fx.store->SaveChanges();
    TfrmNestedNoteEditor panel;
    panel.resize(900, 640);
    panel.show();
    // No sync agent is passed, so the panel works on the local store alone.
    panel.InitializeData(fx.store.get(), nullptr);
    TEditorToolBar* bar = panel.EditorToolBar();
    ASSERT_TRUE(bar);
    // The panel's own tool bar is already bound to its editor frame.
    EXPECT_EQ(bar->Editor(), panel.ContentEditorFrame());
    ASSERT_TRUE(waitFor([&] { return panel.ContentEditorFrame()->IsPageReady(); }));

    panel.EditNote(secret);
    ASSERT_TRUE(panel.IsWaitingNotePassword());
    // However long one waits.
    waitFor([&] { return anyToolEnabled(*bar); }, 1500);
    EXPECT_FALSE(anyToolEnabled(*bar));
    // The editor itself refuses tools while the note is locked, not only the bar.
    EXPECT_FALSE(panel.ContentEditorFrame()->FormatSelection(QStringLiteral("bold")));

    QTest::keyClicks(panel.edtPassword(), QStringLiteral("right"));
    // The right password typed and confirmed with Return unlocks the note at once.
    QTest::keyClick(panel.edtPassword(), Qt::Key_Return);
    ASSERT_FALSE(panel.IsWaitingNotePassword());
    EXPECT_TRUE(waitFor([&] { return bar->Button(QStringLiteral("bold"))->isEnabled(); }));

    panel.EditNote(plain);
    EXPECT_TRUE(waitFor([&] {
        return panel.ContentEditorFrame()->CurrentNote() == plain && bar->Button(QStringLiteral("bold"))->isEnabled();
    }));
    // Going back to the encrypted note disables every tool again.
    panel.EditNote(secret);
    EXPECT_TRUE(waitFor([&] { return !anyToolEnabled(*bar); }));
    panel.EditNote(nullptr);
}
