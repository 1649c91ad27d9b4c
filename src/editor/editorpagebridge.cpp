/*
 * Connects the frame to its web page in two directions. It publishes a TNoteEditorExternal object
 * over a QWebChannel and re-emits its callbacks as Qt signals, and it runs scripts in the page's
 * ApplicationWorld. Scripts are either queued until SetReady or run at once while a local event
 * loop waits for a limited time. The helpers build call text from QVariant arguments encoded as
 * JSON, and wrap the call in try/catch so that an error thrown in the page comes back as a value
 * that can be logged.
 */
#include "editor/editorpagebridge.h"

#include "core/logging.h"
#include "editor/noteeditorexternal.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <memory>

namespace qx {

namespace {

// A JavaScript literal of the value (strings escaped as JSON).
QString jsValue(const QVariant& v)
{
    // A JSON document can only hold an array or an object, so the value is wrapped in a
    // one-element array and the brackets are cut off: 5 gives "[5]" and then "5".
    const QJsonArray a{QJsonValue::fromVariant(v)};
    const QByteArray json = QJsonDocument(a).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QString jsCall(const QString& method, const QVariantList& args)
{
    QString s = method + QLatin1Char('(');
    // For example, jsCall("f", {1, "x"}) gives f(1,"x").
    for (int i = 0; i < args.size(); ++i) {
        if (i)
            s += QLatin1Char(',');
        s += jsValue(args[i]);
    }
    return s + QLatin1Char(')');
}

// A call of a page function that answers null, or the message of the error
// it raised.
QString guardedCall(const QString& method, const QVariantList& args)
{
    // A successful call yields null, which LogPageError skips; throwing Error('x') yields "x".
    return QStringLiteral("(function(){try{") + jsCall(method, args)
           + QStringLiteral(";return null;}catch(e){return String(e&&e.message!==undefined?e.message:e);}})()");
}

} // namespace

TEditorPageBridge::TEditorPageBridge(QWebEnginePage* page, QObject* parent)
    : QObject(parent), fPage(page), fExternal(new TNoteEditorExternal(this))
{
    auto* channel = new QWebChannel(this);
    channel->registerObject(QStringLiteral("external"), fExternal);
    // Registered in ApplicationWorld, the world every script here runs in, so the page's script
    // there can reach external.
    fPage->setWebChannel(channel, QWebEngineScript::ApplicationWorld);

    fExternal->OnContentChange = [this](int g) { Q_EMIT ContentChanged(g); };
    fExternal->OnContentLoaded = [this](int g) { Q_EMIT ContentLoaded(g); };
    fExternal->OnDesignModeChange = [this]() { Q_EMIT DesignModeChanged(); };
    fExternal->OnPasteImagePathReplace = [this](int g, const QStringList& s) { Q_EMIT PastedImagesNamed(g, s); };
    // The browser's cache belongs to the browser here: nothing to look up.
    fExternal->OnSaveImage = [](const QString&) {};
    fExternal->OnContentSnapshot = [this](int g, int k, const QString& h, int c) { Q_EMIT ContentSnapshot(g, k, h, c); };
    fExternal->OnLateContent = [this](int g, const QString& h) { Q_EMIT LateContent(g, h); };
    fExternal->OnLateKeysDropped = [](int count) {
        AppLog(LogLevel::Warn, QStringLiteral("%1 key(s) typed into a note the editor had left were dropped.").arg(count));
    };
    fExternal->OnPageReady = [this]() { Q_EMIT PageReady(); };
    fExternal->OnOpenLink = [this](const QString& url) { Q_EMIT LinkOpened(url); };
    fExternal->OnToolStateChanged = [this](int g, const QVariantMap& state) { Q_EMIT ToolStateChanged(g, state); };
    fExternal->OnLinkRequested = [this](int g) { Q_EMIT LinkRequested(g); };
}

void TEditorPageBridge::SetReady()
{
    fReady = true;
    // fQueued is swapped out empty before running, and the scripts are started in the order they
    // were queued.
    const auto queued = std::exchange(fQueued, {});
    for (const auto& [script, done] : queued) {
        if (done)
            fPage->runJavaScript(script, QWebEngineScript::ApplicationWorld, done);
        else
            fPage->runJavaScript(script, QWebEngineScript::ApplicationWorld);
    }
}

void TEditorPageBridge::SetNotReady(bool dropQueued)
{
    fReady = false;
    // Without dropQueued, waiting scripts stay queued for the next SetReady.
    if (dropQueued)
        fQueued.clear();
}

void TEditorPageBridge::RunQueued(const QString& script, std::function<void(const QVariant&)> done)
{
    // While not ready, the script and its callback wait in fQueued in call order.
    if (!fReady)
        fQueued.append({script, std::move(done)});
    else if (done)
        fPage->runJavaScript(script, QWebEngineScript::ApplicationWorld, done);
    else
        fPage->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

QVariant TEditorPageBridge::RunAndWait(const QString& script, bool* ok, int limitMs)
{
    struct State {
        QEventLoop loop;
        QVariant result;
        bool done = false;
        bool waiting = true;
    };
    // The shared state outlives this call for the callback's sake. Once waiting is false, an
    // answer that arrives after a timeout is ignored.
    auto state = std::make_shared<State>();
    fPage->runJavaScript(script, QWebEngineScript::ApplicationWorld, [state](const QVariant& v) {
        if (!state->waiting)
            return;
        state->result = v;
        state->done = true;
        state->loop.quit();
    });
    if (!state->done) {
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, &state->loop, &QEventLoop::quit);
        guard.start(limitMs);
        // User input is held back while waiting, but other events still run, including the page's
        // answer and the guard timer.
        state->loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    state->waiting = false;
    // ok is false on a timeout, and the result is then an invalid QVariant.
    if (ok)
        *ok = state->done;
    return state->result;
}

void TEditorPageBridge::CallLogged(const QString& method, const QVariantList& args)
{
    RunQueued(guardedCall(method, args), [method](const QVariant& error) { LogPageError(method, error); });
}

QString TEditorPageBridge::AnsweringCall(const QString& method, const QVariantList& args)
{
    // For example, AnsweringCall("getNoteContent", {}) builds a script answering {r: content} or
    // {e: message}.
    return QStringLiteral("(function(){try{return {r:") + jsCall(method, args)
           + QStringLiteral("};}catch(e){return {e:String(e&&e.message!==undefined?e.message:e)};}})()");
}

QVariant TEditorPageBridge::AnswerOf(const QString& method, const QVariant& answer, bool* answered)
{
    const QVariantMap map = answer.toMap();
    // answered must be non-null and comes in true when an answer arrived. An error clears it, and
    // r is then missing, so the result is invalid.
    if (*answered && map.contains(QStringLiteral("e"))) {
        LogPageError(method, map.value(QStringLiteral("e")));
        *answered = false;
    }
    return map.value(QStringLiteral("r"));
}

void TEditorPageBridge::LogPageError(const QString& method, const QVariant& error)
{
    // Invalid or null values mean no error was raised and nothing is logged.
    if (error.isValid() && !error.isNull())
        AppLog(LogLevel::Error, QStringLiteral("TFrameEditor.ExecScriptEx:") + method + QStringLiteral(" error:")
                                    + error.toString());
}

} // namespace qx
