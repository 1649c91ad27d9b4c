#pragma once

// What the user session asks of the layers above it. The session lives below
// the windows: it cannot show the sign-in or unlock window, nor reach the main
// controller, by itself. The program fills in a host at start-up; without one
// (tests, tools) the session shows nothing and has nobody to tell.

#include "sync/userapis.h"

#include <QString>

namespace qx {

class TNoteStore;
class TSyncAgentBase;

// How the local unlock window was left.
enum class TUnlockExit {
    exitOk,           // the right password was given
    exitCancel,       // closed without unlocking
    exitChangeUser,   // the user asked to sign in as someone else
    exitAlreadyShown, // the window was showing already and came to the front
};

class ISessionHost {
public:
    virtual ~ISessionHost() = default;

    // --- windows ---
    // Shows the sign-in window modally and answers its result; unsuccessful
    // when it was closed, or when it was showing already (it then comes to
    // the front).
    virtual TLoginResult ExecuteLoginForm() { return {}; }
    // Asks for the store's local password. An exception here leaves the
    // session locked.
    virtual TUnlockExit ExecuteUnlockForm(TNoteStore& noteStore) { return TUnlockExit::exitCancel; }

    // --- the main controller ---
    // The signed-in account's sync agent, or null once nobody is signed in.
    virtual void InitializeSyncManager(TSyncAgentBase* syncAgent) {}
    // The account's stores are open: load the tree, lists and last note.
    virtual void InitializeData() {}
    // The account's stores are about to close: whatever shows them lets go
    // of them now (the note store is freed right after).
    virtual void ReleaseData() {}
    // The command that logs out and signs in as someone else.
    virtual void ChangeUser() {}
    // The global hot keys from the machine-wide settings, registered anew.
    virtual void UpdateHotKeys() {}
};

} // namespace qx
