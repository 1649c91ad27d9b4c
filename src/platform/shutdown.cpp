#include "shutdown.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace qx::platform {

namespace {

// The watchdog's state lives for the whole process and is never destroyed:
// the process ends through ForceExit, and a destructor racing the watchdog
// thread during an ordinary exit must not be possible.
struct Watchdog {
    std::mutex lock;
    std::condition_variable wake;
    bool started = false;
    bool suspended = false;
    std::thread thread;
};

Watchdog& watchdog()
{
    static Watchdog* w = new Watchdog;
    return *w;
}

} // namespace

int ChangeMessageFilter(std::uint32_t /*message*/, std::uint32_t /*action*/)
{
    return 0;
}

void ForceExit(int exitCode)
{
    ::_exit(exitCode);
}

void StartExitWatchdog(std::chrono::milliseconds delay)
{
    Watchdog& w = watchdog();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.started)
        return;
    w.started = true;
    w.thread = std::thread([&w, delay] {
        std::unique_lock<std::mutex> l(w.lock);
        // Woken early only by a suspension; spurious wake-ups keep waiting.
        if (w.wake.wait_for(l, delay, [&w] { return w.suspended; }))
            return;
        ForceExit(kWatchdogExitCode);
    });
}

void SuspendExitWatchdog()
{
    Watchdog& w = watchdog();
    std::thread t;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.started || w.suspended)
            return;
        w.suspended = true;
        t = std::move(w.thread);
    }
    w.wake.notify_all();
    // Wait until the thread has seen the suspension, so that the caller's
    // following steps ("Exit OK", ForceExit) cannot be overtaken by it. If
    // it had already decided to fire, _exit ends the process during this join.
    if (t.joinable())
        t.join();
}

} // namespace qx::platform
