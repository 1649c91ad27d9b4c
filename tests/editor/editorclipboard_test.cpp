// Copy, cut and paste, pictures, dropped files, keys and the reload of a note.
#include "editorfixture.h"

#include "editor/noteurlscheme.h"

#include <QBuffer>
#include <QClipboard>
#include <QDate>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

using namespace qx;
using qxtest::waitFor;

// Registered before the application object exists, as the web engine needs for custom schemes.
static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

// Encodes a solid green w by h image as PNG bytes, for files and attachments that must decode as
// real pictures.
QByteArray pngBytes(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::green);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// One EditorWorld is shared across the suite, and TearDown empties the editor so the next test
// starts with no note.
class EditorClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new qxtest::EditorWorld; }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    void TearDown() override { world->frame->EditNote(nullptr); }
    // The clipboard takes ownership of the QMimeData, so callers pass a new one and never delete
    // it.
    static void setClipboard(QMimeData* md) { QGuiApplication::clipboard()->setMimeData(md); }
    static qxtest::EditorWorld* world;
};
qxtest::EditorWorld* EditorClipboardTest::world = nullptr;

TEST_F(EditorClipboardTest, PasteTable)
{
    qxtest::TempDir dir;
    // Three files: a real PNG with a non-ASCII name, a .png whose bytes are not a picture, and a
    // PNG that no paste lists but that the note already points at.
    const QString real = dir.file(QStringLiteral("真图.png"));
    qxtest::writeFile(real, pngBytes(6, 6));
    const QString fake = dir.file(QStringLiteral("fake.png"));
    qxtest::writeFile(fake, "not a picture at all");
    const QString outside = dir.file(QStringLiteral("outside.png"));
    qxtest::writeFile(outside, pngBytes(6, 6));
    const QString realUrl = QUrl::fromLocalFile(real).toString();
    const QString fakeUrl = QUrl::fromLocalFile(fake).toString();
    const QString outsideUrl = QUrl::fromLocalFile(outside).toString();

    struct Case {
        const char* name;
        std::function<QMimeData*()> clipboard;
        QStringList pageHas;
        QStringList pageHasNot;
        QStringList newAttachments;
    };
    // First case: the HTML names both listed files, yet only the real picture becomes an
    // attachment, with its src rewritten to the attachment scheme. The fake one, every file:
    // address and the script are dropped.
    const std::vector<Case> cases = {
        {"html with a picture the clipboard lists as a file and a fake one",
         [&] {
             auto* md = new QMimeData;
             md->setUrls({QUrl::fromLocalFile(real), QUrl::fromLocalFile(fake)});
             md->setHtml(QStringLiteral("<html><body><!--StartFragment--><p>粘贴</p><img src=\"%1\"><img src=\"%2\">"
                                        "<script>document.title='x'</script><!--EndFragment--></body></html>")
                             .arg(realUrl, fakeUrl));
             md->setText(QStringLiteral("粘贴"));
             return md;
         },
         {QStringLiteral("<p>粘贴</p>"), QStringLiteral("src=\"quexa://attachment/真图.png\"")},
         {QStringLiteral("fake.png"), QStringLiteral("file:"), QStringLiteral("<script")},
         {QStringLiteral("真图.png")}},
        {"plain text as paragraphs",
         [] {
             auto* md = new QMimeData;
             md->setText(QStringLiteral("a\n\nb&c"));
             return md;
         },
         {QStringLiteral("<p>a</p>\n<p>&nbsp;</p>\n<p>b&amp;c</p>")},
         {},
         {}},
        {"bitmap",
         [] {
             // A bitmap alone becomes a new attachment whose name matches the wildcard on the last
             // line of this case.
             auto* md = new QMimeData;
             QImage img(10, 10, QImage::Format_RGB32);
             img.fill(Qt::red);
             md->setImageData(img);
             return md;
         },
         {QStringLiteral("src=\"quexa://attachment/剪贴板")},
         {},
         {QStringLiteral("剪贴板*.jpg")}},
    };
    // Every case starts from a new note with the caret at its end, so the attachments counted are
    // only those the paste made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The note already holds a local picture the paste does not name.
        const TNotePtr note = world->newNote(QStringLiteral("<p>x</p><img src=\"%1\">").arg(outsideUrl));
        world->edit(note);
        world->caretToEnd();
        setClipboard(c.clipboard());
        world->frame->Paste();
        // SaveNote writes the page into the note, so the stored HTML is what is checked, not the
        // live page.
        ASSERT_TRUE(world->frame->SaveNote());
        const QString html = note->GetContent();
        for (const QString& s : c.pageHas)
            EXPECT_TRUE(html.contains(s)) << html.toStdString() << "\nmissing: " << s.toStdString();
        // Only the text after <p>x</p>, 8 characters, is searched, with the outside picture's
        // address taken out, so the note's own file: picture does not count against the paste.
        for (const QString& s : c.pageHasNot)
            EXPECT_FALSE(html.mid(html.indexOf(QLatin1String("<p>x</p>")) + 8).remove(outsideUrl).contains(s))
                << html.toStdString() << "\nunexpected: " << s.toStdString();
        // The picture the paste did not bring stays a plain outside address.
        EXPECT_TRUE(html.contains(outsideUrl)) << html.toStdString();
        QStringList names;
        for (const TAttachmentPtr& a : note->Attachments())
            names << a->GetFileName();
        ASSERT_EQ(names.size(), c.newAttachments.size()) << names.join(QLatin1Char(',')).toStdString();
        // New attachments are matched by wildcard in order, and each must already have its data
        // stored.
        for (int i = 0; i < names.size(); ++i) {
            const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(c.newAttachments[i]));
            EXPECT_TRUE(re.match(names[i]).hasMatch()) << names[i].toStdString();
            EXPECT_TRUE(note->Attachments()[i]->GetIsDataReady());
        }
    }
}

