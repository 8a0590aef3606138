#include "core/log.h"
#include "security/image_names.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_store.h"
#include "storage/element_cache.h"
#include "storage/kept_elements.h"
#include "storage/limits.h"
#include "storage/read_capped.h"
#include "storage/registries.h"
#include "storage/sanitize.h"
#include "storage/stale_write.h"
#include "storage/todo_migration.h"
#include "json/json.h"

#include <unordered_map>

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

// Which of a few ids a text is, for scans of a whole element list: a patch names one or a few
// elements, and comparing with each beats hashing every id of a large board; many ids are
// hashed.
class IdLookup {
public:
    explicit IdLookup(std::vector<std::string_view> ids) : ids_(std::move(ids)) {
        if (ids_.size() <= LINEAR_MAX)
            return;
        index_.reserve(ids_.size());
        for (std::size_t i = 0; i < ids_.size(); ++i)
            index_.try_emplace(ids_[i], i);
    }
    // The position of the first equal id, or none.
    std::optional<std::size_t> find(std::string_view id) const {
        if (ids_.size() <= LINEAR_MAX) {
            for (std::size_t i = 0; i < ids_.size(); ++i)
                if (ids_[i] == id)
                    return i;
            return std::nullopt;
        }
        auto it = index_.find(id);
        if (it == index_.end())
            return std::nullopt;
        return it->second;
    }
    bool contains(std::string_view id) const { return find(id).has_value(); }
    bool empty() const { return ids_.empty(); }

private:
    static constexpr std::size_t LINEAR_MAX = 16;
    std::vector<std::string_view> ids_;
    std::unordered_map<std::string_view, std::size_t> index_;
};

std::vector<std::string_view> views_of(const std::vector<std::string>& ids) {
    return {ids.begin(), ids.end()};
}

// What a save finds out before it writes: the file's path, the stamp of the store's last write
// and which kept element texts are still valid (`kept` points at the texts' spans or at `none`).
struct SaveSetup {
    fs::path path;
    std::optional<FileStamp> stamp;
    std::vector<model::ElementSpan> none;
    std::vector<model::ElementSpan>* kept = &none;
};

Result<void> prepare_board_save(model::BoardData& doc, const fs::path& boards_dir, const PatchInfo* patch,
                                ElementTexts* texts, SaveSetup& setup) {
    model::Board& board = doc.board;
    if (auto r = security::validate_id(board.id, "board"); !r)
        return fail(r.error());
    if (auto r = validate_board_name(board.name); !r)
        return fail(r.error());

    board.sort_key.reset();
    board.placement_pending.reset();
    if (board.settings)
        drop_invalid_setting_colors(*board.settings);

    // The positions of the elements this save changes: those a patch names (a repeated id
    // included), or all.
    std::vector<std::size_t> touched;
    if (patch) {
        if (doc.elements.size() > MAX_ELEMENTS_PER_BOARD)
            return fail("Board has " + std::to_string(doc.elements.size()) +
                        " elements, above the maximum of " + std::to_string(MAX_ELEMENTS_PER_BOARD));
        const IdLookup changed(views_of(patch->changed_ids));
        if (!changed.empty())
            for (std::size_t i = 0; i < doc.elements.size(); ++i)
                if (changed.contains(doc.elements[i].id()))
                    touched.push_back(i);
        for (std::size_t i : touched) {
            auto& e = doc.elements[i];
            sanitize_element(e);
            if (auto r = validate_element(e); !r)
                return fail(r.error());
        }
    } else {
        for (auto& e : doc.elements)
            sanitize_element(e);
        if (doc.elements.size() > MAX_ELEMENTS_PER_BOARD)
            return fail("Board has " + std::to_string(doc.elements.size()) +
                        " elements, above the maximum of " + std::to_string(MAX_ELEMENTS_PER_BOARD));
        for (const auto& e : doc.elements)
            if (auto r = validate_element(e); !r)
                return fail(r.error());
    }

    // A kept text stays valid only for an element this save leaves alone.
    if (texts && patch && texts->spans.size() == doc.elements.size())
        setup.kept = &texts->spans;
    std::vector<model::ElementSpan>& kept = *setup.kept;
    board.synced = false;
    auto mark = [&](std::size_t i) {
        std::visit([](auto& k) { k.synced = false; }, doc.elements[i].kind);
        if (!kept.empty())
            kept[i] = {};
    };
    if (patch)
        for (std::size_t i : touched)
            mark(i);
    else
        for (std::size_t i = 0; i < doc.elements.size(); ++i)
            mark(i);

    auto path = board_file_path(boards_dir, board.id);
    if (!path)
        return fail(path.error());
    setup.path = std::move(*path);

    std::optional<std::int32_t> known;
    if (auto baseline = board_baseline_of(board.id)) {
        known = baseline->sync_version;
        setup.stamp = baseline->stamp;
    } else if (auto disk = read_disk_sync_version(setup.path)) {
        known = *disk;
        record_board_version(board.id, *disk);
    }
    if (known && board.sync_version < *known) {
        log::debug(LOG_TARGET, "save_board: rebasing sync_version " + std::to_string(board.sync_version) +
                                   " -> " + std::to_string(*known) + " (preserving user edits)");
        board.sync_version = *known;
    }
    return {};
}

