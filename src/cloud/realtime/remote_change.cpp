/*
 * Applies a change notice from the cloud by pulling just the board it names, and falls back to a
 * full pull when there is no id, the board is new here, or the targeted pull fails. Concurrent
 * notices for one board share a single pull: the first caller leads, the others wait for its
 * outcome. The pull fetches without the list lock, then compares versions, keeps unsynced edits
 * and writes the file under it. The outcome's type decides what apply_remote_change does next.
 */
#include "cloud/realtime/remote_change.h"

#include "cloud/client/board_fetch.h"
#include "cloud/pull/convert.h"
#include "cloud/pull/preserve_edits.h"
#include "cloud/pull/pull.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/data_area.h"
#include "storage/store.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace tobrel::cloud::realtime {

namespace {

constexpr std::string_view REALTIME_LOG_TARGET = "app_lib::cloud::realtime";
using sync::SYNC_LOG_TARGET;

// One targeted pull that others wait on: it holds one value, published once.
struct Flight {
    std::mutex m;
    std::condition_variable done;
    // Separate from `outcome`, because a leader that threw closes the flight with no outcome, and
    // waiters must still wake up.
    bool closed = false;
    std::optional<TargetedOutcome> outcome;
};

// Cloud board id → the pull running for it as the leader. Lookup, insertion and removal happen
// under the lock; no waiting or network work does.
std::mutex IN_FLIGHT_LOCK;
// An entry lives from the leader's arrival until close_flight erases it. Waiters hold their own
// shared_ptr, so the Flight outlives its removal from the map.
std::map<std::string, std::shared_ptr<Flight>, std::less<>> TARGETED_PULLS_IN_FLIGHT;

void close_flight(const std::string& id, const std::shared_ptr<Flight>& flight,
                  std::optional<TargetedOutcome> outcome) {
    {
        // Removed before it is published: a caller arriving later leads a new pull.
        std::lock_guard lock(IN_FLIGHT_LOCK);
        TARGETED_PULLS_IN_FLIGHT.erase(id);
    }
    // The map's lock is released before this one is taken, so the two are never nested. Setting
    // `closed` under the flight's mutex keeps a waiter from missing the notification between its
    // check and its sleep.
    std::lock_guard lock(flight->m);
    flight->outcome = std::move(outcome);
    flight->closed = true;
    flight->done.notify_all();
}

// Joins a pull already running for `id` or starts one. If three calls for the same board overlap,
// the first does the fetch and the other two return copies of its outcome, failures included.
TargetedOutcome coalesced_pull(const CloudConfig& config, const std::string& token, const std::string& id) {
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
        std::lock_guard lock(IN_FLIGHT_LOCK);
        // Indexing inserts a null pointer for an unknown id, and finding that null is what makes
        // this caller the leader. Lookup and insertion share one lock hold, so two callers cannot
        // both lead.
        auto& slot = TARGETED_PULLS_IN_FLIGHT[id];
        if (!slot) {
            slot = std::make_shared<Flight>();
            leader = true;
        }
        flight = slot;
    }
    if (!leader) {
        std::unique_lock lock(flight->m);
        // Waiting on the flag covers spurious wake-ups and a leader that finished before this
        // caller began to wait.
        flight->done.wait(lock, [&] { return flight->closed; });
        if (flight->outcome)
            return *flight->outcome;
        lock.unlock();
        // The leader ended without an outcome: this caller pulls on its own.
        return pull_board_by_cloud_id(config, token, id);
    }
    // Whatever the leader does must end in close_flight: an exit without it would leave the
    // waiters blocked and the id occupied, so later calls would wait as well.
    try {
#ifdef TOBREL_TEST_HOOKS
        if (TARGETED_PULL_LEADER_FOR_TESTS)
            TARGETED_PULL_LEADER_FOR_TESTS();
#endif
        TargetedOutcome outcome = pull_board_by_cloud_id(config, token, id);
        close_flight(id, flight, outcome);
        return outcome;
    } catch (...) {
        // Waiters are released with no outcome before the exception goes on to the leader's own
        // caller.
        close_flight(id, flight, std::nullopt);
        throw;
    }
}

