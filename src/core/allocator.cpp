#include "core/allocator.h"

#include <malloc.h>

#include <atomic>

namespace tobrel::allocator {
namespace {

// Enough that threads seldom wait for each other's arena (the decodes themselves run at most
// three at once), few enough that freed pictures are soon reused.
constexpr int MAX_ARENAS = 4;

std::atomic<int>& open_work() {
    static std::atomic<int> n{0};
    return n;
}

} // namespace

void bound_arenas() {
    ::mallopt(M_ARENA_MAX, MAX_ARENAS);
}

HeavyWork::HeavyWork() {
    open_work().fetch_add(1);
}

HeavyWork::~HeavyWork() {
    // Work that starts meanwhile only finds less memory ready and takes it from the system again.
    if (open_work().fetch_sub(1) == 1)
        ::malloc_trim(0);
}

} // namespace tobrel::allocator