// The write itself, under the area's list lock (held by `edit`), so no other writer of
// boards.json can slip in between reading the entry and writing it back.
Result<bool> commit_board_save(model::BoardData& doc, const BoardListEdit& edit, const PatchInfo* patch,
                               ElementTexts* texts, SaveSetup& setup) {
    model::Board& board = doc.board;
    const DataArea& area = edit.area();
    const auto& kept = *setup.kept;
    const auto& path = setup.path;
    const auto& stamp = setup.stamp;
    std::optional<BoardList> list;
    std::string list_error;
    {
        auto bytes = read_file_capped(area.boards_json(), "boards.json");
        if (!bytes) {
            const auto& e = bytes.error();
            // Only a missing list starts a new one; an unreadable list must not be replaced.
            if (e.kind != ReadFileError::Kind::NotFound)
                return fail(e.message);
            // A list this run has seen that is gone now is the data folder gone: no board file
            // and no new list are written into whatever is there instead.
            if (auto r = check_board_list_may_begin(area); !r)
                return fail(r.error());
            list.emplace();
        } else if (auto parsed = parse_board_list(*bytes)) {
            record_board_list_seen(area.root);
            list = std::move(*parsed);
        } else {
            list_error = "Failed to parse boards.json: " + parsed.error();
        }
    }
    const model::Board* listed = list ? find_board(list->boards, board.id) : nullptr;
    if (listed)
        take_list_owned_fields(board, *listed);

    // The page's document lacks what the file kept aside: it goes back in.
    if (doc.kept_elements.empty())
        doc.kept_elements = kept_elements_of(board.id);
    std::vector<model::ElementSpan> spans;
    auto bytes = model::serialize_board_data_keeping(doc, kept.empty() ? std::string_view() : texts->text,
                                                     kept, spans);
    if (!bytes)
        return fail("Failed to serialize board data: " + bytes.error());

    auto outcome = atomic_write_if_not_stale(path, *bytes, board.sync_version, stamp);
    if (!outcome)
        return fail(outcome.error());
    if (!outcome->written) {
        if (auto disk = read_disk_sync_version(path))
            record_board_version(board.id, *disk);
        record_board_edit(board.id);
        return false;
    }
    record_write_baseline(board.id, board.sync_version, outcome->stamp);
    if (texts)
        *texts = {std::move(*bytes), std::move(spans)};
    if (patch)
        record_element_edits(board.id, patch->changed_ids, patch->removed_ids);
    else
        record_board_edit(board.id);

    if (!list)
        return fail(list_error);

    model::Board entry = board;
    if (listed) {
        entry.is_template = board.is_template
                                ? (*board.is_template ? std::optional<bool>(true) : std::nullopt)
                                : listed->is_template;
        entry.sort_key = listed->sort_key;
        entry.placement_pending = listed->placement_pending;
        if (json::to_value(entry) == json::to_value(*listed))
            return true;
        *find_board(list->boards, board.id) = std::move(entry);
    } else {
        // A new entry says what its board file says, an explicit false included.
        list->boards.push_back(std::move(entry));
    }
    if (auto w = edit.write(*list); !w)
        return fail(w.error());
    return true;
}

} // namespace

Result<bool> save_board_core(model::BoardData& doc, const fs::path& boards_dir, const DataArea& area,
                             const PatchInfo* patch, ElementTexts* texts) {
    SaveSetup setup;
    if (auto r = prepare_board_save(doc, boards_dir, patch, texts, setup); !r)
        return fail(r.error());
    return update_board_list(
        area, [&](const BoardListEdit& edit) { return commit_board_save(doc, edit, patch, texts, setup); });
}

Result<bool> save_board_core(model::BoardData& doc, const fs::path& boards_dir, const BoardListEdit& edit,
                             const PatchInfo* patch, ElementTexts* texts) {
    SaveSetup setup;
    if (auto r = prepare_board_save(doc, boards_dir, patch, texts, setup); !r)
        return fail(r.error());
    return commit_board_save(doc, edit, patch, texts, setup);
}

