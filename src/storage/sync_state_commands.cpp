/*
 * Reads and changes the sync-state file of whichever data area is current at the time of the call.
 * Every command goes through in_current_area, which resolves the area, keeps it held and hands the
 * file's path to the command's body. Simple changes go through change_state, a load, modify and
 * save under one lock, while queueing hands its finished entry to append_pending_operation.
 */
#include "storage/sync_state_commands.h"

#include "core/time_text.h"
#include "security/validate.h"
#include "storage/data_area.h"
#include "sync_state/sync_state.h"

namespace tobrel::storage {

namespace fs = std::filesystem;

namespace {

// Runs `body` on the current area's sync-state.json; the area stays held (no data move copies
// it) until the body is done.
template <typename Body> auto in_current_area(Body&& body) -> decltype(body(fs::path{})) {
    // `area` is a local that outlives the call of `body`, which keeps the hold. A body must
    // therefore finish its file work before returning, and must return a Result so that the
    // failure below converts to the same type.
    auto area = resolve_data_area();
    if (!area)
        return fail(area.error());
    return body(sync_state::sync_state_path(area->root));
}

template <typename Change> Result<void> change_state(Change&& change) {
    return in_current_area([&](const fs::path& path) -> Result<void> {
        // Taken before the load: two changes that loaded the same state would otherwise each save
        // their own copy, and the later save would undo the earlier one.
        std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
        // A failed load returns before `change` runs, so the file is not overwritten with a
        // default state.
        auto state = sync_state::load_sync_state(path);
        if (!state)
            return fail(state.error());
        change(*state);
        return sync_state::save_sync_state(path, *state);
    });
}

} // namespace

Result<std::string> get_sync_state_text() {
    return in_current_area([](const fs::path& path) -> Result<std::string> {
        auto state = sync_state::load_sync_state_locked(path);
        if (!state)
            return fail(state.error());
        return sync_state::serialize_sync_state(*state, false);
    });
}

Result<void> queue_sync_operation(const std::string& operation_type, const std::string& target_type,
                                  const std::string& target_id, const std::optional<std::string>& board_id) {
    // Arguments are checked before the area is resolved, so a bad call fails without touching the
    // file. The match is exact: "Create" is refused.
    if (operation_type != "create" && operation_type != "update" && operation_type != "delete")
        return fail("Invalid operation type: " + operation_type);
    if (target_type != "board" && target_type != "element")
        return fail("Invalid target type: " + target_type);
    if (auto r = security::validate_id(target_id, "target"); !r)
        return r;
    if (board_id)
        if (auto r = security::validate_id(*board_id, "board"); !r)
            return r;
    return in_current_area([&](const fs::path& path) {
        // The fields are filled by position and several are plain strings, so a changed member
        // order in PendingOperation could swap them without a compile error.
        return sync_state::append_pending_operation(
            path,
            sync_state::PendingOperation{operation_type, target_type, target_id, now_rfc3339(), board_id});
    });
}

Result<void> clear_pending_operations() {
    return change_state([](sync_state::SyncState& s) { s.pendingOperations.clear(); });
}

Result<bool> get_auto_delete_orphaned_boards() {
    return in_current_area([](const fs::path& path) -> Result<bool> {
        auto state = sync_state::load_sync_state_locked(path);
        if (!state)
            return fail(state.error());
        return state->autoDeleteOrphanedBoards;
    });
}

Result<void> set_auto_delete_orphaned_boards(bool enabled) {
    return change_state([enabled](sync_state::SyncState& s) { s.autoDeleteOrphanedBoards = enabled; });
}

} // namespace tobrel::storage
