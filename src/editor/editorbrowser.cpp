/*
 * Implements the editor frame's web page and view, the interceptor for file-service requests, and
 * helpers for links and stuck renderers. TEditorPage installs a TFileServiceAuthorization whose
 * lookup calls back into the frame, so a request can be answered from the shown note before it
 * goes out with the account token. The page's navigation and new-window hooks both lead to
 * OpenLinkExternally. That function checks IsOpenableLink, then uses the process-wide opener set
 * through SetExternalLinkOpener, or the desktop service when none is set.
 */
#include "editor/editorbrowser.h"

#include "core/logging.h"
#include "editor/editormenus.h"
#include "editor/frameeditor.h"
#include "model/models.h"
#include "sync/clientstrings.h"
#include "sync/urls.h"

#include <QContextMenuEvent>
#include <QEventLoop>
#include <QTimer>
#include <QThread>
#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>

#include <csignal>

namespace qx {

const QString& NoteContentPolicy()
{
    // Built once on first call and returned by reference, so callers may keep the reference.
    // Pictures may come from the program's own scheme, the web and inline data; scripts,
    // connections, frames, workers and form posts are refused.
    static const QString policy = QStringLiteral(
        "default-src 'none'; script-src 'none'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' quexa: http: https: data:; media-src 'self' quexa:; font-src 'self' data:; "
        "connect-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; "
        "manifest-src 'none'; base-uri 'none'; form-action 'none'");
    return policy;
}

bool IsOpenableLink(const QUrl& url)
{
    // The scheme compare ignores case, so an "HTTPS" link passes as well. An invalid URL fails
    // whatever its scheme.
    const QString scheme = url.scheme().toLower();
    return url.isValid()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"));
}

namespace {
std::function<void(const QUrl&)>& linkOpener()
{
    // Function-local static, so the opener exists on first use whatever the order of static setup;
    // an empty function means the desktop is used.
    static std::function<void(const QUrl&)> opener;
    return opener;
}
} // namespace

void SetExternalLinkOpener(std::function<void(const QUrl&)> opener)
{
    linkOpener() = std::move(opener);
}

void EndBusyRenderer(QWebEnginePage* page, int waitMs)
{
    // A null page, or one whose renderer has no process yet (pid 0), returns at once without
    // waiting.
    const qint64 pid = page ? page->renderProcessPid() : 0;
    if (pid <= 0)
        return;
    QEventLoop loop;
    // Connected before the kill, so a termination reported at once is not missed; the loop ends on
    // this signal or on the timer, whichever comes first.
    const auto ended = QObject::connect(page, &QWebEnginePage::renderProcessTerminated, &loop, [&loop] { loop.quit(); });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(waitMs);
    // The renderer is a process of the browser engine that this program
    // started; it is busy and answers nothing, so it is ended outright.
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The lambda holds the loop by reference; the connection is dropped here, before the loop goes
    // out of scope.
    QObject::disconnect(ended);
}

bool OpenLinkExternally(const QUrl& url)
{
    if (!IsOpenableLink(url)) {
        // Only the first 32 characters of the scheme are logged, and never the address itself.
        AppLog(LogLevel::Warn, QStringLiteral("Refused to open a link of scheme \"%1\"").arg(url.scheme().left(32)));
        return false;
    }
    // When an opener is set, the desktop service is not called. True is returned either way,
    // because only the scheme was checked.
    if (linkOpener())
        linkOpener()(url);
    else
        QDesktopServices::openUrl(url);
    return true;
}

TEditorPage::TEditorPage(TFrameEditor* frame, QWebEngineProfile* profile) : QWebEnginePage(profile, frame), fFrame(frame)
{
    // The interceptor is parented to this page and is deleted with it. Its lookup calls the frame,
    // which is also the page's parent.
    setUrlRequestInterceptor(new TFileServiceAuthorization(
        [frame](const QString& url) { return frame->LocalAttachmentForUrl(url); }, this));
    // A link that asks for a new window opens in the desktop's browser, when
    // it may at all.
    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        // Requests that the user did not start are ignored. No new window is ever created here.
        if (request.isUserInitiated())
            OpenLinkExternally(request.requestedUrl());
    });
}

bool TEditorPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // The frame's own pages, loaded by the frame itself.
    if (isMainFrame && url.scheme() == QLatin1String("quexa") && url.host() == fFrame->SiteName()
        && (type == NavigationTypeTyped || type == NavigationTypeReload || type == NavigationTypeOther))
        return true;
    // A main-frame link click goes to the desktop while the page stays where it is. The same click
    // inside a subframe, or any other refused request, is only logged.
    if (isMainFrame && type == NavigationTypeLinkClicked)
        OpenLinkExternally(url);
    else
        AppLog(LogLevel::Info, QStringLiteral("Editor refused a navigation of scheme ") + url.scheme().left(32));
    return false;
}

void TEditorPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                           const QString& sourceID)
{
    // Only error-level messages are kept, and they are logged at debug level.
    if (level == ErrorMessageLevel)
        AppLog(LogLevel::Debug, QStringLiteral("Editor page: %1 (%2:%3)").arg(message, sourceID).arg(lineNumber));
}

TEditorBrowser::TEditorBrowser(TFrameEditor* frame) : QWebEngineView(frame), fFrame(frame)
{
    setAcceptDrops(true);
}

void TEditorBrowser::contextMenuEvent(QContextMenuEvent* event)
{
    // The engine's own context menu is never shown. The frame's menu opens at the cursor's screen
    // position, and the event is accepted so it stops here.
    fFrame->fMenus->PopupAt(event->globalPos());
    event->accept();
}

TFileServiceAuthorization::TFileServiceAuthorization(std::function<QString(const QString&)> localAttachment,
                                                     QObject* parent)
    : QWebEngineUrlRequestInterceptor(parent), fLocalAttachment(std::move(localAttachment))
{
}

void TFileServiceAuthorization::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    const QString prefix = FileServiceUrlPrefix();
    const QString url = info.requestUrl().toString();
    // All three checks must pass before anything changes. A request to another origin keeps its
    // headers, so the token is added only for the file service.
    if (prefix.isEmpty() || !TUrls::SameOrigin(url, prefix) || !TUrls::IsFileServiceUrl(url))
        return;
    // The note's own copy first (the note is only touched on its thread).
    if (fLocalAttachment && QThread::currentThread() == thread()) {
        const QString name = fLocalAttachment(url);
        if (!name.isEmpty()) {
            // The whole name is percent-encoded, so a name containing '/', '#' or '?' stays one
            // path component after the local prefix.
            info.redirect(QUrl(LocalAttachmentUrlPrefix + QString::fromUtf8(QUrl::toPercentEncoding(name))));
            return;
        }
    }
    const QString token = CurrentAuthToken();
    // With no token, the request goes out unchanged instead of carrying an empty header.
    if (!token.isEmpty())
        info.setHttpHeader(QByteArrayLiteral("auth"), token.toUtf8());
}

} // namespace qx
