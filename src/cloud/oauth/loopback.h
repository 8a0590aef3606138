#pragma once
// The one-shot loopback listener a browser sign-in is called back on, and the cancel signal of
// that sign-in. The listener is bound to 127.0.0.1 only, serves at most 16 requests and 64 busy
// replies at once, and closes with every connection as soon as the wait is decided.
#include "cloud/oauth/callback.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tobrel::cloud {

inline constexpr std::size_t CALLBACK_HANDLERS_MAX = 16;
inline constexpr std::size_t CALLBACK_BUSY_MAX = 64;

// One sign-in's cancel flag: false until set, then true for good. The waiting sign-in watches
// it; the command that cancels only sets it.
class CancelSignal {
public:
    void set();
    bool requested() const;
    // `wake` runs once, on the setting thread (or at once when already set); never after unwatch.
    void watch(std::function<void()> wake);
    void unwatch();

private:
    mutable std::mutex m_;
    bool value_ = false;
    std::function<void()> wake_;
};

struct LoopbackLimits {
    std::chrono::milliseconds head = std::chrono::seconds(10);        // reading one request head
    std::chrono::milliseconds drain = std::chrono::milliseconds(500); // after a refused request
    std::chrono::milliseconds busy = std::chrono::seconds(1);         // a whole busy reply
    std::chrono::milliseconds busy_drain = std::chrono::milliseconds(250);
    std::chrono::milliseconds accept_pause = std::chrono::milliseconds(50);
};

class LoopbackListener {
public:
    // Bound to 127.0.0.1 on a port the system picks; "Failed to start the local sign-in
    // listener: {}" when that fails.
    static Result<std::unique_ptr<LoopbackListener>> bind();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const;
    std::string address() const;

    enum class End { Callback, Cancelled, TimedOut };
    struct Outcome {
        End end = End::TimedOut;
        std::optional<OAuthCallback> callback;
    };
    // Serves on the calling thread until a request yields a callback, `cancel` is set, or the
    // deadline passes; then the listener and every connection are closed. Once only.
    Outcome serve(const std::string& expected_state, std::chrono::steady_clock::time_point deadline,
                  CancelSignal* cancel, const LoopbackLimits& limits = {});

    struct Impl;

private:
    explicit LoopbackListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace tobrel::cloud
