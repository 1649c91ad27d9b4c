#pragma once

// The frame's line to its editor page: the "external" object the page calls
// back through (its calls come out here as Qt signals), and the frame's calls
// into the page. Calls made before the page's script answers are queued and
// run once it does; the few calls that must answer at once wait for the page
// in a local event loop, for a limited time.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <utility>

class QWebEnginePage;

namespace qx {

class TNoteEditorExternal;

class TEditorPageBridge : public QObject {
    Q_OBJECT
public:
    // Publishes the external object to the page's own script world.
    TEditorPageBridge(QWebEnginePage* page, QObject* parent);

    TNoteEditorExternal* External() const { return fExternal; }

    // The page's script answers: what was queued runs now, in order.
    void SetReady();
    // A new page is on its way: calls wait for its script again. dropQueued
    // also forgets what waits (the page that was to take it is gone).
    void SetNotReady(bool dropQueued = false);
    bool IsReady() const { return fReady; }

    // Runs the script once the page is ready; done (when given) gets its value.
    void RunQueued(const QString& script, std::function<void(const QVariant&)> done = {});
    // Runs the script now and waits at most limitMs for its value; ok tells
    // whether it came.
    QVariant RunAndWait(const QString& script, bool* ok, int limitMs);

    // A page function called with the values (passed as JSON); whatever it
    // raises is logged under its name.
    void CallLogged(const QString& method, const QVariantList& args);
    // The script of a call whose answer is {r: value} or {e: message}.
    static QString AnsweringCall(const QString& method, const QVariantList& args);
    // The value of such an answer; a raised error is logged and not answered.
    static QVariant AnswerOf(const QString& method, const QVariant& answer, bool* answered);
    static void LogPageError(const QString& method, const QVariant& error);

Q_SIGNALS:
    // The page's calls; the generation is the page's load number of the
    // note the call is about.
    void ContentChanged(int generation);
    void ContentLoaded(int generation);
    void DesignModeChanged();
    void PastedImagesNamed(int generation, const QStringList& sources);
    void ContentSnapshot(int generation, int keyCount, const QString& html, int changes);
    void LateContent(int generation, const QString& html);
    void PageReady();
    void LinkOpened(const QString& url);
    void ToolStateChanged(int generation, const QVariantMap& state);
    void LinkRequested(int generation);

private:
    QWebEnginePage* fPage;
    TNoteEditorExternal* fExternal;
    bool fReady = false;
    QList<std::pair<QString, std::function<void(const QVariant&)>>> fQueued;
};

} // namespace qx
