#pragma once

// The rules behind the floating tool bar's pop-ups that need no window: which
// recent notes it lists, how tall each pop-up is, how the keys walk the
// search results, where the note preview stands.

#include "model/models.h"

#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace qx {

class TNoteStore;

namespace ToolbarPopup {
constexpr int MaxNotes = 10;         // recent notes and search results shown
constexpr int NoteItemHeight = 32;
constexpr int ApplicationItemHeight = 24;
constexpr int SearchBoxHeight = 52;  // the search box area
constexpr int EmptyApplicationsHeight = 44;
// Kept between a pop-up and the right edge of the work area.
constexpr int RightMargin = 5;
} // namespace ToolbarPopup

// The store's recent notes, newest update first.
std::vector<TNotePtr> ToolbarRecentNotesSorted(TNoteStore* store);
// The same, at most ToolbarPopup::MaxNotes.
std::vector<TNotePtr> ToolbarRecentNotes(TNoteStore* store);

// A note's menu text: its name, "无标题" when it has none.
QString ToolbarNoteCaption(const TNote& note);

// 44 for an empty list, else 24 per entry + 20.
int ApplicationsPopupHeight(int entries);
// Note rows + the "浏览所有笔记" item + 20.
int RecentNotesPopupHeight(int notes, int openAllItemHeight);
// Without text: the box, the bottom item and 96 + 18; with text: the box,
// the bottom item, a row per result (at most 10, 3 rows when none) + 18.
int SearchPopupHeight(bool hasText, int results, int bottomItemHeight);

// A pop-up whose right edge reaches the work area's right edge moves left to
// end 5 pixels before it.
QRect KeepPopupInWorkArea(const QRect& popup, const QRect& workArea);

// The next active row of a list of `count` rows when Up or Down is pressed,
// wrapping at both ends; from no row (-1) Down goes to the first and Up to
// the last. -1 for an empty list.
int NextActiveRow(int current, int count, bool down);

// The texts of the search pop-up for its state.
struct TSearchPopupView {
    bool ShowBackground = false;  // the "没有搜索到相关文档" area
    bool ShowNotFoundLabel = false;
    bool ShowBottomItem = false;  // "显示所有搜索结果" / "无相关结果"
    QString BottomItemText;
    int Rows = 0;                 // result rows shown
};
TSearchPopupView SearchPopupView(const QString& text, int results, bool searching);

// Where the note preview stands beside the active item (screen rectangles):
// width 2/7 of the work area, height 2/3 of it or the page's height + 35 (at
// least 200) when that is smaller; right of the item, or left of it when it
// would pass the work area's right edge; never below the work area.
// pageHeight: the previewed page's scroll height (none: not known).
QRect PreviewPlacement(const QRect& item, int paperTopPadding, int itemOffset, const QRect& workArea,
                       std::optional<int> pageHeight);

} // namespace qx
