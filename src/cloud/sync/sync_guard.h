#pragma once
// Exclusion of whole-sync work (the full cycle, the guarded pull) and single-board sync work, the
// sync-progress event, and the one place where sync attempts reach the log.
#include "cloud/sync/sync_result.h"
#include "core/events.h"
#include "core/result.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tobrel::cloud::sync {

inline constexpr std::string_view SYNC_LOG_TARGET = "app_lib::cloud::sync";
inline constexpr const char* SYNC_BUSY_MESSAGE =
    "Sync already in progress or individual boards are being synced";

// True while a full sync or a guarded pull runs.
inline std::atomic<bool> SYNC_IN_PROGRESS{false};
// One lock over the flag's test-and-set and the board set's count and insertion, so a whole sync
// and a single-board sync that start at the same moment can never both go ahead.
inline std::mutex SYNC_EXCLUSION_LOCK;
// Boards a single-board sync works on (under SYNC_EXCLUSION_LOCK).
inline std::set<std::string> BOARDS_IN_SYNC;

// Holds SYNC_IN_PROGRESS; clears it when it ends, on every way out.
class WholeSyncGuard {
public:
    WholeSyncGuard() = default;
    WholeSyncGuard(WholeSyncGuard&& o) noexcept : held_(o.held_) { o.held_ = false; }
    WholeSyncGuard& operator=(WholeSyncGuard&&) = delete;
    ~WholeSyncGuard();
    bool held() const { return held_; }

private:
    friend std::optional<WholeSyncGuard> try_begin_whole_sync();
    bool held_ = false;
};
// None while another whole sync runs or any board is in BOARDS_IN_SYNC.
std::optional<WholeSyncGuard> try_begin_whole_sync();

// Holds one board's place in BOARDS_IN_SYNC.
class BoardSyncGuard {
public:
    BoardSyncGuard(BoardSyncGuard&& o) noexcept : id_(std::move(o.id_)), held_(o.held_) { o.held_ = false; }
    BoardSyncGuard& operator=(BoardSyncGuard&&) = delete;
    ~BoardSyncGuard();

private:
    friend std::optional<BoardSyncGuard> try_begin_board_sync(std::string board_id);
    explicit BoardSyncGuard(std::string id) : id_(std::move(id)), held_(true) {}
    std::string id_;
    bool held_ = false;
};
// None while a whole sync runs or the board is already held.
std::optional<BoardSyncGuard> try_begin_board_sync(std::string board_id);

// One `sync-progress` event: {"phase","current","total"[,"currentItem"]}.
void emit_sync_progress(EventSink& events, std::string_view phase, std::uint64_t current, std::uint64_t total,
                        const std::optional<std::string>& current_item);

// Control characters become blanks, web addresses lose their query ("?<redacted>"), and texts
// over 200 characters are cut with "... (truncated)".
std::string redact_error_text(std::string_view text);

// "{}s", "{}m {}s" or "{}h {}m".
std::string format_sync_duration(std::uint64_t seconds);

// The outcome of one attempt of a kind ("full sync", "cloud pull"): every failure is logged, and
// the first success after failures logs one recovery line.
void log_sync_outcome(std::string_view kind, const Result<SyncResult>& outcome);

} // namespace tobrel::cloud::sync
