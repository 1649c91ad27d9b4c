// Mail import against the real session: an encrypted System.db, the
// account's note database in a temporary folder, the local note service as
// the sign-in, and mail files with attachments written by the tests.
#include "sessionfixture.h"

#include "session/outlookservices.h"

#include "core/htmltokenizer.h"

#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>


using namespace qx;

namespace qxtest {

namespace {

// Builds a successful result from the service's default account, as the host's sign-in would
// return it. The user name is the id with "@example" appended.
TLoginResult defaultLogin()
{
    const ServiceAccount a = LocalNoteService::DefaultAccount();
    TLoginResult r;
    r.IsSuccessful = true;
    r.AccountInfo.UserID = a.UserID;
    r.AccountInfo.NickName = a.NickName;
    r.AccountInfo.UserName = a.UserID + QStringLiteral("@example");
    r.AuthorizationToken = a.Token;
    return r;
}

// An eight-byte header followed by the seed's digits repeated 100 times. For example, seed 3 gives
// 108 bytes and seed 12 gives 208. Different seeds give different bytes, so comparing a saved copy
// shows which file it came from.
QByteArray pngBytes(int seed)
{
    // Not a decodable picture: the import copies bytes, it never looks inside.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray::number(seed).repeated(100);
}

// A mail file as the add-in writes it.
QString writeMail(const QString& folder, const QString& fileName, const QString& title, const QString& html,
                  const QStringList& attachmentNames)
{
    // The title element is left out only when title is null; an empty title is still written.
    // Attachment names are escaped, while the content goes into a CDATA section as given.
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<mail>\n");
    if (!title.isNull())
        xml += QStringLiteral("  <title>%1</title>\n").arg(title.toHtmlEscaped());
    xml += QStringLiteral("  <content><![CDATA[%1]]></content>\n").arg(html);
    xml += QStringLiteral("  <attachments>\n");
    for (const QString& n : attachmentNames)
        xml += QStringLiteral("    <file>%1</file>\n").arg(n.toHtmlEscaped());
    xml += QStringLiteral("  </attachments>\n</mail>\n");
    const QString path = folder + QLatin1Char('/') + fileName;
    writeFile(path, xml.toUtf8());
    return path;
}

// Each test gets a mails folder under the fixture's temporary directory, plus an importer whose
// saved notes are collected in arrival order.
class ImportTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        mails = dir.file(QStringLiteral("mails"));
        QDir().mkpath(mails);
    }
    void TearDown() override
    {
        // The importer is built on a raw pointer to the session, so it is destroyed before the
        // fixture tears the session down.
        importer.reset();
        SessionTest::TearDown();
    }

    // askIntervalMs is handed to SetAskInterval. The sign-in test below uses 20 ms to see the
    // prompt repeat, and 600000 ms elsewhere to rule out a repeat.
    void startImporter(int askIntervalMs = 3000)
    {
        importer = std::make_unique<TImportThread>(session.get());
        importer->SetAskInterval(askIntervalMs);
        // Each note is stored together with its source file name, so the order of the notes can be
        // compared with the order of the imports.
        importer->OnImported().Add([this](const TNotePtr& note, const TImportTask& task) {
            imported.push_back(note);
            importedFiles << task.FileName;
        });
    }

    QString mails;
    std::unique_ptr<TImportThread> importer;
    std::vector<TNotePtr> imported;
    QStringList importedFiles;
};

