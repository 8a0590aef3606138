#include "board_order/board_order.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "core/time_text.h"
#include "core/uuid.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_store.h"
#include "storage/element_cache.h"
#include "storage/kept_elements.h"
#include "storage/limits.h"
#include "storage/read_capped.h"
#include "storage/registries.h"
#include "storage/sanitize.h"
#include "storage/store.h"
#include "storage/todo_migration.h"
#include "sync_state/sync_state.h"
#include "json/json.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tobrel::storage {
namespace fs = std::filesystem;
namespace {

constexpr const char* LOG_TARGET = "app_lib::storage";

// Whole save: keeps cloud image sources the file holds, saves, keeps the cache in step.
Result<bool> save_whole(const DataArea& area, const fs::path& boards, model::BoardData& doc) {
    if (security::validate_id(doc.board.id, "board")) {
        if (auto disk = read_disk_elements(boards, doc.board.id); disk && !disk->empty()) {
            std::unordered_map<std::string, const model::Element*> by_id;
            by_id.reserve(disk->size());
            for (const auto& e : *disk)
                by_id.try_emplace(e.id(), &e);
            for (auto& e : doc.elements)
                if (auto it = by_id.find(e.id()); it != by_id.end())
                    keep_cloud_sources(*it->second, e);
        }
    }
    ElementTexts texts;
    auto written = save_board_core(doc, boards, area, nullptr, &texts);
    if (written && *written)
        cache_board_elements(doc.board.id, doc.board.sync_version, std::move(doc.elements), std::move(texts));
    else
        forget_board_elements(doc.board.id);
    return written;
}

// The generic path of get_board: parse, shape check, to-do upgrade with a rewrite of the file
// when anything changed, then the typed reading of the upgraded value.
Result<model::BoardData> read_board_value(const std::string& bytes, const fs::path& path,
                                          const std::string& board_id, std::optional<FileStamp>& read_stamp) {
    auto value = json::parse(bytes);
    if (!value)
        return fail("Failed to parse board file: " + value.error());
    auto elements = check_board_file_shape(*value);
    if (!elements)
        return fail(elements.error());
    if (migrate_todo_elements(**elements)) {
        auto pretty = json::to_pretty_text(*value);
        if (!pretty)
            return fail("Failed to serialize migrated board: " + pretty.error());
        auto w = replace_board_file(path, *pretty);
        if (!w)
            return fail("Failed to save migrated board: " + w.error());
        log::info(LOG_TARGET, "Migrated todo elements in board " + board_id);
        record_board_edit(board_id);
        read_stamp = *w;
    }
    auto doc = model::parse_board_data_for_get(std::move(*value));
    if (!doc)
        return fail("Failed to parse board data: " + doc.error());
    return doc;
}

} // namespace

namespace {
bool names_a_board_twice(const BoardList& list) {
    std::unordered_set<std::string_view> ids;
    for (const auto& b : list.boards)
        if (!ids.insert(b.id).second)
            return true;
    return false;
}
} // namespace

Result<std::vector<model::Board>> list_boards(const DataArea& area) {
    auto list = read_board_list_if_present(area.boards_json());
    if (list && *list && names_a_board_twice(**list)) {
        // Mended (the user is told); a list that cannot be written is answered without the repeats.
        if (auto repaired = repair_board_list_and_tell(area); !repaired)
            log::error(LOG_TARGET, "The board list could not be mended: " + repaired.error());
        else
            list = read_board_list_if_present(area.boards_json());
        if (list && *list) {
            std::unordered_set<std::string> ids;
            std::erase_if((*list)->boards, [&](const model::Board& b) { return !ids.insert(b.id).second; });
        }
    }
    if (!list) {
        // A list that cannot be read would hide every board whose file is intact: mend it (the
        // user is told) and answer the mended list.
        auto repaired = repair_board_list_and_tell(area);
        if (!repaired) {
            log::error(LOG_TARGET, "The board list could not be mended: " + repaired.error());
            return fail(list.error());
        }
        // Mended now or by a call that got there first: read it again either way.
        list = read_board_list_if_present(area.boards_json());
    }
    if (!list)
        return fail(list.error());
    if (!*list)
        return std::vector<model::Board>{};
    return std::move((*list)->boards);
}

