// The editor frame's clipboard, pictures, files, keys and context menus.
#include "editor/editorbrowser.h"
#include "ui/helpers.h"
#include "editor/editorpagebridge.h"
#include "editor/frameeditor.h"

#include "platform/exceptions.h"
#include "core/html.h"
#include "core/htmlcleaner.h"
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
    QString out = s.toHtmlEscaped();
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    return out;
}

// The characters that would end a URL's path early, escaped.
QString pathSafe(const QString& url)
{
    QString out = url;
    out.replace(QLatin1Char('%'), QStringLiteral("%25"));
    out.replace(QLatin1Char('#'), QStringLiteral("%23"));
    out.replace(QLatin1Char('?'), QStringLiteral("%3F"));
    return out;
}

// The local file of a file: address, or empty.
QString localFileOf(const QString& src)
{
    const QUrl url(src);
    if (!url.isLocalFile())
        return QString();
    return QFileInfo(url.toLocalFile()).absoluteFilePath();
}

// A picture by its content, not by its name.
bool isRealPicture(const QString& path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return QFileInfo(path).isFile() && reader.canRead() && !reader.format().isEmpty();
}

// The fragment of clipboard HTML: between the fragment marks when present,
// else the body's content, else all of it.
QString clipboardFragment(const QString& html)
{
    const int start = html.indexOf(QLatin1String("<!--StartFragment-->"), 0, Qt::CaseInsensitive);
    const int end = html.indexOf(QLatin1String("<!--EndFragment-->"), 0, Qt::CaseInsensitive);
    if (start >= 0 && end > start)
        return html.mid(start + 20, end - start - 20);
    static const QRegularExpression body(QStringLiteral("<body[^>]*>(.*)</body>"),
                                         QRegularExpression::CaseInsensitiveOption
                                             | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = body.match(html);
    return m.hasMatch() ? m.captured(1) : html;
}

// A file: address names a file of this computer.
bool isFileAddress(const QString& src)
{
    return src.trimmed().startsWith(QLatin1String("file:"), Qt::CaseInsensitive);
}

const QRegularExpression& imgSourcePattern()
{
    // The src attribute of a picture: group 1 is the whole attribute value
    // with its quotes, 2..4 the value in double, single or no quotes.
    static const QRegularExpression re(
        QStringLiteral("(<img\\b[^>]*?\\bsrc\\s*=\\s*)(\"([^\"]*)\"|'([^']*)'|([^\\s>\"']+))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

// --- pictures and files --------------------------------------------------------------

QString TFrameEditor::PictureMarkup(const TAttachmentPtr& attachment)
{
    const QString name = PictureNameMarkup(attachment->GetFileName());
    const QString src = escapeAttribute(pathSafe(attachment->Access().GetFileUrlOrLocal()));
    return QStringLiteral("<img title=\"%1\" alt=\"%1\" src=\"%2\" border=\"0\" />").arg(name, src);
}

QString TFrameEditor::PictureNameMarkup(const QString& fileName)
{
    return escapeAttribute(fileName);
}

QString TFrameEditor::LocalLinkMarkup(const QString& fileName)
{
    return escapeAttribute(pathSafe(LocalAttachmentUrlPrefix + fileName));
}

bool TFrameEditor::TryInsertAttachment(const TAttachmentPtr& attachment)
{
    if (!fEditing)
        return false;
    if (attachment && attachment->IsImage())
        InsertHtml(PictureMarkup(attachment));
    return true;
}

void TFrameEditor::TryInsertAttachments(const std::vector<TAttachmentPtr>& attachments)
{
    if (!fEditing)
        return;
    QString html;
    for (const TAttachmentPtr& a : attachments) {
        if (a && a->IsImage())
            html += PictureMarkup(a);
    }
    InsertHtml(html);
}

TAttachmentPtr TFrameEditor::InsertImage(const QImage& image, const QString& fileName)
{
    if (!fEditModeSuccess && fCurNote && fEditing) {
        // The page may still be taking the note: wait for it a moment.
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        const auto c = connect(this, &TFrameEditor::OnNoteLoaded, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        disconnect(c);
    }
    TNoteStore* store = GetNoteStore();
    if (!fCurNote || !fEditModeSuccess || !store || image.isNull())
        return nullptr;
    const TAttachmentPtr a = store->_CreateAttachment();
    a->SetAttachmentType(Embedded);
    a->SetName(fileName);
    fCurNote->Access().AddAttachment(a);
    const QByteArray format = fileName.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? "PNG" : "JPG";
    a->Access().LoadDataFromStream([&](QIODevice& d) {
        if (!image.save(&d, format.constData(), 90))
            throw EWriteError(QStringLiteral("The picture could not be encoded."));
    });
    a->SetIsDataReady(true);
    fCurNote->Modified();
    store->SaveChanges();
    TryInsertAttachment(a);
    return a;
}

void TFrameEditor::InsertImageFromClipboard()
{
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    if (!md || !md->hasImage())
        return;
    const QImage image = qvariant_cast<QImage>(md->imageData());
    // Year, month, day, hour, minute, second, millisecond.
    const QString name = QStringLiteral("剪贴板") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"))
                         + QStringLiteral(".jpg");
    InsertImage(image, name);
}

TAttachmentPtr TFrameEditor::InsertLocalImage(const QString& source, const QString& fileName)
{
    TNoteStore* store = GetNoteStore();
    if (!fCurNote || !fEditModeSuccess || !store)
        throw EInvalidOperation(QStringLiteral("No note is being edited."));
    const TAttachmentPtr a = store->_CreateAttachment();
    a->SetAttachmentType(Embedded);
    a->SetName(fileName);
    a->SetLocalSource(source);
    fCurNote->Access().AddAttachment(a);
    try {
        store->CopyAttachmentLocalSource(a, source);
    } catch (...) {
        // Nothing half-made stays with the note; the copy's own error goes on.
        fCurNote->Access().RemoveAttachment(a);
        store->RemoveObject(a);
        throw;
    }
    a->SetIsDataReady(true);
    fCurNote->Modified();
    return a;
}

TAttachmentPtr TFrameEditor::AddImageAttachment(const QString& fileName)
{
    fLastFileError.clear();
    if (!fCurNote || !fEditModeSuccess)
        return nullptr;
    try {
        return InsertLocalImage(fileName, QFileInfo(fileName).fileName());
    } catch (const std::exception& e) {
        fLastFileError = QString::fromUtf8(e.what());
        AppLog(LogLevel::Error, QStringLiteral("Could not add \"%1\": %2").arg(fileName, fLastFileError));
        return nullptr;
    }
}

void TFrameEditor::GrantLocalFile(const QString& path)
{
    const QFileInfo fi(path);
    if (fi.isFile())
        fGrantedFiles.insert(fi.canonicalFilePath());
}

QString TFrameEditor::doAddLocalFile(const QString& path)
{
    const QFileInfo fi(path);
    const QString canonical = fi.canonicalFilePath();
    if (canonical.isEmpty() || !fGrantedFiles.contains(canonical) || fDoc != Doc::Editor) {
        AppLog(LogLevel::Warn, QStringLiteral("The editor page named a file it was not given; refused."));
        return QString();
    }
    const TAttachmentPtr a = AddImageAttachment(canonical);
    return a ? a->Access().GetFileUrlOrLocal() : QString();
}

QSet<QString> TFrameEditor::pastableLocalFiles() const
{
    // Markup alone never names a file to take: any page or note can write
    // a file: address. Only files the copying program listed as such, and
    // those the user handed to this frame, may be read.
    QSet<QString> files = fGrantedFiles;
    if (const QMimeData* md = QGuiApplication::clipboard()->mimeData(); md && md->hasUrls()) {
        for (const QUrl& u : md->urls()) {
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
void TFrameEditor::doPasteImagePathReplace(int generation, const QStringList& sources)
{
    if (generation != fGeneration || !fEditing || fDoc != Doc::Editor)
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
        ExecScriptEx(QStringLiteral("replaceImageSource"), {src, to});
    }
    MarkAsModified();
}

QString TFrameEditor::RewritePictureSources(const QString& html, QStringList* writtenFiles)
{
    try {
        static const QRegularExpression src(QStringLiteral("(?<=src=\")[^\"]+"), QRegularExpression::MultilineOption);
        QString out;
        int last = 0;
        QRegularExpressionMatchIterator it = src.globalMatch(html);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            out += html.mid(last, m.capturedStart() - last);
            last = m.capturedEnd();
            const QString value = DecodeHtmlEntities(m.captured());
            // A file of this computer that the note merely names (not one
            // written here for its attachments) never leaves in a copy.
            if (isFileAddress(value))
                continue; // an empty source
            const bool local = value.startsWith(LocalAttachmentUrlPrefix, Qt::CaseInsensitive);
            if (!fCurNote || (!local && !TUrls::IsFileServiceUrl(value))) {
                out += m.captured();
                continue;
            }
            const QString decoded = QUrl::fromPercentEncoding(value.toUtf8());
            TAttachmentPtr found;
            for (const TAttachmentPtr& a : fCurNote->Attachments()) {
                if (!a->GetIsDataReady())
                    continue;
                const QString byName = LocalAttachmentUrlPrefix + a->GetFileName();
                const QString url = a->Access().GetFileUrlOrLocal();
                if (url.compare(value, Qt::CaseInsensitive) == 0 || byName.compare(value, Qt::CaseInsensitive) == 0
                    || byName.compare(decoded, Qt::CaseInsensitive) == 0) {
                    found = a;
                    break;
                }
            }
            if (!found)
                continue; // an empty source
            const QString folder = platform::GetSpecialFolder(platform::SpecialFolder::Cache) + QStringLiteral("QxNote/clipboard/");
            platform::MakePrivatePath(folder);
            const QString file = folder + SafeFileNameComponent(found->GetFileName(), QString::number(found->GetID()));
            found->Access().SaveDataToFile(file);
            if (writtenFiles)
                *writtenFiles << file;
            out += escapeAttribute(QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded));
        }
        out += html.mid(last);
        // Picture sources for other widths are dropped when they name files.
        static const QRegularExpression srcset(QStringLiteral("\\ssrcset=\"[^\"]*\""), QRegularExpression::CaseInsensitiveOption);
        QRegularExpressionMatchIterator sets = srcset.globalMatch(out);
        QString cleaned;
        int at = 0;
        while (sets.hasNext()) {
            const QRegularExpressionMatch m = sets.next();
            if (!m.captured().contains(QLatin1String("file:"), Qt::CaseInsensitive))
                continue;
            cleaned += out.mid(at, m.capturedStart() - at);
            at = m.capturedEnd();
        }
        cleaned += out.mid(at);
        return cleaned;
    } catch (const std::exception& e) {
        AppLog(LogLevel::Warn, QStringLiteral("Picture sources of a copy stay as they were: ") + QString::fromUtf8(e.what()));
        return html;
    }
}

// --- clipboard -----------------------------------------------------------------------

void TFrameEditor::Copy()
{
    if (fDoc != Doc::Editor || !fBridge->IsReady()) {
        fPage->triggerAction(QWebEnginePage::Copy);
        return;
    }
    bool ok = false;
    const QVariantMap sel = CallPage(QStringLiteral("getSelectionContent"), {}, &ok).toMap();
    const QString text = sel.value(QStringLiteral("text")).toString();
    const QString html = sel.value(QStringLiteral("html")).toString();
    if (!ok || (text.isEmpty() && html.isEmpty())) {
        fPage->triggerAction(QWebEnginePage::Copy);
        return;
    }
    auto* md = new QMimeData;
    if (!text.isEmpty())
        md->setText(text);
    if (!html.isEmpty()) {
        // The files written for the note's own pictures are listed as such:
        // a paste takes a file: picture only when the clipboard lists it.
        QStringList written;
        md->setHtml(RewritePictureSources(html, &written));
        if (!written.isEmpty()) {
            QList<QUrl> urls;
            for (const QString& f : written)
                urls << QUrl::fromLocalFile(f);
            md->setUrls(urls);
        }
    }
    // A picture alone goes on the clipboard as a picture as well.
    if (sel.value(QStringLiteral("image")).toBool() && fCurNote) {
        const QRegularExpressionMatch m = imgSourcePattern().match(html);
        const QString src = DecodeHtmlEntities(m.captured(3) + m.captured(4) + m.captured(5));
        QString name = LocalAttachmentForUrl(src);
        if (name.isEmpty() && src.startsWith(LocalAttachmentUrlPrefix, Qt::CaseInsensitive))
            name = QUrl::fromPercentEncoding(src.mid(LocalAttachmentUrlPrefix.size()).toUtf8());
        QByteArray mime;
        if (const std::unique_ptr<QIODevice> data = name.isEmpty() ? nullptr : ServeAttachment(name, mime)) {
            const QImage image = QImage::fromData(data->readAll());
            if (!image.isNull())
                md->setImageData(image);
        }
    }
    QGuiApplication::clipboard()->setMimeData(md);
}

void TFrameEditor::Cut()
{
    if (!fEditing || !fEditModeSuccess)
        return;
    Copy();
    // Nothing selected: nothing is cut, not the character before the caret.
    if (CallPage(QStringLiteral("deleteSelection"), {false}).toBool())
        MarkAsModified();
}

bool TFrameEditor::CanPaste()
{
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    return fEditing && md && (md->hasImage() || md->hasHtml() || md->hasText() || md->hasUrls());
}

void TFrameEditor::Paste()
{
    if (!fEditing)
        return;
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    if (md) {
        QStringList files;
        if (md->hasUrls() && !md->hasHtml()) {
            for (const QUrl& u : md->urls()) {
                const QString path = u.isLocalFile() ? u.toLocalFile() : QString();
                if (!path.isEmpty() && QFileInfo(path).isFile())
                    files << path;
            }
        }
        if (md->hasImage()) {
            InsertImageFromClipboard();
        } else if (!files.isEmpty()) {
            for (const QString& f : files)
                GrantLocalFile(f);
            Q_EMIT OnPasteFile(files);
        } else if (md->hasHtml()) {
            QString html = CleanActiveContent(clipboardFragment(md->html()));
            // Local pictures the clipboard lists as files (or the user gave
            // this frame) become attachments; any other local source is
            // dropped, whatever the markup names.
            const QSet<QString> allowed = pastableLocalFiles();
            QString out;
            int last = 0;
            QRegularExpressionMatchIterator it = imgSourcePattern().globalMatch(html);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                const QString value = DecodeHtmlEntities(m.captured(3) + m.captured(4) + m.captured(5));
                if (!value.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
                    continue;
                out += html.mid(last, m.capturedStart(2) - last);
                last = m.capturedEnd(2);
                QString to;
                const QString path = localFileOf(value);
                const QString canonical = path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
                if (!canonical.isEmpty() && allowed.contains(canonical) && isRealPicture(canonical)) {
                    if (const TAttachmentPtr a = AddImageAttachment(canonical))
                        to = pathSafe(a->Access().GetFileUrlOrLocal());
                }
                out += QLatin1Char('"') + escapeAttribute(to) + QLatin1Char('"');
            }
            out += html.mid(last);
            PasteHtml(out);
        } else if (md->hasText()) {
            PasteTextAsParagraphs();
        }
    }
    Q_EMIT OnAfterPaste(this);
    SetFocus();
}

void TFrameEditor::PasteText()
{
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    if (md && (md->hasHtml() || md->hasText()))
        PasteTextAsParagraphs();
}

void TFrameEditor::PasteTextAsParagraphs()
{
    const QMimeData* md = QGuiApplication::clipboard()->mimeData();
    if (!fEditing || !md)
        return;
    QString text = md->text();
    if (text.isEmpty() && md->hasHtml())
        text = QTextDocumentFragment::fromHtml(md->html()).toPlainText();
    PasteHtml(TextAsParagraphs(text));
}

QString TFrameEditor::TextAsParagraphs(const QString& text)
{
    // Lines end at CR LF, CR or LF; a break at the very end ends the last
    // line and starts none.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QString html;
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            html += QStringLiteral("<p>&nbsp;</p>");
        else
            html += QStringLiteral("<p>") + EscapeHtml(line) + QStringLiteral("</p>");
    }
    return html;
}

// --- keys, drops, focus --------------------------------------------------------------

void TFrameEditor::watchFocusProxy()
{
    QWidget* proxy = fWB->focusProxy();
    if (proxy && proxy != fFocusProxy) {
        fFocusProxy = proxy;
        fInput.SetTarget(proxy);
        proxy->installEventFilter(this);
    }
}

bool TFrameEditor::handleKey(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_F5)
        return true;
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!(mods & Qt::ControlModifier) || (mods & (Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const bool shift = mods & Qt::ShiftModifier;
    switch (key) {
    case Qt::Key_C:
        Copy();
        return true;
    case Qt::Key_A:
        SelectAll();
        return true;
    case Qt::Key_F:
        if (fEditorMode == emMainEditor)
            ExecuteFind();
        return true;
    case Qt::Key_N:
    case Qt::Key_O:
    case Qt::Key_L:
        return true;
    case Qt::Key_P:
        Q_EMIT OnPrint(this);
        return true;
    default:
        break;
    }
    if (!fEditing)
        return false;
    switch (key) {
    case Qt::Key_X:
        Cut();
        return true;
    case Qt::Key_V:
        shift ? PasteText() : Paste();
        return true;
    case Qt::Key_D:
        InsertDate();
        return true;
    case Qt::Key_Y:
        Redo();
        return true;
    case Qt::Key_Z:
        shift ? Redo() : Undo();
        return true;
    default:
        return false;
    }
}

void TFrameEditor::dropFiles(const QStringList& files)
{
    for (const QString& f : files)
        GrantLocalFile(f);
    Q_EMIT OnWBDropFiles(files);
}

bool TFrameEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != fWB && watched != fFocusProxy)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::FocusIn:
        watchFocusProxy();
        if (event->type() == QEvent::FocusIn && watched == fFocusProxy) {
            // Marks of the search words stay out of the way of typing.
            if (!fHighLightWord.isEmpty())
                RemoveHighlighters();
            Q_EMIT OnWBEnter(this);
        }
        break;
    case QEvent::FocusOut:
        if (watched == fFocusProxy) {
            // Not for the context menu: its commands work on the selection,
            // which marking would move.
            if (!fHighLightWord.isEmpty() && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                markSearchWords(fHighLightWord);
            Q_EMIT OnWBExit(this);
        }
        break;
    case QEvent::ShortcutOverride: {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() == Qt::Key_F5 || (ke->modifiers() & Qt::ControlModifier)) {
            // Our keys come to us before any window shortcut takes them.
            static const QList<int> ours{Qt::Key_C, Qt::Key_X, Qt::Key_V, Qt::Key_D, Qt::Key_Y, Qt::Key_Z,
                                         Qt::Key_A, Qt::Key_F, Qt::Key_P, Qt::Key_F5};
            if (ours.contains(ke->key())) {
                ke->accept();
                return true;
            }
        }
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (watched != fFocusProxy || TEditorInputBuffer::IsKeyMark(ke))
            break;
        // The page takes keys before the scripts that load the note: held
        // until the note is in, with the shortcuts among them, in order.
        if (loadPending()) {
            fInput.Hold(event);
            return true;
        }
        if (event->type() == QEvent::KeyPress && handleKey(ke))
            return true;
        // On its way to the page: a save waits for it (waitForKeys).
        fInput.Sent();
        break;
    }
    case QEvent::InputMethod:
        if (watched != fFocusProxy)
            break;
        if (loadPending()) {
            fInput.Hold(event);
            return true;
        }
        fInput.Sent();
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* de = static_cast<QDropEvent*>(event);
        if (de->mimeData()->hasFormat(AttachmentDragMimeType) || de->mimeData()->hasUrls()) {
            if (fEditing && fCurNote) {
                de->setDropAction(Qt::CopyAction);
                de->accept();
            } else {
                de->ignore();
            }
            return true;
        }
        break;
    }
    case QEvent::Drop: {
        auto* de = static_cast<QDropEvent*>(event);
        if (de->mimeData()->hasFormat(AttachmentDragMimeType)) {
            // The note's own pictures, from its attachment list.
            const QList<QByteArray> ids = de->mimeData()->data(AttachmentDragMimeType).split(',');
            std::vector<TAttachmentPtr> pictures;
            if (fEditing && fCurNote) {
                for (const TAttachmentPtr& a : fCurNote->Attachments()) {
                    if (a->IsImage() && ids.contains(QByteArray::number(static_cast<qlonglong>(a->GetID()))))
                        pictures.push_back(a);
                }
            }
            TryInsertAttachments(pictures);
            de->setDropAction(Qt::CopyAction);
            de->accept();
            return true;
        }
        if (de->mimeData()->hasUrls()) {
            QStringList files;
            for (const QUrl& u : de->mimeData()->urls()) {
                const QString path = u.isLocalFile() ? u.toLocalFile() : QString();
                if (!path.isEmpty() && path.size() <= 4096 && QFileInfo::exists(path))
                    files << path;
            }
            if (fEditing && fCurNote && !files.isEmpty())
                dropFiles(files);
            de->setDropAction(Qt::CopyAction);
            de->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qx
