/*
 * Offers the sort keys of boards still marked as pending to the cloud and records the answers in
 * the board list. collect_sort_key_offers filters the caller's list down to one offer per cloud
 * board. push_board_sort_keys sends these in chunks and, after each reply, edits a freshly loaded
 * list instead of the caller's, which may be outdated by then. Each chunk is saved before the next
 * is sent, so a later failure leaves earlier chunks settled.
 */
#include "cloud/full_sync/sort_key_push.h"

#include "board_order/board_order.h"
#include "cloud/client/listing.h"
#include "cloud/sync/sync_guard.h"
#include "core/log.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tobrel::cloud::full_sync {
namespace {

using sync::SYNC_LOG_TARGET;

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids)
        out += (out.empty() ? "" : ", ") + id;
    return out;
}

} // namespace

std::vector<SortKeyOffer> collect_sort_key_offers(const storage::BoardList& list,
                                                  const std::vector<std::string>& cloud_detached_ids,
                                                  const std::optional<std::string>& user_id) {
    // An empty user id counts as no user. Boards with an owner are then all skipped below, because
    // their id differs from nullopt, while boards without an owner are still offered.
    const std::optional<std::string> me = user_id && !user_id->empty() ? user_id : std::nullopt;
    const std::unordered_set<std::string> detached(cloud_detached_ids.begin(), cloud_detached_ids.end());
    std::vector<SortKeyOffer> offers;
    std::unordered_map<std::string, std::size_t> by_cloud_id;
    for (const auto& b : list.boards) {
        // An unset flag is treated like false; only an explicit true is offered.
        if (b.placement_pending != true || detached.count(b.id))
            continue;
        if (b.user_id && !b.user_id->empty() && b.user_id != me)
            continue;
        if (!b.cloud_id || !b.sort_key || b.sort_key->empty())
            continue;
        if (!board_order::is_valid_sort_key(*b.sort_key)) {
            log::warn(SYNC_LOG_TARGET, "Not offering board " + b.id + "'s malformed sort key " +
                                           board_order::truncate_for_log(*b.sort_key) + " to the server");
            continue;
        }
        // The later board takes over the earlier one's slot. If A and B both name cloud board X
        // and A's offer is at index 0, index 0 ends up with B's id and key, and the indexes in the
        // map stay valid.
        if (auto seen = by_cloud_id.find(*b.cloud_id); seen != by_cloud_id.end()) {
            SortKeyOffer& earlier = offers[seen->second];
            log::warn(SYNC_LOG_TARGET, "Two local boards claim cloud board " + *b.cloud_id + "; sending " +
                                           b.id + "'s key and leaving " + earlier.board_id + " pending");
            earlier.board_id = b.id;
            earlier.sort_key = *b.sort_key;
            continue;
        }
        // The size before the push is the index the new offer will get, so this has to come first.
        by_cloud_id.emplace(*b.cloud_id, offers.size());
        offers.push_back({b.id, *b.cloud_id, *b.sort_key});
    }
    return offers;
}

Result<void> push_board_sort_keys(const storage::DataArea& area, std::string_view token,
                                  const CloudConfig& config, const storage::BoardList& list,
                                  const std::vector<std::string>& cloud_detached_ids) {
    const std::vector<SortKeyOffer> offers = collect_sort_key_offers(list, cloud_detached_ids, area.user_id);
    if (offers.empty())
        return {};
    std::uint64_t pushed = 0;
    std::vector<std::string> refused;
    // 2500 offers go out as 0-999, 1000-1999 and 2000-2499; the min keeps the last chunk inside
    // the vector.
    for (std::size_t start = 0; start < offers.size(); start += SORT_KEY_CHUNK) {
        // Tested before each chunk, as the flag may change between requests. Leaving the loop is
        // no error: unsent boards stay pending and the totals are still logged.
        if (BOARDS_SORT_KEY_MISSING.load())
            break;
        const std::vector<SortKeyOffer> chunk(
            offers.begin() + static_cast<std::ptrdiff_t>(start),
            offers.begin() + static_cast<std::ptrdiff_t>(std::min(offers.size(), start + SORT_KEY_CHUNK)));
        auto reply = call_set_board_sort_keys(config, token, chunk);
        if (!reply)
            return fail(reply.error().to_string());
        if (!*reply)
            break; // not deployed: nothing more is sent while the application runs
        // The reply names cloud ids, while the boards below are looked up by local id; the offer
        // links the two.
        const std::unordered_set<std::string> applied((*reply)->begin(), (*reply)->end());
        // Under the list lock from the re-read to the save: a move made meanwhile is neither lost
        // nor taken for settled.
        auto saved = storage::update_board_list(area, [&](storage::BoardListEdit& edit) -> Result<void> {
            auto fresh = edit.load();
            if (!fresh)
                return fail(fresh.error());
            for (const auto& offer : chunk) {
                model::Board* b = storage::find_board(fresh->boards, offer.board_id);
                // A board that was removed or given another key during the request is left alone.
                // Its pending mark, if set, lets the newer key go out with a later push.
                if (!b || b->sort_key != offer.sort_key)
                    continue;
                // Cleared for refused keys as well, otherwise the same key would be offered again
                // on every run.
                b->placement_pending.reset();
                if (applied.count(offer.cloud_id))
                    ++pushed;
                else
                    refused.push_back(offer.board_id);
            }
            return edit.save(*fresh);
        });
        if (!saved)
            return fail(saved.error());
    }
    if (pushed > 0)
        log::info(SYNC_LOG_TARGET, "Pushed " + std::to_string(pushed) + " board sort key(s)");
    if (!refused.empty())
        log::warn(SYNC_LOG_TARGET,
                  std::to_string(refused.size()) +
                      " board sort key(s) were refused by the server and will be replaced by the "
                      "cloud's on the next pull: " +
                      join(refused));
    return {};
}

} // namespace tobrel::cloud::full_sync
