#pragma once

#include <mutex>
#include <utility>

namespace qx {

// A process-wide value that any thread may read or replace: readers get a
// copy taken under the lock. A replaced value is released after the lock is
// let go, so its destructor may read the value again (or take other locks)
// without deadlocking.
template <typename T>
class TLockedValue {
public:
    T Get() const
    {
        const std::lock_guard<std::mutex> guard(fLock);
        return fValue;
    }

    // Puts `value` in and hands back the one it replaces.
    T Exchange(T value)
    {
        const std::lock_guard<std::mutex> guard(fLock);
        return std::exchange(fValue, std::move(value));
    }

    void Set(T value) { Exchange(std::move(value)); }

private:
    mutable std::mutex fLock;
    T fValue{};
};

} // namespace qx
