#pragma once

// The keys on their way from the user to the editor page. The page gets
// keys from the browser on another channel than the frame's calls: a save
// first makes sure the page has taken every key handed to it (a mark sent
// behind them comes back), and keys typed while a note is still on its way
// into the page are held and handed over once it has loaded, in order.

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

class QKeyEvent;

namespace qx {

class TEditorInputBuffer {
public:
    // Asks the page for the value of a script; ok tells whether it answered.
    using TAsk = std::function<QVariant(const QString& script, bool* ok)>;

    explicit TEditorInputBuffer(TAsk ask) : fAsk(std::move(ask)) {}

    // A new page: nothing handed to it yet.
    void Reset();
    // The view's widget the keys go through (changes with the renderer).
    void SetTarget(QWidget* target) { fTarget = target; }

    // A key or input-method event goes on to the page (composing: the input
    // method still holds text it has not committed).
    void Sent(bool composing = false)
    {
        ++fSent;
        fComposing = composing;
    }
    bool Composing() const { return fComposing; }
    // Held until the note has loaded.
    void Hold(const QEvent* event);
    bool HasHeld() const { return !fHeld.empty(); }
    // Hands the held events to the target, in order.
    void Replay();
    // Forgets the held events with a warning (%1: how many).
    void DropHeld(const QString& message);
    // The number of the last mark sent (the page drops keys that reach it
    // ahead of this mark once it has a new note).
    int MarksSent() const { return fMarksSent; }
    static bool IsKeyMark(const QKeyEvent* event);
    // Puts a mark behind the keys handed since the last one, without waiting
    // for it; the number of the last mark sent.
    int MarkKeys();
    // The page told how many marks it has taken (with any answer of its).
    void MarksTaken(int seen) { fSeen = std::max(fSeen, seen); }
    // No key handed to the page is still on its way (or waited for in vain).
    bool KeysTaken() const { return fSent == fMarked && fSeen >= fMarksSent; }
    // Waits (at most a short while) until the page has taken the keys handed
    // to it; false when the page does not answer.
    bool WaitForKeys();
    // The same, through a read of the page that also tells the marks it had
    // taken (and reads nothing before the last mark sent): one question when
    // the keys were in by then.
    using TRead = std::function<int(bool* ok)>;
    bool ReadAfterKeys(const TRead& read);

private:
    int sendKeyMark();
    bool waitForMark(int mark, const TRead& ask);

    TAsk fAsk;
    QPointer<QWidget> fTarget;
    // Events handed to the page, how many of them a mark follows, and the
    // marks sent.
    int fSent = 0;
    int fMarked = 0;
    int fMarksSent = 0;
    // The marks the page has told it took, or that were waited for in vain.
    int fSeen = 0;
    bool fComposing = false;
    std::vector<std::unique_ptr<QEvent>> fHeld;
};

} // namespace qx
