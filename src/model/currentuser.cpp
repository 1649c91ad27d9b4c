#include "currentuser.h"

#include <mutex>
#include <utility>

namespace qx {

namespace {

std::mutex& currentUserLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<TUser>& currentUserSlot()
{
    static std::shared_ptr<TUser> user;
    return user;
}

} // namespace

std::shared_ptr<TUser> CurrentUser()
{
    const std::lock_guard<std::mutex> guard(currentUserLock());
    return currentUserSlot();
}

void SetCurrentUser(std::shared_ptr<TUser> user)
{
    std::shared_ptr<TUser> previous;
    {
        const std::lock_guard<std::mutex> guard(currentUserLock());
        previous = std::exchange(currentUserSlot(), std::move(user));
    }
    // The previous user, if this was its last holder, goes outside the lock.
}

} // namespace qx
