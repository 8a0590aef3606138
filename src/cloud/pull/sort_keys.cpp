/*
 * Reconciles the sort keys of the local board list with those in the listed cloud rows. Cloud keys
 * are checked first, then copied onto the matching boards, except where a local placement still
 * waits to be pushed. When adoption is pending, a second pass gives new keys to the visible boards
 * whose row brought no usable key, fitting them between keyed siblings in list order. Boards whose
 * key the cloud still lacks are marked placement_pending, the mark that ties both passes to a
 * later push.
 */
#include "cloud/pull/sort_keys.h"

#include "board_order/board_order.h"
#include "cloud/client/listing.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"

#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace tobrel::cloud::pull {

using board_order::OptKey;
using sync::SYNC_LOG_TARGET;

namespace {

std::optional<std::string> non_empty(const std::optional<std::string>& s) {
    return s && !s->empty() ? s : std::nullopt;
}

// Cloud rows are looked up by this name, so a board whose local id differs from its cloud id still
// finds its row.
const std::string& lookup_name(const model::Board& b) {
    return b.cloud_id && !b.cloud_id->empty() ? *b.cloud_id : b.id;
}

// A board without an owner is visible to everyone, even with no user; an owned one needs a user
// with the same id.
bool visible(const model::Board& b, const std::optional<std::string>& user) {
    const auto owner = non_empty(b.user_id);
    return !owner || (user && *owner == *user);
}

// Cloud keys by row id (views of the rows' ids), each checked. A key another client wrote that
// fails the rule is left out, so its board keeps its local place and the others still apply. A
// pull lists every board of a large account here, so no id is copied.
using CheckedKeys = std::unordered_map<std::string_view, OptKey>;
// The map must not outlive `rows`. An entry with an empty key means the row is listed without one,
// while a refused key leaves no entry, and the callers treat the two differently.
CheckedKeys checked_keys(const std::vector<CloudBoard>& rows) {
    CheckedKeys keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) {
        auto key = board_order::check_remote_sort_key(row.id, row.sort_key);
        if (!key) {
            log::warn(SYNC_LOG_TARGET, "Board " + row.id +
                                           " keeps its local place: its cloud sort key is "
                                           "refused (" +
                                           key.error().text() + ")");
            continue;
        }
        keys.try_emplace(row.id, std::move(*key));
    }
    return keys;
}

void apply_keys(storage::BoardList& working, const CheckedKeys& keys, const std::optional<std::string>& user,
                sync::SyncResult& result) {
    // Collected before the loop, because the loop sets and clears these marks and an entry's
    // cloud_id may name another pending entry; the outcome must not depend on list order.
    std::set<std::string> pending;
    for (const auto& b : working.boards)
        if (b.placement_pending.value_or(false))
            pending.insert(b.id);
    std::uint64_t applied = 0;
    std::vector<std::string> need_push;
    for (auto& b : working.boards) {
        const bool is_pending = pending.contains(b.id) || (b.cloud_id && pending.contains(*b.cloud_id));
        auto entry = keys.find(lookup_name(b));
        // Falls back to the board's own key when the row is absent, has no key, or a local
        // placement is pending, so the comparison below then finds no change.
        const OptKey* target =
            entry != keys.end() && !is_pending && entry->second ? &entry->second : &b.sort_key;
        if (*target != b.sort_key) {
            b.sort_key = *target;
            b.placement_pending.reset();
            ++applied;
        } else if (entry != keys.end()) {
            if (entry->second && entry->second == b.sort_key && b.placement_pending.value_or(false)) {
                b.placement_pending.reset(); // the cloud already holds this placement
            } else if (!entry->second && b.sort_key && visible(b, user) &&
                       !b.placement_pending.value_or(false)) {
                // The cloud row exists but has no key, so the local one is kept and offered
                // instead of being erased.
                b.placement_pending = true;
                need_push.push_back(b.id);
            }
        }
    }
    if (applied > 0)
        log::info(SYNC_LOG_TARGET, "Applied cloud sort keys to " + std::to_string(applied) + " board(s)");
    if (!need_push.empty())
        log::info(SYNC_LOG_TARGET,
                  std::to_string(need_push.size()) +
                      " board(s) have a local sort key the cloud does not; the next push offers them");
    result.itemsSynced += applied;
}

