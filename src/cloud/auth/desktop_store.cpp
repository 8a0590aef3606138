#include "cloud/auth/desktop_store.h"

#include "core/log.h"

#include <libsecret/secret.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

namespace tobrel::cloud {
namespace {

std::atomic<std::uint8_t> KEYRING_TIMEOUT_STREAK{0};
std::atomic<std::uint64_t> ACCESSES_STARTED{0};

// The store's one worker: blocking D-Bus round trips never hold a pool thread, and the work is
// done strictly in the order it was asked for.
class Worker {
public:
    static Worker& get() {
        static Worker* w = new Worker(); // lives until exit; a stuck call must not block exit
        return *w;
    }
    void push(std::function<void()> job) {
        std::lock_guard lock(m_);
        jobs_.push_back(std::move(job));
        cv_.notify_one();
    }

private:
    Worker() { std::thread([this] { loop(); }).detach(); }
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_);
                cv_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
};

const SecretSchema* schema() {
    // Items are matched by the two attributes alone, so items another client wrote without the
    // schema name are found (and replaced) too.
    static const SecretSchema s = {"com.tobrel.desktop.Session",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &s;
}

struct Row {
    const char* name;
    const char* label;
    std::string StoredCredentials::*field;
};
constexpr Row ROWS[] = {
    {"refresh_token", "refresh token", &StoredCredentials::refresh_token},
    {"user_id", "user ID", &StoredCredentials::user_id},
    {"user_email", "user email", &StoredCredentials::user_email},
    {"access_token", "access token", &StoredCredentials::access_token},
    {"expires_at", "expiration", &StoredCredentials::expires_at},
};

std::string take_message(GError* error) {
    std::string m = error && error->message ? error->message : "unknown error";
    if (error)
        g_error_free(error);
    return m;
}

// An item's text; absent when there is none; the store's description when it fails.
Result<std::optional<std::string>> read_item(const char* name) {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", KEYRING_SERVICE, "username",
                                               name, nullptr);
    if (error)
        return fail(take_message(error));
    if (!value)
        return std::optional<std::string>{};
    std::string text(value);
    secret_password_free(value);
    return std::optional<std::string>(std::move(text));
}

Result<void> write_item(SecretService* service, const Row& row, const std::string& text) {
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", KEYRING_SERVICE, "username", row.name, nullptr);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, schema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                              nullptr, &error);
    if (error) {
        g_hash_table_unref(attributes);
        return fail(std::string(KEYRING_ERROR_PREFIX) + "Failed to access keyring: " + take_message(error));
    }
    SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    Result<void> out;
    if (items) {
        for (GList* i = items; i && out.ok(); i = i->next) {
            if (!secret_item_set_secret_sync(SECRET_ITEM(i->data), value, nullptr, &error))
                out = fail(std::string(KEYRING_ERROR_PREFIX) + "Failed to store " + row.label + ": " +
                           take_message(error));
        }
        g_list_free_full(items, g_object_unref);
    } else {
        const std::string label = std::string("keyring:") + row.name + "@" + KEYRING_SERVICE;
        if (!secret_service_store_sync(service, schema(), attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                       nullptr, &error))
            out = fail(std::string(KEYRING_ERROR_PREFIX) + "Failed to store " + row.label + ": " +
                       take_message(error));
    }
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    return out;
}

} // namespace

std::string token_summary(std::string_view token) {
    std::size_t parts = 1;
    for (const char c : token)
        parts += c == '.';
    return "len=" + std::to_string(token.size()) + ", parts=" + std::to_string(parts);
}

std::uint8_t keyring_timeout_streak() { return KEYRING_TIMEOUT_STREAK.load(); }
std::uint64_t keyring_accesses_started() { return ACCESSES_STARTED.load(); }

