#include "editor/printcontroller.h"

#include "core/logging.h"
#include "core/utils.h"
#include "editor/editorbrowser.h"
#include "editor/frameeditor.h"
#include "editor/noteurlscheme.h"
#include "model/currentuser.h"
#include "model/userstore.h"
#include "model/notestore.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPrintPreviewDialog>
#include <QWebEngineSettings>
#include <QWindow>
#include <QPrinter>
#include <QScreen>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>
#include <utility>

namespace qx {

// The printed page and the data of the printed note's attachments, under a
// site of its own.
class TPrintSite : public INoteUrlSite {
public:
    QByteArray Page;
    TNotePtr Note;

    bool ServeSiteFile(const QString& path, QByteArray& mimeType, QByteArray& data) override
    {
        if (path != QLatin1String("print.html"))
            return false;
        mimeType = QByteArrayLiteral("text/html");
        data = Page;
        return true;
    }
    std::unique_ptr<QIODevice> ServeAttachment(const QString& fileName, QByteArray& mimeType) override
    {
        if (!Note)
            return nullptr;
        const TAttachmentPtr a = Note->Access().FindAttachmentByFileName(fileName);
        if (!a || !a->GetIsDataReady() || !a->GetData())
            return nullptr;
        auto bytes = std::make_unique<QBuffer>();
        bytes->open(QIODevice::ReadWrite);
        a->Access().SaveDataToStream(bytes.get());
        bytes->seek(0);
        mimeType = GetMimeType(ExtractUrlFileExt(fileName)).toUtf8();
        return bytes;
    }
    // The file name of the note's attachment at that file-service address
    // whose data is here, empty for none.
    QString LocalAttachmentForUrl(const QString& url) const
    {
        const TAttachmentPtr a = Note ? Note->Access().FindAttachmentByUrl(url) : nullptr;
        return a && a->GetIsDataReady() ? a->GetFileName() : QString();
    }
};

TPrintController::TPrintController() : fSite(std::make_unique<TPrintSite>())
{
    fLoadLimit = new QTimer(this);
    fLoadLimit->setSingleShot(true);
    QObject::connect(fLoadLimit, &QTimer::timeout, this, [this] {
        const auto pending = std::exchange(fPendingDone, nullptr);
        if (!pending)
            return;
        giveUp(QStringLiteral("loading"), TFrameEditor::LoadTimeLimit());
        pending(false);
    });
}

const QString& TPrintController::TimeLimitMessage()
{
    static const QString text = QStringLiteral("这篇笔记未能在限定时间内完成打印排版，已停止打印。");
    return text;
}

void TPrintController::giveUp(const QString& what, int limitMs)
{
    AppLog(LogLevel::Warn, QStringLiteral("A printed note's page did not finish %1 within %2 ms: its renderer is ended.")
                               .arg(what)
                               .arg(limitMs));
    fLoadLimit->stop();
    if (fWebBrowser)
        EndBusyRenderer(fWebBrowser->page());
    ReleaseBrowser();
    fLastError = TimeLimitMessage();
}

TPrintController::~TPrintController()
{
    if (!fSiteName.isEmpty())
        TNoteUrlSites::Withdraw(fSiteName);
    delete fWebBrowser;
}

QString TPrintController::BuildPrintPage(const QString& css, const QString& content)
{
    // The policy of the editor's read-only view, before anything of the note.
    QString style = css;
    style.replace(QLatin1Char('<'), QStringLiteral("\\3c "));
    return QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\">"
                          "<meta http-equiv=\"Content-Security-Policy\" content=\"%1\"><style>%2</style></head><body>")
               .arg(NoteContentPolicy(), style) +
           content + QStringLiteral("</body></html>");
}

namespace {

// The printed page takes the one load the controller asks for and follows
// nothing after it: a note's refresh, links and frames stay where they are.
class TPrintPage : public QWebEnginePage {
public:
    TPrintPage(QWebEngineProfile* profile, QObject* parent, const QUrl& url)
        : QWebEnginePage(profile, parent), fUrl(url)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (isMainFrame && !fStarted && url == fUrl && (type == NavigationTypeTyped || type == NavigationTypeOther)) {
            fStarted = true;
            return true;
        }
        AppLog(LogLevel::Info, QStringLiteral("The printed page refused a navigation of scheme ") + url.scheme().left(32));
        return false;
    }

private:
    const QUrl fUrl;
    bool fStarted = false;
};

} // namespace