TEST_F(EditorClipboardTest, ClipboardPictureNameCarriesYearMonthDay)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>pic</p>"));
    world->edit(note);
    auto* md = new QMimeData;
    QImage img(3, 3, QImage::Format_RGB32);
    img.fill(Qt::black);
    md->setImageData(img);
    setClipboard(md);
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    world->frame->InsertImageFromClipboard();
    ASSERT_EQ(note->Attachments().Count(), 1);
    const TAttachmentPtr a = note->Attachments()[0];
    const QString name = a->GetFileName();
    // The name is a three-character prefix, then 17 digits beginning with yyyyMMdd, then .jpg,
    // which is why mid(3, 8) takes the date.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^剪贴板\\d{17}\\.jpg$")).match(name).hasMatch()) << name.toStdString();
    // Taken just before midnight the day may have turned meanwhile.
    EXPECT_TRUE(name.mid(3, 8) == today || name.mid(3, 8) == QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyyMMdd")))
        << name.toStdString();
    // An embedded attachment belongs to the note body, so the attachment list leaves it out.
    EXPECT_TRUE(a->IsEmbedded());
    // Saved with the store at once, and its data is a real JPEG.
    EXPECT_EQ(a->GetEntityState(), TEntityState::esUnchanged);
    QBuffer data;
    data.open(QIODevice::WriteOnly);
    a->Access().SaveDataToStream(&data);
    // FF D8 opens every JPEG stream.
    EXPECT_TRUE(data.data().startsWith("\xFF\xD8"));
}

TEST_F(EditorClipboardTest, CopyPutsReadablePictureFilesIntoTheClipboardHtml)
{
    // The paragraph holds a picture with stored data, one whose attachment was never added and one
    // web address.
    const TNotePtr note = world->newNote(
        QStringLiteral("<p id=\"c\">复制<img src=\"quexa://attachment/a.png\"><img src=\"quexa://attachment/gone.png\">"
                       "<img src=\"https://example.org/web.png\"></p>"));
    const QByteArray bytes = pngBytes(5, 5);
    world->addAttachment(note, QStringLiteral("a.png"), bytes);
    world->edit(note);
    world->eval(QStringLiteral("(function(){var r=document.createRange();r.selectNodeContents(document.getElementById('c'));"
                               "var s=getSelection();s.removeAllRanges();s.addRange(r);return true;})()"));
    world->frame->Copy();
    // The copy turns the picture with data into a file: URL of a readable a.png. The one without
    // an attachment gets an empty src, and the web address stays as it was. The plain text keeps
    // only the words.
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(md && md->hasHtml());
    const QString html = md->html();
    EXPECT_EQ(md->text(), QStringLiteral("复制"));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("src=\"(file://[^\"]+)\"")).match(html);
    ASSERT_TRUE(m.hasMatch()) << html.toStdString();
    const QString file = QUrl(m.captured(1)).toLocalFile();
    EXPECT_EQ(QFileInfo(file).fileName(), QStringLiteral("a.png"));
    EXPECT_EQ(qxtest::readFile(file), bytes);
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"\""))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("src=\"https://example.org/web.png\""))) << html.toStdString();

    // Cut copies the same way and takes the selection out of the note.
    world->frame->Cut();
    ASSERT_TRUE(world->frame->SaveNote());
    EXPECT_FALSE(note->GetContent().contains(QStringLiteral("复制"))) << note->GetContent().toStdString();
}

