// Handing the signed-out area's data to an account at sign-in, and deleting it.
#include "storage/store.h"
#include "user_data/internal.h"
#include "user_data/user_data.h"

#include "board_purge/board_purge.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "core/time_text.h"
#include "security/validate.h"
#include "storage/data_area.h"
#include "sync_state/sync_state.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tobrel::user_data {
namespace fs = std::filesystem;
using namespace detail;
using board_purge::read_json_file;
using board_purge::to_pretty_json;

namespace {

// One claim at a time: the sync-state step, the boards and the quarantine of two claims never
// interleave.
std::mutex CLAIM_MUTEX;

// The duplicate key of a pending operation: three members, each a value or absent.
struct OperationKey {
    // Two absent members compare equal, so operations that both lack a targetId can still match on
    // the other two.
    std::optional<json::Value> operation_type, target_type, target_id;
    bool operator==(const OperationKey&) const = default;
};

// queuedAt and boardId play no part: two updates of the same element queued at different times
// have equal keys.
OperationKey pending_operation_key(const json::Value& op) {
    auto member = [&](std::string_view k) -> std::optional<json::Value> {
        const json::Value* v = op.find(k);
        return v ? std::optional<json::Value>(*v) : std::nullopt;
    };
    // Entries that are not objects all get the same key with three absent members, so one such
    // entry in the user's list keeps the local ones from being carried.
    if (!op.is_object())
        return {};
    return {member("operationType"), member("targetType"), member("targetId")};
}

// Carries local/'s sync-state.json into the user's area (caller holds SYNC_STATE_LOCK).
Result<void> carry_sync_state(const fs::path& local, const fs::path& user_area, const std::string& user_id) {
    // Ends in one of four ways: nothing to carry, a file left for its other owner, a plain move
    // when the user has none, or a merge of the queued operations into the user's file. In a merge
    // the rest of the local state, its device id included, is dropped.
    const fs::path local_file = sync_state::sync_state_path(local);
    if (!exists_no_follow(local_file))
        return {};
    auto local_doc = read_json_file(local_file);
    if (!local_doc)
        return fail(local_doc.error());
    // A missing or non-string userId does not count as an owner, so a file written while signed
    // out passes.
    if (const json::Value* owner = local_doc->find("userId");
        owner && owner->is_string() && owner->as_string() != user_id) {
        log::info(LOG_TARGET, "Left sync-state.json in local/ - it belongs to another account");
        return {};
    }
    const fs::path user_file = sync_state::sync_state_path(user_area);
    // With no file on the user's side there is nothing to merge, so the local one is moved whole
    // and keeps its device id.
    if (!exists_no_follow(user_file))
        return move_path(local_file, user_file);
    auto user_doc = read_json_file(user_file);
    if (!user_doc)
        return fail(user_doc.error());
    const json::Value* local_ops = local_doc->find("pendingOperations");
    const bool has_ops = local_ops && local_ops->is_array() && !local_ops->as_array().empty();
    auto remove_local = [&]() -> Result<void> {
        if (::unlink(local_file.c_str()) != 0)
            return fail("Failed to remove local sync-state.json: " + os_error_text(errno));
        return {};
    };
    // Without queued operations the local file holds nothing that a merge would take, so it goes
    // and the user's file is not rewritten.
    if (!has_ops)
        return remove_local();
    // The user's list is edited inside its own document, so the members this code does not know
    // are written back with it. If there is no array to add to, the claim fails while both files
    // are still unchanged.
    json::Value* user_ops = user_doc->is_object() ? user_doc->as_object().find("pendingOperations") : nullptr;
    if (!user_ops || !user_ops->is_array())
        return fail("sync-state.json pendingOperations is not an array");
    // Holds the keys of the user's own operations and is not extended below. Two local operations
    // with equal keys are therefore both carried when the user's list has no match.
    std::vector<OperationKey> keys;
    for (const auto& op : user_ops->as_array())
        keys.push_back(pending_operation_key(op));
    std::size_t carried = 0;
    for (const auto& op : local_ops->as_array()) {
        const OperationKey k = pending_operation_key(op);
        if (std::find(keys.begin(), keys.end(), k) != keys.end())
            continue;
        user_ops->as_array().push_back(op);
        ++carried;
    }
    // The user's file is written before the local one is removed. If the run stops in between, the
    // next claim finds the carried operations by their keys, skips them and removes the local
    // file.
    if (auto w = atomic_write(user_file, to_pretty_json(*user_doc)); !w)
        return fail(w.error());
    log::info(LOG_TARGET, "Carried " + std::to_string(carried) +
                              " pending operation(s) queued while signed out into the user's sync state");
    return remove_local();
}

// Uses lstat, so a link to a folder does not count as a folder.
bool is_folder(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

Result<ClaimResult> claim_local_boards(const std::string& user_id) {
    if (auto r = security::validate_user_id(user_id); !r)
        return fail(r.error());
    if (auto r = check_acting_user(user_id); !r)
        return fail(r.error());
    if (auto r = storage::hold_instance_lock(); !r)
        return fail(r.error());
    // Held until the function returns, so it covers the sync-state step, the boards and the
    // quarantine alike.
    const auto hold = storage::hold_data_areas();
    std::lock_guard claim(CLAIM_MUTEX);
    auto local = storage::local_data_dir();
    if (!local)
        return fail(local.error());
    auto user_area = storage::user_data_dir(user_id);
    if (!user_area)
        return fail(user_area.error());

    {
        // The lock covers this step alone and is let go before the boards move. A failure here
        // ends the claim before any board has been transferred.
        std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
        if (auto r = carry_sync_state(*local, *user_area, user_id); !r)
            return fail(r.error());
    }

    ClaimResult result;
    result.destination = user_id;
    // An interrupted transfer is finished before the list is counted (it may have emptied it).
    for (const fs::path& area : {*local, *user_area})
        if (auto r = finish_interrupted_transfer(area); !r)
            return fail(r.error());
    // Without listed boards the claim ends here with migrated not set. The sync state has been
    // carried by then, while the quarantine folder is left as it is.
    if (count_listed_boards(*local / "boards.json") == 0) {
        result.timestamp = now_rfc3339();
        return result;
    }
    log::info(LOG_TARGET, "Claiming local boards for user " + user_id);
    auto summary = transfer_boards(*local, *user_area, user_id);
    if (!summary)
        return fail(summary.error());
    // Starts with the files skipped in the board transfer; those skipped in the quarantine are
    // added below, so the result and the log line give one total.
    std::uint64_t files_skipped = summary->files_skipped_conflicts;

    const fs::path local_quarantine = *local / "quarantine";
    if (is_folder(local_quarantine)) {
        std::error_code ec;
        fs::create_directories(*user_area / "quarantine", ec);
        if (ec)
            return fail("Failed to create user quarantine directory: " + os_error_text(ec.value()));
        auto skipped = move_dir_contents(local_quarantine, *user_area / "quarantine");
        if (!skipped)
            return fail(skipped.error());
        // The rmdir that follows removes only an empty folder, so files still in the local
        // quarantine stay there, and its failure is not an error.
        files_skipped += *skipped;
        (void)::rmdir(local_quarantine.c_str());
    }
    if (summary->boards_skipped_conflicts != 0 || files_skipped != 0)
        log::info(LOG_TARGET, "Migration conflicts: " + std::to_string(summary->boards_skipped_conflicts) +
                                  " boards skipped, " + std::to_string(files_skipped) +
                                  " files skipped (cloud versions kept)");
    result.migrated = true;
    result.boards_count = summary->boards_moved;
    // Images that were moved and images that were copied both count as claimed.
    result.images_count = summary->images_moved + summary->images_copied;
    result.timestamp = now_rfc3339();
    result.boards_skipped_conflicts = summary->boards_skipped_conflicts;
    result.files_skipped_conflicts = files_skipped;
    return result;
}

// Everything that can refuse the deletion, such as an unreadable list or an owned board, is
// checked before the first file goes. After that the steps run in order and stop at the first
// folder that cannot be removed.
Result<void> delete_local_data() {
    if (auto r = storage::hold_instance_lock(); !r)
        return fail(r.error());
    const auto hold = storage::hold_data_areas();
    auto local = storage::local_data_dir();
    if (!local)
        return fail(local.error());
    if (auto r = finish_interrupted_transfer(*local); !r)
        return fail(r.error());
    // The list stays locked to the end, so no board is created between the check and the deletion.
    auto list_lock = storage::lock_board_list(*local);
    const fs::path list = *local / "boards.json";
    board_purge::IdSet ids, cloud_ids;
    // A missing list is not an error: the ids then come from the board files alone.
    if (exists_no_follow(list)) {
        auto doc = read_json_file(list);
        if (!doc)
            return fail(doc.error());
        if (const json::Value* boards = doc->find("boards"); boards && boards->is_array()) {
            for (const auto& e : boards->as_array()) {
                if (!e.is_object())
                    continue;
                // One entry with a text userId refuses the whole deletion, even if the other
                // boards have no owner. An absent or null userId passes.
                if (const json::Value* owner = e.find("userId"); owner && owner->is_string())
                    return fail(
                        "Local boards belong to a signed-in account and were not deleted. Sign in to that "
                        "account to manage them.");
                if (const json::Value* id = e.find("id"); id && id->is_string())
                    ids.insert(id->as_string());
                // Cloud ids are collected as well, because drop_board_operations is given both
                // sets.
                if (const json::Value* c = e.find("cloudId"); c && c->is_string())
                    cloud_ids.insert(c->as_string());
            }
        }
    }
    // Board files the list no longer names (a deletion cut off before) count as deleted boards too.
    ids.merge(board_file_ids(*local / "boards"));
    // The list goes before the board files. If a later step fails, the files that remain still
    // give their ids to the next run through their names.
    if (exists_no_follow(list) && ::unlink(list.c_str()) != 0)
        return fail("Failed to delete boards.json: " + os_error_text(errno));
    storage::record_board_list_removed(*local); // the next board begins a new list
    // Their queued and pending operations go with them, so a later claim carries none for boards
    // that no longer exist.
    (void)board_purge::drop_board_operations(*local, ids, cloud_ids);
    for (const auto& id : ids) {
        storage::forget_board(id);
    }
    // Each folder may be absent, so a run after a partial deletion passes over what is already
    // gone and goes on with the rest.
    for (auto [folder, text] : {std::pair{"boards", "Failed to delete boards directory: "},
                                {"images", "Failed to delete images directory: "},
                                {"quarantine", "Failed to delete quarantine directory: "}}) {
        const fs::path p = *local / folder;
        if (!exists_no_follow(p))
            continue;
        if (auto r = remove_no_follow(p); !r)
            return fail(text + r.error());
    }
    log::info(LOG_TARGET, "Deleted all local boards");
    return {};
}

} // namespace tobrel::user_data
