/*
 * Turns the manager's groups into the rows the note list view shows, either as a flat vector built
 * once or as a table that answers per row. The table keeps one part for each group with notes: its
 * first row, the row of its first note and the group's note list, shared rather than copied. It
 * also holds the manager's notes keeper, so its rows stay valid while the manager regroups.
 * Lookups find a row's part by binary search and remember the last part found. The other helpers
 * give the text of a group header, a note's date and its summary.
 */
#include "notelistrows.h"

#include "model/models.h"

#include <algorithm>

namespace qx {

const QString kGroupRowStyle = QStringLiteral("ListboxItemGroupStyle");
const QString kNoteRowStyle = QStringLiteral("ListBoxItem1Style1");
const QString kSearchResultRowStyle = QStringLiteral("NoteSearchResultListItemStyle");
const QString kSummaryRowStyle = QStringLiteral("ListSummaryItemStyle1");

namespace {

bool hasHeader(const TNoteListGroupItem& g)
{
    // A group with no name (the notes without a group of their own) or with no notes gets no
    // header row.
    return !g.GroupName.isEmpty() && !g.Notes().empty();
}

int noteRowHeight(const TNoteListManager& manager)
{
    return manager.NoteListDisplayMode() == TNoteListDisplayMode::DisplaySummary ? kNoteListSummaryRowHeight
                                                                                  : kNoteListNoteRowHeight;
}

const QString* noteRowStyle(const TNoteListManager& manager, bool searchMode)
{
    if (manager.NoteListDisplayMode() == TNoteListDisplayMode::DisplaySummary)
        return &kSummaryRowStyle;
    return searchMode ? &kSearchResultRowStyle : &kNoteRowStyle;
}

} // namespace

std::vector<TNoteListRow> BuildNoteListRows(const TNoteListManager& manager, bool searchMode)
{
    const int height = noteRowHeight(manager);
    const QString* style = noteRowStyle(manager, searchMode);
    std::vector<TNoteListGroupItemPtr> groups;
    groups.reserve(static_cast<size_t>(manager.GroupCount()));
    size_t count = 0;
    for (int i = 0; i < manager.GroupCount(); ++i) {
        groups.push_back(manager.GetGroupItemByIndex(i));
        // The + 1 counts a possible header row per group, so the reserve is an upper bound.
        count += groups.back()->Notes().size() + 1;
    }
    std::vector<TNoteListRow> rows;
    rows.reserve(count);
    for (const TNoteListGroupItemPtr& g : groups) {
        if (hasHeader(*g)) {
            TNoteListRow& r = rows.emplace_back();
            r.Type = nlrGroup;
            r.Height = kNoteListGroupRowHeight;
            r.Style = &kGroupRowStyle;
            r.Group = g;
        }
        for (TNote* n : g->Notes()) {
            TNoteListRow& r = rows.emplace_back();
            r.Note = n;
            r.Height = height;
            r.Style = style;
        }
    }
    return rows;
}

TNoteListRowTable::TNoteListRowTable(const TNoteListManager& manager, bool searchMode)
    : fKeeper(manager.ShareNotesKeeper()), fNoteHeight(noteRowHeight(manager)), fNoteStyle(noteRowStyle(manager, searchMode))
{
    fParts.reserve(static_cast<size_t>(manager.GroupCount()));
    for (int i = 0; i < manager.GroupCount(); ++i) {
        TNoteListGroupItemPtr g = manager.GetGroupItemByIndex(i);
        // Empty groups take no rows at all, so every part covers at least one note row.
        if (g->Notes().empty())
            continue;
        Part& p = fParts.emplace_back();
        p.First = fCount;
        // Example: group A named with 3 notes, then B unnamed with 2, give parts First 0 and
        // FirstNote 1, then First 4 and FirstNote 4, and fCount 6.
        fCount += hasHeader(*g) ? 1 : 0;
        p.FirstNote = fCount;
        p.Notes = g->ShareNotes();
        p.Group = std::move(g);
        fCount += static_cast<int>(p.Notes->size());
        fNoteCount += static_cast<int>(p.Notes->size());
    }
}

const TNoteListRowTable::Part* TNoteListRowTable::PartOf(int row) const
{
    // Out-of-range rows answer null, so Type calls them note rows while Note and Group answer
    // null.
    if (row < 0 || row >= fCount)
        return nullptr;
    const size_t last = fLastPart;
    // The part found last time is tried first: rows asked in order mostly fall in the same part,
    // which spares the search.
    if (row >= fParts[last].First && (last + 1 == fParts.size() || row < fParts[last + 1].First))
        return &fParts[last];
    // The last part starting at or before the row.
    const auto it = std::upper_bound(fParts.begin(), fParts.end(), row, [](int r, const Part& p) { return r < p.First; });
    // The part before upper_bound's result is the one holding the row; it is remembered for the
    // next call.
    fLastPart = static_cast<size_t>(it - 1 - fParts.begin());
    return &*(it - 1);
}

TNoteListRowType TNoteListRowTable::Type(int row) const
{
    const Part* p = PartOf(row);
    // Rows from First up to FirstNote are the header; a part without one has First equal to
    // FirstNote, so all its rows are notes.
    return p && row < p->FirstNote ? nlrGroup : nlrNote;
}

int TNoteListRowTable::Height(int row) const
{
    return Type(row) == nlrGroup ? kNoteListGroupRowHeight : fNoteHeight;
}

const QString& TNoteListRowTable::Style(int row) const
{
    return Type(row) == nlrGroup ? kGroupRowStyle : *fNoteStyle;
}

TNote* TNoteListRowTable::Note(int row) const
{
    const Part* p = PartOf(row);
    // The offset into the part's list; in the example above, row 5 of part B (FirstNote 4) gives
    // note index 1.
    return p && row >= p->FirstNote ? (*p->Notes)[static_cast<size_t>(row - p->FirstNote)] : nullptr;
}

const TNoteListGroupItemPtr& TNoteListRowTable::Group(int row) const
{
    static const TNoteListGroupItemPtr none;
    const Part* p = PartOf(row);
    return p ? p->Group : none;
}

int TNoteListRowTable::RowOf(const TNote* note) const
{
    // A linear scan in row order; the first match wins.
    for (const Part& p : fParts) {
        const auto& notes = *p.Notes;
        for (size_t i = 0; i < notes.size(); ++i) {
            if (notes[i] == note)
                return p.FirstNote + static_cast<int>(i);
        }
    }
    return -1;
}

int TNoteListRowTable::RowOfGroup(const TNoteListGroupItem* group) const
{
    for (const Part& p : fParts) {
        // Only a part with a header row has a row to return, so an unnamed group answers -1.
        if (p.Group.get() == group && p.First < p.FirstNote)
            return p.First;
    }
    return -1;
}

int NoteListSmallChange(TNoteListDisplayMode mode)
{
    // The scroll step is one note row of the given mode.
    return mode == TNoteListDisplayMode::DisplaySummary ? kNoteListSummaryRowHeight : kNoteListNoteRowHeight;
}

QString NoteListGroupText(const TNoteListGroupItem& group)
{
    return QStringLiteral("  ") + group.GroupName;
}

QString NoteListDateText(const TNote& note, TNoteListDisplayMode mode)
{
    // Shown in local time; summary mode drops the time of day.
    const QDateTime t = note.GetUpdatedTime().toLocalTime();
    return t.toString(mode == TNoteListDisplayMode::DisplaySummary ? QStringLiteral("yyyy-MM-dd")
                                                                    : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString NoteListSummaryText(const TNote& note)
{
    QString s = note.GetContentSummary();
    s.remove(QLatin1Char('\r'));
    s.remove(QLatin1Char('\n'));
    // Counts UTF-16 units after line breaks are removed: a 70-unit summary keeps 64 units, or 63
    // when the unit at index 63 begins a surrogate pair.
    if (s.size() > 64)
        // Never half of a character outside the basic plane.
        s.truncate(s.at(63).isHighSurrogate() ? 63 : 64);
    return s;
}

} // namespace qx
