#include "editor/printcontroller.h"

#include "editor/editorbrowser.h"
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"
#include "model/settings.h"
#include "notesvc.h"
#include "panelfixture.h"
#include "sync/urls.h"

#include <QApplication>
#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>

using namespace qx;

static qxtest::BeforeApplication reg([] { RegisterNoteUrlScheme(); });

namespace {

QByteArray redPng()
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Pixels of the rendered page that are clearly red.
int redPixels(const QImage& page)
{
    int n = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            n += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    return n;
}

// The text of the page the printer laid out.
QString plainTextOf(TPrintController& printer)
{
    QString text;
    bool answered = false;
    printer.Browser()->page()->toPlainText([&](const QString& t) {
        text = t;
        answered = true;
    });
    EXPECT_TRUE(qxtest::waitFor([&] { return answered; }));
    return text;
}

// The first page of the PDF file drawn at 40 dpi (null when it cannot be).
QImage firstPage(const QString& pdftoppm, const QString& pdf, const qxtest::TempDir& out)
{
    QProcess render;
    render.start(pdftoppm, {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-png"), QStringLiteral("-f"),
                            QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"), pdf,
                            out.file(QStringLiteral("page"))});
    EXPECT_TRUE(render.waitForFinished(60000));
    const QStringList pages = QDir(out.path()).entryList({QStringLiteral("page*.png")});
    EXPECT_EQ(pages.size(), 1);
    return pages.size() == 1 ? QImage(out.file(pages.front())) : QImage();
}

// The widest run of white (the page) on the preview's rows, and the width of
// the dark marks drawn on it.
struct TPrinterScale {
    int pageWidth = 0;
    int inkWidth = 0;
};

TPrinterScale measurePage(const QImage& image)
{
    TPrinterScale m;
    int pageLeft = 0;
    for (int y = 0; y < image.height(); ++y) {
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            run = qGray(image.pixel(x, y)) > 250 ? run + 1 : 0;
            if (run > m.pageWidth) {
                m.pageWidth = run;
                pageLeft = x - run + 1;
            }
        }
    }
    // Marks inside the page only: its shadow and the view's frame are dark too.
    int inkLeft = image.width(), inkRight = -1;
    for (int y = 0; y < image.height(); ++y) {
        if (m.pageWidth == 0 || qGray(image.pixel(pageLeft, y)) <= 250)
            continue;
        for (int x = pageLeft; x < pageLeft + m.pageWidth; ++x) {
            if (qGray(image.pixel(x, y)) < 64) {
                inkLeft = std::min(inkLeft, x);
                inkRight = std::max(inkRight, x);
            }
        }
    }
    m.inkWidth = inkRight >= inkLeft ? inkRight - inkLeft + 1 : 0;
    return m;
}

} // namespace

TEST(PrintControllerTest, PageIsTheStyleSheetAndTheContent)
{
    // The read-only view's policy comes before anything of the note.
    EXPECT_EQ(TPrintController::BuildPrintPage(QStringLiteral("body{x:1}"), QString()),
              QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\">"
                             "<meta http-equiv=\"Content-Security-Policy\" content=\"%1\"><style>body{x:1}</style></head>"
                             "<body></body></html>")
                  .arg(NoteContentPolicy()));
}

TEST(PrintControllerTest, PdfOfANoteShowsItsOwnPicture)
{
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty())
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("print"), QString());
    fx.addAttachment(note, QStringLiteral("red.png"), redPng());
    note->Access().SaveContent(
        QStringLiteral("<p>打印 Print me</p><img src=\"quexa://attachment/red.png\" width=\"300\" height=\"300\">"), false);
    fx.store->SaveChanges();

    qxtest::TempDir out;
    const QString pdf = out.file(QStringLiteral("note.pdf"));
    TPrintController printer;
    ASSERT_TRUE(printer.PrintToPdf(note, pdf));
    ASSERT_TRUE(qxtest::readFile(pdf).startsWith("%PDF"));
    const QImage page = firstPage(pdftoppm, pdf, out);
    ASSERT_FALSE(page.isNull());
    // 300 CSS pixels at 40 dpi are about 125 device pixels a side.
    EXPECT_GT(redPixels(page), 100 * 100);

    // Done printing, its browser (and with it the page and its renderer)
    // is gone; a second print uses a fresh one and frees it as well.
    EXPECT_EQ(printer.Browser(), nullptr);
    const TNotePtr empty = fx.newNote(QStringLiteral("empty"), QString());
    ASSERT_TRUE(printer.PrintToPdf(empty, out.file(QStringLiteral("empty.pdf"))));
    EXPECT_EQ(printer.Browser(), nullptr);
    EXPECT_TRUE(qxtest::readFile(out.file(QStringLiteral("empty.pdf"))).startsWith("%PDF"));
}

