#include "core/kept_buffers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tobrel::KeptBuffers;

constexpr std::size_t MIB = std::size_t(1) << 20;

std::string with_room(std::size_t bytes) {
    std::string s;
    s.reserve(bytes);
    s.assign(100, 'x');
    return s;
}

} // namespace

// A buffer comes back emptied with its memory when it fits the use; one too small, or more than
// four times too large, is left kept; the store's range and its slots bound what it holds.
TEST(KeptBuffers, TakesWhatFitsKeepsWithinRangeAndDropsTheOldest) {
    KeptBuffers<std::string> store(2);
    std::string a = with_room(2 * MIB);
    const char* memory = a.data();
    store.give(std::move(a));
    EXPECT_EQ(store.size(), 1u);

    EXPECT_FALSE(store.take(3 * MIB)) << "too small";
    EXPECT_FALSE(store.take(MIB / 4)) << "more than four times the use";
    auto got = store.take(MIB);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data(), memory);
    EXPECT_TRUE(got->empty());
    EXPECT_GE(got->capacity(), 2 * MIB);
    EXPECT_EQ(store.size(), 0u);

    store.give(with_room(MIB / 2));  // below the range
    store.give(with_room(65 * MIB)); // above it
    EXPECT_EQ(store.size(), 0u);

    std::string first = with_room(2 * MIB), second = with_room(3 * MIB), third = with_room(4 * MIB);
    const char* second_memory = second.data();
    store.give(std::move(first));
    store.give(std::move(second));
    store.give(std::move(third));
    EXPECT_EQ(store.size(), 2u);
    auto kept = store.take(3 * MIB);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->data(), second_memory) << "the oldest went, the next fitting one comes back";
}

// The range is in bytes, whatever the item.
TEST(KeptBuffers, ListsAreMeasuredInBytes) {
    struct Item {
        char bytes[512];
    };
    KeptBuffers<std::vector<Item>> store(1);
    std::vector<Item> small(1000), large(4000);
    store.give(std::move(small)); // 512 KB
    EXPECT_EQ(store.size(), 0u);
    store.give(std::move(large)); // 2 MB
    auto back = store.take(3000);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
    EXPECT_GE(back->capacity(), 4000u);
}
