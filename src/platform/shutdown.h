#pragma once

#include <chrono>
#include <cstdint>

namespace qx::platform {

// Both programs end through ForceExit, never through the ordinary end of the
// process: no static destructors or atexit handlers run, and a shut-down that
// hangs is cut short by the exit watchdog.

// The exit code every forced end passes to the kernel. It is the value a
// running process reports as its own exit code on the system the programs were
// first written for, and scripts around the programs know it. The kernel keeps
// only its low 8 bits, so a parent's waitpid() sees 259 & 0xFF = 3.
inline constexpr int kForceExitCode = 259;

// The message filter admits window messages from less privileged processes.
// Our messages travel over per-user sockets that only the same user can reach
// (see the message windows), so there is nothing to admit: the call stays so
// that both programs keep one start-up path, does nothing and returns 0 ("the
// system does not offer the filter").
int ChangeMessageFilter(std::uint32_t message, std::uint32_t action);

// Ends the own process at once with kForceExitCode: no unit finalisation,
// no flushing of stdio buffers (the log file writes through on every line).
[[noreturn]] void ForceExit();

// Starts the exit watchdog once per process: a thread that waits `delay`
// (3000 ms in both programs; tests pass another value) and then ForceExit.
// A second call does nothing.
inline constexpr std::chrono::milliseconds kExitWatchdogDelay{3000};
void StartExitWatchdog(std::chrono::milliseconds delay = kExitWatchdogDelay);

// Stops the watchdog for good (it is never resumed). When this returns, the
// watchdog can no longer end the process; should it have fired already, the
// process is ending anyway. Does nothing when no watchdog was started.
void SuspendExitWatchdog();

} // namespace qx::platform
