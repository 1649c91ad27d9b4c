#pragma once

// A repository's identity map: identifier to entity.
//
// Open addressing with linear probing, at most 60 % full (any number of
// 16-slot blocks, so that a reserved table is no bigger than it must be).
// Runs of 16 consecutive identifiers share one block and the blocks are
// spread by a multiplicative hash: a table loaded in key order (the usual case, and
// the one that matters, with 100,000 notes) fills memory a block at a time
// instead of touching a random bucket per row, while strided or clustered
// identifiers still spread over the whole table.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx {

class TDomainObject;

class TIdentityMap {
public:
    // Null when the identifier is not there.
    TDomainObject* Value(std::int64_t id) const
    {
        if (fCount == 0)
            return nullptr;
        for (std::size_t i = home(id);; i = next(i)) {
            const TSlot& s = fSlots[i];
            if (!s.object)
                return nullptr;
            if (s.id == id)
                return s.object;
        }
    }
    bool Contains(std::int64_t id) const { return Value(id) != nullptr; }

    // Enters the object under the identifier, in place of what was there.
    // A null object removes the identifier.
    void Insert(std::int64_t id, TDomainObject* object)
    {
        if (!object) {
            Remove(id);
            return;
        }
        if (!fits(fCount + 1, fSlots.size()))
            rehash(fSlots.empty() ? kMinBlocks : 2 * fSlots.size() / kBlockSize);
        std::size_t i = home(id);
        for (; fSlots[i].object; i = next(i)) {
            if (fSlots[i].id == id) {
                fSlots[i].object = object;
                return;
            }
        }
        fSlots[i] = {id, object};
        ++fCount;
    }

    bool Remove(std::int64_t id)
    {
        if (fCount == 0)
            return false;
        for (std::size_t i = home(id);; i = next(i)) {
            if (!fSlots[i].object)
                return false;
            if (fSlots[i].id == id) {
                removeAt(i);
                return true;
            }
        }
    }

    // Removes the entry that holds the object, under whatever identifier.
    bool RemoveObject(const TDomainObject* object)
    {
        if (!object)
            return false;
        for (std::size_t i = 0; i < fSlots.size(); ++i) {
            if (fSlots[i].object == object) {
                removeAt(i);
                return true;
            }
        }
        return false;
    }

    // Room for n identifiers without growing.
    void Reserve(std::size_t n)
    {
        std::size_t blocks = std::max(kMinBlocks, (n * 5 / 3) / kBlockSize);
        while (!fits(n, blocks * kBlockSize))
            ++blocks;
        if (blocks * kBlockSize > fSlots.size())
            rehash(blocks);
    }

    void Clear()
    {
        fSlots.clear();
        fSlots.shrink_to_fit();
        fCount = 0;
    }

    std::size_t Size() const { return fCount; }
    bool IsEmpty() const { return fCount == 0; }

private:
    struct TSlot {
        std::int64_t id = 0;
        TDomainObject* object = nullptr; // null: free
    };
    static constexpr unsigned kBlockBits = 4;
    static constexpr std::size_t kBlockSize = std::size_t(1) << kBlockBits;
    static constexpr std::size_t kMinBlocks = 2;

    static bool fits(std::size_t count, std::size_t capacity) { return count * 5 <= capacity * 3; }

    std::size_t home(std::int64_t id) const
    {
        const auto u = static_cast<std::uint64_t>(id);
        const std::uint64_t mixed = ((u >> kBlockBits) * 0x9E3779B97F4A7C15ULL) >> 32;
        // Scaled to the number of blocks by a multiply, not a remainder.
        const std::uint64_t block = (mixed * (fSlots.size() / kBlockSize)) >> 32;
        return static_cast<std::size_t>(block * kBlockSize + (u & (kBlockSize - 1)));
    }
    std::size_t next(std::size_t i) const { return i + 1 == fSlots.size() ? 0 : i + 1; }

    // Backward shift: the entries after the freed slot that would no longer
    // be found from their home move up, so no tombstones are needed.
    void removeAt(std::size_t hole)
    {
        for (std::size_t j = next(hole); fSlots[j].object; j = next(j)) {
            const std::size_t h = home(fSlots[j].id);
            // The entry stays when its home lies cyclically in (hole, j].
            const bool stays = hole < j ? (h > hole && h <= j) : (h > hole || h <= j);
            if (!stays) {
                fSlots[hole] = fSlots[j];
                hole = j;
            }
        }
        fSlots[hole] = TSlot{};
        --fCount;
    }

    void rehash(std::size_t blocks)
    {
        std::vector<TSlot> old(blocks * kBlockSize);
        old.swap(fSlots);
        for (const TSlot& s : old) {
            if (!s.object)
                continue;
            std::size_t i = home(s.id);
            while (fSlots[i].object)
                i = next(i);
            fSlots[i] = s;
        }
    }

    std::vector<TSlot> fSlots;
    std::size_t fCount = 0;
};

} // namespace qx
