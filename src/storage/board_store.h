#pragma once
// The board commands' bodies. Each takes the data area its caller resolved once at the start of
// the command, so every path of one operation lies in one area. They run on any thread that may
// block (the command layer puts them on the blocking pool).
#include "core/result.h"
#include "model/board_data.h"
#include "storage/board_list.h"
#include "storage/data_area.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::storage {

// A list nobody changes once it is shared (the element cache's entry and an opened board's list).
using SharedElements = std::shared_ptr<const std::vector<model::Element>>;

// The board file's text as the store last wrote it and where each element of the list lies in
// it, so the next patch save writes only its changed elements anew. Kept only with the list it
// was written from (one span per element).
struct ElementTexts {
    std::string text;
    std::vector<model::ElementSpan> spans;
};

struct PatchInfo {
    std::vector<std::string> changed_ids;
    std::vector<std::string> removed_ids;
};

// The single save path of front-end board writes. True: written; false: skipped because the
// file on disk holds a newer syncVersion. `document` is left as written (its elements are the
// list the caller caches). `texts`, when given, holds the kept texts of the document's elements
// (see ElementTexts; elements the save changes are written anew) and receives the written text
// and its spans when the file was written.
Result<bool> save_board_core(model::BoardData& document, const std::filesystem::path& boards_dir,
                             const DataArea& area, const PatchInfo* patch, ElementTexts* texts = nullptr);
// The same for a caller that already holds the area's list lock.
Result<bool> save_board_core(model::BoardData& document, const std::filesystem::path& boards_dir,
                             const BoardListEdit& edit, const PatchInfo* patch,
                             ElementTexts* texts = nullptr);

// An image element's cloud `src`/`thumbnailSrc` as last stored beats the incoming one.
void keep_cloud_sources(const model::Element& stored, model::Element& incoming);

// The elements of a board file (with the to-do upgrade applied in memory); an empty list when the
// file does not exist.
Result<std::vector<model::Element>> read_disk_elements(const std::filesystem::path& boards_dir,
                                                       const std::string& board_id);

// Merges a patch onto a base list: removed ids dropped, changed ones replaced in place (later
// duplicates win at the first position), new ones appended in order of first appearance.
// `spans`, when given, has one entry per base element and is kept in step: a replaced or new
// element's span is cleared.
std::vector<model::Element> merge_patch(std::vector<model::Element> base, std::vector<model::Element> changed,
                                        const std::vector<std::string>& removed_ids,
                                        std::vector<model::ElementSpan>* spans = nullptr);

// An opened board: the document with its element list shared with the element cache.
struct OpenedBoard {
    model::Board board;
    SharedElements elements; // never null
    std::optional<model::ViewportState> viewport;
    // The file text's buffer, emptied once read: its memory is already in use, so a reply
    // written into it costs no fresh pages. Its capacity covers the file's size.
    std::string spare;
    std::size_t file_size = 0;
    std::size_t not_shown = 0; // elements of kinds this version does not know, kept in the file
};

Result<std::vector<model::Board>> list_boards(const DataArea& area);
Result<OpenedBoard> get_board(const DataArea& area, const std::string& board_id);
Result<bool> save_board(const DataArea& area, model::BoardData document);
Result<bool> save_elements_patch(const DataArea& area, model::Board board,
                                 std::vector<model::Element> changed, std::vector<std::string> removed_ids,
                                 std::optional<model::ViewportState> viewport);
#ifdef TOBREL_TEST_HOOKS
// Test builds: runs inside a patch save once it holds its base element list, before the merge.
inline std::function<void()> PATCH_BASE_READ_PAUSE_FOR_TESTS;
#endif
// A new board, listed with the elements it is made with (an import's), so a board that appears
// in the list never lacks them.
Result<model::Board> create_board(const DataArea& area, const std::string& name,
                                  std::optional<bool> is_template, std::vector<model::Element> elements = {});
Result<void> delete_board(const DataArea& area, const std::string& board_id);

// Queues {delete, board, target} in the area's sync state unless the same delete is queued.
Result<void> queue_pending_cloud_delete(const std::filesystem::path& sync_state_file,
                                        const std::string& target);
// Drops the board from the sync state's retry maps and quarantine list; true when it was named.
Result<bool> clear_board_sync_retry_state(const std::filesystem::path& sync_state_file,
                                          const std::string& board_id);

} // namespace tobrel::storage
