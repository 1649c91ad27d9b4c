#pragma once

// Changes made to an account by another of its stores, as a sync makes them.

#include "model/notestore.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace qxtest {

// Another store of the account (as a sync's) changes the note and saves it;
// what comes back is what its save hands over to be merged into the others.
inline qx::TObjectContextChangeEntries ChangeNoteElsewhere(qx::TNoteStore& store, std::int64_t noteID,
                                                           const std::function<void(const qx::TNotePtr&)>& change)
{
    const std::unique_ptr<qx::TNoteStore> elsewhere(store._CreateNestedNoteStore());
    qx::TObjectContextChangeEntries entries;
    qx::TNoteStoreDataContext& context = elsewhere->Context();
    context.GetOnBeforeRaiseEvents().Add([&](qx::TObjectContext*) { entries = context.GetChangeEntries(); });
    change(elsewhere->FindNote(noteID));
    elsewhere->SaveChanges();
    return entries;
}

// Another store of the account saves a new body for the note.
inline qx::TObjectContextChangeEntries SaveBodyElsewhere(qx::TNoteStore& store, std::int64_t noteID, const QString& html)
{
    return ChangeNoteElsewhere(store, noteID, [&](const qx::TNotePtr& there) {
        there->Access().SaveContent(html, false);
        there->Modified();
    });
}

} // namespace qxtest
