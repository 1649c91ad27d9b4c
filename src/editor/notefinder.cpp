#include "editor/notefinder.h"

#include <QStringList>
#include <QTimer>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace qx {

namespace {
// How often, and at most how many times, the page is asked whether it has
// drawn; the limit only guards a page that never draws.
constexpr int kDrawnPollMs = 10;
constexpr int kDrawnPolls = 100;
} // namespace

TNoteFinder::TNoteFinder(QObject* parent) : QObject(parent) {}

TNoteFinder::~TNoteFinder()
{
    if (fPage && !fKeywords.isEmpty())
        fPage->findText(QString());
}

void TNoteFinder::InitializeDocument(QWebEnginePage* page)
{
    if (fPage != page)
        RemoveHighlights();
    fPage = page;
}

void TNoteFinder::Find(const QString& keywords)
{
    RemoveHighlights();
    fKeywords = keywords;
    if (!fPage || keywords.isEmpty()) {
        Q_EMIT resultChanged(fCurrent, fCount);
        return;
    }
    // The browser searches the page as last drawn: right after the page
    // changed (a note just shown) it can answer "no hits" for text the page
    // holds. A new search waits until the page has drawn two frames.
    const unsigned waiting = ++fPendingSerial;
    fPage->runJavaScript(QStringLiteral("window.qxFindDrawn=false;requestAnimationFrame(function(){"
                                        "requestAnimationFrame(function(){window.qxFindDrawn=true;});});"),
                         QWebEngineScript::ApplicationWorld);
    searchWhenDrawn(waiting, kDrawnPolls);
}

void TNoteFinder::searchWhenDrawn(unsigned serial, int pollsLeft)
{
    QPointer<TNoteFinder> self(this);
    fPage->runJavaScript(QStringLiteral("window.qxFindDrawn===true"), QWebEngineScript::ApplicationWorld,
                         [self, serial, pollsLeft](const QVariant& drawn) {
                             if (!self || !self->fPage || serial != self->fPendingSerial || self->fDoneSerial == serial)
                                 return;
                             // A page that runs no script answers nothing, and
                             // a hidden one draws nothing: both are searched
                             // without waiting longer.
                             if (drawn.typeId() == QMetaType::Bool && !drawn.toBool() && pollsLeft > 0) {
                                 QTimer::singleShot(kDrawnPollMs, self, [self, serial, pollsLeft] {
                                     if (self && self->fPage && serial == self->fPendingSerial && self->fDoneSerial != serial)
                                         self->searchWhenDrawn(serial, pollsLeft - 1);
                                 });
                                 return;
                             }
                             self->search(false);
                         });
}

void TNoteFinder::FindNext(TSearchDirection direction)
{
    if (!fPage || fKeywords.isEmpty() || fCount == 0)
        return;
    search(direction == TSearchDirection::sdPrevious);
}

void TNoteFinder::RemoveHighlights()
{
    fCount = 0;
    fCurrent = -1;
    // Answers still on their way belong to the search that ends here.
    fDoneSerial = fPendingSerial;
    if (fPage)
        fPage->findText(QString());
}

void TNoteFinder::search(bool backward)
{
    QWebEnginePage::FindFlags flags;
    if (backward)
        flags |= QWebEnginePage::FindBackward;
    if (fCaseSensitive)
        flags |= QWebEnginePage::FindCaseSensitively;
    const unsigned serial = ++fPendingSerial;
    QPointer<TNoteFinder> self(this);
    fPage->findText(fKeywords, flags, [self, serial](const QWebEngineFindTextResult& result) {
        if (self)
            self->onResult(serial, result);
    });
}

void TNoteFinder::onResult(unsigned serial, const QWebEngineFindTextResult& result)
{
    // Only the answer to the last request counts; earlier ones are stale.
    if (serial != fPendingSerial || fDoneSerial == fPendingSerial)
        return;
    fDoneSerial = serial;
    fCount = result.numberOfMatches();
    fCurrent = fCount > 0 ? result.activeMatch() - 1 : -1;
    Q_EMIT resultChanged(fCurrent, fCount);
}

QString FindIndicatorText(int current, int count)
{
    if (count <= 0)
        return QStringLiteral("0 / 0");
    return QStringLiteral("%1 / %2").arg(current + 1).arg(count);
}

QStringList AddToFindHistory(const QStringList& history, const QString& text)
{
    if (text.isEmpty() || (!history.isEmpty() && history.first() == text))
        return history;
    QStringList out = history;
    out.append(text);
    return out;
}

} // namespace qx