// A synced note links its pictures at the file service, which answers only
// with the account's authorization and may be out of reach: the picture
// printed is the copy this machine holds, and nothing is fetched.
TEST(PrintControllerTest, PdfOfASyncedNoteShowsThePictureHeldHere)
{
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty())
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    qxtest::LocalNoteService service;
    SetFileServiceUrlPrefix(service.BaseUrl() + QStringLiteral("/files"));
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("synced"), QString());
    const TAttachmentPtr red = fx.addAttachment(note, QStringLiteral("red.png"), redPng());
    red->SetRemoteID(QStringLiteral("r-red"));
    red->SetUrl(service.BaseUrl() + QStringLiteral("/files/r-red"));
    note->Access().SaveContent(
        QStringLiteral("<p>synced</p><img src=\"%1\" width=\"300\" height=\"300\">").arg(red->GetUrl()), false);
    fx.store->SaveChanges();
    service.ClearRequests();

    qxtest::TempDir out;
    const QString pdf = out.file(QStringLiteral("note.pdf"));
    TPrintController printer;
    ASSERT_TRUE(printer.PrintToPdf(note, pdf));
    const QImage page = firstPage(pdftoppm, pdf, out);
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(redPixels(page), 100 * 100);
    for (const qxtest::LoggedRequest& r : service.Requests())
        EXPECT_FALSE(r.Path.startsWith(QLatin1String("/files/"))) << r.Path.toStdString();
    ResetServiceUrls();
}

// Notes come from other devices, shared categories and pasted web pages: what
// they carry must never run while the note is laid out for printing.
TEST(PrintControllerTest, ScriptsOfTheNoteNeverRunInThePrintedPage)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(
        QStringLiteral("print"),
        QStringLiteral("<p id=\"t\">untouched 原样</p>"
                       "<img src=\"quexa://attachment/none.png\" onerror=\"document.getElementById('t').textContent='handler ran'\">"
                       "<script>document.body.append('script ran')</script>"));
    fx.store->SaveChanges();
    TPrintController printer;
    bool loaded = false;
    printer.Load(note, nullptr, [&](bool ok) { loaded = ok; });
    ASSERT_TRUE(qxtest::waitFor([&] { return loaded; }));
    const QString text = plainTextOf(printer);
    EXPECT_TRUE(text.contains(QStringLiteral("untouched 原样"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("ran"))) << text.toStdString();
}

// A PDF file keeps the note's words as text (found by a search in the PDF,
// copied out of it, sharp at any zoom), not one picture per page.
TEST(PrintControllerTest, PdfFileKeepsTheTextAsText)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("print"), QStringLiteral("<p>打印 Print me as words</p>"));
    fx.store->SaveChanges();
    qxtest::TempDir out;
    const QString pdf = out.file(QStringLiteral("note.pdf"));
    TPrintController printer;
    ASSERT_TRUE(printer.PrintToPdf(note, pdf));
    const QByteArray bytes = qxtest::readFile(pdf);
    ASSERT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_TRUE(bytes.contains("/BaseFont")) << "the page holds no font, so its text was drawn as a picture";
}

