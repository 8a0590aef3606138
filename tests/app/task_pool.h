/*
 * Runs queued functions on a fixed set of threads that share one queue and one stop flag, both
 * guarded by a single mutex. spawn adds a task and wakes one worker, while the destructor raises
 * the flag and wakes them all. Tasks start in queue order but may finish in another.
 */
#pragma once
// A small thread pool standing in for the shared runtime in dispatcher tests; joined on
// destruction after the queue has drained.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tobrel::testing {

class TaskPool {
public:
    explicit TaskPool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this] { run(); });
    }
    ~TaskPool() {
        {
            // Set under the mutex, so a worker between testing the condition and going to sleep
            // cannot miss the wake-up.
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& w : workers_)
            w.join();
    }
    void spawn(std::function<void()> fn) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
                // Stopping alone does not end a worker; the queue must be empty too, so pending
                // tasks still run.
                if (queue_.empty())
                    return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            // Called with the mutex released, so tasks can overlap and may call spawn themselves.
            fn();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    bool stop_ = false;
};

} // namespace tobrel::testing