// Notes and pastes that hide markup inside attribute values: what a copy puts
// on the clipboard for other programs, and what a paste leaves in the saved
// note, reads in a browser as it read before, with nothing in it that runs.
TEST_F(EditorClipboardTest, AttributeConfusionRunsNothingThroughCopyOrPaste)
{
    // Each note hides markup in an attribute value beside text that looks like a src. The copied
    // HTML is parsed back on the page and must have nothing active while keeping the text and the
    // real picture's file: URL.
    const char* const copied[] = {
        R"(<p>src="file:x</p><p><img alt="><img src=x onerror=alert(1)>" src="y.png">复制</p>)",
        R"(<p>src="quexa://attachment/zz</p><p><img alt="><img src=x onerror=alert(2)>" src="y.png">复制</p>)",
        R"(<p>src="file:x</p><p><img alt="><a href=javascript:alert(3)>x</a>" src="y.png">复制</p>)",
        R"(<p>src="quexa://attachment/zz</p><p><img alt="><script>alert(4)</script>" src="y.png">复制</p>)",
        R"(<p title="src='quexa://attachment/zz" class='"><img src=x onerror=alert(5)><p x=" '>复制</p>)",
    };
    for (const char* c : copied) {
        SCOPED_TRACE(c);
        // a.png is added with data, so each copy has one real picture to turn into a file: URL.
        const TNotePtr note = world->newNote(QString::fromUtf8(c) + QStringLiteral("<img src=\"quexa://attachment/a.png\">"));
        world->addAttachment(note, QStringLiteral("a.png"), pngBytes(4, 4));
        world->edit(note);
        world->frame->SelectAll();
        // SelectAll reaches the page later, so the copy waits until the selection is no longer
        // collapsed.
        ASSERT_TRUE(waitFor([] { return !world->eval(QStringLiteral("getSelection().isCollapsed")).toBool(); }));
        world->frame->Copy();
        const QMimeData* md = QGuiApplication::clipboard()->mimeData();
        ASSERT_TRUE(md && md->hasHtml());
        const qxtest::ParsedMarkup parsed = qxtest::parseBack(*world->frame->Page(), md->html());
        EXPECT_EQ(parsed.active.toStdString(), "") << md->html().toStdString();
        EXPECT_TRUE(parsed.text.contains(QStringLiteral("复制"))) << md->html().toStdString();
        EXPECT_TRUE(md->html().contains(QRegularExpression(QStringLiteral("src=\"file://[^\"]+/a.png\""))))
            << md->html().toStdString();
    }

    // The pastes hide file: sources, script URLs and event handlers inside titles and other
    // attributes. After saving, the note must run nothing, keep its text and gain no attachment
    // from the file: strings.
    const char* const pasted[] = {
        R"(<p>粘贴</p><img title="src='file:///x' src=nothing.png onerror=alert(1) '">)",
        R"(<p>粘贴</p><img title="src='file:///x' ><a href=javascript:alert(2)>link</a>'">)",
        R"(<p>粘贴</p><img title="src='file:///x' ><img src=y onerror=alert(3)>'">)",
        R"x(<p>粘贴</p><img title='src="file:///x" ><a href="vbscript:msgbox(4)">v</a>"'>)x",
        R"(<p>粘贴</p><img src="file:///x" title="' onerror=alert(5) x='">)",
    };
    for (const char* c : pasted) {
        SCOPED_TRACE(c);
        const TNotePtr note = world->newNote(QStringLiteral("<p>x</p>"));
        world->edit(note);
        world->caretToEnd();
        auto* md = new QMimeData;
        md->setHtml(QString::fromUtf8(c));
        setClipboard(md);
        world->frame->Paste();
        ASSERT_TRUE(world->frame->SaveNote());
        const QString html = note->GetContent();
        const qxtest::ParsedMarkup parsed = qxtest::parseBack(*world->frame->Page(), html);
        EXPECT_EQ(parsed.active.toStdString(), "") << html.toStdString();
        EXPECT_TRUE(parsed.text.contains(QStringLiteral("粘贴"))) << html.toStdString();
        EXPECT_EQ(note->Attachments().Count(), 0);
    }
}

