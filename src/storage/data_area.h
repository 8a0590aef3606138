#pragma once
// Where each user's data lives: the process-wide current user id and the data-area folders
// (users/{userId}/ while signed in, local/ while signed out) inside the effective data directory
// (the configured data location, or the application data folder).
//
// An operation resolves its area once, at its start, and derives every path it touches from that
// one DataArea, so a sign-in or sign-out while it runs cannot redirect its writes elsewhere.
#include "core/result.h"
#include "device_config/device_config.h"
#include "storage/area_gate.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tobrel::storage {

using device_config::APP_IDENTIFIER;
// The application data folder (config.json, the instance lock) lives with the device files.
using device_config::app_data_dir;
using device_config::set_app_data_dir;

// Takes this process's lock on the data directory (once; later calls are free). Fails with the
// lock's message when another instance runs on the same directory.
Result<void> hold_instance_lock();

std::optional<std::string> current_user_id();
// An id must pass validate_user_id; on refusal the previous value stays. nullopt signs out.
Result<void> set_current_user(std::optional<std::string> user_id);

Result<std::filesystem::path> user_data_dir(const std::string& user_id);
Result<std::filesystem::path> local_data_dir();

// One resolved data area.
struct DataArea {
    std::filesystem::path root;
    std::optional<std::string> user_id; // the user the area was resolved for; none for local/
    AreaGateHold gate_hold = {};        // keeps a data move from copying while the area is in use

    std::filesystem::path boards_json() const { return root / "boards.json"; }
    std::filesystem::path sync_state_json() const { return root / "sync-state.json"; }
    std::filesystem::path boards_folder() const { return root / "boards"; }
    // boards/ of this area, created when missing.
    Result<std::filesystem::path> boards_dir() const;
};

// The current data area, read from the current user id once. Waits while a data move copies.
Result<DataArea> resolve_data_area();
// boards/ of the current data area, created when missing.
Result<std::filesystem::path> boards_dir();

} // namespace tobrel::storage