Result<OpenedBoard> get_board(const DataArea& area, const std::string& board_id) {
    auto boards = area.boards_dir();
    if (!boards)
        return fail(boards.error());
    if (auto r = security::validate_id(board_id, "board"); !r)
        return fail(r.error());
    auto path = board_file_path(*boards, board_id);
    if (!path)
        return fail(path.error());
    // The stamp of the file as read, kept only when it did not change during the read: the next
    // save of the opened board then needs no read of the file to know nobody replaced it.
    const auto stamp_before = file_stamp(*path);
    auto bytes = read_board_bytes(*path);
    std::optional<FileStamp> read_stamp =
        stamp_before && file_stamp(*path) == stamp_before ? stamp_before : std::nullopt;
    if (!bytes) {
        if (bytes.error().kind == ReadFileError::Kind::NotFound)
            return fail("Board not found: " + board_id);
        return fail(bytes.error().message);
    }
    // A file that needs no upgrade is read in one typed pass; anything else (old to-do form,
    // missing sync fields, a shape or syntax fault) takes the generic path with its messages.
    bool upgrade_free = false;
    auto doc = model::parse_board_file(*bytes, upgrade_free);
    std::vector<std::string> raw_kept = doc ? doc->kept_elements : std::vector<std::string>{};
    if (!doc || !upgrade_free)
        doc = read_board_value(*bytes, *path, board_id, read_stamp);
    if (!doc)
        return fail(doc.error());
    // Elements of unknown kinds are kept as the file's text has them, not as a value writes them.
    if (!raw_kept.empty() && raw_kept.size() == doc->kept_elements.size())
        doc->kept_elements = std::move(raw_kept);
    const std::size_t file_size = bytes->size();
    bytes->clear(); // the text is not needed past this point; its buffer is
    remember_kept_elements(board_id, doc->kept_elements);
    record_write_baseline(board_id, doc->board.sync_version, read_stamp);
    // One list serves the reply and the cache.
    SharedElements elements = std::make_shared<std::vector<model::Element>>(std::move(doc->elements));
    cache_board_elements(board_id, doc->board.sync_version, elements);
    return OpenedBoard{std::move(doc->board), std::move(elements), doc->viewport,
                       std::move(*bytes),     file_size,           doc->kept_elements.size()};
}

Result<bool> save_board(const DataArea& area, model::BoardData document) {
    auto boards = area.boards_dir();
    if (!boards)
        return fail(boards.error());
    return save_whole(area, *boards, document);
}

Result<bool> save_elements_patch(const DataArea& area, model::Board board,
                                 std::vector<model::Element> changed, std::vector<std::string> removed_ids,
                                 std::optional<model::ViewportState> viewport) {
    auto boards = area.boards_dir();
    if (!boards)
        return fail(boards.error());
    if (auto r = security::validate_id(board.id, "board"); !r)
        return fail(r.error());

    PatchInfo patch;
    patch.changed_ids.reserve(changed.size());
    for (auto& e : changed) {
        patch.changed_ids.push_back(e.id());
        sanitize_element(e);
    }
    patch.removed_ids = std::move(removed_ids);

    // The base is read under the list lock the save then writes under, and every write-back of
    // the sync holds it too: one landing between this read and the write would be undone by it.
    return update_board_list(area, [&](const BoardListEdit& edit) -> Result<bool> {
        // The base list with, when the store wrote it last, the text of each of its elements.
        std::optional<std::vector<model::Element>> base;
        ElementTexts texts;
        if (auto baseline = board_baseline_of(board.id))
            base = take_board_elements_if_current(board.id, baseline->sync_version, &texts);
        if (!base) {
            auto disk = read_disk_elements(*boards, board.id);
            if (!disk)
                return fail(disk.error());
            base = std::move(*disk);
        }
#ifdef TOBREL_TEST_HOOKS
        if (PATCH_BASE_READ_PAUSE_FOR_TESTS)
            PATCH_BASE_READ_PAUSE_FOR_TESTS();
#endif

        model::BoardData doc{std::move(board),
                             merge_patch(std::move(*base), std::move(changed), patch.removed_ids,
                                         texts.spans.empty() ? nullptr : &texts.spans),
                             viewport};
        auto written = save_board_core(doc, *boards, edit, &patch, &texts);
        if (!written)
            return written;
        if (*written) {
            if (auto baseline = board_baseline_of(doc.board.id))
                cache_board_elements(doc.board.id, baseline->sync_version, std::move(doc.elements),
                                     std::move(texts));
            else
                forget_board_elements(doc.board.id);
        } else {
            forget_board_elements(doc.board.id);
        }
        return written;
    });
}