TEST(ImportAttachments, OnlyFilesInsideTheMailsFolderAreRead)
{
    TempDir dir;
    const QString folder = dir.file(QStringLiteral("mail"));
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    writeFile(folder + QStringLiteral("/sub/b.txt"), "b");
    writeFile(dir.file(QStringLiteral("secret.txt")), "secret");
    // out.txt links to a file outside the folder, in.txt links to a file inside it, and up links
    // to the folder's parent.
    QFile::link(dir.file(QStringLiteral("secret.txt")), folder + QStringLiteral("/out.txt"));
    QFile::link(folder + QStringLiteral("/a.txt"), folder + QStringLiteral("/in.txt"));
    QFile::link(dir.path(), folder + QStringLiteral("/up"));

    struct Case {
        QString name;
        QString expect; // relative to the folder; empty: refused or missing
    };
    // In these cases, backslashes count as separators, and "./" is accepted. Any ".." is refused,
    // even "sub/../a.txt", which would stay inside. Absolute paths, drive paths and share paths
    // are refused, even when they point inside. Directories, missing files, and links that lead
    // out are refused too. A link that stays inside keeps its own name, in.txt.
    const Case cases[] = {
        {QStringLiteral("a.txt"), QStringLiteral("a.txt")},
        {QStringLiteral("sub/b.txt"), QStringLiteral("sub/b.txt")},
        {QStringLiteral("sub\\b.txt"), QStringLiteral("sub/b.txt")},
        {QStringLiteral("./a.txt"), QStringLiteral("a.txt")},
        {QStringLiteral("in.txt"), QStringLiteral("in.txt")},
        {QStringLiteral("missing.txt"), QString()},
        {QStringLiteral("sub"), QString()},
        {QStringLiteral("../secret.txt"), QString()},
        {QStringLiteral("..\\secret.txt"), QString()},
        {QStringLiteral("sub/../../secret.txt"), QString()},
        {QStringLiteral("sub/../a.txt"), QString()},
        {dir.file(QStringLiteral("secret.txt")), QString()},
        {folder + QStringLiteral("/a.txt"), QString()},
        {QStringLiteral("C:\\secret.txt"), QString()},
        {QStringLiteral("\\\\server\\share\\secret.txt"), QString()},
        {QStringLiteral("out.txt"), QString()},
        {QStringLiteral("up/secret.txt"), QString()},
        {QString(), QString()},
    };
    // Results are compared against the folder's canonical path, since the temporary folder may
    // itself be reached through a link.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    for (const Case& c : cases) {
        const QString got = ImportAttachmentPath(folder, c.name);
        EXPECT_EQ(got, c.expect.isEmpty() ? QString() : canonical + QLatin1Char('/') + c.expect) << c.name.toStdString();
    }

    // Through a mail file: only the two inside arrive, in the file's order.
    TImportTask task;
    // Of the five names, only "sub\b.txt" and "a.txt" pass, and they come back canonical and in
    // the mail's order.
    task.FileName = writeMail(folder, QStringLiteral("m.xml"), QStringLiteral("t"), QString(),
                              {QStringLiteral("../secret.txt"), QStringLiteral("sub\\b.txt"), dir.file(QStringLiteral("secret.txt")),
                               QStringLiteral("out.txt"), QStringLiteral("a.txt")});
    ReadImportTask(task);
    // Status 1 marks a task that was read successfully.
    EXPECT_EQ(task.Status, 1);
    EXPECT_EQ(task.Attachments, (QStringList{canonical + QStringLiteral("/sub/b.txt"), canonical + QStringLiteral("/a.txt")}));
}

TEST(ImportFile, ElementsAreReadAndBadFilesRefused)
{
    TempDir dir;
    writeFile(dir.file(QStringLiteral("secret.txt")), "secret");
    struct Case {
        const char* name;
        QByteArray xml;
        bool ok;
        QString title;
        QString content;
    };
    // Title and content are taken only from direct children of the root, whatever the root's name,
    // so the nested title is ignored. Any document type declaration is refused outright, so
    // neither the internal entity nor the external file entity is expanded.
    const Case cases[] = {
        {"any root, text and CDATA", "<x><title>标题 &amp; more</title><content><![CDATA[<p>hi</p>]]></content></x>", true,
         QStringLiteral("标题 & more"), QStringLiteral("<p>hi</p>")},
        {"elements missing", "<mail/>", true, QString(), QString()},
        {"only below the root's children", "<m><x><title>deep</title></x><content>c</content></m>", true, QString(),
         QStringLiteral("c")},
        {"malformed", "<mail><title>t</mail>", false, {}, {}},
        {"empty", "", false, {}, {}},
        {"document type", "<!DOCTYPE m [<!ENTITY e \"x\">]><m><title>&e;</title></m>", false, {}, {}},
        {"external entity",
         "<!DOCTYPE m [<!ENTITY e SYSTEM \"file://" + dir.file(QStringLiteral("secret.txt")).toUtf8() + "\">]><m><title>&e;</title></m>",
         false, {}, {}},
    };
    for (const Case& c : cases) {
        TImportTask task;
        task.FileName = dir.file(QStringLiteral("m.xml"));
        writeFile(task.FileName, c.xml);
        bool ok = true;
        try {
            ReadImportTask(task);
        } catch (const Exception&) {
            ok = false;
        }
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok) {
            EXPECT_EQ(task.Title, c.title) << c.name;
            EXPECT_EQ(task.Content, c.content) << c.name;
        } else {
            // A refused file leaves the task's Status at 0.
            EXPECT_EQ(task.Status, 0) << c.name;
        }
    }
    TImportTask missing;
    missing.FileName = dir.file(QStringLiteral("none.xml"));
    EXPECT_THROW(ReadImportTask(missing), Exception);
}

