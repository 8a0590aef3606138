#pragma once
// One whole two-way sync of the signed-in account: the queued board deletes, the pull, the size
// check of the boards to upload, the board sort-key push and the upload of every changed board,
// five at a time, folded into one result in board-list order.
#include "cloud/sync/sync_result.h"
#include "core/events.h"
#include "core/result.h"
#include "storage/data_area.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <semaphore>
#include <string>
#include <vector>

namespace tobrel::cloud::full_sync {

// Boards of a batch with requests in flight at once, and boards in work at once (the others do
// their local steps meanwhile).
inline constexpr std::size_t BATCH_SYNC_CONCURRENCY = 5;
inline constexpr std::size_t BATCH_BOARDS_IN_WORK = 2 * BATCH_SYNC_CONCURRENCY;

// The candidates whose board file is larger than the store will open (its metadata only; a file
// that cannot be named or stat'ed is passed over), in the given order.
std::vector<std::string> find_oversized_board_files(const std::filesystem::path& boards_dir,
                                                    const std::vector<std::string>& candidates);

// One board of the batch: waits for a permit, pushes the board with one image job at a time
// unless the area stopped being the signed-in one, counts it done and reports the progress.
Result<sync::SyncResult> sync_board_task(EventSink& events, const storage::DataArea& area,
                                         const std::string& board_id, std::counting_semaphore<>& permits,
                                         std::atomic<std::uint64_t>& completed, std::uint64_t total);

// The cycle itself, in the data area current at its start.
Result<sync::SyncResult> run_full_sync(EventSink& events);

// The command: one cycle while no other sync work runs, then the connectivity bookkeeping and
// the outcome log. A cycle in which no request got any reply counts as failed for connectivity.
Result<sync::SyncResult> sync_all(EventSink& events);

} // namespace tobrel::cloud::full_sync
