#pragma once
// The push of one board: the metadata probe, the freeze of a board the cloud has moved past, the
// record of a new board made before its images, the image push, the choice between a delta and a
// whole save, and the write-back of the answer into a board file and a board list that may have
// changed meanwhile. Nothing the user saved during the push is ever overwritten.
#include "cloud/client/board_save.h"
#include "cloud/client/config.h"
#include "cloud/client/errors.h"
#include "cloud/push/push_snapshot.h"
#include "cloud/sync/sync_result.h"
#include "core/events.h"
#include "core/result.h"
#include "model/board_data.h"
#include "storage/data_area.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tobrel::cloud::push {

// The error code of a sync item error for a cloud error's kind.
std::string sync_error_code(const CloudError& error);
// Appends {board id, "board", the error's text, its code}; a fatal one clears success.
void record_sync_error(sync::SyncResult& result, const std::string& board_id, const CloudError& error,
                       bool fatal);

// Sets `synced` false on the board's boards.json entry under the list lock; a failure is only
// logged.
void mark_board_unsynced(const storage::DataArea& area, const std::string& board_id);

// Writes the pushed board's cloud values (a pre-created id and version, uploaded image paths)
// into its file, logging `error_text` + id + the error, or "Board " + id + `deleted_text` /
// `advanced_text`. Stop only for a deleted board when `stop_on_delete`.
enum class Persisted { Go, Stop };
Persisted persist_step(const storage::DataArea& area, const model::BoardData& pushed,
                       BoardPushSnapshot& snapshot, const char* error_text, const char* deleted_text,
                       const char* advanced_text, bool stop_on_delete);

struct SnapshotUnchanged {};
struct SnapshotChanged {
    model::BoardData current; // the file with the push's cloud values merged in
};
struct SnapshotImageFieldChanged {};
using SnapshotCheck = std::variant<SnapshotUnchanged, SnapshotChanged, SnapshotImageFieldChanged,
                                   MergeAdvancedByCloud, MergeDeleted>;
// Whether the board file changed since the push read it, and whether what changed can be sent.
Result<SnapshotCheck> board_snapshot_changed(const std::filesystem::path& boards_dir,
                                             const model::BoardData& pushed,
                                             const BoardPushSnapshot& snapshot,
                                             std::string_view storage_board_id);

// What to send once the images are up: the current file (`current`) when its changes may go up,
// else the pushed board itself, logged as "{snapshot_prefix}: sending the sync's snapshot, not the
// current file ({why})"; `stop` when the file is gone (deleted during `during`).
struct SendChoice {
    bool stop = false;
    std::optional<model::BoardData> current;
};
SendChoice choose_board_to_send(const std::filesystem::path& boards_dir, const model::BoardData& pushed,
                                const BoardPushSnapshot& snapshot, std::string_view storage_board_id,
                                const std::string& snapshot_prefix, std::string_view during);

enum class WriteBackOutcome { Synced, Raced, RemoteAdvanced, FileMissing };
std::string_view write_back_outcome_name(WriteBackOutcome outcome);

// Writes a save's cloud id and version into the board file and its list entry, under the area's
// board-list lock from the re-read to the list write; both are marked synced only when the edit
// generation is still `generation` and the file's content is what was sent (`sent`, else the
// pushed board). `pushed` takes the cloud id and version in any case.
Result<WriteBackOutcome> record_upload_result(const storage::DataArea& area, model::BoardData& pushed,
                                              const SavedBoardVersion& saved,
                                              const BoardPushSnapshot& snapshot, std::uint64_t generation,
                                              const model::BoardData* sent);

// The board's live cloud rows that this device does not show (recorded by its last download),
// which its saves keep; none when the sync state cannot be read (logged).
std::vector<std::string> kept_cloud_rows(const storage::DataArea& area, const std::string& board_id);

// What every push starts from: a valid token, the cloud configuration, the signed-in user and the
// data area resolved once, for that user.
struct SignedInPush {
    std::string token;
    CloudConfig config;
    std::string user_id;
    storage::DataArea area;
};
Result<SignedInPush> begin_signed_in_push(EventSink& events);

// The whole push of one board (`jobs_at_a_time` image jobs at once). Failures after the early
// checks are entries of the result; the early ones are the error text.
Result<sync::SyncResult> upload_board(EventSink& events, const std::string& board_id,
                                      std::size_t jobs_at_a_time);

// The single-board push command: the id checked, the board's guard held for the push, and the
// result's success cleared when it holds any error.
Result<sync::SyncResult> sync_to_cloud(EventSink& events, const std::string& board_id);

} // namespace tobrel::cloud::push
