#include "cloud/full_sync/full_sync.h"

#include "cloud/auth/account.h"
#include "cloud/client/config.h"
#include "cloud/client/http.h"
#include "cloud/full_sync/pending_deletes.h"
#include "cloud/full_sync/sort_key_push.h"
#include "cloud/offline_queue/connectivity.h"
#include "cloud/pull/pull.h"
#include "cloud/push/board_upload.h"
#include "cloud/sync/sync_guard.h"
#include "cloud/token_refresh/token_refresh.h"
#include "core/log.h"
#include "core/time_text.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/read_capped.h"
#include "sync_state/sync_state.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace tobrel::cloud::full_sync {
namespace fs = std::filesystem;
using sync::SYNC_LOG_TARGET;
using sync::SyncResult;

namespace {

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids)
        out += (out.empty() ? "" : ", ") + id;
    return out;
}

// A sign-in or sign-out since the cycle began: nothing more may be written for this area's
// account with what the cycle read.
Result<void> area_still_current(const storage::DataArea& area) {
    if (storage::current_user_id() != area.user_id)
        return fail(pull::AREA_CHANGED_MESSAGE);
    return {};
}

// What one board task ended with: its result or error text, or the exception that ended it.
struct TaskOutcome {
    std::optional<Result<SyncResult>> returned;
    std::string failure;
};

// How deep each board of the batch sits under other boards of the batch: a folder must have its
// cloud row before a board inside it is saved, or the cloud refuses that board's parent.
std::vector<std::size_t> nesting_in_batch(const storage::BoardList& list,
                                          const std::vector<std::string>& upload_list) {
    std::unordered_map<std::string, const model::Board*> in_batch;
    for (const auto& id : upload_list)
        if (const auto* b = storage::find_board(list.boards, id))
            in_batch.emplace(id, b);
    std::vector<std::size_t> depth(upload_list.size(), 0);
    for (std::size_t i = 0; i < upload_list.size(); ++i) {
        const model::Board* b = in_batch.count(upload_list[i]) ? in_batch.at(upload_list[i]) : nullptr;
        // Bounded by the batch size, so a parent cycle in the list cannot loop.
        for (std::size_t hops = 0; b && b->parent_id && hops < upload_list.size(); ++hops) {
            auto parent = in_batch.find(*b->parent_id);
            if (parent == in_batch.end())
                break;
            ++depth[i];
            b = parent->second;
        }
    }
    return depth;
}

// The batch: every board is a task waiting for one of the permits; BATCH_BOARDS_IN_WORK workers
// take them in list order, so no more threads exist than boards may be in work at once. Of
// those, BATCH_SYNC_CONCURRENCY have requests in flight at a time: each board's requests still
// follow one another in their order, while the other boards read, compare and write their files
// (about a third of a board's time), so the backend is kept as busy as five boards can keep it.
// Boards inside folders of the same batch wait for the folders' wave.
std::vector<TaskOutcome> run_batch(EventSink& events, const storage::DataArea& area,
                                   const storage::BoardList& list,
                                   const std::vector<std::string>& upload_list) {
    const std::uint64_t total = upload_list.size();
    std::counting_semaphore<> permits(static_cast<std::ptrdiff_t>(BATCH_BOARDS_IN_WORK));
    // A board that waited for its turn sends nothing once the account has signed out meanwhile.
    RequestSlots request_slots(static_cast<std::ptrdiff_t>(BATCH_SYNC_CONCURRENCY),
                               [&area]() -> std::optional<std::string> {
                                   if (auto ok = area_still_current(area); !ok)
                                       return ok.error();
                                   return std::nullopt;
                               });
    std::atomic<std::uint64_t> completed{0};
    std::vector<TaskOutcome> outcomes(upload_list.size());
    const std::vector<std::size_t> depth = nesting_in_batch(list, upload_list);
    const std::size_t deepest = depth.empty() ? 0 : *std::max_element(depth.begin(), depth.end());
    for (std::size_t wave = 0; wave <= deepest; ++wave) {
        std::vector<std::size_t> members;
        for (std::size_t i = 0; i < upload_list.size(); ++i)
            if (depth[i] == wave)
                members.push_back(i);
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            RequestSlotScope bounded(request_slots);
            for (std::size_t k; (k = next.fetch_add(1)) < members.size();) {
                const std::size_t i = members[k];
                try {
                    outcomes[i].returned.emplace(
                        sync_board_task(events, area, upload_list[i], permits, completed, total));
                } catch (const std::exception& e) {
                    outcomes[i].failure = e.what();
                } catch (...) {
                    outcomes[i].failure = "unknown failure";
                }
            }
        };
        std::vector<std::thread> workers;
        const std::size_t width = std::min(BATCH_BOARDS_IN_WORK, members.size());
        workers.reserve(width);
        for (std::size_t w = 0; w < width; ++w)
            workers.emplace_back(work);
        for (auto& t : workers)
            t.join();
    }
    return outcomes;
}

