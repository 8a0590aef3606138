#include "core/runtime.h"

#include <sched.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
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
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// Command bodies are plain functions that wait inside their task (files, locks, the network), so
// a waiting body holds its thread. Both pools are therefore much wider than the processor count:
// a few slow commands (a sync, a migration, a large save) never hold back a quick one, also on a
// 2-core machine. Idle threads cost only reserved address space.
struct Pools {
    asio::thread_pool tasks;
    asio::thread_pool blocking;
    explicit Pools(unsigned cpus) : tasks(std::clamp(4 * cpus, 32u, 128u)), blocking(64) {}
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

void spawn(std::function<void()> fn) {
    asio::post(pools().tasks, [fn = std::move(fn)] { run_guarded(fn); });
}

void spawn_blocking(std::function<void()> fn) {
    asio::post(pools().blocking, [fn = std::move(fn)] { run_guarded(fn); });
}

} // namespace tobrel::runtime
