#pragma once

// Note list sources: the named, live lists of notes that the note list shows
// (one tag, one category with its subtree, the store's filter lists).

#include "core/event.h"
#include "model/entitylist.h"

#include <QString>

#include <memory>
#include <vector>

namespace qx {

class TNote;
class TCategory;

// A plain notification: (sender).
using TNotifyEvent = Event<void*>;

class INoteListSource {
public:
    virtual ~INoteListSource() = default;
    virtual QString GetName() const = 0;
    // The live list; the notes belong to the data context.
    virtual TEntityList<TNote>& GetNotes() = 0;
    // Raised when notes join or leave the list.
    virtual TNotifyEvent& OnNoteCountChanged() = 0;
};

using INoteListSourcePtr = std::shared_ptr<INoteListSource>;

// A named list whose owner adds and removes the notes.
class TNoteListSource : public INoteListSource {
public:
    explicit TNoteListSource(const QString& name) : fName(name) {}
    TNoteListSource(const TNoteListSource&) = delete;
    TNoteListSource& operator=(const TNoteListSource&) = delete;

    QString GetName() const override { return fName; }
    TEntityList<TNote>& GetNotes() override { return fNotes; }
    TNotifyEvent& OnNoteCountChanged() override;
    QString ToString() const { return fName; }

    // Appends without a check for a duplicate.
    void AddNote(const std::shared_ptr<TNote>& note);
    void AddNote(std::shared_ptr<TNote>&& note);
    // Removes the note when present; the count event is raised in any case.
    void RemoveNote(const TNote* note);

protected:
    void RaiseNoteCountChanged();

    QString fName;
    TEntityList<TNote> fNotes;
    std::unique_ptr<TNotifyEvent> fOnNoteCountChanged;
};

// The notes that carry one tag; the name is the tag.
class TTagNoteListSource : public TNoteListSource {
public:
    using TNoteListSource::TNoteListSource;
};

// One category together with all its descendants: its own notes first, then
// those of each child's subtree in child order. Follows the tree as
// categories and notes come and go.
class TCategoryNoteListSource : public INoteListSource {
public:
    explicit TCategoryNoteListSource(const std::shared_ptr<TCategory>& category);
    ~TCategoryNoteListSource() override;
    TCategoryNoteListSource(const TCategoryNoteListSource&) = delete;
    TCategoryNoteListSource& operator=(const TCategoryNoteListSource&) = delete;

    QString GetName() const override;
    TEntityList<TNote>& GetNotes() override { return fNotes; }
    // The category's total-count event: the tree and the list share it.
    TNotifyEvent& OnNoteCountChanged() override;

private:
    struct Followed {
        std::shared_ptr<TCategory> Category;
        EventHandlerId ChildrenHandler;
        EventHandlerId NotesHandler;
    };

    void Follow(const std::shared_ptr<TCategory>& category);
    void Unfollow(const TCategory* category);
    void CategoriesChanged(TEntityList<TCategory>& sender, const std::shared_ptr<TCategory>& category,
                           TCollectionChangedAction action);
    void NotesChanged(TEntityList<TNote>& sender, const std::shared_ptr<TNote>& note, TCollectionChangedAction action);

    std::shared_ptr<TCategory> fCategory;
    std::vector<Followed> fCategoryList;
    TEntityList<TNote> fNotes;
};

} // namespace qx
