#pragma once
// The data areas: local/ while signed out, users/{userId}/ per account. Which one is current
// (the user context), moving boards between two areas without a board ever ending unlisted,
// listed twice or apart from its file and images, handing signed-out data to an account,
// deleting it, releasing an account's boards at sign-out, and what local data exists.
#include "core/events.h"
#include "core/result.h"
#include "json/record.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::user_data {

// --- user context ---------------------------------------------------------------------------------

// The current user id, or "local" when nobody is signed in.
std::string get_user_context();
// Sets (a validated id) or clears (none) the current user; a refused id leaves it unchanged.
Result<void> set_user_context(const std::optional<std::string>& user_id);
// Whether the page may act for `user_id`. Accepts every id until sign-in keeps the adopted
// session in the back end; that check belongs here, for the user context and the claim alike.
Result<void> check_acting_user(std::string_view user_id);

// --- moving boards between areas -------------------------------------------------------------------

struct TransferSummary {
    std::uint64_t boards_moved = 0;
    std::uint64_t boards_left_behind = 0;
    std::uint64_t images_moved = 0;
    std::uint64_t images_copied = 0;
    std::uint64_t boards_skipped_conflicts = 0;
    std::uint64_t files_skipped_conflicts = 0;
    bool operator==(const TransferSummary&) const = default;
};

// The transfer's plan is written to this file in the source area before anything moves and is
// removed last; a transfer (and so a claim or release) that finds one in either of its areas
// finishes it first, so an interrupted transfer always ends with every board listed once, in
// the area that holds its file and images.
inline constexpr const char* TRANSFER_JOURNAL_FILE = "transfer_journal.json";

// Moves the boards of `user_id` (and unowned ones) with their files and images from the data
// area `source` to `destination`, never overwriting what the destination has. Both lists are
// held under their board-list locks (in a fixed order) for the whole transfer.
Result<TransferSummary> transfer_boards(const std::filesystem::path& source,
                                        const std::filesystem::path& destination, const std::string& user_id);
// Finishes an interrupted transfer whose journal lies in `area`; nothing when there is none.
Result<void> finish_interrupted_transfer(const std::filesystem::path& area);

// Rename, else a verified copy and the removal of the source; links are moved as links and never
// entered. "Failed to move {name}: rename: {}, copy: {}".
Result<void> move_path(const std::filesystem::path& source, const std::filesystem::path& destination);
// Moves each entry of `source` into `destination`, leaving names the destination has; answers
// how many were left.
Result<std::uint64_t> move_dir_contents(const std::filesystem::path& source,
                                        const std::filesystem::path& destination);
// Entries of the "boards" array of a board list; 0 when it cannot be read or has none. Never fails.
std::uint64_t count_listed_boards(const std::filesystem::path& boards_json);
// Regular files (links followed) directly in `dir`; 0 when it cannot be listed.
std::uint64_t count_regular_files(const std::filesystem::path& dir);

// --- claiming and deleting signed-out data -----------------------------------------------------------

struct ClaimResult {
    bool migrated = false;
    std::uint64_t boards_count = 0;
    std::uint64_t images_count = 0;
    std::string destination;
    std::string timestamp;
    std::uint64_t boards_skipped_conflicts = 0;
    std::uint64_t files_skipped_conflicts = 0;
    bool operator==(const ClaimResult&) const = default;
};
constexpr auto json_record(json::Of<ClaimResult>) {
    using namespace json::describe;
    return record<ClaimResult>(
        "struct ClaimResult", field("migrated", &ClaimResult::migrated, required, needs_value),
        field("boards_count", &ClaimResult::boards_count, required, needs_value),
        field("images_count", &ClaimResult::images_count, required, needs_value),
        field("destination", &ClaimResult::destination, required, needs_value),
        field("timestamp", &ClaimResult::timestamp, required, needs_value),
        field("boards_skipped_conflicts", &ClaimResult::boards_skipped_conflicts, required, needs_value),
        field("files_skipped_conflicts", &ClaimResult::files_skipped_conflicts, required, needs_value));
}

// Hands local/'s pending sync operations, boards, images and quarantine to users/{userId}/.
Result<ClaimResult> claim_local_boards(const std::string& user_id);
// Deletes local/'s board list, boards, images and quarantine with the deleted boards' queued and
// pending operations; refused while a listed board belongs to an account.
Result<void> delete_local_data();

// --- the old top-level layout ------------------------------------------------------------------------

// Whether the application data folder still holds a top-level boards.json while local/ has none.
// Creates nothing.
Result<bool> has_legacy_data();
// Moves the old layout into local/ (board list last, see legacy.cpp); `migrated` false, and
// nothing created, when there is none.
Result<ClaimResult> run_legacy_migration();

// --- release at sign-out -------------------------------------------------------------------------------

// For the sign-out and the rejected session restore, while the account is still current: its
// own and unowned boards move to local/, other accounts' boards are purged (those with changes
// not yet sent stay) and the page hears "team-boards-purged". Logs what it cannot do; never fails.
void release_boards_on_sign_out(EventSink& events);

// --- inventory --------------------------------------------------------------------------------------------

struct LocalBoardsStatus {
    bool hasLocalBoards = false;
    std::uint64_t boardCount = 0;
    std::uint64_t imageCount = 0;
    bool hasPendingSyncOperations = false;
    bool operator==(const LocalBoardsStatus&) const = default;
};
constexpr auto json_record(json::Of<LocalBoardsStatus>) {
    using namespace json::describe;
    return record<LocalBoardsStatus>(
        "struct LocalBoardsStatus",
        field("hasLocalBoards", &LocalBoardsStatus::hasLocalBoards, required, needs_value),
        field("boardCount", &LocalBoardsStatus::boardCount, required, needs_value),
        field("imageCount", &LocalBoardsStatus::imageCount, required, needs_value),
        field("hasPendingSyncOperations", &LocalBoardsStatus::hasPendingSyncOperations, required,
              needs_value));
}

LocalBoardsStatus check_local_boards();
// The account ids with a data area on this machine, in listing order.
Result<std::vector<std::string>> list_users();

} // namespace tobrel::user_data