void record_last_sync_at_locked(const fs::path& path, const std::string& synced_at) {
    auto state = sync_state::load_sync_state(path);
    if (!state) {
        log::warn(SYNC_LOG_TARGET, "Failed to record lastSyncAt after sync: " + state.error());
        return;
    }
    state->lastSyncAt = synced_at;
    // Every cycle writes it: the folder is not flushed for it, a power cut may only bring back the
    // previous time (the file's bytes are still flushed, so it is whole either way).
    if (auto saved = sync_state::save_sync_state_unflushed_rename(path, *state); !saved)
        log::warn(SYNC_LOG_TARGET, "Failed to record lastSyncAt after sync: " + saved.error());
}

// lastSyncAt is written after the cycle has answered, so the flush of the file (a journal commit
// of the disk: one millisecond, or tens while other programs write) is no part of the reply. The
// cycle takes the sync-state lock before it returns and its writer thread lets go of it once the
// new file is in place: every later reader and writer of sync-state.json in this process waits
// for it and sees the new time. The write itself is unchanged (bytes flushed, then the rename).
// One writer at a time; the last is waited for when the process ends.
class LastSyncWriter {
public:
    static LastSyncWriter& get() {
        static LastSyncWriter w;
        return w;
    }
    // Takes the sync-state lock and hands it to the writer, which lets go once the file is in
    // place. The writer thread lives as long as the process: waking it costs a tenth of what
    // starting a thread for every cycle did.
    void start(const storage::DataArea& area, std::string synced_at) {
        const fs::path path = sync_state::sync_state_path(area.root);
        sync_state::SYNC_STATE_LOCK.lock();
        std::unique_lock lock(m_);
        if (!writer_.joinable()) {
            try {
                writer_ = std::thread([this] { run(); });
            } catch (...) {
                // No thread to be had: written before the reply, as any other write.
                lock.unlock();
                std::unique_lock state_lock(sync_state::SYNC_STATE_LOCK, std::adopt_lock);
                record_last_sync_at_locked(path, synced_at);
                return;
            }
        }
        // The sync-state lock taken above is let go only once the writer has written this job, so
        // the next cycle's job never finds one still waiting.
        job_.emplace(Job{path, std::move(synced_at)});
        wake_.notify_one();
    }
    ~LastSyncWriter() {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
            wake_.notify_one();
        }
        if (writer_.joinable())
            writer_.join();
    }

private:
    struct Job {
        fs::path path;
        std::string synced_at;
    };
    void run() {
        std::unique_lock lock(m_);
        for (;;) {
            wake_.wait(lock, [&] { return job_ || stopping_; });
            if (!job_)
                return;
            Job job = std::move(*job_);
            job_.reset();
            lock.unlock();
            {
                std::unique_lock state_lock(sync_state::SYNC_STATE_LOCK, std::adopt_lock);
                try {
                    record_last_sync_at_locked(job.path, job.synced_at);
                } catch (const std::exception& e) {
                    log::warn(SYNC_LOG_TARGET,
                              std::string("Failed to record lastSyncAt after sync: ") + e.what());
                }
            }
            lock.lock();
        }
    }

    std::mutex m_;
    std::condition_variable wake_;
    std::optional<Job> job_;
    bool stopping_ = false;
    std::thread writer_;
};

} // namespace

