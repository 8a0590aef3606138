// Bodies of the data area commands: the user context, claiming and deleting signed-out data, the
// old top-level layout, and the local data inventory.
#include "app/binding.h"
#include "user_data/user_data.h"

#include <exception>

namespace {

using tobrel::Result;
using tobrel::app::Context;
using tobrel::app::guarded;
namespace ud = tobrel::user_data;

} // namespace

// The two context commands call the module directly, while the others go through guarded under
// their own names. No body resolves a data area; that is left to the module.
TOBREL_BIND_COMMANDS(user_data) {
    commands.bind("get_user_context",
                  [](const Context&) -> Result<std::string> { return ud::get_user_context(); });
    // An absent user_id is a valid call: none is passed on, so set_user_context can tell it from
    // an id.
    commands.bind("set_user_context",
                  [](const Context&, const std::optional<std::string>& user_id) -> Result<void> {
                      return ud::set_user_context(user_id);
                  });
    commands.bind("claim_local_boards", [](const Context&, std::string user_id) -> Result<ud::ClaimResult> {
        return guarded("claim_local_boards", [&] { return ud::claim_local_boards(user_id); });
    });
    commands.bind("delete_local_data", [](const Context&) -> Result<void> {
        return guarded("delete_local_data", [] { return ud::delete_local_data(); });
    });
    // The return type is written out so that a plain status from the module becomes the Result the
    // command answers with.
    commands.bind("check_local_boards", [](const Context&) -> Result<ud::LocalBoardsStatus> {
        return guarded("check_local_boards",
                       []() -> Result<ud::LocalBoardsStatus> { return ud::check_local_boards(); });
    });
    commands.bind("check_legacy_data", [](const Context&) -> Result<bool> {
        return guarded("check_legacy_data", [] { return ud::has_legacy_data(); });
    });
    // Answers with the same ClaimResult type as claim_local_boards, so a caller can read both
    // replies alike. It does not call has_legacy_data first; check_legacy_data is a separate
    // command.
    commands.bind("migrate_legacy_data", [](const Context&) -> Result<ud::ClaimResult> {
        return guarded("migrate_legacy_data", [] { return ud::run_legacy_migration(); });
    });
    commands.bind("list_users", [](const Context&) -> Result<std::vector<std::string>> {
        return guarded("list_users", [] { return ud::list_users(); });
    });
}
