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

// Rows are built to be turned into the view's items at once: a note row holds
// the plain pointer of its group, so a list of 10,000 rows costs no reference
// counting. The pointer is good while the manager's groups stay as they are;
// take the note's shared pointer to keep it.
struct TNoteListRow {
    TNoteListRowType Type = nlrNote;
    TNoteListGroupItemPtr Group; // header rows
    TNote* Note = nullptr;       // note rows
    int Height = 0;
    // One of the style names above (rows share them, never copy them).
    const QString* Style = nullptr;
};

// A header for every named group that holds notes, then the group's notes.
std::vector<TNoteListRow> BuildNoteListRows(const TNoteListManager& manager, bool searchMode);

// The same rows as a small table of the groups, for a view that asks for its
// rows one at a time: building it costs one entry per group, not per row.
// The table shares the groups' note lists as they are when it is built (the
// manager copies a shared list before changing it) together with what keeps
// their notes alive, so its rows, and the notes they show, stay as built
// while the manager moves on.
class TNoteListRowTable {
public:
    TNoteListRowTable() = default;
    TNoteListRowTable(const TNoteListManager& manager, bool searchMode);

    int Count() const { return fCount; }
    int NoteCount() const { return fNoteCount; }
    TNoteListRowType Type(int row) const;
    int Height(int row) const;
    // The height every row has: the note rows' when there is no header, 0
    // when headers and notes mix or there is no row.
    int UniformHeight() const { return fCount > 0 && fCount == fNoteCount ? fNoteHeight : 0; }
    const QString& Style(int row) const;
    // The note of a note row, alive as long as the table; null for a header
    // or a row out of range.
    TNote* Note(int row) const;
    // The group a row belongs to (a header's own group).
    const TNoteListGroupItemPtr& Group(int row) const;
    // The first row showing the note, -1 for none.
    int RowOf(const TNote* note) const;
    // The first header of the group, -1 for none.
    int RowOfGroup(const TNoteListGroupItem* group) const;
    // Calls f(row, note) for every note row, in order.
    template <typename F>
    void ForEachNote(F&& f) const
    {
        for (const Part& p : fParts) {
            int row = p.FirstNote;
            for (TNote* n : *p.Notes)
                f(row++, n);
        }
    }

private:
    struct Part {
        int First = 0;     // the header, or the first note when there is none
        int FirstNote = 0;
        TNoteListGroupItemPtr Group;
        std::shared_ptr<const TNoteListGroupItem::TNotes> Notes;
    };
    const Part* PartOf(int row) const;

    std::vector<Part> fParts;
    std::shared_ptr<const void> fKeeper;
    // The view walks rows in order: the part found last is tried first.
    mutable size_t fLastPart = 0;
    int fCount = 0;
    int fNoteCount = 0;
    int fNoteHeight = kNoteListNoteRowHeight;
    const QString* fNoteStyle = &kNoteRowStyle;
};

// The scroll step: one note row.
int NoteListSmallChange(TNoteListDisplayMode mode);

// "  " followed by the group's name.
QString NoteListGroupText(const TNoteListGroupItem& group);
// The update time in local time: with seconds in normal display, the day only in summary display.
QString NoteListDateText(const TNote& note, TNoteListDisplayMode mode);
// The summary on one line (CR and LF removed), cut to its first 64 characters.
QString NoteListSummaryText(const TNote& note);

} // namespace qx
