// The editor frame's formatting tools: the page's tools over the selection,
// the state at the caret the page reports, links, tables, pictures from disk
// and the character tools of the sticky note's menu.
#include "editor/editorbrowser.h"
#include "editor/formattools.h"
#include "editor/editorpagebridge.h"
#include "editor/frameeditor.h"
#include "editor/noteeditorexternal.h"

#include "core/logging.h"
#include "core/utils.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace qx {

// Built once on the first call and returned by reference, so a caller may keep the reference for
// the rest of the run. Each entry pairs a block tag with its caption.
const QList<TParagraphKind>& ParagraphKinds()
{
    static const QList<TParagraphKind> kinds{
        {QStringLiteral("p"), QStringLiteral("正文")},       {QStringLiteral("h1"), QStringLiteral("标题 1")},
        {QStringLiteral("h2"), QStringLiteral("标题 2")},    {QStringLiteral("h3"), QStringLiteral("标题 3")},
        {QStringLiteral("blockquote"), QStringLiteral("引用")}, {QStringLiteral("pre"), QStringLiteral("预格式文本")},
    };
    return kinds;
}

const QStringList& TextColorPalette()
{
    // Colours are "#rrggbb" strings, kept in this order for the palette.
    static const QStringList colors{
        QStringLiteral("#000000"), QStringLiteral("#7f7f7f"), QStringLiteral("#c00000"), QStringLiteral("#ff0000"),
        QStringLiteral("#ff8c00"), QStringLiteral("#008000"), QStringLiteral("#0070c0"), QStringLiteral("#002060"),
        QStringLiteral("#7030a0"), QStringLiteral("#ffffff"),
    };
    return colors;
}

const QStringList& HighlightColorPalette()
{
    static const QStringList colors{
        QStringLiteral("#ffff00"), QStringLiteral("#00ff00"), QStringLiteral("#00ffff"), QStringLiteral("#ff00ff"),
        QStringLiteral("#ffc000"), QStringLiteral("#ffc7ce"), QStringLiteral("#d9d9d9"), QStringLiteral("#ffffff"),
    };
    return colors;
}