namespace detail {

std::optional<std::string> run_guarded(std::string_view operation, const std::shared_ptr<Completion>& completion,
                                       std::function<void()> job) {
    const std::string op(operation);
    if (KEYRING_TIMEOUT_STREAK.load() >= KEYRING_BREAKER_THRESHOLD)
        return std::string(KEYRING_ERROR_PREFIX) +
               "Keyring circuit breaker open — too many consecutive timeouts. Restart the app to retry.";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(KEYRING_TIMEOUT_SECS);
    ACCESSES_STARTED.fetch_add(1);
    Worker::get().push(std::move(job));
    std::unique_lock lock(completion->m);
    // The result is looked at before the deadline at every wake-up, so one ready at the
    // deadline is taken.
    const bool done = completion->cv.wait_until(lock, deadline, [&] { return completion->done; });
    if (done) {
        // A worker that ended without a result leaves the streak as it was.
        if (completion->panic) {
            log::error(DESKTOP_STORE_LOG_TARGET, "Keyring " + op + " task panicked: " + *completion->panic);
            return std::string(KEYRING_ERROR_PREFIX) + "Keyring " + op + " panicked: " + *completion->panic;
        }
        KEYRING_TIMEOUT_STREAK.store(0, std::memory_order_release);
        return std::nullopt;
    }
    const unsigned streak = KEYRING_TIMEOUT_STREAK.fetch_add(1) + 1u;
    if (streak >= KEYRING_BREAKER_THRESHOLD)
        log::warn(DESKTOP_STORE_LOG_TARGET,
                  "Keyring circuit breaker tripped after " + std::to_string(streak) +
                      " consecutive timeouts — subsequent operations will fail immediately until a success resets it");
    log::error(DESKTOP_STORE_LOG_TARGET, "Keyring " + op + " timed out after " + std::to_string(KEYRING_TIMEOUT_SECS) +
                                             "s — secrets service may be unavailable");
    return std::string(KEYRING_ERROR_PREFIX) + "Keyring " + op + " timed out after " +
           std::to_string(KEYRING_TIMEOUT_SECS) +
           "s. On Linux, ensure a secrets service (gnome-keyring, kwallet) is running.";
}

} // namespace detail

Result<PartialCredentials> read_stored_credentials() {
    return with_keyring_timeout<PartialCredentials>("read", []() -> Result<PartialCredentials> {
        PartialCredentials out;
        std::optional<std::string>* fields[] = {&out.refresh_token, &out.user_id, &out.user_email, &out.access_token,
                                                &out.expires_at};
        const char* names[] = {"refresh_token", "user_id", "user_email", "access_token", "expires_at"};
        for (std::size_t i = 0; i < 5; ++i) {
            auto item = read_item(names[i]);
            if (!item)
                return fail(std::string(KEYRING_ERROR_PREFIX) + "Failed to read keyring: " + item.error());
            *fields[i] = std::move(*item);
        }
        return out;
    });
}

Result<void> store_credentials_with_timeout(const StoredCredentials& credentials) {
    log::debug(DESKTOP_STORE_LOG_TARGET,
               "store_credentials_with_timeout: starting (timeout=" + std::to_string(KEYRING_TIMEOUT_SECS) + "s)");
    return with_keyring_timeout<void>("store", [record = credentials]() -> Result<void> {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!service)
            return fail(std::string(KEYRING_ERROR_PREFIX) + "Failed to access keyring: " + take_message(error));
        Result<void> out;
        for (const Row& row : ROWS) {
            log::debug(DESKTOP_STORE_LOG_TARGET, std::string("Storing ") + row.label + " in keyring...");
            out = write_item(service, row, record.*row.field);
            if (!out)
                break;
            log::debug(DESKTOP_STORE_LOG_TARGET, std::string("Stored ") + row.label + " successfully");
        }
        g_object_unref(service);
        if (!out)
            return out;
        log::info(DESKTOP_STORE_LOG_TARGET, "Stored credentials for user " + record.user_id);
        log::debug(DESKTOP_STORE_LOG_TARGET, "Credential format: access_token=" + token_summary(record.access_token) +
                                                 ", refresh_token=" + token_summary(record.refresh_token));
        return out;
    });
}

Result<void> clear_credentials_with_timeout() {
    return with_keyring_timeout<void>("clear", []() -> Result<void> {
        for (const Row& row : ROWS) {
            GError* error = nullptr;
            const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", KEYRING_SERVICE,
                                                                "username", row.name, nullptr);
            if (error)
                log::warn(DESKTOP_STORE_LOG_TARGET,
                          std::string("Unexpected error clearing credential ") + row.name + ": " + take_message(error));
            else if (!removed)
                log::debug(DESKTOP_STORE_LOG_TARGET,
                           std::string("Credential ") + row.name + " not found (already cleared)");
        }
        log::info(DESKTOP_STORE_LOG_TARGET, "Cleared all credentials from keychain");
        return {};
    });
}

} // namespace tobrel::cloud
