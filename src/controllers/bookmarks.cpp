/*
 * Loads the bookmark entries from the settings file into the process-wide manager. It then turns
 * them into bar buttons, using only entries whose note or category the store holds and that are
 * not in the trash. Buttons are laid out from the left with a fixed step.
 */
#include "controllers/bookmarks.h"

#include "model/notestore.h"
#include "model/settingsinifile.h"

namespace qx {

void TQxNoteBookMarkMgr::InitLoad(TSettingsIniFile& ini)
{
    // Cleared first, so loading again replaces the entries instead of adding to them.
    Clear();
    const int count = ini.ReadInteger(QStringLiteral("Bookmarks"), QStringLiteral("count"), 0);
    // Sections are numbered from 1. A count of 2 reads `Bookmark1` and `Bookmark2`, and a missing
    // or zero count reads none.
    for (int n = 1; n <= count; ++n) {
        const QString section = QStringLiteral("Bookmark") + QString::number(n);
        TQxNoteBookMark mark;
        mark.BookMarkType = ini.ReadInteger(section, QStringLiteral("type"), 0);
        mark.BookMarkID = ini.ReadInteger(section, QStringLiteral("id"), 0);
        fList.push_back(mark);
    }
}

TQxNoteBookMarkMgr& GetBookMarkMgr()
{
    // One manager per process, created on the first call.
    static TQxNoteBookMarkMgr manager;
    return manager;
}

std::vector<TBookmarkButton> BookmarkButtons(const TQxNoteBookMarkMgr& marks, TNoteStore& store)
{
    std::vector<TBookmarkButton> buttons;
    int x = 2;
    for (int i = 0; i < marks.BookMarkCount(); ++i) {
        const TQxNoteBookMark& mark = marks.GetBookMark(i);
        QString name;
        bool found = false;
        // Entries of any other type find nothing and get no button.
        if (mark.BookMarkType == TQxNoteBookMark::NoteBookmark) {
            if (const TNotePtr note = store.FindNote(mark.BookMarkID); note && !note->GetIsDeleted()) {
                name = note->GetName();
                found = true;
            }
        } else if (mark.BookMarkType == TQxNoteBookMark::CategoryBookmark) {
            if (const TCategoryPtr category = store.FindCategory(mark.BookMarkID);
                category && !category->GetIsDeleted()) {
                name = category->GetName();
                found = true;
            }
        }
        // A skipped entry leaves no gap, because `x` is not advanced.
        if (!found)
            continue;
        buttons.push_back(TBookmarkButton{name, x});
        // Each step is 110 pixels, so the buttons start at 2, 112, 222 and so on.
        x += TBookmarkButton::Width + 10;
    }
    return buttons;
}

} // namespace qx