namespace {

// A window's frame and caption come from the window manager once it is
// shown: the window placed over an area by its inner size would stick out of
// it by them. Once the frame is known, the window is fitted so that the
// frame covers the area. Without a frame (no window manager) nothing changes.
class TFitFrameToArea : public QObject {
public:
    TFitFrameToArea(QWidget* window, const QRect& area) : QObject(window), fWindow(window), fArea(area)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == fWindow && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
            const QRect inner = fWindow->geometry();
            const QRect frame = fWindow->frameGeometry();
            if (frame != inner) {
                const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                                       frame.right() - inner.right(), frame.bottom() - inner.bottom());
                fWindow->removeEventFilter(this);
                fWindow->setGeometry(fArea.marginsRemoved(margins));
                deleteLater();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* fWindow;
    QRect fArea;
};

// The note's HTML; for a locked note the text the session's password opens,
// nothing when it does not.
std::optional<QString> printableContent(const TNotePtr& note, const TNotePasswordSession& session)
{
    if (!note->GetIsEncrypted())
        return note->GetContent();
    if (session.Password.isEmpty())
        return std::nullopt;
    QString plain;
    if (!TryDecryptNoteContent(note->GetContent(), session.UserID, session.Password, plain))
        return std::nullopt;
    return plain;
}

} // namespace

bool TPrintController::Load(const TNotePtr& note, QWidget* parentForm, const std::function<void(bool)>& done,
                            const TNotePasswordSession& session)
{
    const std::optional<QString> content = printableContent(note, session);
    if (!content)
        return false;
    fLastError.clear();
    fLoadLimit->stop();
    fNote = note;
    fParentForm = parentForm;
    // A fresh browser for every preview; the one before goes, and whoever
    // waits for it (a preview asked for twice) hears that it will not load.
    if (const auto pending = std::exchange(fPendingDone, nullptr))
        pending(false);
    fPendingDone = done;
    delete fWebBrowser;
    if (!fSiteName.isEmpty())
        TNoteUrlSites::Withdraw(fSiteName);
    fSite->Note = note;
    const TUserPtr user = CurrentUser();
    const QString css = user ? user->GetDefaultStyleCss(true, false) : QString();
    fSite->Page = BuildPrintPage(css, *content).toUtf8();
    fSiteName = TNoteUrlSites::Publish(fSite.get());

    fWebBrowser = new QWebEngineView();
    fWebBrowser->setAttribute(Qt::WA_DontShowOnScreen);
    fWebBrowser->setAcceptDrops(false);
    const QUrl pageUrl(TNoteUrlSites::SiteUrl(fSiteName, QStringLiteral("print.html")));
    auto* page = new TPrintPage(EditorProfile(), fWebBrowser, pageUrl);
    // The note's markup comes from other devices, shared categories and
    // pasted web pages: laid out for paper, nothing it carries may run.
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    // A synced note links its pictures at the file service: printed from
    // the copies here, as the editor shows them.
    page->setUrlRequestInterceptor(new TFileServiceAuthorization(
        [site = fSite.get()](const QString& url) { return site->LocalAttachmentForUrl(url); }, page));
    fWebBrowser->setPage(page);
    fWebBrowser->resize(800, 600);
    fWebBrowser->show();
    // Its drawing surface still maps a window of its own on a display: left
    // there it would sit unpainted over the screen's corner and take the
    // clicks meant for the windows below. The page lays out without it.
    if (QWindow* w = fWebBrowser->windowHandle())
        w->hide();
    QObject::connect(page, &QWebEnginePage::loadFinished, fWebBrowser, [this](bool ok) {
        fLoadLimit->stop();
        if (const auto pending = std::exchange(fPendingDone, nullptr))
            pending(ok);
    }, Qt::SingleShotConnection);
    fLoadLimit->start(TFrameEditor::LoadTimeLimit());
    page->load(pageUrl);
    return true;
}

