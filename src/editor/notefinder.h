#pragma once

// Finds a text in the note shown by a browser page and steps through the
// hits: every hit is painted, the current one in its own colour, and the
// page scrolls to it. The browser's own find does the work; hits inside
// hidden elements are not counted.

#include <QObject>
#include <QPointer>
#include <QString>

#include <QWebEnginePage>
class QWebEngineFindTextResult;

namespace qx {

enum class TSearchDirection { sdNext, sdPrevious };

class TNoteFinder : public QObject {
    Q_OBJECT
public:
    explicit TNoteFinder(QObject* parent = nullptr);
    ~TNoteFinder() override;

    // The page searched; the hits of the page before are removed.
    void InitializeDocument(QWebEnginePage* page);
    QWebEnginePage* Document() const { return fPage; }
    bool CaseSensitive() const { return fCaseSensitive; }
    void SetCaseSensitive(bool value) { fCaseSensitive = value; }

    // Paints every hit of the keywords and makes the first one current. An
    // empty text only removes the hits. The answer comes by resultChanged.
    void Find(const QString& keywords);
    // Moves to the next or previous hit, wrapping at either end. Nothing
    // happens without hits.
    void FindNext(TSearchDirection direction);
    void RemoveHighlights();
    void Reset() { RemoveHighlights(); }

    const QString& Keywords() const { return fKeywords; }
    int GetSearchResultCount() const { return fCount; }
    // The index of the current hit; -1 for none.
    int CurrentIndex() const { return fCurrent; }
    // Whether an answer of the browser is still outstanding.
    bool IsBusy() const { return fPendingSerial != fDoneSerial; }

Q_SIGNALS:
    // After every answer of the browser: the current hit (-1 for none) and
    // the number of hits.
    void resultChanged(int current, int count);

private:
    void search(bool backward);
    void onResult(unsigned serial, const QWebEngineFindTextResult& result);
    void searchWhenDrawn(unsigned serial, int pollsLeft);

    QPointer<QWebEnginePage> fPage;
    QString fKeywords;
    bool fCaseSensitive = false;
    int fCount = 0;
    int fCurrent = -1;
    unsigned fPendingSerial = 0;
    unsigned fDoneSerial = 0;
};

// The text of the find window's indicator: "0 / 0" without hits, else
// "current / count" counted from 1.
QString FindIndicatorText(int current, int count);
// The keyword history after Enter with the text: the text is appended unless
// it is empty or the history's first entry.
QStringList AddToFindHistory(const QStringList& history, const QString& text);

} // namespace qx
