#include "editor/frameeditor.h"

#include "core/datafilestoragebase.h"
#include "platform/exceptions.h"
#include "core/logging.h"
#include "core/paths.h"
#include "core/security.h"
#include "core/utils.h"
#include "editor/editorbrowser.h"
#include "editor/editorclipboard.h"
#include "editor/editormenus.h"
#include "editor/editorpagebridge.h"
#include "editor/noteeditorexternal.h"
#include "editor/searchhighlight.h"
#include "model/currentuser.h"
#include "model/userstore.h"
#include "session/usersession.h"
#include "sync/clientstrings.h"
#include "sync/urls.h"
#include "ui/helpers.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <algorithm>
#include <memory>

namespace qx {

namespace {

constexpr int kUndoUnitMs = 400;
// How long the frame waits for any answer of the page.
constexpr int kPageAnswerMs = 10000;

TEditorFrameRegistry& frames()
{
    static TEditorFrameRegistry all;
    return all;
}

QString readText(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// How a read-only note looks beside the user's style sheet: as in the editor page.
const QString kViewStyle = QStringLiteral(
    "body{padding:12px 16px 24px 16px;word-wrap:break-word;overflow-wrap:break-word;}"
    "p{margin:5px 0;}img{max-width:98% !important;height:auto !important;}"
    "table{border-collapse:collapse;}td,th{border:1px solid #c8c8c8;padding:2px 6px;}a{color:#1a5fb4;}"
    "blockquote{margin:5px 0 5px 12px;padding-left:8px;border-left:3px solid #d0d0d0;}");

} // namespace

QString EditorPageFile(TEditorMode mode)
{
    const QString set = mode == emStickNote ? QuickEditorPagePath() : EditorPagePath();
    if (!set.isEmpty())
        return set;
    return GetProgramFolder() + (mode == emStickNote ? QStringLiteral("editor/quickeditor.html")
                                                     : QStringLiteral("editor/editor.html"));
}

// --- creation ------------------------------------------------------------------------

TFrameEditor::TFrameEditor(QWidget* parent)
    : QWidget(parent), fInput([this](const QString& script, bool* ok) { return runAndWait(script, ok); }),
      fClipboard(std::make_unique<TEditorClipboard>(*this))
{
    fSiteName = TNoteUrlSites::Publish(this);
    // The browser is made when the frame first needs it (createBrowser):
    // starting the browser engine and its page costs more than the rest of
    // the window, and a window that shows no note yet can go without.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    fUndoTimer = new QTimer(this);
    fUndoTimer->setSingleShot(true);
    fUndoTimer->setInterval(kUndoUnitMs);
    connect(fUndoTimer, &QTimer::timeout, this, &TFrameEditor::EndUndoUnit);

    fEditorFileName = EditorPageFile(fEditorMode);
    fMenus = std::make_unique<TEditorMenus>(*this);
    connectFormatTools();
    setupLoadGuard();
    frames().Add(this);
    // Before a sync and before quitting, what the user typed goes into the note.
    if ((fSession = CurrentUserSession())) {
        // The event calls the handlers it had when raised: an earlier one
        // (sticky notes closing at quit) may have freed this frame already.
        const auto save = [self = QPointer<TFrameEditor>(this)](bool leave) {
            if (!self)
                return;
            try {
                if (leave)
                    self->SaveAndLeave();
                else
                    self->SaveNote();
            } catch (const std::exception& e) {
                AppLog(LogLevel::Error, QStringLiteral("TFrameEditor.SaveNote: ") + QString::fromUtf8(e.what()));
            }
        };
        fBeforeSyncHandler = fSession->OnBeforeSync().Add([save](void*) { save(false); });
        // Quitting is not taken back: nothing is typed into the page after it.
        fBeforeQuitHandler = fSession->OnBeforeQuit().Add([save](void*) { save(true); });
    }
}

void TFrameEditor::createBrowser()
{
    if (fPage)
        return;
    fPage = new TEditorPage(this, EditorProfile());
    fWB = new TEditorBrowser(this);
    fWB->setPage(fPage);
    layout()->addWidget(fWB);

    QWebEngineSettings* s = fPage->settings();
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

    fBridge = new TEditorPageBridge(fPage, this);
    connectPage();
    connectToolReports();
    // Calls made while there was no page wait for the first one, as calls
    // made while a page loads do.
    for (const auto& call : std::exchange(fCallsBeforeBrowser, {}))
        call();

    fWB->installEventFilter(this);
    // The page's widget, made when a page first loads, takes the focus for
    // the view: keys typed into it while the note is on its way are held.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now == fWB->focusProxy())
            watchFocusProxy();
    });
    connect(fPage, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        watchFocusProxy();
        // A note shown read-only is complete once loaded (the editor page
        // once its script answers): the tool bar's preview sizes itself then.
        if (ok && fDoc == Doc::View) {
            fViewLoaded = true;
            probeLoadedPage();
            Q_EMIT OnWBDocumentComplete(this);
        }
    });
}

