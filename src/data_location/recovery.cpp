// Finishing or undoing a move that the process did not complete.
//
// A move is completed only when config.json already names its target or the target verifies in
// full now (names, sizes and the SHA-256 of every file); anything less is rolled back. A
// rollback removes only the names the move recorded before it copied, never while the source
// is missing (the copy may then be the only one) and never from the directory in use.
#include "core/log.h"
#include "data_location/data_location.h"
#include "data_location/internal.h"
#include "device_config/device_config.h"
#include "storage/data_notices.h"

#include <sys/stat.h>

namespace tobrel::data_location {
namespace fs = std::filesystem;
using namespace detail;
namespace dc = device_config;

namespace {

RecoveryResult failed(const std::string& text) {
    log::error(TARGET, "Migration recovery failed: " + text);
    return {true, std::nullopt, text};
}

bool entry_exists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

} // namespace

RecoveryResult check_and_recover_migration() {
    auto state_path = dc::migration_state_path();
    if (!state_path)
        return failed(state_path.error());
    // The state file of a move running in this process is not an interrupted move.
    if (move_running())
        return {};
    auto state = dc::load_migration_state(*state_path);
    if (!state || !state->in_progress)
        return {};

    auto roll_back = [&](const std::optional<std::vector<std::string>>& remove) -> RecoveryResult {
        if (remove && state->target_path) {
            log::info(TARGET, "Rolling back migration: removing partial target directory");
            if (auto r = remove_entries(*state->target_path, *remove); !r)
                return failed("Failed to remove partial target directory: " + r.error());
        }
        if (auto r = dc::clear_migration_state(*state_path); !r)
            return failed(r.error());
        clear_move_entries();
        log::info(TARGET, "Migration rolled back successfully");
        log::info(TARGET, "Recovered from incomplete migration: rolled back");
        return {true, std::string("rollback"), std::nullopt};
    };
    auto complete = [&](const std::vector<std::string>& names) -> RecoveryResult {
        const fs::path source = *state->source_path, target = *state->target_path;
        auto entries = record_entries(source, names);
        if (auto r = dc::set_custom_data_directory(*state->target_path); !r)
            return failed(r.error());
        if (auto r = dc::clear_migration_state(*state_path); !r)
            return failed(r.error());
        clear_move_entries();
        if (entry_exists(source) && !entries.empty())
            if (auto r = record_replaced(source, target, entries); !r)
                log::warn(TARGET, "Could not record the replaced data directory: " + r.error());
        log::info("app_lib::device_config", "Migration completed successfully");
        log::info(TARGET, "Recovered from incomplete migration: completed");
        return {true, std::string("complete"), std::nullopt};
    };

    if (!state->source_path || !state->target_path)
        return roll_back(std::nullopt);
    const fs::path source = *state->source_path, target = *state->target_path;
    struct stat st;
    if (::stat(target.c_str(), &st) != 0)
        return roll_back(std::nullopt);

    // The names the move created; without its record nothing can be told apart from the
    // target's own entries, so nothing is removed.
    auto app = dc::app_data_dir();
    if (!app)
        return failed(app.error());
    std::optional<std::vector<std::string>> recorded;
    if (auto entries = load_move_entries(); entries && fs::path(entries->target) == target)
        recorded = entries->names;
    const bool source_is_app_dir = canonical_or_same(source) == canonical_or_same(*app);

    auto config = dc::load_device_config();
    if (!config)
        return failed(config.error());
    if (config->data_directory && canonical_or_same(*config->data_directory) == canonical_or_same(target))
        return complete(recorded.value_or(data_names(source, source_is_app_dir)));

    if (::stat(source.c_str(), &st) != 0)
        return roll_back(std::nullopt);
    const auto names = recorded.value_or(data_names(source, source_is_app_dir));
    if (trees_match(source, target, names)) {
        auto same = contents_match(source, target, names);
        if (same && *same)
            return complete(names);
    }
    auto in_use = dc::effective_data_dir();
    if (in_use && canonical_or_same(*in_use) == canonical_or_same(target))
        return roll_back(std::nullopt);
    return roll_back(recorded);
}

RecoveryResult recover_interrupted_move_and_tell() {
    std::optional<dc::MigrationState> before;
    if (auto path = dc::migration_state_path())
        if (auto state = dc::load_migration_state(*path); state && state->in_progress)
            before = *state;
    RecoveryResult r = check_and_recover_migration();
    if (!r.recovery_needed)
        return r;
    const std::string source = before && before->source_path ? *before->source_path : "the old folder";
    const std::string target = before && before->target_path ? *before->target_path : "the new folder";
    const std::string opening = "Tobrel was stopped while it was moving your data folder to " + target + ". ";
    if (r.action == std::optional<std::string>("complete")) {
        storage::post_data_notice(
            {"warning", "Data move finished",
             opening + "The copy there was complete, so the move was finished: your data is now in " +
                 target + ". The old folder " + source + " was left as it was."});
    } else if (r.action) {
        storage::post_data_notice(
            {"warning", "Data move undone",
             opening + "The copy was not complete, so the move was undone: your data stays in " + source +
                 " and what had been copied was removed from " + target +
                 ". You can move the data folder again in Settings."});
    } else {
        storage::post_data_notice(
            {"error", "Data move not recovered",
             opening + "It could be neither finished nor undone: " + r.error.value_or("unknown error") +
                 ". Tobrel will try again at the next start; until then your data stays in " + source + "."});
    }
    return r;
}

} // namespace tobrel::data_location
