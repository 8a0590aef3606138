#include "core/huge_pages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The VmFlags line of the mapping that holds `p`, from /proc/self/smaps.
std::string vm_flags_at(const void* p) {
    std::ifstream in("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        std::uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
            inside = lo <= at && at < hi;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

} // namespace

// Only buffers of several huge pages are advised, and only whole huge pages inside them.
TEST(HugePages, LargeBuffersAreAdvisedSmallOnesAndNeighboursAreNot) {
    constexpr std::size_t mib = std::size_t(1) << 20;
    struct Case {
        std::size_t bytes;
        bool advised;
    } cases[] = {{1 * mib, false}, {7 * mib, false}, {16 * mib, true}, {64 * mib, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // A mapping of its own with a page of room on both sides that must stay unadvised.
        const std::size_t page = 4096;
        auto* base = static_cast<char*>(
            ::mmap(nullptr, c.bytes + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(base, MAP_FAILED);
        char* buffer = base + page;
        tobrel::advise_huge_pages(buffer, c.bytes);
        const std::uintptr_t huge = 2 * mib;
        const auto first = (reinterpret_cast<std::uintptr_t>(buffer) + huge - 1) & ~(huge - 1);
        EXPECT_EQ(vm_flags_at(reinterpret_cast<void*>(first)).find(" hg") != std::string::npos, c.advised);
        EXPECT_EQ(vm_flags_at(base).find(" hg"), std::string::npos);
        EXPECT_EQ(vm_flags_at(buffer + c.bytes).find(" hg"), std::string::npos);
        ::munmap(base, c.bytes + 2 * page);
    }
}