// Once a picture is on the service the host asks the open page to show it by
// its service address. The page holds the picture's local address the way
// the editor wrote it (characters that would end an address escaped) or, in
// an imported body, as the name stands: every form is found.
TEST_F(EditorClipboardTest, UploadedPicturesTakeTheirServiceAddressWhateverTheirName)
{
    // Names with #, %, ?, &, an apostrophe, a space and Chinese characters, each of which an
    // address cuts short or reads differently unless escaped. The imported name is written raw in
    // the body, with its % left as it is.
    const QStringList inserted{QStringLiteral("a#1.png"), QStringLiteral("50%.png"), QStringLiteral("what?.png"),
                               QStringLiteral("Tom & Jerry.png"), QStringLiteral("it's.png"), QStringLiteral("图 片.png")};
    const QString imported = QStringLiteral("raw 5%.png");
    const TNotePtr note = world->newNote(QStringLiteral("<p>x<img src=\"quexa://attachment/%1\"></p>").arg(imported));
    std::vector<TAttachmentPtr> pictures;
    for (const QString& name : inserted)
        pictures.push_back(world->addAttachment(note, name, pngBytes(5, 5)));
    world->addAttachment(note, imported, pngBytes(5, 5));
    world->edit(note);
    world->caretToEnd();
    // TryInsertAttachments writes the six pictures with escaped addresses, while the imported one
    // already sits in the body as written.
    world->frame->TryInsertAttachments(pictures);
    ASSERT_TRUE(world->frame->SaveNote());
    const QString local = note->GetContent();
    int i = 0;
    for (const QString& name : inserted + QStringList{imported}) {
        // Each picture gets its own service address, numbered from 1, and replaceImageSource must
        // find exactly one image for each name's unescaped local address.
        const QString url = QStringLiteral("http://files.example/p/%1").arg(++i);
        note->Access().FindAttachmentByFileName(name)->SetUrl(url);
        EXPECT_EQ(world->frame->CallPage(QStringLiteral("replaceImageSource"), {LocalAttachmentUrlPrefix + name, url}).toInt(), 1)
            << name.toStdString();
        EXPECT_TRUE(world->pageHtml().contains(QStringLiteral("src=\"%1\"").arg(url))) << name.toStdString();
    }
    // After all seven replacements no local attachment address is left on the page.
    EXPECT_FALSE(world->pageHtml().contains(LocalAttachmentUrlPrefix)) << world->pageHtml().toStdString();

    // Saved, the page's text is the one the sync makes of the same body when
    // it puts the service addresses in: the two sides of one device must not
    // hold two texts of one note.
    world->frame->MarkAsModified();
    // MarkAsModified makes SaveNote write the page. The stored local text is then put back, and
    // TryReplaceLocalUrls builds the service form from it, which must match the saved text
    // exactly.
    ASSERT_TRUE(world->frame->SaveNote());
    const QString saved = note->GetContent();
    note->Access().SaveContent(local, false);
    ASSERT_TRUE(note->Access().TryReplaceLocalUrls());
    EXPECT_EQ(saved.toStdString(), note->GetContent().toStdString());
}

TEST_F(EditorClipboardTest, ReloadKeepsWhatWasTyped)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>reload</p>"));
    world->edit(note);
    world->caretToEnd();
    world->type(QStringLiteral("typed"));
    // Reload saves what was typed before the page comes back: the note holds the text and the
    // editor is not left changed.
    world->frame->Reload();
    ASSERT_TRUE(waitFor([] { return world->frame->GetEditModeSuccess(); }));
    EXPECT_TRUE(note->GetContent().contains(QStringLiteral("reloadtyped"))) << note->GetContent().toStdString();
    EXPECT_TRUE(world->pageHtml().contains(QStringLiteral("reloadtyped")));
    EXPECT_FALSE(world->frame->IsChanged());

    // An owner that shows the note again after a change from elsewhere,
    // without saving first, loses nothing typed either.
    world->caretToEnd();
    world->type(QStringLiteral("more"));
    // edit shows the note again without an explicit save, and the typed text still reaches both
    // the note and the page.
    world->edit(note);
    EXPECT_TRUE(note->GetContent().contains(QStringLiteral("reloadtypedmore"))) << note->GetContent().toStdString();
    EXPECT_TRUE(world->pageHtml().contains(QStringLiteral("reloadtypedmore")));
}