std::vector<std::string> find_oversized_board_files(const fs::path& boards_dir,
                                                    const std::vector<std::string>& candidates) {
    std::vector<std::string> out;
    for (const auto& id : candidates) {
        auto path = storage::board_file_path(boards_dir, id);
        if (!path)
            continue;
        std::error_code ec;
        const auto size = fs::file_size(*path, ec);
        if (ec)
            continue;
        if (size > storage::MAX_DATA_FILE_BYTES)
            out.push_back(id);
    }
    return out;
}

Result<SyncResult> sync_board_task(EventSink& events, const storage::DataArea& area,
                                   const std::string& board_id, std::counting_semaphore<>& permits,
                                   std::atomic<std::uint64_t>& completed, std::uint64_t total) {
    permits.acquire();
    struct Release {
        std::counting_semaphore<>& s;
        ~Release() { s.release(); }
    } release{permits};
    Result<SyncResult> outcome = [&]() -> Result<SyncResult> {
        if (auto ok = area_still_current(area); !ok)
            return fail(ok.error());
        return push::upload_board(events, board_id, 1);
    }();
    const std::uint64_t n = completed.fetch_add(1) + 1;
    sync::emit_sync_progress(events, "upload", n, total, board_id);
    return outcome;
}

Result<SyncResult> run_full_sync(EventSink& events) {
    SyncResult result = sync::new_sync_result();
    // The secret store answers while the configuration and the data area are read; its failure
    // is still the cycle's, whatever else failed.
    PendingAccessToken pending_token(events);
    auto config = load_cloud_config();
    // One area for the whole cycle, the signed-in account's.
    auto resolved = storage::resolve_data_area();
    auto token = pending_token.wait();
    if (!token)
        return fail(token.error());
    if (!config)
        return fail(config.error());
    if (!resolved)
        return fail(resolved.error());
    const storage::DataArea& area = *resolved;
    if (!area.user_id)
        return fail(not_authenticated_error());

    if (auto deleted = process_pending_board_deletes(area, *token, *config); deleted)
        result.boardsDeleted = *deleted;
    else
        log::error(SYNC_LOG_TARGET, "Failed to process pending board deletes: " + deleted.error());

    const std::string pull_token = *token;
    storage::BoardListAsRead pulled_list;
    if (auto pulled = pull::run_cloud_pull(
            events, [&]() -> Result<std::string> { return pull_token; }, area, &pulled_list, &*config);
        pulled)
        sync::merge_sync_result(result, std::move(*pulled));
    else
        sync::push_sync_item_error(result, "cloud", "sync", pulled.error(), true);
    if (auto ok = area_still_current(area); !ok)
        return fail(ok.error());

    // Read again: the pull may have written it, and the user may have since. Unchanged bytes are
    // not parsed again.
    auto board_list = storage::load_board_list_reusing(area, std::move(pulled_list));
    if (!board_list)
        return fail(board_list.error());
    auto sync_state = sync_state::load_sync_state_locked(sync_state::sync_state_path(area.root));
    if (!sync_state)
        return fail(sync_state.error());

    std::vector<std::string> candidates;
    for (const auto& b : board_list->boards)
        if (!b.synced)
            candidates.push_back(b.id);

    std::vector<std::string> oversized;
    if (auto dir = area.boards_dir(); !dir)
        log::warn(SYNC_LOG_TARGET, "Could not check board file sizes before the upload: " + dir.error());
    else
        oversized = find_oversized_board_files(*dir, candidates);

    std::unordered_set<std::string> skip(sync_state->cloudDetachedBoardIds.begin(),
                                         sync_state->cloudDetachedBoardIds.end());
    skip.insert(sync_state->quarantinedBoardIds.begin(), sync_state->quarantinedBoardIds.end());
    skip.insert(oversized.begin(), oversized.end());
    std::vector<std::string> upload_list, skipped_list;
    for (const auto& b : board_list->boards)
        if (!b.synced)
            (skip.count(b.id) ? skipped_list : upload_list).push_back(b.id);

    if (!oversized.empty() && !board_list->boards.empty()) {
        std::vector<sync::BoardLabel> labels;
        for (const auto& id : oversized)
            if (const auto* b = storage::find_board(board_list->boards, id))
                labels.push_back({b->id, b->name});
        if (!labels.empty()) {
            log::error(SYNC_LOG_TARGET, std::to_string(labels.size()) +
                                            " board(s) hold unpushed work in a file larger than this app "
                                            "will open, so they cannot be "
                                            "uploaded and are being skipped (#3285): " +
                                            join(oversized));
            for (auto& l : labels)
                result.oversizedBoardFiles.push_back(std::move(l));
        }
    }

    if (auto pushed =
            push_board_sort_keys(area, *token, *config, *board_list, sync_state->cloudDetachedBoardIds);
        !pushed)
        log::warn(SYNC_LOG_TARGET, "Failed to push pending board sort keys: " + pushed.error());

    if (!skipped_list.empty())
        log::info(SYNC_LOG_TARGET,
                  "Skipping " + std::to_string(skipped_list.size()) +
                      " board(s) in the upload phase -- cloud-detached (#3203), or with no usable "
                      "local board file (#3285): " +
                      join(skipped_list));

    if (!upload_list.empty()) {
        const std::uint64_t n = upload_list.size();
        log::info(SYNC_LOG_TARGET, "Batch syncing " + std::to_string(n) + " boards (concurrency: " +
                                       std::to_string(BATCH_SYNC_CONCURRENCY) + ")");
        sync::emit_sync_progress(events, "upload", 0, n, std::nullopt);
        std::vector<TaskOutcome> outcomes = run_batch(events, area, *board_list, upload_list);
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const std::string& id = upload_list[i];
            auto& o = outcomes[i];
            if (!o.returned) {
                sync::push_sync_item_error(result, id, "task", "Task panicked: " + o.failure);
            } else if (*o.returned) {
                sync::merge_sync_result(result, std::move(**o.returned));
                log::debug(SYNC_LOG_TARGET, "Batch sync completed for board: " + id);
            } else {
                sync::push_sync_item_error(result, id, "board", o.returned->error());
            }
        }
    }
    if (auto ok = area_still_current(area); !ok)
        return fail(ok.error());

    sync::emit_sync_progress(events, "complete", 0, 0, std::nullopt);
    result.syncedAt = now_rfc3339();
    if (result.success)
        LastSyncWriter::get().start(*resolved, result.syncedAt);
    return result;
}

Result<SyncResult> sync_all(EventSink& events) {
    auto guard = sync::try_begin_whole_sync();
    if (!guard)
        return fail(sync::SYNC_BUSY_MESSAGE);
    const std::uint64_t replies_before = responses_received();
    Result<SyncResult> outcome = [&]() -> Result<SyncResult> {
        try {
            return run_full_sync(events);
        } catch (const std::exception& e) {
            return fail(std::string("Full sync failed: ") + e.what());
        }
    }();
    // A cycle that heard nothing from the backend failed to reach it, whatever it returned: the
    // pull and the uploads record an outage only as entries of the result.
    const bool reached = responses_received() != replies_before;
    auto& tracker = offline_queue::CONNECTIVITY_TRACKER;
    if (outcome.ok() && reached) {
        tracker.record_success();
    } else if (tracker.record_failure()) {
        log::warn(SYNC_LOG_TARGET, "Connectivity threshold reached, entering offline mode");
    }
    sync::log_sync_outcome("full sync", outcome);
    return outcome;
}

} // namespace tobrel::cloud::full_sync
