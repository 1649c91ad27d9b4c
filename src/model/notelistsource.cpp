/*
 * Implements two kinds of note list source. TNoteListSource owns its list and raises its count
 * event after each add or remove. TCategoryNoteListSource mirrors a category subtree. Follow
 * subscribes to a category's child and note lists and copies its notes, recursing into children.
 * Unfollow undoes this, and the two change handlers route additions and removals to these steps.
 */
#include "model/notelistsource.h"

#include "model/models.h"

namespace qx {

// ---------------------------------------------------------------- TNoteListSource

TNotifyEvent& TNoteListSource::OnNoteCountChanged()
{
    // The event is made on first request. Until then RaiseNoteCountChanged does nothing, so a list
    // nobody listens to carries no event object.
    if (!fOnNoteCountChanged)
        fOnNoteCountChanged = std::make_unique<TNotifyEvent>();
    return *fOnNoteCountChanged;
}

void TNoteListSource::RaiseNoteCountChanged()
{
    if (fOnNoteCountChanged)
        fOnNoteCountChanged->Invoke(this);
}

void TNoteListSource::AddNote(const std::shared_ptr<TNote>& note)
{
    fNotes.Add(note);
    RaiseNoteCountChanged();
}

void TNoteListSource::AddNote(std::shared_ptr<TNote>&& note)
{
    fNotes.Add(std::move(note));
    RaiseNoteCountChanged();
}

void TNoteListSource::RemoveNote(const TNote* note)
{
    fNotes.Remove(note);
    RaiseNoteCountChanged();
}

// ---------------------------------------------------------------- TCategoryNoteListSource

TCategoryNoteListSource::TCategoryNoteListSource(const std::shared_ptr<TCategory>& category) : fCategory(category)
{
    // Follow works preorder: a category's notes come before those of each child subtree, in child
    // order.
    Follow(category);
}

TCategoryNoteListSource::~TCategoryNoteListSource()
{
    for (const Followed& f : fCategoryList) {
        // fCategoryList holds every followed category, descendants included, so this loop releases
        // each subscription.
        f.Category->Categories().OnChanged().Remove(f.ChildrenHandler);
        f.Category->Notes().OnChanged().Remove(f.NotesHandler);
    }
}

QString TCategoryNoteListSource::GetName() const
{
    return fCategory->GetName();
}

TNotifyEvent& TCategoryNoteListSource::OnNoteCountChanged()
{
    // This class never raises the event itself; NotesChanged and Follow change fNotes silently.
    return fCategory->OnTotalNoteCountChanged();
}

void TCategoryNoteListSource::Follow(const std::shared_ptr<TCategory>& category)
{
    Followed f;
    f.Category = category;
    f.ChildrenHandler = category->Categories().OnChanged().Add(this, &TCategoryNoteListSource::CategoriesChanged);
    f.NotesHandler = category->Notes().OnChanged().Add(this, &TCategoryNoteListSource::NotesChanged);
    fCategoryList.push_back(std::move(f));
    // This order only holds for the initial fill. A category or note added later is appended at
    // the end of fNotes.
    for (const auto& note : category->Notes())
        fNotes.Add(note);
    for (const auto& child : category->Categories().ToVector())
        Follow(child);
}

void TCategoryNoteListSource::Unfollow(const TCategory* category)
{
    auto it = std::find_if(fCategoryList.begin(), fCategoryList.end(),
                           [category](const Followed& f) { return f.Category.get() == category; });
    if (it == fCategoryList.end())
        return;
    // The entry is copied before erase, because erase invalidates the iterator.
    const Followed f = *it;
    fCategoryList.erase(it);
    f.Category->Categories().OnChanged().Remove(f.ChildrenHandler);
    f.Category->Notes().OnChanged().Remove(f.NotesHandler);
    for (const auto& note : f.Category->Notes())
        fNotes.Remove(note);
    // Each child's own notes are removed by the recursive call. A child not in fCategoryList
    // returns early there.
    for (const auto& child : f.Category->Categories())
        Unfollow(child.get());
}

void TCategoryNoteListSource::CategoriesChanged(TEntityList<TCategory>&, const std::shared_ptr<TCategory>& category,
                                                TCollectionChangedAction action)
{
    switch (action) {
    case TCollectionChangedAction::caAdded:
        Follow(category);
        break;
    case TCollectionChangedAction::caRemoved:
    // A replaced category is only unfollowed; the category that takes its place is not followed
    // here.
    case TCollectionChangedAction::caReplaced:
        Unfollow(category.get());
        break;
    default:
        break;
    }
}

void TCategoryNoteListSource::NotesChanged(TEntityList<TNote>&, const std::shared_ptr<TNote>& note,
                                           TCollectionChangedAction action)
{
    switch (action) {
    case TCollectionChangedAction::caAdded:
        fNotes.Add(note);
        break;
    case TCollectionChangedAction::caRemoved:
    case TCollectionChangedAction::caReplaced:
        // Replace is handled like remove: the passed note leaves and nothing is added.
        fNotes.Remove(note);
        break;
    default:
        break;
    }
}

} // namespace qx
