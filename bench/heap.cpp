#include "heap.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

// Counting is on only inside peak_heap_of, so timed runs pay one relaxed load per allocation.
std::atomic<bool> g_counting{false};
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

void note(long long delta) {
    const long long now = g_live.fetch_add(delta) + delta;
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

} // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    if (g_counting.load(std::memory_order_relaxed))
        note(static_cast<long long>(malloc_usable_size(p)));
    return p;
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    return operator new(n, t);
}
void operator delete(void* p) noexcept {
    if (!p)
        return;
    if (g_counting.load(std::memory_order_relaxed))
        note(-static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete[](void* p) noexcept {
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace tobrel::bench {

long long peak_heap_of(const std::function<void()>& fn) {
    g_live.store(0);
    g_peak.store(0);
    g_counting.store(true);
    fn();
    g_counting.store(false);
    // Blocks that were live before and freed inside count as negative, so this is the peak of
    // the net change: what the operation held at its worst beyond what it started with.
    return g_peak.load();
}

} // namespace tobrel::bench