// A note locked with its own password is printed as the text the editor's
// password opens, never as its stored cipher text; without that password
// nothing is printed.
TEST(PrintControllerTest, LockedNotePrintsItsTextOnlyWithItsPassword)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("locked"), QStringLiteral("<p>秘密 secret words</p>"));
    note->Access().EncryptContent(fx.user->GetUserID(), QStringLiteral("pw"));
    fx.store->SaveChanges();
    const TNotePasswordSession opened{fx.user->GetUserID(), QStringLiteral("pw")};

    TPrintController printer;
    bool loaded = false;
    ASSERT_TRUE(printer.Load(note, nullptr, [&](bool ok) { loaded = ok; }, opened));
    ASSERT_TRUE(qxtest::waitFor([&] { return loaded; }));
    const QString text = plainTextOf(printer);
    EXPECT_EQ(text.trimmed(), QStringLiteral("秘密 secret words"));

    qxtest::TempDir out;
    const TNotePasswordSession refused[] = {{}, {fx.user->GetUserID(), QStringLiteral("PW")}};
    for (const TNotePasswordSession& session : refused) {
        SCOPED_TRACE(session.Password.toStdString());
        EXPECT_FALSE(printer.Load(note, nullptr, [](bool) { ADD_FAILURE() << "a locked note was laid out"; }, session));
        EXPECT_FALSE(printer.PrintToPdf(note, out.file(QStringLiteral("locked.pdf")), session));
        EXPECT_FALSE(QFileInfo::exists(out.file(QStringLiteral("locked.pdf"))));
    }
    EXPECT_TRUE(note->GetIsEncrypted());
}

// The preview waits for the page before its dialog opens, and the program
// goes on meanwhile: a second print (a double click) or the closing of the
// window asked from must neither leave the first wait hanging nor open a
// dialog on a window that is gone.
TEST(PrintControllerTest, APreviewInterruptedWhileItLoadsEndsCleanly)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("print"), QStringLiteral("<p>打印</p>"));
    fx.store->SaveChanges();
    TPrintController printer;

    // A second layout replaces the first before it loaded: the first is told.
    bool firstTold = false, firstOk = true, secondOk = false;
    ASSERT_TRUE(printer.Load(note, nullptr, [&](bool ok) {
        firstTold = true;
        firstOk = ok;
    }));
    ASSERT_TRUE(printer.Load(note, nullptr, [&](bool ok) { secondOk = ok; }));
    EXPECT_TRUE(firstTold);
    EXPECT_FALSE(firstOk);
    ASSERT_TRUE(qxtest::waitFor([&] { return secondOk; }));

    // The window closes while the page loads: no dialog opens, on it or on
    // nothing.
    int dialogs = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            ++dialogs;
            dialog->reject();
        }
    });
    watch.start(0);
    auto* window = new QWidget;
    window->show();
    QTimer::singleShot(0, window, [window] { delete window; });
    printer.PrintPreview(note, window);
    watch.stop();
    EXPECT_EQ(dialogs, 0);
}

// A PDF the disk cuts short is not kept as if printed: the print says so,
// naming the file and the system's reason, and a file of that name already
// there keeps what it held.
TEST(PrintControllerTest, APdfTheDiskCutsShortIsToldAndNotKept)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("print"), QStringLiteral("<p>打印 Print me</p>"));
    fx.store->SaveChanges();
    TPrintController printer;
    bool loaded = false;
    ASSERT_TRUE(printer.Load(note, nullptr, [&](bool ok) { loaded = ok; }));
    ASSERT_TRUE(qxtest::waitFor([&] { return loaded; }));

    qxtest::TempDir out;
    qxtest::writeFile(out.file(QStringLiteral("old.pdf")), QByteArray("kept"));
    for (const QString& target : {out.file(QStringLiteral("new.pdf")), out.file(QStringLiteral("old.pdf"))}) {
        SCOPED_TRACE(target.toStdString());
        QPrinter pdf(QPrinter::HighResolution);
        pdf.setOutputFormat(QPrinter::PdfFormat);
        pdf.setOutputFileName(target);
        bool printed = true;
        {
            qxtest::FileSizeLimit limit(1024);
            ASSERT_TRUE(limit.ok());
            printed = printer.RenderTo(&pdf);
        }
        EXPECT_FALSE(printed);
        EXPECT_EQ(printer.LastError().toStdString(),
                  QStringLiteral("无法写入文件“%1”：%2").arg(target, QString::fromLocal8Bit(std::strerror(EFBIG))).toStdString());
    }
    EXPECT_FALSE(QFileInfo::exists(out.file(QStringLiteral("new.pdf"))));
    EXPECT_EQ(qxtest::readFile(out.file(QStringLiteral("old.pdf"))), QByteArray("kept"));

    // With room, the same page prints.
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(out.file(QStringLiteral("new.pdf")));
    EXPECT_TRUE(printer.RenderTo(&pdf));
    EXPECT_EQ(printer.LastError(), QString());
    EXPECT_TRUE(qxtest::readFile(out.file(QStringLiteral("new.pdf"))).startsWith("%PDF"));
}

