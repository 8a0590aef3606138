// Bodies of the data location commands: checking, reporting, moving, cancelling, recovering,
// resetting and deleting the directory a move left behind.
#include "app/binding.h"
#include "data_location/data_location.h"
#include "data_location/records.h"

#include <exception>

namespace {

using tobrel::Result;
using tobrel::app::Context;
using tobrel::app::guarded;
namespace dl = tobrel::data_location;

} // namespace

// The module's functions do the work and each body adds guarded with the command's name. Only the
// change command passes on the event sink, so it alone can report events through it while it runs.
TOBREL_BIND_COMMANDS(data_location) {
    commands.bind("validate_data_location",
                  [](const Context&, std::string path) -> Result<dl::DataLocationValidation> {
                      return guarded("validate_data_location", [&] { return dl::check_data_location(path); });
                  });
    commands.bind("get_data_location", [](const Context&) -> Result<dl::DataLocationInfo> {
        return guarded("get_data_location", [] { return dl::get_data_location(); });
    });
    // move_data is handed on with the path, so one command covers both switching with the data and
    // switching without it.
    commands.bind(
        "change_data_location", [](const Context& ctx, std::string new_path, bool move_data) -> Result<void> {
            return guarded("change_data_location",
                           [&] { return dl::change_data_location(ctx.events(), new_path, move_data); });
        });
    // Takes no argument, so it cannot name a particular move; which one it stops is up to the
    // data_location module.
    commands.bind("cancel_data_move", [](const Context&) -> Result<void> {
        return guarded("cancel_data_move", [] { return dl::cancel_data_move(); });
    });
    commands.bind("reset_data_location", [](const Context&) -> Result<void> {
        return guarded("reset_data_location", [] { return dl::reset_data_location(); });
    });
    // The written return type makes the lambda hand guarded a Result, even where the recovery
    // function returns a bare RecoveryResult.
    commands.bind("check_and_recover_migration", [](const Context&) -> Result<dl::RecoveryResult> {
        return guarded("check_and_recover_migration", []() -> Result<dl::RecoveryResult> {
            return dl::recover_interrupted_move_and_tell();
        });
    });
    // old_path comes from the request and is passed on unchanged. The answer is an unsigned 64-bit
    // number, not an empty success as for the move commands.
    commands.bind("delete_old_data", [](const Context&, std::string old_path) -> Result<std::uint64_t> {
        return guarded("delete_old_data", [&] { return dl::delete_old_data(old_path); });
    });
}
