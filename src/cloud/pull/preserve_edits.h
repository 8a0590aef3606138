#pragma once
// Keeping a board's unsynced local edits before a cloud version is written over its file: the
// full pull and the targeted pull of one board share it.
#include "cloud/sync/sync_result.h"
#include "core/result.h"
#include "model/board_data.h"
#include "storage/board_files.h"
#include "storage/board_list.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tobrel::cloud::pull {

using storage::BoardMetadataFailureKind;

struct ReadFailure {
    BoardMetadataFailureKind kind = BoardMetadataFailureKind::Transient;
    std::string text;
};

// What keeping a board's local edits came to, decided under the area's board-list lock.
struct Preserved {
    std::optional<model::Board> local;          // the board record on disk, when there was a file
    std::optional<sync::SyncConflict> conflict; // a copy holds the local edits
    std::optional<std::string> new_copy;        // this call wrote and listed that copy
};

enum class PreserveError { Read, CopyWrite };
struct PreserveFailure {
    PreserveError what;
    ReadFailure read;
};

// Under `edit`: reads the board file and, when it holds unsynced edits that no listed copy holds
// yet (and that differ from the cloud's content, when known), writes a conflict copy and lists
// it in boards.json before anything overwrites the source. `copied_at` is the edit generation at
// which an earlier copy of this board was taken.
Result<Preserved, PreserveFailure> preserve_local_edits(const storage::BoardListEdit& edit,
                                                        const std::filesystem::path& boards_dir,
                                                        const std::string& board_id,
                                                        const model::BoardData* cloud,
                                                        std::optional<std::uint64_t> copied_at);

} // namespace tobrel::cloud::pull
