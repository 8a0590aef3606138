#include "storage/element_cache.h"

#include "model/element_records.h"
#include "storage/registries.h"
#include "storage/sharded_map.h"

#include <atomic>

namespace tobrel::storage {
namespace {

struct CachedElements {
    std::int32_t sync_version = 1;
    // Never null in the map. Only the cache changes it, and only when no one shares it.
    std::shared_ptr<std::vector<model::Element>> elements;
    ElementTexts texts; // spans empty or one per element
};

ShardedMap<CachedElements>& cache() {
    static ShardedMap<CachedElements> map;
    return map;
}

// A dropped list that no one else holds is emptied for the next board read (out of the map, it
// can gain no sharer, so a count of one stays one).
void give_back(CachedElements& old) {
    if (!old.elements || old.elements.use_count() != 1)
        return;
    std::atomic_thread_fence(std::memory_order_acquire);
    model::kept_element_lists().give(std::move(*old.elements));
}

void put(std::string_view board_id, CachedElements entry) {
    // The replaced list is emptied after the shard lock is released.
    CachedElements old;
    cache().write(board_id, [&](auto& map, const std::string& k) {
        auto it = map.find(k);
        if (it == map.end()) {
            map.emplace(k, std::move(entry));
        } else {
            old = std::move(it->second);
            it->second = std::move(entry);
        }
    });
    give_back(old);
}

} // namespace

void cache_board_elements(std::string_view board_id, std::int32_t sync_version,
                          std::vector<model::Element> elements, ElementTexts texts) {
    if (texts.spans.size() != elements.size())
        texts = {};
    put(board_id,
        {sync_version, std::make_shared<std::vector<model::Element>>(std::move(elements)), std::move(texts)});
}

void cache_board_elements(std::string_view board_id, std::int32_t sync_version, SharedElements elements) {
    put(board_id,
        {sync_version, std::const_pointer_cast<std::vector<model::Element>>(std::move(elements)), {}});
}

std::optional<std::vector<model::Element>>
take_board_elements_if_current(std::string_view board_id, std::int32_t sync_version, ElementTexts* texts) {
    return cache().write(board_id,
                         [&](auto& map, const std::string& k) -> std::optional<std::vector<model::Element>> {
                             auto it = map.find(k);
                             if (it == map.end() || it->second.sync_version != sync_version)
                                 return std::nullopt;
                             // With the shard locked, no new sharer can appear; a count of one means the
                             // entry is the only owner, and the fence orders the last sharer's reads before
                             // the move.
                             std::vector<model::Element> out;
                             if (it->second.elements.use_count() == 1) {
                                 std::atomic_thread_fence(std::memory_order_acquire);
                                 out = std::move(*it->second.elements);
                             } else {
                                 out = *it->second.elements;
                             }
                             if (texts)
                                 *texts = std::move(it->second.texts);
                             map.erase(it);
                             return out;
                         });
}

void forget_board_elements(std::string_view board_id) {
    CachedElements old;
    cache().write(board_id, [&](auto& map, const std::string& k) {
        auto it = map.find(k);
        if (it == map.end())
            return;
        old = std::move(it->second);
        map.erase(it);
    });
    give_back(old);
}

void refresh_board_registries(const model::BoardData& document) {
    const auto& id = document.board.id;
    record_board_version(id, document.board.sync_version);
    cache_board_elements(id, document.board.sync_version, model::clone_elements(document.elements));
    clear_board_edit_tracking(id);
}

void refresh_unopened_board_registries(const model::BoardData& document) {
    const auto& id = document.board.id;
    record_board_version(id, document.board.sync_version);
    forget_board_elements(id);
    clear_board_edit_tracking(id);
}

} // namespace tobrel::storage
