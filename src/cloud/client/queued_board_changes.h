#pragma once
// The two requests that carry board changes queued on this machine to the backend: the
// soft-delete of a board row the user deleted here, and the batch of board sort keys the user
// set by creating or moving boards.
#include "cloud/client/config.h"
#include "cloud/client/errors.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

// Sets `deleted_at` of the board row to now. Answers whether a row was changed: the request asks
// for the changed rows back, because the backend answers success also when its filter matched
// nothing (a wrong id, or a row its access rules hide), and such a delete must not count as done.
CloudResult<bool> soft_delete_cloud_board(const CloudConfig& config, std::string_view access_token,
                                          std::string_view cloud_id);

// One offered board sort key: the local board, the row it lives in, the key.
struct SortKeyOffer {
    std::string board_id;
    std::string cloud_id;
    std::string sort_key;
};

// Sends one chunk (at most 1000 offers) to `set_board_sort_keys`. Answers the cloud ids whose keys
// the backend applied; nothing when the procedure is not deployed on the database (then
// BOARDS_SORT_KEY_MISSING is set and logged).
CloudResult<std::optional<std::vector<std::string>>>
call_set_board_sort_keys(const CloudConfig& config, std::string_view access_token,
                         const std::vector<SortKeyOffer>& chunk);

} // namespace tobrel::cloud
