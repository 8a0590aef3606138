#pragma once
// The cloud pull: brings the account's cloud boards into the data area it started in. It lists
// the changed rows and every cloud id, plans updates, new boards and conflicts, keeps each
// locally changed board as a listed conflict copy before the cloud version replaces it,
// downloads the boards five at a time (updates, then new boards) with their images, writes
// boards.json once as a merge with whatever changed on disk meanwhile, and moves the pull
// watermark only when nothing failed.
#include "cloud/client/board_fetch.h"
#include "cloud/client/config.h"
#include "cloud/pull/convert.h"
#include "cloud/sync/sync_result.h"
#include "core/events.h"
#include "core/result.h"
#include "model/board_data.h"
#include "storage/board_list.h"
#include "storage/data_area.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tobrel::cloud::pull {

inline constexpr const char* AREA_CHANGED_MESSAGE =
    "The signed-in account changed while boards were downloading; the download was stopped";

// The access token of the pull; the command passes get_valid_access_token.
using TokenSource = std::function<Result<std::string>()>;

Result<sync::SyncResult> run_cloud_pull(EventSink& events, const TokenSource& token);
// The same in an area the caller resolved and keeps for a longer operation (the full sync);
// `as_read` gets the list as the pull read it before its listings (for a caller that reads the
// list again afterwards: storage::load_board_list_reusing), left empty when the pull fails or
// wrote the list. With `config` the pull's requests use the caller's backend settings and
// connection pool instead of loading their own.
Result<sync::SyncResult> run_cloud_pull(EventSink& events, const TokenSource& token,
                                        const storage::DataArea& area,
                                        storage::BoardListAsRead* as_read = nullptr,
                                        const CloudConfig* config = nullptr);

// One pull only while no other sync work runs ("Sync already in progress or individual boards
// are being synced", nothing logged); feeds the connectivity tracker and the outcome log.
Result<sync::SyncResult> sync_from_cloud_guarded(EventSink& events, const TokenSource& token);

// The cloud board as it may be written under `local_id` (cloud_board_document), with the ids of
// the rows it leaves out recorded first in the area's sync state, so that no save made after the
// write removes them.
Result<CloudBoardDocument> kept_cloud_board_document(const storage::DataArea& area,
                                                     const std::string& local_id,
                                                     const cloud::BoardData& fetched);

// Whether two documents hold the same board as an upload would send it: name, folder and the
// elements (ids, references and sync marks aside, since a conflict copy renames every element).
bool same_board_content(const model::BoardData& a, const model::BoardData& b);

// A short text that is equal for two documents exactly when `same_board_content` holds for them
// (but for hash collisions); empty when the document cannot be written out.
std::string board_content_fingerprint(const model::BoardData& doc);

// The id of a board listed under the name of `local`'s conflict copy that holds `local`'s content
// already: the copy of a run that stopped after listing it and before the board was replaced. The
// next run reports that copy again instead of making a second one.
std::optional<std::string> listed_copy_holding(const storage::BoardList& list,
                                               const std::filesystem::path& boards_dir,
                                               const model::BoardData& local);

} // namespace tobrel::cloud::pull
