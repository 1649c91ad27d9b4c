#pragma once

// Identifiers for new entities: one atomic 64-bit increment of a seed, so
// contexts on several threads that share a generator never hand out the same
// identifier.

#include <atomic>
#include <cstdint>
#include <memory>

namespace qx {

class IEntityIDGenerator {
public:
    virtual ~IEntityIDGenerator() = default;
    virtual std::int64_t NextID() = 0;
};

using IEntityIDGeneratorPtr = std::shared_ptr<IEntityIDGenerator>;

class TMemoryEntityIDGenerator final : public IEntityIDGenerator {
public:
    // The first NextID answers maxID + 1.
    explicit TMemoryEntityIDGenerator(std::int64_t maxID) : fMaxID(maxID) {}
    std::int64_t NextID() override { return fMaxID.fetch_add(1) + 1; }

private:
    std::atomic<std::int64_t> fMaxID;
};

} // namespace qx
