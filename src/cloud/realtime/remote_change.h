#pragma once
// A realtime notice that a board (or one of its elements) changed in the cloud: the one board is
// brought up to date with a targeted pull, or the whole list with a full pull when no board is
// named or the targeted pull fails. Concurrent notices for one board share one pull.
#include "cloud/client/config.h"
#include "core/events.h"
#include "core/result.h"
#include "model/board_data.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tobrel::cloud::realtime {

struct NothingWritten {};
struct PullFailed {
    std::string text;
};
// A board in the cloud that this device does not list yet: the full pull brings it, with its
// list entry, folder, place and pictures, as it brings every new board.
struct NewToThisDevice {};
// The document now stored in the board file, nothing written, the failure, or a board to be
// brought by the full pull.
using TargetedOutcome = std::variant<model::BoardData, NothingWritten, PullFailed, NewToThisDevice>;

TargetedOutcome pull_board_by_cloud_id(const CloudConfig& config, const std::string& token,
                                       const std::string& cloud_id);

using TokenSource = std::function<Result<std::string>()>;

#ifdef TOBREL_TEST_HOOKS
// Test builds: runs in the leader of a targeted pull before it pulls (it may throw, as a leader
// that ends abnormally would).
inline std::function<void()> TARGETED_PULL_LEADER_FOR_TESTS;
#endif

// The written document's compact text, or none (JSON null).
Result<std::optional<std::string>> apply_remote_change(EventSink& events, const TokenSource& token,
                                                       const std::string& table, const std::string& id);

} // namespace tobrel::cloud::realtime
