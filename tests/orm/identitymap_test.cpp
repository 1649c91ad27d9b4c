#include "orm/identitymap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

using namespace qx;

namespace {

// The map only compares and hands back the pointers: distinct addresses in
// one buffer stand for distinct entities.
std::vector<char> gObjects(1 << 16);
TDomainObject* object(std::size_t n)
{
    return reinterpret_cast<TDomainObject*>(&gObjects[n % gObjects.size()]);
}

void expectSame(const TIdentityMap& map, const std::unordered_map<std::int64_t, TDomainObject*>& model,
                const std::vector<std::int64_t>& probes)
{
    ASSERT_EQ(map.Size(), model.size());
    for (const auto& [id, o] : model)
        ASSERT_EQ(map.Value(id), o) << "identifier " << id;
    for (std::int64_t id : probes) {
        const auto found = model.find(id);
        ASSERT_EQ(map.Value(id), found == model.end() ? nullptr : found->second) << "identifier " << id;
    }
}

} // namespace

// Random inserts, replacements and removals, checked against a plain map
// after every step, for the identifier shapes a table holds: keys in order
// with gaps, negative ones, strides that are powers of two (which share the
// low bits and so the slot inside a block), and keys that share their
// blocks' hash.
TEST(IdentityMapTest, AgreesWithAPlainMapForEveryShapeOfIdentifiers)
{
    struct TShape {
        const char* name;
        std::int64_t (*id)(std::int64_t n);
        unsigned range; // few keys: a small table, whose probes wrap round its end
    };
    const TShape shapes[] = {
        {"ascending", [](std::int64_t n) { return n + 1; }, 1500},
        {"negative and positive", [](std::int64_t n) { return n % 2 ? -n : n; }, 1500},
        {"stride 16", [](std::int64_t n) { return n * 16; }, 1500},
        {"stride 1024", [](std::int64_t n) { return n * 1024; }, 1500},
        {"huge", [](std::int64_t n) { return (std::int64_t(1) << 62) + n * 4096; }, 1500},
        {"one block apart by 2^32", [](std::int64_t n) { return n << 32; }, 1500},
        {"few, ascending", [](std::int64_t n) { return n + 1; }, 24},
        {"few, spread", [](std::int64_t n) { return n * 7919; }, 24},
    };
    for (const TShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        std::mt19937 random(7);
        TIdentityMap map;
        std::unordered_map<std::int64_t, TDomainObject*> model;
        std::vector<std::int64_t> probes;
        for (int step = 0; step < 6000; ++step) {
            const std::int64_t id = shape.id(std::int64_t(random() % shape.range));
            const int op = int(random() % 10);
            if (op < 6) {
                map.Insert(id, object(step));
                model[id] = object(step);
            } else if (op < 9) {
                EXPECT_EQ(map.Remove(id), model.erase(id) == 1);
            } else if (!model.empty()) {
                const auto victim = model.begin();
                EXPECT_TRUE(map.RemoveObject(victim->second));
                model.erase(victim);
            }
            probes.push_back(id);
            if (step % 500 == 0 || step > 5900 || shape.range < 100)
                ASSERT_NO_FATAL_FAILURE(expectSame(map, model, probes));
        }
        // Emptied by removals alone, it finds nothing and fills again.
        while (!model.empty()) {
            ASSERT_TRUE(map.Remove(model.begin()->first));
            model.erase(model.begin());
        }
        EXPECT_TRUE(map.IsEmpty());
        ASSERT_NO_FATAL_FAILURE(expectSame(map, model, probes));
        map.Insert(shape.id(3), object(3));
        EXPECT_EQ(map.Value(shape.id(3)), object(3));
    }
}

// A full load: reserved once, filled in key order, then emptied and used again.
TEST(IdentityMapTest, ReservedLoadThenClearAndReuse)
{
    TIdentityMap map;
    map.Reserve(100000);
    for (std::int64_t id = 1; id <= 100000; ++id)
        map.Insert(id, object(std::size_t(id)));
    EXPECT_EQ(map.Size(), 100000u);
    EXPECT_EQ(map.Value(1), object(1));
    EXPECT_EQ(map.Value(100000), object(100000));
    EXPECT_EQ(map.Value(0), nullptr);
    EXPECT_EQ(map.Value(100001), nullptr);
    EXPECT_FALSE(map.RemoveObject(nullptr));
    map.Insert(5, nullptr); // a null entity is no entry
    EXPECT_FALSE(map.Contains(5));
    EXPECT_EQ(map.Size(), 99999u);

    map.Clear();
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.Value(1), nullptr);
    EXPECT_FALSE(map.Remove(1));
    map.Insert(1, object(9));
    EXPECT_EQ(map.Value(1), object(9));
}