Result<model::Board> create_board(const DataArea& area, const std::string& name,
                                  std::optional<bool> is_template, std::vector<model::Element> elements) {
    if (auto r = validate_new_board_name(name); !r)
        return fail(r.error());
    const bool templ = is_template.value_or(false);

    model::BoardData doc;
    doc.board.id = new_uuid_v4();
    doc.board.name = name;
    doc.board.created_at = now_rfc3339();
    doc.board.updated_at = now_rfc3339();
    doc.board.sync_version = 1;
    doc.board.synced = false;
    if (templ)
        doc.board.is_template = true;
    doc.elements = std::move(elements);
    model::Board record = doc.board;

    auto boards = area.boards_dir();
    if (!boards)
        return fail(boards.error());
    auto saved = save_whole(area, *boards, doc);
    if (!saved)
        return fail(saved.error());

    // The key is minted against the list as it is now, under the list lock, so boards created
    // at the same time get distinct keys and no writer's entry is lost.
    std::string failure;
    std::optional<board_order::FolderPlacement> placement;
    bool no_key = false;
    update_board_list(area, [&](const BoardListEdit& edit) {
        auto list = edit.read();
        if (!list) {
            failure = list.error();
            return;
        }
        if (!*list) {
            failure = "boards.json not found";
            return;
        }
        std::vector<board_order::BoardOrderItem> items;
        for (const auto& b : (*list)->boards)
            if (b.id != record.id)
                items.push_back(board_order::order_item(b));
        auto placed = board_order::place_in_folder(items, area.user_id, std::nullopt, templ);
        if (!placed) {
            log::warn(LOG_TARGET, "No sort key for the new board (" + placed.error().text() +
                                      "); it will sort last in its folder");
            no_key = true;
            return;
        }
        auto keys = placed->keyless;
        keys.push_back({record.id, placed->key});
        for (const auto& k : keys)
            if (model::Board* b = find_board((*list)->boards, k.board_id)) {
                b->sort_key = k.sort_key;
                b->placement_pending = true;
            }
        sort_in_viewer_order((*list)->boards, area.user_id);
        if (auto w = edit.write(**list, "Failed to write boards.json: "); !w)
            failure = w.error();
        else
            placement = std::move(*placed);
    });
    if (no_key)
        return record;
    if (!placement) {
        log::warn(LOG_TARGET,
                  "Board " + record.id + " was created without a sort key (" + failure +
                      "); it will sort last in its folder until the next reorder or pull gives it one");
        return record;
    }
    record.sort_key = placement->key;
    record.placement_pending = true;
    return record;
}

Result<void> queue_pending_cloud_delete(const fs::path& sync_state_file, const std::string& target) {
    bool appended = false;
    {
        std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
        auto state = sync_state::load_sync_state(sync_state_file);
        if (!state)
            return fail(state.error());
        bool queued = false;
        for (const auto& op : state->pendingOperations)
            queued =
                queued || (op.operationType == "delete" && op.targetType == "board" && op.targetId == target);
        if (queued) {
            log::debug(LOG_TARGET,
                       "Pending delete for cloud board " + target + " already queued, skipping duplicate");
        } else {
            state->pendingOperations.push_back({"delete", "board", target, now_rfc3339(), std::nullopt});
            appended = true;
        }
        if (auto r = sync_state::save_sync_state(sync_state_file, *state); !r)
            return r;
    }
    if (appended)
        log::info(LOG_TARGET,
                  "Queued pending delete for cloud board " + target + " (will be processed on next sync)");
    return {};
}

Result<bool> clear_board_sync_retry_state(const fs::path& sync_state_file, const std::string& board_id) {
    std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
    auto state = sync_state::load_sync_state(sync_state_file);
    if (!state)
        return fail(state.error());
    bool removed = state->boardMetadataFailureCounts.erase(board_id) > 0;
    removed = state->boardMetadataUnparseableCounts.erase(board_id) > 0 || removed;
    removed = state->pendingBoardMetadataRefresh.erase(board_id) > 0 || removed;
    auto& q = state->quarantinedBoardIds;
    const auto before = q.size();
    q.erase(std::remove(q.begin(), q.end(), board_id), q.end());
    removed = removed || q.size() != before;
    if (auto r = sync_state::save_sync_state(sync_state_file, *state); !r)
        return fail(r.error());
    return removed;
}

Result<void> delete_board(const DataArea& area, const std::string& board_id) {
    if (auto r = security::validate_id(board_id, "board"); !r)
        return r;
    auto boards = area.boards_dir();
    if (!boards)
        return fail(boards.error());
    auto path = board_file_path(*boards, board_id);
    if (!path)
        return fail(path.error());

    // Lock order: the board-list lock before SYNC_STATE_LOCK.
    auto removed = update_board_list(area, [&](const BoardListEdit& edit) -> Result<void> {
        auto list = edit.read();
        if (!list)
            return fail(list.error());

        std::optional<std::string> target;
        if (*list)
            if (const model::Board* b = find_board((*list)->boards, board_id);
                b && b->cloud_id && !b->cloud_id->empty())
                target = b->cloud_id;
        if (!target && area.user_id)
            target = board_id;

        // The cloud delete is queued before anything local goes, so a failure can never leave a
        // board that the next pull brings back.
        if (target)
            if (auto r = queue_pending_cloud_delete(sync_state::sync_state_path(area.root), *target); !r)
                return r;

        if (auto r = remove_board_file(*path); !r)
            return fail("Failed to delete board file: " + r.error());
        forget_board_and_edits(board_id);

        if (*list) {
            BoardList& l = **list;
            std::erase_if(l.boards, [&](const model::Board& b) { return b.id == board_id; });
            l.cloud_metadata_baselines.erase(board_id);
            if (auto w = edit.write(l, "Failed to write boards.json: "); !w)
                return w;
        }
        return {};
    });
    if (!removed)
        return removed;

    if (auto r = clear_board_sync_retry_state(sync_state::sync_state_path(area.root), board_id); !r)
        log::warn(LOG_TARGET,
                  "Deleted board " + board_id + " but could not clear its sync retry state: " + r.error());
    return {};
}

} // namespace tobrel::storage