// The preview dialog's pages are drawn from the laid-out note; the printer
// behind the dialog keeps its resolution for the paper afterwards.
TEST(PrintControllerTest, ThePreviewDrawsThePagesAndThePrinterKeepsItsResolution)
{
    qxtest::StoreFixture fx;
    const TNotePtr note = fx.newNote(QStringLiteral("print"), QStringLiteral("<p>预览 Preview me</p>"));
    fx.store->SaveChanges();
    TPrintController printer;
    bool loaded = false;
    ASSERT_TRUE(printer.Load(note, nullptr, [&](bool ok) { loaded = ok; }));
    ASSERT_TRUE(qxtest::waitFor([&] { return loaded; }));

    QPrinter paper(QPrinter::HighResolution);
    const int resolution = paper.resolution();
    QPrintPreviewWidget preview(&paper);
    int drawn = 0;
    bool rendered = false;
    QObject::connect(&preview, &QPrintPreviewWidget::paintRequested, [&](QPrinter* p) {
        ++drawn;
        rendered = printer.RenderTo(p);
    });
    preview.updatePreview();
    ASSERT_EQ(drawn, 1);
    EXPECT_TRUE(rendered);
    EXPECT_GE(preview.pageCount(), 1);
    EXPECT_EQ(paper.resolution(), resolution);
}

// Every preview lays the note out in a browser of its own, the one before
// freed; a note without content still shows a page with the user's style.
TEST(PrintControllerTest, EachPreviewHasAFreshBrowserAndAnEmptyNoteStillShowsAStyledPage)
{
    qxtest::StoreFixture fx;
    const int keptSize = UserSettings().EditorFontSize;
    UserSettings().EditorFontSize = 31;
    const TNotePtr empty = fx.newNote(QStringLiteral("empty"), QString());
    fx.store->SaveChanges();
    TPrintController printer;
    bool loaded = false;
    ASSERT_TRUE(printer.Load(empty, nullptr, [&](bool ok) { loaded = ok; }));
    ASSERT_TRUE(qxtest::waitFor([&] { return loaded; }));
    const QPointer<QWebEngineView> first = printer.Browser();
    QString fontSize;
    bool answered = false;
    first->page()->runJavaScript(QStringLiteral("getComputedStyle(document.body).fontSize"), QWebEngineScript::ApplicationWorld,
                                 [&](const QVariant& v) {
                                     fontSize = v.toString();
                                     answered = true;
                                 });
    ASSERT_TRUE(qxtest::waitFor([&] { return answered; }));
    EXPECT_EQ(fontSize, QStringLiteral("31px"));

    // The preview itself: the browser before is freed, a page is drawn, and
    // the preview's own browser goes once the dialog closes.
    int pages = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            if (auto* widget = dialog->findChild<QPrintPreviewWidget*>())
                pages = widget->pageCount();
            dialog->reject();
        }
    });
    watch.start(0);
    printer.PrintPreview(empty, nullptr);
    watch.stop();
    EXPECT_TRUE(first.isNull());
    EXPECT_GE(pages, 1) << "a dialog with the page";
    EXPECT_EQ(printer.Browser(), nullptr);
    UserSettings().EditorFontSize = keptSize;
}

