#include "core/runtime.h"

#include <sched.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>
#include <thread>

#include "core/log.h"

namespace tobrel::runtime {
namespace {

unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Command bodies are plain functions that wait inside their task (files, locks, the network), so
// a waiting body holds its thread. Both pools are therefore much wider than the processor count:
// a few slow commands (a sync, a migration, a large save) never hold back a quick one, also on a
// 2-core machine. Idle threads cost only reserved address space.
struct Pools {
    unsigned task_threads;
    asio::thread_pool tasks;
    asio::thread_pool blocking;
    std::atomic<unsigned> tasks_in_flight{0};
    explicit Pools(unsigned cpus)
        : task_threads(std::clamp(4 * cpus, 32u, 128u)), tasks(task_threads), blocking(64) {}
};

Pools& pools() {
    // Created once, by the first caller; never destroyed, so a task still running at exit does not
    // hold the process open (tasks are detached: nothing waits for them).
    static Pools* p = new Pools(available_processors());
    return *p;
}

void run_guarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        log::error("app_lib::runtime", std::string("task failed: ") + e.what());
    } catch (...) {
        log::error("app_lib::runtime", "task failed with an unknown exception");
    }
}

} // namespace

// A task that finds every pool thread taken gets a thread of its own: bodies may wait a long
// time (for instance for a data move that holds the store's writers), and a quick command such
// as the cancel of that move must not queue behind them.
void spawn(std::function<void()> fn) {
    Pools& p = pools();
    if (p.tasks_in_flight.fetch_add(1) >= p.task_threads) {
        p.tasks_in_flight.fetch_sub(1);
        std::thread([fn = std::move(fn)] { run_guarded(fn); }).detach();
        return;
    }
    asio::post(p.tasks, [&p, fn = std::move(fn)] {
        run_guarded(fn);
        p.tasks_in_flight.fetch_sub(1);
    });
}

void spawn_blocking(std::function<void()> fn) {
    asio::post(pools().blocking, [fn = std::move(fn)] { run_guarded(fn); });
}

} // namespace tobrel::runtime