TNoteStore* TFrameEditor::GetNoteStore() const
{
    if (fNoteStore)
        return fNoteStore;
    const TUserSession* session = CurrentUserSession();
    return session ? session->NoteStore() : nullptr;
}

void TFrameEditor::connectPage()
{
    TNoteEditorExternal* external = fBridge->External();
    external->OnSaveNoteContent = [this](const QString& html) {
        if (fDoc != Doc::Editor)
            return false;
        fIsChanged = true;
        return fSaver.SaveContent(html);
    };
    external->OnAddLocalFile = [this](const QString& path) { return fClipboard->AddLocalFile(path); };
    external->OnGetCssFileName = [this]() {
        return fDoc == Doc::Editor ? TNoteUrlSites::SiteUrl(fSiteName, QStringLiteral("host.css")) : QString();
    };
    connect(fBridge, &TEditorPageBridge::ContentChanged, this, &TFrameEditor::doContentChange);
    connect(fBridge, &TEditorPageBridge::ContentLoaded, this, &TFrameEditor::doContentLoaded);
    connect(fBridge, &TEditorPageBridge::DesignModeChanged, this, [this] { Q_EMIT OnDesignModeChange(this); });
    connect(fBridge, &TEditorPageBridge::PastedImagesNamed, this,
            [this](int generation, const QStringList& sources) { fClipboard->ReplacePastedPictures(generation, sources); });
    connect(fBridge, &TEditorPageBridge::ContentSnapshot, &fSaver, &TEditorSaver::Pushed);
    connect(fBridge, &TEditorPageBridge::LateContent, &fSaver, &TEditorSaver::LateContent);
    connect(fBridge, &TEditorPageBridge::PageReady, this, &TFrameEditor::setPageReady);
    connect(fBridge, &TEditorPageBridge::LinkOpened, this, &TFrameEditor::openLink);
}

TNoteEditorExternal* TFrameEditor::External() const
{
    const_cast<TFrameEditor*>(this)->createBrowser();
    return fBridge->External();
}

bool TFrameEditor::IsPageReady() const
{
    return fBridge && fBridge->IsReady();
}

TFrameEditor::~TFrameEditor()
{
    try {
        SaveAndLeave();
    } catch (const std::exception& e) {
        AppLog(LogLevel::Error, QStringLiteral("TFrameEditor.Destroy: ") + QString::fromUtf8(e.what()));
    }
    // From here on nothing of the page, the browser or the timers may call
    // back in: the members go before QWidget frees those children.
    fUndoTimer->stop();
    fSaver.DiscardAutoSave();
    DetachFromChildren(this);
    frames().Remove(this);
    if (fSession && fSession == CurrentUserSession()) {
        fSession->OnBeforeSync().Remove(fBeforeSyncHandler);
        fSession->OnBeforeQuit().Remove(fBeforeQuitHandler);
    }
    TNoteUrlSites::Withdraw(fSiteName);
    if (!fPage)
        return;
    External()->OnSaveNoteContent = nullptr;
    // The page goes before the view and the profile's handler sees no more
    // requests for this site.
    fWB->setPage(nullptr);
    delete fPage;
    fPage = nullptr;
}

TEditorFrameRegistry& TFrameEditor::GetEditorFrames()
{
    return frames();
}

