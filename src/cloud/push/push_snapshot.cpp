#include "cloud/push/push_snapshot.h"

#include "images/names.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/element_cache.h"

#include <algorithm>
#include <unordered_map>

namespace tobrel::cloud::push {
namespace {

bool listed(const std::vector<std::string>& values, const std::string& v) {
    return std::find(values.begin(), values.end(), v) != values.end();
}

void add_once(std::vector<std::string>& values, const std::string& v) {
    if (!listed(values, v)) values.push_back(v);
}

// Image elements by id; a later duplicate replaces an earlier one.
std::unordered_map<std::string_view, const model::ImageElement*> images_by_id(const model::BoardData& board) {
    std::unordered_map<std::string_view, const model::ImageElement*> out;
    for (const auto& e : board.elements)
        if (const auto* img = e.as<model::ImageElement>()) out[img->id] = img;
    return out;
}

} // namespace

BoardPushSnapshot build_push_snapshot(const model::BoardData& board) {
    BoardPushSnapshot s;
    for (const auto& e : board.elements)
        if (const auto* img = e.as<model::ImageElement>()) s.image_fields[img->id] = {img->src, img->thumbnail_src};
    s.baseline_sync_version = board.board.sync_version;
    return s;
}

Result<MergeLoad> load_board_for_merge(const std::filesystem::path& boards_dir, const model::BoardData& board,
                                       const BoardPushSnapshot& snapshot) {
    auto read = storage::read_board_file_if_present(boards_dir, board.board.id);
    if (!read) return fail(read.error().message);
    if (!*read) return MergeLoad{MergeDeleted{}};
    model::BoardData file = std::move(**read);
    if (file.board.sync_version > snapshot.baseline_sync_version) return MergeLoad{MergeAdvancedByCloud{}};

    if (board.board.cloud_id) file.board.cloud_id = board.board.cloud_id;
    file.board.sync_version = board.board.sync_version;
    if (!file.board.user_id) file.board.user_id = board.board.user_id;

    const auto pushed = images_by_id(board);
    for (auto& e : file.elements) {
        auto* img = e.as<model::ImageElement>();
        if (!img) continue;
        auto at_start = snapshot.image_fields.find(img->id);
        auto now = pushed.find(img->id);
        if (at_start == snapshot.image_fields.end() || now == pushed.end()) continue;
        const PersistedCloudValues* own = nullptr;
        if (auto p = snapshot.persisted_values.find(img->id); p != snapshot.persisted_values.end()) own = &p->second;

        // A field the push may rewrite still holds what the push started from, or what it
        // wrote itself; any other value is the user's and stays.
        if (img->src == at_start->second.src || (own && listed(own->srcs, img->src))) img->src = now->second->src;
        const auto& thumb = img->thumbnail_src;
        const bool untouched = (!thumb && !at_start->second.thumbnail_src) ||
                               (thumb && (thumb == at_start->second.thumbnail_src ||
                                          (own && listed(own->thumbnail_srcs, *thumb))));
        if (untouched) img->thumbnail_src = now->second->thumbnail_src;
    }
    return MergeLoad{MergeLoaded{std::move(file)}};
}

Result<PersistOutcome> persist_cloud_paths(const storage::DataArea& area, const model::BoardData& board,
                                           BoardPushSnapshot& snapshot) {
    if (auto ok = security::validate_id(board.board.id, "board"); !ok) return fail(ok.error());
    auto dir = area.boards_dir();
    if (!dir) return fail(dir.error());

    std::optional<model::BoardData> written;
    auto outcome = storage::update_board_list(area, [&](const storage::BoardListEdit&) -> Result<PersistOutcome> {
        auto merged = load_board_for_merge(*dir, board, snapshot);
        if (!merged) return fail(merged.error());
        if (std::holds_alternative<MergeDeleted>(*merged)) return PersistOutcome::Deleted;
        if (std::holds_alternative<MergeAdvancedByCloud>(*merged)) return PersistOutcome::AdvancedByCloud;
        auto& doc = std::get<MergeLoaded>(*merged).document;
        if (auto w = storage::write_board_file(*dir, doc); !w) return fail(w.error());
        storage::refresh_board_registries(doc);
        written = std::move(doc);
        return PersistOutcome::Persisted;
    });
    if (!outcome || *outcome != PersistOutcome::Persisted) return outcome;
    const model::BoardData& file = *written;
    snapshot.baseline_sync_version = std::max(snapshot.baseline_sync_version, board.board.sync_version);
    const auto in_file = images_by_id(file);
    for (const auto& e : board.elements) {
        const auto* img = e.as<model::ImageElement>();
        if (!img) continue;
        auto w = in_file.find(img->id);
        if (w == in_file.end()) continue;
        auto& own = snapshot.persisted_values[img->id];
        if (w->second->src == img->src) add_once(own.srcs, img->src);
        if (img->thumbnail_src && w->second->thumbnail_src == img->thumbnail_src)
            add_once(own.thumbnail_srcs, *img->thumbnail_src);
    }
    return PersistOutcome::Persisted;
}

bool is_own_cloud_path(std::string_view path, std::string_view storage_board_id) {
    if (!images::is_cloud_storage_path(path)) return false;
    std::size_t index = 0;
    std::string_view board_segment;
    for (std::size_t start = 0;; ++index) {
        const std::size_t slash = path.find('/', start);
        const std::string_view seg = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        if (index == 1) board_segment = seg;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return index >= 2 && board_segment == storage_board_id;
}

} // namespace tobrel::cloud::push
