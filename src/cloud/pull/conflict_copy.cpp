/*
 * Turns a local board into an independent second one and files it in the board list.
 * make_conflict_copy clones the board and its elements, renames every element through one
 * old-to-new id table, and returns the document, the list entry and the conflict record together.
 * insert_conflict_copy_entry then takes that bundle, finds the entry a place among its siblings
 * and hands the record back. The first step only reads its input, while the second changes the
 * list it is given.
 */
#include "cloud/pull/conflict_copy.h"

#include "board_order/board_order.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"
#include "core/time_text.h"
#include "core/uuid.h"
#include "storage/limits.h"

namespace tobrel::cloud::pull {

using sync::SYNC_LOG_TARGET;

void remap_element_id(const ElementIdTable& table, std::string& id) {
    if (!table.empty())
        if (auto it = table.find(id); it != table.end()) {
            id.assign(it->second); // same length: the clone's buffer is reused
            return;
        }
    log::warn(SYNC_LOG_TARGET,
              "Dangling element reference '" + id + "' not found in remap table; preserving original ID");
}

std::string conflict_copy_name(const std::string& name) {
    static constexpr std::string_view SUFFIX = " (Conflict Copy)";
    const std::size_t room = storage::MAX_BOARD_NAME_BYTES - SUFFIX.size();
    std::string base = name;
    if (base.size() > room) {
        std::size_t cut = room;
        // base[cut] is the first byte to be dropped; if it is a UTF-8 continuation byte, cutting
        // there would split a character. With a three-byte character starting at room - 1,
        // base[room] is its second byte, so cut moves back to room - 1 and the whole character
        // goes.
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80)
            --cut;
        base.resize(cut);
    }
    return base + std::string(SUFFIX);
}

ConflictCopy make_conflict_copy(const model::BoardData& local) {
    const model::Board& l = local.board;
    model::Board b = model::clone_board(l);
    b.id = new_uuid_v4();
    b.sort_key.reset();
    b.placement_pending.reset();
    b.name = conflict_copy_name(l.name);
    b.synced = false;
    b.cloud_id.reset();
    b.sync_version = 1;
    b.updated_at = now_rfc3339();

    // Views into `local` and `new_ids`, both alive until the copy is made.
    const std::vector<std::string> new_ids = new_uuids_v4(local.elements.size());
    // Filled for all elements before the first one is cloned, because a column or connector may
    // name an element that comes later in the list.
    ElementIdTable table;
    table.reserve(local.elements.size());
    for (std::size_t i = 0; i < local.elements.size(); ++i)
        table[local.elements[i].id()] = new_ids[i];

    std::vector<model::Element> elements;
    elements.reserve(local.elements.size());
    for (const auto& source : local.elements) {
        model::Element e = model::clone_element(source);
        std::visit(
            [&](auto& k) {
                using K = std::decay_t<decltype(k)>;
                remap_element_id(table, k.id);
                k.sync_version = 1;
                k.synced = false;
                if constexpr (std::is_same_v<K, model::ImageElement>) {
                    if (k.parent_column)
                        remap_element_id(table, *k.parent_column);
                } else if constexpr (std::is_same_v<K, model::ColumnElement>) {
                    for (auto& c : k.children)
                        remap_element_id(table, c);
                } else if constexpr (std::is_same_v<K, model::ConnectorElement>) {
                    // Only an attached endpoint holds an element id; another kind stays as cloned.
                    for (auto* end : {&k.start_endpoint, &k.end_endpoint})
                        if (auto* a = std::get_if<model::AttachedEndpoint>(&end->value))
                            remap_element_id(table, a->element_id);
                }
            },
            e.kind);
        elements.push_back(std::move(e));
    }

    sync::SyncConflict c;
    c.boardId = l.id;
    c.type = "both_modified";
    c.boardName = l.name;
    c.localVersion = l.sync_version;
    c.remoteVersion = 0;
    c.localModifiedAt = l.updated_at;
    c.detectedAt = now_rfc3339();
    c.resolution = "keep_both";
    c.conflictCopyId = b.id;

    // The board is copied into both the document and the entry, which makes the two equal.
    ConflictCopy out{model::BoardData{b, std::move(elements), local.viewport}, b, std::move(c)};
    return out;
}

sync::SyncConflict insert_conflict_copy_entry(storage::BoardList& list, ConflictCopy copy,
                                              const std::optional<std::string>& viewer) {
    std::vector<board_order::BoardOrderItem> views;
    views.reserve(list.boards.size());
    for (const auto& b : list.boards)
        views.push_back(board_order::order_item(b));
    // An empty viewer id counts as no viewer.
    std::optional<std::string> who = viewer && !viewer->empty() ? viewer : std::nullopt;
    model::Board entry = std::move(copy.entry);
    auto placed = board_order::place_in_folder(views, who, entry.parent_id, entry.is_template == true);
    // A failed placement does not lose the copy: the entry is still appended, without the sort key
    // that make_conflict_copy cleared.
    if (!placed) {
        log::warn(SYNC_LOG_TARGET,
                  "Conflict copy " + entry.id + " gets no sort key: " + placed.error().text());
    } else {
        entry.sort_key = placed->key;
        for (const auto& k : placed->keyless)
            if (auto* b = storage::find_board(list.boards, k.board_id)) {
                // Siblings without a key receive theirs in the same step, so that the new entry's
                // key has something to be ordered against.
                b->sort_key = k.sort_key;
                b->placement_pending = true;
            }
    }
    entry.placement_pending.reset();
    list.boards.push_back(std::move(entry));
    return std::move(copy.conflict);
}

} // namespace tobrel::cloud::pull
