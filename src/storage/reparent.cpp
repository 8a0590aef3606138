/*
 * Moves a board under another parent and sets sort keys, in the board's own file and in the board
 * list. set_board_placement checks keys chosen by its caller, update_board_parent brings none, and
 * both end in reparent_board. That function works inside one update_board_list callback: it checks
 * the boards, the parent chain and the owners before the first write, then rewrites the board file
 * if the parent changes, and writes the list last. check_stored_sort_key stands apart and only
 * reads.
 */
#include "storage/reparent.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <unordered_set>

#include "core/atomic_write.h"
#include "core/log.h"
#include "core/time_text.h"
#include "model/board_data.h"
#include "security/validate.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/read_capped.h"
#include "storage/registries.h"

namespace tobrel::storage {

using board_order::BoardOrderItem;
using board_order::is_valid_sort_key;
using board_order::truncate_for_log;
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::board_order";

std::mutex HOOK_MUTEX;
std::function<void(const std::filesystem::path&)> PROBE_HOOK;

void run_probe_hook(const std::filesystem::path& p) {
    std::function<void(const std::filesystem::path&)> hook;
    {
        // The hook is copied under the lock and called after it is released, so a hook may itself
        // call set_reparent_probe_hook without a deadlock.
        std::lock_guard lock(HOOK_MUTEX);
        hook = PROBE_HOOK;
    }
    if (hook)
        hook(p);
}

// A missing parent and an empty one both mean the top level, so they must not be compared as plain
// optionals.
bool top_level(const std::optional<std::string>& p) {
    return !p || p->empty();
}

bool same_parent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (top_level(a) || top_level(b))
        return top_level(a) && top_level(b);
    return *a == *b;
}

// Rewrites the board file with the new parent, unless another writer changes it meanwhile; the
// read, change and write happen only while the file's stamp stays as it was.
Result<void> rewrite_board_file(const std::string& board_id, const std::filesystem::path& path,
                                const std::optional<std::string>& new_parent, const std::string& now) {
    for (int attempt = 1; attempt <= REPARENT_ATTEMPTS; ++attempt) {
        // Taken before the read, so that a change made during the read or after it shows up as a
        // different stamp below.
        std::optional<FileStamp> before = file_stamp(path);
        auto bytes = read_board_bytes(path);
        // Failures to read, parse or write end the move at once; only a changed stamp leads to
        // another attempt.
        if (!bytes)
            return fail(bytes.error().message);
        auto doc = model::parse_board_data(*bytes);
        if (!doc)
            return fail("Failed to parse board file: " + doc.error());
        doc->board.parent_id = top_level(new_parent) ? std::nullopt : new_parent;
        doc->board.updated_at = now;
        doc->board.synced = false;
        auto encoded = model::serialize_board_data(*doc);
        if (!encoded)
            return fail("Failed to serialize board: " + encoded.error());
        // Runs between the read and the second stamp, the point where a change by another writer
        // must be noticed.
        run_probe_hook(path);
        std::optional<FileStamp> after = file_stamp(path);
        if (before == after) {
            auto written = replace_board_file(path, *encoded);
            if (!written)
                return fail("Failed to write board file: " + written.error());
            // The move leaves sync_version as it was in the file. The baseline is recorded without
            // a stamp, so only the version is known for the file just written.
            record_board_version(board_id, doc->board.sync_version);
            return {};
        }
    }
    return fail("Board file for " + board_id + " changed while the move was being written; gave up after " +
                std::to_string(REPARENT_ATTEMPTS) + " attempts");
}

} // namespace

void set_reparent_probe_hook(std::function<void(const std::filesystem::path&)> hook) {
    std::lock_guard lock(HOOK_MUTEX);
    PROBE_HOOK = std::move(hook);
}

