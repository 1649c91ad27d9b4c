#include "syncthreads.h"

#include <atomic>

namespace qx {

struct TSyncThreads::TJob::State {
    std::atomic<bool> Done{false}; // set under the owner's lock
};

bool TSyncThreads::TJob::IsDone() const
{
    return !fState || fState->Done;
}

TSyncThreads::~TSyncThreads()
{
    {
        std::lock_guard lock(fLock);
        fStopping = true;
    }
    fWork.notify_all();
    // A thread leaves only once the queue is empty: jobs handed out still run.
    for (std::thread& t : fThreads)
        t.join();
}

TSyncThreads::TJob TSyncThreads::Run(std::function<void()> job)
{
    TJob handle;
    handle.fState = std::make_shared<TJob::State>();
    {
        std::lock_guard lock(fLock);
        fQueue.emplace_back(std::move(job), handle.fState);
        if (fQueue.size() > fAvailable) {
            try {
                fThreads.emplace_back([this] { Serve(); });
            } catch (...) {
                // No thread for it: the job is not handed out at all.
                fQueue.pop_back();
                throw;
            }
            ++fAvailable;
        }
    }
    fWork.notify_one();
    return handle;
}

void TSyncThreads::Wait(const TJob& job)
{
    if (!job.fState)
        return;
    std::unique_lock lock(fLock);
    fDone.wait(lock, [&] { return job.fState->Done.load(); });
}

std::size_t TSyncThreads::ThreadCount() const
{
    std::lock_guard lock(fLock);
    return fThreads.size();
}

void TSyncThreads::Serve()
{
    std::unique_lock lock(fLock);
    for (;;) {
        fWork.wait(lock, [this] { return fStopping || !fQueue.empty(); });
        if (fQueue.empty())
            break;
        auto [job, state] = std::move(fQueue.front());
        fQueue.pop_front();
        --fAvailable;
        lock.unlock();
        job();
        // What the job captured goes before anybody hears it is done.
        job = nullptr;
        lock.lock();
        ++fAvailable;
        state->Done = true;
        fDone.notify_all();
    }
    --fAvailable;
}

} // namespace qx
