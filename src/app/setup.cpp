/*
 * Runs the start-up steps in a fixed order against a SetupEnv, whose callables let a caller leave
 * steps out or substitute them. use_local_data_steps binds those callables to the local data
 * modules, and setup_app then calls the ones that are set. Logging is settled first because the
 * later steps report through it, and an interrupted data move is dealt with before the folder
 * checks and the window. Failures reported by a step become log records, some also notices for the
 * user, and control goes on to the next step.
 */
#include "app/setup.h"

#include "app/cloud_config.h"
#include "cloud/client/built_in.h"
#include "cloud/client/signed_download.h"
#include "core/log.h"
#include "core/log_file.h"
#include "data_location/data_location.h"
#include "device_config/device_config.h"
#include "migration/migration.h"
#include "storage/data_area.h"
#include "storage/data_notices.h"
#include "user_data/user_data.h"

#include <cstdio>

namespace tobrel::app {

std::filesystem::path log_dir_in(const std::filesystem::path& app_data_dir) {
    return app_data_dir / "logs";
}

namespace {

// Records to standard error, for a run whose log file cannot be written.
class StderrOutput final : public log::Output {
public:
    // An empty string means the line was written; other text is the reason it was not.
    std::string write_line(std::string_view line) override {
        std::string out(line);
        out.push_back('\n');
        // The newline is joined to the record first, so both go out in one call and one count
        // covers them: "abc" makes 4 bytes, and a return of 3 or less is reported as a failure.
        if (std::fwrite(out.data(), 1, out.size(), stderr) != out.size())
            return "could not write to standard error";
        std::fflush(stderr);
        return {};
    }
};

} // namespace

// Call this after env.data_dir is set and before setup_app. It assigns only the data steps; the
// log directory, desktop, tracker, spawn and clock stay as the caller left them.
void use_local_data_steps(SetupEnv& env) {
    env.recover_interrupted_move = [] { data_location::recover_interrupted_move_and_tell(); };
    // The capture copies data_dir now, so a later change to env.data_dir is not seen here, and the
    // callable does not depend on env staying alive.
    env.unwritable_data_folder = [data_dir = env.data_dir]() -> std::optional<std::filesystem::path> {
        std::vector<std::filesystem::path> folders;
        if (data_dir)
            folders.push_back(*data_dir);
        // Asked when the check runs, not when it is bound, so within setup_app the answer is taken
        // after the interrupted move has been handled.
        if (auto in_use = device_config::effective_data_dir())
            folders.push_back(*in_use);
        // List order decides which folder is reported: if both fail, the application's own is
        // returned and the one in use is not tested.
        for (const auto& f : folders)
            if (!data_location::can_write_to(f))
                return f;
        return std::nullopt;
    };
    env.unreachable_data_folder = [] { return storage::unreachable_data_folder(); };
    env.has_legacy_data = [] { return user_data::has_legacy_data(); };
    env.run_legacy_migration = []() -> Result<LegacyMigration> {
        auto r = user_data::run_legacy_migration();
        if (!r)
            return fail(r.error());
        // Filled by position: moved, boards, images. Reordering the fields of LegacyMigration
        // would swap the counts in the log.
        return LegacyMigration{r->migrated, r->boards_count, r->images_count};
    };
    env.run_data_migration = [] { migration::run_data_migration(); };
}

Result<void> setup_app(SetupEnv& env) {
    constexpr const char* TARGET = "app_lib";

    // 1. The log file; without it the records go to standard error only, and the window still
    //    opens to say what is wrong.
    std::optional<std::string> log_failure;
    if (!env.log_dir) {
        log_failure = "Failed to resolve the log directory";
    } else {
        log::FileSettings settings;
        settings.dir = *env.log_dir;
        settings.product = "Tobrel";
        // Without a clock from the caller, the default in FileSettings stays.
        if (env.log_clock)
            settings.utc_seconds = env.log_clock;
        if (auto r = log::install_file_logging(std::move(settings)); !r)
            log_failure = r.error();
    }
    if (log_failure) {
        // The output must be in place before the next line, or the record explaining the missing
        // log file would not reach standard error.
        log::set_outputs({std::make_shared<StderrOutput>()});
        log::error(TARGET, "No log file (" + *log_failure + "); logging to standard error only");
    }

    // 1a. A data move the previous run was stopped in is finished or undone before anything
    //     uses the data.
    if (env.recover_interrupted_move)
        env.recover_interrupted_move();

    // 1b. A data folder that cannot be written: the boards there can still be read, nothing can
    //     be saved, and the user is told which folder it is.
    if (env.unwritable_data_folder) {
        if (auto folder = env.unwritable_data_folder()) {
            log::error(TARGET,
                       "The data folder " + folder->string() + " cannot be written; nothing can be saved");
            storage::post_data_notice({"error", "Your data folder cannot be written",
                                       "Tobrel cannot write to " + folder->string() +
                                           ", so nothing can be saved: new boards, changes and images would "
                                           "be lost. Boards already there "
                                           "can still be opened. Check that the folder exists, that you may "
                                           "write to it and that its disk "
                                           "is not read-only or full, then start Tobrel again."});
        }
    }

    // 1c. A chosen data folder that cannot be reached: the application's own folder is used
    //     meanwhile, and the user is told, so boards missing from the list are not taken for lost.
    if (env.unreachable_data_folder) {
        // Independent of the check before it, so one start can post both notices.
        if (auto unreachable = env.unreachable_data_folder()) {
            const std::string folder = unreachable->folder.string();
            log::warn(TARGET,
                      "The data folder " + folder + " cannot be reached" +
                          (unreachable->missing ? "; the application's own folder is used until it is back"
                                                : " (it stands empty); nothing is saved until it is back"));
            // The flag must pick the same case here as in the log line above. When missing is
            // true, the application's own folder stands in and new boards are kept there; when it
            // is false, nothing is saved, so promising that would mislead the user.
            if (unreachable->missing)
                storage::post_data_notice(
                    {"error", "Your data folder is not available",
                     "Tobrel cannot find " + folder +
                         " (its disk may not be connected), so it shows the boards of its own folder "
                         "instead. "
                         "Your boards there are untouched: connect the disk and start Tobrel again to see "
                         "them. "
                         "Boards made or changed now are kept in Tobrel's own folder."});
            else
                storage::post_data_notice({"error", "Your data folder is not available",
                                           storage::data_folder_gone_text(unreachable->folder)});
        }
    }

    // 2. The window-state tracker.
    std::shared_ptr<window_state::WindowStateTracker> local;
    // A reference to the caller's slot when there is one, so the assignment below fills that slot.
    // Otherwise it names the local pointer, whose share is released when setup_app returns; a
    // caller that needs the tracker afterwards must pass a slot.
    std::shared_ptr<window_state::WindowStateTracker>& tracker = env.tracker ? *env.tracker : local;
    if (!tracker)
        tracker = std::make_shared<window_state::WindowStateTracker>();

    // 3. The main window.
    if (env.desktop)
        window_state::place_main_window(*env.desktop, *tracker, env.data_dir);

    // 4. The backend configuration.
    const CloudConfigStatus cloud = check_cloud_config();
    if (cloud.is_configured) {
        log::info(TARGET, "Cloud sync: " + cloud.message);
    } else {
        log::warn(TARGET, "Cloud sync disabled: " + cloud.message);
        for (const auto& missing : cloud.missing_config)
            log::warn(TARGET, "  - " + missing);
    }
    const cloud::HostSuffixList hosts =
        cloud::signed_url_host_suffixes(cloud::built_in::SIGNED_URL_HOST_SUFFIXES);
    // A refused entry costs only itself; the accepted suffixes remain in hosts.suffixes.
    for (const auto& entry : hosts.refused)
        log::warn(TARGET,
                  std::string(cloud::OBJECT_STORE_HOSTS_VAR) + ": `" + cloud::log_excerpt(entry) +
                      "` ignored (an entry begins with a dot and names a domain, such as .example.com)");
    // Limited to a configured backend, since otherwise the warning that cloud sync is disabled has
    // already been logged.
    if (cloud.is_configured && hosts.suffixes.empty())
        log::warn(TARGET, std::string("No object-store host is trusted: cloud images will be refused (set ") +
                              cloud::OBJECT_STORE_HOSTS_VAR + ")");

    // 5. Data of the old top-level layout.
    if (env.has_legacy_data) {
        const Result<bool> legacy = env.has_legacy_data();
        // This tests whether the check itself succeeded; the next branch reads the bool inside.
        // Three outcomes follow: check failed, nothing to move, data to move.
        if (!legacy) {
            log::warn(TARGET, "Could not check legacy data structure: " + legacy.error());
        } else if (!*legacy) {
            log::debug(TARGET, "No legacy data structure found");
        } else {
            log::info(TARGET, "Legacy data structure detected, migrating to local/...");
            // With no migration callable, the default value has moved false, so the outcome is
            // logged as skipped. The call is made directly, not through spawn, so step 6 starts
            // only after it has returned.
            const Result<LegacyMigration> moved = env.run_legacy_migration
                                                      ? env.run_legacy_migration()
                                                      : Result<LegacyMigration>(LegacyMigration{});
            if (!moved)
                log::error(TARGET, "Legacy migration failed: " + moved.error());
            else if (moved->moved)
                log::info(TARGET, "Legacy migration complete: " + std::to_string(moved->boards) +
                                      " boards, " + std::to_string(moved->images) + " images");
            else
                log::info(TARGET, "Legacy migration skipped (already migrated)");
        }
    }

    // 6. The data-version migration, detached: nobody waits for it.
    if (env.run_data_migration && env.spawn)
        env.spawn(env.run_data_migration);
    // Reached after failed steps too, and possibly while the spawned migration is still running,
    // so success here does not mean the data has been migrated.
    return {};
}

} // namespace tobrel::app
