#include "notelistrows.h"

#include "model/models.h"

namespace qx {

const QString kGroupRowStyle = QStringLiteral("ListboxItemGroupStyle");
const QString kNoteRowStyle = QStringLiteral("ListBoxItem1Style1");
const QString kSearchResultRowStyle = QStringLiteral("NoteSearchResultListItemStyle");
const QString kSummaryRowStyle = QStringLiteral("ListSummaryItemStyle1");

std::vector<TNoteListRow> BuildNoteListRows(const TNoteListManager& manager, bool searchMode)
{
    const bool summary = manager.NoteListDisplayMode() == TNoteListDisplayMode::DisplaySummary;
    std::vector<TNoteListRow> rows;
    size_t count = 0;
    for (int i = 0; i < manager.GroupCount(); ++i)
        count += manager.GetGroupItemByIndex(i)->Notes.size() + 1;
    rows.reserve(count);
    for (int i = 0; i < manager.GroupCount(); ++i) {
        const TNoteListGroupItemPtr g = manager.GetGroupItemByIndex(i);
        if (!g->GroupName.isEmpty() && !g->Notes.empty()) {
            TNoteListRow r;
            r.Type = nlrGroup;
            r.Group = g;
            r.Height = kNoteListGroupRowHeight;
            r.Style = &kGroupRowStyle;
            rows.push_back(std::move(r));
        }
        for (const TNotePtr& n : g->Notes) {
            TNoteListRow r;
            r.Type = nlrNote;
            r.Note = n;
            r.Height = summary ? kNoteListSummaryRowHeight : kNoteListNoteRowHeight;
            r.Style = summary ? &kSummaryRowStyle : (searchMode ? &kSearchResultRowStyle : &kNoteRowStyle);
            rows.push_back(std::move(r));
        }
    }
    return rows;
}

int NoteListSmallChange(TNoteListDisplayMode mode)
{
    return mode == TNoteListDisplayMode::DisplaySummary ? kNoteListSummaryRowHeight : kNoteListNoteRowHeight;
}

QString NoteListGroupText(const TNoteListGroupItem& group)
{
    return QStringLiteral("  ") + group.GroupName;
}

QString NoteListDateText(const TNote& note, TNoteListDisplayMode mode)
{
    const QDateTime t = note.GetUpdatedTime().toLocalTime();
    return t.toString(mode == TNoteListDisplayMode::DisplaySummary ? QStringLiteral("yyyy-MM-dd")
                                                                    : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString NoteListSummaryText(const TNote& note)
{
    QString s = note.GetContentSummary();
    s.remove(QLatin1Char('\r'));
    s.remove(QLatin1Char('\n'));
    if (s.size() > 64)
        // Never half of a character outside the basic plane.
        s.truncate(s.at(63).isHighSurrogate() ? 63 : 64);
    return s;
}

} // namespace qx