TEST(ImportCidReferences, NamesAreMatchedLiterallyAndWrittenEscaped)
{
    struct Case {
        const char* what;
        QString content;
        QString name;
        QString expect;
    };
    // In these cases, names are matched as literal text, with anything after "@" dropped.
    // Attribute entities are decoded before matching, and the name is escaped when written back.
    // Only quoted values of link attributes (src, background, href) are rewritten. Alt values,
    // text, other attributes' values and script contents are never touched.
    const Case cases[] = {
        {"quoted reference with content id", QStringLiteral("<img src=\"cid:image001.png@01D9.AB\">"), QStringLiteral("image001.png"),
         QStringLiteral("<img src=\"quexa://attachment/image001.png\">")},
        {"every reference", QStringLiteral("<img src=\"cid:a.png\"><td background=\"cid:a.png@x\"><a href=\"cid:a.png\">"),
         QStringLiteral("a.png"),
         QStringLiteral("<img src=\"quexa://attachment/a.png\"><td background=\"quexa://attachment/a.png\">"
                        "<a href=\"quexa://attachment/a.png\">")},
        {"another picture's reference stays", QStringLiteral("<img src=\"cid:b.png\">"), QStringLiteral("a.png"),
         QStringLiteral("<img src=\"cid:b.png\">")},
        {"pattern characters are text", QStringLiteral("<img src=\"cid:a+b (1).png\"><img src=\"cid:aab (1)xpng\">"),
         QStringLiteral("a+b (1).png"), QStringLiteral("<img src=\"quexa://attachment/a+b (1).png\"><img src=\"cid:aab (1)xpng\">")},
        {"a dot is a dot", QStringLiteral("<img src=\"cid:aXpng\">"), QStringLiteral("a.png"), QStringLiteral("<img src=\"cid:aXpng\">")},
        {"back references stay text", QStringLiteral("<img src=\"cid:\\1$1.png\">"), QStringLiteral("\\1$1.png"),
         QStringLiteral("<img src=\"quexa://attachment/\\1$1.png\">")},
        {"quote and markup escaped", QStringLiteral("<img src=\"cid:x&quot;&gt;.png\">"), QStringLiteral("x\">.png"),
         QStringLiteral("<img src=\"quexa://attachment/x&quot;&gt;.png\">")},
        {"read as the browser reads it", QStringLiteral("<img src=\"cid:a&#46;png@1\">"), QStringLiteral("a.png"),
         QStringLiteral("<img src=\"quexa://attachment/a.png\">")},
        {"unquoted is left", QStringLiteral("<img src=cid:a.png>"), QStringLiteral("a.png"), QStringLiteral("<img src=cid:a.png>")},
        {"a reference in the text stays text", QStringLiteral("<p>\"cid:a.png\" src=\"cid:a.png\"</p>"), QStringLiteral("a.png"),
         QStringLiteral("<p>\"cid:a.png\" src=\"cid:a.png\"</p>")},
        {"a reference in another value stays in it",
         QStringLiteral("<p title=\"src=&quot;cid:a.png&quot; x=\" class=\"c\">"), QStringLiteral("a.png"),
         QStringLiteral("<p title=\"src=&quot;cid:a.png&quot; x=\" class=\"c\">")},
        {"a quote inside another value ends nothing",
         QStringLiteral("<img alt='x\"cid:a.png' src=\"y' onerror='alert(1)\">"), QStringLiteral("a.png"),
         QStringLiteral("<img alt='x\"cid:a.png' src=\"y' onerror='alert(1)\">")},
        {"a text attribute is no link", QStringLiteral("<img alt=\"cid:a.png\" src=\"cid:a.png@1\">"), QStringLiteral("a.png"),
         QStringLiteral("<img alt=\"cid:a.png\" src=\"quexa://attachment/a.png\">")},
        {"script text is never markup", QStringLiteral("<script>x=\"<img src=\\\"cid:a.png\\\">\"</script>"), QStringLiteral("a.png"),
         QStringLiteral("<script>x=\"<img src=\\\"cid:a.png\\\">\"</script>")},
    };
    for (const Case& c : cases) {
        bool replaced = false;
        EXPECT_EQ(ReplaceCidReferences(c.content, c.name, &replaced).toStdString(), c.expect.toStdString()) << c.what;
        // The replaced flag must be true exactly when the output differs from the input.
        EXPECT_EQ(replaced, c.expect != c.content) << c.what;
    }
}