// Without assignments, keys are minted, and only if the parent changes. Given assignments are used
// as they are, even when the board stays under its parent.
Result<void> reparent_board(const std::string& board_id, const std::optional<std::string>& new_parent_in,
                            const std::optional<std::vector<KeyAssignment>>& assignments,
                            const std::optional<std::string>& viewer, const DataArea& area) {
    if (auto v = security::validate_id(board_id, "board"); !v)
        return v;
    // From here on the top level has one form, no value, which is also what gets stored in the
    // list.
    std::optional<std::string> new_parent = top_level(new_parent_in) ? std::nullopt : new_parent_in;
    if (new_parent) {
        if (auto v = security::validate_id(*new_parent, "parent_board"); !v)
            return v;
        if (*new_parent == board_id)
            return fail("A board cannot be its own parent");
    }
    // The list is held from its read to its write, so no other writer's change to it is lost.
    return update_board_list(area, [&](const BoardListEdit& edit) -> Result<void> {
        auto present = edit.read();
        if (!present)
            return fail(present.error());
        if (!*present)
            return fail("boards.json not found");
        BoardList list = std::move(**present);

        const model::Board* entry = find_board(list.boards, board_id);
        if (!entry)
            return fail("Board not found: " + board_id);
        if (new_parent) {
            if (!find_board(list.boards, *new_parent))
                return fail("Board not found: " + *new_parent);
            // Climbs from the new parent towards the top level and refuses if it meets the moved
            // board. With C under B and B under A, moving A under C visits C, B, then A and fails.
            // The seen set ends the climb if the stored parents already form a loop, and a parent
            // missing from the list ends it too.
            std::unordered_set<std::string> seen;
            std::optional<std::string> at = new_parent;
            while (at && seen.insert(*at).second) {
                if (*at == board_id)
                    return fail("Board " + board_id + " cannot be moved into its own sub-board " +
                                *new_parent);
                const model::Board* up = find_board(list.boards, *at);
                if (!up || top_level(up->parent_id))
                    break;
                at = up->parent_id;
            }
        }
        // Worked out before the entry is changed below; afterwards both sides would be equal.
        const bool parent_changes = !same_parent(entry->parent_id, new_parent);

        std::vector<KeyAssignment> keys;
        if (assignments) {
            keys = *assignments;
        } else if (parent_changes) {
            std::vector<BoardOrderItem> views;
            views.reserve(list.boards.size());
            for (const model::Board& b : list.boards)
                views.push_back(board_order::order_item(b));
            keys = board_order::mint_sort_key(views, board_id, new_parent, viewer);
        }

        // One board owned by someone else refuses the whole move, before anything is written.
        // Boards without an owner pass, and without a viewer each board that has an owner is
        // refused. Ids not in the list pass here and are skipped when the keys are stored.
        for (const KeyAssignment& k : keys) {
            const model::Board* b = find_board(list.boards, k.board_id);
            if (b && b->user_id && !b->user_id->empty() && (!viewer || *b->user_id != *viewer))
                return fail("Board " + k.board_id +
                            " is owned by someone else; only its owner may change where it sits in the list");
        }

        // One time for both places, so the board file and the list entry carry the same
        // updated_at.
        const std::string now = now_rfc3339();
        auto file = board_file_path(area.boards_folder(), board_id);
        if (!file)
            return fail(file.error());

        // The board file goes first: if its rewrite fails, the callback returns before the list is
        // written, and the list on disk keeps the old parent.
        if (parent_changes) {
            struct stat st {};
            bool exists = ::stat(file->c_str(), &st) == 0;
            // A board with no file is moved in the list alone. Any other stat failure stops the
            // move, since the file may exist and would keep its old parent.
            if (!exists && !is_absent_errno(errno))
                return fail("Failed to check the board file: " + os_error_text(errno));
            if (exists)
                if (auto r = rewrite_board_file(board_id, *file, new_parent, now); !r)
                    return r;
            if (model::Board* b = find_board(list.boards, board_id)) {
                b->parent_id = new_parent;
                b->updated_at = now;
                b->synced = false;
            }
        }

        // A new key marks only the placement as pending; updated_at and synced change only with
        // the parent, and only for the moved board.
        for (const KeyAssignment& k : keys) {
            if (model::Board* b = find_board(list.boards, k.board_id)) {
                b->sort_key = k.sort_key;
                b->placement_pending = true;
            }
        }
        // Nothing to change (the same parent, no keys): the files stay exactly as they are.
        if (!parent_changes && keys.empty())
            return {};
        // The list is sorted again only when keys were assigned.
        if (!keys.empty())
            sort_in_viewer_order(list.boards, viewer);
        return edit.write(list, "Failed to write boards.json: ");
    });
}

