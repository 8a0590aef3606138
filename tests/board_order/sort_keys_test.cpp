// The shared vector table, and a random-insertion property over the key arithmetic.
#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "board_order/board_order.h"
#include "support/temp_dir.h"

using namespace tobrel::board_order;
using nlohmann::json;

namespace {

json vectors() {
    return json::parse(tobrel::testing::read_file(tobrel::testing::fixtures_dir() / "sort_keys.json"));
}

// JSON null in the table means an open bound, which is different from an empty string.
OptKey opt(const json& v) {
    return v.is_null() ? OptKey{} : OptKey{v.get<std::string>()};
}

// Checks one table row against one result. A row with "error" must fail with that exact code and
// message; otherwise the value, a single key or a list, is turned into JSON and compared with the
// field named by key. A failed ASSERT leaves only this helper, so the caller goes on with the next
// row.
template <typename T> void expect_outcome(const OrderResult<T>& got, const json& c, const char* key) {
    if (c.contains("error")) {
        ASSERT_FALSE(got.ok()) << c.dump();
        EXPECT_EQ(got.error().code(), c["error"]["code"].get<std::string>()) << c.dump();
        EXPECT_EQ(got.error().message, c["error"]["message"].get<std::string>()) << c.dump();
    } else {
        ASSERT_TRUE(got.ok()) << c.dump() << " -> " << got.error().text();
        EXPECT_EQ(json(*got), c[key]) << c.dump();
    }
}

} // namespace

TEST(SortKeyVectors, ValidityBetweenKeysBetweenInitialAndTruncation) {
    json v = vectors();
    // Compared first and fatally, because the rows about overlong keys make sense only if table
    // and code agree on the limit.
    ASSERT_EQ(v["maxSortKeyLength"].get<std::size_t>(), MAX_SORT_KEY_LENGTH);
    for (const json& c : v["valid"])
        EXPECT_EQ(is_valid_sort_key(c["key"].get<std::string>()), c["valid"].get<bool>()) << c.dump();
    for (const json& c : v["between"])
        expect_outcome(sort_key_between(opt(c["lower"]), opt(c["upper"])), c, "key");
    for (const json& c : v["keysBetween"])
        expect_outcome(sort_keys_between(opt(c["lower"]), opt(c["upper"]), c["n"].get<std::int64_t>()), c,
                       "keys");
    for (const json& c : v["initialKeys"])
        expect_outcome(initial_sort_keys(c["n"].get<std::uint64_t>()), c, "keys");
    for (const json& c : v["truncateForLog"])
        EXPECT_EQ(truncate_for_log(c["text"].get<std::string>()), c["result"].get<std::string>());
    // The table must actually exercise every kind the key arithmetic can raise.
    std::set<std::string> codes;
    // The codes are gathered from the table, not from the results; the loops above have already
    // matched each row's code with the real one.
    for (const char* section : {"between", "keysBetween"})
        for (const json& c : v[section])
            if (c.contains("error"))
                codes.insert(c["error"]["code"].get<std::string>());
    EXPECT_EQ(codes, (std::set<std::string>{"bound_invalid_lower", "bound_invalid_upper", "bounds_unordered",
                                            "no_room_below", "key_too_long", "count_invalid"}));
}

TEST(SortKeyErrors, TextFormAndRemoteKeys) {
    auto e = sort_key_between(std::string("a1"), std::string("a0"));
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().text(), "bounds_unordered: a1 >= a0");

    // An absent remote key is accepted and stays absent, while a valid one comes back unchanged.
    EXPECT_EQ(*check_remote_sort_key("c1", std::nullopt), std::nullopt);
    EXPECT_EQ(*check_remote_sort_key("c1", std::string("a0V")), OptKey("a0V"));
    // 70 characters is more than the message quotes: it shows the first 64, an ellipsis and the
    // full length.
    std::string bad(70, '0');
    auto r = check_remote_sort_key("c1", bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "remote_key_invalid: invalid sort key for remote board c1: " +
                                    std::string(64, '0') + "… (70 characters)");
}

