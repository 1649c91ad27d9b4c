#pragma once

#include <cstdint>

namespace qx::platform {

// The kernel's thread identifier of the calling thread (decimal in the log).
std::int64_t currentThreadId();

// Whether the calling thread is the process's main thread. The main thread is
// the one that ran static initialisation; tests may name another one.
bool isMainThread();
void setMainThreadToCurrent();

} // namespace qx::platform
