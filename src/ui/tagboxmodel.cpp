/*
 * Keeps a tag box's tags and its caret, the index among the tags where the typing area stands: 0
 * before the first tag, TagCount after the last. Key methods change both and report in TKeyResult
 * what the widget must do. Layout methods work from the button widths the widget measured.
 */
#include "tagboxmodel.h"

#include <algorithm>

namespace qx {

void TTagBoxModel::SetCaretTagIndex(int index)
{
    fCaret = std::clamp(index, 0, TagCount());
}

QStringList TTagBoxModel::ParseTags(const QString& text)
{
    QString normalized = text;
    // "a，B, ,b" gives a and B: the blank part is dropped, and b repeats B.
    normalized.replace(QChar(0xFF0C), QLatin1Char(','));
    QStringList out;
    for (const QString& part : normalized.split(QLatin1Char(','))) {
        const QString tag = part.trimmed();
        if (tag.isEmpty())
            continue;
        const bool seen = std::any_of(out.begin(), out.end(), [&](const QString& t) { return t.compare(tag, Qt::CaseInsensitive) == 0; });
        if (!seen)
            out.append(tag);
    }
    return out;
}

void TTagBoxModel::SetTags(const QString& joined)
{
    fTags = ParseTags(joined);
    fCaret = TagCount();
}

bool TTagBoxModel::holds(const QString& tag) const
{
    return std::any_of(fTags.begin(), fTags.end(), [&](const QString& t) { return t.compare(tag, Qt::CaseInsensitive) == 0; });
}

std::optional<int> TTagBoxModel::AddTag(const QString& text)
{
    const QString tag = text.trimmed();
    if (tag.isEmpty() || holds(tag))
        return std::nullopt;
    const int at = fCaret;
    // The caret steps past the new tag: tags a,b with caret 1 and text c give a,c,b with caret 2.
    fTags.insert(at, tag);
    ++fCaret;
    return at;
}

void TTagBoxModel::ClearTags()
{
    fTags.clear();
    fCaret = 0;
}

bool TTagBoxModel::RemoveTag(int index)
{
    if (index < 0 || index >= TagCount())
        return false;
    fTags.removeAt(index);
    if (index < fCaret)
        --fCaret;
    return true;
}

TTagBoxModel::TKeyResult TTagBoxModel::KeyEnter(const QString& text)
{
    TKeyResult r;
    // Enter is consumed even when no tag is added, so a blank or duplicate text stays in the edit.
    r.Consumed = true;
    if (AddTag(text)) {
        r.TagsChanged = true;
        r.TextTaken = true;
    }
    return r;
}

TTagBoxModel::TKeyResult TTagBoxModel::KeyLeft(const QString& text, int cursorPosition)
{
    TKeyResult r;
    if (cursorPosition != 0 || fCaret <= 0)
        return r;
    if (!text.isEmpty()) {
        if (AddTag(text)) {
            r.TagsChanged = true;
            r.TextTaken = true;
        }
    }
    // Tags a,b, caret 2, text c: c goes in at 2, and the caret goes to 3 and back to 2, between b
    // and c. A declined text stays, and the caret still moves.
    --fCaret;
    r.Consumed = true;
    return r;
}

TTagBoxModel::TKeyResult TTagBoxModel::KeyRight(const QString& text, int cursorPosition)
{
    TKeyResult r;
    if (!text.trimmed().isEmpty()) {
        // Text is taken only with the cursor at its end and a tag to the right; otherwise the edit
        // moves its own cursor. Text made only of blanks is never taken.
        if (cursorPosition >= text.size() && fCaret < TagCount()) {
            r.Consumed = true;
            if (AddTag(text)) {
                r.TagsChanged = true;
                r.TextTaken = true;
            }
        }
        return r;
    }
    if (text.isEmpty()) {
        r.Consumed = true;
        if (fCaret < TagCount())
            ++fCaret;
    }
    return r;
}

TTagBoxModel::TKeyResult TTagBoxModel::KeyBackspace(const QString& text)
{
    TKeyResult r;
    if (!text.isEmpty() || fCaret <= 0)
        return r;
    fTags.removeAt(fCaret - 1);
    --fCaret;
    r.Consumed = true;
    r.TagsChanged = true;
    return r;
}

TTagBoxModel::TKeyResult TTagBoxModel::FocusLost(const QString& text)
{
    TKeyResult r;
    if (AddTag(text)) {
        r.TagsChanged = true;
        r.TextTaken = true;
    }
    return r;
}

int TTagBoxModel::TypingLeft(const QList<int>& widths) const
{
    // Widths 40,30 with caret 2 give 1 + 44 + 34 = 79.
    int left = fTags.isEmpty() ? 3 : 1;
    for (int i = 0; i < fCaret && i < widths.size(); ++i)
        left += widths[i] + 4;
    return left;
}

QList<int> TTagBoxModel::ButtonPositions(const QList<int>& widths, bool hasText, int textWidth) const
{
    QList<int> positions;
    int x = 0;
    for (int i = 0; i < widths.size(); ++i) {
        // Widths 40,30, caret 1 and text width 20 give positions 0 and 44 + 32 = 76.
        if (i == fCaret && hasText)
            x += textWidth + 12;
        positions.append(x);
        x += widths[i] + 4;
    }
    return positions;
}

int TTagBoxModel::CaretIndexAt(int x, const QList<int>& positions, const QList<int>& widths) const
{
    for (int i = 0; i < positions.size() && i < widths.size(); ++i) {
        // The first button whose right end plus 6 lies past x takes the caret after it.
        if (positions[i] + widths[i] + 6 > x)
            return i + 1;
    }
    return TagCount();
}

int TTagBoxModel::ScrollOffset(int typingLeft, int typingRight, int contentWidth, int boxWidth, int current)
{
    int offset = current;
    // Box 100, typing area 150..170, offset 0: the right end needs an offset of 70, and the left
    // end 150 is then still in view.
    if (typingRight - offset > boxWidth)
        offset = typingRight - boxWidth;
    if (typingLeft - offset < 0)
        offset = typingLeft;
    return std::clamp(offset, 0, std::max(0, contentWidth - boxWidth));
}

QStringList TTagBoxModel::Complete(const QString& prefix, const QStringList& known, int max) const
{
    QStringList out;
    const QString p = prefix.trimmed();
    if (p.isEmpty())
        return out;
    for (const QString& tag : known) {
        if (out.size() >= max)
            break;
        if (tag.startsWith(p, Qt::CaseInsensitive) && !holds(tag) && !out.contains(tag, Qt::CaseInsensitive))
            out.append(tag);
    }
    return out;
}

} // namespace qx
