/*
 * Keeps a predicate-defined note list in step with an object context. The constructor subscribes
 * three handlers to the context's add, modify and remove events, and the destructor unsubscribes
 * them. Each handler ignores entities that are not notes.
 */
#include "model/notefilterlist.h"

#include "model/models.h"

namespace qx {

TNoteFilterList::TNoteFilterList(const QString& name, IObjectContext& context, Predicate predicate)
    : TNoteListSource(name), fContext(context), fPredicate(std::move(predicate))
{
    fContext.GetOnObjectAdded().Add(this, &TNoteFilterList::ObjectAdded);
    fContext.GetOnObjectModified().Add(this, &TNoteFilterList::ObjectModified);
    fContext.GetOnObjectRemoved().Add(this, &TNoteFilterList::ObjectRemoved);
}

TNoteFilterList::~TNoteFilterList()
{
    // The list holds only a reference to the context, so the handlers must be removed here;
    // otherwise the context would call into a destroyed list.
    fContext.GetOnObjectAdded().Remove(this, &TNoteFilterList::ObjectAdded);
    fContext.GetOnObjectModified().Remove(this, &TNoteFilterList::ObjectModified);
    fContext.GetOnObjectRemoved().Remove(this, &TNoteFilterList::ObjectRemoved);
}

void TNoteFilterList::ObjectAdded(TObjectContext*, const TDomainObjectPtr& entity)
{
    const auto note = std::dynamic_pointer_cast<TNote>(entity);
    // AddNote appends without a duplicate check, so the Contains test keeps a note from being
    // listed twice.
    if (note && Accept(*note) && !fNotes.Contains(note))
        AddNote(note);
}

void TNoteFilterList::ObjectModified(TObjectContext*, const TDomainObjectPtr& entity)
{
    const auto note = std::dynamic_pointer_cast<TNote>(entity);
    if (!note)
        return;
    if (Accept(*note)) {
        if (!fNotes.Contains(note))
            AddNote(note);
    } else {
        // A rejected note that was never listed still raises the count event.
        RemoveNote(note.get());
    }
}

void TNoteFilterList::ObjectRemoved(TObjectContext*, const TDomainObjectPtr& entity)
{
    if (const auto note = std::dynamic_pointer_cast<TNote>(entity))
        RemoveNote(note.get());
}

} // namespace qx