TEST_F(EditorClipboardTest, DroppedFilesAreHandedToTheOwnerAndMayBeAdded)
{
    qxtest::TempDir dir;
    const QString file = dir.file(QStringLiteral("dropped.png"));
    qxtest::writeFile(file, pngBytes(4, 4));
    const TNotePtr note = world->newNote(QStringLiteral("<p>drop</p>"));
    world->edit(note);
    QStringList dropped;
    // OnWBDropFiles carries the dropped paths, and missing.png is left out, so only files that
    // exist are handed on.
    const auto c = QObject::connect(world->frame.get(), &TFrameEditor::OnWBDropFiles, [&](const QStringList& f) { dropped = f; });
    auto* md = new QMimeData;
    md->setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(dir.file(QStringLiteral("missing.png")))});
    QWidget* target = world->frame->Browser();
    // The drag-enter of a file drag must be accepted.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, md, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, md, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QObject::disconnect(c);
    EXPECT_EQ(dropped, QStringList{file});
    // addLocalFile answers with the attachment-scheme address made from the file name.
    EXPECT_EQ(world->frame->External()->addLocalFile(file), QStringLiteral("quexa://attachment/dropped.png"));
    // The test deletes md itself because only the events used it and the clipboard never took it.
    delete md;

    // A picture of the note's own attachment list is inserted, not added again.
    const TAttachmentPtr own = world->addAttachment(note, QStringLiteral("own.png"), pngBytes(3, 3));
    const int count = note->Attachments().Count();
    dropped.clear();
    const auto c2 = QObject::connect(world->frame.get(), &TFrameEditor::OnWBDropFiles, [&](const QStringList& f) { dropped = f; });
    // The drag carries the attachment's id under AttachmentDragMimeType besides a file URL, as a
    // drag out of the note's own list does. The editor must insert the picture by name and hand
    // nothing to the owner.
    QMimeData inner;
    inner.setUrls({QUrl::fromLocalFile(file)});
    inner.setData(AttachmentDragMimeType, QByteArray::number(static_cast<qlonglong>(own->GetID())));
    QDragEnterEvent innerEnter(QPoint(10, 10), Qt::CopyAction, &inner, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &innerEnter);
    QDropEvent innerDrop(QPointF(10, 10), Qt::CopyAction, &inner, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &innerDrop);
    QObject::disconnect(c2);
    EXPECT_TRUE(dropped.isEmpty());
    EXPECT_EQ(note->Attachments().Count(), count);
    EXPECT_TRUE(waitFor([] { return world->pageHtml().contains(QStringLiteral("src=\"quexa://attachment/own.png\"")); }))
        << world->pageHtml().toStdString();
}

TEST_F(EditorClipboardTest, EditorKeys)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>k</p>"));
    world->edit(note);
    world->caretToEnd();
    // Ctrl+D puts today's date in as yyyy-MM-dd, and Ctrl+F must raise OnExecuteFind exactly once.
    world->key(Qt::Key_D, Qt::ControlModifier);
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_TRUE(waitFor([&] { return world->pageHtml().contains(today); })) << world->pageHtml().toStdString();
    int finds = 0;
    const auto c = QObject::connect(world->frame.get(), &TFrameEditor::OnExecuteFind, [&] { ++finds; });
    world->key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(finds, 1);
    QObject::disconnect(c);
    // F5 never reloads the page.
    const QUrl before = world->frame->Page()->url();
    world->key(Qt::Key_F5, Qt::NoModifier);
    // A round trip to the page gives any reload the chance to start before edit mode and the URL
    // are checked.
    world->eval(QStringLiteral("1"));
    EXPECT_TRUE(world->frame->GetEditModeSuccess());
    EXPECT_EQ(world->frame->Page()->url(), before);
}

// The menu key and the right button ask the browser for a menu; the menu must
// come up with the page's state read while the page is free to answer, and
// the window must keep taking the mouse and keys meanwhile.
TEST_F(EditorClipboardTest, ContextMenuShowsThePageStateItAsksFor)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>one</p>"));
    world->edit(note);
    world->caretToEnd();
    world->type(QStringLiteral(" two three"));
    ASSERT_TRUE(waitFor([&] { return world->pageHtml().contains(QStringLiteral("three")); }));
    QMenu* menu = world->frame->ContextMenu();
    // The menu key opens the menu later, hence the wait.
    world->key(Qt::Key_Menu, Qt::NoModifier);
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    const auto caption = [&](const QString& start) {
        for (QAction* a : menu->actions())
            if (a->text().startsWith(start))
                return a;
        return static_cast<QAction*>(nullptr);
    };
    ASSERT_NE(caption(QStringLiteral("字数")), nullptr);
    // one two three makes three words, and the count is padded after the colon.
    EXPECT_EQ(caption(QStringLiteral("字数"))->text(), QStringLiteral("字数：   3"));
    // Typing leaves something to undo and nothing to redo.
    EXPECT_TRUE(caption(QStringLiteral("撤销"))->isEnabled());
    EXPECT_FALSE(caption(QStringLiteral("重做"))->isEnabled());
    EXPECT_TRUE(caption(QStringLiteral("清除格式"))->isEnabled());
    menu->hide();
}

} // namespace
