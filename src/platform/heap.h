#pragma once

namespace qx::platform {

// Hands the free pages of the heap back to the system. A large piece of work
// (a first sync of a whole account) leaves its freed blocks in the heap,
// resident for the rest of the run until something reuses them.
void ReleaseFreeHeap();

// Caps the number of heap arenas that threads spread their blocks over.
// Every thread that allocates gets an arena of its own up to a cap of eight
// per core, and a thread's freed blocks stay in its arena: the browser's and
// the sync's short-lived threads leave many half-empty arenas behind. Call it
// before the program starts threads.
void LimitHeapArenas(int count);

} // namespace qx::platform