// The preview shows the note at the scale of its page: a box half as wide as
// the text takes about half of the page shown, not a speck in its corner.
TEST(PrintControllerTest, ThePreviewShowsTheNoteAtTheScaleOfItsPage)
{
    qxtest::StoreFixture fx;
    const TNotePtr note =
        fx.newNote(QStringLiteral("box"), QStringLiteral("<div style=\"width:50%;height:120px;border:24px solid #000\"></div>"));
    fx.store->SaveChanges();
    TPrinterScale measured;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        auto* widget = dialog ? dialog->findChild<QPrintPreviewWidget*>() : nullptr;
        if (!widget || widget->pageCount() < 1)
            return;
        widget->fitToWidth();
        measured = measurePage(widget->grab().toImage());
        dialog->reject();
    });
    watch.start(50);
    GetPrintController().PrintPreview(note, nullptr);
    watch.stop();
    ASSERT_GT(measured.pageWidth, 100) << "a white page in the preview";
    const double share = double(measured.inkWidth) / measured.pageWidth;
    EXPECT_GT(share, 0.3) << measured.inkWidth << " of " << measured.pageWidth;
    EXPECT_LT(share, 0.7) << measured.inkWidth << " of " << measured.pageWidth;
}

// A note of 200,000 nested elements keeps the browser laying it out for
// minutes. Printing it gives up after the editor's load limit instead of
// never ending: the busy renderer is ended and the browser freed, the print
// fails with the user's message (no PDF file; the preview says it), and the
// next note prints as before.
TEST(PrintControllerTest, ANoteThatKeepsTheBrowserBusyStopsPrintingAtTheLimitAndTheNextOnePrints)
{
    qxtest::StoreFixture fx;
    constexpr int kDepth = 200000;
    QString nested = QStringLiteral("<p>deep start</p>");
    nested.reserve(kDepth * 11 + 64);
    for (int i = 0; i < kDepth; ++i)
        nested += QLatin1String("<div>");
    nested += QLatin1String("deep text");
    for (int i = 0; i < kDepth; ++i)
        nested += QLatin1String("</div>");
    const TNotePtr deep = fx.newNote(QStringLiteral("deep"), nested);
    const TNotePtr plain = fx.newNote(QStringLiteral("plain"), QStringLiteral("<p>打印 Print me</p>"));
    fx.store->SaveChanges();
    const int limit = TFrameEditor::LoadTimeLimit();
    TFrameEditor::SetLoadTimeLimit(2000);
    struct RestoreLimit {
        int ms;
        ~RestoreLimit() { TFrameEditor::SetLoadTimeLimit(ms); }
    } restore{limit};
    // Without a bound the print would wait for the renderer for minutes: the
    // test ends it itself after a while, so that it fails instead of hanging.
    bool stuck = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        stuck = true;
        for (const int pid : qxtest::RendererPids())
            ::kill(pid, SIGKILL);
    });
    const std::set<int> before = qxtest::RendererPids();
    TPrintController printer;
    qxtest::TempDir out;

    guard.start(90000);
    EXPECT_FALSE(printer.PrintToPdf(deep, out.file(QStringLiteral("deep.pdf"))));
    guard.stop();
    EXPECT_FALSE(stuck) << "the print waited on the busy renderer";
    EXPECT_EQ(printer.LastError(), TPrintController::TimeLimitMessage());
    EXPECT_FALSE(QFileInfo::exists(out.file(QStringLiteral("deep.pdf"))));
    EXPECT_EQ(printer.Browser(), nullptr);
    EXPECT_TRUE(qxtest::waitForNoRendererSince(before)) << "the busy renderer is ended";

    // The preview of that note tells the user so.
    QString told;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            told = box->text();
            box->reject();
        } else if (auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget())) {
            dialog->reject();
        }
    });
    watch.start(50);
    guard.start(90000);
    printer.PrintPreview(deep, nullptr);
    guard.stop();
    watch.stop();
    EXPECT_FALSE(stuck) << "the preview waited on the busy renderer";
    EXPECT_EQ(told, TPrintController::TimeLimitMessage());
    EXPECT_EQ(printer.Browser(), nullptr);
    EXPECT_TRUE(qxtest::waitForNoRendererSince(before)) << "the busy renderer is ended";

    // The next note prints.
    TFrameEditor::SetLoadTimeLimit(limit);
    EXPECT_TRUE(printer.PrintToPdf(plain, out.file(QStringLiteral("plain.pdf"))));
    EXPECT_EQ(printer.LastError(), QString());
    EXPECT_TRUE(qxtest::readFile(out.file(QStringLiteral("plain.pdf"))).startsWith("%PDF"));
}
