/*
 * Kernel thread ids, cached per thread, and a main-thread id fixed during static initialisation
 * that setMainThreadToCurrent can replace.
 */
#include "threads.h"

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

namespace qx::platform {

namespace {
std::atomic<std::int64_t> g_mainThread{static_cast<std::int64_t>(::syscall(SYS_gettid))};
}

std::int64_t currentThreadId()
{
    // Cached per thread: one syscall per thread.
    static thread_local const std::int64_t tid = static_cast<std::int64_t>(::syscall(SYS_gettid));
    return tid;
}

bool isMainThread()
{
    return currentThreadId() == g_mainThread.load(std::memory_order_relaxed);
}

void setMainThreadToCurrent()
{
    g_mainThread.store(currentThreadId(), std::memory_order_relaxed);
}

} // namespace qx::platform
