#pragma once
// The pull's sort-key step: boards take over the fractional sort keys of their cloud rows, except
// where a local placement has not been pushed yet, and boards whose row has no key are marked so
// the next push offers theirs. Until the sync state records the adoption, the cloud's order is
// also adopted for the boards the cloud holds no key for: they get keys between their keyed
// neighbours, so the order the user saw stays as it was.
#include "cloud/client/rows.h"
#include "cloud/sync/sync_result.h"
#include "storage/board_list.h"

#include <optional>
#include <string>
#include <vector>

namespace tobrel::cloud::pull {

// Changes only sortKey and placementPending of the working list's boards. True when the
// adoption ran and finished (also when it keyed no board).
bool apply_cloud_sort_keys(storage::BoardList& working, const std::vector<CloudBoard>& rows,
                           bool adoption_pending, const std::optional<std::string>& current_user,
                           sync::SyncResult& result);

} // namespace tobrel::cloud::pull
