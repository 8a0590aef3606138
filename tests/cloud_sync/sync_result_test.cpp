#include "cloud/sync/sync_result.h"

#include <gtest/gtest.h>

using namespace tobrel::cloud::sync;

namespace {

SyncResult part(bool success, std::uint64_t items, const char* error_id) {
    SyncResult r = new_sync_result();
    r.success = success;
    r.itemsSynced = items;
    if (error_id)
        r.errors.push_back({error_id, "board", "failed", std::nullopt, SyncErrorSeverity::Item});
    return r;
}

} // namespace

// A part that failed makes the whole fail, whether or not it carries an error entry, and a
// failed whole stays failed whatever the parts merged into it; counts add up, lists follow on.
TEST(SyncResultMerge, AFailedPartFailsTheWhole) {
    struct Case {
        const char* what;
        bool into_success;
        bool other_success;
        const char* other_error;
        bool merged_success;
    };
    const Case cases[] = {
        {"both succeeded", true, true, nullptr, true},
        {"the part failed with an error", true, false, "b1", false},
        {"the part failed without an error entry", true, false, nullptr, false},
        {"the part succeeded with an item error", true, true, "b2", true},
        {"the whole had failed, the part succeeded", false, true, nullptr, false},
        {"both failed", false, false, "b3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SyncResult into = part(c.into_success, 2, "a");
        merge_sync_result(into, part(c.other_success, 3, c.other_error));
        EXPECT_EQ(into.success, c.merged_success);
        EXPECT_EQ(into.itemsSynced, 5u);
        ASSERT_EQ(into.errors.size(), c.other_error ? 2u : 1u);
        EXPECT_EQ(into.errors[0].itemId, "a");
        if (c.other_error)
            EXPECT_EQ(into.errors[1].itemId, c.other_error);
    }
    // Folded in one after another: one failed part among succeeded ones still fails the whole.
    SyncResult whole = new_sync_result();
    for (bool ok : {true, false, true})
        merge_sync_result(whole, part(ok, 1, nullptr));
    EXPECT_FALSE(whole.success);
    EXPECT_EQ(whole.itemsSynced, 3u);
}