TEST(ImportSourceTypes, NumbersAndNames)
{
    struct Case {
        QString text;
        TQxSourceType type;
    };
    // Both the numbers and the enum names are accepted, including the lowercase "outlook".
    // Out-of-range numbers, empty text and unknown words all give QxSource_Unknown.
    const Case cases[] = {
        {QStringLiteral("0"), QxSource_Unknown}, {QStringLiteral("1"), QxSource_IE},
        {QStringLiteral("2"), QxSource_Outlook}, {QStringLiteral("3"), QxSource_Unknown},
        {QStringLiteral("outlook"), QxSource_Outlook}, {QStringLiteral("QxSource_IE"), QxSource_IE},
        {QString(), QxSource_Unknown}, {QStringLiteral("mail"), QxSource_Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseSourceType(c.text), c.type) << c.text.toStdString();
}

TEST_F(ImportTest, MailWithPicturesAndAttachmentsBecomesOneNoteWithWorkingPictures)
{
    // The account is remembered before ValidatePermissions runs, and session->NoteStore() is read
    // afterwards.
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    startImporter();

    // Two pictures referenced by content id (one named with pattern
    // characters), one document, and a name that would break out of the
    // attribute if written as it is.
    const QString odd = QStringLiteral("q\"<b>.png");
    writeFile(mails + QStringLiteral("/image001.png"), pngBytes(1));
    writeFile(mails + QStringLiteral("/pic (2)+.png"), pngBytes(2));
    writeFile(mails + QStringLiteral("/报告.docx"), "document");
    writeFile(mails + QLatin1Char('/') + odd, pngBytes(3));
    // outside.png sits beside the mails folder and is listed as "../outside.png", which is
    // refused. gone.png is listed but never written.
    writeFile(dir.file(QStringLiteral("outside.png")), pngBytes(4));
    const QString html = QStringLiteral(
        "<p>你好</p><img src=\"cid:image001.png@01DA2B.5E\"><img src=\"cid:pic (2)+.png@01DA2B.5F\">"
        "<img src=\"cid:q&quot;&lt;b&gt;.png@1\"><img src=\"cid:other.png@1\">");
    const QString file = writeMail(mails, QStringLiteral("mail.xml"), QStringLiteral("周报"), html,
                                   {QStringLiteral("image001.png"), QStringLiteral("pic (2)+.png"), QStringLiteral("报告.docx"), odd,
                                    QStringLiteral("../outside.png"), QStringLiteral("gone.png")});
    // Import only queues the file; the note arrives later through OnImported.
    ASSERT_TRUE(importer->Import(file, QxSource_Outlook));
    ASSERT_TRUE(waitFor([&] { return imported.size() == 1; }));
    EXPECT_EQ(importedFiles, QStringList{file});

    TNoteStore& store = *session->NoteStore();
    const TNotePtr note = imported[0];
    EXPECT_EQ(note->GetCategory(), store.GetDefaultPrivateCategory());
    EXPECT_EQ(note->GetName(), QStringLiteral("周报"));
    // The new note is marked for creation at the next sync.
    EXPECT_EQ(note->GetSyncOperation(), soCreate);
    EXPECT_TRUE(note->GetHasLocalUrl());

    // What the database holds, read through a store of its own.
    const std::unique_ptr<TNoteStore> reread = store._CreateNestedNoteStore();
    const TNotePtr saved = reread->FindNote(note->GetID());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->GetName(), QStringLiteral("周报"));
    EXPECT_EQ(saved->GetCategoryID(), store.GetDefaultPrivateCategory()->GetID());
    const QString body = saved->GetContent();
    EXPECT_FALSE(body.contains(QStringLiteral("cid:image001"))) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("cid:pic"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("\"cid:other.png@1\""))) << "a picture that was not attached stays";
    EXPECT_TRUE(body.contains(QStringLiteral("<img src=\"quexa://attachment/q&quot;&lt;b&gt;.png\">"))) << body.toStdString();
    EXPECT_FALSE(body.contains(QStringLiteral("<b>"))) << "no markup from a file name";

    QStringList names;
    for (const TAttachmentPtr& a : saved->Attachments())
        names << a->GetName();
    // Both lists are sorted, because the order of the attachments is not under test.
    names.sort();
    QStringList expected{QStringLiteral("image001.png"), QStringLiteral("pic (2)+.png"), QStringLiteral("报告.docx"), odd};
    expected.sort();
    EXPECT_EQ(names, expected) << "the file outside the mail's folder and the missing one are left out";

    // Every picture link of the body reaches an attachment with the
    // picture's bytes.
    const QRegularExpression link(QStringLiteral("\"quexa://attachment/([^\"]*)\""));
    int links = 0;
    for (QRegularExpressionMatchIterator it = link.globalMatch(body); it.hasNext();) {
        QString name = it.next().captured(1);
        // The entities are decoded with &amp; last, so a name containing "&amp;lt;" ends as "&lt;"
        // and not "<".
        name.replace(QStringLiteral("&quot;"), QStringLiteral("\"")).replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        name.replace(QStringLiteral("&gt;"), QStringLiteral(">")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        const TAttachmentPtr a = saved->Access().FindAttachmentByFileName(name);
        ASSERT_TRUE(a) << name.toStdString();
        EXPECT_TRUE(a->GetIsDataReady());
        const QString out = dir.file(QStringLiteral("out-%1").arg(links));
        a->Access().SaveDataToFile(out);
        EXPECT_EQ(readFile(out), readFile(mails + QLatin1Char('/') + name)) << name.toStdString();
        ++links;
    }
    // Three links: image001.png, "pic (2)+.png" and the odd name. The other.png reference stays a
    // cid link.
    EXPECT_EQ(links, 3);
}

