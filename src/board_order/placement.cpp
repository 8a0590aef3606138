// The viewer order of boards and the back end's own minting of keys for a board entering a folder.
#include <algorithm>

#include "board_order/board_order.h"
#include "core/log.h"

namespace tobrel::board_order {
namespace {

constexpr std::string_view LOG_TARGET = "app_lib::board_order";

// Folds an empty text into "no value", so that "" and an absent parent compare equal in in_folder
// and a stored item has one form for "none".
std::optional<std::string> non_empty(std::optional<std::string> s) {
    if (s && s->empty())
        return std::nullopt;
    return s;
}

// Views are normally built by make_order_item; these tolerate hand-built ones with empty texts.
bool present(const std::optional<std::string>& s) {
    return s && !s->empty();
}

// Over items and board records alike: both name the fields the order reads the same way.
template <typename T> bool owned_by_viewer(const T& b, const std::optional<std::string>& viewer) {
    // A board without a user id counts as own for everybody, including a viewer without an
    // account. A board with a user id is never own when the viewer is absent.
    return !present(b.user_id) || (viewer && *b.user_id == *viewer);
}

// The order has three levels: own boards before those of others, boards with a key before those
// without, then key or id. Each level decides only when the sides differ, which keeps this the
// strict weak ordering that std::stable_sort requires.
template <typename T> bool before(const T& a, const T& b, const std::optional<std::string>& viewer) {
    bool own_a = owned_by_viewer(a, viewer);
    bool own_b = owned_by_viewer(b, viewer);
    if (own_a != own_b)
        return own_a;
    bool key_a = present(a.sort_key), key_b = present(b.sort_key);
    if (key_a && key_b) {
        // Keys compare byte by byte, so "Zz" comes before "a0" because 'Z' is below 'a'. Two equal
        // keys fall through to the id comparison below, so duplicates still get a fixed order.
        if (*a.sort_key != *b.sort_key)
            return *a.sort_key < *b.sort_key;
    } else if (key_a || key_b) {
        return key_a;
    }
    // The cloud id is preferred over the local id as tie-break, and the local id stands in only
    // when there is no cloud id.
    const std::string& ta = present(a.cloud_id) ? *a.cloud_id : a.id;
    const std::string& tb = present(b.cloud_id) ? *b.cloud_id : b.id;
    return ta < tb;
}

// Templates and ordinary boards under the same parent form separate sibling groups. Boards of
// other users are left out, so their keys never influence where a board of this owner lands.
bool in_folder(const BoardOrderItem& b, const std::optional<std::string>& parent, bool is_template,
               const std::optional<std::string>& owner) {
    if (non_empty(b.parent_id) != non_empty(parent) || b.is_template != is_template)
        return false;
    return !present(b.user_id) || (owner && *b.user_id == *owner);
}

// Answers indexes into boards, not copies, so they hold only as long as that vector is unchanged.
// An empty except leaves nobody out. As every member is the owner's own, the sorted result is
// simply the keyed boards in key order followed by the keyless ones.
std::vector<std::size_t> folder_members(const std::vector<BoardOrderItem>& boards,
                                        const std::optional<std::string>& owner,
                                        const std::optional<std::string>& parent, bool is_template,
                                        std::string_view except) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < boards.size(); ++i)
        if (in_folder(boards[i], parent, is_template, owner) && (except.empty() || boards[i].id != except))
            out.push_back(i);
    sort_in_viewer_order(out, boards, owner);
    return out;
}

} // namespace

BoardOrderItem make_order_item(std::string id, std::optional<std::string> cloud_id,
                               std::optional<std::string> sort_key, std::optional<std::string> parent_id,
                               std::optional<std::string> user_id, bool is_template) {
    return BoardOrderItem{std::move(id),
                          non_empty(std::move(cloud_id)),
                          non_empty(std::move(sort_key)),
                          non_empty(std::move(parent_id)),
                          non_empty(std::move(user_id)),
                          is_template};
}

BoardOrderItem order_item(const model::Board& b) {
    return make_order_item(b.id, b.cloud_id, b.sort_key, b.parent_id, b.user_id,
                           b.is_template.value_or(false));
}

bool viewer_before(const BoardOrderItem& a, const BoardOrderItem& b,
                   const std::optional<std::string>& viewer) {
    return before(a, b, viewer);
}

bool viewer_before(const model::Board& a, const model::Board& b, const std::optional<std::string>& viewer) {
    return before(a, b, viewer);
}

// Only the indexes move, and each must be below items.size() since the comparison does not check
// it.
void sort_in_viewer_order(std::vector<std::size_t>& indexes, const std::vector<BoardOrderItem>& items,
                          const std::optional<std::string>& viewer) {
    std::stable_sort(indexes.begin(), indexes.end(),
                     [&](std::size_t x, std::size_t y) { return viewer_before(items[x], items[y], viewer); });
}

void sort_in_viewer_order(std::vector<const model::Board*>& boards,
                          const std::optional<std::string>& viewer) {
    std::stable_sort(boards.begin(), boards.end(),
                     [&](const model::Board* x, const model::Board* y) { return before(*x, *y, viewer); });
}

