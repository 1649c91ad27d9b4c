#include "editor/editorinputbuffer.h"

#include "core/logging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>

namespace qx {

namespace {

// How long a save waits for the page to catch up with the keys it was handed.
constexpr int kKeyCatchUpMs = 2000;
// The mark put behind the keys handed to the page: a key no keyboard sends
// with all three modifiers.
constexpr int kKeyMark = Qt::Key_F24;
constexpr Qt::KeyboardModifiers kKeyMarkModifiers{Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier};

} // namespace

void TEditorInputBuffer::Reset()
{
    fSent = 0;
    fMarked = 0;
    fMarksSent = 0;
    fSeen = 0;
}

void TEditorInputBuffer::Hold(const QEvent* event)
{
    fHeld.emplace_back(event->clone());
}

void TEditorInputBuffer::Replay()
{
    std::vector<std::unique_ptr<QEvent>> held = std::exchange(fHeld, {});
    if (held.empty())
        return;
    if (!fTarget) {
        AppLog(LogLevel::Warn, QStringLiteral("%1 key(s) typed while a note loaded were dropped: the editor has no view.")
                                   .arg(held.size()));
        return;
    }
    // Through the frame's filter again: counted for the marks and the saves
    // like keys typed now.
    for (const std::unique_ptr<QEvent>& e : held)
        QCoreApplication::sendEvent(fTarget, e.get());
}

void TEditorInputBuffer::DropHeld(const QString& message)
{
    if (fHeld.empty())
        return;
    AppLog(LogLevel::Warn, message.arg(fHeld.size()));
    fHeld.clear();
}

bool TEditorInputBuffer::IsKeyMark(const QKeyEvent* event)
{
    return event->key() == kKeyMark && (event->modifiers() & kKeyMarkModifiers) == kKeyMarkModifiers;
}

int TEditorInputBuffer::sendKeyMark()
{
    if (!fTarget)
        return fMarksSent;
    QKeyEvent press(QEvent::KeyPress, kKeyMark, kKeyMarkModifiers);
    QKeyEvent release(QEvent::KeyRelease, kKeyMark, kKeyMarkModifiers);
    QCoreApplication::sendEvent(fTarget, &press);
    QCoreApplication::sendEvent(fTarget, &release);
    return ++fMarksSent;
}

int TEditorInputBuffer::MarkKeys()
{
    // The keys travel to the page in order, on another channel than its
    // answers: a mark sent behind them has arrived once the page has taken
    // every one of them, however the page counts keys.
    if (fSent != fMarked) {
        sendKeyMark();
        fMarked = fSent;
    }
    return fMarksSent;
}

bool TEditorInputBuffer::WaitForKeys()
{
    const int mark = MarkKeys();
    if (fSeen >= mark)
        return true;
    return waitForMark(mark, [this](bool* ok) { return fAsk(QStringLiteral("qxMarks()"), ok).toInt(); });
}

bool TEditorInputBuffer::ReadAfterKeys(const TRead& read)
{
    return waitForMark(MarkKeys(), read);
}

bool TEditorInputBuffer::waitForMark(int mark, const TRead& ask)
{
    QElapsedTimer waited;
    waited.start();
    for (int asked = 0;; ++asked) {
        bool ok = false;
        const int seen = ask(&ok);
        if (!ok)
            return false;
        MarksTaken(seen);
        // Given up on before: not waited for again.
        if (fSeen >= mark)
            return true;
        if (waited.elapsed() > kKeyCatchUpMs) {
            // The page answers but the keys have not come: the next note
            // loaded tells the page this mark, and the page drops whatever
            // reaches it ahead of the mark rather than put it into that note.
            AppLog(LogLevel::Warn, QStringLiteral("Keys handed to the editor had not reached it when it moved on."));
            // Not waited for again by every later save.
            MarksTaken(mark);
            return true;
        }
        // A mark sent right before the question is mostly just behind it:
        // asked again at once, then with pauses.
        if (asked == 0)
            continue;
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

} // namespace qx