// Hostile mails imported for real: whatever their markup hides, and whatever
// the picture links write into it, the saved note runs nothing in a browser,
// still shows the mail's text, and its real picture shows the attachment.
TEST_F(ImportTest, HostileMailsAreSavedInertWithTheirTextAndPictures)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    startImporter();
    writeFile(mails + QStringLiteral("/a.png"), pngBytes(1));

    struct Case {
        const char* what;
        QString html;
    };
    const Case cases[] = {
        {"a handler beside a reference in a title",
         QStringLiteral("<p title=\"src=&quot;cid:a.png&quot; x=\" onmouseover=\"alert(1)\">hover</p>")},
        {"a quote in an alt joined to a handler in another value",
         QStringLiteral("<img alt='x\"cid:a.png' src=\"y' onerror='alert(1)\">")},
        {"a reference quoted in an alt beside a handler", QStringLiteral("<img alt='\"cid:a.png\"' src=x onerror=alert(1)>")},
        {"the picture itself with a handler", QStringLiteral("<img src=\"cid:a.png@02\" onload=\"alert(1)\" ONERROR=alert(2)>")},
        {"script elements", QStringLiteral("<script>alert(1)</script><SCRIPT src=\"cid:a.png\"></SCRIPT><svg><script>alert(2)</script></svg>")},
        {"script addresses",
         QStringLiteral("<a href=\"javascript:alert(1)\">a</a><a href=\"  jav&#x09;ascript&colon;alert(2)\">b</a>"
                        "<iframe src=\"vbscript:msgbox(1)\"></iframe><form action=\"JavaScript:alert(3)\"><button>go</button></form>")},
        {"a frame document", QStringLiteral("<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>")},
        {"a whole mail page", QStringLiteral("<html><head><meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">"
                                             "<base href=\"javascript:alert(2)//\"></head><body onload=\"alert(3)\">")},
    };
    QStringList files;
    int i = 0;
    for (const Case& c : cases) {
        // The mail's own text and its real inline picture around the
        // hostile part.
        const QString html = QStringLiteral("<div>正文%1</div>").arg(i) + c.html
                             + QStringLiteral("<p><img src=\"cid:a.png@01DA2B.5E\"></p>");
        files << writeMail(mails, QStringLiteral("hostile%1.xml").arg(i), QStringLiteral("mail %1").arg(i), html,
                           {QStringLiteral("a.png")});
        ++i;
    }
    for (const QString& f : files)
        ASSERT_TRUE(importer->Import(f, QxSource_Outlook));
    // All the files are queued before any wait, and the notes must come back in queue order.
    ASSERT_TRUE(waitFor([&] { return imported.size() == files.size(); }));
    ASSERT_EQ(importedFiles, files);

    const std::unique_ptr<TNoteStore> reread = session->NoteStore()->_CreateNestedNoteStore();
    for (int k = 0; k < static_cast<int>(imported.size()); ++k) {
        const char* what = cases[k].what;
        const TNotePtr saved = reread->FindNote(imported[k]->GetID());
        ASSERT_TRUE(saved) << what;
        const QString body = saved->GetContent();
        SCOPED_TRACE(std::string(what) + ": " + body.toStdString());

        QString text;
        int pictures = 0;
        // The saved body is read with the same tokenizer a browser-like parser would follow, so
        // hidden markup is judged by how it actually parses.
        THtmlTokenizer tokenizer(body);
        THtmlToken token;
        while (tokenizer.Next(token)) {
            if (token.Kind == THtmlTokenKind::Text)
                text += body.mid(token.Start, token.End - token.Start);
            // No element named script may start, and no raw-text run may belong to one.
            if (token.Kind == THtmlTokenKind::StartTag || token.Kind == THtmlTokenKind::RawText)
                EXPECT_NE(token.Name.toStdString(), "script");
            if (token.Kind != THtmlTokenKind::StartTag)
                continue;
            for (const THtmlAttribute& a : token.Attributes) {
                EXPECT_FALSE(a.Name.startsWith(QLatin1String("on"))) << a.Name.toStdString();
                EXPECT_NE(a.Name.toStdString(), "srcdoc");
                // As an address parser reads it: blanks and controls mean
                // nothing to the scheme.
                QString address = a.Value().toLower();
                // Value() is checked, not RawValue, and every character up to 0x20 is removed.
                // This way a leading blank or an embedded tab, as in "jav&#x09;ascript", cannot
                // hide a script scheme.
                address.removeIf([](QChar ch) { return ch.unicode() <= 0x20; });
                EXPECT_FALSE(address.startsWith(QLatin1String("javascript:")) || address.startsWith(QLatin1String("vbscript:")))
                    << a.Name.toStdString() << "=" << a.RawValue.toStdString();
            }
            const THtmlAttribute* src = token.Find(QStringLiteral("src"));
            if (token.Name == QLatin1String("img") && src && src->Value() == QStringLiteral("quexa://attachment/a.png"))
                ++pictures;
        }
        EXPECT_TRUE(text.contains(QStringLiteral("正文%1").arg(k)));
        // At least one picture must show, because the hostile part may also contain a rewritten
        // reference of its own.
        EXPECT_GE(pictures, 1) << "the mail's picture shows the attachment";
        const TAttachmentPtr a = saved->Access().FindAttachmentByFileName(QStringLiteral("a.png"));
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->GetIsDataReady());
    }
}