Result<void> set_board_placement(const std::string& board_id, const std::optional<std::string>& parent_id,
                                 const std::string& sort_key,
                                 const std::optional<std::vector<SortKeyItem>>& siblings) {
    auto area = resolve_data_area();
    if (!area)
        return fail(area.error());
    if (auto dir = area->boards_dir(); !dir)
        return fail(dir.error());
    const std::optional<std::string>& viewer = area->user_id;
    // The ids and keys are all checked before reparent_board is called, so a bad sibling stops the
    // placement with nothing written.
    if (auto v = security::validate_id(board_id, "board"); !v)
        return v;
    if (!is_valid_sort_key(sort_key))
        return fail("Invalid sort key for board " + board_id + ": " + truncate_for_log(sort_key));
    const std::size_t count = siblings ? siblings->size() : 0;
    if (count > MAX_PLACEMENT_SIBLINGS)
        return fail("A placement may carry at most " + std::to_string(MAX_PLACEMENT_SIBLINGS) +
                    " sibling sort key(s); got " + std::to_string(count));
    // The moved board's own key is always included, so a placement writes the list even when the
    // parent stays the same.
    std::vector<KeyAssignment> keys{{board_id, sort_key}};
    // Starts with the moved board, so a sibling entry that repeats it is refused like any other
    // duplicate. Two keys for one board would leave the result to their order.
    std::unordered_set<std::string> ids{board_id};
    if (siblings) {
        for (const SortKeyItem& s : *siblings) {
            if (auto v = security::validate_id(s.id, "sibling board"); !v)
                return v;
            if (!is_valid_sort_key(s.sort_key))
                return fail("Invalid sort key for board " + s.id + ": " + truncate_for_log(s.sort_key));
            if (!ids.insert(s.id).second)
                return fail("Board " + s.id + " appears twice in one placement (the moved board included)");
            keys.push_back({s.id, s.sort_key});
        }
    }
    return reparent_board(board_id, parent_id, keys, viewer, *area);
}

Result<void> update_board_parent(const std::string& board_id, const std::optional<std::string>& parent_id) {
    if (auto v = security::validate_id(board_id, "board"); !v)
        return v;
    auto area = resolve_data_area();
    if (!area)
        return fail(area.error());
    if (auto dir = area->boards_dir(); !dir)
        return fail(dir.error());
    // Passing no assignments leaves the choice of key to reparent_board.
    return reparent_board(board_id, parent_id, std::nullopt, area->user_id, *area);
}

// Returns the key only if it is present and well formed. An unreadable list, an unknown board and
// an empty key all give no value without a log line here; a malformed key is logged as well.
std::optional<std::string> check_stored_sort_key(const std::string& board_id) {
    auto list = load_board_list();
    if (!list)
        return std::nullopt;
    const model::Board* b = find_board(list->boards, board_id);
    if (!b || !b->sort_key || b->sort_key->empty())
        return std::nullopt;
    if (!is_valid_sort_key(*b->sort_key)) {
        log::warn(LOG_TARGET, "Board " + board_id + "'s stored sort key " + truncate_for_log(*b->sort_key) +
                                  " is malformed; not uploading it");
        return std::nullopt;
    }
    return b->sort_key;
}

} // namespace tobrel::storage
