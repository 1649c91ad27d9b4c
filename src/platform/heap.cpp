#include "platform/heap.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qx::platform {

void ReleaseFreeHeap()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void LimitHeapArenas(int count)
{
#if defined(__GLIBC__)
    if (count > 0)
        mallopt(M_ARENA_MAX, count);
#else
    (void)count;
#endif
}

} // namespace qx::platform