QString LinkAddressForNote(const QString& typed)
{
    // Surrounding blanks are dropped, and a blank entry gives an empty result, which InsertLink
    // treats as refused.
    QString text = typed.trimmed();
    if (text.isEmpty())
        return QString();
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    static const QRegularExpression mail(QStringLiteral("^[^@\\s/:]+@[^@\\s/:]+$"));
    if (!scheme.match(text).hasMatch() || text.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        text = (mail.match(text).hasMatch() ? QStringLiteral("mailto:") : QStringLiteral("http://")) + text;
    const QUrl url(text, QUrl::StrictMode);
    if (!IsOpenableLink(url))
        return QString();
    const QString s = url.scheme().toLower();
    // "http:foo" parses with an empty host and is refused here.
    if ((s == QLatin1String("http") || s == QLatin1String("https")) && url.host().isEmpty())
        return QString();
    // A bare "mailto:" has no address to write to.
    if (s == QLatin1String("mailto") && url.path().isEmpty())
        return QString();
    return url.toString(QUrl::FullyEncoded);
}

QString PictureFileFilter()
{
    return QStringLiteral("图片 (*.jpg *.jpeg *.png *.bmp *.gif)");
}

bool IsInsertablePicture(const QString& path)
{
    // The canonical path is empty for a file that does not exist, so a missing file fails before
    // any read.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile() || !IsImageFile(canonical))
        return false;
    // A picture by its content, not by its name.
    QImageReader reader(canonical);
    // Reading the format from the bytes means a text file renamed to .png is refused.
    reader.setDecideFormatFromContent(true);
    return reader.canRead() && !reader.format().isEmpty();
}

QString NotPictureMessage(const QStringList& fileNames)
{
    return QStringLiteral("插入图片失败，不是图片文件：") + fileNames.join(QStringLiteral("；"));
}

bool TFrameEditor::CanFormat() const
{
    // Formatting also stops while the page reports a dialog open in its tool state.
    return fEditing && fCurNote && fEditModeSuccess && fDoc == Doc::Editor && fBridge->IsReady()
           && !fToolState.value(QStringLiteral("dialog")).toBool();
}

void TFrameEditor::setToolState(const QVariantMap& state)
{
    // The whole map is replaced, so a tool absent from the new state reads as off.
    fToolState = state;
    Q_EMIT OnToolStateChanged(this);
}

void TFrameEditor::RequestToolState()
{
    // Outside the editor page, or before the bridge is ready, every tool reads as off.
    if (fDoc != Doc::Editor || !fBridge->IsReady()) {
        setToolState({});
        return;
    }
    // The answer comes later: the pointer catches a frame freed meanwhile, and the generation
    // catches a page reloaded since the question.
    QPointer<TFrameEditor> self(this);
    const int generation = fGeneration;
    // The try wrapper makes a page without qxToolState answer an empty map instead of failing.
    fPage->runJavaScript(QStringLiteral("(function(){try{return qxToolState();}catch(e){return {};}})()"),
                         QWebEngineScript::ApplicationWorld, [self, generation](const QVariant& v) {
                             if (self && self->fGeneration == generation && self->fDoc == Doc::Editor)
                                 self->setToolState(v.toMap());
                         });
}

bool TFrameEditor::FormatSelection(const QString& tool, const QVariant& value)
{
    if (!CanFormat())
        return false;
    bool ok = false;
    const QVariantMap answer = CallPage(QStringLiteral("qxFormat"), {tool, value}, &ok).toMap();
    // When the page does not answer, the tool state is left as it was.
    if (!ok)
        return false;
    setToolState(answer.value(QStringLiteral("state")).toMap());
    const bool done = answer.value(QStringLiteral("done")).toBool();
    // Only a change the page reports as done marks the note modified.
    if (done)
        MarkAsModified();
    return done;
}

bool TFrameEditor::InsertLink(const QString& address)
{
    const QString url = LinkAddressForNote(address);
    if (url.isEmpty()) {
        // The address itself is kept out of the log.
        AppLog(LogLevel::Warn, QStringLiteral("A link that is no web or mail address was refused."));
        return false;
    }
    return FormatSelection(QStringLiteral("createLink"), url);
}

bool TFrameEditor::RemoveLink()
{
    return FormatSelection(QStringLiteral("unlink"));
}

bool TFrameEditor::InsertTable(int rows, int columns)
{
    // Sizes under one are refused before the page is asked.
    if (rows < 1 || columns < 1)
        return false;
    return FormatSelection(QStringLiteral("insertTable"),
                           QVariantMap{{QStringLiteral("rows"), rows}, {QStringLiteral("columns"), columns}});
}

bool TFrameEditor::InsertHorizontalLine()
{
    return FormatSelection(QStringLiteral("insertHorizontalRule"));
}

bool TFrameEditor::InsertPictureFile(const QString& path)
{
    if (!CanFormat())
        return false;
    if (!IsInsertablePicture(path)) {
        AppLog(LogLevel::Warn, QStringLiteral("\"%1\" is no picture; not inserted.").arg(QFileInfo(path).fileName()));
        return false;
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The page names the file back through addLocalFile, as for a dropped
    // picture: the frame answers only for files handed to it.
    GrantLocalFile(canonical);
    bool ok = false;
    const QVariant asked =
        CallPage(QStringLiteral("qxInsertPicture"), {canonical, QFileInfo(canonical).fileName()}, &ok);
    // True only when the page answered and its answer was true.
    return ok && asked.toBool();
}

void TFrameEditor::connectToolReports()
{
    connect(fBridge, &TEditorPageBridge::ToolStateChanged, this, [this](int generation, const QVariantMap& state) {
        // Reports from a page since replaced, or from a non-editor page, are dropped.
        if (generation == fGeneration && fDoc == Doc::Editor)
            setToolState(state);
    });
    connect(fBridge, &TEditorPageBridge::LinkRequested, this, [this](int generation) {
        // The owner asks in a dialog of its own: from the event loop, not
        // from inside the page's call.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                // Checked again when the queued call runs, since the page may have changed or
                // editing ended by then.
                if (generation == fGeneration && fEditorMode == emMainEditor && CanFormat())
                    Q_EMIT OnLinkRequested(this);
            },
            Qt::QueuedConnection);
    });
}

void TFrameEditor::connectFormatTools()
{
    // A note just loaded (or none): the tools show its state.
    connect(this, &TFrameEditor::OnNoteLoaded, this, [this] { RequestToolState(); });
    connect(this, &TFrameEditor::OnWBDocumentComplete, this, [this] {
        // Any other page has no tool state, so the tools are cleared.
        if (fDoc != Doc::Editor)
            setToolState({});
    });

    // Sticky notes have no tool bar: the character tools are in their menu
    // (and on Ctrl+B, Ctrl+I and Ctrl+U in the page).
    struct Tool {
        const char* caption;
        const char* command;
    };
    // Each command is both the tool name passed to qxFormat and the key looked up in fToolState to
    // tick the item.
    static const Tool tools[] = {
        {"加粗       Ctrl+B", "bold"},
        {"斜体       Ctrl+I", "italic"},
        {"下划线     Ctrl+U", "underline"},
        {"删除线", "strikeThrough"},
    };
    // The separator is kept with the actions so it is shown or hidden with them.
    fCharacterActions << FloatingMenu()->addSeparator();
    for (const Tool& t : tools) {
        QAction* a = FloatingMenu()->addAction(QString::fromUtf8(t.caption));
        const QString command = QString::fromLatin1(t.command);
        a->setCheckable(true);
        a->setData(command);
        connect(a, &QAction::triggered, this, [this, command] { FormatSelection(command); });
        fCharacterActions << a;
    }
    // The ticks are read from the last reported state each time the menu opens, not tracked live.
    connect(FloatingMenu(), &QMenu::aboutToShow, this, [this] {
        const bool can = CanFormat();
        for (QAction* a : fCharacterActions) {
            a->setVisible(fEditing);
            a->setEnabled(can);
            // The separator is not checkable, so it only follows visibility and enabling.
            if (a->isCheckable())
                a->setChecked(can && fToolState.value(a->data().toString()).toBool());
        }
    });
}

} // namespace qx
