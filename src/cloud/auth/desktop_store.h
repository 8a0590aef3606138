#pragma once
// The signed-in session in the desktop's secret store (the freedesktop Secret Service): five
// items under the service "com.tobrel.desktop", one per field, found by the attributes
// `service` and `username` (the item name).
//
// Every access runs under one guard: on the store's own worker thread, which takes the work in
// the order it was asked for (so a clear asked after a store always runs after it, even when
// the store's caller stopped waiting), with a wait of at most KEYRING_TIMEOUT_SECS for each
// caller, and a breaker that refuses every later access at once after three time-outs in a row.
// A completed access closes the breaker again.
#include "core/result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::cloud {

inline constexpr const char* KEYRING_SERVICE = "com.tobrel.desktop";
inline constexpr int KEYRING_TIMEOUT_SECS = 5;
inline constexpr std::uint8_t KEYRING_BREAKER_THRESHOLD = 3;
inline constexpr std::string_view DESKTOP_STORE_LOG_TARGET = "app_lib::cloud::auth::desktop_store";
inline constexpr const char* KEYRING_ERROR_PREFIX = "PLATFORM_KEYRING_UNAVAILABLE: ";

// The session record. Each holder keeps its own copy.
struct StoredCredentials {
    std::string user_id;
    std::string access_token;
    std::string refresh_token;
    std::string expires_at; // RFC 3339 UTC
    std::string user_email; // empty when the service gave none
};

// What a read finds: each item's text, or absent when there is no such item.
struct PartialCredentials {
    std::optional<std::string> refresh_token;
    std::optional<std::string> user_id;
    std::optional<std::string> user_email;
    std::optional<std::string> access_token;
    std::optional<std::string> expires_at;
};

// All five items in one guarded access, so a read never pairs one session's token with
// another's expiry. A secret-store failure other than a missing item fails the whole read
// ("PLATFORM_KEYRING_UNAVAILABLE: Failed to read keyring: {}"): an unreadable store is never
// taken for a signed-out one.
Result<PartialCredentials> read_stored_credentials();
// Writes the five items in the order refresh_token, user_id, user_email, access_token,
// expires_at; an existing item's secret is replaced. Stops at the first item it cannot write.
Result<void> store_credentials_with_timeout(const StoredCredentials& credentials);
// Deletes the five items in the same order; a missing item counts as cleared.
Result<void> clear_credentials_with_timeout();

// The only form in which a token reaches a log: "len={}, parts={}".
std::string token_summary(std::string_view token);

// The breaker's count of time-outs in a row, and how many accesses the guard has handed to the
// worker since the process started (for tests).
std::uint8_t keyring_timeout_streak();
std::uint64_t keyring_accesses_started();

namespace detail {
struct Completion {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> panic; // set when the work ended with an exception (its text may be empty)
};
// The guard's part that does not depend on the work's result type: the breaker, the queue, the
// wait and their texts. start_guarded answers the breaker's refusal, or hands the job to the
// worker and answers nothing; wait_guarded answers the time-out or the panic, or nothing when the
// work completed.
std::optional<std::string> start_guarded(std::function<void()> job);
std::optional<std::string> wait_guarded(std::string_view operation,
                                        const std::shared_ptr<Completion>& completion,
                                        std::chrono::steady_clock::time_point deadline);
} // namespace detail

// One access under the guard, asked for now and waited for later, so the caller can do other
// work while the secret store answers. The limit counts from the asking; an access never waited
// for still runs, and leaves the breaker as it was.
template <typename T> class PendingKeyringAccess {
public:
    PendingKeyringAccess(std::string_view operation, std::function<Result<T>()> work)
        : operation_(operation),
          deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(KEYRING_TIMEOUT_SECS)) {
        refused_ =
            detail::start_guarded([completion = completion_, result = result_, work = std::move(work)] {
                std::optional<std::string> panic;
                std::optional<Result<T>> r;
                try {
                    r.emplace(work());
                } catch (const std::exception& e) {
                    panic = e.what();
                } catch (...) {
                    panic = "unknown error";
                }
                std::lock_guard lock(completion->m);
                *result = std::move(r);
                completion->panic = std::move(panic);
                completion->done = true;
                completion->cv.notify_all();
            });
    }
    // Once only.
    Result<T> wait() {
        if (refused_)
            return fail(std::move(*refused_));
        if (auto failed = detail::wait_guarded(operation_, completion_, deadline_))
            return fail(std::move(*failed));
        std::lock_guard lock(completion_->m);
        return std::move(**result_);
    }

private:
    std::string operation_;
    std::chrono::steady_clock::time_point deadline_;
    std::shared_ptr<detail::Completion> completion_ = std::make_shared<detail::Completion>();
    std::shared_ptr<std::optional<Result<T>>> result_ = std::make_shared<std::optional<Result<T>>>();
    std::optional<std::string> refused_;
};

// Runs `work` on the secret store's worker and answers its result, or the guard's failure text.
template <typename T>
Result<T> with_keyring_timeout(std::string_view operation, std::function<Result<T>()> work) {
    return PendingKeyringAccess<T>(operation, std::move(work)).wait();
}

// read_stored_credentials, asked for now and waited for later.
PendingKeyringAccess<PartialCredentials> begin_read_stored_credentials();

} // namespace tobrel::cloud
