#pragma once

// Removes a note the way a sync does when the service no longer has it: in a
// nested store over its own connection, whose saved changes are then merged
// into the main store (no service needed).

#include "model/notestore.h"

namespace qxtest {

inline void DeleteNoteAsASyncWould(qx::TNoteStore& store, std::int64_t noteID)
{
    const std::unique_ptr<qx::TNoteStore> nested = store._CreateNestedNoteStore();
    qx::TObjectContextChangeEntries entries;
    nested->Context().GetOnBeforeRaiseEvents().Add(
        [&entries](qx::TObjectContext* context) { entries = context->GetChangeEntries(); });
    const qx::TNotePtr note = nested->FindNote(noteID);
    if (!note)
        return;
    const std::vector<qx::TAttachmentPtr> attachments = note->Attachments().ToVector();
    note->Access().Delete();
    nested->RemoveObject(note);
    for (const qx::TAttachmentPtr& a : attachments)
        nested->RemoveObject(a);
    nested->SaveChanges();
    store.MergeChanges(entries);
}

} // namespace qxtest
