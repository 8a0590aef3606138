#pragma once
// What a board's push does when its save is refused, and when the cloud stored the board under
// another id than its images: a refused parent moves the board to the top level and it is sent
// again, a row that is gone or not writable stops the board's uploads until the row comes back,
// images stored under the wrong id are pushed again under the right one. None of it loses local
// work; every failure ends up as an entry of the push's result.
#include "cloud/push/push_snapshot.h"
#include "core/result.h"
#include "model/board_data.h"
#include "storage/data_area.h"

#include <filesystem>
#include <string>

namespace tobrel::cloud::push {

enum class Rehomed { Yes, No };

// Moves the board to the top level of its list (a new key there, placementPending on every entry
// whose key changed) and of its file, unless it sits there already, its file is gone, or a pull
// advanced the file past the push's baseline. On Yes `pushed` loses its parent too.
Result<Rehomed> rehome_board_to_top_level(const storage::DataArea& area, model::BoardData& pushed,
                                          const BoardPushSnapshot& snapshot);

// Adds the board to the sync state's cloud-detached ids; true when it was not there yet.
Result<bool> record_cloud_detached(const std::filesystem::path& area_root, const std::string& board_id);

// Rewrites the board file with `synced` false; a missing file is no failure.
Result<void> mark_board_file_unsynced(const storage::DataArea& area, const std::string& board_id);

} // namespace tobrel::cloud::push
