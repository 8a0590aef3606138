#pragma once
// board-{id}.json in a boards folder: confined paths, the reads the commands and the sync use,
// and the unconditional writes of the sync and the migrations (user saves go through the save
// core's stale-write protection instead).
#include "core/atomic_write.h"
#include "core/result.h"
#include "model/board_data.h"
#include "storage/read_capped.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::storage {

std::string board_file_name(std::string_view board_id);
// The confined canonical path; the id must have been validated by the caller.
Result<std::filesystem::path> board_file_path(const std::filesystem::path& boards_dir,
                                              std::string_view board_id);

// "Board not found: {id}" only when the file does not exist.
Result<model::BoardData> read_board_file(std::string_view board_id);

enum class BoardMetadataFailureKind { Unparseable, TooLarge, Transient };
struct BoardFileFailure {
    BoardMetadataFailureKind kind;
    std::string message;
};
// None when there is no file.
Result<std::optional<model::BoardData>, BoardFileFailure>
read_board_file_if_present(const std::filesystem::path& boards_dir, std::string_view board_id);
bool board_file_is_readable(const std::filesystem::path& boards_dir, std::string_view board_id);

// Board files are replaced and removed only inside the boards folder as it was when opened: the
// folder is opened without following a link at its own name and each step works on that
// descriptor, so a boards folder swapped for a link meanwhile is never written through. `path` is
// a confined board file path. Failures read as atomic_write's.
WriteResult replace_board_file(const std::filesystem::path& path, std::string_view bytes);
// Reads the board file at `path` the same way, as read_file_capped does ("board file"); a boards
// folder that is a link is an Io failure naming it.
CappedRead read_board_bytes(const std::filesystem::path& path);
// Removes the board file at `path` the same way; a missing file is no failure.
Result<void> remove_board_file(const std::filesystem::path& path);

Result<void> write_board_file(const std::filesystem::path& boards_dir, const model::BoardData& document);

} // namespace tobrel::storage
