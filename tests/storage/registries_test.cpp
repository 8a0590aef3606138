/*
 * Exercises the records kept per board id: tracked element edits with their edit generation, the
 * write baseline and the cached elements. They are reached through free functions that take the
 * id, so the tests share state and stay apart only by using different ids. A caller reads the
 * generation, begins tracking with it, records edits and then reads the tracked set back. The last
 * test mixes these calls on eight threads and compares the summed generations with the number of
 * edits recorded.
 */
#include "storage/element_cache.h"
#include "storage/registries.h"

#include <gtest/gtest.h>
#include <thread>

using namespace tobrel::storage;

namespace {

using Ids = std::vector<std::string>;

TEST(Registries, EditTrackerTable) {
    struct Step {
        enum { Begin, BeginStale, Patch, Whole, Clear } op;
        Ids changed{}, removed{};
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // No value means the board is not being tracked, which is different from a pair of empty
        // lists, where tracking is on but no edit has arrived yet.
        std::optional<std::pair<Ids, Ids>> expected;
        // Patch and Whole each add one, whether or not tracking is on, while the other steps add
        // nothing. A Begin followed by two patches therefore ends at 2.
        std::uint64_t generation;
    };
    // An id sits in one of the two lists at most, and the latest patch decides which. Changing a
    // and b and then removing a leaves b as changed and a as removed. Inside a single patch the
    // removal wins.
    const std::vector<Case> cases = {
        {"not tracking records nothing", {{Step::Patch, {"a"}, {}}}, std::nullopt, 1},
        {"changed then removed",
         {{Step::Begin}, {Step::Patch, {"a", "b"}, {}}, {Step::Patch, {}, {"a"}}},
         std::pair{Ids{"b"}, Ids{"a"}},
         2},
        {"removed then changed",
         {{Step::Begin}, {Step::Patch, {}, {"a"}}, {Step::Patch, {"a"}, {}}},
         std::pair{Ids{"a"}, Ids{}},
         2},
        {"same patch changes and removes",
         {{Step::Begin}, {Step::Patch, {"a"}, {"a"}}},
         std::pair{Ids{}, Ids{"a"}},
         1},
        {"whole save ends tracking",
         {{Step::Begin}, {Step::Patch, {"a"}, {}}, {Step::Whole}},
         std::nullopt,
         2},
        {"stale generation changes nothing", {{Step::Patch, {"a"}, {}}, {Step::BeginStale}}, std::nullopt, 1},
        {"clear keeps the generation",
         {{Step::Begin}, {Step::Patch, {"a"}, {}}, {Step::Clear}},
         std::nullopt,
         1},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A separate id per case keeps the edits and generation of one case out of the next.
        const std::string id = "tracker-" + std::to_string(n++);
        for (const auto& s : c.steps) {
            switch (s.op) {
            case Step::Begin:
                begin_edit_tracking(id, edit_generation(id));
                break;
            case Step::BeginStale:
                // In the stale case one patch has brought the generation to 1, so this passes 6
                // and tracking must not start.
                begin_edit_tracking(id, edit_generation(id) + 5);
                break;
            case Step::Patch:
                record_element_edits(id, s.changed, s.removed);
                break;
            case Step::Whole:
                record_board_edit(id);
                break;
            case Step::Clear:
                clear_board_edit_tracking(id);
                break;
            }
        }
        auto got = tracked_edits(id);
        if (c.expected) {
            // Must stop the test here, because the next lines dereference the result.
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(got->changed, c.expected->first) << c.name;
            EXPECT_EQ(got->removed, c.expected->second) << c.name;
        } else {
            EXPECT_FALSE(got) << c.name;
        }
        EXPECT_EQ(edit_generation(id), c.generation) << c.name;
    }

    clear_board_edit_tracking("never-written");
    EXPECT_EQ(edit_generation("never-written"), 0u);
    // A board without edits has generation 0, so 0 is a current value and tracking starts.
    begin_edit_tracking("fresh", 0);
    ASSERT_TRUE(tracked_edits("fresh"));
    EXPECT_TRUE(tracked_edits("fresh")->changed.empty());
    forget_board_edits("fresh");
    EXPECT_FALSE(tracked_edits("fresh"));
}

TEST(Registries, Baselines) {
    EXPECT_FALSE(board_baseline_of("b1"));
    record_board_version("b1", 3);
    // Recording only a version leaves the baseline without a file stamp.
    EXPECT_EQ(board_baseline_of("b1"), (WriteBaseline{std::nullopt, 3}));
    const tobrel::FileStamp s{10, 20, 30};
    record_write_baseline("b1", 4, s);
    EXPECT_EQ(board_baseline_of("b1"), (WriteBaseline{s, 4}));
    forget_board_baseline("b1");
    // The second call finds nothing to forget and must be harmless.
    forget_board_baseline("b1");
    EXPECT_FALSE(board_baseline_of("b1"));
}

// Run under the tsan preset to check the shard locking; under other builds it checks that
// concurrent use keeps every count.
TEST(Registries, ConcurrentUseFromEightThreads) {
    constexpr int THREADS = 8, ROUNDS = 2400, BOARDS = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < ROUNDS; ++i) {
                // Since 7 and 100 share no factor, 100 rounds in a row take a thread through all
                // the boards. Threads still meet on an id: round 15 of thread 0 and round 0 of
                // thread 5 both give conc-5.
                const std::string id = "conc-" + std::to_string((i * 7 + t) % BOARDS);
                switch (i % 12) {
                case 0:
                    record_element_edits(id, {"e" + std::to_string(i)}, {});
                    break;
                case 1:
                    begin_edit_tracking(id, edit_generation(id));
                    break;
                case 2:
                    (void)tracked_edits(id);
                    break;
                case 3:
                    record_write_baseline(id, i, tobrel::FileStamp{1, 2, 3});
                    break;
                case 4:
                    (void)board_baseline_of(id);
                    break;
                case 5:
                    record_board_edit(id);
                    break;
                case 6:
                    clear_board_edit_tracking(id);
                    break;
                case 7:
                    record_board_version(id, i);
                    break;
                case 8:
                    cache_board_elements(id, i % 3, {tobrel::model::NoteElement{}});
                    break;
                case 9:
                    (void)take_board_elements_if_current(id, i % 3);
                    break;
                case 10: {
                    tobrel::model::BoardData doc;
                    doc.board.id = id;
                    doc.board.sync_version = i % 3;
                    refresh_board_registries(doc);
                    break;
                }
                case 11:
                    forget_board_elements(id);
                    break;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    std::uint64_t total = 0;
    for (int b = 0; b < BOARDS; ++b)
        total += edit_generation("conc-" + std::to_string(b));
    // Only cases 0 and 5 of the twelve raise a generation, so one operation in six counts: 8 *
    // 2400 / 6 = 3200. A lost update would make the sum smaller.
    EXPECT_EQ(total, static_cast<std::uint64_t>(THREADS * ROUNDS / 6));
}

} // namespace
