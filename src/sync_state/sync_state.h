#pragma once
// sync-state.json: the per-data-area bookkeeping of the cloud sync (device id, queued cloud
// operations, the pull watermark, per-board retry notes). Every load-change-save holds
// SYNC_STATE_LOCK from before the load until after the save; load and save never take it.
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::sync_state {

struct PendingOperation {
    std::string operationType; // "create", "update" or "delete"
    std::string targetType;    // "board" or "element"
    std::string targetId;
    std::string queuedAt;
    std::optional<std::string> boardId;
    bool operator==(const PendingOperation&) const = default;
};

struct SyncState {
    std::optional<std::string> userId;
    std::string deviceId;
    std::optional<std::string> lastSyncAt;
    std::vector<PendingOperation> pendingOperations;
    bool autoDeleteOrphanedBoards = false;
    std::optional<std::string> lastPullWatermark;
    std::vector<std::string> cloudDetachedBoardIds;
    std::map<std::string, std::uint32_t> boardMetadataFailureCounts;
    std::map<std::string, std::uint32_t> boardMetadataUnparseableCounts;
    std::map<std::string, std::uint32_t> pendingBoardMetadataRefresh;
    std::vector<std::string> quarantinedBoardIds;
    bool boardOrderAdopted = false;
    // Per board, the ids of its live cloud rows that this device cannot show (kinds it does not
    // know, values it cannot read), as its last download of the board found them: its saves
    // never remove them.
    std::map<std::string, std::vector<std::string>> keptCloudElementIds;
    bool operator==(const SyncState&) const = default;
};

// A lock one thread may take and another let go: a sync cycle takes it just before it answers,
// and the thread it starts to record lastSyncAt lets go once the new file is in place, so the
// cycle does not wait for a thread to start before answering.
class HandOverLock {
public:
    void lock() { s_.acquire(); }
    bool try_lock() { return s_.try_acquire(); }
    void unlock() { s_.release(); }

private:
    std::binary_semaphore s_{1};
};

// Not re-entrant; held only around synchronous file work.
inline HandOverLock SYNC_STATE_LOCK;

// The reader's fault description (with line and column) or the state.
Result<SyncState> parse_sync_state(std::string_view text);
// The file's form is indented; `pretty` false prints it without any whitespace.
Result<std::string> serialize_sync_state(const SyncState& state, bool pretty = true);

// A missing file (ENOENT/ENOTDIR) yields a new state with a fresh device id, saved at once. Any
// other failure to read the file's status fails, so a file that exists is never replaced.
Result<SyncState> load_sync_state(const std::filesystem::path& path);
Result<void> save_sync_state(const std::filesystem::path& path, const SyncState& state);
// The same without flushing the folder after the rename (atomic_write_unflushed_rename): for a
// change whose loss in a power cut costs nothing, such as the time of the last whole sync.
Result<void> save_sync_state_unflushed_rename(const std::filesystem::path& path, const SyncState& state);
Result<SyncState> load_sync_state_locked(const std::filesystem::path& path);

// sync-state.json of a data area. Callers resolve the area once per operation (storage's
// resolve_data_area) and pass its root, so a sign-in or sign-out mid-operation cannot move the
// file under them.
std::filesystem::path sync_state_path(const std::filesystem::path& area_root);

// Under the lock: load, append `op` at the end of pendingOperations, save. No dedup, no limit.
Result<void> append_pending_operation(const std::filesystem::path& sync_state_file, PendingOperation op);

// Under the lock: load, set boardOrderAdopted, save (also when already set).
Result<void> mark_board_order_adopted(const std::filesystem::path& sync_state_file);

// Under the lock: load, set the board's kept cloud element ids (none: its entry goes), save
// (nothing written when unchanged).
Result<void> record_kept_cloud_element_ids(const std::filesystem::path& sync_state_file,
                                           const std::string& board_id, std::vector<std::string> ids);
// The board's kept cloud element ids (empty when it has none).
Result<std::vector<std::string>> kept_cloud_element_ids(const std::filesystem::path& sync_state_file,
                                                        const std::string& board_id);

// The greatest text by byte order, or none for no rows.
std::optional<std::string> latest_updated_at(const std::vector<std::string_view>& updated_at_texts);
// Stores `latest` minus 30 seconds (same offset, six fraction digits) when it is greater than the
// stored watermark and the pull had no errors; answers the stored text, or none.
Result<std::optional<std::string>> advance_pull_watermark(const std::filesystem::path& path,
                                                          const std::optional<std::string>& latest,
                                                          bool had_errors);
// The watermark text for `latest`: 30 seconds earlier, or `latest` unchanged when not RFC 3339.
std::string watermark_candidate(std::string_view latest);

} // namespace tobrel::sync_state
