#pragma once
// The push of board sort keys set on this machine (a board created or moved gets a new key and
// stays "placement pending" until the cloud has it): offered in chunks to the backend, and
// settled in boards.json only while the board still holds the key that was sent.
#include "cloud/client/config.h"
#include "cloud/client/queued_board_changes.h"
#include "core/result.h"
#include "storage/board_list.h"
#include "storage/data_area.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud::full_sync {

inline constexpr std::size_t SORT_KEY_CHUNK = 1000;

// The pending keys this account may send, in list order; one offer per cloud id (the later board
// of two claiming one row is sent, the earlier stays pending). `user_id` is the area's user.
std::vector<SortKeyOffer> collect_sort_key_offers(const storage::BoardList& list,
                                                  const std::vector<std::string>& cloud_detached_ids,
                                                  const std::optional<std::string>& user_id);

// Sends the offers chunk by chunk; after each reply re-reads and saves boards.json under the
// area's board-list lock. Answers nothing, or the text the cycle logs as a warning.
Result<void> push_board_sort_keys(const storage::DataArea& area, std::string_view token,
                                  const CloudConfig& config, const storage::BoardList& list,
                                  const std::vector<std::string>& cloud_detached_ids);

} // namespace tobrel::cloud::full_sync
