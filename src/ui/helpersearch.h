#pragma once

// The search box behaviour: the search starts 350 ms after the last
// keystroke, Enter starts it at once after selecting the text, Esc empties
// the box; a clear button while there is a keyword and a busy indicator
// while a search runs.

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QAction;
class QLineEdit;

namespace qx {

class TBusyIndicator;

class TSearchTextBoxHelper : public QObject {
    Q_OBJECT
public:
    // Serves the box (which owns the helper).
    explicit TSearchTextBoxHelper(QLineEdit* textBox);

    bool HasSearchKeyword() const;
    bool IsSearching() const { return fIsSearching; }
    void SetIsSearching(bool value);
    void SetOnSearchStarted(std::function<void()> handler) { fOnSearchStarted = std::move(handler); }

    void UpdateSearchTextBoxState();
    // Empties the text, stops the timer and the indicator.
    void CleanUp();

    // The typing delay (350 ms).
    QTimer& DelayTimer() { return fDelayTimer; }
    QAction* ClearButton() const { return fClearButton; }
    TBusyIndicator* SearchIndicator() const { return fSearchIndicator; }
    // The box's hint text, shown while it is empty and without focus.
    void SetSearchHint(const QString& hint);

Q_SIGNALS:
    void SearchStarted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void textChanged();
    void placeIndicator();

    QPointer<QLineEdit> fTextBox;
    QTimer fDelayTimer;
    QString fSearchHint;
    TBusyIndicator* fSearchIndicator = nullptr;
    QAction* fClearButton = nullptr;
    bool fIsSearching = false;
    std::function<void()> fOnSearchStarted;
};

} // namespace qx