bool TFrameEditor::SaveAllEditors()
{
    return frames().SaveAll();
}

QWebEngineView* TFrameEditor::Browser() const
{
    const_cast<TFrameEditor*>(this)->createBrowser();
    return fWB;
}

QWebEnginePage* TFrameEditor::Page() const
{
    const_cast<TFrameEditor*>(this)->createBrowser();
    return fPage;
}

void TFrameEditor::SetEditorMode(TEditorMode mode)
{
    fEditorMode = mode;
    fEditorFileName = EditorPageFile(mode);
}

// --- the page ------------------------------------------------------------------------

QString TFrameEditor::hostStyleSheet() const
{
    const TUserPtr user = CurrentUser();
    QString css;
    if (user && GetNoteStore() && GetNoteStore()->IsOpen())
        css = user->GetDefaultStyleCss(IsPreview() && fDoc == Doc::View, fEditorMode == emStickNote);
    else
        css = BuildEditorCss(QStringLiteral("微软雅黑"), 12, IsPreview() && fDoc == Doc::View,
                             fEditorMode == emStickNote);
    css.remove(QLatin1Char('\r'));
    return css;
}

void TFrameEditor::EnsureInitialized()
{
    if (fDoc != Doc::Editor)
        loadEditorPage();
}

void TFrameEditor::updatePageJavaScript(bool enabled)
{
    fPage->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, enabled);
}

