#pragma once

// The rows of the note list, built from the manager's groups, and the texts
// the rows show. Widget-free, so the row rules are tested without a display.

#include "notelistmanager.h"

#include <QString>

#include <memory>
#include <vector>

namespace qx {

enum TNoteListRowType : quint32 { nlrGroup = 0, nlrNote = 1 };

// Row heights and style names.
constexpr int kNoteListGroupRowHeight = 20;
constexpr int kNoteListNoteRowHeight = 60;
constexpr int kNoteListSummaryRowHeight = 80;
extern const QString kGroupRowStyle;         // "ListboxItemGroupStyle"
extern const QString kNoteRowStyle;          // "ListBoxItem1Style1"
extern const QString kSearchResultRowStyle;  // "NoteSearchResultListItemStyle"
extern const QString kSummaryRowStyle;       // "ListSummaryItemStyle1"

// Rows are built to be turned into the view's items at once: a note row points
// at the note's place in its group, so a list of 10,000 rows costs no
// reference counting. The pointer is good until the manager's groups next
// change; copy the note's pointer to keep it.
struct TNoteListRow {
    TNoteListRowType Type = nlrNote;
    TNoteListGroupItemPtr Group;    // header rows
    const TNotePtr* Note = nullptr; // note rows
    int Height = 0;
    // One of the style names above (rows share them, never copy them).
    const QString* Style = nullptr;
};

// A header for every named group that holds notes, then the group's notes.
std::vector<TNoteListRow> BuildNoteListRows(const TNoteListManager& manager, bool searchMode);

// The scroll step: one note row.
int NoteListSmallChange(TNoteListDisplayMode mode);

// "  " followed by the group's name.
QString NoteListGroupText(const TNoteListGroupItem& group);
// The update time in local time: with seconds in normal display, the day only in summary display.
QString NoteListDateText(const TNote& note, TNoteListDisplayMode mode);
// The summary on one line (CR and LF removed), cut to its first 64 characters.
QString NoteListSummaryText(const TNote& note);

} // namespace qx