void keep_cloud_sources(const model::Element& stored, model::Element& incoming) {
    const auto* s = stored.as<model::Element::Image>();
    auto* in = incoming.as<model::Element::Image>();
    if (!s || !in)
        return;
    if (security::is_cloud_storage_path(s->src) && in->src != s->src) {
        in->src = s->src;
        log::warn(LOG_TARGET, "save: keeping the on-disk cloud src for element " + s->id +
                                  " (incoming value is stale, #3033)");
    }
    if (s->thumbnail_src && security::is_cloud_storage_path(*s->thumbnail_src) &&
        in->thumbnail_src != s->thumbnail_src) {
        in->thumbnail_src = s->thumbnail_src;
        log::warn(LOG_TARGET, "save: keeping the on-disk cloud thumbnailSrc for element " + s->id +
                                  " (incoming value is stale, #3033)");
    }
}

Result<std::vector<model::Element>> read_disk_elements(const fs::path& boards_dir,
                                                       const std::string& board_id) {
    auto path = board_file_path(boards_dir, board_id);
    if (!path)
        return fail(path.error());
    auto bytes = read_board_bytes(*path);
    if (!bytes) {
        // Only a file that is not there is an empty board; any other failure must not let a
        // patch rewrite the board with just its changed elements.
        if (bytes.error().kind == ReadFileError::Kind::NotFound)
            return std::vector<model::Element>{};
        return fail(bytes.error().message);
    }
    auto value = json::parse(*bytes);
    if (!value)
        return fail("Failed to parse board file: " + value.error());
    auto elements = check_board_file_shape(*value);
    if (!elements)
        return fail(elements.error());
    if (auto kept = model::take_unknown_kind_elements(**elements); !kept.empty()) {
        // As the file has them, byte for byte, where they can be told apart in it.
        auto raw = model::unknown_kind_texts(*bytes);
        remember_kept_elements(board_id, raw.size() == kept.size() ? raw : kept);
    } else {
        remember_kept_elements(board_id, {});
    }
    migrate_todo_elements(**elements);
    auto decoded = model::deserialize_element(json::Value(std::move(**elements)));
    if (!decoded)
        return fail("Failed to parse board elements: " + decoded.error());
    return decoded;
}

std::vector<model::Element> merge_patch(std::vector<model::Element> base, std::vector<model::Element> changed,
                                        const std::vector<std::string>& removed_ids,
                                        std::vector<model::ElementSpan>* spans) {
    if (spans && spans->size() != base.size())
        spans->assign(base.size(), {});
    const IdLookup removed(views_of(removed_ids));
    // The distinct changed ids in order of first appearance, each with the index into `changed`
    // of the element that wins (the last given) and whether it has replaced a base element yet.
    // (The ids are copied: the winners are moved out below.)
    std::vector<std::string> first_order;
    std::vector<std::size_t> winner;
    {
        std::unordered_map<std::string_view, std::size_t> position;
        position.reserve(changed.size());
        for (std::size_t i = 0; i < changed.size(); ++i) {
            auto [it, inserted] = position.try_emplace(changed[i].id(), first_order.size());
            if (inserted) {
                first_order.push_back(changed[i].id());
                winner.push_back(i);
            } else {
                winner[it->second] = i;
            }
        }
    }
    const IdLookup pending(views_of(first_order));
    std::vector<bool> placed(first_order.size(), false);
    std::size_t unplaced = first_order.size();
    // In place: a patch usually touches a few elements of a large list, so the untouched ones
    // are neither moved nor copied.
    std::size_t out = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        model::Element& e = base[i];
        if (!removed.empty() && removed.contains(e.id()))
            continue;
        if (unplaced > 0) {
            if (auto at = pending.find(e.id()); at && !placed[*at]) {
                model::Element& incoming = changed[winner[*at]];
                keep_cloud_sources(e, incoming);
                e = std::move(incoming);
                placed[*at] = true;
                --unplaced;
                if (spans)
                    (*spans)[i] = {};
            }
        }
        if (out != i) {
            base[out] = std::move(e);
            if (spans)
                (*spans)[out] = (*spans)[i];
        }
        ++out;
    }
    base.resize(out);
    if (spans)
        spans->resize(out);
    for (std::size_t k = 0; k < first_order.size(); ++k) {
        if (placed[k] || removed.contains(first_order[k]))
            continue;
        base.push_back(std::move(changed[winner[k]]));
        if (spans)
            spans->emplace_back();
    }
    return base;
}

} // namespace tobrel::storage
