#pragma once
// Settling a conflict of one board after a sync kept the local work apart as a conflict copy: take
// the cloud's version, push the local version over the cloud's, or accept the board and its copy
// side by side. Under the board's sync guard, so no other sync of the board runs meanwhile.
#include "cloud/sync/sync_result.h"
#include "core/events.h"
#include "core/result.h"
#include "storage/data_area.h"

#include <optional>
#include <string>

namespace tobrel::cloud::push {

std::string no_conflict_copy_error();
std::string conflict_copy_missing_error(const std::string& copy_id);

// "keep_remote", "keep_local" or "keep_both" (exactly). keep_local with a copy id pushes the
// copy's elements and viewport as the board and removes the copy once the board is synced,
// unless the copy was edited meanwhile.
Result<sync::SyncResult> resolve_board_conflict(EventSink& events, const std::string& board_id,
                                                const std::string& strategy,
                                                const std::optional<std::string>& conflict_copy_id);

// The command: the id checked, the board's guard held for the resolution.
Result<sync::SyncResult> resolve_conflict(EventSink& events, const std::string& board_id,
                                          const std::string& strategy,
                                          const std::optional<std::string>& conflict_copy_id);

} // namespace tobrel::cloud::push