void TFrameEditor::loadEditorPage()
{
    createBrowser();
    fDoc = Doc::Editor;
    fBridge->SetNotReady();
    fInput.Reset();
    fSaver.PageLoaded();
    updatePageJavaScript(true);
    // The page's script: the channel's client and our editor, injected into
    // the page's own world (never into the note's).
    const QString folder = QFileInfo(fEditorFileName).absolutePath() + QLatin1Char('/');
    QString source = readText(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    source += QLatin1Char('\n');
    source += readText(folder + QStringLiteral("editor.js"));
    source += QLatin1Char('\n');
    source += readText(folder + QStringLiteral("editortools.js"));
    QWebEngineScriptCollection& scripts = fPage->scripts();
    for (const QWebEngineScript& old : scripts.find(QStringLiteral("qxeditor")))
        scripts.remove(old);
    QWebEngineScript script;
    script.setName(QStringLiteral("qxeditor"));
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    scripts.insert(script);
    if (!QFileInfo::exists(fEditorFileName)) {
        AppLog(LogLevel::Error, QStringLiteral("Editor page not found: ") + fEditorFileName);
        fPage->setHtml(QString());
        return;
    }
    fPage->load(QUrl(TNoteUrlSites::SiteUrl(fSiteName, QFileInfo(fEditorFileName).fileName())));
}

void TFrameEditor::setPageReady()
{
    if (fDoc != Doc::Editor || fBridge->IsReady())
        return;
    watchFocusProxy();
    fBridge->SetReady();
    Q_EMIT OnPageReady(this);
    Q_EMIT OnWBDocumentComplete(this);
}

QVariant TFrameEditor::runAndWait(const QString& script, bool* ok, int limitMs, bool anyPage)
{
    if (ok)
        *ok = false;
    const bool ready = fDoc == Doc::Editor ? fBridge->IsReady() : anyPage && fDoc == Doc::View && fViewLoaded;
    // A page still busy with a note long after it was given is not waited
    // for again and again: the load guard ends it.
    if (!ready || fPageUnresponsive)
        return {};
    bool done = false;
    const QVariant result = fBridge->RunAndWait(script, &done, limitMs);
    if (!done)
        pageDidNotAnswer();
    if (ok)
        *ok = done;
    return result;
}

void TFrameEditor::ExecScript(const QString& expression)
{
    if (!fBridge) {
        fCallsBeforeBrowser.push_back([this, expression] { fBridge->RunQueued(expression); });
        return;
    }
    fBridge->RunQueued(expression);
}

void TFrameEditor::ExecScriptEx(const QString& methodName, const QVariantList& args)
{
    if (!fBridge) {
        fCallsBeforeBrowser.push_back([this, methodName, args] { fBridge->CallLogged(methodName, args); });
        return;
    }
    fBridge->CallLogged(methodName, args);
}

bool TFrameEditor::ExecScriptEx(const QString& methodName)
{
    bool ok = false;
    const QVariant v = CallPage(methodName, {}, &ok);
    return ok && v.toBool();
}

QVariant TFrameEditor::CallPage(const QString& methodName, const QVariantList& args, bool* ok)
{
    bool answered = false;
    const QVariant answer = runAndWait(TEditorPageBridge::AnsweringCall(methodName, args), &answered);
    const QVariant value = TEditorPageBridge::AnswerOf(methodName, answer, &answered);
    if (ok)
        *ok = answered;
    return value;
}

bool TFrameEditor::ServeSiteFile(const QString& path, QByteArray& mimeType, QByteArray& data)
{
    if (fDoc == Doc::View && path == QStringLiteral("view/%1.html").arg(fViewSerial)) {
        mimeType = QByteArrayLiteral("text/html;charset=utf-8");
        data = fViewHtml.toUtf8();
        return true;
    }
    if (path == QLatin1String("host.css") || path.startsWith(QLatin1String("host.css?"))) {
        mimeType = QByteArrayLiteral("text/css;charset=utf-8");
        data = hostStyleSheet().toUtf8();
        return true;
    }
    // Files of the page's own folder: the page itself, its style sheets and
    // pictures. Nothing below or above it, no scripts (the page's script is
    // injected by the frame).
    if (path.contains(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) || path.startsWith(QLatin1Char('.')))
        return false;
    const QFileInfo page(fEditorFileName);
    const QString ext = QFileInfo(path).suffix().toLower();
    static const QStringList allowed{QStringLiteral("css"), QStringLiteral("png"), QStringLiteral("gif"),
                                     QStringLiteral("svg"), QStringLiteral("jpg")};
    if (path != page.fileName() && !allowed.contains(ext))
        return false;
    QFile f(page.absolutePath() + QLatin1Char('/') + path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    data = f.readAll();
    mimeType = path == page.fileName() ? QByteArrayLiteral("text/html;charset=utf-8")
                                       : GetMimeType(QLatin1Char('.') + ext).toUtf8();
    return true;
}

std::unique_ptr<QIODevice> TFrameEditor::ServeAttachment(const QString& fileName, QByteArray& mimeType)
{
    if (!fCurNote || fDoc == Doc::None)
        return nullptr;
    const TAttachmentPtr a = fCurNote->Access().FindAttachmentByFileName(fileName);
    if (!a || !a->GetIsDataReady() || !a->GetData())
        return nullptr;
    try {
        // Read here, where a damaged file raises into our hands, not on the
        // browser's side of the reply.
        std::unique_ptr<QIODevice> reader = a->GetData()->CreateReader();
        if (!reader || (!reader->isOpen() && !reader->open(QIODevice::ReadOnly)))
            return nullptr;
        auto buffer = std::make_unique<QBuffer>();
        if (auto* data = dynamic_cast<TQxDataReaderStream*>(reader.get()))
            buffer->setData(data->ReadAllContent());
        else
            buffer->setData(reader->readAll());
        buffer->open(QIODevice::ReadOnly);
        mimeType = GetMimeTypeFromUrl(fileName).toUtf8();
        return buffer;
    } catch (const std::exception& e) {
        AppLog(LogLevel::Warn, QStringLiteral("Attachment data could not be read: ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
}

QString TFrameEditor::LocalAttachmentForUrl(const QString& url) const
{
    if (!fCurNote || fDoc == Doc::None)
        return QString();
    const TAttachmentPtr a = fCurNote->Access().FindAttachmentByUrl(url);
    return a && a->GetIsDataReady() ? a->GetFileName() : QString();
}

// --- notes ---------------------------------------------------------------------------

bool TFrameEditor::OpenNote(const TNotePtr& note)
{
    return fAutoEditMode ? EditNote(note) : ViewNote(note);
}

bool TFrameEditor::EditNote(const TNotePtr& note, const TNotePasswordSession& session)
{
    fPasswordSession = session;
    return EditNote(note);
}

void TFrameEditor::DropUnsavedChanges()
{
    fSaver.DiscardAutoSave();
    fIsChanged = false;
    // Typing the page still holds goes with it: the next load does not save.
    fDropTyping = true;
}

void TFrameEditor::saveTyping()
{
    // Typing the page holds is never thrown away by showing a note (again):
    // a note changed elsewhere while the user typed is shown only after what
    // was typed is in it. Nothing else is saved here.
    if (std::exchange(fDropTyping, false)) {
        fIsChanged = false;
        return;
    }
    if (fEditing && fCurNote && fDoc == Doc::Editor && fEditModeSuccess)
        SaveNote();
}

bool TFrameEditor::EditNote(const TNotePtr& note)
{
    settleHeldInput();
    saveTyping();
    const bool wasEditorPage = fDoc == Doc::Editor;
    // Keys still on their way belong to the note shown until now: the page
    // hands them over with it when they come before the load, and drops
    // them when they come after.
    if (wasEditorPage) {
        waitForKeys();
        // A page that cannot take a note is told to the caller, not left for
        // the user to find an empty note. Asked here, where the frame waits
        // for the page anyway: the load report of the note must come after
        // EditNote returns, as keys typed meanwhile are held for the note.
        if (fBridge->IsReady() && !pageTakesNotes())
            return false;
    }
    fEditing = true;
    // Emptying a frame that never showed anything loads no page: it loads
    // with the first note, or when the owner asks (EnsureInitialized).
    if (!wasEditorPage && (note || (fPage && !fPage->url().isEmpty())))
        loadEditorPage();
    fHighLightWord.clear();
    fSaver.DiscardAutoSave();
    fSaver.ClearAutoSaved();
    fIsChanged = false;
    fEditModeSuccess = false;
    fNoteContent.clear();
    fAutoTitle = false;
    if (!note || !note->GetIsEncrypted())
        fPasswordSession.Clear();
    QString content;
    QString stored;
    if (note) {
        content = stored = note->GetContent();
        if (note->GetIsEncrypted())
            content = DecryptNoteContent(content, fPasswordSession.UserID, fPasswordSession.Password);
    }
    fCurNote = note;
    fNoteContent = content;
    fSaver.RecordSyncBase(stored);
    ++fGeneration;
    // What the tools showed belongs to the note before; the page reports
    // this one's once it is in.
    fToolState.clear();
    fSaver.NoteGiven(fGeneration, note, fPasswordSession);
    // The user's font may have changed since the page loaded.
    const QString css = hostStyleSheet();
    if (wasEditorPage && css != fHostCss) {
        ExecScript(QStringLiteral("document.getElementById('qx-host-style').href='host.css?")
                   + QString::number(fGeneration) + QStringLiteral("'"));
        if (const TUserPtr user = CurrentUser()) {
            QString fontName;
            int fontSize = 0;
            user->GetEditorFontSettings(fontName, fontSize);
            ExecScriptEx(QStringLiteral("setBodyStyle"), {QStringLiteral("font-family"), fontName});
            ExecScriptEx(QStringLiteral("setBodyStyle"), {QStringLiteral("font-size"), QString::number(fontSize)});
        }
    }
    fHostCss = css;
    fLoadingContent = true;
    // Failures while the page takes the content are logged when it answers.
    ExecScriptEx(QStringLiteral("reset"), {});
    ExecScriptEx(QStringLiteral("setNoteContent"), {content, fGeneration, fInput.MarksSent()});
    fLoadingContent = false;
    startLoadGuard(note);
    return true;
}

bool TFrameEditor::pageTakesNotes()
{
    static const QString probe = QStringLiteral(
        "(function(){var m=['reset','setNoteContent'];for(var i=0;i<m.length;i++)"
        "if(typeof window[m[i]]!=='function')return [m[i],m[i]+' is not a function'];return null;})()");
    bool answered = false;
    const QVariantList failed = runAndWait(probe, &answered).toList();
    if (!answered) {
        AppLog(LogLevel::Error, QStringLiteral("TFrameEditor.ExecScriptEx:setNoteContent error:the page did not answer"));
        return false;
    }
    if (failed.size() == 2) {
        TEditorPageBridge::LogPageError(failed[0].toString(), failed[1]);
        return false;
    }
    return true;
}

bool TFrameEditor::ViewNote(const TNotePtr& note)
{
    settleHeldInput();
    saveTyping();
    if (note || fCurNote)
        fSaver.LeavePage();
    fSaver.DiscardAutoSave();
    fSaver.ClearAutoSaved();
    fIsChanged = false;
    fEditModeSuccess = false;
    if (!note || (note == fCurNote && !fEditing && fDoc == Doc::View)) {
        if (!note)
            startLoadGuard(nullptr);
        if (!note && fCurNote) {
            fCurNote.reset();
            fEditing = false;
            loadEditorPage();
        }
        return false;
    }
    fEditing = false;
    fCurNote = note;
    ++fGeneration;
    QString content = note->GetContent();
    // Without this note's password the note shows as it is stored.
    QString plain;
    if (note->GetIsEncrypted() && !fPasswordSession.Password.isEmpty()
        && TryDecryptNoteContent(content, fPasswordSession.UserID, fPasswordSession.Password, plain))
        content = plain;
    fNoteContent = content;
    QString css = hostStyleSheet();
    css.replace(QLatin1Char('<'), QStringLiteral("\\3c "));
    fViewHtml = QStringLiteral("<!DOCTYPE HTML>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n"
                               "<meta http-equiv=\"Content-Security-Policy\" content=\"")
                + NoteContentPolicy() + QStringLiteral("\">\r\n<style>") + kViewStyle + css
                + QStringLiteral("</style>\r\n<title>Note</title>\r\n</head>\r\n<body>\r\n") + content
                + QStringLiteral("</body></html>");
    createBrowser();
    fDoc = Doc::View;
    fBridge->SetNotReady();
    fViewLoaded = false;
    ++fViewSerial;
    updatePageJavaScript(false);
    fPage->load(QUrl(TNoteUrlSites::SiteUrl(fSiteName, QStringLiteral("view/%1.html").arg(fViewSerial))));
    startLoadGuard(note);
    return true;
}

void TFrameEditor::Reload()
{
    const TNotePtr note = fCurNote;
    if (fEditing) {
        // What was typed goes into the note first (EditNote saves it); a
        // remote change that came meanwhile meets it at the next sync.
        EditNote(nullptr);
        EditNote(note);
    } else {
        ViewNote(nullptr);
        ViewNote(note);
    }
}

// --- changes and saving --------------------------------------------------------------

void TFrameEditor::doContentChange(int generation)
{
    if (fLoadingContent || generation != fGeneration || !fEditing || fDoc != Doc::Editor)
        return;
    fIsChanged = true;
    fSaver.ChangeReported();
    try {
        Q_EMIT OnNoteContentChange(this);
    } catch (const std::exception& e) {
        AppLog(LogLevel::Warn, QStringLiteral("OnNoteContentChange: ") + QString::fromUtf8(e.what()));
    }
}

void TFrameEditor::MarkAsModified()
{
    if (fEditModeSuccess)
        doContentChange(fGeneration);
}

void TFrameEditor::doContentLoaded(int generation)
{
    if (generation != fGeneration || fDoc != Doc::Editor)
        return;
    fEditModeSuccess = true;
    if (!fHighLightWord.isEmpty() && !GetEditorFocused())
        markSearchWords(fHighLightWord);
    if (fFocusOnce) {
        fFocusOnce = false;
        ExecScript(QStringLiteral("focusEditor()"));
    }
    replayHeldInput();
    probeLoadedPage();
    Q_EMIT OnNoteLoaded(this);
}

bool TFrameEditor::loadPending() const
{
    return fDoc == Doc::Editor && fEditing && fCurNote && !fEditModeSuccess;
}

void TFrameEditor::replayHeldInput()
{
    watchFocusProxy();
    fInput.Replay();
}

void TFrameEditor::settleHeldInput()
{
    if (!fInput.HasHeld())
        return;
    if (loadPending() && !fPageUnresponsive) {
        // However slow the load, as long as the page answers at all.
        QEventLoop loop;
        const QMetaObject::Connection loaded = connect(this, &TFrameEditor::OnNoteLoaded, &loop, &QEventLoop::quit);
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(kPageAnswerMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        disconnect(loaded);
    }
    fInput.DropHeld(QStringLiteral("%1 key(s) typed while a note loaded were dropped: the note never loaded."));
}

bool TFrameEditor::waitForKeys()
{
    if (!IsPageReady() || fDoc != Doc::Editor)
        return false;
    watchFocusProxy();
    return fInput.WaitForKeys();
}

// --- commands ------------------------------------------------------------------------

bool TFrameEditor::IsWyswygMode()
{
    return fDoc == Doc::Editor && ExecScriptEx(QStringLiteral("isWyswygMode"));
}

bool TFrameEditor::IsDialogShowing()
{
    return fDoc == Doc::Editor && ExecScriptEx(QStringLiteral("isDialogShowing"));
}

bool TFrameEditor::CanUndo()
{
    return fEditing && fEditModeSuccess && ExecScriptEx(QStringLiteral("canUndo"));
}

bool TFrameEditor::CanRedo()
{
    return fEditing && fEditModeSuccess && ExecScriptEx(QStringLiteral("canRedo"));
}

void TFrameEditor::Undo()
{
    if (fEditing)
        ExecScript(QStringLiteral("undo()"));
}

void TFrameEditor::Redo()
{
    if (fEditing)
        ExecScript(QStringLiteral("redo()"));
}

void TFrameEditor::BeginUndoUnit()
{
    if (!fUndoTimer->isActive())
        fUndoTimer->start();
    fInUndoUnit = true;
}

void TFrameEditor::EndUndoUnit()
{
    fUndoTimer->stop();
    fInUndoUnit = false;
}

bool TFrameEditor::CanCut()
{
    return QueryCMDEnabled(cmdCut);
}

bool TFrameEditor::CanCopy()
{
    return QueryCMDEnabled(cmdCopy);
}

bool TFrameEditor::CanDelete()
{
    return QueryCMDEnabled(cmdDelete);
}

bool TFrameEditor::CanSelectAll()
{
    return QueryCMDEnabled(cmdSelectAll);
}

void TFrameEditor::SelectAll()
{
    if (fDoc == Doc::Editor && fBridge->IsReady())
        ExecScript(QStringLiteral("selectAll()"));
    else if (fPage)
        fPage->triggerAction(QWebEnginePage::SelectAll);
}

void TFrameEditor::Delete()
{
    if (!fEditing || !fEditModeSuccess)
        return;
    // A caret alone loses the character after it, as the Delete key does;
    // nothing changed is nothing to save.
    if (CallPage(QStringLiteral("deleteSelection"), {true}).toBool())
        MarkAsModified();
}

void TFrameEditor::InsertHtml(const QString& html)
{
    if (html.isEmpty() || !fEditing)
        return;
    ExecScriptEx(QStringLiteral("insertHtml"), {html});
    MarkAsModified();
}

void TFrameEditor::PasteHtml(const QString& html)
{
    if (html.isEmpty() || !fEditing)
        return;
    BeginUndoUnit();
    ExecScriptEx(QStringLiteral("pasteHtml"), {html});
    MarkAsModified();
}

void TFrameEditor::InsertDate()
{
    if (fEditing)
        InsertHtml(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm")));
}

void TFrameEditor::RemoveFormat()
{
    if (fEditing)
        ExecScript(QStringLiteral("removeFormat()"));
}

int TFrameEditor::GetWordCount()
{
    bool ok = false;
    const QVariant v = CallPage(QStringLiteral("getWordCount"), {}, &ok);
    return ok ? v.toInt() : 0;
}

bool TFrameEditor::ExecuteCommand(const QString& command, const QString& value)
{
    if (!fEditing || !fEditModeSuccess)
        return false;
    bool ok = false;
    const QVariant done = CallPage(QStringLiteral("execCommand"), {command, value.isNull() ? QVariant() : QVariant(value)}, &ok);
    if (ok && done.toBool())
        MarkAsModified();
    return ok && done.toBool();
}

bool TFrameEditor::QueryCommandState(const QString& command)
{
    bool ok = false;
    const QVariant v = CallPage(QStringLiteral("queryCommandState"), {command}, &ok);
    return ok && v.toBool();
}

bool TFrameEditor::IsCommandEnabled(const QString& command)
{
    // The browser answers these for a page's script only with clipboard
    // rights, which the page never gets (always false): answered as the
    // standard commands are.
    static const QList<std::pair<QString, int>> standard{
        {QStringLiteral("cut"), cmdCut},       {QStringLiteral("copy"), cmdCopy},
        {QStringLiteral("paste"), cmdPaste},   {QStringLiteral("delete"), cmdDelete},
        {QStringLiteral("selectall"), cmdSelectAll}};
    for (const auto& [name, id] : standard)
        if (command.compare(name, Qt::CaseInsensitive) == 0)
            return QueryCMDEnabled(id);
    bool ok = false;
    const QVariant v = CallPage(QStringLiteral("queryCommandEnabled"), {command}, &ok);
    return ok && v.toBool();
}

int TFrameEditor::GetBrowserScrollHeight()
{
    // The height the note's content takes, on the editing page as on a note
    // shown read-only (the tool bar's preview, whose page has no editor
    // script). The document's own scroll height never falls below the
    // window's, so a short note would keep whatever height it was given.
    static const QString script = QStringLiteral(
        "(function(){var n=document.getElementById('qx-editor')||document.body;if(!n)return 0;"
        "var r=document.createRange();r.selectNodeContents(n);var c=r.getBoundingClientRect();"
        "var s=getComputedStyle(n);var box=n.getBoundingClientRect();"
        "var bottom=(c.height>0||c.width>0)?c.bottom:box.top+(parseFloat(s.paddingTop)||0);"
        "var h=bottom+window.scrollY+(parseFloat(s.paddingBottom)||0);"
        "if(n===document.body)h+=parseFloat(s.marginBottom)||0;"
        "return Math.ceil(h);})()");
    bool ok = false;
    const QVariant v = runAndWait(script, &ok, 10000, true);
    return ok ? v.toInt() : 0;
}

bool TFrameEditor::GetEditorFocused() const
{
    return (fWB && fWB->hasFocus()) || (fFocusProxy && fFocusProxy->hasFocus());
}

void TFrameEditor::SetFocus()
{
    Browser()->setFocus();
    if (fEditModeSuccess) {
        ExecScript(QStringLiteral("focusEditor()"));
        return;
    }
    // A note on its way into the page (a new note, typed into at once): the
    // page focuses its text right after the content, in the order of the
    // calls, not after its load report has come back here; keys the user
    // types meanwhile would reach the page's body and be lost.
    if (fEditing && fDoc == Doc::Editor && fCurNote)
        ExecScript(QStringLiteral("focusEditor()"));
    fFocusOnce = true;
}

void TFrameEditor::markSearchWords(const QString& words)
{
    // On the editor page once the note is in, or on a note shown read-only
    // (the tool bar's preview) once it has loaded.
    const bool editorReady = fDoc == Doc::Editor && fBridge->IsReady() && fEditModeSuccess;
    if (!editorReady && !(fDoc == Doc::View && fViewLoaded))
        return;
    fPage->runJavaScript(SearchHighlightScript(words), QWebEngineScript::ApplicationWorld);
}

void TFrameEditor::SearchAndHighlight(const QString& words)
{
    markSearchWords(words.trimmed());
}

void TFrameEditor::RefreshHighlighters(const QString& words)
{
    const QString trimmed = words.trimmed();
    if (trimmed.isEmpty() || !fEditing || !fCurNote)
        return;
    fHighLightWord = trimmed;
    // A note just opened is marked once the page has taken it.
    if (!GetEditorFocused())
        markSearchWords(trimmed);
}

void TFrameEditor::RemoveHighlighters()
{
    markSearchWords(QString());
}

void TFrameEditor::ExecuteFind()
{
    Q_EMIT OnExecuteFind(this);
}

void TFrameEditor::openLink(const QString& url)
{
    OpenLinkExternally(QUrl(url));
}

} // namespace qx
