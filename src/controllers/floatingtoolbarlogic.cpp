/*
 * Works out what the floating tool bar's pop-ups show and how big they are, without any widget. It
 * covers the store's recent notes, sorted and capped, and pop-up heights built from row counts and
 * fixed paddings. It also covers keyboard row cycling, the search pop-up's display flags, and the
 * preview rectangle beside an item. Apart from the note lists, which read the store, each function
 * computes only from its arguments.
 */
#include "controllers/floatingtoolbarlogic.h"

#include "model/comparers.h"
#include "model/notefilterlist.h"
#include "model/notestore.h"

#include <algorithm>

namespace qx {

std::vector<TNotePtr> ToolbarRecentNotesSorted(TNoteStore* store)
{
    if (!store)
        return {};
    std::vector<TNotePtr> notes = store->RecentNotes().GetNotes().ToVector();
    const auto& cmp = TQxComparers::NoteUpdatedDescComparer();
    // The comparer returns a negative value when a goes first; stable_sort keeps the store's order
    // among notes it ranks equal.
    std::stable_sort(notes.begin(), notes.end(), [&cmp](const TNotePtr& a, const TNotePtr& b) { return cmp(*a, *b) < 0; });
    return notes;
}

std::vector<TNotePtr> ToolbarRecentNotes(TNoteStore* store)
{
    std::vector<TNotePtr> notes = ToolbarRecentNotesSorted(store);
    if (notes.size() > static_cast<size_t>(ToolbarPopup::MaxNotes))
        notes.resize(ToolbarPopup::MaxNotes);
    return notes;
}

QString ToolbarNoteCaption(const TNote& note)
{
    const QString name = note.GetName();
    return name.isEmpty() ? QStringLiteral("无标题") : name;
}

int ApplicationsPopupHeight(int entries)
{
    if (entries <= 0)
        return ToolbarPopup::EmptyApplicationsHeight;
    // Three entries give 24 * 3 + 20 = 92.
    return ToolbarPopup::ApplicationItemHeight * entries + 20;
}

int RecentNotesPopupHeight(int notes, int openAllItemHeight)
{
    // The count is capped at 10 like the list itself: 14 notes with a 30-pixel item give 10 * 32 +
    // 30 + 20 = 370.
    return std::min(notes, ToolbarPopup::MaxNotes) * ToolbarPopup::NoteItemHeight + openAllItemHeight + 20;
}

int SearchPopupHeight(bool hasText, int results, int bottomItemHeight)
{
    if (!hasText)
        return ToolbarPopup::SearchBoxHeight + bottomItemHeight + 96 + 18;
    // No results reserve three rows: text, 0 results and a 30-pixel bottom item give 52 + 30 + 3 *
    // 32 + 18 = 196.
    const int rows = results <= 0 ? 3 : std::min(results, ToolbarPopup::MaxNotes);
    return ToolbarPopup::SearchBoxHeight + bottomItemHeight + rows * ToolbarPopup::NoteItemHeight + 18;
}

QRect KeepPopupInWorkArea(const QRect& popup, const QRect& workArea)
{
    QRect r = popup;
    // Only the right edge is checked. With the work area from 0 to 1920, a 300-wide pop-up at 1700
    // reaches 2000, so it moves to 1920 - 300 - 5 = 1615.
    if (r.left() + r.width() >= workArea.left() + workArea.width())
        r.moveLeft(workArea.left() + workArea.width() - r.width() - ToolbarPopup::RightMargin);
    return r;
}

int NextActiveRow(int current, int count, bool down)
{
    if (count <= 0)
        return -1;
    // Any out-of-range row, including -1, restarts at an end.
    if (current < 0 || current >= count)
        return down ? 0 : count - 1;
    if (down)
        return current + 1 >= count ? 0 : current + 1;
    return current - 1 < 0 ? count - 1 : current - 1;
}

TSearchPopupView SearchPopupView(const QString& text, int results, bool searching)
{
    TSearchPopupView v;
    const bool hasText = !text.isEmpty();
    // The background shows with no text or no results, and the not-found label appears only once
    // searching has finished. The bottom item shows exactly when there is text and at least one
    // result, yet its text is set whenever there is text.
    v.ShowBackground = !hasText || results == 0;
    v.ShowNotFoundLabel = v.ShowBackground && hasText && !searching;
    v.ShowBottomItem = !v.ShowBackground;
    if (hasText) {
        v.BottomItemText = searching || results > 0 ? QStringLiteral("显示所有搜索结果") : QStringLiteral("无相关结果");
        v.Rows = results <= 0 ? 0 : std::min(results, ToolbarPopup::MaxNotes);
    }
    return v;
}

QRect PreviewPlacement(const QRect& item, int paperTopPadding, int itemOffset, const QRect& workArea,
                       std::optional<int> pageHeight)
{
    // A 1920x1040 work area gives width 548 and height 693; a 300-pixel page gives 335, a
    // 100-pixel page 200.
    const int width = workArea.width() * 2 / 7;
    int height = workArea.height() * 2 / 3;
    if (pageHeight && *pageHeight < height)
        height = std::max(*pageHeight + 35, 200);
    const int top0 = item.top() - paperTopPadding - 30;
    int left = item.left() + item.width() + itemOffset;
    // When flipped, the preview's left is item.left() + 15 - width, so its right edge stands 15
    // pixels inside the item's left edge.
    if (left + width > workArea.left() + workArea.width())
        left = left + 15 - (item.width() + itemOffset) - width;
    int top = top0;
    // bottom() + 1 is one past the last row; an overflowing preview moves up to end 10 pixels
    // above it. The top isn't bounded.
    if (top + height > workArea.bottom() + 1)
        top = workArea.bottom() + 1 - height - 10;
    return QRect(left, top, width, height);
}

} // namespace qx
