#pragma once
// Heap accounting for peak-memory figures (link bench/heap.cpp, which replaces operator new and
// delete): the largest number of bytes an operation held beyond what was live before it. Only
// allocations through operator new count (not those of C libraries).
#include <functional>

namespace tobrel::bench {

// Runs fn and answers its heap high-water mark above the bytes live when it started.
long long peak_heap_of(const std::function<void()>& fn);

} // namespace tobrel::bench
