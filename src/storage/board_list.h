#pragma once
// boards.json: the index of one data area (one entry per board, the data-version stamp, the
// migration history and the cloud metadata baselines), its reader, pretty writer and display order.
//
// Every read-change-write of the file holds lock_board_list(area.root) from the read to the write.
#include "core/result.h"
#include "model/board.h"
#include "storage/data_area.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::storage {

// The version a list gets when the store creates it: the current one, so a new data area runs
// no data migration.
inline constexpr const char* CURRENT_BOARD_LIST_VERSION = "0.5.0";
// The version of a file that has no `version` member.
inline constexpr const char* UNVERSIONED_BOARD_LIST = "0.2.0";

struct MigrationRecord {
    std::string from;
    std::string to;
    std::string timestamp;
    bool success = false;
    bool operator==(const MigrationRecord&) const = default;
};

struct CloudMetadataBaseline {
    std::string name;
    std::optional<std::string> parent_id;
    bool operator==(const CloudMetadataBaseline&) const = default;
};

struct BoardList {
    std::string version = CURRENT_BOARD_LIST_VERSION;
    std::vector<model::Board> boards;
    std::optional<std::string> last_migration;
    std::optional<std::vector<MigrationRecord>> migration_history;
    std::map<std::string, CloudMetadataBaseline> cloud_metadata_baselines;
    bool operator==(const BoardList&) const = default;
};

// The reader's text (with line and column) on failure.
Result<BoardList> parse_board_list(std::string_view text);
// Pretty: two-space indentation, ": ", "[]"/"{}" for empty containers, no final line break.
Result<std::string> serialize_board_list(const BoardList& list);

// Stable sort into the display order for `viewer` (the area's user; none when signed out).
// True when the order changed.
bool sort_in_viewer_order(std::vector<model::Board>& boards, const std::optional<std::string>& viewer);

// The area's list; a missing file (ENOENT/ENOTDIR only) is the new empty list and is not created.
// Any other failure is an error, so a list that exists is never taken for an empty one.
Result<BoardList> load_board_list(const DataArea& area);
Result<BoardList> load_board_list();
// Writes the list in viewer order for the area's user ("Failed to serialize boards: {}").
Result<void> save_board_list(const DataArea& area, const BoardList& list);
Result<void> save_board_list(const BoardList& list);

// The board commands' reading: bounded ("boards.json"), "Failed to parse boards.json: {}".
Result<BoardList> read_board_list_at(const std::filesystem::path& boards_json);
// As read_board_list_at, but a missing file gives none.
Result<std::optional<BoardList>> read_board_list_if_present(const std::filesystem::path& boards_json);
// Writes the list in its current order: "Failed to serialize boards list: {}", or the write's text
// prefixed with `write_prefix` (empty for the plain atomic-write text).
Result<void> write_board_list_file(const std::filesystem::path& boards_json, const BoardList& list,
                                   std::string_view write_prefix = "");

void record_cloud_metadata_baseline(BoardList& list, const std::string& board_id, std::string name,
                                    std::optional<std::string> parent_id);
// Copies name, parent, version, cloud id and update time of a just-synced board (a document's
// `board`) into its entry, marks it synced and records its metadata baseline.
void mark_board_synced_in_list(BoardList& list, const model::Board& synced_board);
Result<json::Value> board_to_json_object(const model::Board& board);

} // namespace tobrel::storage
