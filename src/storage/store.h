#pragma once
// The store's door for the rest of the application: board-level operations that keep a board's
// file and what the store remembers of it (its write baseline, its cached elements and its edit
// record) together, the edit tracking the push reads, and the holds on the data areas. The
// element cache, the registries, the locks and the area gate behind them are the store's own;
// nothing outside storage/ includes their headers.
#include "core/atomic_write.h"
#include "core/result.h"
#include "model/board_data.h"
#include "storage/data_area.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::storage {

// --- Board files written outside the save core ---

// A board written from cloud data (a pull, a write-back of the push): the file, then its version
// as the baseline without a stamp, a copy of its elements as the cached list, tracking ended.
// A failed write fails as write_board_file does and leaves the store's memory of the board as it was.
Result<void> write_board_from_cloud(const std::filesystem::path& boards_dir,
                                    const model::BoardData& document);
// The same for a board just made and open nowhere (a conflict copy): no list is cached for it, its
// first save reads the file like that of any board not opened since the start.
Result<void> write_conflict_copy(const std::filesystem::path& boards_dir, const model::BoardData& copy);
// A migration's rewrite of the board file at `path` (confined, see board_files.h): replaced as
// replace_board_file does; once written, the cached list goes and the edit generation moves on.
WriteResult rewrite_board_file(const std::filesystem::path& path, std::string_view board_id,
                               std::string_view bytes);

// --- Forgetting a board ---

// The board's file was removed (or changed where the store did not see it): its write baseline and
// its cached elements go, so the next save or open reads the file, or its absence, afresh.
void forget_board(std::string_view board_id);
// forget_board and forget_board_edits: everything the store remembers of the board, as a deletion
// forgets it.
void forget_board_and_edits(std::string_view board_id);

// --- Edit tracking, for the push ---
// Every write of a board moves its edit generation on; while the push asks for it (begin), the ids
// of elements changed or removed by patch saves are kept, and a write that does not itemise its
// changes ends the tracking.

struct TrackedEdits {
    std::vector<std::string> changed;
    std::vector<std::string> removed;
};

std::uint64_t edit_generation(std::string_view board_id);
// None while nothing is tracked.
std::optional<TrackedEdits> tracked_edits(std::string_view board_id);
// Starts tracking when the generation is still `expected_generation`.
void begin_edit_tracking(std::string_view board_id, std::uint64_t expected_generation);
void clear_board_edit_tracking(std::string_view board_id);
// Drops the board's edit record: its generation starts again from zero.
void forget_board_edits(std::string_view board_id);

#ifdef TOBREL_TEST_HOOKS
// Test builds: the version held as the board's write baseline, and setting one, so the tests of
// other modules can see what an operation leaves the store remembering.
std::optional<std::int32_t> baseline_version_for_tests(std::string_view board_id);
void record_board_version_for_tests(std::string_view board_id, std::int32_t sync_version);
// Only the cached list: the next patch save reads its base from the file; the baseline stays.
void forget_cached_elements(std::string_view board_id);
#endif

// --- Holding the data areas ---

// While held, a data move does not copy the data directory (it waits for every hold), and taking
// it waits while one copies. A DataArea holds it for its life; code that works in an area's
// folders without one held for all of its work takes it itself. A thread that holds it already
// never waits (a nested resolution must not wait for a move that waits for this very thread).
AreaGateHold hold_data_areas();

class ClosedAreaGate;
// A data move's stop of every store operation while it copies the data directory; they go on
// (resolving their areas afresh, in the directory then in use) at reopen() or when this ends.
class ClosedDataAreas {
public:
    void reopen() { closed_.reset(); }

private:
    friend std::optional<ClosedDataAreas> close_data_areas(const std::function<bool()>& give_up);
    std::shared_ptr<ClosedAreaGate> closed_;
};
// Stops new holds and waits until every hold is released. Gives up (the areas open again) when
// `give_up` answers true; it is asked every few milliseconds while holders remain.
std::optional<ClosedDataAreas> close_data_areas(const std::function<bool()>& give_up);

// The area's board-list lock, for the data-management code that rewrites boards.json as a generic
// document (so members the store does not know survive): held from its read to its write, like
// every edit of the list (board_list.h), so overlapping writers never drop each other's entries.
std::unique_lock<std::mutex> lock_board_list(const std::filesystem::path& area_root);

} // namespace tobrel::storage
