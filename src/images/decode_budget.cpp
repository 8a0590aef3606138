// The shared decode budget: how many decodes run at once and how many decoded pixel bytes are
// alive at once across the process.
//
// No thread waits while it holds decoded pixels itself. Whatever it would wait for (a turn held
// by a decode waiting for bytes, or bytes) could be waiting for those very pixels, so the rule
// keeps every wait pointed at threads that finish without waiting.
#include "images/decoders.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tobrel::images {

namespace {

struct Budget {
    std::mutex m;
    std::condition_variable cv;
    DecodeLoad now, peak;
    std::map<std::thread::id, std::uint64_t> held; // pixel bytes per thread that decoded them

    bool holds_pixels(std::thread::id t) const {
        auto it = held.find(t);
        return it != held.end() && it->second > 0;
    }
    void update_peak() {
        peak.bytes = std::max(peak.bytes, now.bytes);
        peak.running = std::max(peak.running, now.running);
    }
};

// Never destroyed: images released during exit still give their share back.
Budget& budget() {
    static Budget* b = new Budget;
    return *b;
}

thread_local int turn_depth = 0;

} // namespace

DecodeLoad take_decode_peak() {
    Budget& b = budget();
    std::lock_guard l(b.m);
    DecodeLoad p = b.peak;
    b.peak = b.now;
    return p;
}

namespace detail {

DecodeTurn::DecodeTurn() {
    if (turn_depth++ > 0)
        return;
    Budget& b = budget();
    std::unique_lock l(b.m);
    if (!b.holds_pixels(std::this_thread::get_id()))
        b.cv.wait(l, [&] { return b.now.running < MAX_CONCURRENT_DECODES; });
    ++b.now.running;
    b.update_peak();
}

DecodeTurn::~DecodeTurn() {
    if (--turn_depth > 0)
        return;
    Budget& b = budget();
    std::lock_guard l(b.m);
    --b.now.running;
    b.cv.notify_all();
}

std::shared_ptr<void> reserve_pixels(std::uint64_t bytes) {
    bytes = std::min(bytes, DECODE_SHARED_BUDGET);
    Budget& b = budget();
    const auto self = std::this_thread::get_id();
    {
        std::unique_lock l(b.m);
        if (!b.holds_pixels(self))
            b.cv.wait(l, [&] { return b.now.bytes + bytes <= DECODE_SHARED_BUDGET; });
        b.now.bytes += bytes;
        b.held[self] += bytes;
        b.update_peak();
    }
    return std::shared_ptr<void>(nullptr, [bytes, self](void*) {
        Budget& b = budget();
        std::lock_guard l(b.m);
        b.now.bytes -= bytes;
        if (auto it = b.held.find(self); it != b.held.end() && (it->second -= bytes) == 0)
            b.held.erase(it);
        b.cv.notify_all();
    });
}

} // namespace detail
} // namespace tobrel::images
