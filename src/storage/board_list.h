#pragma once
// boards.json: the index of one data area (one entry per board, the data-version stamp, the
// migration history and the cloud metadata baselines), its reader, pretty writer and display order.
//
// Every read-change-write of the file goes through update_board_list.
#include "core/result.h"
#include "model/board.h"
#include "storage/data_area.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// An entry of the boards array that is valid JSON but cannot be read as a board record.
struct UnreadableBoardEntry {
    std::optional<std::string> id; // its "id" member when that is a string
    std::string error;             // the reader's text, with its position
    bool operator==(const UnreadableBoardEntry&) const = default;
};

struct BoardList {
    std::string version = CURRENT_BOARD_LIST_VERSION;
    std::vector<model::Board> boards;
    std::optional<std::string> last_migration;
    std::optional<std::vector<MigrationRecord>> migration_history;
    std::map<std::string, CloudMetadataBaseline> cloud_metadata_baselines;
    // Entries parse_board_list_lenient left out (never written back).
    std::vector<UnreadableBoardEntry> unreadable_entries;
    bool operator==(const BoardList&) const = default;
};

// A list to write whose parts live elsewhere, in the order to write them: a list merged or sorted
// for writing is written without a copy of its boards. No pointer is null.
struct BoardListView {
    const std::string* version = nullptr;
    std::vector<const model::Board*> boards;
    const std::optional<std::string>* last_migration = nullptr;
    const std::optional<std::vector<MigrationRecord>>* migration_history = nullptr;
    std::vector<std::pair<const std::string*, const CloudMetadataBaseline*>> baselines; // ascending ids
};
BoardListView view_of(const BoardList& list);

// The reader's text (with line and column) on failure.
Result<BoardList> parse_board_list(std::string_view text);
// The same, but an entry of `boards` that is valid JSON and no board record is left out and
// listed in `unreadable_entries` instead of failing the whole list.
Result<BoardList> parse_board_list_lenient(std::string_view text);
// Pretty: two-space indentation, ": ", "[]"/"{}" for empty containers, no final line break.
Result<std::string> serialize_board_list(const BoardList& list);
Result<std::string> serialize_board_list(const BoardListView& list);

// Stable sort into the display order for `viewer` (the area's user; none when signed out).
// True when the order changed.
bool sort_in_viewer_order(std::vector<model::Board>& boards, const std::optional<std::string>& viewer);

// Readers that change nothing. A list read to be changed and written back comes from
// BoardListEdit instead, under the area's list lock.
//
// The area's list; a missing file (ENOENT/ENOTDIR only) is the new empty list and is not created.
// Any other failure is an error, so a list that exists is never taken for an empty one.
Result<BoardList> load_board_list(const DataArea& area);
Result<BoardList> load_board_list();
// The list as one read found it: the file's bytes (empty when there was no file) and their parse.
struct BoardListAsRead {
    std::string text;
    BoardList list;
};
// load_board_list, keeping the bytes it parsed.
Result<BoardListAsRead> load_board_list_as_read(const DataArea& area);
// load_board_list, answering `earlier`'s list without parsing again when the file holds exactly
// the bytes it was parsed from (the parse depends on the bytes alone). A missing file is always
// read as new, so no list is taken over for a file that came and went.
Result<BoardList> load_board_list_reusing(const DataArea& area, BoardListAsRead&& earlier);
// The board commands' reading: bounded ("boards.json"), "Failed to parse boards.json: {}".
Result<BoardList> read_board_list_at(const std::filesystem::path& boards_json);
// As read_board_list_at, but a missing file gives none.
Result<std::optional<BoardList>> read_board_list_if_present(const std::filesystem::path& boards_json);

// The one read-modify-write of an area's boards.json. An edit exists only inside
// update_board_list, which holds the area's list lock for the edit's whole life, so the list can
// only be written by a caller that read it under the same lock (the store, the board order
// commands, the sync and the data-management code alike). Never hold it across network waits.
class BoardListEdit {
public:
    BoardListEdit(const BoardListEdit&) = delete;
    BoardListEdit& operator=(const BoardListEdit&) = delete;

    const DataArea& area() const { return area_; }
    // Bounded ("boards.json"); none when the file is missing.
    Result<std::optional<BoardList>> read() const;
    // As load_board_list: unbounded, a missing file being the new empty list.
    Result<BoardList> load() const;
    // The same, keeping the file's bytes in `text` (empty when there is no file).
    Result<BoardList> load(std::string& text) const;
    // In the list's current order: "Failed to serialize boards list: {}", or the write's text
    // prefixed with `write_prefix` (empty for the plain atomic-write text).
    Result<void> write(const BoardList& list, std::string_view write_prefix = "") const;
    // In viewer order for the area's user: "Failed to serialize boards: {}" or the write's text.
    Result<void> save(const BoardList& list) const;
    // The same through a view, whose board order the sort rearranges.
    Result<void> save(BoardListView list) const;
    // As save, but a file that holds those bytes already (`on_disk`, as load read them) is left
    // alone: no write, no flush.
    Result<void> save(BoardListView list, std::string_view on_disk) const;

    template <typename F> static decltype(auto) run(const DataArea& area, F&& change) {
        BoardListEdit edit(area);
        return std::forward<F>(change)(edit);
    }

private:
    explicit BoardListEdit(const DataArea& area);
    const DataArea& area_;
    std::unique_lock<std::mutex> lock_;
};

// Runs change(BoardListEdit&) under the area's list lock and answers what it answers.
template <typename F> decltype(auto) update_board_list(const DataArea& area, F&& change) {
    return BoardListEdit::run(area, std::forward<F>(change));
}

// What repair_board_list did.
struct BoardListRepair {
    enum class Kind { EntriesSkipped, Rebuilt } kind = Kind::EntriesSkipped;
    std::string set_aside;      // the name of the old list's copy beside boards.json
    std::size_t restored = 0;   // boards listed from their board files
    std::size_t left_out = 0;   // entries (or board files) that could not be read
    std::size_t duplicates = 0; // later entries of a board listed already, removed
};
// Under the area's list lock. A list whose entries all read, or no list, is left alone (none).
// A list with entries that are no board record keeps its other entries; each bad one is listed
// again from its board file when that reads, else left out; a later entry of a board listed
// already is removed (the first one stays, as every reader takes it); the original is kept beside it as
// boards.json.unreadable-{UTC time}. A list that cannot be read at all (not JSON, empty, a
// folder, unreadable) is moved to that name and made again from the board-{id}.json files.
Result<std::optional<BoardListRepair>> repair_board_list(const DataArea& area);
// The same, posting what was done as a data notice for the user.
Result<std::optional<BoardListRepair>> repair_board_list_and_tell(const DataArea& area);
// In words, for the user.
std::string describe_board_list_repair(const BoardListRepair& repair);

// The first entry with the id, or null.
const model::Board* find_board(const std::vector<model::Board>& boards, std::string_view id);
model::Board* find_board(std::vector<model::Board>& boards, std::string_view id);

void record_cloud_metadata_baseline(BoardList& list, const std::string& board_id, std::string name,
                                    std::optional<std::string> parent_id);
// Copies name, parent, version, cloud id and update time of a just-synced board (a document's
// `board`) into its entry, marks it synced and records its metadata baseline.
void mark_board_synced_in_list(BoardList& list, const model::Board& synced_board);

} // namespace tobrel::storage