TEST_F(ImportTest, ImportsQueuedAtOnceAndWhileDrainingAllArriveInOrder)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    startImporter();
    QStringList files;
    // Six mails are written, but only the first five are queued now; the sixth is queued late by
    // the handler below.
    for (int i = 0; i < 6; ++i)
        files << writeMail(mails, QStringLiteral("m%1.xml").arg(i), QStringLiteral("mail %1").arg(i), QStringLiteral("<p>%1</p>").arg(i), {});
    // A task queued while the thread finishes the last one it took from an
    // empty queue must wake it: the last one comes from the handler of the
    // batch's last saved note.
    bool queuedLate = false;
    // Added after the collecting handler, so by the time it runs the current note is already
    // counted. It fires once, on the sixth note (the untitled one), and queues mail 5 while the
    // thread is finishing a batch whose queue has emptied.
    importer->OnImported().Add([&](const TNotePtr&, const TImportTask&) {
        if (!queuedLate && imported.size() == 6) {
            queuedLate = true;
            importer->Import(files[5], QxSource_Outlook);
        }
    });
    // An empty title, and a broken file that goes without a note.
    files << writeMail(mails, QStringLiteral("untitled.xml"), QString(), QStringLiteral("<p>x</p>"), {});
    writeFile(mails + QStringLiteral("/broken.xml"), "<mail><title>");
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(importer->Import(files[i], QxSource_Outlook));
    ASSERT_TRUE(importer->Import(mails + QStringLiteral("/broken.xml"), QxSource_Outlook));
    // A source type of QxSource_Unknown is still imported.
    ASSERT_TRUE(importer->Import(files[6], QxSource_Unknown));
    ASSERT_TRUE(waitFor([&] { return imported.size() == 7; }));

    QStringList titles;
    for (const TNotePtr& n : imported)
        titles << n->GetName();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("mail 0"), QStringLiteral("mail 1"), QStringLiteral("mail 2"), QStringLiteral("mail 3"),
                                   QStringLiteral("mail 4"), QStringLiteral("无标题"), QStringLiteral("mail 5")}));
    const std::unique_ptr<TNoteStore> reread = session->NoteStore()->_CreateNestedNoteStore();
    for (const TNotePtr& n : imported) {
        const TNotePtr saved = reread->FindNote(n->GetID());
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->GetName(), n->GetName());
    }
}

