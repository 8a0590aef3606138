/*
 * Holds the kept elements of each board in memory, in one map behind one mutex. Both functions
 * lock for their whole body, and a reader gets a copy that later updates cannot change.
 */
#include "storage/kept_elements.h"

#include <map>
#include <mutex>

namespace tobrel::storage {

namespace {
std::mutex KEPT_MUTEX;
std::map<std::string, std::vector<std::string>, std::less<>> KEPT;
} // namespace

void remember_kept_elements(std::string_view board_id, const std::vector<std::string>& kept) {
    std::lock_guard lock(KEPT_MUTEX);
    auto it = KEPT.find(board_id);
    // An empty list removes the entry.
    if (kept.empty()) {
        if (it != KEPT.end())
            KEPT.erase(it);
    } else if (it != KEPT.end()) {
        it->second = kept;
    } else {
        KEPT.emplace(std::string(board_id), kept);
    }
}

std::vector<std::string> kept_elements_of(std::string_view board_id) {
    std::lock_guard lock(KEPT_MUTEX);
    auto it = KEPT.find(board_id);
    return it == KEPT.end() ? std::vector<std::string>{} : it->second;
}

} // namespace tobrel::storage
