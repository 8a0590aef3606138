#pragma once
// Whether the cloud has been reachable lately: the process-wide count of consecutive failed cloud
// attempts and the online flag. The sync paths feed it after every attempt (a success clears it,
// the third failure in a row goes offline); the offline commands read and drive it. Nothing
// decides anything by the flag: it is only reported.
//
// Two independent atomics without a common lock, so a reader may see a count and a flag from
// different moments. Header-only, so every cloud module can feed it without linking this one.
#include <atomic>
#include <cstdint>

namespace tobrel::cloud::offline_queue {

inline constexpr std::uint64_t OFFLINE_FAILURE_THRESHOLD = 3;

class ConnectivityTracker {
public:
    // The count is cleared again after the flag is set, so a failure counted in between is dropped.
    void record_success() {
        failures_.store(0);
        online_.store(true);
        failures_.store(0);
    }
    // True when the failures in a row have reached the threshold (the application is offline);
    // every failure from the third on answers true and clears the flag again.
    bool record_failure() {
        const std::uint64_t count = failures_.fetch_add(1) + 1;
        if (count < OFFLINE_FAILURE_THRESHOLD)
            return false;
        online_.store(false);
        return true;
    }
    // Going online also clears the count; going offline leaves it.
    void set_online(bool online) {
        online_.store(online);
        if (online)
            failures_.store(0);
    }
    bool is_online() const { return online_.load(); }
    std::uint64_t failure_count() const { return failures_.load(); }

private:
    std::atomic<std::uint64_t> failures_{0};
    std::atomic<bool> online_{true};
};

inline ConnectivityTracker CONNECTIVITY_TRACKER;

} // namespace tobrel::cloud::offline_queue