bool TPrintController::RenderTo(QPrinter* printer)
{
    fLastError.clear();
    if (!fWebBrowser)
        return false;
    // The preview dialog draws synchronously: wait here for the browser.
    // Drawing a long note at the paper's resolution takes longer than
    // loading it, most of all on a busy machine: twice the editor's load
    // limit, and a page that keeps the browser busy beyond it is given up.
    QEventLoop loop;
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    limit.start(2 * TFrameEditor::LoadTimeLimit());
    bool result = false;
    // A PDF file is written by the browser itself, so that the note's words
    // stay text in it (searchable, copyable, sharp); drawing the pages onto
    // the printer would turn each page into one picture. The preview's own
    // drawing engine is not a PDF engine, so the preview still draws.
    const QPaintEngine* engine = printer->paintEngine();
    if (printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty() && engine &&
        engine->type() == QPaintEngine::Pdf) {
        // The browser answers when it has drawn the pages, or when its page
        // goes: an answer that comes after the wait was given up finds no
        // one waiting.
        struct TPdfWait {
            QByteArray data;
            QEventLoop* loop = nullptr;
        };
        const auto wait = std::make_shared<TPdfWait>();
        wait->loop = &loop;
        fWebBrowser->page()->printToPdf(
            [wait](const QByteArray& data) {
                wait->data = data;
                if (wait->loop)
                    wait->loop->quit();
            },
            printer->pageLayout(), printer->pageRanges());
        loop.exec();
        wait->loop = nullptr;
        if (timedOut) {
            giveUp(QStringLiteral("printing"), 2 * TFrameEditor::LoadTimeLimit());
            return false;
        }
        const QByteArray pdf = std::move(wait->data);
        if (pdf.isEmpty())
            return false;
        // A file the disk cuts short is told, not kept cut.
        const QString fileName = printer->outputFileName();
        try {
            SaveFileWhole(fileName, pdf);
        } catch (const EFOpenError& e) {
            fLastError = QStringLiteral("无法创建文件“%1”：%2").arg(fileName, e.message());
        } catch (const EWriteError& e) {
            fLastError = QStringLiteral("无法写入文件“%1”：%2").arg(fileName, e.message());
        }
        return fLastError.isEmpty();
    }
    QObject::connect(fWebBrowser, &QWebEngineView::printFinished, &loop, [&](bool ok) {
        result = ok;
        loop.quit();
    });
    // The preview's printer is set to a screen's resolution for as long as
    // the preview shows (see PrintPreview): its pages are laid out at the
    // resolution they were drawn at. Printed from the preview, the paper
    // gets its own resolution back for the drawing.
    const bool preview = engine && engine->type() == QPaintEngine::Picture;
    const int shownResolution = printer->resolution();
    const bool toPaper = !preview && printer == fPreviewPrinter && fPaperResolution > shownResolution;
    if (toPaper)
        printer->setResolution(fPaperResolution);
    fWebBrowser->print(printer);
    loop.exec();
    if (toPaper)
        printer->setResolution(shownResolution);
    if (timedOut) {
        giveUp(QStringLiteral("printing"), 2 * TFrameEditor::LoadTimeLimit());
        return false;
    }
    return result;
}

bool TPrintController::PrintToPdf(const TNotePtr& note, const QString& fileName, const TNotePasswordSession& session)
{
    if (!note)
        return false;
    QEventLoop loop;
    bool loaded = false;
    if (!Load(note, nullptr, [&](bool ok) {
            loaded = ok;
            loop.quit();
        }, session))
        return false;
    loop.exec();
    if (!loaded)
        return false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(fileName);
    const bool written = RenderTo(&printer);
    ReleaseBrowser();
    return written;
}

void TPrintController::ReleaseBrowser()
{
    // The page and, when no other page of the editor's profile is left, its
    // renderer process go with the browser.
    delete fWebBrowser;
    if (!fSiteName.isEmpty())
        TNoteUrlSites::Withdraw(fSiteName);
    fSiteName.clear();
    fSite->Note = nullptr;
    fNote = nullptr;
}

void TPrintController::PrintPreview(const TNotePtr& note, QWidget* parentForm, const TNotePasswordSession& session)
{
    if (!note)
        return;
    QEventLoop loop;
    bool loaded = false;
    // The program goes on while the page loads: the window may close.
    const QPointer<QWidget> parent(parentForm);
    if (!Load(note, parentForm, [&](bool ok) {
            loaded = ok;
            loop.quit();
        }, session))
        return;
    loop.exec();
    // Whatever the way out, the browser laid out for this preview goes.
    struct Release {
        TPrintController* controller;
        ~Release() { controller->ReleaseBrowser(); }
    } release{this};
    if (parentForm && !parent)
        return;
    if (!loaded) {
        if (!fLastError.isEmpty())
            QMessageBox::warning(parentForm, QStringLiteral("打印"), fLastError);
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(note->GetName());
    // The browser draws each page as a picture at the printer's resolution.
    // Drawn for paper (1200 dpi) each page was a picture of 140 million
    // pixels and the preview took seconds; the preview shows pages at screen
    // size. The printer keeps a screen's resolution while the preview lays
    // its pages out and shows them, and takes the paper's to print.
    struct PaperResolution {
        TPrintController* controller;
        ~PaperResolution()
        {
            controller->fPreviewPrinter = nullptr;
            controller->fPaperResolution = 0;
        }
    } paperResolution{this};
    if (printer.resolution() > PreviewResolution) {
        fPreviewPrinter = &printer;
        fPaperResolution = printer.resolution();
        printer.setResolution(PreviewResolution);
    }
    QPrintPreviewDialog dialog(&printer, parentForm);
    dialog.setWindowTitle(QStringLiteral("打印预览"));
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [this, &dialog](QPrinter* p) {
        if (!RenderTo(p) && !fLastError.isEmpty())
            QMessageBox::warning(&dialog, QStringLiteral("打印"), fLastError);
    });
    // Stretched over the work area of the screen that shows the window.
    const QScreen* screen = parentForm ? parentForm->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        dialog.setGeometry(screen->availableGeometry());
        new TFitFrameToArea(&dialog, screen->availableGeometry());
    }
    dialog.exec();
}

TPrintController& GetPrintController()
{
    static TPrintController* controller = new TPrintController();
    return *controller;
}

} // namespace qx