// Appends at the end of the folder. The keyless siblings already show after the keyed ones, so
// they get keys first and the entering board takes the last one. With siblings "a0", "a1" and two
// keyless boards, the keyless get "a2" and "a3" and the answer is "a4". In an empty folder it is
// "a0".
OrderResult<FolderPlacement> place_in_folder(const std::vector<BoardOrderItem>& boards,
                                             const std::optional<std::string>& viewer,
                                             const std::optional<std::string>& parent, bool is_template) {
    if (viewer && viewer->empty())
        return Err{
            BoardOrderError{ErrorKind::viewer_blank,
                            "the viewer must be a user id, or None for a device with no cloud account: a "
                            "blank string says neither"}};
    std::vector<std::size_t> siblings = folder_members(boards, viewer, parent, is_template, {});
    // Siblings arrive with keyed boards first in ascending order, so the last key seen is the
    // greatest and the keyless list keeps its viewer order.
    OptKey last;
    std::vector<std::size_t> keyless;
    for (std::size_t i : siblings) {
        if (present(boards[i].sort_key))
            last = boards[i].sort_key;
        else
            keyless.push_back(i);
    }
    // The extra key is for the entering board, so the list is never empty and its last element can
    // be read below. A malformed last key comes back from here as an error instead of being built
    // upon.
    auto keys = sort_keys_between(last, std::nullopt, static_cast<std::int64_t>(keyless.size()) + 1);
    if (!keys)
        return Err{keys.error()};
    FolderPlacement out;
    for (std::size_t k = 0; k < keyless.size(); ++k)
        out.keyless.push_back({boards[keyless[k]].id, (*keys)[k]});
    out.key = keys->back();
    return out;
}

// Replaces every key in the group with a short fresh one, in the present viewer order, and puts
// the board last: two siblings become "a0" and "a1", the board "a2". The board itself is excluded
// from the siblings by its id, so it is assigned one key only.
std::vector<KeyAssignment> rebalance_folder(const std::vector<BoardOrderItem>& boards,
                                            std::string_view board_id,
                                            const std::optional<std::string>& owner,
                                            const std::optional<std::string>& parent, bool is_template) {
    if (owner && owner->empty())
        return {};
    std::vector<std::size_t> siblings = folder_members(boards, owner, parent, is_template, board_id);
    auto keys = initial_sort_keys(siblings.size() + 1);
    if (!keys) {
        log::warn(LOG_TARGET, "Could not rebalance board " + std::string(board_id) +
                                  "'s destination folder (" + std::string(keys.error().code()) +
                                  "); it keeps the key it has");
        return {};
    }
    log::info(LOG_TARGET, "Rebalancing a sibling group of " + std::to_string(siblings.size()) +
                              " board(s) to place board " + std::string(board_id) + " in it (#3230 §3.8)");
    std::vector<KeyAssignment> out;
    out.reserve(siblings.size() + 1);
    for (std::size_t k = 0; k < siblings.size(); ++k)
        out.push_back({boards[siblings[k]].id, (*keys)[k]});
    out.push_back({std::string(board_id), keys->back()});
    return out;
}

// Decides nothing about storage: the caller gets a list of assignments, with the board's own last,
// or an empty list when its key should stay as it is. The assignments belong together. If the
// board's key were applied without those of the keyless siblings, the board would jump ahead of
// them, as keyed boards sort first.
std::vector<KeyAssignment> mint_sort_key(const std::vector<BoardOrderItem>& boards, std::string_view board_id,
                                         const std::optional<std::string>& parent,
                                         const std::optional<std::string>& viewer) {
    auto it =
        std::find_if(boards.begin(), boards.end(), [&](const BoardOrderItem& b) { return b.id == board_id; });
    if (it == boards.end())
        return {};
    // A board of another user is not given a key, and neither is an owned board when there is no
    // viewer.
    if (present(it->user_id) && (!viewer || *it->user_id != *viewer))
        return {};
    // Past the check above a present user id equals the viewer, so a blank owner can only come
    // from a blank viewer and a board without a user id. place_in_folder then answers viewer_blank
    // and nothing is assigned.
    std::optional<std::string> owner = present(it->user_id) ? it->user_id : viewer;
    auto placed = place_in_folder(boards, owner, parent, it->is_template);
    if (placed) {
        std::vector<KeyAssignment> out = std::move(placed->keyless);
        out.push_back({std::string(board_id), placed->key});
        return out;
    }
    // Only an overlong key is cured by renumbering. After other errors, such as a sibling with a
    // malformed key, the folder is left untouched.
    if (placed.error().kind == ErrorKind::key_too_long)
        return rebalance_folder(boards, board_id, owner, parent, it->is_template);
    log::warn(LOG_TARGET, "Could not mint a sort key for board " + std::string(board_id) +
                              " in its destination folder (" + std::string(placed.error().code()) +
                              "); it keeps the key it has");
    return {};
}

} // namespace tobrel::board_order
