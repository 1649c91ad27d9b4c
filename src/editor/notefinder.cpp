#include "editor/notefinder.h"

#include <QStringList>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>

namespace qx {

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
    fConfirmNoHits = true;
    search(false);
}

void TNoteFinder::FindNext(TSearchDirection direction)
{
    if (!fPage || fKeywords.isEmpty() || fCount == 0)
        return;
    fConfirmNoHits = false;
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
    // The browser's first answer after a page changed can be "no hits" for
    // text the page shows (its count of a search it has not run yet looks
    // the same as none): a new search without hits is asked once more, as a
    // new search, before the window says there are none.
    if (result.numberOfMatches() == 0 && fConfirmNoHits && fPage) {
        fConfirmNoHits = false;
        fPage->findText(QString());
        search(false);
        return;
    }
    fConfirmNoHits = false;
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