TEST_F(ImportTest, ImportBeforeSignInWaitsAndArrivesAfterIt)
{
    // Nobody signed in and the sign-in window is cancelled: it is asked
    // again, and nothing is saved meanwhile.
    startImporter(20);
    // A default TLoginResult is unsuccessful, which stands for a cancelled sign-in window.
    host.login = [] { return TLoginResult(); };
    const QString file = writeMail(mails, QStringLiteral("m.xml"), QStringLiteral("早"), QStringLiteral("<p>a</p>"), {});
    ASSERT_TRUE(importer->Import(file, QxSource_Outlook));
    // With a 20 ms interval, a second prompt shows that a cancelled window is asked again.
    ASSERT_TRUE(waitFor([&] { return host.loginForms >= 2; })) << "a cancelled sign-in window comes again";
    EXPECT_TRUE(imported.empty());
    EXPECT_EQ(session->NoteStore(), nullptr);

    // Another import meanwhile is queued behind it.
    const QString second = writeMail(mails, QStringLiteral("n.xml"), QStringLiteral("晚"), QStringLiteral("<p>b</p>"), {});
    ASSERT_TRUE(importer->Import(second, QxSource_Outlook));

    // The user signs in elsewhere (the tray, the main window): both arrive
    // without waiting for the next ask.
    importer->SetAskInterval(600000);
    host.login = [] { return defaultLogin(); };
    // Signing in with prompting allowed now gets defaultLogin from the host, and that wakes the
    // waiting importer.
    ASSERT_TRUE(session->ValidatePermissions(true));
    ASSERT_TRUE(waitFor([&] { return imported.size() == 2; }));
    EXPECT_EQ(imported[0]->GetName(), QStringLiteral("早"));
    EXPECT_EQ(imported[1]->GetName(), QStringLiteral("晚"));
    EXPECT_EQ(imported[0]->GetCategory(), session->NoteStore()->GetDefaultPrivateCategory());
}

