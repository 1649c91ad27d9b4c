#pragma once

// Entities are made by the hundred thousand when a store loads and live until
// it closes. Taking them from fixed-size blocks of their own keeps them from
// fragmenting the general heap between the many small texts they hold, which
// otherwise makes loading a large table several times slower. Blocks return
// to their pool (not to the system) and may be freed on any thread.
//
// Every block starts a cache line. A block made by std::allocate_shared holds
// the reference counts first and the entity after them, so the entity's
// first fields share the counts' line: whatever copying a list of entities
// (which touches only the counts) leaves in the cache includes them.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace qx {

class TFixedBlockPool {
public:
    static constexpr std::size_t kBlockAlign = 64;

    explicit TFixedBlockPool(std::size_t blockSize);
    TFixedBlockPool(const TFixedBlockPool&) = delete;
    TFixedBlockPool& operator=(const TFixedBlockPool&) = delete;

    void* Allocate();
    void Deallocate(void* block) noexcept;

private:
    struct TFreeBlock {
        TFreeBlock* next;
    };

    std::mutex fMutex;
    TFreeBlock* fFree = nullptr;
    std::byte* fCursor = nullptr;
    std::byte* fEnd = nullptr;
    std::size_t fBlockSize;
    std::size_t fSlabBlocks = 64;
    struct TSlabDelete {
        void operator()(std::byte* slab) const noexcept;
    };
    std::vector<std::unique_ptr<std::byte[], TSlabDelete>> fSlabs;
};

// The allocator std::allocate_shared makes entities with: single objects from
// the pool of their size, anything else from the general heap.
template <typename T>
struct TEntityAllocator {
    using value_type = T;

    TEntityAllocator() noexcept = default;
    template <typename U>
    TEntityAllocator(const TEntityAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        if (n != 1 || alignof(T) > alignof(std::max_align_t))
            return std::allocator<T>().allocate(n);
        return static_cast<T*>(pool().Allocate());
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n != 1 || alignof(T) > alignof(std::max_align_t))
            std::allocator<T>().deallocate(p, n);
        else
            pool().Deallocate(p);
    }

    template <typename U>
    bool operator==(const TEntityAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static TFixedBlockPool& pool()
    {
        // Never destroyed: an entity may still be released during the
        // process's static destruction.
        static TFixedBlockPool* const p = new TFixedBlockPool(sizeof(T));
        return *p;
    }
};

} // namespace qx
