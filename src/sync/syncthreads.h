#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qx {

// The threads a sync agent runs its passes on. A job is handed to a thread
// that waits for work, or to a new one when every thread is busy, so a job
// never waits for another to end (the stages of a pass wait for each
// other). Between passes the threads wait instead of ending: a thread that
// ends gives its stack, and the memory its allocations were taken from,
// back to the system, and the next pass paid for all of it again in page
// faults, which took as long as an idle pass's own work.
class TSyncThreads {
public:
    // One job handed out; Wait() on it before anything it uses goes.
    class TJob {
    public:
        bool IsDone() const;

    private:
        friend class TSyncThreads;
        struct State;
        std::shared_ptr<State> fState;
    };

    TSyncThreads() = default;
    // Waits for the running jobs, then ends every thread.
    ~TSyncThreads();
    TSyncThreads(const TSyncThreads&) = delete;
    TSyncThreads& operator=(const TSyncThreads&) = delete;

    // Runs the job on a thread of its own at once. The job must not throw.
    TJob Run(std::function<void()> job);
    // Waits until the job has ended.
    void Wait(const TJob& job);
    // The threads there are now, busy or waiting.
    std::size_t ThreadCount() const;

private:
    void Serve();

    mutable std::mutex fLock;
    std::condition_variable fWork;
    std::condition_variable fDone;
    std::deque<std::pair<std::function<void()>, std::shared_ptr<TJob::State>>> fQueue;
    // Threads that wait for a job or are about to: never fewer than the jobs
    // queued, so each of them is taken up at once.
    std::size_t fAvailable = 0;
    bool fStopping = false;
    std::vector<std::thread> fThreads;
};

} // namespace qx
