#pragma once
// Per-board retry counters the pull keeps across pulls in sync-state.json, so that one board whose
// metadata keeps failing neither holds the watermark for every other board nor is retried for ever.
#include "core/result.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrel::cloud::sync {

inline constexpr std::uint32_t METADATA_FAILURES_TO_STALL = 3;
inline constexpr std::uint32_t UNPARSEABLE_COUNT_CAP = 2;
inline constexpr std::uint32_t FULL_LISTINGS_TO_GIVE_UP = 10;

struct RetryBookkeepingInput {
    std::vector<std::string> failed_metadata;
    std::vector<std::string> first_time_unparseable;
    std::vector<std::string> set_aside;
    std::vector<std::string> applied;
    std::vector<std::string> readable_again;
    std::vector<std::string> too_large;
    std::vector<std::string> file_missing;
    std::vector<std::string> unchanged;
};

struct RetryBookkeepingReport {
    std::vector<std::string> stalled;  // in failed-metadata order
    std::vector<std::string> given_up; // in key order
    bool operator==(const RetryBookkeepingReport&) const = default;
};

// One locked load-change-save of the four bookkeeping fields. `full_listing` is true when this
// pull listed the whole board list; `is_local` tells whether an id is in the pull's board list
// now (asked only for ids the state holds).
Result<RetryBookkeepingReport>
record_board_metadata_retry_state(const std::filesystem::path& sync_state_file,
                                  const RetryBookkeepingInput& input, bool full_listing,
                                  const std::function<bool(std::string_view)>& is_local);

std::vector<std::string> join_ids(const std::vector<std::string>& first,
                                  const std::vector<std::string>& second);
// The ids of the failure pairs, in order, without those in either first-unparseable list.
std::vector<std::string> failed_metadata_ids(const std::vector<std::pair<std::string, std::string>>& failures,
                                             const std::vector<std::string>& unparseable_a,
                                             const std::vector<std::string>& unparseable_b);

} // namespace tobrel::cloud::sync
