#pragma once
// The setup hook: runs once on the UI thread after the hidden main window exists and before any
// window event or command. It installs the log file (standard error only when the file cannot be
// written), recovers an interrupted data move, tells the user when the data folder cannot be
// written, registers the window-state tracker, places and shows the main window, reports the
// backend configuration, moves data of the old top-level layout and starts the data-version
// migration. None of it ends start-up: a window that says what is wrong serves the user better.
#include "core/result.h"
#include "storage/data_area.h"
#include "window_state/window_state.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tobrel::app {

struct LegacyMigration {
    bool moved = false;
    std::uint64_t boards = 0;
    std::uint64_t images = 0;
};

struct SetupEnv {
    std::optional<std::filesystem::path> log_dir;  // none when it cannot be resolved
    std::optional<std::filesystem::path> data_dir; // the application data directory
    window_state::Desktop* desktop = nullptr;
    // Managed state: filled with a fresh tracker when empty; a tracker already there stays.
    std::shared_ptr<window_state::WindowStateTracker>* tracker = nullptr;
    // Starts a detached task on the shared runtime.
    std::function<void(std::function<void()>)> spawn;
    // The local data management steps (use_local_data_steps); each may be left out.
    std::function<Result<bool>()> has_legacy_data;
    std::function<Result<LegacyMigration>()> run_legacy_migration;
    std::function<void()> run_data_migration;
    // Finishes or undoes a data move the previous run was stopped in, telling the user.
    std::function<void()> recover_interrupted_move;
    // The first data folder that cannot be written to (the application's, then the data folder
    // in use), or none.
    std::function<std::optional<std::filesystem::path>()> unwritable_data_folder;
    // The chosen data folder when it cannot be reached (its disk not connected), or none.
    std::function<std::optional<storage::UnreachableDataFolder>()> unreachable_data_folder;
    // The log file's settings other than its directory (tests shorten the clock).
    std::function<long long()> log_clock;
};

// "<application data directory>/logs".
std::filesystem::path log_dir_in(const std::filesystem::path& app_data_dir);

Result<void> setup_app(SetupEnv& env);

// Fills the local data management steps with the real ones: the old top-level layout's move and
// the data-version migration of every data area's board list.
void use_local_data_steps(SetupEnv& env);

} // namespace tobrel::app
