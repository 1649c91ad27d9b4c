#pragma once

#include "core/event.h"
#include "model/entitylist.h"
#include "model/notelistsource.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx {

// The tags of a note's tag text, in the order of first occurrence: the text
// is trimmed and stripped of control characters, split at "," and at the
// full-width "，", and each piece is trimmed and cut to its first 20 UTF-16
// units. Empty pieces and repeats (compared case-sensitively) are dropped.
QStringList ParseTags(const QString& text);

// The stored form of a tag list: the tags joined with ", ".
QString JoinTags(const QStringList& tags);

// The tags of a text as ParseTags finds them, as pieces of the text itself
// (nothing allocated per tag while an account opens). False, with nothing
// parsed, for a text with control characters: its tags are no pieces of it.
using TTagViews = QVarLengthArray<QStringView, 8>;
bool ParseTagViews(QStringView text, TTagViews& tags);
// Whether the text is already the stored form of these pieces of it, so that
// it can be kept as it is.
bool IsJoinedTags(QStringView text, const TTagViews& tags);

// One list per tag of the notes of one data context. Owns the tag lists:
// removing one frees it.
class TTagManager {
public:
    TTagManager() = default;
    TTagManager(const TTagManager&) = delete;
    TTagManager& operator=(const TTagManager&) = delete;

    const std::vector<std::unique_ptr<TTagNoteListSource>>& AllTags() const { return fAllTags; }
    // The list named exactly (case-sensitively) like the trimmed name; null when none.
    TTagNoteListSource* FindTag(QStringView name) const;
    TTagNoteListSource* FindTag(const QString& name) const { return FindTag(QStringView(name)); }
    // FindTag, else a new list named with the trimmed name.
    TTagNoteListSource* GetTag(QStringView name);
    TTagNoteListSource* GetTag(const QString& name) { return GetTag(QStringView(name)); }
    void RemoveTag(TTagNoteListSource* tag);

    // (tag, caAdded or caRemoved): raised after a tag list was made and
    // before one is freed, so that views of the tags follow them.
    using TagListChangedEvent = Event<TTagNoteListSource*, TCollectionChangedAction>;
    TagListChangedEvent& OnTagListChanged() { return fOnTagListChanged; }

private:
    TagListChangedEvent fOnTagListChanged;
    std::vector<std::unique_ptr<TTagNoteListSource>> fAllTags;
    // The same lists by name: every note with tags looks its tags up while
    // an account opens, by pieces of its tag text (no key made per look-up).
    struct TNameHash {
        using is_transparent = void;
        std::size_t operator()(QStringView s) const noexcept
        {
            return std::hash<std::u16string_view>()(std::u16string_view(s.utf16(), static_cast<std::size_t>(s.size())));
        }
    };
    struct TNameEqual {
        using is_transparent = void;
        bool operator()(QStringView l, QStringView r) const noexcept { return l == r; }
    };
    std::unordered_map<QString, TTagNoteListSource*, TNameHash, TNameEqual> fByName;
};

} // namespace qx
