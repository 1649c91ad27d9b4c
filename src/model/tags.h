#pragma once

#include "core/event.h"
#include "model/entitylist.h"
#include "model/notelistsource.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace qx {

// The tags of a note's tag text, in the order of first occurrence: the text
// is trimmed and stripped of control characters, split at "," and at the
// full-width "，", and each piece is trimmed and cut to its first 20 UTF-16
// units. Empty pieces and repeats (compared case-sensitively) are dropped.
QStringList ParseTags(const QString& text);

// The stored form of a tag list: the tags joined with ", ".
QString JoinTags(const QStringList& tags);

// One list per tag of the notes of one data context. Owns the tag lists:
// removing one frees it.
class TTagManager {
public:
    TTagManager() = default;
    TTagManager(const TTagManager&) = delete;
    TTagManager& operator=(const TTagManager&) = delete;

    const std::vector<std::unique_ptr<TTagNoteListSource>>& AllTags() const { return fAllTags; }
    // The list named exactly (case-sensitively) like the trimmed name; null when none.
    TTagNoteListSource* FindTag(const QString& name) const;
    // FindTag, else a new list named with the trimmed name.
    TTagNoteListSource* GetTag(const QString& name);
    void RemoveTag(TTagNoteListSource* tag);

    // (tag, caAdded or caRemoved): raised after a tag list was made and
    // before one is freed, so that views of the tags follow them.
    using TagListChangedEvent = Event<TTagNoteListSource*, TCollectionChangedAction>;
    TagListChangedEvent& OnTagListChanged() { return fOnTagListChanged; }

private:
    TagListChangedEvent fOnTagListChanged;
    std::vector<std::unique_ptr<TTagNoteListSource>> fAllTags;
    // The same lists by name: every note with tags looks its tags up while
    // an account opens.
    QHash<QString, TTagNoteListSource*> fByName;
};

} // namespace qx
