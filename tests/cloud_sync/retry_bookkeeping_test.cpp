/*
 * Runs the retry bookkeeping for board metadata against a real sync-state.json in a temporary
 * directory and reads the file back after each step. Each call feeds in the outcome of one pull,
 * says whether that pull was a full listing, and returns which boards stalled or were given up.
 * State passes from one call to the next through the file alone, so the order of calls within a
 * test matters. Failure counts, unparseable counts, the refresh queue and the quarantine are
 * checked together because one outcome can move a board between them.
 */
#include "cloud/sync/retry_bookkeeping.h"
#include "sync_state/sync_state.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tobrel::cloud::sync;
using namespace tobrel::sync_state;
using tobrel::testing::read_file;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with an empty directory and
// the full local list.
struct RetryBookkeeping : ::testing::Test {
    tobrel::testing::TempDir tmp;
    fs::path file() const { return tmp / "sync-state.json"; }
    // Tests reassign this between runs to make boards disappear locally.
    std::set<std::string> local{"a", "b", "c"};
    bool is_local(std::string_view id) const { return local.contains(std::string(id)); }
    RetryBookkeepingReport run(const RetryBookkeepingInput& in, bool full) {
        // The callback captures the fixture, not a copy of the set, so a change to the local list
        // takes effect on the next run.
        auto r = record_board_metadata_retry_state(file(), in, full,
                                                   [this](std::string_view id) { return is_local(id); });
        EXPECT_TRUE(r.ok()) << r.error();
        // An error has been reported by the expectation above; the empty report lets the test go
        // on without reading a result that isn't there.
        return r.ok() ? *r : RetryBookkeepingReport{};
    }
    SyncState state() { return load_sync_state(file()).value(); }
};

TEST_F(RetryBookkeeping, FailuresStallAtThreeAndAreGivenUpAfterTenFullListings) {
    RetryBookkeepingInput failing;
    failing.failed_metadata = {"a"};
    EXPECT_TRUE(run(failing, false).stalled.empty());
    EXPECT_TRUE(run(failing, false).stalled.empty());
    EXPECT_EQ(run(failing, true).stalled, std::vector<std::string>{"a"});
    // Queued in this full-listing pull: not counted yet.
    EXPECT_EQ(state().boardMetadataFailureCounts.at("a"), 3u);
    // The entry exists with count 0, which differs from not being queued: at() would throw if the
    // board were missing.
    EXPECT_EQ(state().pendingBoardMetadataRefresh.at("a"), 0u);

    // Fourth failure: stays 3, stalled again, the refresh count rises on a full listing only.
    EXPECT_EQ(run(failing, true).stalled, std::vector<std::string>{"a"});
    EXPECT_EQ(state().boardMetadataFailureCounts.at("a"), 3u);
    EXPECT_EQ(state().pendingBoardMetadataRefresh.at("a"), 1u);
    run({}, false);
    EXPECT_EQ(state().pendingBoardMetadataRefresh.at("a"), 1u);

    // The count stands at 1 here, and these eight full listings take it from 2 up to 9. An empty
    // input is enough, since a queued board ages without failing again.
    for (std::uint32_t n = 2; n < 10; ++n) {
        EXPECT_TRUE(run({}, true).given_up.empty());
        EXPECT_EQ(state().pendingBoardMetadataRefresh.at("a"), n);
    }
    // The tenth counted listing takes 9 to 10, which gives the board up and clears both its
    // entries.
    EXPECT_EQ(run({}, true).given_up, std::vector<std::string>{"a"});
    const SyncState s = state();
    EXPECT_TRUE(s.pendingBoardMetadataRefresh.empty());
    EXPECT_TRUE(s.boardMetadataFailureCounts.empty());
    // Nothing is left to count, so a board is reported as given up once and not on each later
    // pull.
    EXPECT_TRUE(run({}, true).given_up.empty());
}

TEST_F(RetryBookkeeping, UnparseableFilesAreHeldBackThenSetAsideAndQuarantinedOnce) {
    RetryBookkeepingInput first;
    // Each entry counts, so the same id twice in one input gives a count of 2.
    first.first_time_unparseable = {"b", "b"};
    run(first, false);
    EXPECT_EQ(state().boardMetadataUnparseableCounts.at("b"), 2u);

    RetryBookkeepingInput aside;
    aside.set_aside = {"b"};
    // Setting the board aside twice must still leave one quarantine entry. Neither run is a full
    // listing, so the refresh count stays 0.
    run(aside, false);
    run(aside, false);
    SyncState s = state();
    EXPECT_FALSE(s.boardMetadataUnparseableCounts.contains("b"));
    EXPECT_EQ(s.quarantinedBoardIds, std::vector<std::string>{"b"});
    EXPECT_EQ(s.pendingBoardMetadataRefresh.at("b"), 0u);

    // Readable again: leaves the quarantine and the refresh queue.
    RetryBookkeepingInput readable;
    readable.readable_again = {"b", "b"};
    // Even on a full listing the refresh entry is dropped, not raised to 1.
    run(readable, true);
    s = state();
    EXPECT_TRUE(s.quarantinedBoardIds.empty());
    EXPECT_TRUE(s.pendingBoardMetadataRefresh.empty());
}

