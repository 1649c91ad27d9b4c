#pragma once

// The signed-in account as the rest of the model sees it. The user session
// sets it on sign-in and clears it on log-out; the note store and anything
// else that works for "the current account" reads it. Readers on sync
// threads get their own reference, so a log-out never pulls a user away
// from under a running task.

#include <memory>

namespace qx {

class TUser;

// Null while nobody is signed in.
std::shared_ptr<TUser> CurrentUser();
void SetCurrentUser(std::shared_ptr<TUser> user);

} // namespace qx
