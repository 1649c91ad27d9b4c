#pragma once

// The browser view and page of an editor frame: they pass keys, drops and
// the context menu to the frame, and refuse every navigation but the frame's
// own pages. Links open in the desktop's browser only for http, https and
// mailto.

#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <functional>

namespace qx {

class TFrameEditor;

class TEditorPage : public QWebEnginePage {
    Q_OBJECT
public:
    TEditorPage(TFrameEditor* frame, QWebEngineProfile* profile);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;

private:
    TFrameEditor* fFrame;
};

class TEditorBrowser : public QWebEngineView {
    Q_OBJECT
public:
    explicit TEditorBrowser(TFrameEditor* frame);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    TFrameEditor* fFrame;
};

// Requests of a page for the file service: an attachment of the shown note
// whose data is here is served from its data file; any other goes out with
// the account's authorization. Requests for any other host are left as they
// are. localAttachment(url) names the shown note's attachment of that address
// whose data is here (empty: none); it is asked on the page's thread only.
class TFileServiceAuthorization : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT
public:
    TFileServiceAuthorization(std::function<QString(const QString& url)> localAttachment, QObject* parent);
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    std::function<QString(const QString&)> fLocalAttachment;
};

// The content policy of every page that shows a note's markup outside the
// editor page (the read-only view, the printed page): none of the note's
// scripts run and nothing but pictures loads from outside.
const QString& NoteContentPolicy();

// Ends the renderer process of a page that is busy and answers nothing (a
// note that keeps it laying out for minutes) and waits up to waitMs for the
// page to report it gone; the page's next load gets a fresh renderer.
// Nothing for a page without a renderer.
void EndBusyRenderer(QWebEnginePage* page, int waitMs = 5000);

// True for http, https and mailto addresses: the only ones handed to the desktop.
bool IsOpenableLink(const QUrl& url);
// Hands an openable link to the desktop (through the opener when one is set);
// false and logged for any other address.
bool OpenLinkExternally(const QUrl& url);
// Replaces the desktop for the links (null: the desktop again).
void SetExternalLinkOpener(std::function<void(const QUrl&)> opener);

} // namespace qx