TEST_F(ImportTest, LockedClientSavesOnlyAfterTheUnlock)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    // The local password is changed from empty to "secret" so that the session can be locked.
    session->NoteStore()->ChangeLocalPassword(QString(), QStringLiteral("secret"));
    session->Lock();
    startImporter(600000);
    // Each unlock prompt is cancelled, so the note can be saved only after the unlock that
    // follows.
    host.unlock = [](TNoteStore&) { return TUnlockExit::exitCancel; };
    const QString file = writeMail(mails, QStringLiteral("m.xml"), QStringLiteral("锁"), QStringLiteral("<p>a</p>"), {});
    ASSERT_TRUE(importer->Import(file, QxSource_Outlook));
    ASSERT_TRUE(waitFor([&] { return host.unlockForms >= 1; }));
    EXPECT_TRUE(imported.empty());
    session->Unlock();
    ASSERT_TRUE(waitFor([&] { return imported.size() == 1; }));
}

TEST_F(ImportTest, FailedSaveLeavesNothingHalfMadeInTheStore)
{
    rememberAccount(LocalNoteService::DefaultAccount());
    ASSERT_TRUE(session->ValidatePermissions(false));
    TNoteStore& store = *session->NoteStore();
    const size_t notesBefore = store.Notes().FindAll().size();
    writeFile(mails + QStringLiteral("/a.png"), pngBytes(1));
    TImportTask task;
    task.FileName = writeMail(mails, QStringLiteral("m.xml"), QStringLiteral("坏"), QStringLiteral("<p/>"), {QStringLiteral("a.png")});
    // The task is read while a.png still exists, so the failure happens only in SaveImportedNote.
    ReadImportTask(task);
    // The file goes between reading and saving: the copy fails.
    QFile::remove(mails + QStringLiteral("/a.png"));
    EXPECT_ANY_THROW(SaveImportedNote(store, task));
    // The next save of the store must not carry the half-made note.
    store.SaveChanges();
    const std::unique_ptr<TNoteStore> reread = store._CreateNestedNoteStore();
    for (const TNotePtr& n : reread->Notes().FindAll())
        EXPECT_NE(n->GetName(), QStringLiteral("坏"));
    EXPECT_EQ(store.Notes().FindAll().size(), notesBefore);
    // The in-memory store must also be back to its earlier note count, with no stray attachment
    // left.
    EXPECT_TRUE(store.Attachments().FindAll().empty());
}

TEST_F(ImportTest, QuittingFromWithinThePromptLeavesNoImporterBehind)
{
    // The user quits while the sign-in or the unlock window waits for an
    // answer: the importer goes inside the window's own loop, and the
    // window's answer finds nothing of it left to touch.
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "unlock window" : "sign-in window");
        if (locked) {
            rememberAccount(LocalNoteService::DefaultAccount());
            ASSERT_TRUE(session->ValidatePermissions(false));
            session->NoteStore()->ChangeLocalPassword(QString(), QStringLiteral("secret"));
            session->Lock();
        }
        startImporter(600000);
        bool quit = false;
        // Runs a nested loop, as a modal window would, in which a zero-time timer destroys the
        // importer while the host call is still on the stack.
        const auto prompt = [&] {
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                importer.reset();
                quit = true;
                loop.quit();
            });
            loop.exec();
        };
        // The sign-in still succeeds after the importer is gone, and the unlock still answers OK.
        host.login = [&] {
            prompt();
            return defaultLogin();
        };
        host.unlock = [&](TNoteStore&) {
            prompt();
            return TUnlockExit::exitOk;
        };
        const QString file = writeMail(mails, QStringLiteral("q.xml"), QStringLiteral("退出"), QStringLiteral("<p>q</p>"), {});
        ASSERT_TRUE(importer->Import(file, QxSource_Outlook));
        ASSERT_TRUE(waitFor([&] { return quit; }));
        EXPECT_EQ(importer, nullptr);
        EXPECT_TRUE(imported.empty());
        // The loop goes on turning after the window closed.
        QCoreApplication::processEvents();
        if (!locked) {
            ASSERT_NE(session->NoteStore(), nullptr) << "the sign-in itself went through";
            // Signs out, so the locked round starts with its own sign-in.
            session->LogOut();
        }
    }
}

} // namespace

} // namespace qxtest
