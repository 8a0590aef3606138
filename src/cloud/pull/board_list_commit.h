#pragma once
// Board files set aside, and the pull's one way of writing boards.json: a three-way merge of the
// list as the pull last saw it (base), the pull's own list (working) and the file as it is now,
// so boards created, edited or deleted by the user while the pull ran survive it.
#include "core/result.h"
#include "storage/board_list.h"
#include "storage/data_area.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud::pull {

// Moves board-{id}.json to "board-{id}.json.corrupt-{ns}" (then "-{ns}-2" ... "-8") without ever
// replacing an entry, and drops the board's store registries; answers the new path.
Result<std::filesystem::path> set_aside_board_file(const std::filesystem::path& boards_dir,
                                                   std::string_view board_id);
Result<std::filesystem::path> set_aside_board_file(const std::filesystem::path& boards_dir,
                                                   std::string_view board_id, unsigned __int128 now_ns);

// Reads, merges and writes boards.json under the area's list lock; on success (and after a merge
// whose write then failed) `base` becomes a copy of `working`, or takes it over when given it.
// A `working` equal to `base` changes nothing and the file is not read.
Result<void> commit_merged_board_list(const storage::DataArea& area, storage::BoardList& base,
                                      const storage::BoardList& working);
Result<void> commit_merged_board_list(const storage::DataArea& area, storage::BoardList& base,
                                      storage::BoardList&& working);

// How often a commit on this thread has replaced its caller's base: a caller that sees the count
// unchanged knows its base is still the list it started from.
std::uint64_t base_replacements_on_this_thread();
void count_base_replaced();

// The merged list as a view into the three lists, owning only the boards both sides changed
// (built field by field); valid while the three lists are unchanged.
struct MergedBoardList {
    storage::BoardListView view;
    std::vector<std::unique_ptr<model::Board>> built;
};
MergedBoardList merge_board_list_view(const storage::BoardList& base, const storage::BoardList& working,
                                      const storage::BoardList& current);

// The merged list, without reading or writing: for the commit and its tests.
Result<storage::BoardList> merge_board_lists(const storage::BoardList& base,
                                             const storage::BoardList& working,
                                             const storage::BoardList& current);

} // namespace tobrel::cloud::pull
