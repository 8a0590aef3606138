/*
 * Works through the board deletes waiting in the sync state file. process_pending_board_deletes
 * copies them out, sends them one after another through send_one, and hands the outcomes to
 * tally_pending_deletes, which picks the entries that need no further try.
 * remove_pending_operations then loads the file afresh and takes out just those, so the earlier
 * copy is never written back over newer entries. An entry stays queued until its answer is known,
 * so a stop halfway means the same delete is sent again.
 */
#include "cloud/full_sync/pending_deletes.h"

#include "cloud/client/queued_board_changes.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"
#include "security/validate.h"

#include <algorithm>

namespace tobrel::cloud::full_sync {
namespace {

using sync::SYNC_LOG_TARGET;
using sync_state::PendingOperation;

constexpr std::string_view OWNER_REFUSAL = "Only the board owner may change boards.deleted_at";

PendingDeleteOutcome send_one(const CloudConfig& config, std::string_view token, const std::string& id) {
    if (!security::validate_id(id, "board")) {
        log::warn(SYNC_LOG_TARGET, "Dropping a pending delete with an unusable board id " + id);
        return PendingDeleteOutcome::Dropped;
    }
    // Three answers are told apart: true is a changed row, false a request that worked but matched
    // nothing, and an error is sorted further below.
    auto sent = soft_delete_cloud_board(config, token, id);
    if (sent && *sent) {
        log::info(SYNC_LOG_TARGET, "Successfully soft-deleted board " + id + " in cloud");
        return PendingDeleteOutcome::SoftDeleted;
    }
    if (sent) {
        // Nothing matched: the row is gone or hidden from this account, so asking again cannot help.
        log::warn(SYNC_LOG_TARGET, "Dropping the pending delete of board " + id +
                                       ": the cloud has no board row it would change");
        return PendingDeleteOutcome::Dropped;
    }
    const CloudError& e = sent.error();
    // Kind, status and text must all match before the entry is given up. A 403 with any other
    // message falls through and stays queued, since a later try may succeed.
    if (e.kind == CloudErrorKind::PermissionDenied && e.status == 403 &&
        e.message.find(OWNER_REFUSAL) != std::string::npos) {
        log::warn(SYNC_LOG_TARGET, "Dropping the pending delete of board " + id +
                                       ": the cloud refuses it for good (" + e.to_string() + ")");
        return PendingDeleteOutcome::Dropped;
    }
    log::error(SYNC_LOG_TARGET, "Failed to soft-delete board " + id + " in cloud: " + e.to_string());
    return PendingDeleteOutcome::Kept;
}

} // namespace

PendingDeleteTally
tally_pending_deletes(const std::vector<std::pair<PendingOperation, PendingDeleteOutcome>>& outcomes) {
    PendingDeleteTally tally;
    for (const auto& [entry, outcome] : outcomes) {
        // Outcomes SoftDeleted, Dropped, Kept give soft_deleted = 1 and two settled entries.
        if (outcome == PendingDeleteOutcome::SoftDeleted)
            ++tally.soft_deleted;
        if (outcome != PendingDeleteOutcome::Kept)
            tally.settled.push_back(entry);
    }
    return tally;
}

Result<void> remove_pending_operations(const std::filesystem::path& sync_state_file,
                                       const std::vector<PendingOperation>& entries) {
    // Held until the function returns, so no other holder of this lock can change the file between
    // load and save.
    std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
    auto state = sync_state::load_sync_state(sync_state_file);
    if (!state)
        return fail(state.error());
    auto& queue = state->pendingOperations;
    // One match is erased per given entry: with A, A, B queued and one A given, A and B remain. An
    // entry already gone is skipped.
    for (const auto& entry : entries)
        if (auto at = std::find(queue.begin(), queue.end(), entry); at != queue.end())
            queue.erase(at);
    return sync_state::save_sync_state(sync_state_file, *state);
}

Result<std::uint64_t> process_pending_board_deletes(const storage::DataArea& area, std::string_view token,
                                                    const CloudConfig& config) {
    const auto path = sync_state::sync_state_path(area.root);
    auto state = sync_state::load_sync_state_locked(path);
    if (!state)
        return fail(state.error());
    std::vector<PendingOperation> work;
    for (const auto& op : state->pendingOperations)
        if (op.operationType == "delete" && op.targetType == "board")
            work.push_back(op);
    if (work.empty())
        return std::uint64_t{0};
    log::info(SYNC_LOG_TARGET, "Processing " + std::to_string(work.size()) + " pending board delete(s)");

    std::vector<std::pair<PendingOperation, PendingDeleteOutcome>> outcomes;
    outcomes.reserve(work.size());
    for (auto& entry : work) {
        // Must run before the move below, which empties the entry. A failed send becomes an
        // outcome, so the remaining boards still get their turn.
        const PendingDeleteOutcome outcome = send_one(config, token, entry.targetId);
        outcomes.emplace_back(std::move(entry), outcome);
    }
    PendingDeleteTally tally = tally_pending_deletes(outcomes);
    // With nothing settled the file is not rewritten. If the rewrite fails, the error is returned
    // although the cloud may have accepted some deletes; those stay queued.
    if (!tally.settled.empty())
        if (auto removed = remove_pending_operations(path, tally.settled); !removed)
            return fail(removed.error());
    if (tally.soft_deleted > 0)
        log::info(SYNC_LOG_TARGET,
                  "Processed " + std::to_string(tally.soft_deleted) + " pending board delete(s)");
    return tally.soft_deleted;
}

} // namespace tobrel::cloud::full_sync
