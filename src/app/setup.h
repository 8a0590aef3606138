#pragma once
// The setup hook: runs once on the UI thread after the hidden main window exists and before any
// window event or command. It installs the log file, registers the window-state tracker, places
// and shows the main window, reports the backend configuration, moves data of the old top-level
// layout and starts the data-version migration. Only the first step can fail; the caller ends
// start-up with "Failed to setup app: <error>" (setup_failure_text).
#include "core/result.h"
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
    // The log file's settings other than its directory (tests shorten the clock).
    std::function<long long()> log_clock;
};

// "<application data directory>/logs".
std::filesystem::path log_dir_in(const std::filesystem::path& app_data_dir);

Result<void> setup_app(SetupEnv& env);

// Fills the local data management steps with the real ones: the old top-level layout's move and
// the data-version migration of every data area's board list.
void use_local_data_steps(SetupEnv& env);

std::string setup_failure_text(const std::string& error);

} // namespace tobrel::app
