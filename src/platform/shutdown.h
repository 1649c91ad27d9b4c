#pragma once

#include <chrono>
#include <cstdint>

namespace qx::platform {

// Both programs end through ForceExit, never through the ordinary end of the
// process: no static destructors or atexit handlers run, and a shut-down that
// hangs is cut short by the exit watchdog.

// A normal end passes 0. The programs were first written for a system where
// the forced end reported the process's "still running" code; that made every
// normal exit look like a failure to whoever started the program.
inline constexpr int kNormalExitCode = 0;
// A shut-down cut short by the exit watchdog did not finish its work.
inline constexpr int kWatchdogExitCode = 1;

// The message filter admits window messages from less privileged processes.
// Our messages travel over per-user sockets that only the same user can reach
// (see the message windows), so there is nothing to admit: the call stays so
// that both programs keep one start-up path, does nothing and returns 0 ("the
// system does not offer the filter").
int ChangeMessageFilter(std::uint32_t message, std::uint32_t action);

// Ends the own process at once: no unit finalisation, no flushing of stdio
// buffers (the log file writes through on every line).
[[noreturn]] void ForceExit(int exitCode = kNormalExitCode);

// Starts the exit watchdog once per process: a thread that waits `delay`
// (3000 ms in both programs; tests pass another value) and then ends the
// process with kWatchdogExitCode.
// A second call does nothing.
inline constexpr std::chrono::milliseconds kExitWatchdogDelay{3000};
void StartExitWatchdog(std::chrono::milliseconds delay = kExitWatchdogDelay);

// Stops the watchdog for good (it is never resumed). When this returns, the
// watchdog can no longer end the process; should it have fired already, the
// process is ending anyway. Does nothing when no watchdog was started.
void SuspendExitWatchdog();

} // namespace qx::platform
