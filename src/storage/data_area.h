#pragma once
// Where each user's data lives: the process-wide current user id and the data-area folders
// (users/{userId}/ while signed in, local/ while signed out) under the application data folder.
//
// An operation resolves its area once, at its start, and derives every path it touches from that
// one DataArea, so a sign-in or sign-out while it runs cannot redirect its writes elsewhere.
#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tobrel::storage {

inline constexpr const char* APP_IDENTIFIER = "com.tobrel.desktop";

// The per-application data folder ($XDG_DATA_HOME or ~/.local/share, then the identifier),
// created with its parents when missing. A folder set with set_app_data_dir wins.
Result<std::filesystem::path> app_data_dir();
// For the shell (which may resolve the folder itself) and for tests; an empty path clears it.
void set_app_data_dir(std::filesystem::path dir);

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

    std::filesystem::path boards_json() const { return root / "boards.json"; }
    std::filesystem::path sync_state_json() const { return root / "sync-state.json"; }
    std::filesystem::path boards_folder() const { return root / "boards"; }
    // boards/ of this area, created when missing.
    Result<std::filesystem::path> boards_dir() const;
};

// The current data area, read from the current user id once.
Result<DataArea> resolve_data_area();
// boards/ of the current data area, created when missing.
Result<std::filesystem::path> boards_dir();

} // namespace tobrel::storage
