#pragma once

// The bookmarks of the bookmark bar, kept in the per-user settings:
// "Bookmarks"/"count" entries, each "Bookmark<n>"/"type" (1 note, 2
// category) and "Bookmark<n>"/"id".

#include <QString>

#include <cstdint>
#include <vector>

namespace qx {

class TSettingsIniFile;
class TNoteStore;

struct TQxNoteBookMark {
    static constexpr int NoteBookmark = 1;
    static constexpr int CategoryBookmark = 2;
    std::int32_t BookMarkID = 0;
    std::int32_t BookMarkType = 0;
};

class TQxNoteBookMarkMgr {
public:
    void Clear() { fList.clear(); }
    // Reads the entries (a missing key reads as 0; entries of other types stay).
    void InitLoad(TSettingsIniFile& ini);
    int BookMarkCount() const { return static_cast<int>(fList.size()); }
    const TQxNoteBookMark& GetBookMark(int index) const { return fList.at(static_cast<size_t>(index)); }
    void AddBookMark(const TQxNoteBookMark& mark) { fList.push_back(mark); }

private:
    std::vector<TQxNoteBookMark> fList;
};

TQxNoteBookMarkMgr& GetBookMarkMgr();

// One button of the bar.
struct TBookmarkButton {
    QString Text;
    int X = 0;
    static constexpr int Y = 1;
    static constexpr int Width = 100;
    static constexpr int Height = 22;
};

// The buttons for the entries whose note or category the store holds, left
// to right from x 2, 10 pixels apart.
std::vector<TBookmarkButton> BookmarkButtons(const TQxNoteBookMarkMgr& marks, TNoteStore& store);

} // namespace qx
