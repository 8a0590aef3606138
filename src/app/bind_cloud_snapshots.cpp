// Bodies of the version-history commands: a board's snapshots in the cloud.
#include "app/binding.h"
#include "app/plain_text.h"
#include "cloud/snapshots/snapshots.h"

namespace {

using tobrel::Result;
using tobrel::app::Context;
using tobrel::app::guarded;
using tobrel::app::plain_text;
namespace cloud = tobrel::cloud;

} // namespace

// Both bodies run the cloud call inside guarded under the command's own name. plain_text then
// turns the cloud module's result into the one the command answers with.
TOBREL_BIND_COMMANDS(cloud_snapshots) {
    // The reply is optional, so an empty answer can be told from a failure, which travels in the
    // Result around it.
    commands.bind(
        "get_board_snapshot",
        [](const Context& ctx, std::string snapshot_id) -> Result<std::optional<cloud::BoardSnapshotDetail>> {
            return guarded("get_board_snapshot",
                           [&] { return plain_text(cloud::get_board_snapshot(ctx.events(), snapshot_id)); });
        });
    // The list itself is not optional: a board without snapshots can be answered with an empty
    // vector.
    commands.bind(
        "list_board_snapshots",
        [](const Context& ctx, std::string board_id) -> Result<std::vector<cloud::BoardSnapshotSummary>> {
            return guarded("list_board_snapshots",
                           [&] { return plain_text(cloud::list_board_snapshots(ctx.events(), board_id)); });
        });
}
