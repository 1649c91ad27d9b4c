#pragma once

// Changes made to an account by another of its stores, as a sync makes them.

#include "model/notestore.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace qxtest {

// Another store of the account (as a sync's) saves a new body for the note;
// what comes back is what its save hands over to be merged into the others.
inline qx::TObjectContextChangeEntries SaveBodyElsewhere(qx::TNoteStore& store, std::int64_t noteID, const QString& html)
{
    const std::unique_ptr<qx::TNoteStore> elsewhere(store._CreateNestedNoteStore());
    qx::TObjectContextChangeEntries entries;
    qx::TNoteStoreDataContext& context = elsewhere->Context();
    context.GetOnBeforeRaiseEvents().Add([&](qx::TObjectContext*) { entries = context.GetChangeEntries(); });
    const qx::TNotePtr there = elsewhere->FindNote(noteID);
    there->Access().SaveContent(html, false);
    there->Modified();
    elsewhere->SaveChanges();
    return entries;
}

} // namespace qxtest
