/*
 * Hands out fixed-size blocks in order from slabs aligned to 64 bytes. Freed blocks go onto an
 * intrusive singly linked list, and that list is used first. One mutex guards both the list and
 * the cursor, and slabs are freed only when the pool itself is destroyed.
 */
#include "orm/entitypool.h"

#include <algorithm>
#include <new>

namespace qx {

TFixedBlockPool::TFixedBlockPool(std::size_t blockSize)
{
    // The block size is rounded up to a multiple of 64 and is never smaller than the free-list
    // link. For example, 100 becomes (100+63)/64*64 = 128.
    fBlockSize = std::max(sizeof(TFreeBlock), (blockSize + kBlockAlign - 1) / kBlockAlign * kBlockAlign);
}

void* TFixedBlockPool::Allocate()
{
    std::lock_guard lock(fMutex);
    if (fFree) {
        TFreeBlock* b = fFree;
        fFree = b->next;
        return b;
    }
    // Cursor and end both start null, so the first call makes a slab. Slabs then hold 64, 128 and
    // so on up to 4096 blocks.
    if (fCursor == fEnd) {
        // Slabs grow with the pool (up to 4096 blocks each).
        const std::size_t bytes = fBlockSize * fSlabBlocks;
        fSlabs.push_back(std::unique_ptr<std::byte[], TSlabDelete>(
            static_cast<std::byte*>(::operator new[](bytes, std::align_val_t{kBlockAlign}))));
        fCursor = fSlabs.back().get();
        fEnd = fCursor + bytes;
        fSlabBlocks = std::min<std::size_t>(fSlabBlocks * 2, 4096);
    }
    void* b = fCursor;
    // The slab's size is a multiple of fBlockSize, so the cursor lands exactly on fEnd.
    fCursor += fBlockSize;
    return b;
}

// Must match the aligned operator new[] used in Allocate.
void TFixedBlockPool::TSlabDelete::operator()(std::byte* slab) const noexcept
{
    ::operator delete[](slab, std::align_val_t{kBlockAlign});
}

void TFixedBlockPool::Deallocate(void* block) noexcept
{
    std::lock_guard lock(fMutex);
    auto* b = static_cast<TFreeBlock*>(block);
    // The block's first bytes are overwritten by the link to the next free block.
    b->next = fFree;
    fFree = b;
}

} // namespace qx
