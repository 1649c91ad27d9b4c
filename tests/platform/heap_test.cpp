/*
 * Checks two glibc heap controls. ReleaseFreeHeap must return memory that was freed below a
 * still-live block, measured by resident size. LimitHeapArenas must cap the arenas that threads
 * spread over, counted from malloc_info. Both tests are skipped under AddressSanitizer, because
 * its allocator replaces the one they measure.
 */
#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

using namespace qx::platform;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// False when AddressSanitizer is on. GCC reports this through a macro and Clang through
// __has_feature.
constexpr bool kOwnHeap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnHeap = false;
#else
constexpr bool kOwnHeap = true;
#endif
#else
constexpr bool kOwnHeap = true;
#endif

// Finds the VmRSS line in /proc/self/status, which is given in kB. For example, "VmRSS:   12345
// kB" yields 12345: stol skips the spaces and stops at the unit. Returns -1 when no such line is
// found.
long residentKB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

int heapArenas()
{
    char* text = nullptr;
    size_t size = 0;
    // The stream fills text and size only once it is flushed or closed, so the search below runs
    // after fclose.
    FILE* out = open_memstream(&text, &size);
    if (!out)
        return -1;
    malloc_info(0, out);
    std::fclose(out);
    int count = 0;
    // Each "<heap nr=" element is one arena. ++p steps past a match so strstr finds the next. The
    // result is -1 only if the stream cannot be opened.
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")); ++p)
        ++count;
    std::free(text);
    return count;
}

} // namespace

TEST(Heap, FreedBlocksUnderALiveOneGoBackToTheSystem)
{
    if (!kOwnHeap)
        GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
    // 64 MB of small blocks, then one that stays: the heap cannot shrink from
    // its top past it, so the freed blocks below stay resident.
    std::vector<void*> blocks;
    // 65536 blocks of 1000 bytes, about 64 MB. The memset touches every page so it counts as
    // resident.
    for (int i = 0; i < 64 * 1024; ++i) {
        blocks.push_back(std::malloc(1000));
        std::memset(blocks.back(), 1, 1000);
    }
    void* kept = std::malloc(1000);
    std::memset(kept, 1, 1000);
    for (void* b : blocks)
        std::free(b);
    const long before = residentKB();
    ReleaseFreeHeap();
    const long after = residentKB();
    std::free(kept);
    // At least 32 MB, half of what was freed, must leave the resident size.
    EXPECT_GT(before - after, 32 * 1024) << before << " kB before, " << after << " kB after";
}

TEST(Heap, ThreadsShareTheCappedArenas)
{
    if (!kOwnHeap)
        GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
    // The threadsafe style runs the death test in a fresh run of the binary. The child therefore
    // starts with no arenas left over from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a fresh process: arenas once made stay for the process's life.
    EXPECT_EXIT(
        {
            LimitHeapArenas(2);
            std::vector<std::thread> threads;
            std::vector<void*> blocks(16);
            for (int i = 0; i < 16; ++i)
                threads.emplace_back([&blocks, i] { blocks[i] = std::malloc(100); });
            for (std::thread& t : threads)
                t.join();
            const int arenas = heapArenas();
            for (void* b : blocks)
                std::free(b);
            std::fprintf(stderr, "arenas: %d\n", arenas);
            std::exit(arenas >= 1 && arenas <= 2 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "arenas: [12]\n");
}
