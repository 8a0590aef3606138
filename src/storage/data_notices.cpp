/*
 * Collects notices in one process-wide, mutex-guarded list until a caller takes them all.
 */
#include "storage/data_notices.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tobrel::storage {
namespace {

std::mutex NOTICES_LOCK;
// Callers must hold NOTICES_LOCK while they use the returned reference.
std::vector<DataNotice>& waiting() {
    static std::vector<DataNotice> notices;
    return notices;
}

} // namespace

void post_data_notice(DataNotice notice) {
    std::lock_guard lock(NOTICES_LOCK);
    auto& w = waiting();
    if (std::find(w.begin(), w.end(), notice) == w.end())
        w.push_back(std::move(notice));
}

std::vector<DataNotice> take_data_notices() {
    std::lock_guard lock(NOTICES_LOCK);
    // Once emptied, the list accepts an equal notice again.
    return std::exchange(waiting(), {});
}

} // namespace tobrel::storage
