#include "core/huge_pages.h"

#include <cstdint>
#include <sys/mman.h>

namespace tobrel {

void advise_huge_pages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    if (!data || bytes < 4 * huge)
        return;
    // Only whole huge pages inside the buffer, so no neighbouring memory is touched by the advice.
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = (at + huge - 1) & ~(huge - 1);
    const auto end = (at + bytes) & ~(huge - 1);
    if (end > begin)
        (void)::madvise(static_cast<char*>(data) + (begin - at), end - begin, MADV_HUGEPAGE);
}

} // namespace tobrel