// Keys for the unkeyed runs of each sibling group of the snapshot, or the failure text.
Result<std::vector<std::pair<std::string, std::string>>>
adoption_keys(const std::vector<model::Board>& snapshot, const std::vector<CloudBoard>& rows,
              const std::optional<std::string>& user) {
    if (BOARDS_SORT_KEY_MISSING.load())
        return fail("this database has no boards.sort_key column yet");
    auto checked = checked_keys(rows);
    std::map<std::string, std::string> keys;
    for (auto& [id, key] : checked)
        if (key)
            keys.emplace(std::string(id), std::move(*key));

    using GroupKey = std::tuple<std::optional<std::string>, std::optional<std::string>, bool>;
    // Siblings share owner, parent and template flag. A board without an owner counts as the
    // current user's, so it is ordered together with that user's boards.
    std::map<GroupKey, std::vector<const model::Board*>> groups;
    std::vector<GroupKey> order;
    for (const auto& b : snapshot) {
        if (!visible(b, user))
            continue;
        const auto owner = non_empty(b.user_id);
        GroupKey g{owner ? owner : user, b.parent_id, b.is_template.value_or(false)};
        auto [it, fresh] = groups.try_emplace(g);
        if (fresh)
            order.push_back(g);
        it->second.push_back(&b);
    }

    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& g : order) {
        const auto& members = groups.at(g);
        for (std::size_t i = 0; i < members.size();) {
            if (keys.contains(lookup_name(*members[i]))) {
                ++i;
                continue;
            }
            // A run is a stretch of neighbours without a cloud key. With members A (keyed), B, C,
            // D (keyed), i is 1 and end is 3, so two keys are requested between A's and D's.
            std::size_t end = i;
            while (end < members.size() && !keys.contains(lookup_name(*members[end])))
                ++end;
            OptKey lower, upper;
            if (i > 0)
                lower = keys.at(lookup_name(*members[i - 1]));
            if (end < members.size())
                upper = keys.at(lookup_name(*members[end]));
            // If the cloud keys run against the list order, or are equal, no key fits between
            // them; the run is then only placed after its lower neighbour.
            if (lower && upper && !(*lower < *upper))
                upper.reset();
            auto fresh = board_order::sort_keys_between(lower, upper, static_cast<std::int64_t>(end - i));
            // One failed run drops the whole adoption, and as nothing has been written to the list
            // by then, no group is left half keyed.
            if (!fresh)
                return fail(fresh.error().text());
            for (std::size_t k = i; k < end; ++k)
                out.emplace_back(members[k]->id, std::move((*fresh)[k - i]));
            i = end;
        }
    }
    return out;
}

} // namespace

// Returns true only when adoption was pending and ran through, even if no board needed a key.
// False means it was not pending or failed; cloud keys already applied stay in `working` either
// way.
bool apply_cloud_sort_keys(storage::BoardList& working, const std::vector<CloudBoard>& rows,
                           bool adoption_pending, const std::optional<std::string>& current_user,
                           sync::SyncResult& result) {
    const auto user = non_empty(current_user);
    std::optional<std::vector<model::Board>> snapshot;
    if (adoption_pending)
        snapshot = working.boards;

    if (!BOARDS_SORT_KEY_MISSING.load())
        apply_keys(working, checked_keys(rows), user, result);
    if (!adoption_pending)
        return false;

    auto adopted = adoption_keys(*snapshot, rows, user);
    if (!adopted) {
        log::warn(SYNC_LOG_TARGET,
                  "Could not adopt cloud board order (will retry next pull): " + adopted.error());
        return false;
    }
    for (auto& [id, key] : *adopted)
        if (auto* b = storage::find_board(working.boards, id)) {
            // This also replaces a local key the cloud did not have, so that the whole run follows
            // one order.
            b->sort_key = std::move(key);
            b->placement_pending = true;
        }
    if (!adopted->empty())
        log::info(SYNC_LOG_TARGET,
                  "Adopted cloud board order: keyed " + std::to_string(adopted->size()) + " local board(s)");
    result.itemsSynced += adopted->size();
    return true;
}

} // namespace tobrel::cloud::pull
