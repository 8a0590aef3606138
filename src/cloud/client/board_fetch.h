#pragma once
// One cloud board with its live elements: the board row and the first page of elements are in
// flight together; the elements are read whole, page by page, and a list that cannot be proven
// complete fails the fetch (a cut board must never stand in for the real one).
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/client/rows.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud {

struct BoardData {
    CloudBoard board;
    std::vector<CloudElement> elements; // ascending z-order, then id
    // Live rows that could not be read (values out of range, nesting too deep), by id: left out
    // of `elements`, and never to be removed by a save of this device.
    std::vector<std::string> unreadable_ids;
};

// Nothing when no live board of that id is visible to the account (missing, not shared, or
// deleted in the cloud).
CloudResult<std::optional<BoardData>>
fetch_board_data(const CloudConfig& config, std::string_view access_token, std::string_view board_id);

} // namespace tobrel::cloud
