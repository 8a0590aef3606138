#pragma once
// A save the cloud refused because another device saved the board first: the local work is kept
// as a listed conflict copy, then the cloud's version replaces the board file, so nothing the user
// made is lost and the push continues from the cloud's version.
#include "cloud/client/config.h"
#include "cloud/push/push_snapshot.h"
#include "cloud/sync/sync_result.h"
#include "core/result.h"
#include "model/board_data.h"
#include "storage/board_list.h"
#include "storage/data_area.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tobrel::cloud::push {

// The conflict's remote version: `actual`, or the largest signed 32-bit value when it does not fit.
std::int32_t saturated_remote_version(std::int64_t actual);

// Keeps `source` as a listed conflict copy, for a caller that holds the list lock: a new copy
// written and listed (removed again when its listing fails), or the listed copy that holds this
// content already (an earlier run stopped before it replaced the board).
Result<sync::SyncConflict> keep_as_listed_copy(const storage::BoardListEdit& edit,
                                               const std::filesystem::path& dir,
                                               const model::BoardData& source);
// The same under the board-list lock.
Result<sync::SyncConflict> create_conflict_copy(const storage::DataArea& area,
                                                const model::BoardData& source);

// Refreshes the board's boards.json entry from a document just written from the cloud.
Result<void> update_board_list_entry(const storage::DataArea& area, const model::BoardData& document);
// The same, for a caller that holds the list lock already.
Result<void> update_board_list_entry(const storage::BoardListEdit& edit, const model::BoardData& document);

// The board file re-read to choose a conflict copy's source when the cloud is found ahead before
// anything was sent: the file with the push's cloud values merged in, or that a pull advanced it,
// or that it is gone (load_board_for_merge's answers).
Result<MergeLoad> reload_board_for_conflict_copy(const std::filesystem::path& boards_dir,
                                                 const model::BoardData& pushed,
                                                 const BoardPushSnapshot& snapshot);

// Pulls the board by its cloud key, keeps the local work (the current file, or `pushed` when a
// pull advanced the file) as a listed conflict copy unless it equals the cloud's content, then
// writes the pulled board and replaces `pushed` with it. The conflict goes into `result`.
Result<void> handle_upload_conflict(const storage::DataArea& area, const CloudConfig& config,
                                    std::string_view access_token, model::BoardData& pushed,
                                    const BoardPushSnapshot& snapshot, sync::SyncResult& result,
                                    std::int64_t expected, std::int64_t actual);

} // namespace tobrel::cloud::push
