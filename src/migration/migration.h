#pragma once
// Bringing board lists written by older versions up to the current data version, one version
// step at a time, after a timestamped backup beside the list. The list is worked on as a generic
// JSON document, so members no step knows pass through unchanged; no board file is opened.
//
// Every data area's list is migrated at start-up (local/ and each account's users/{id}/, whoever
// is signed in), each under its area's board-list lock from its read to its write, so a board the
// store adds meanwhile is never lost; the list is replaced atomically after the backup is on disk.
#include "core/result.h"
#include "storage/board_list.h"
#include "json/value.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::migration {

inline constexpr const char* CURRENT_DATA_VERSION = "0.5.0";
inline constexpr std::size_t MAX_BOARD_LIST_BACKUPS = 3;
inline constexpr std::string_view BACKUP_PREFIX = "boards.json.backup-";

using storage::MigrationRecord;

// `MigrationRecord { from: "0.1.0", to: "0.5.0", timestamp: "…", success: true }`
std::string debug_text(const MigrationRecord& record);

// The board lists to migrate: each data area's boards.json that exists (local/, then the accounts
// in listing order), and the old top-level list while local/ has none.
Result<std::vector<std::filesystem::path>> find_board_lists();

// Applies the version steps to a parsed board list in place; the final record, or the first
// step's failure ("Unknown version: {}", "boards.json is not a valid JSON object", ...).
Result<MigrationRecord> migrate_document(json::Value& document);

// Writes `bytes` (the list's content) to a new backup beside the list, flushed, then prunes.
// Answers the backup's path: "boards.json does not exist, cannot create backup",
// "Failed to get parent directory", "Failed to create backup: {}".
Result<std::filesystem::path> create_board_list_backup(const std::filesystem::path& boards_json,
                                                       std::string_view bytes);
// Deletes the oldest backups so that at most MAX_BOARD_LIST_BACKUPS remain, the new one included.
void prune_board_list_backups(const std::filesystem::path& dir, const std::filesystem::path& new_backup);
// The entries of `dir` that are backups by name ("boards.json.backup-YYYYMMDD_HHMMSS" with a real
// date and time) and are regular files themselves (not links).
std::vector<std::filesystem::path> list_board_list_backups(const std::filesystem::path& dir);
// Whether a file name is a backup's name.
bool is_backup_name(std::string_view name);

// The start-up task: every list that needs it is migrated; reports only through the log.
void run_data_migration();

} // namespace tobrel::migration