TEST_F(RetryBookkeeping, DropTableAndLocalListPruning) {
    struct Case {
        const char* name;
        RetryBookkeepingInput in;
        // Tells whether the outcome also takes the board out of the refresh queue. All four
        // outcomes clear the two counts, but only an applied file ends the wait for a refresh.
        bool drops_refresh;
    };
    std::vector<Case> cases = {
        {"applied", {.applied = {"a"}}, true},
        {"too large", {.too_large = {"a"}}, false},
        {"file missing", {.file_missing = {"a"}}, false},
        {"unchanged", {.unchanged = {"a"}}, false},
    };
    for (auto& c : cases) {
        // Starts each case from no state, so that counts from the case before can't carry over.
        fs::remove(file());
        RetryBookkeepingInput seed;
        // Three entries for one id reach the stall limit in a single run, which puts the board in
        // the refresh queue.
        seed.failed_metadata = {"a", "a", "a"};
        seed.first_time_unparseable = {"a"};
        run(seed, false);
        // Without this precondition the check that the entry was dropped could pass because it had
        // never been there.
        ASSERT_TRUE(state().pendingBoardMetadataRefresh.contains("a")) << c.name;
        run(c.in, false);
        const SyncState s = state();
        EXPECT_FALSE(s.boardMetadataFailureCounts.contains("a")) << c.name;
        EXPECT_FALSE(s.boardMetadataUnparseableCounts.contains("a")) << c.name;
        EXPECT_EQ(s.pendingBoardMetadataRefresh.contains("a"), !c.drops_refresh) << c.name;
    }

    // A board gone from the local list leaves the bookkeeping; an empty list clears it all.
    RetryBookkeepingInput seed;
    seed.failed_metadata = {"a", "c"};
    seed.set_aside = {"b"};
    run(seed, false);
    local = {"c"};
    run({}, false);
    SyncState s = state();
    // The surviving board keeps its count of 1: pruning neither resets nor raises it.
    EXPECT_EQ(s.boardMetadataFailureCounts, (std::map<std::string, std::uint32_t>{{"c", 1}}));
    EXPECT_TRUE(s.quarantinedBoardIds.empty());
    local = {};
    run({}, false);
    s = state();
    EXPECT_TRUE(s.boardMetadataFailureCounts.empty() && s.pendingBoardMetadataRefresh.empty());
}

TEST_F(RetryBookkeeping, APullWithNothingToRecordLeavesTheFileAlone) {
    // A save that replaces the file gives it another inode, so this shows a rewrite even when the
    // text comes out the same.
    auto inode = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(file().c_str(), &st), 0);
        return st.st_ino;
    };
    RetryBookkeepingInput seed;
    seed.failed_metadata = {"a"};
    run(seed, false);
    const std::string text = read_file(file());
    const auto before = inode();
    RetryBookkeepingInput nothing;
    nothing.unchanged = {"b", "c"}; // no counts to drop
    // One failure is below the stall limit, so the board isn't queued and a full listing has no
    // refresh count to raise.
    run(nothing, true);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(read_file(file()), text);
    run(seed, false); // a second failure is recorded
    EXPECT_NE(inode(), before);
    EXPECT_EQ(state().boardMetadataFailureCounts.at("a"), 2u);
}

TEST_F(RetryBookkeeping, AFailedSaveKeepsTheOldFile) {
    RetryBookkeepingInput failing;
    failing.failed_metadata = {"a"};
    run(failing, false);
    const std::string before = read_file(file());
    // Taking the write permission from the directory stops a new file from being created in it.
    // The mode is put back before any further check can end the test, so that the directory can be
    // removed.
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0500), 0);
    // Called directly because the fixture's run() expects success.
    auto r = record_board_metadata_retry_state(file(), failing, false,
                                               [this](std::string_view id) { return is_local(id); });
    ::chmod(tmp.path().c_str(), 0700);
    // Root isn't bound by the mode bits, so the save can succeed and there is no failure to check.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anyway";
    ASSERT_FALSE(r.ok());
    // A find that may start only at position 0 is a prefix test; the system's reason after the
    // colon is left open.
    EXPECT_EQ(r.error().rfind("Failed to write sync-state.json: ", 0), 0u) << r.error();
    EXPECT_EQ(read_file(file()), before);
}

TEST(RetryBookkeepingInputs, FailedIdsLeaveOutUnparseable) {
    // An id is left out when it is in either list: b is in the first, c in the second, so a
    // remains.
    EXPECT_EQ(failed_metadata_ids({{"a", "x"}, {"b", "y"}, {"c", "z"}}, {"b"}, {"c"}),
              std::vector<std::string>{"a"});
    // Joining keeps both the order and the repeats.
    EXPECT_EQ(join_ids({"a"}, {"b", "a"}), (std::vector<std::string>{"a", "b", "a"}));
}

} // namespace
