#pragma once
// Where the data lives and how it moves: checking a candidate directory, reporting the
// directory in use, moving the data with verification (cancellable, recoverable after a crash),
// resetting to the default location, and deleting the directory a completed move left behind.
#include "core/events.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tobrel::data_location {

inline constexpr std::uint64_t SPACE_MARGIN = 524'288'000;
inline constexpr std::size_t MAX_DATA_PATH_LENGTH = 4096;
inline constexpr const char* WRITE_TEST_FILE = ".tobrel_write_test";
// Beside migration_state.json: the names a running move creates in its target, written before
// the copy, so a clean-up or a rollback removes those and nothing else.
inline constexpr const char* MOVE_ENTRIES_FILE = "migration_entries.json";
// Beside config.json: what each completed move copied out of the directory it replaced, so that
// only such a directory, holding nothing new since, can be deleted.
inline constexpr const char* REPLACED_DATA_FILE = "replaced_data.json";
inline constexpr const char* DATA_MOVE_PROGRESS_EVENT = "data-move-progress";

// ---- Checks and tree helpers. ------------------------------------------------------------------

struct DataLocationValidation {
    bool valid = false;
    std::optional<std::string> error;
    std::optional<std::uint64_t> available_space;
    std::optional<std::uint64_t> required_space;
};

// The canonical path, or the first failed rule's text.
Result<std::filesystem::path> validate_data_path(std::string_view path);
// The system directory entry a canonical path equals or lies in (the first that matches), or none.
std::optional<std::string> system_directory_of(std::string_view canonical_path);
// A failure only when the data directory in use cannot be resolved.
Result<DataLocationValidation> check_data_location(std::string_view path);
// Writes and removes the write-test file, never through a link.
bool can_write_to(const std::filesystem::path& dir);
// Bytes of the files under dir, links followed, each directory counted once.
std::uint64_t dir_size(const std::filesystem::path& dir);
std::string format_size(std::uint64_t bytes);
// Two sizes with as many decimals (up to three, then in bytes) as it takes for unequal sizes to
// read differently: "Need 1.84 GB but only 1.83 GB", never "1.8 GB but only 1.8 GB".
std::pair<std::string, std::string> format_sizes_apart(std::uint64_t a, std::uint64_t b);
// Same entry names and file sizes, links followed, each directory entered once.
bool directories_match(const std::filesystem::path& a, const std::filesystem::path& b);
Result<std::string> sha256_file_hex(const std::filesystem::path& file);
// A text in double quotes, escaped as in a string literal.
std::string debug_quoted(std::string_view text);

// ---- Commands. ---------------------------------------------------------------------------------

struct DataMoveProgress {
    std::string phase;
    std::uint8_t progress = 0;
    std::optional<std::string> current_file;
    std::uint64_t total_bytes = 0;
    std::uint64_t transferred_bytes = 0;
    std::optional<std::string> error;
};
std::string serialize_progress(const DataMoveProgress& p);

Result<void> change_data_location(EventSink& events, const std::string& new_path, bool move_data);
Result<void> cancel_data_move();
Result<void> reset_data_location();

struct RecoveryResult {
    bool recovery_needed = false;
    std::optional<std::string> action;
    std::optional<std::string> error;
};
RecoveryResult check_and_recover_migration();
// check_and_recover_migration, and when it found an interrupted move, a data notice saying in
// words what was done (finished, undone, or why neither was possible). Start-up runs it before
// the data is used, and the data-folder panel when it opens.
RecoveryResult recover_interrupted_move_and_tell();

struct DataLocationInfo {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t board_count = 0;
    bool is_default = true;
    bool is_writable = false;
    bool is_unavailable = false;
    std::optional<std::string> configured_path;
};
Result<DataLocationInfo> get_data_location();
std::uint64_t count_boards(const std::filesystem::path& boards_json);

Result<std::uint64_t> delete_old_data(const std::string& old_path);

} // namespace tobrel::data_location
