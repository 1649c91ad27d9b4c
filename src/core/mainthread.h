#pragma once

#include "platform/threads.h"

#include <functional>
#include <memory>

namespace qx {

// The one way notices from worker threads reach the main thread: each call
// is queued on the main thread's event loop and runs there in the order it
// was posted, also when posted from the main thread itself (never at once,
// so a notice never re-enters its sender). A call posted with a guard is
// dropped when the guard has expired by the time it would run: its receiver
// is gone. Returns false when there is no application object, so nothing
// would ever run the call (it is dropped).
bool PostToMainThread(std::function<void()> call);
bool PostToMainThread(std::weak_ptr<const void> guard, std::function<void()> call);

// Deletes the object on the main thread: at once when called there (or when
// there is no event loop at all), else queued. For objects that belong to
// the main thread but whose last reference may be dropped by a worker.
template <typename T>
void DeleteOnMainThread(T* object)
{
    if (!object)
        return;
    if (platform::isMainThread() || !PostToMainThread([object] { delete object; }))
        delete object;
}

// Runs the work on a thread of its own and returns when it has ended; the
// calling (main) thread keeps handling its events meanwhile, so windows and
// timers stay alive during a long job. Without an application object the
// work simply runs on the calling thread.
void RunKeepingEventsMoving(const std::function<void()>& work);

} // namespace qx
