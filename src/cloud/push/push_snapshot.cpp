/*
 * Merges what a push got from the cloud into a board file that may have changed meanwhile, and
 * remembers what was written. persist_cloud_paths re-reads and merges the file inside the
 * board-list edit, writes the merged document, and then teaches the snapshot which image values
 * really landed. The snapshot is the state carried from step to step, so it is built once from the
 * board and the same one is handed to the write-backs that follow.
 */
#include "cloud/push/push_snapshot.h"

#include "images/names.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/store.h"

#include <algorithm>
#include <unordered_map>

namespace tobrel::cloud::push {
namespace {

template <typename T> void add_once(std::vector<T>& values, const T& v) {
    if (std::find(values.begin(), values.end(), v) == values.end())
        values.push_back(v);
}

} // namespace

BoardPushSnapshot build_push_snapshot(const model::BoardData& board) {
    return BoardPushSnapshot{storage::build_write_back_context(board)};
}

Result<MergeLoad> load_board_for_merge(const std::filesystem::path& boards_dir, const model::BoardData& board,
                                       const BoardPushSnapshot& snapshot) {
    auto merged = storage::load_board_for_merge(boards_dir, board, snapshot);
    if (!merged)
        return fail(merged.error());
    if (std::holds_alternative<storage::MergeFileMissing>(*merged))
        return MergeLoad{MergeDeleted{}};
    if (std::holds_alternative<storage::MergeRemoteAdvanced>(*merged))
        return MergeLoad{MergeAdvancedByCloud{}};
    return MergeLoad{MergeLoaded{std::move(std::get<model::BoardData>(*merged))}};
}

Result<PersistOutcome> persist_cloud_paths(const storage::DataArea& area, const model::BoardData& board,
                                           BoardPushSnapshot& snapshot) {
    if (auto ok = security::validate_id(board.board.id, "board"); !ok)
        return fail(ok.error());
    auto dir = area.boards_dir();
    if (!dir)
        return fail(dir.error());

    // Carries the merged document out of the lambda, so the snapshot is touched only after the
    // whole list edit has succeeded. A failed edit leaves it as it was.
    std::optional<model::BoardData> written;
    auto outcome =
        storage::update_board_list(area, [&](const storage::BoardListEdit&) -> Result<PersistOutcome> {
            auto merged = load_board_for_merge(*dir, board, snapshot);
            if (!merged)
                return fail(merged.error());
            if (std::holds_alternative<MergeDeleted>(*merged))
                return PersistOutcome::Deleted;
            if (std::holds_alternative<MergeAdvancedByCloud>(*merged))
                return PersistOutcome::AdvancedByCloud;
            auto& doc = std::get<MergeLoaded>(*merged).document;
            if (auto w = storage::write_board_from_cloud(*dir, doc); !w)
                return fail(w.error());
            written = std::move(doc);
            return PersistOutcome::Persisted;
        });
    if (!outcome || *outcome != PersistOutcome::Persisted)
        return outcome;
    const model::BoardData& file = *written;
    // Takes the larger version so the baseline cannot move back: 5 in the snapshot and 4 on the
    // board stays 5.
    snapshot.expected_sync_version = std::max(snapshot.expected_sync_version, board.board.sync_version);
    // The keys are views into ids owned by `written`, which must stay alive and unchanged while
    // the map is in use.
    std::unordered_map<std::string_view, const model::ImageElement*> in_file;
    for (const auto& e : file.elements)
        if (const auto* img = e.as<model::ImageElement>())
            in_file[img->id] = img;
    for (const auto& e : board.elements) {
        const auto* img = e.as<model::ImageElement>();
        if (!img)
            continue;
        auto w = in_file.find(img->id);
        if (w == in_file.end())
            continue;
        auto& own = snapshot.written_refs[img->id];
        // A value is learned only when the file now holds it as well. Where the file kept a
        // different image, the values differ and the push does not count its own as written.
        if (w->second->src == img->src)
            add_once(own.src, img->src);
        if (img->thumbnail_src && w->second->thumbnail_src == img->thumbnail_src)
            add_once(own.thumbnail_src, img->thumbnail_src);
    }
    return PersistOutcome::Persisted;
}

bool is_own_cloud_path(std::string_view path, std::string_view storage_board_id) {
    if (!images::is_cloud_storage_path(path))
        return false;
    // `index` is the position of the segment being read and ends at the last one. "u1/b7/a.png"
    // ends at 2 with b7 as the board segment, so it passes for b7; "b7/a.png" ends at 1 and fails.
    // A trailing slash gives an empty segment and fails too.
    std::size_t index = 0;
    std::string_view board_segment;
    for (std::size_t start = 0;; ++index) {
        const std::size_t slash = path.find('/', start);
        const std::string_view seg =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..")
            return false;
        if (index == 1)
            board_segment = seg;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return index >= 2 && board_segment == storage_board_id;
}

} // namespace tobrel::cloud::push
