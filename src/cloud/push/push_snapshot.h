#pragma once
// What one push of a board knows about the board file, and how its cloud values get back into a
// file that may have changed under it. A push starts from a snapshot of the image fields and the
// version; every write-back re-reads the file and takes over only what the push owns (the cloud
// id, the new version, a missing user id, and image fields the user has not touched since).
#include "core/result.h"
#include "model/board_data.h"
#include "storage/data_area.h"
#include "storage/write_back_merge.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tobrel::cloud::push {

// The push's knowledge of the board file is the store's write-back context: the highest version
// the push knows the file to have, the image fields of every image element when the push began,
// and the values the push wrote itself since. Its own type so that the push's merge below is the
// better match for it than the store's.
struct BoardPushSnapshot : storage::WriteBackContext {};

// Image fields of every image element (a later duplicate id wins), nothing persisted yet, the
// board's version as the baseline.
BoardPushSnapshot build_push_snapshot(const model::BoardData& board);

struct MergeLoaded {
    model::BoardData document;
};
struct MergeAdvancedByCloud {};
struct MergeDeleted {};
using MergeLoad = std::variant<MergeLoaded, MergeAdvancedByCloud, MergeDeleted>;

// Re-reads board-{id}.json from `boards_dir` and merges the push's cloud fields into it (the
// store's merge); writes nothing. The error is the reader's text.
Result<MergeLoad> load_board_for_merge(const std::filesystem::path& boards_dir, const model::BoardData& board,
                                       const BoardPushSnapshot& snapshot);

enum class PersistOutcome { Persisted, AdvancedByCloud, Deleted };

// Writes the push's cloud values (`board` is the push's in-memory board) into the board file of
// `area`. The re-read, the merge and the rename happen under the area's board-list lock, which
// every store save holds for its write, so no save can land between them and be overwritten.
// On Persisted the snapshot learns the written values and a raised baseline.
Result<PersistOutcome> persist_cloud_paths(const storage::DataArea& area, const model::BoardData& board,
                                           BoardPushSnapshot& snapshot);

// Whether a storage path the backend answered may enter a board whose storage id is
// `storage_board_id`: a cloud storage path of at least three segments (user, board, name), none
// of them empty, "." or "..", whose second is that id. Anything else could name another board's
// object or a local file.
bool is_own_cloud_path(std::string_view path, std::string_view storage_board_id);

} // namespace tobrel::cloud::push
