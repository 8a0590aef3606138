// Board documents of 1,000, 10,000 and 100,000 generated elements (every kind, every optional
// field): compact writing, reading board-file text, and the get_board path (text parsed into a
// generic value, then typed). Reports MB/s of document text and the peak heap bytes an operation
// holds beyond what was live before it.
#include "element_sample.h"
#include "model/board_data.h"
#include "json/text_reader.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>

namespace {

// Heap accounting for the peak-memory counters: live bytes and their high-water mark.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};

// fetch_add returns the count before the addition, so n is added again to get the live bytes that
// include this allocation.
void note_alloc(std::size_t n) {
    long long now = g_live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
    long long peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
    // another has raised the mark at least as high. With now at 150 and a peak of 120 it stores
    // 150, but if another thread has meanwhile stored 160 it stops.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
}

} // namespace

// Puts a 16-byte header holding the size in front of the block, since delete may get no size. A
// request for 100 bytes allocates 116, counts 100 and returns the address 16 bytes in; a header of
// 16 keeps malloc's usual 16-byte alignment.
void* operator new(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    note_alloc(n);
    return static_cast<char*>(p) + 16;
}
// Must mirror operator new: step back 16 bytes, read the size, and free the address malloc gave.
// The size has to be read before the free.
void operator delete(void* p) noexcept {
    if (!p)
        return;
    char* base = static_cast<char*>(p) - 16;
    g_live.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(base)));
    std::free(base);
}
// Ignores the size passed in and uses the recorded one, so both forms subtract exactly what was
// added.
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using namespace tobrel::model;

// Builds a board once per size and keeps it for the whole process. References handed out stay
// valid when other sizes are added, because std::map does not move its elements.
const BoardData& board(std::size_t n) {
    static std::map<std::size_t, BoardData> boards;
    auto it = boards.find(n);
    if (it == boards.end()) {
        BoardData d;
        d.board.id = "bench";
        d.board.name = "Bench board";
        d.board.created_at = "2025-03-01T12:34:56+00:00";
        d.board.updated_at = "2025-03-01T12:34:56+00:00";
        d.elements = sample::generate_elements(n, 42);
        d.viewport = ViewportState{1, 0, 0};
        it = boards.emplace(n, std::move(d)).first;
    }
    return it->second;
}

// Cached like the boards. The benchmarks call it before their loops, so generating and serializing
// the input is not timed.
const std::string& text(std::size_t n) {
    static std::map<std::size_t, std::string> texts;
    auto it = texts.find(n);
    if (it == texts.end())
        it = texts.emplace(n, serialize_board_data(board(n)).value()).first;
    return it->second;
}

// The mark is reset to the live count before each run, so cached documents and earlier peaks drop
// out: 300 MB live before and a mark of 420 MB give 120 MB. The largest run is reported.
template <typename Op> void measure(benchmark::State& state, std::size_t bytes, Op op) {
    long long peak = 0;
    for (auto _ : state) {
        const long long before = g_live.load();
        g_peak.store(before);
        op();
        peak = std::max(peak, g_peak.load() - before);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["doc_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}

// The result is a local of the operation, so freeing it is part of the time.
void BM_write(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const BoardData& b = board(n);
    measure(state, text(n).size(), [&] {
        auto out = serialize_board_data(b);
        benchmark::DoNotOptimize(out);
    });
}

void BM_read_text(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string& t = text(n);
    measure(state, t.size(), [&] {
        auto doc = parse_board_data(t);
        if (!doc.ok())
            state.SkipWithError(doc.error().c_str());
        benchmark::DoNotOptimize(doc);
    });
}

// Both steps run inside one operation, so the time and the peak cover the generic value as well as
// the typed document.
void BM_read_get_path(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string& t = text(n);
    measure(state, t.size(), [&] {
        auto v = tobrel::json::parse(t);
        auto doc = parse_board_data_for_get(std::move(*v));
        if (!doc.ok())
            state.SkipWithError(doc.error().c_str());
        benchmark::DoNotOptimize(doc);
    });
}

BENCHMARK(BM_write)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_text)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_get_path)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
