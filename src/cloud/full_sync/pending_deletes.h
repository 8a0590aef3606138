#pragma once
// The board deletions queued in sync-state.json by the store: each is sent as a soft-delete of
// the board's cloud row, settled as done, impossible or worth another try, and the settled ones
// leave the queue. Entries queued meanwhile by other code are kept.
#include "cloud/client/config.h"
#include "core/result.h"
#include "storage/data_area.h"
#include "sync_state/sync_state.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrel::cloud::full_sync {

enum class PendingDeleteOutcome { SoftDeleted, Dropped, Kept };

struct PendingDeleteTally {
    std::uint64_t soft_deleted = 0;
    std::vector<sync_state::PendingOperation> settled; // every entry whose outcome is not Kept, in order
};
PendingDeleteTally tally_pending_deletes(
    const std::vector<std::pair<sync_state::PendingOperation, PendingDeleteOutcome>>& outcomes);

// Removes, for each given entry in order, the first queued entry equal to it in all five fields,
// as one locked load-change-save of the file.
Result<void> remove_pending_operations(const std::filesystem::path& sync_state_file,
                                       const std::vector<sync_state::PendingOperation>& entries);

// Sends the area's queued board deletes one at a time; answers how many the cloud accepted.
Result<std::uint64_t> process_pending_board_deletes(const storage::DataArea& area, std::string_view token,
                                                    const CloudConfig& config);

} // namespace tobrel::cloud::full_sync
