/*
 * Moves content between the editor page, the clipboard and the shown note's attachments. Copy asks
 * the page for its selection and rewrites sources that point at the note's attachments to cache
 * files it writes. It lists those files as clipboard URLs and cleans the markup. Paste goes the
 * other way: a file: picture becomes a new attachment only when its file is listed on the
 * clipboard or held in fGrantedFiles, and every other local source is dropped. InsertImage and
 * InsertLocalImage create, fill and attach an attachment, and the TFrameEditor methods at the end
 * forward to this helper.
 */
#include "editor/editorclipboard.h"

#include "editor/editorbrowser.h"
#include "ui/helpers.h"
#include "editor/editorpagebridge.h"
#include "editor/frameeditor.h"

#include "platform/exceptions.h"
#include "core/html.h"
#include "core/htmlcleaner.h"
#include "core/htmltokenizer.h"
#include "core/logging.h"
#include "core/safefilename.h"
#include "core/utils.h"
#include "platform/fsutil.h"
#include "platform/specialfolders.h"
#include "sync/urls.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>
#include <QWebEngineScript>
#include <QWebEngineView>

namespace qx {

namespace {

QString escapeAttribute(const QString& s)
{
    // toHtmlEscaped leaves the single quote alone, so it is escaped here as well; the result can
    // then sit in an attribute quoted either way.
    QString out = s.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

// The characters that would end a URL's path early, escaped.
QString pathSafe(const QString& url)
{
    QString out = url;
    // '%' must be replaced first, or the %23 and %3F written below would become %2523 and %253F.
    // For example, "a#b%.png" becomes "a%23b%25.png".
    out.replace(QLatin1Char('%'), QStringLiteral("%25"));
    out.replace(QLatin1Char('#'), QStringLiteral("%23"));
    out.replace(QLatin1Char('?'), QStringLiteral("%3F"));
    return out;
}

// The local file of a file: address, or empty.
QString localFileOf(const QString& src)
{
    const QUrl url(src);
    // A non-file or invalid address gives an empty string, which every caller reads as not
    // allowed.
    if (!url.isLocalFile())
        return QString();
    return QFileInfo(url.toLocalFile()).absoluteFilePath();
}

// A picture by its content, not by its name.
bool isRealPicture(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // The format is read from the bytes, so a text file renamed to .png fails. A folder or a
    // missing path fails the isFile test.
    return QFileInfo(path).isFile() && reader.canRead() && !reader.format().isEmpty();
}

// The fragment of clipboard HTML: between the fragment marks when present,
// else the body's content, else all of it.
QString clipboardFragment(const QString& html)
{
    const int start = html.indexOf(QLatin1String("<!--StartFragment-->"), 0, Qt::CaseInsensitive);
    const int end = html.indexOf(QLatin1String("<!--EndFragment-->"), 0, Qt::CaseInsensitive);
    // 20 is the length of the start mark, so a mark at index 100 gives a fragment starting at 120.
    // An end mark placed before the start mark falls through to the body search.
    if (start >= 0 && end > start)
        return html.mid(start + 20, end - start - 20);
    qsizetype from = -1;
    qsizetype to = -1;
    THtmlTokenizer tokenizer(html);
    THtmlToken token;
    while (tokenizer.Next(token)) {
        // The first body start tag fixes the start. Each later body end tag moves the end, so the
        // last one wins.
        if (token.Kind == THtmlTokenKind::StartTag && token.Name == QLatin1String("body") && from < 0)
            from = token.End;
        else if (token.Kind == THtmlTokenKind::EndTag && token.Name == QLatin1String("body") && from >= 0)
            to = token.Start;
    }
    // With no body start tag, or no end tag after it, the whole input is returned.
    return from >= 0 && to >= from ? html.mid(from, to - from) : html;
}

// A file: address names a file of this computer.
bool isFileAddress(const QString& src)
{
    // Only the scheme is tested, after trimming leading blanks and ignoring case, so " FILE:x"
    // counts too.
    return src.trimmed().startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

} // namespace

// --- pictures and files --------------------------------------------------------------

QString TEditorClipboard::PictureMarkup(const TAttachmentPtr& attachment)
{
    const QString name = PictureNameMarkup(attachment->GetFileName());
    // The source is path-escaped first and then attribute-escaped, so a name containing '#' or '"'
    // cannot end the path or the attribute early.
    const QString src = escapeAttribute(pathSafe(attachment->Access().GetFileUrlOrLocal()));
    return QStringLiteral("<img title=\"%1\" alt=\"%1\" src=\"%2\" border=\"0\" />").arg(name, src);
}

QString TEditorClipboard::PictureNameMarkup(const QString& fileName)
{
    return escapeAttribute(fileName);
}

bool TEditorClipboard::TryInsertAttachment(const TAttachmentPtr& attachment)
{
    // Returns false only when the frame is not editing. A null attachment or a non-picture still
    // returns true but inserts nothing.
    if (!fFrame.fEditing)
        return false;
    if (attachment && attachment->IsImage())
        fFrame.InsertHtml(PictureMarkup(attachment));
    return true;
}

void TEditorClipboard::TryInsertAttachments(const std::vector<TAttachmentPtr>& attachments)
{
    if (!fFrame.fEditing)
        return;
    QString html;
    for (const TAttachmentPtr& a : attachments) {
        // Attachments that are not pictures are skipped. The joined markup goes in with a single
        // InsertHtml call.
        if (a && a->IsImage())
            html += PictureMarkup(a);
    }
    fFrame.InsertHtml(html);
}

TAttachmentPtr TEditorClipboard::InsertImage(const QImage& image, const QString& fileName)
{
    // Waits at most 3 seconds for OnNoteLoaded. User input is excluded during the wait, but timers
    // and other events still run.
    if (!fFrame.fEditModeSuccess && fFrame.fCurNote && fFrame.fEditing) {
        // The page may still be taking the note: wait for it a moment.
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        const auto c = QObject::connect(&fFrame, &TFrameEditor::OnNoteLoaded, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        QObject::disconnect(c);
    }
    TNoteStore* store = fFrame.GetNoteStore();
    // The same conditions are checked again after the wait. If loading never finished, null is
    // returned and nothing is created.
    if (!fFrame.fCurNote || !fFrame.fEditModeSuccess || !store || image.isNull())
        return nullptr;
    const TAttachmentPtr a = store->_CreateAttachment();
    a->SetAttachmentType(Embedded);
    a->SetName(fileName);
    fFrame.fCurNote->Access().AddAttachment(a);
    // Only a name ending in .png (in any case) is encoded as PNG. Every other name, .gif included,
    // is encoded as JPG, with 90 passed as the quality.
    const QByteArray format = fileName.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? "PNG" : "JPG";
    a->Access().LoadDataFromStream([&](QIODevice& d) {
        // A failed encode leaves this callback as an EWriteError thrown through
        // LoadDataFromStream.
        if (!image.save(&d, format.constData(), 90))
            throw EWriteError(QStringLiteral("The picture could not be encoded."));
    });
    // Set only after the data is written, so lookups that skip unready attachments, such as
    // RewritePictureSources, ignore it until this point.
    a->SetIsDataReady(true);
    fFrame.fCurNote->Modified();
    store->SaveChanges();
    TryInsertAttachment(a);
    return a;
}

void TEditorClipboard::InsertImageFromClipboard()
{
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    if (!md || !md->hasImage())
        return;
    const QImage image = qvariant_cast<QImage>(md->imageData());
    // Year, month, day, hour, minute, second, millisecond.
    const QString name = QStringLiteral("剪贴板") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"))
                         + QStringLiteral(".jpg");
    // The name ends in .jpg, so InsertImage encodes JPG; a timestamp down to the millisecond keeps
    // two pastes in the same second apart.
    InsertImage(image, name);
}

TAttachmentPtr TEditorClipboard::InsertLocalImage(const QString& source, const QString& fileName)
{
    TNoteStore* store = fFrame.GetNoteStore();
    if (!fFrame.fCurNote || !fFrame.fEditModeSuccess || !store)
        throw EInvalidOperation(QStringLiteral("No note is being edited."));
    const TAttachmentPtr a = store->_CreateAttachment();
    a->SetAttachmentType(Embedded);
    a->SetName(fileName);
    a->SetLocalSource(source);
    fFrame.fCurNote->Access().AddAttachment(a);
    // The attachment is already in the note when the copy starts, which is why a failure must take
    // it out again.
    try {
        store->CopyAttachmentLocalSource(a, source);
    } catch (...) {
        // Nothing half-made stays with the note; the copy's own error goes on.
        fFrame.fCurNote->Access().RemoveAttachment(a);
        store->RemoveObject(a);
        throw;
    }
    a->SetIsDataReady(true);
    fFrame.fCurNote->Modified();
    return a;
}

TAttachmentPtr TEditorClipboard::AddImageAttachment(const QString& fileName)
{
    // Cleared on every call, so GetLastFileError reports only this attempt.
    fLastFileError.clear();
    if (!fFrame.fCurNote || !fFrame.fEditModeSuccess)
        return nullptr;
    try {
        // The attachment takes the file's own name, without its folder.
        return InsertLocalImage(fileName, QFileInfo(fileName).fileName());
    } catch (const std::exception& e) {
        fLastFileError = QString::fromUtf8(e.what());
        AppLog(LogLevel::Error, QStringLiteral("Could not add \"%1\": %2").arg(fileName, fLastFileError));
        return nullptr;
    }
}

void TEditorClipboard::GrantLocalFile(const QString& path)
{
    const QFileInfo fi(path);
    // Only existing files are granted. They are stored in canonical form, so a relative or linked
    // spelling of the same file matches later checks.
    if (fi.isFile())
        fGrantedFiles.insert(fi.canonicalFilePath());
}

QString TEditorClipboard::AddLocalFile(const QString& path)
{
    const QFileInfo fi(path);
    const QString canonical = fi.canonicalFilePath();
    // Refused when the path does not resolve (canonical is empty), was never granted, or the frame
    // shows something other than the editor document.
    if (canonical.isEmpty() || !fGrantedFiles.contains(canonical) || fFrame.fDoc != TFrameEditor::Doc::Editor) {
        AppLog(LogLevel::Warn, QStringLiteral("The editor page named a file it was not given; refused."));
        return QString();
    }
    const TAttachmentPtr a = AddImageAttachment(canonical);
    // Returns the new attachment's address for the page to use, or an empty string on any failure.
    return a ? a->Access().GetFileUrlOrLocal() : QString();
}

QSet<QString> TEditorClipboard::pastableLocalFiles() const
{
    // Markup alone never names a file to take: any page or note can write
    // a file: address. Only files the copying program listed as such, and
    // those the user handed to this frame, may be read.
    QSet<QString> files = fGrantedFiles;
    if (const QMimeData* md = QGuiApplication::clipboard()->mimeData(); md && md->hasUrls()) {
        for (const QUrl& u : md->urls()) {
            // A clipboard URL counts only when it resolves to an existing local file; remote URLs
            // and missing paths add nothing.
            const QString canonical = u.isLocalFile() ? QFileInfo(u.toLocalFile()).canonicalFilePath() : QString();
            if (!canonical.isEmpty())
                files.insert(canonical);
        }
    }
    return files;
}

// Pictures that the page reports as local files after a paste of the
// browser's own: only files the clipboard lists or the user gave this frame,
// and only real pictures, become attachments; the rest lose their source.
void TEditorClipboard::ReplacePastedPictures(int generation, const QStringList& sources)
{
    // A generation other than the frame's current one means the page has loaded something else
    // since, so the whole report is dropped.
    if (generation != fFrame.fGeneration || !fFrame.fEditing || fFrame.fDoc != TFrameEditor::Doc::Editor)
        return;
    const QSet<QString> allowed = pastableLocalFiles();
    for (const QString& src : sources) {
        QString to;
        const QString path = localFileOf(src);
        const QString canonical = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
        if (!canonical.isEmpty() && allowed.contains(canonical) && isRealPicture(canonical)) {
            if (const TAttachmentPtr a = AddImageAttachment(path))
                to = a->Access().GetFileUrlOrLocal();
        }
        // Called for every source. A rejected source gets an empty replacement, which removes it
        // from its picture.
        fFrame.ExecScriptEx(QStringLiteral("replaceImageSource"), {src, to});
    }
    fFrame.MarkAsModified();
}

QString TEditorClipboard::RewritePictureSources(const QString& html, QStringList* writtenFiles)
{
    try {
        // Whole values of the picture attributes only, read as a browser
        // reads the tag: an address written inside another value is text.
        return RewriteHtmlAttributes(html, [&](const THtmlToken&, const THtmlAttribute& attribute,
                                               const QString& value) -> std::optional<QString> {
            // Picture sources for other widths are dropped when they name files.
            if (attribute.Name == QLatin1String("srcset"))
                return value.contains(QLatin1String("file:"), Qt::CaseInsensitive) ? std::optional<QString>(QString())
                                                                                    : std::nullopt;
            // Matches src and any attribute name ending in it; all other attributes pass through
            // unchanged.
            if (!attribute.Name.endsWith(QLatin1String("src")))
                return std::nullopt;
            // A file of this computer that the note merely names (not one
            // written here for its attachments) never leaves in a copy.
            if (isFileAddress(value))
                return QString();
            const bool local = value.startsWith(LocalAttachmentUrlPrefix, Qt::CaseInsensitive);
            // Only local-attachment and file-service addresses are looked up; any other web
            // address is kept as it is.
            if (!fFrame.fCurNote || (!local && !TUrls::IsFileServiceUrl(value)))
                return std::nullopt;
            const QString decoded = QUrl::fromPercentEncoding(value.toUtf8());
            TAttachmentPtr found;
            for (const TAttachmentPtr& a : fFrame.fCurNote->Attachments()) {
                if (!a->GetIsDataReady())
                    continue;
                const QString byName = LocalAttachmentUrlPrefix + a->GetFileName();
                const QString url = a->Access().GetFileUrlOrLocal();
                // Three case-blind matches are tried: the attachment's address, the local prefix
                // plus its name, and that same string against the percent-decoded value, so a name
                // written with %20 for a space still matches.
                if (url.compare(value, Qt::CaseInsensitive) == 0 || byName.compare(value, Qt::CaseInsensitive) == 0
                    || byName.compare(decoded, Qt::CaseInsensitive) == 0) {
                    found = a;
                    break;
                }
            }
            // A local or file-service address that matches no ready attachment is emptied.
            if (!found)
                return QString();
            const QString folder = platform::GetSpecialFolder(platform::SpecialFolder::Cache) + QStringLiteral("QxNote/clipboard/");
            // The cache folder is created with MakePrivatePath before any picture data is written
            // into it.
            platform::MakePrivatePath(folder);
            const QString file = folder + SafeFileNameComponent(found->GetFileName(), QString::number(found->GetID()));
            found->Access().SaveDataToFile(file);
            if (writtenFiles)
                *writtenFiles << file;
            // Returns the fully encoded file: URL of the written copy; the caller lists that file
            // so a later paste will accept it.
            return QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
        });
    } catch (const std::exception& e) {
        AppLog(LogLevel::Warn, QStringLiteral("Picture sources of a copy stay as they were: ") + QString::fromUtf8(e.what()));
        // Any failure, while parsing or while writing, leaves the whole markup as it was instead
        // of partly rewritten.
        return html;
    }
}

// The source of the first picture of the markup, as a browser reads it.
static QString firstPictureSource(const QString& html)
{
    THtmlTokenizer tokenizer(html);
    THtmlToken token;
    while (tokenizer.Next(token)) {
        // Stops at the first img start tag. If that tag has no src, an empty string is returned
        // and later tags are not read.
        if (token.Kind == THtmlTokenKind::StartTag && token.Name == QLatin1String("img")) {
            const THtmlAttribute* src = token.Find(QStringLiteral("src"));
            return src ? src->Value() : QString();
        }
    }
    return QString();
}

// --- clipboard -----------------------------------------------------------------------

void TEditorClipboard::Copy()
{
    // Outside the editor document, or before the bridge is ready, the engine's own copy runs
    // instead.
    if (fFrame.fDoc != TFrameEditor::Doc::Editor || !fFrame.fBridge->IsReady()) {
        if (fFrame.fPage)
            fFrame.fPage->triggerAction(QWebEnginePage::Copy);
        return;
    }
    bool ok = false;
    const QVariantMap sel = fFrame.CallPage(QStringLiteral("getSelectionContent"), {}, &ok).toMap();
    const QString text = sel.value(QStringLiteral("text")).toString();
    const QString html = sel.value(QStringLiteral("html")).toString();
    // A failed call or an empty selection also falls back to the engine's copy.
    if (!ok || (text.isEmpty() && html.isEmpty())) {
        fFrame.fPage->triggerAction(QWebEnginePage::Copy);
        return;
    }
    // The clipboard takes ownership of this object in setMimeData below.
    auto* md = new QMimeData;
    if (!text.isEmpty())
        md->setText(text);
    if (!html.isEmpty()) {
        // The files written for the note's own pictures are listed as such:
        // a paste takes a file: picture only when the clipboard lists it.
        QStringList written;
        // Other programs open it as a page of their own, without the
        // editor's policy: cleaned as an export is, last.
        md->setHtml(CleanActiveContent(RewritePictureSources(html, &written)));
        if (!written.isEmpty()) {
            QList<QUrl> urls;
            for (const QString& f : written)
                urls << QUrl::fromLocalFile(f);
            md->setUrls(urls);
        }
    }
    // A picture alone goes on the clipboard as a picture as well.
    if (sel.value(QStringLiteral("image")).toBool() && fFrame.fCurNote) {
        const QString src = firstPictureSource(html);
        // The attachment is looked up by the frame first. Failing that, the name after the local
        // prefix is percent-decoded and used.
        QString name = fFrame.LocalAttachmentForUrl(src);
        if (name.isEmpty() && src.startsWith(LocalAttachmentUrlPrefix, Qt::CaseInsensitive))
            name = QUrl::fromPercentEncoding(src.mid(LocalAttachmentUrlPrefix.size()).toUtf8());
        QByteArray mime;
        // The picture form is added only when the attachment is served and its bytes decode;
        // otherwise the text and HTML forms stand alone.
        if (const std::unique_ptr<QIODevice> data = name.isEmpty() ? nullptr : fFrame.ServeAttachment(name, mime)) {
            const QImage image = QImage::fromData(data->readAll());
            if (!image.isNull())
                md->setImageData(image);
        }
    }
    QGuiApplication::clipboard()->setMimeData(md);
}

void TEditorClipboard::Cut()
{
    if (!fFrame.fEditing || !fFrame.fEditModeSuccess)
        return;
    Copy();
    // Nothing selected: nothing is cut, not the character before the caret.
    if (fFrame.CallPage(QStringLiteral("deleteSelection"), {false}).toBool())
        fFrame.MarkAsModified();
}

bool TEditorClipboard::CanPaste() const
{
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    // True only while editing, when the clipboard offers any of the four forms.
    return fFrame.fEditing && md && (md->hasImage() || md->hasHtml() || md->hasText() || md->hasUrls());
}

void TEditorClipboard::Paste()
{
    if (!fFrame.fEditing)
        return;
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    if (md) {
        QStringList files;
        // File URLs are read as files only when the clipboard has no HTML; with HTML present, the
        // markup branch below handles them.
        if (md->hasUrls() && !md->hasHtml()) {
            for (const QUrl& u : md->urls()) {
                const QString path = u.isLocalFile() ? u.toLocalFile() : QString();
                if (!path.isEmpty() && QFileInfo(path).isFile())
                    files << path;
            }
        }
        // The order of preference is picture data, then files, then HTML, then text. For example,
        // a copy that offers both a picture and HTML is pasted as the picture.
        if (md->hasImage()) {
            InsertImageFromClipboard();
        } else if (!files.isEmpty()) {
            // Granted before the signal goes out, so a later AddLocalFile from the page for these
            // files is accepted.
            for (const QString& f : files)
                GrantLocalFile(f);
            Q_EMIT fFrame.OnPasteFile(files);
        } else if (md->hasHtml()) {
            // Local pictures the clipboard lists as files (or the user gave
            // this frame) become attachments; any other local source is
            // dropped, whatever the markup names. The cleaner reads the
            // result last, so that nothing written here goes in unchecked.
            const QSet<QString> allowed = pastableLocalFiles();
            const QString out = CleanActiveContent(RewriteHtmlAttributes(
                clipboardFragment(md->html()),
                [&](const THtmlToken& tag, const THtmlAttribute& attribute, const QString& value) -> std::optional<QString> {
                    // Only img src values that start with file: are handled; every other attribute
                    // is kept.
                    if (tag.Name != QLatin1String("img") || attribute.Name != QLatin1String("src")
                        || !value.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
                        return std::nullopt;
                    const QString path = localFileOf(value);
                    const QString canonical = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
                    if (!canonical.isEmpty() && allowed.contains(canonical) && isRealPicture(canonical)) {
                        if (const TAttachmentPtr a = AddImageAttachment(canonical))
                            return pathSafe(a->Access().GetFileUrlOrLocal());
                    }
                    // A file: source that is not allowed, is not a real picture, or fails to
                    // attach becomes empty.
                    return QString();
                }));
            fFrame.PasteHtml(out);
        } else if (md->hasText()) {
            PasteTextAsParagraphs();
        }
    }
    // Emitted after every paste attempt, including when the clipboard held nothing.
    Q_EMIT fFrame.OnAfterPaste(&fFrame);
    fFrame.SetFocus();
}

void TEditorClipboard::PasteText()
{
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    if (md && (md->hasHtml() || md->hasText()))
        PasteTextAsParagraphs();
}

void TEditorClipboard::PasteTextAsParagraphs()
{
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    if (!fFrame.fEditing || !md)
        return;
    QString text = md->text();
    if (text.isEmpty() && md->hasHtml())
        text = QTextDocumentFragment::fromHtml(md->html()).toPlainText();
    fFrame.PasteHtml(TextAsParagraphs(text));
}

QString TEditorClipboard::TextAsParagraphs(const QString& text)
{
    // Lines end at CR LF, CR or LF; a break at the very end ends the last
    // line and starts none.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    // For example, "a\r\n\r\nb\n" splits into a, empty, b, empty. The trailing empty item is
    // removed, which leaves three paragraphs.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString html;
    for (const QString& line : lines) {
        // A line that is only blanks becomes a paragraph holding a non-breaking space, so the
        // empty line stays.
        if (line.trimmed().isEmpty())
            html += QStringLiteral("<p>&nbsp;</p>");
        else
            html += QStringLiteral("<p>") + EscapeHtml(line) + QStringLiteral("</p>");
    }
    return html;
}

TEditorClipboard::TEditorClipboard(TFrameEditor& frame) : fFrame(frame) {}

// --- the frame's commands ------------------------------------------------------------

void TFrameEditor::Copy() { fClipboard->Copy(); }
// These frame methods each forward to the frame's TEditorClipboard, which holds the clipboard
// logic and its state.
void TFrameEditor::Cut() { fClipboard->Cut(); }
bool TFrameEditor::CanPaste() { return fClipboard->CanPaste(); }
void TFrameEditor::Paste() { fClipboard->Paste(); }
void TFrameEditor::PasteText() { fClipboard->PasteText(); }
void TFrameEditor::PasteTextAsParagraphs() { fClipboard->PasteTextAsParagraphs(); }
QString TFrameEditor::TextAsParagraphs(const QString& text) { return TEditorClipboard::TextAsParagraphs(text); }
void TFrameEditor::InsertImageFromClipboard() { fClipboard->InsertImageFromClipboard(); }

TAttachmentPtr TFrameEditor::InsertImage(const QImage& image, const QString& fileName)
{
    return fClipboard->InsertImage(image, fileName);
}

TAttachmentPtr TFrameEditor::AddImageAttachment(const QString& fileName)
{
    return fClipboard->AddImageAttachment(fileName);
}

TAttachmentPtr TFrameEditor::InsertLocalImage(const QString& source, const QString& fileName)
{
    return fClipboard->InsertLocalImage(source, fileName);
}

bool TFrameEditor::TryInsertAttachment(const TAttachmentPtr& attachment)
{
    return fClipboard->TryInsertAttachment(attachment);
}

void TFrameEditor::TryInsertAttachments(const std::vector<TAttachmentPtr>& attachments)
{
    fClipboard->TryInsertAttachments(attachments);
}

void TFrameEditor::GrantLocalFile(const QString& path) { fClipboard->GrantLocalFile(path); }
// Holds the reason for the last failed AddImageAttachment; it is empty after a success.
const QString& TFrameEditor::GetLastFileError() const { return fClipboard->LastFileError(); }
QString TFrameEditor::PictureMarkup(const TAttachmentPtr& attachment) { return TEditorClipboard::PictureMarkup(attachment); }

QString TFrameEditor::RewritePictureSources(const QString& html, QStringList* writtenFiles)
{
    return fClipboard->RewritePictureSources(html, writtenFiles);
}

} // namespace qx
