#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>

namespace qx {

// A queue between threads: producers add until CompleteAdding; consumers
// take until the queue is complete and empty, or their stop token fires.
template <typename T>
class TBlockingCollection {
public:
    // False once adding is complete (the item is dropped).
    bool TryAdd(T item)
    {
        {
            std::lock_guard lock(fMutex);
            if (fAddingCompleted)
                return false;
            fItems.push_back(std::move(item));
        }
        fCondition.notify_one();
        return true;
    }

    void CompleteAdding()
    {
        {
            std::lock_guard lock(fMutex);
            fAddingCompleted = true;
        }
        fCondition.notify_all();
        fCompletedCondition.notify_all();
    }

    bool IsAddingCompleted() const
    {
        std::lock_guard lock(fMutex);
        return fAddingCompleted;
    }

    // Complete for adding and empty.
    bool IsCompleted() const
    {
        std::lock_guard lock(fMutex);
        return fAddingCompleted && fItems.empty();
    }

    // Waits for an item; false when the collection is complete and empty or
    // the stop token fired.
    bool Take(T& out, std::stop_token stop = {})
    {
        std::unique_lock lock(fMutex);
        fCondition.wait(lock, stop, [this] { return !fItems.empty() || fAddingCompleted; });
        return takeLocked(out);
    }

    // Waits at most the timeout for an item.
    bool TryTake(T& out, std::chrono::milliseconds timeout, std::stop_token stop = {})
    {
        std::unique_lock lock(fMutex);
        fCondition.wait_for(lock, stop, timeout, [this] { return !fItems.empty() || fAddingCompleted; });
        return takeLocked(out);
    }

    // Waits until adding is complete, then takes every item, in the order
    // they were added; false (nothing taken) when the stop token fired
    // first. A consumer that needs the whole input before it can start is
    // woken once, not by every add.
    bool TakeAllWhenCompleted(std::deque<T>& out, std::stop_token stop = {})
    {
        std::unique_lock lock(fMutex);
        if (!fCompletedCondition.wait(lock, stop, [this] { return fAddingCompleted; }))
            return false;
        out = std::exchange(fItems, {});
        return true;
    }

    // Waits at most the timeout for adding to be completed; true once it is.
    bool WaitForAddingCompleted(std::chrono::milliseconds timeout, std::stop_token stop = {})
    {
        std::unique_lock lock(fMutex);
        return fCompletedCondition.wait_for(lock, stop, timeout, [this] { return fAddingCompleted; });
    }

private:
    bool takeLocked(T& out)
    {
        if (fItems.empty())
            return false;
        out = std::move(fItems.front());
        fItems.pop_front();
        return true;
    }

    mutable std::mutex fMutex;
    std::condition_variable_any fCondition;
    std::condition_variable_any fCompletedCondition;
    std::deque<T> fItems;
    bool fAddingCompleted = false;
};

// Sleeps up to the time unless the token fires first; true when it fired.
inline bool SleepUnlessStopped(std::chrono::milliseconds time, std::stop_token stop)
{
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    return cv.wait_for(lock, stop, time, [] { return false; }) || stop.stop_requested();
}

} // namespace qx
