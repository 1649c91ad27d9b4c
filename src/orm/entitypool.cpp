#include "orm/entitypool.h"

#include <algorithm>

namespace qx {

TFixedBlockPool::TFixedBlockPool(std::size_t blockSize)
{
    constexpr std::size_t align = alignof(std::max_align_t);
    fBlockSize = std::max(sizeof(TFreeBlock), (blockSize + align - 1) / align * align);
}

void* TFixedBlockPool::Allocate()
{
    std::lock_guard lock(fMutex);
    if (fFree) {
        TFreeBlock* b = fFree;
        fFree = b->next;
        return b;
    }
    if (fCursor == fEnd) {
        // Slabs grow with the pool (up to 4096 blocks each).
        const std::size_t bytes = fBlockSize * fSlabBlocks;
        // new[] aligns for std::max_align_t, which is all a block needs.
        fSlabs.push_back(std::unique_ptr<std::byte[]>(new std::byte[bytes]));
        fCursor = fSlabs.back().get();
        fEnd = fCursor + bytes;
        fSlabBlocks = std::min<std::size_t>(fSlabBlocks * 2, 4096);
    }
    void* b = fCursor;
    fCursor += fBlockSize;
    return b;
}

void TFixedBlockPool::Deallocate(void* block) noexcept
{
    std::lock_guard lock(fMutex);
    auto* b = static_cast<TFreeBlock*>(block);
    b->next = fFree;
    fFree = b;
}

} // namespace qx