PullFailed failed(std::string text) {
    return PullFailed{std::move(text)};
}

} // namespace

TargetedOutcome pull_board_by_cloud_id(const CloudConfig& config, const std::string& token,
                                       const std::string& cloud_id) {
    if (auto v = security::validate_id(cloud_id, "board"); !v)
        return failed("pull_board_by_cloud_id: invalid id '" + cloud_id + "': " + v.error());
    auto fetched = fetch_board_data(config, token, cloud_id);
    if (!fetched)
        return failed("pull_board_by_cloud_id: fetch failed for " + cloud_id + ": " +
                      sync::redact_error_text(fetched.error().to_string()));
    // A board missing in the cloud is no failure here, and no local file is removed;
    // apply_remote_change then ends without a full pull.
    if (!*fetched) {
        log::debug(SYNC_LOG_TARGET,
                   "pull_board_by_cloud_id: board " + cloud_id + " not found on server (already deleted)");
        return NothingWritten{};
    }
    auto area = storage::resolve_data_area();
    if (!area)
        return failed(area.error());
    // An unreadable list fails: guessing the local id would write a second file for the board.
    auto list = storage::load_board_list(*area);
    if (!list)
        return failed(list.error());
    // The cloud id and the local id can differ: with an entry whose id is `a` and cloud id is `x`,
    // a pull of `x` writes the file of `a`. If no entry has that cloud id, one whose local id
    // equals it is accepted below.
    std::string local_id = cloud_id;
    bool listed = false;
    for (const auto& b : list->boards)
        if (b.cloud_id == cloud_id) {
            local_id = b.id;
            listed = true;
            break;
        }
    // A file alone would not show the board: its list entry is made only by the full pull.
    if (!listed && !storage::find_board(list->boards, cloud_id)) {
        log::debug(SYNC_LOG_TARGET, "pull_board_by_cloud_id: board " + cloud_id +
                                        " is new to this device; the full pull brings it");
        return NewToThisDevice{};
    }
    auto converted = pull::kept_cloud_board_document(*area, local_id, **fetched);
    if (!converted)
        return failed("pull_board_by_cloud_id: " + converted.error());
    model::BoardData doc = std::move(converted->doc);
    // Both ids are set explicitly, so the file goes to the board this device already lists and
    // stays tied to its cloud row.
    doc.board.cloud_id = cloud_id;
    doc.board.id = local_id;
    auto dir = area->boards_dir();
    if (!dir)
        return failed(dir.error());

    // The check and the write under the list lock a user save holds across its own write, so no
    // edit can land between them unseen.
    return storage::update_board_list(*area, [&](const storage::BoardListEdit& edit) -> TargetedOutcome {
        auto local = storage::read_board_file_if_present(*dir, doc.board.id);
        if (!local) {
            // Reported as nothing written rather than as a failure, because a failure would make
            // apply_remote_change start a full pull.
            if (local.error().kind == storage::BoardMetadataFailureKind::TooLarge) {
                log::warn(SYNC_LOG_TARGET, "pull_board_by_cloud_id: the board file of " + cloud_id +
                                               " is larger than this app will open; it is left untouched");
                return NothingWritten{};
            }
            // An unparseable file is set aside by the full pull before anything replaces it.
            return failed(local.error().message);
        }
        if (*local) {
            const model::Board& l = (**local).board;
            // Against a local version 5 with unsynced edits, cloud version 5 is skipped and 6 goes
            // on. Against a synced local 5, cloud 5 is written again and 4 is skipped.
            if (doc.board.sync_version < l.sync_version ||
                (!l.synced && doc.board.sync_version == l.sync_version)) {
                log::debug(SYNC_LOG_TARGET,
                           "pull_board_by_cloud_id: " + cloud_id + " is not ahead of the " +
                               (l.synced ? "synced" : "unsynced") + " local file (cloud version " +
                               std::to_string(doc.board.sync_version) + "); skipping the pull");
                return NothingWritten{};
            }
            // Unsynced edits with the cloud ahead: kept as a listed conflict copy first.
            auto kept = pull::preserve_local_edits(edit, *dir, doc.board.id, &doc, std::nullopt);
            // If the edits cannot be kept, the pull stops before the write that would replace
            // them.
            if (!kept)
                return failed(kept.error().read.text);
            // These three values are carried over from the local file, since the write below
            // replaces the whole document.
            doc.board.settings = l.settings;
            doc.board.created_at = l.created_at;
            doc.board.is_collapsed = l.is_collapsed;
        }
        if (auto w = storage::write_board_from_cloud(*dir, doc); !w)
            return failed(w.error());
        // Loaded again under the lock, because the earlier list was read before it and may be out
        // of date. A board whose entry has vanished since then is not added back.
        auto now = edit.load();
        bool listed = false;
        if (now)
            if (storage::find_board(now->boards, doc.board.id)) {
                storage::mark_board_synced_in_list(*now, doc.board);
                listed = true;
            }
        // The board file is already written at this point, so trouble with the list is logged and
        // the document is still returned as the outcome.
        if (!now) {
            log::warn(SYNC_LOG_TARGET, "pull_board_by_cloud_id: failed to update board list for " + cloud_id +
                                           ": " + now.error());
        } else if (listed) {
            if (auto s = edit.save(*now); !s)
                log::warn(SYNC_LOG_TARGET, "pull_board_by_cloud_id: failed to update board list for " +
                                               cloud_id + ": " + s.error());
        }
        log::debug(SYNC_LOG_TARGET, "pull_board_by_cloud_id: updated board " + cloud_id + " from cloud");
        return doc;
    });
}

