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
    const int height = summary ? kNoteListSummaryRowHeight : kNoteListNoteRowHeight;
    const QString* style = summary ? &kSummaryRowStyle : (searchMode ? &kSearchResultRowStyle : &kNoteRowStyle);
    std::vector<TNoteListGroupItemPtr> groups;
    groups.reserve(static_cast<size_t>(manager.GroupCount()));
    size_t count = 0;
    for (int i = 0; i < manager.GroupCount(); ++i) {
        groups.push_back(manager.GetGroupItemByIndex(i));
        count += groups.back()->Notes.size() + 1;
    }
    std::vector<TNoteListRow> rows;
    rows.reserve(count);
    for (const TNoteListGroupItemPtr& g : groups) {
        if (!g->GroupName.isEmpty() && !g->Notes.empty()) {
            TNoteListRow& r = rows.emplace_back();
            r.Type = nlrGroup;
            r.Height = kNoteListGroupRowHeight;
            r.Style = &kGroupRowStyle;
            r.Group = g;
        }
        for (const TNotePtr& n : g->Notes) {
            TNoteListRow& r = rows.emplace_back();
            r.Note = &n;
            r.Height = height;
            r.Style = style;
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
