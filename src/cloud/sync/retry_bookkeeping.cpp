/*
 * Updates the persisted retry state after a pull. Boards that recovered are cleared first and ids
 * no longer local are dropped; then this pull's failures are counted and queued, and last the
 * older queue entries age by one if the whole list was seen. The order matters, since each step
 * works on what the earlier ones left. The report names the boards that stalled or were given up.
 */
#include "cloud/sync/retry_bookkeeping.h"

#include "sync_state/sync_state.h"

#include <algorithm>
#include <limits>

namespace tobrel::cloud::sync {

namespace {

using sync_state::load_sync_state;
using sync_state::save_sync_state;
using sync_state::SYNC_STATE_LOCK;
using sync_state::SyncState;
using Counts = std::map<std::string, std::uint32_t>;

// An id without an entry counts as 0. The check against the largest value keeps `old + 1` from
// wrapping to 0, and the cap then holds the result: with a cap of 3, repeated calls give 1, 2, 3,
// 3.
std::uint32_t bumped(const Counts& m, const std::string& id, std::uint32_t cap) {
    auto it = m.find(id);
    const std::uint32_t old = it == m.end() ? 0 : it->second;
    const std::uint32_t next = old == std::numeric_limits<std::uint32_t>::max() ? old : old + 1;
    return std::min(next, cap);
}

void drop_counts(SyncState& s, const std::string& id) {
    s.boardMetadataFailureCounts.erase(id);
    s.boardMetadataUnparseableCounts.erase(id);
}

// Forgets a board wholly, whereas `drop_counts` leaves its place in the refresh queue and in the
// quarantine list.
void drop_everything(SyncState& s, const std::string& id) {
    drop_counts(s, id);
    s.pendingBoardMetadataRefresh.erase(id);
    std::erase(s.quarantinedBoardIds, id);
}

void keep_local(Counts& m, const std::function<bool(std::string_view)>& is_local) {
    std::erase_if(m, [&](const auto& e) { return !is_local(e.first); });
}

} // namespace

Result<RetryBookkeepingReport>
record_board_metadata_retry_state(const std::filesystem::path& path, const RetryBookkeepingInput& in,
                                  bool full_listing, const std::function<bool(std::string_view)>& is_local) {
    // Held from load to save, so that a change made by another holder is not overwritten with
    // stale state. `is_local` runs under it and must not take this lock itself.
    std::lock_guard lock(SYNC_STATE_LOCK);
    auto loaded = load_sync_state(path);
    if (!loaded)
        return fail(loaded.error());
    SyncState& s = *loaded;
    // Kept to tell whether a save is needed. A board already queued and at the failure cap can
    // leave the state equal, yet it is still reported as stalled.
    const SyncState before = s;
    RetryBookkeepingReport report;

    for (const auto* list : {&in.applied, &in.readable_again})
        for (const auto& id : *list)
            drop_everything(s, id);
    for (const auto* list : {&in.too_large, &in.file_missing, &in.unchanged})
        for (const auto& id : *list)
            drop_counts(s, id);

    keep_local(s.boardMetadataFailureCounts, is_local);
    keep_local(s.boardMetadataUnparseableCounts, is_local);
    keep_local(s.pendingBoardMetadataRefresh, is_local);
    std::erase_if(s.quarantinedBoardIds, [&](const std::string& id) { return !is_local(id); });

    // Taken after the clearing and before this call's additions. Being a copy, it also lets the
    // ageing loop erase map entries as it goes.
    std::vector<std::string> queued_before;
    for (const auto& [id, _] : s.pendingBoardMetadataRefresh)
        queued_before.push_back(id);

    for (const auto& id : in.first_time_unparseable)
        s.boardMetadataUnparseableCounts[id] =
            bumped(s.boardMetadataUnparseableCounts, id, UNPARSEABLE_COUNT_CAP);
    // An id listed twice counts twice. Failures 1 and 2 are only counted; the third stalls the
    // board, and later ones report it again because the count stays at 3.
    for (const auto& id : in.failed_metadata) {
        const std::uint32_t n = bumped(s.boardMetadataFailureCounts, id, METADATA_FAILURES_TO_STALL);
        s.boardMetadataFailureCounts[id] = n;
        if (n == METADATA_FAILURES_TO_STALL) {
            report.stalled.push_back(id);
            // `try_emplace` leaves an entry that is already queued alone, so a repeated stall does
            // not reset its age to 0.
            s.pendingBoardMetadataRefresh.try_emplace(id, 0);
        }
    }
    for (const auto& id : in.set_aside) {
        // Comes after the counting above, so a board set aside in this call ends it without
        // counts.
        drop_counts(s, id);
        s.pendingBoardMetadataRefresh.try_emplace(id, 0);
        if (std::find(s.quarantinedBoardIds.begin(), s.quarantinedBoardIds.end(), id) ==
            s.quarantinedBoardIds.end())
            s.quarantinedBoardIds.push_back(id);
    }
    // Boards queued in this same call are not counted: only the ids queued before it.
    if (full_listing)
        for (const auto& id : queued_before) {
            auto it = s.pendingBoardMetadataRefresh.find(id);
            if (it == s.pendingBoardMetadataRefresh.end())
                continue;
            // A board queued at 0 stands at 9 after nine full listings and is given up at the
            // tenth. Its counts go too, so a later failure starts again at 1; a quarantine entry
            // stays.
            const std::uint32_t n = bumped(s.pendingBoardMetadataRefresh, id, FULL_LISTINGS_TO_GIVE_UP);
            if (n < FULL_LISTINGS_TO_GIVE_UP) {
                it->second = n;
                continue;
            }
            drop_counts(s, id);
            s.pendingBoardMetadataRefresh.erase(it);
            report.given_up.push_back(id);
        }

    // A pull with nothing to record leaves the file as it is.
    if (s == before)
        return report;
    if (auto r = save_sync_state(path, s); !r)
        return fail(r.error());
    return report;
}

std::vector<std::string> join_ids(const std::vector<std::string>& first,
                                  const std::vector<std::string>& second) {
    std::vector<std::string> out = first;
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// A board in either list is left out whatever its failure text; an id repeated in `failures` is
// repeated in the result.
std::vector<std::string> failed_metadata_ids(const std::vector<std::pair<std::string, std::string>>& failures,
                                             const std::vector<std::string>& a,
                                             const std::vector<std::string>& b) {
    std::vector<std::string> out;
    for (const auto& [id, _] : failures)
        if (std::find(a.begin(), a.end(), id) == a.end() && std::find(b.begin(), b.end(), id) == b.end())
            out.push_back(id);
    return out;
}

} // namespace tobrel::cloud::sync
