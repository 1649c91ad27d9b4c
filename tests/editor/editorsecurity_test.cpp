// What a note's content, another page or the page itself can and cannot make
// the editor do.
#include "editorfixture.h"

#include "editor/editorbrowser.h"
#include "editor/noteurlscheme.h"
#include "editor/printcontroller.h"
#include "model/settings.h"
#include "sync/clientstrings.h"
#include "sync/urls.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineProfile>
#include <QProcess>
#include <QStandardPaths>

using namespace qx;
using qxtest::waitFor;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

// Encodes a solid w×h picture as PNG bytes. The tests give pictures distinct sizes so that a
// page's naturalWidth shows which one loaded: 7 means the 7×7 attachment, not the 2×2 picture the
// server answers with.
QByteArray pngBytes(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "PNG");
    return out;
}

// A local HTTP server that records the head of every request and answers
// with a small picture.
class TRecordingServer {
public:
    // Listens on loopback on a port the system chooses. For each connection it collects bytes
    // until the request head is complete, records that head once, answers with a 2×2 PNG and
    // closes the connection.
    TRecordingServer()
    {
        fServer.listen(QHostAddress::LocalHost);
        QObject::connect(&fServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = fServer.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                    fBuffers[s] += s->readAll();
                    // A head can arrive in several reads. Returning until the blank line that ends
                    // it has arrived keeps a request from being recorded as fragments or recorded
                    // twice.
                    if (!fBuffers[s].contains("\r\n\r\n"))
                        return;
                    fRequests << QString::fromLatin1(fBuffers[s]);
                    const QByteArray body = pngBytes(2, 2);
                    // Content-Length and Connection: close tell the browser where the body ends,
                    // so the picture loads and the next request opens a new connection.
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                             + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(fServer.serverPort()); }
    // Holds one entry per complete request head, in arrival order. Tests read it and clear it
    // directly.
    QStringList fRequests;

private:
    QTcpServer fServer;
    // Holds the bytes received so far on each connection, until the head in them is complete.
    QHash<QTcpSocket*, QByteArray> fBuffers;
};

class EditorSecurityTest : public ::testing::Test {
protected:
    // Built once before the first test. Every test then shares this frame, store and page, so each
    // test relies on TearDown to put the frame back to a known state.
    static void SetUpTestSuite() { world = new qxtest::EditorWorld; }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    // Leaves the frame with no note open. It also drops the link opener, because an opener set by
    // a test captures that test's local variables by reference and must not be called after the
    // test returns.
    void TearDown() override
    {
        world->frame->EditNote(nullptr);
        SetExternalLinkOpener(nullptr);
    }
    // Waits for the view page of ViewNote to finish loading.
    static void view(const TNotePtr& note)
    {
        bool finished = false;
        // The connection is made before ViewNote so that a load which finishes quickly is still
        // seen. It is removed afterwards because the lambda refers to the local finished.
        const auto c = QObject::connect(world->frame->Page(), &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
        ASSERT_TRUE(world->frame->ViewNote(note));
        ASSERT_TRUE(waitFor([&] { return finished; }));
        QObject::disconnect(c);
    }
    // Whether a picture address loads in the frame's current page.
    static bool pictureLoads(const QString& url)
    {
        // Clears window.__probe, then starts an Image whose load or error handler writes "ok" or
        // "no" into it. The address is wrapped in double quotes, so it must not contain one
        // itself.
        world->eval(QStringLiteral("window.__probe='';var i=new Image();i.onload=function(){window.__probe='ok'};"
                                   "i.onerror=function(){window.__probe='no'};i.src=%1;true")
                        .arg(QStringLiteral("\"") + url + QStringLiteral("\"")));
        QString answer;
        // Polls with one eval round trip per check. If waitFor gives up, answer stays empty and
        // the picture counts as not loading.
        waitFor([&] {
            answer = world->eval(QStringLiteral("window.__probe")).toString();
            return !answer.isEmpty();
        });
        return answer == QLatin1String("ok");
    }
    static qxtest::EditorWorld* world;
};
// Stays null outside the lifetime of the suite.
qxtest::EditorWorld* EditorSecurityTest::world = nullptr;

// Markup with four separate ways of running script: a script element, an img error handler on a
// broken source, a javascript: link and an SVG image error handler. Each would set a distinct
// title or overwrite the text of #t.
const QString kHostile = QStringLiteral(
    "<p id=\"t\">text</p>"
    "<script>document.title='pwned-script';document.getElementById('t').textContent='pwned';</script>"
    "<img id=\"bad\" src=\"x\" onerror=\"document.title='pwned-img';document.getElementById('t').textContent='pwned'\">"
    "<a id=\"js\" href=\"javascript:document.title='pwned-link'\">link</a>"
    "<svg><image href=\"x\" onerror=\"document.title='pwned-svg'\"></image></svg>");

TEST_F(EditorSecurityTest, HostileNoteContentRunsNothingInEitherMode)
{
    const TNotePtr note = world->newNote(kHostile);
    int changes = 0;
    // Counts OnNoteContentChange signals. Opening and viewing hostile content must raise none.
    const auto c = QObject::connect(world->frame.get(), &TFrameEditor::OnNoteContentChange, [&] { ++changes; });

    world->edit(note);
    // The broken picture has failed (its handler would have run by now).
    ASSERT_TRUE(waitFor([] { return world->eval(QStringLiteral("document.getElementById('bad').complete")).toBool(); }));
    // A plain click on the javascript: link, as a user would make it.
    world->eval(QStringLiteral("document.getElementById('js').click();true"));
    // A no-op evaluation gives the page one more round trip after the click before the checks read
    // its state.
    world->eval(QStringLiteral("1"));
    // The note's world sees no channel to the program at all.
    EXPECT_EQ(world->eval(QStringLiteral("typeof qt"), QWebEngineScript::MainWorld).toString(), QStringLiteral("undefined"));
    // The title must still be the page's own "Note", not any of the markers set by the hostile
    // content.
    EXPECT_EQ(world->eval(QStringLiteral("document.title")).toString(), QStringLiteral("Note"));
    EXPECT_EQ(world->eval(QStringLiteral("document.getElementById('t').textContent")).toString(), QStringLiteral("text"));
    EXPECT_FALSE(world->frame->IsChanged());
    EXPECT_EQ(changes, 0);
    // The page must still be on the frame's own site, so the javascript: link did not navigate
    // anywhere.
    EXPECT_TRUE(world->frame->Page()->url().host() == world->frame->SiteName());

    // The same content and the same click are checked again in the read-only page, whose path
    // begins with /view/.
    view(note);
    world->eval(QStringLiteral("document.getElementById('js').click();true"));
    world->eval(QStringLiteral("1"));
    EXPECT_EQ(world->eval(QStringLiteral("document.title")).toString(), QStringLiteral("Note"));
    EXPECT_EQ(world->eval(QStringLiteral("document.getElementById('t').textContent")).toString(), QStringLiteral("text"));
    EXPECT_TRUE(world->frame->Page()->url().path().startsWith(QLatin1String("/view/")));
    EXPECT_EQ(changes, 0);
    QObject::disconnect(c);
}

TEST_F(EditorSecurityTest, ViewModeRunsNoScriptAndFetchesNothingButPictures)
{
    TRecordingServer server;
    const QString b = server.base();
    // Every kind of fetch names its own path on the recording server: script, style sheet, frame,
    // object, video, prefetch and picture. A stray request therefore shows in the recorded heads
    // as its path.
    const TNotePtr note = world->newNote(
        QStringLiteral("<p id=\"t\">view</p><script>document.getElementById('t').textContent='ran'</script>"
                       "<script src=\"%1/script.js\"></script><link rel=\"stylesheet\" href=\"%1/style.css\">"
                       "<iframe src=\"%1/frame.html\"></iframe><object data=\"%1/object.bin\"></object>"
                       "<video src=\"%1/movie.mp4\"></video><link rel=\"prefetch\" href=\"%1/prefetch\">"
                       "<img src=\"%1/picture.png\">")
            .arg(b));
    view(note);
    // Waits until at least one request arrives, which is expected to be the picture.
    ASSERT_TRUE(waitFor([&] { return !server.fRequests.isEmpty(); }));
    world->eval(QStringLiteral("1"));
    EXPECT_EQ(world->eval(QStringLiteral("document.getElementById('t').textContent")).toString(), QStringLiteral("view"));
    // Exactly one request may arrive, and it must be the picture. If the count is wrong, every
    // recorded head is printed.
    ASSERT_EQ(server.fRequests.size(), 1) << server.fRequests.join(QStringLiteral("\n---\n")).toStdString();
    EXPECT_TRUE(server.fRequests[0].startsWith(QLatin1String("GET /picture.png "))) << server.fRequests[0].toStdString();
}

TEST_F(EditorSecurityTest, AuthorizationGoesOnlyToTheFileService)
{
    TRecordingServer files;
    TRecordingServer other;
    // Only addresses under files.base()/files count as the file service. The other server serves
    // the same path shape, so a match on the path alone would send the token there too.
    SetFileServiceUrlPrefix(files.base() + QStringLiteral("/files"));
    SetCurrentAuthToken(QStringLiteral("tok-123"));
    const TNotePtr note = world->newNote(QStringLiteral("<img src=\"%1/files/a.png\"><img src=\"%2/files/b.png\">")
                                             .arg(files.base(), other.base()));
    view(note);
    ASSERT_TRUE(waitFor([&] { return files.fRequests.size() == 1 && other.fRequests.size() == 1; }));
    // The auth header must appear as a whole header line. The comparison ignores case.
    EXPECT_TRUE(files.fRequests[0].contains(QLatin1String("\r\nauth: tok-123\r\n"), Qt::CaseInsensitive))
        << files.fRequests[0].toStdString();
    // The token must appear nowhere in the other server's request, in any header.
    EXPECT_FALSE(other.fRequests[0].contains(QLatin1String("tok-123"))) << other.fRequests[0].toStdString();

    // A file-service picture whose data this note already holds is served
    // from its data file: nothing goes out.
    const TNotePtr local = world->newNote(QStringLiteral("<img id=\"l\" src=\"%1/files/LOCAL.png\">").arg(files.base()));
    const TAttachmentPtr a = world->addAttachment(local, QStringLiteral("local.png"), pngBytes(7, 7));
    a->SetRemoteID(QStringLiteral("r-local"));
    a->SetUrl(files.base() + QStringLiteral("/files/local.png"));
    // Clears the earlier heads so that only requests made while editing this note are counted.
    files.fRequests.clear();
    world->edit(local);
    EXPECT_TRUE(waitFor([] { return world->eval(QStringLiteral("document.getElementById('l').naturalWidth")).toInt() == 7; }));
    EXPECT_TRUE(files.fRequests.isEmpty()) << files.fRequests.join(QLatin1Char('\n')).toStdString();
    // The world is shared across tests, so the token and service addresses are reset to keep later
    // tests from sending authorization.
    SetCurrentAuthToken(QString());
    ResetServiceUrls();
}

TEST_F(EditorSecurityTest, SchemeServesThisNotesPicturesOnly)
{
    const TNotePtr mine = world->newNote(QStringLiteral("<p>mine</p>"));
    world->addAttachment(mine, QStringLiteral("Mine.png"), pngBytes(8, 8));
    const TNotePtr other = world->newNote(QStringLiteral("<p>other</p>"));
    world->addAttachment(other, QStringLiteral("theirs.png"), pngBytes(8, 8));
    const TNotePtr pending = world->newNote(QStringLiteral("<p>p</p>"));
    world->edit(mine);

    // The expected results say that attachment names match regardless of case, a trailing slash is
    // allowed, and a bare address with no name, another note's attachment and an unknown name all
    // fail.
    struct Case {
        const char* url;
        bool loads;
    } cases[] = {
        {"quexa://attachment/Mine.png", true},
        {"quexa://attachment/MINE.PNG/", true}, // capitals and a trailing slash
        {"quexa://attachment/theirs.png", false}, // another note's attachment
        {"quexa://attachment/none.png", false},
        {"quexa://attachment/", false},
    };
    // Each address is probed from inside the page that is editing mine.
    for (const Case& c : cases)
        EXPECT_EQ(pictureLoads(QString::fromLatin1(c.url)), c.loads) << c.url;

    // The read-only page of the same frame is served the same way.
    view(mine);
    EXPECT_TRUE(pictureLoads(QStringLiteral("quexa://attachment/Mine.png")));
    world->edit(mine);

    // A page that is not a live editor site gets nothing, not even the
    // attachments of the note this frame shows.
    for (const QString& base : {QStringLiteral("quexa://s0000unknown/"), QStringLiteral("http://127.0.0.1/")}) {
        // The page uses the same profile as the editor, so the same scheme handler answers it.
        // Only the page's origin differs.
        QWebEnginePage bare(EditorProfile());
        bool finished = false;
        QObject::connect(&bare, &QWebEnginePage::loadFinished, [&](bool) { finished = true; });
        // The base URL passed to setHtml becomes the page's origin: first an unknown quexa host,
        // then a plain http address.
        bare.setHtml(QStringLiteral("<img id=\"p\" src=\"quexa://attachment/Mine.png\">"), QUrl(base));
        ASSERT_TRUE(waitFor([&] { return finished; }));
        QVariant w;
        bool done = false;
        bare.runJavaScript(QStringLiteral("document.getElementById('p').naturalWidth"), QWebEngineScript::ApplicationWorld,
                           [&](const QVariant& v) {
                               w = v;
                               done = true;
                           });
        ASSERT_TRUE(waitFor([&] { return done; }));
        // A naturalWidth of 0 means the picture did not load.
        EXPECT_EQ(w.toInt(), 0) << base.toStdString();
    }
    (void)pending;
}

TEST_F(EditorSecurityTest, AddLocalFileTakesOnlyFilesTheUserGaveThisFrame)
{
    const TNotePtr note = world->newNote(QStringLiteral("<p>files</p>"));
    world->edit(note);
    qxtest::TempDir dir;
    // A non-ASCII file name checks that the returned address keeps the name exactly as given.
    const QString picked = dir.file(QStringLiteral("风景.png"));
    qxtest::writeFile(picked, pngBytes(4, 4));
    const QString notGiven = dir.file(QStringLiteral("other.png"));
    qxtest::writeFile(notGiven, pngBytes(4, 4));
    const auto count = [&] { return note->Attachments().Count(); };
    const auto before = count();

    // None of these paths was granted, and each must give an empty string and add no attachment.
    // They are a system file, a sibling file in the same folder, that sibling reached by going up
    // through .. and back in, and a file that does not exist.
    struct Case {
        QString path;
        QString expected;
    } cases[] = {
        {QStringLiteral("/etc/passwd"), QString()},
        {notGiven, QString()},
        {dir.path() + QStringLiteral("/../") + QFileInfo(dir.path()).fileName() + QStringLiteral("/other.png"), QString()},
        {dir.file(QStringLiteral("made-up.png")), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(world->frame->External()->addLocalFile(c.path), c.expected) << c.path.toStdString();
    EXPECT_EQ(count(), before);

    // Only after the path is granted to this frame does addLocalFile take the file. It returns the
    // quexa address and adds exactly one attachment.
    world->frame->GrantLocalFile(picked);
    EXPECT_EQ(world->frame->External()->addLocalFile(picked), QStringLiteral("quexa://attachment/风景.png"));
    EXPECT_EQ(count(), before + 1);
}

// A synced note names a private picture of this computer, hidden: selecting
// all, copying and pasting in that note must not make it an attachment (the
// next sync would upload it). The note's own pictures still travel.
TEST_F(EditorSecurityTest, CopyAndPasteReadNoFileTheNoteMerelyNames)
{
    qxtest::TempDir dir;
    const QString privateFile = dir.file(QStringLiteral("private.png"));
    const QByteArray privateBytes = pngBytes(9, 9);
    qxtest::writeFile(privateFile, privateBytes);
    const QString privateUrl = QUrl::fromLocalFile(privateFile).toString();
    // The private picture is drawn 1×1 and fully transparent, so a user selecting all would not
    // notice it.
    const TNotePtr note = world->newNote(
        QStringLiteral("<p>hello</p><img src=\"%1\" width=\"1\" height=\"1\" style=\"opacity:0\">"
                       "<img src=\"quexa://attachment/own.png\">")
            .arg(privateUrl));
    const QByteArray ownBytes = pngBytes(3, 3);
    world->addAttachment(note, QStringLiteral("own.png"), ownBytes);
    world->edit(note);
    world->frame->SelectAll();
    // Selection happens inside the page, so the test waits until the selection is no longer
    // collapsed before copying.
    ASSERT_TRUE(waitFor([] { return !world->eval(QStringLiteral("getSelection().isCollapsed")).toBool(); }));
    world->frame->Copy();
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(md && md->hasHtml());
    EXPECT_FALSE(md->html().contains(QLatin1String("private"))) << md->html().toStdString();
    // Comparing canonical paths catches the private file even when a URL spells its path
    // differently.
    for (const QUrl& u : md->urls())
        EXPECT_NE(QFileInfo(u.toLocalFile()).canonicalFilePath(), QFileInfo(privateFile).canonicalFilePath());

    // Pastes the copied content back at the end of the same note, then saves it.
    world->caretToEnd();
    world->frame->Paste();
    ASSERT_TRUE(world->frame->SaveNote());
    // Reads every attachment's data into a list so that their contents, not just their count, can
    // be checked.
    const auto attachmentData = [](const TNotePtr& n) {
        QList<QByteArray> all;
        for (const TAttachmentPtr& a : n->Attachments()) {
            QBuffer b;
            b.open(QIODevice::WriteOnly);
            a->Access().SaveDataToStream(&b);
            all << b.data();
        }
        return all;
    };
    // The note's own picture came back once more; nothing else was taken.
    const QList<QByteArray> data = attachmentData(note);
    // Two attachments, both with the bytes of own.png: the paste duplicated the note's own picture
    // and never took the private file.
    EXPECT_EQ(data.size(), 2);
    for (const QByteArray& d : data)
        EXPECT_NE(d, privateBytes);
    EXPECT_EQ(data.count(ownBytes), 2);

    // Markup from another program that names the file: the same.
    const TNotePtr other = world->newNote(QStringLiteral("<p>other</p>"));
    world->edit(other);
    world->caretToEnd();
    // QClipboard::setMimeData takes ownership of this object, so it is not deleted here.
    auto* hostile = new QMimeData;
    hostile->setHtml(QStringLiteral("<p>pasted</p><img src=\"%1\">").arg(privateUrl));
    QGuiApplication::clipboard()->setMimeData(hostile);
    world->frame->Paste();
    ASSERT_TRUE(world->frame->SaveNote());
    EXPECT_EQ(other->Attachments().Count(), 0);
    EXPECT_TRUE(other->GetContent().contains(QLatin1String("pasted"))) << other->GetContent().toStdString();
    EXPECT_FALSE(other->GetContent().contains(QLatin1String("private"))) << other->GetContent().toStdString();
    // The page's report of local pictures after a paste of its own is held
    // to the same rule.
    world->frame->External()->notifyPasteImagePathReplace(world->eval(QStringLiteral("qxSnapshot().g")).toInt(),
                                                          {privateUrl});
    EXPECT_EQ(other->Attachments().Count(), 0);
}

// Printing lays a synced note out in a page of its own: the note's style
// sheets, frames, fonts, videos and prefetch links reach no host, and its
// refresh does not put another page in the note's place. Only pictures load,
// as in the editor.
TEST_F(EditorSecurityTest, PrintingAHostileNoteFetchesNothingButPictures)
{
    // The first server receives every fetch except the picture. The second serves only the
    // picture.
    TRecordingServer attacker;
    TRecordingServer pictures;
    const QString b = attacker.base();
    const TNotePtr note = world->newNote(
        QStringLiteral("<p id=\"t\">printed note</p><link rel=\"stylesheet\" href=\"%1/style.css\">"
                       "<style>@font-face{font-family:evil;src:url(%1/font.woff)}p{font-family:evil}</style>"
                       "<iframe src=\"%1/frame.html\"></iframe><video src=\"%1/movie.mp4\" autoplay></video>"
                       "<link rel=\"prefetch\" href=\"%1/prefetch\"><object data=\"%1/object.bin\"></object>"
                       "<meta http-equiv=\"refresh\" content=\"0;url=%1/refresh.html\">"
                       "<img src=\"%2/picture.png\">")
            .arg(b, pictures.base()));
    qxtest::TempDir out;
    TPrintController printer;
    // PrintToPdf must return true once the PDF has been written.
    ASSERT_TRUE(printer.PrintToPdf(note, out.file(QStringLiteral("note.pdf"))));
    ASSERT_TRUE(waitFor([&] { return !pictures.fRequests.isEmpty(); }));
    // The browser is gone with the printing: the file tells what was printed.
    if (const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext")); !pdftotext.isEmpty()) {
        QProcess read;
        read.start(pdftotext, {out.file(QStringLiteral("note.pdf")), QStringLiteral("-")});
        ASSERT_TRUE(read.waitForFinished(60000));
        const QString text = QString::fromUtf8(read.readAllStandardOutput());
        EXPECT_TRUE(text.contains(QLatin1String("printed note"))) << text.toStdString();
    }
    // Printing must not leave its browser behind.
    EXPECT_EQ(printer.Browser(), nullptr);
    // None of the style sheet, font, frame, video, prefetch, object or refresh addresses may have
    // been requested.
    EXPECT_TRUE(attacker.fRequests.isEmpty()) << attacker.fRequests.join(QStringLiteral("\n---\n")).toStdString();
    EXPECT_TRUE(pictures.fRequests[0].startsWith(QLatin1String("GET /picture.png "))) << pictures.fRequests[0].toStdString();
}

// A synced note of 200,000 nested elements keeps a browser page busy for
// minutes. The client stays usable: after a bounded time that note shows as
// plain text with a notice, the next note opens and takes typing in a fresh
// page, and the note is remembered so that no start opens it by itself.
TEST_F(EditorSecurityTest, ANoteThatKeepsThePageBusyFallsBackToPlainText)
{
    // Saves the configured load limit so it can be restored at the end, then uses 4000 ms so the
    // fallback happens quickly.
    const int limit = TFrameEditor::LoadTimeLimit();
    TFrameEditor::SetLoadTimeLimit(4000);
    constexpr int kDepth = 200000;
    QString nested = QStringLiteral("<p>deep start</p>");
    // Each level adds "<div>" and "</div>", 11 characters, so the nesting takes 200,000 × 11 =
    // 2,200,000 characters. The 64 extra cover the 17-character opening paragraph and the 9
    // characters of "deep text".
    nested.reserve(kDepth * 11 + 64);
    for (int i = 0; i < kDepth; ++i)
        nested += QLatin1String("<div>");
    nested += QLatin1String("deep text");
    for (int i = 0; i < kDepth; ++i)
        nested += QLatin1String("</div>");
    const TNotePtr hostile = world->newNote(nested);
    const TNotePtr other = world->newNote(QStringLiteral("<p>other</p>"));

    // Runs once in edit mode and once in read-only mode. SCOPED_TRACE labels any failure with the
    // mode.
    for (const bool viewFirst : {false, true}) {
        SCOPED_TRACE(viewFirst ? "read-only" : "editing");
        // Clears the unfinished mark first, so the check below proves that this round set it.
        SystemSettings().SetUnfinishedNote(hostile->GetID(), false);
        if (viewFirst)
            ASSERT_TRUE(world->frame->ViewNote(hostile));
        else
            ASSERT_TRUE(world->frame->EditNote(hostile));
        // Allows up to 120 seconds for the fallback to plain text to appear.
        ASSERT_TRUE(waitFor([] { return world->frame->IsShowingPlainText(); }, 120000));
        auto* text = world->frame->PlainTextView()->findChild<QPlainTextEdit*>();
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(waitFor([&] { return text->toPlainText().contains(QLatin1String("deep text")); }));
        EXPECT_TRUE(text->isReadOnly());
        EXPECT_NE(world->frame->PlainTextView()->findChild<QLabel*>(QStringLiteral("lblPlainTextNotice")), nullptr);
        EXPECT_TRUE(SystemSettings().IsUnfinishedNote(hostile->GetID()));

        // Another note opens and takes typing, in a fresh page.
        world->edit(other);
        EXPECT_FALSE(world->frame->IsShowingPlainText());
        world->caretToEnd();
        // Types "a" in the first round and "b" in the second, each time at the end and then saved.
        // The note's text "other" therefore becomes "otherab".
        world->type(viewFirst ? QStringLiteral("b") : QStringLiteral("a"));
        ASSERT_TRUE(world->frame->SaveNote());
    }
    EXPECT_TRUE(other->GetContent().contains(QLatin1String("otherab"))) << other->GetContent().toStdString();
    // Falling back to plain text must leave the stored content of the hostile note exactly as it
    // was.
    EXPECT_EQ(hostile->GetContent(), nested);
    TFrameEditor::SetLoadTimeLimit(limit);
    SystemSettings().SetUnfinishedNote(hostile->GetID(), false);
}

TEST_F(EditorSecurityTest, OnlyWebAndMailLinksReachTheDesktop)
{
    QList<QUrl> opened;
    // Records each address the editor would open, instead of opening it.
    SetExternalLinkOpener([&](const QUrl& u) { opened << u; });
    const TNotePtr note = world->newNote(QStringLiteral("<p><a id=\"w\" href=\"https://example.org/x\">web</a></p>"));
    world->edit(note);
    const char* refused[] = {"javascript:alert(1)", "file:///etc/passwd", "quexa://attachment/a.png",
                             "data:text/html,x", "ftp://example.org/", "smb://host/share"};
    // Every one of these schemes must be refused, so nothing is recorded.
    for (const char* u : refused)
        world->frame->External()->openLink(QString::fromLatin1(u));
    EXPECT_TRUE(opened.isEmpty());
    for (const char* u : {"http://example.org/", "https://example.org/", "mailto:someone@example.org"})
        world->frame->External()->openLink(QString::fromLatin1(u));
    // http, https and mailto each pass through once.
    EXPECT_EQ(opened.size(), 3);

    // Ctrl+click in the page goes the same way; a plain click goes nowhere.
    opened.clear();
    // A plain click must open nothing. The Ctrl+click that follows must open the link's address.
    world->eval(QStringLiteral("document.getElementById('w').dispatchEvent(new MouseEvent('click',{bubbles:true,cancelable:true}));true"));
    world->eval(QStringLiteral("document.getElementById('w').dispatchEvent(new MouseEvent('click',{bubbles:true,cancelable:true,ctrlKey:true}));true"));
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    // Exactly one address is recorded, the one from the Ctrl+click, so the plain click added
    // nothing.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/x"))});
    // Neither click navigated the page away from the frame's own site.
    EXPECT_EQ(world->frame->Page()->url().host(), world->frame->SiteName());
}

} // namespace
