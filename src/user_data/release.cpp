// The account's boards at sign-out: its own and unowned ones go back to local/, other accounts'
// boards are purged from its area, unless they hold changes that were never sent.
#include "storage/store.h"
#include "user_data/internal.h"
#include "user_data/user_data.h"

#include "board_purge/board_purge.h"
#include "cloud/offline_queue/offline_queue.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "security/validate.h"
#include "storage/data_area.h"
#include "sync_state/sync_state.h"
#include "json/writer.h"

namespace tobrel::user_data {
namespace fs = std::filesystem;
using namespace detail;
namespace oq = cloud::offline_queue;
using board_purge::IdSet;
using board_purge::read_json_file;
using board_purge::to_pretty_json;

namespace {

constexpr std::string_view AUTH_LOG_TARGET = "app_lib::cloud::auth";
constexpr std::string_view PURGE_LOG_TARGET = "app_lib::board_purge";

// What an area still has waiting to be sent, gathered once per purge and then asked about each
// foreign board through has_unsent.
struct Unsent {
    bool known = true; // false when the queue or the sync state could not be read
    IdSet queued;      // board ids with queued operations
    std::vector<json::Value> pending;
};

// The operations waiting to be sent from the area, read under their locks one after the other.
Unsent unsent_operations(const fs::path& area) {
    Unsent out;
    {
        auto guard = oq::OFFLINE_QUEUE_LOCK.lock();
        // A lock or a queue that cannot be had does not end the function: it clears known, and the
        // sync state is still read. The guard lives only in this block, so the two locks are never
        // held together here.
        if (!guard) {
            out.known = false;
        } else {
            auto queue = oq::load_offline_queue(area / "offline_queue.json");
            if (!queue)
                out.known = false;
            else
                for (const auto& op : queue->operations)
                    out.queued.insert(op.boardId);
        }
    }
    const fs::path state = sync_state::sync_state_path(area);
    // A missing sync state means that nothing is pending, while one that exists but cannot be read
    // or parsed makes the answer unknown. A document without a pendingOperations array also counts
    // as nothing pending.
    if (exists_no_follow(state)) {
        std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
        auto doc = read_json_file(state);
        if (!doc) {
            out.known = false;
        } else if (const json::Value* ops = doc->find("pendingOperations"); ops && ops->is_array()) {
            out.pending = ops->as_array();
        }
    }
    return out;
}

// Errs towards keeping: when the queue or the sync state could not be read, every board counts as
// having unsent changes, so no foreign board is purged in that run.
bool has_unsent(const Unsent& unsent, const std::string& id, const std::string* cloud_id) {
    if (!unsent.known || unsent.queued.count(id))
        return true;
    // A pending operation is matched against both ids of the board. With id "b1" and cloudId "c9"
    // the set is {b1, c9}, and one operation aimed at either is enough to keep the board.
    IdSet ids{id};
    if (cloud_id)
        ids.insert(*cloud_id);
    for (const auto& op : unsent.pending)
        if (board_purge::pending_op_targets_boards(ids, op))
            return true;
    return false;
}

// Null when the member is missing or not a string. The pointer refers into v, so it must be used
// before v is moved from or changed.
const std::string* string_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? &m->as_string() : nullptr;
}

// Skipped and kept boards are counted outside the report, because the report is filled only when
// at least one board is purged.
struct PurgeOutcome {
    board_purge::PurgeReport report;
    std::uint64_t skipped = 0; // unsafe ids
    std::uint64_t kept_unsent = 0;
};

// Sorts the entries of the account's boards.json into kept and purged under the list lock, writes
// the shortened list, and hands the ids to purge_boards once the lock is released. No list, or no
// board to purge, is a success with nothing deleted.
Result<PurgeOutcome> purge_other_accounts(const std::string& user_id) {
    PurgeOutcome out;
    // Checked before the id is used to find the data folder.
    if (auto r = security::validate_user_id(user_id); !r)
        return fail(r.error());
    auto area = storage::user_data_dir(user_id);
    if (!area)
        return fail(area.error());
    const fs::path list = *area / "boards.json";
    std::vector<std::string> purge_ids, cloud_ids, survivors;
    std::vector<std::pair<std::string, std::string>> pairs;
    {
        auto lock = storage::lock_board_list(*area);
        if (!exists_no_follow(list))
            return out;
        auto doc = read_json_file(list);
        if (!doc)
            return fail(doc.error());
        json::Value* boards = doc->is_object() ? doc->as_object().find("boards") : nullptr;
        if (!boards || !boards->is_array())
            return fail("boards.json missing boards array");
        // Read while the list lock is held, so the order here is list lock first, then the queue
        // lock, then the sync state lock. Code that takes several of them must not reverse it.
        const Unsent unsent = unsent_operations(*area);
        json::Array kept;
        for (json::Value& e : boards->as_array()) {
            const std::string* owner = e.is_object() ? string_member(e, "userId") : nullptr;
            const std::string* id = e.is_object() ? string_member(e, "id") : nullptr;
            // A board without a string userId is unowned, not foreign. For user "u1", entries with
            // no owner or with "u1" are kept, and only one owned by, say, "u2" goes on to the
            // checks below.
            const bool foreign = owner && *owner != user_id;
            // Must stay the first branch: it catches a null id, which the later foreign branches
            // dereference.
            if (foreign && (!id || !security::validate_id(*id, "board"))) {
                log::warn(PURGE_LOG_TARGET, "Left a board with a missing or unsafe id in place during purge");
                ++out.skipped;
            } else if (foreign && has_unsent(unsent, *id, string_member(e, "cloudId"))) {
                log::warn(PURGE_LOG_TARGET,
                          "Kept board " + *id + " of another account: it has changes that were not sent yet");
                ++out.kept_unsent;
            } else if (foreign) {
                purge_ids.push_back(*id);
                if (const std::string* c = string_member(e, "cloudId"))
                    cloud_ids.push_back(*c);
                const std::string* name = string_member(e, "name");
                // Names are collected now because the entry is dropped from the list, and the
                // event sent at the end of sign-out needs them.
                pairs.emplace_back(*id, name ? *name : std::string("Untitled"));
                // Skips the keeping step below, which every other entry reaches, including foreign
                // ones that were skipped or have unsent changes.
                continue;
            }
            // The id is copied before the entry is moved into kept, since id points into that
            // entry.
            if (id)
                survivors.push_back(*id);
            kept.push_back(std::move(e));
        }
        // The entries have been moved out of doc by now, but doc is simply discarded and the file
        // on disk stays untouched.
        if (purge_ids.empty())
            return out;
        *boards = std::move(kept);
        // Written before purge_boards runs, so the deletion starts only once the list no longer
        // names these boards; a failed write ends the purge with nothing deleted.
        if (auto w = atomic_write(list, to_pretty_json(*doc)); !w)
            return fail(w.error());
    }
    auto report = board_purge::purge_boards(*area, purge_ids, survivors, cloud_ids);
    if (!report)
        return fail(report.error());
    out.report = std::move(*report);
    // Replaces the report's own list with the id and name pairs gathered above, which the log
    // counts and the event use.
    out.report.purged = std::move(pairs);
    out.report.unsafe_ids_skipped += out.skipped;
    log::info(PURGE_LOG_TARGET, "Purged " + std::to_string(out.report.purged.size()) +
                                    " board(s) owned by another account (" +
                                    std::to_string(out.report.images_deleted) + " images deleted, " +
                                    std::to_string(out.report.queued_ops_dropped) + " queued ops and " +
                                    std::to_string(out.report.pending_ops_dropped) + " pending ops dropped)");
    return out;
}

} // namespace