// Returns the serialized board when a targeted pull wrote one, and an empty optional when nothing
// was written or a full pull ran instead. The table name is checked and logged but does not alter
// the pull: for either table, `id` is used as a cloud board id.
Result<std::optional<std::string>> apply_remote_change(EventSink& events, const TokenSource& token,
                                                       const std::string& table, const std::string& id) {
    if (table != "boards" && table != "elements")
        return fail("apply_remote_change: unsupported table '" + table +
                    "'. Allowed: [\"boards\", \"elements\"]");
    auto full_pull = [&]() -> Result<std::optional<std::string>> {
        // Receives the token source rather than a token already fetched, so it also works on the
        // path with an empty id, where none has been requested.
        auto r = pull::sync_from_cloud_guarded(events, token);
        if (!r)
            return fail(r.error());
        return std::optional<std::string>{};
    };
    if (id.empty()) {
        log::debug(REALTIME_LOG_TARGET, "apply_remote_change: table=" + table + " id empty → full pull");
        return full_pull();
    }
    log::debug(REALTIME_LOG_TARGET, "apply_remote_change: table=" + table + " id=" + id + " → targeted pull");
    // A missing token or configuration is returned as an error directly, without trying the full
    // pull.
    auto access = token();
    if (!access)
        return fail(access.error());
    auto config = load_cloud_config();
    if (!config)
        return fail(config.error());

    TargetedOutcome outcome = coalesced_pull(*config, *access, id);
    if (auto* written = std::get_if<model::BoardData>(&outcome)) {
        auto text = model::serialize_board_data(*written);
        if (!text)
            return fail(text.error());
        return std::optional<std::string>(std::move(*text));
    }
    if (std::holds_alternative<NothingWritten>(outcome))
        return std::optional<std::string>{};
    if (std::holds_alternative<NewToThisDevice>(outcome)) {
        log::debug(REALTIME_LOG_TARGET,
                   "apply_remote_change: " + table + "/" + id + " is a new board → full pull");
        return full_pull();
    }
    // What remains must be PullFailed, as std::get throws for any other alternative; a new kind of
    // outcome needs its own branch above this point.
    log::warn(REALTIME_LOG_TARGET, "apply_remote_change: targeted pull for " + table + "/" + id +
                                       " failed (" + std::get<PullFailed>(outcome).text +
                                       "), falling back to sync_from_cloud");
    return full_pull();
}

} // namespace tobrel::cloud::realtime
