#pragma once
// Where each user's data lives: the process-wide current user id and the data-area folders
// (users/{userId}/ while signed in, local/ while signed out) inside the effective data directory
// (the configured data location, or the application data folder).
//
// An operation resolves its area once, at its start, and derives every path it touches from that
// one DataArea, so a sign-in or sign-out while it runs cannot redirect its writes elsewhere.
#include "core/result.h"
#include "device_config/device_config.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// Held by a DataArea (and its copies) for as long as it lives: a data move waits for every hold
// before it copies the data directory (storage/area_gate.h).
using AreaGateHold = std::shared_ptr<const void>;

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

// The folder `name` (boards, images, quarantine) directly inside a data area, created when
// missing. A folder that is a symbolic link is refused with "The {name} folder of the data area
// is a symbolic link, which is not followed", so nothing is read from or written to the folder a
// link points at; `create_error` prefixes a creation failure's system text.
Result<std::filesystem::path> area_folder(const std::filesystem::path& root, std::string_view name,
                                          std::string_view create_error);

// Removes the temporary files that killed writers left (core/atomic_write.h) in the area's root
// and its boards and images folders; folders that are links are not entered. Answers the count.
std::size_t remove_leftover_temp_files(const DataArea& area);
// The same for the application data folder itself and every data area in it; run at start-up,
// once this process holds the data directory's instance lock.
std::size_t remove_leftover_temp_files_everywhere();

// A data folder (or area) this process has used is checked before every use: when it is gone or
// is another folder now (the empty mount point left when its disk goes away), the use fails with
// this text and nothing is made in its place. The same holds for an area's boards.json this
// process has seen: its absence is the folder gone, not a new list.
std::string data_folder_gone_text(const std::filesystem::path& data_folder);
// The area's boards.json was there (read or written by this process).
void record_board_list_seen(const std::filesystem::path& area_root);
// The area's boards.json was removed on purpose (its boards deleted): the next list is new.
void record_board_list_removed(const std::filesystem::path& area_root);
// The data folder `dir` was set up or emptied on purpose (a data move into it, its old data
// deleted, the default folder taken again): what this run knew of it and of the areas in it goes.
void forget_data_folder(const std::filesystem::path& dir);
// The chosen data folder when it cannot be used at start: missing (`missing`: the application's
// own folder is used meanwhile), or standing empty although it held data areas before (the mount
// point of a disk that is not connected: every operation is refused until the disk is back).
struct UnreachableDataFolder {
    std::filesystem::path folder;
    bool missing = true;
};
std::optional<UnreachableDataFolder> unreachable_data_folder();
// Before a missing boards.json is begun afresh: refused when this process has seen it.
Result<void> check_board_list_may_begin(const DataArea& area);
#ifdef TOBREL_TEST_HOOKS
// As at the start of a process: no data folder used yet.
void forget_data_folders_for_tests();
#endif

// The current data area, read from the current user id once. Waits while a data move copies.
Result<DataArea> resolve_data_area();
// boards/ of the current data area, created when missing.
Result<std::filesystem::path> boards_dir();

} // namespace tobrel::storage
