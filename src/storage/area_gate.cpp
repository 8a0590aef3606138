/*
 * Counts the holds taken on data areas and lets a closer wait until that count is zero.
 * enter_area_gate adds a hold whose deleter takes it off again; close_area_gate raises the closed
 * flag first, so newly arriving threads queue while existing holds drain. One mutex guards count
 * and flag, and one condition variable wakes both kinds of waiter.
 */
#include "storage/area_gate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tobrel::storage {
namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    long holders = 0;
    bool closed = false;
};

Gate& gate() {
    static Gate* g = new Gate; // lives until exit: holds may be released by detached tasks
    return *g;
}

// Holds taken on this thread and not yet released (wherever they are released).
std::shared_ptr<std::atomic<long>> thread_holds() {
    thread_local auto holds = std::make_shared<std::atomic<long>>(0);
    return holds;
}

} // namespace

AreaGateHold enter_area_gate() {
    Gate& g = gate();
    auto mine = thread_holds();
    std::unique_lock lock(g.mutex);
    // If this thread's own hold kept holders at 1, waiting here would deadlock with the closer.
    if (mine->load() == 0)
        g.changed.wait(lock, [&] { return !g.closed; });
    ++g.holders;
    ++*mine;
    // The int only gives the deleter a pointer to own. The captured counter belongs to the taking
    // thread, so a release elsewhere still lowers the right one.
    return AreaGateHold(new int(0), [mine](const void* p) {
        delete static_cast<const int*>(p);
        Gate& g = gate();
        {
            std::lock_guard lock(g.mutex);
            --g.holders;
            --*mine;
        }
        g.changed.notify_all();
    });
}

ClosedAreaGate& ClosedAreaGate::operator=(ClosedAreaGate&& other) noexcept {
    if (this != &other) {
        reopen();
        closed_ = other.closed_;
        other.closed_ = false;
    }
    return *this;
}

void ClosedAreaGate::reopen() {
    if (!closed_)
        return;
    closed_ = false;
    Gate& g = gate();
    {
        std::lock_guard lock(g.mutex);
        g.closed = false;
    }
    g.changed.notify_all();
}

std::optional<ClosedAreaGate> close_area_gate(const std::function<bool()>& give_up) {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    g.closed = true;
    while (g.holders > 0) {
        g.changed.wait_for(lock, std::chrono::milliseconds(20));
        if (g.holders > 0 && give_up && give_up()) {
            g.closed = false;
            lock.unlock();
            g.changed.notify_all();
            return std::nullopt;
        }
    }
    ClosedAreaGate closed;
    closed.closed_ = true;
    return closed;
}

} // namespace tobrel::storage
