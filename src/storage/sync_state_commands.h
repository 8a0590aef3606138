#pragma once
// Bodies of the front end's sync-state commands. Each resolves the current data area before it
// takes SYNC_STATE_LOCK; the changing ones hold the lock from before the load until after the save.
#include "core/result.h"

#include <optional>
#include <string>

namespace tobrel::storage {

// The state printed compactly, keys and omissions as in the file.
Result<std::string> get_sync_state_text();
Result<void> queue_sync_operation(const std::string& operation_type, const std::string& target_type,
                                  const std::string& target_id, const std::optional<std::string>& board_id);
Result<void> clear_pending_operations();
Result<bool> get_auto_delete_orphaned_boards();
Result<void> set_auto_delete_orphaned_boards(bool enabled);

} // namespace tobrel::storage