// Random insertions into one ordered list: every answer lies strictly between its neighbours and
// is valid, until a key would pass the length limit and the documented error ends the run.
TEST(SortKeyProperty, RandomInsertionsStayOrderedAndValid) {
    struct Run {
        unsigned seed;
        bool crowd_front; // insert mostly at the front, where keys grow fastest
    };
    for (Run run : {Run{1, false}, Run{2, true}, Run{3, false}}) {
        // Fixed seeds give the same sequence on each run, so a failure can be reproduced.
        std::mt19937 rng(run.seed);
        std::vector<std::string> list;
        bool hit_limit = false;
        for (int step = 0; step < 10000 && !hit_limit; ++step) {
            // There are size + 1 gaps, counting both ends. Position 0 has no lower bound and
            // position size has no upper one; an empty list has neither.
            std::size_t pos = list.empty() ? 0 : rng() % (list.size() + 1);
            // In three of four steps the new key goes right behind the first one. It then becomes
            // the upper bound of the next such step, so the same gap keeps narrowing and the keys
            // get longer.
            if (run.crowd_front && list.size() > 1 && rng() % 4 != 0)
                pos = 1;
            OptKey lower = pos > 0 ? OptKey(list[pos - 1]) : OptKey{};
            OptKey upper = pos < list.size() ? OptKey(list[pos]) : OptKey{};
            auto key = sort_key_between(lower, upper);
            if (!key) {
                // Running out of length is the only failure accepted; an ordering or validity
                // error here would mean that the function rejected its own earlier output.
                ASSERT_EQ(key.error().kind, ErrorKind::key_too_long) << key.error().text();
                hit_limit = true;
                break;
            }
            ASSERT_TRUE(is_valid_sort_key(*key)) << *key;
            ASSERT_TRUE(!lower || *lower < *key) << *lower << " " << *key;
            ASSERT_TRUE(!upper || *key < *upper) << *key << " " << *upper;
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(pos), *key);
        }
        ASSERT_TRUE(std::is_sorted(list.begin(), list.end()));
        // is_sorted lets equal neighbours pass, so duplicates are ruled out separately.
        ASSERT_EQ(std::adjacent_find(list.begin(), list.end()), list.end());
        if (run.crowd_front) {
            EXPECT_TRUE(hit_limit) << "crowding one gap must reach the length limit";
        }
    }
}

// Keys between two bounds over random valid bounds: n keys, ascending, strictly inside.
TEST(SortKeyProperty, KeysBetweenRandomBounds) {
    std::mt19937 rng(7);
    std::vector<std::string> pool = *initial_sort_keys(70);
    for (int i = 0; i < 300; ++i) {
        std::size_t a = rng() % pool.size(), b = rng() % pool.size();
        // Equal bounds leave no room between them and are an error by contract, so the round is
        // skipped.
        if (a == b)
            continue;
        if (pool[a] > pool[b])
            std::swap(a, b);
        // n runs from 0 to 19. With 0 the result is empty, prev stays at the lower bound and the
        // last comparison still holds.
        std::int64_t n = static_cast<std::int64_t>(rng() % 20);
        auto keys = sort_keys_between(pool[a], pool[b], n);
        ASSERT_TRUE(keys.ok()) << keys.error().text();
        ASSERT_EQ(keys->size(), static_cast<std::size_t>(n));
        std::string prev = pool[a];
        for (const std::string& k : *keys) {
            ASSERT_TRUE(is_valid_sort_key(k));
            ASSERT_LT(prev, k);
            prev = k;
        }
        ASSERT_LT(prev, pool[b]);
        // New keys join the pool, so later rounds also get longer and closer bounds than the 70
        // initial ones.
        pool.insert(pool.end(), keys->begin(), keys->end());
        std::sort(pool.begin(), pool.end());
        // Bounds need not be neighbours in the pool, so a new key can equal one already there.
        // Left in, two different indexes could hold the same key and slip past the a == b test.
        pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
    }
}
