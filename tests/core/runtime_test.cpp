#include "core/runtime.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>

namespace tobrel::runtime {
namespace {

// Pools are sized on first use from the processors this process may run on; the test limits
// itself to 2 before that, as on a small machine.
TEST(Runtime, WaitingTasksNeverHoldBackAQuickOneOnTwoCores) {
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1 % static_cast<int>(std::max(1u, std::thread::hardware_concurrency())), &two);
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);

    std::latch release(1);
    constexpr int waiting = 12; // far more than the processors: sync, migration, saves, ...
    std::atomic<int> started{0};
    for (int i = 0; i < waiting; ++i)
        spawn([&] {
            ++started;
            release.wait();
        });
    for (int i = 0; i < 4; ++i)
        spawn_blocking([&] { release.wait(); });

    std::promise<void> quick;
    spawn([&] { quick.set_value(); });
    EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    std::promise<void> quick_blocking;
    spawn_blocking([&] { quick_blocking.set_value(); });
    EXPECT_EQ(quick_blocking.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.count_down();
}

TEST(Runtime, AThrowingTaskDoesNotTakeDownItsPool) {
    spawn([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    spawn([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

} // namespace
} // namespace tobrel::runtime
