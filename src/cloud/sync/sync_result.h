#pragma once
// The reply of the sync commands: what one sync did (items moved, conflicts and how they were
// settled, failed items, boards set aside or refused), built in memory while the sync works and
// written once as compact JSON at the end.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::cloud::sync {

struct SyncConflict {
    std::string boardId;
    std::string type;
    std::optional<std::string> boardName;
    std::int32_t localVersion = 0;
    std::int32_t remoteVersion = 0;
    std::optional<std::string> localModifiedAt;
    std::optional<std::string> remoteModifiedAt;
    std::optional<std::string> detectedAt;
    std::string resolution;
    std::optional<std::string> conflictCopyId;
    bool operator==(const SyncConflict&) const = default;
};

enum class SyncErrorSeverity { Item, Fatal };

struct SyncItemError {
    std::string itemId;
    std::string itemType;
    std::string message;
    std::optional<std::string> code;
    SyncErrorSeverity severity = SyncErrorSeverity::Item;
    bool operator==(const SyncItemError&) const = default;
};

struct BoardRef {
    std::string boardId;
    std::string boardName;
    std::string cloudId;
    std::optional<std::string> quarantinedFile;
    bool operator==(const BoardRef&) const = default;
};

struct QuarantinedBoardFile {
    std::string boardId;
    std::string boardName;
    std::string quarantinedFile; // reason is always "unparseable"
    bool operator==(const QuarantinedBoardFile&) const = default;
};

struct BoardLabel {
    std::string boardId;
    std::string boardName;
    bool operator==(const BoardLabel&) const = default;
};

enum class RejectedImageCause { Oversize, FileTooLarge, UnsupportedType, Unreadable, CloudRefused };

struct RejectedImage {
    std::string boardId;
    std::string boardName;
    std::string fileName;
    std::string reason;
    RejectedImageCause cause = RejectedImageCause::Unreadable;
    bool blocksSync = false;
    bool operator==(const RejectedImage&) const = default;
};

struct SyncResult {
    bool success = true;
    std::string syncedAt;
    std::uint64_t itemsSynced = 0;
    std::vector<SyncConflict> conflicts;
    std::vector<SyncItemError> errors;
    std::vector<BoardRef> orphanedBoards;
    std::uint64_t boardsDeleted = 0;
    std::uint64_t boardsAutoDeleted = 0;
    std::vector<BoardRef> autoDeletedBoards;
    bool autoDeleteOrphanedBoardsEnabled = false;
    bool orphanCheckSkipped = false;
    std::vector<BoardRef> revokedBoards;
    std::vector<QuarantinedBoardFile> quarantinedBoardFiles;
    std::vector<BoardLabel> boardsWithStalledUpdates;
    std::vector<BoardLabel> oversizedBoardFiles;
    std::vector<RejectedImage> rejectedImages;
    std::uint64_t deferred = 0;
};

// success true, syncedAt now, everything else empty.
SyncResult new_sync_result();
// Folds `other` into `into`: counts added, lists appended after into's own, flags or-ed, a false
// success kept; other's syncedAt is dropped.
void merge_sync_result(SyncResult& into, SyncResult other);
// Appends one error without a code; a fatal one clears success.
void push_sync_item_error(SyncResult& result, std::string item_id, std::string item_type, std::string message,
                          bool fatal = false);
// The compact JSON reply: keys in the record's order, empty optional lists and absent texts left
// out (conflicts and errors are always written).
std::string serialize_sync_result(const SyncResult& result);

} // namespace tobrel::cloud::sync
