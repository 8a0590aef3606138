#pragma once
// Bringing a push's results back into a board file that may have changed while the push ran: the
// file is re-read and only what the push owns is merged into it (the cloud id, the new version, a
// missing owner, and image references the push rewrote where the user has not touched them).
#include "core/result.h"
#include "model/board_data.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tobrel::storage {

struct ImageRefs {
    std::string src;
    std::optional<std::string> thumbnail_src;
};
struct WrittenRefs {
    std::vector<std::string> src;
    std::vector<std::optional<std::string>> thumbnail_src;
};

// What one push knows of the board file: the highest version it knows the file to have, the
// image fields of the snapshot it started from, and the values it wrote itself since.
struct WriteBackContext {
    std::int32_t expected_sync_version = 0;
    std::map<std::string, ImageRefs> snapshot_refs;
    std::map<std::string, WrittenRefs> written_refs;
};

WriteBackContext build_write_back_context(const model::BoardData& snapshot);

struct MergeRemoteAdvanced {};
struct MergeFileMissing {};
// The merged document (nothing written), or why there is none.
using MergeLoad = std::variant<model::BoardData, MergeRemoteAdvanced, MergeFileMissing>;

MergeLoad merge_push_into_file(model::BoardData file, const model::BoardData& pushed,
                               const WriteBackContext& context);
// Reads boards_dir/board-{pushed id}.json and merges; a read or parse failure is its text.
Result<MergeLoad> load_board_for_merge(const std::filesystem::path& boards_dir,
                                       const model::BoardData& pushed, const WriteBackContext& context);

} // namespace tobrel::storage
