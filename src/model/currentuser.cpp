#include "currentuser.h"

#include "platform/lockedvalue.h"

namespace qx {

namespace {

TLockedValue<std::shared_ptr<TUser>>& currentUserSlot()
{
    static TLockedValue<std::shared_ptr<TUser>> user;
    return user;
}

} // namespace

std::shared_ptr<TUser> CurrentUser()
{
    return currentUserSlot().Get();
}

void SetCurrentUser(std::shared_ptr<TUser> user)
{
    // The previous user, if this was its last holder, goes outside the lock.
    currentUserSlot().Set(std::move(user));
}

} // namespace qx