// Transfers the user's boards to local/ first, then purges other accounts' boards from what is
// left. Failures are logged rather than returned, so the caller cannot tell from this call whether
// boards stayed behind.
void release_boards_on_sign_out(EventSink& events) {
    const auto user = storage::current_user_id();
    if (!user)
        return;
    // Held until the function returns, so it covers the transfer and the purge together.
    const auto hold = storage::hold_data_areas();

    auto source = storage::user_data_dir(*user);
    // The local folder is looked up only when the source is known; otherwise the source's error is
    // carried over, and the branch below reports that one first.
    auto destination = source ? storage::local_data_dir() : Result<fs::path>(fail(source.error()));
    const std::string release_failed =
        "Sign-out could not release boards to local/; they stay under users/: ";
    if (!source || !destination) {
        log::error(AUTH_LOG_TARGET, release_failed + (!source ? source.error() : destination.error()));
    } else if (auto s = transfer_boards(*source, *destination, *user); !s) {
        log::error(AUTH_LOG_TARGET, release_failed + s.error());
    } else {
        log::info(AUTH_LOG_TARGET, "Sign-out released " + std::to_string(s->boards_moved) +
                                       " board(s) to local/ (" + std::to_string(s->boards_left_behind) +
                                       " left behind, " + std::to_string(s->images_moved) +
                                       " images moved, " + std::to_string(s->images_copied) + " copied, " +
                                       std::to_string(s->boards_skipped_conflicts) + " board conflicts, " +
                                       std::to_string(s->files_skipped_conflicts) + " file conflicts)");
    }

    // Runs even when the transfer failed: it keeps the user's own and unowned entries, so boards
    // that could not be released stay listed.
    auto purged = purge_other_accounts(*user);
    if (!purged) {
        log::error(AUTH_LOG_TARGET,
                   "Sign-out could not purge boards owned by another account: " + purged.error());
        return;
    }
    const board_purge::PurgeReport& r = purged->report;
    // When nothing was purged, the skipped boards were never added to the report, so the separate
    // count supplies the number. After a purge the report already includes them: 1 of its own plus
    // 2 skipped gives 3, and the larger of 3 and 2 is logged without counting twice.
    const std::uint64_t skipped = std::max(r.unsafe_ids_skipped, purged->skipped);
    log::info(AUTH_LOG_TARGET,
              "Sign-out purged " + std::to_string(r.purged.size()) + " board(s) owned by another account (" +
                  std::to_string(r.images_deleted) + " images deleted, " + std::to_string(skipped) +
                  " skipped for an unsafe id, " + std::to_string(r.queued_ops_dropped) + " queued ops and " +
                  std::to_string(r.pending_ops_dropped) + " pending ops dropped)");
    if (purged->kept_unsent != 0)
        log::info(AUTH_LOG_TARGET,
                  "Sign-out kept " + std::to_string(purged->kept_unsent) +
                      " board(s) owned by another account under users/: they have changes that "
                      "were not sent yet");
    if (r.sweep_failed)
        log::error(AUTH_LOG_TARGET,
                   "The boards and images above are deleted, but a queue or pending-op sweep failed; "
                   "stale entries for them may remain under users/");
    // The event is sent only when boards were purged, and also after a failed sweep. Two boards,
    // one unnamed, give a count of 2 and boardNames such as "Plan" and "Untitled"; the ids are
    // left out.
    if (r.purged.empty())
        return;
    std::string payload;
    json::Writer w(payload);
    w.begin_object();
    w.key("count");
    w.integer(std::uint64_t(r.purged.size()));
    w.key("boardNames");
    w.begin_array();
    for (const auto& [id, name] : r.purged)
        w.string(name);
    w.end_array();
    w.end_object();
    events.emit("team-boards-purged", std::move(payload));
}

} // namespace tobrel::user_data
