#include "core/log.h"
#include "json/json.h"
#include "security/image_names.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_store.h"
#include "storage/element_cache.h"
#include "storage/limits.h"
#include "storage/read_capped.h"
#include "storage/registries.h"
#include "storage/sanitize.h"
#include "storage/stale_write.h"
#include "storage/todo_migration.h"

#include <unordered_map>
#include <unordered_set>

namespace tobrel::storage {
namespace fs = std::filesystem;
namespace {

constexpr const char* LOG_TARGET = "app_lib::storage";

// The list-owned members of an entry: the list is where the sync and the placement commands
// keep them, and an editor's older copy of the board record must not undo their changes.
void take_list_owned_fields(model::Board& board, const model::Board& listed) {
    board.cloud_id = listed.cloud_id;
    board.user_id = listed.user_id;
    board.parent_id = listed.parent_id;
    board.created_at = listed.created_at;
}

} // namespace

Result<bool> save_board_core(model::BoardData& doc, const fs::path& boards_dir, const DataArea& area,
                             const PatchInfo* patch) {
    model::Board& board = doc.board;
    if (auto r = security::validate_id(board.id, "board"); !r) return fail(r.error());
    if (auto r = validate_board_name(board.name); !r) return fail(r.error());

    board.sort_key.reset();
    board.placement_pending.reset();
    if (board.settings) drop_invalid_setting_colors(*board.settings);

    std::unordered_set<std::string> changed;
    if (patch) {
        if (doc.elements.size() > MAX_ELEMENTS_PER_BOARD)
            return fail("Board has " + std::to_string(doc.elements.size()) + " elements, above the maximum of " +
                        std::to_string(MAX_ELEMENTS_PER_BOARD));
        changed.insert(patch->changed_ids.begin(), patch->changed_ids.end());
        for (auto& e : doc.elements) {
            if (!changed.count(e.id())) continue;
            sanitize_element(e);
            if (auto r = validate_element(e); !r) return fail(r.error());
        }
    } else {
        for (auto& e : doc.elements) sanitize_element(e);
        if (doc.elements.size() > MAX_ELEMENTS_PER_BOARD)
            return fail("Board has " + std::to_string(doc.elements.size()) + " elements, above the maximum of " +
                        std::to_string(MAX_ELEMENTS_PER_BOARD));
        for (const auto& e : doc.elements)
            if (auto r = validate_element(e); !r) return fail(r.error());
    }

    board.synced = false;
    for (auto& e : doc.elements)
        if (!patch || changed.count(e.id()))
            std::visit([](auto& k) { k.synced = false; }, e.kind);

    auto path = board_file_path(boards_dir, board.id);
    if (!path) return fail(path.error());

    std::optional<FileStamp> stamp;
    std::optional<std::int32_t> known;
    if (auto baseline = board_baseline_of(board.id)) {
        known = baseline->sync_version;
        stamp = baseline->stamp;
    } else if (auto disk = read_disk_sync_version(*path)) {
        known = *disk;
        record_board_version(board.id, *disk);
    }
    if (known && board.sync_version < *known) {
        log::debug(LOG_TARGET, "save_board: rebasing sync_version " + std::to_string(board.sync_version) + " -> " +
                                   std::to_string(*known) + " (preserving user edits)");
        board.sync_version = *known;
    }

    // From here to the list write the area's list lock is held, so no other writer of
    // boards.json can slip in between reading the entry and writing it back.
    return update_board_list(area, [&](const BoardListEdit& edit) -> Result<bool> {
        std::optional<BoardList> list;
        std::string list_error;
        {
            auto bytes = read_file_capped(area.boards_json(), "boards.json");
            if (!bytes) {
                const auto& e = bytes.error();
                // Only a missing list starts a new one; an unreadable list must not be replaced.
                if (e.kind != ReadFileError::Kind::NotFound) return fail(e.message);
                list.emplace();
            } else if (auto parsed = parse_board_list(*bytes)) {
                list = std::move(*parsed);
            } else {
                list_error = "Failed to parse boards.json: " + parsed.error();
            }
        }
        const model::Board* listed = list ? find_board(list->boards, board.id) : nullptr;
        if (listed) take_list_owned_fields(board, *listed);

        auto bytes = model::serialize_board_data(doc);
        if (!bytes) return fail("Failed to serialize board data: " + bytes.error());

        auto outcome = atomic_write_if_not_stale(*path, *bytes, board.sync_version, stamp);
        if (!outcome) return fail(outcome.error());
        if (!outcome->written) {
            if (auto disk = read_disk_sync_version(*path)) record_board_version(board.id, *disk);
            note_board_edit(board.id);
            return false;
        }
        record_write_baseline(board.id, board.sync_version, outcome->stamp);
        if (patch)
            note_element_edits(board.id, patch->changed_ids, patch->removed_ids);
        else
            note_board_edit(board.id);

        if (!list) return fail(list_error);

        model::Board entry = board;
        if (listed) {
            entry.is_template = board.is_template ? (*board.is_template ? std::optional<bool>(true) : std::nullopt)
                                                : listed->is_template;
            entry.sort_key = listed->sort_key;
            entry.placement_pending = listed->placement_pending;
            if (json::to_value(entry) == json::to_value(*listed)) return true;
            *find_board(list->boards, board.id) = std::move(entry);
        } else {
            // A new entry says what its board file says, an explicit false included.
            list->boards.push_back(std::move(entry));
        }
        if (auto w = edit.write(*list); !w) return fail(w.error());
        return true;
    });
}

void keep_cloud_sources(const model::Element& stored, model::Element& incoming) {
    const auto* s = stored.as<model::Element::Image>();
    auto* in = incoming.as<model::Element::Image>();
    if (!s || !in) return;
    if (security::is_cloud_storage_path(s->src) && in->src != s->src) {
        in->src = s->src;
        log::warn(LOG_TARGET,
                  "save: keeping the on-disk cloud src for element " + s->id + " (incoming value is stale, #3033)");
    }
    if (s->thumbnail_src && security::is_cloud_storage_path(*s->thumbnail_src) && in->thumbnail_src != s->thumbnail_src) {
        in->thumbnail_src = s->thumbnail_src;
        log::warn(LOG_TARGET, "save: keeping the on-disk cloud thumbnailSrc for element " + s->id +
                                  " (incoming value is stale, #3033)");
    }
}

Result<std::vector<model::Element>> read_disk_elements(const fs::path& boards_dir, const std::string& board_id) {
    auto path = board_file_path(boards_dir, board_id);
    if (!path) return fail(path.error());
    auto bytes = read_file_capped(*path, "board file");
    if (!bytes) {
        // Only a file that is not there is an empty board; any other failure must not let a
        // patch rewrite the board with just its changed elements.
        if (bytes.error().kind == ReadFileError::Kind::NotFound) return std::vector<model::Element>{};
        return fail(bytes.error().message);
    }
    auto value = json::parse(*bytes);
    if (!value) return fail("Failed to parse board file: " + value.error());
    auto elements = check_board_file_shape(*value);
    if (!elements) return fail(elements.error());
    migrate_todo_elements(**elements);
    auto decoded = model::deserialize_element(json::Value(std::move(**elements)));
    if (!decoded) return fail("Failed to parse board elements: " + decoded.error());
    return decoded;
}

std::vector<model::Element> merge_patch(std::vector<model::Element> base, std::vector<model::Element> changed,
                                        const std::vector<std::string>& removed_ids) {
    const std::unordered_set<std::string> removed(removed_ids.begin(), removed_ids.end());
    // id -> index into `changed` of the element that wins (the last given), in order of first
    // appearance.
    std::unordered_map<std::string, std::size_t> winner;
    std::vector<std::string> first_order;
    winner.reserve(changed.size());
    for (std::size_t i = 0; i < changed.size(); ++i) {
        auto [it, inserted] = winner.try_emplace(changed[i].id(), i);
        if (inserted)
            first_order.push_back(changed[i].id());
        else
            it->second = i;
    }
    // In place: a patch usually touches a few elements of a large list, so the untouched ones
    // are neither moved nor copied.
    std::size_t out = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        model::Element& e = base[i];
        if (!removed.empty() && removed.count(e.id())) continue;
        if (!winner.empty()) {
            auto it = winner.find(e.id());
            if (it != winner.end()) {
                model::Element& incoming = changed[it->second];
                keep_cloud_sources(e, incoming);
                e = std::move(incoming);
                winner.erase(it);
            }
        }
        if (out != i) base[out] = std::move(e);
        ++out;
    }
    base.resize(out);
    for (const auto& id : first_order) {
        auto it = winner.find(id);
        if (it == winner.end() || removed.count(id)) continue;
        base.push_back(std::move(changed[it->second]));
    }
    return base;
}

} // namespace tobrel::storage
