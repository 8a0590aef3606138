#include "cloud/auth/desktop_store.h"

#include "core/log.h"

// The calls by object path (searches sent together, one GetSecrets for several items) are in the
// part of libsecret it marks as subject to change; they have kept their form since 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <array>
#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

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
    Worker() {
        std::thread([this] { loop(); }).detach();
    }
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

// The five items in one call while the service announced no change since the last read found
// them (their secrets by path), otherwise in at most two D-Bus round trips: the five
// searches by name sent at once on the service's connection (with the secrets of the items the
// last read found), then, unless the searches found those same items, one GetSecrets for every
// item found (locked ones unlocked first, as a lookup does). Five lookups would take two round
// trips each, one after the other; the secret service spends about a millisecond on each call.
// A name found twice answers its first unlocked item, as a lookup does; an item whose secret is
// not text reads as absent, as with a lookup. The store's description when a call fails.
struct Search {
    GVariant* reply = nullptr;
    GError* error = nullptr;
    bool done = false;
};

void on_search_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* search = static_cast<Search*>(data);
    search->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &search->error);
    search->done = true;
}

// The paths of the items the last read found (never their secrets): while the service announces
// no change, a read asks for their secrets alone. Only the store's worker reads it.
// Never destroyed, like the worker that uses it: a queued read may still run while the process
// exits, after the destructors of ordinary globals.
std::array<std::string, 5>& REMEMBERED_PATHS = *new std::array<std::string, 5>();

struct Secrets {
    GHashTable* table = nullptr;
    GError* error = nullptr;
    bool done = false;
};

void on_secrets_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* secrets = static_cast<Secrets*>(data);
    secrets->table =
        secret_service_get_secrets_for_dbus_paths_finish(SECRET_SERVICE(source), result, &secrets->error);
    secrets->done = true;
}

// The first path of an "ao" value, or empty.
std::string first_path(GVariant* paths) {
    std::string out;
    if (g_variant_n_children(paths) > 0) {
        const gchar* p = nullptr;
        g_variant_get_child(paths, 0, "&o", &p);
        out = p;
    }
    return out;
}

// Sends SearchItems for the service's item of that name.
void send_search(GDBusProxy* proxy, const char* name, Search& search) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", KEYRING_SERVICE);
    g_variant_builder_add(&attributes, "{ss}", "username", name);
    g_dbus_connection_call(g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy),
                           g_dbus_proxy_get_object_path(proxy), "org.freedesktop.Secret.Service",
                           "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_search_reply, &search);
}

// The worker's own main context: the replies of the calls it sends are dispatched there.
GMainContext* worker_context() {
    static GMainContext* context = g_main_context_new();
    return context;
}

template <typename Done> void wait_for_replies(const Done& done) {
    while (!done())
        g_main_context_iteration(worker_context(), TRUE);
}

// Set when the service announces that a collection or an item was created, deleted or changed,
// by any client (this process too): the next read asks for the items by name again. The
// announcements are dispatched on the worker's context while a read waits for its replies, in
// the order they came: one the service sent before its answer (gnome-keyring announces a change
// as it makes it) is seen before that answer is used. Only the worker touches these.
bool ITEMS_CHANGED = true;
GDBusConnection* WATCHED_CONNECTION = nullptr;

void on_store_announcement(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant*, gpointer) {
    ITEMS_CHANGED = true;
}

// Subscribes once per connection (from any sender: a stray announcement costs one full read).
void watch_store(GDBusConnection* connection) {
    if (connection == WATCHED_CONNECTION)
        return;
    for (const char* interface : {"org.freedesktop.Secret.Service", "org.freedesktop.Secret.Collection"})
        g_dbus_connection_signal_subscribe(connection, nullptr, interface, nullptr, nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_store_announcement, nullptr, nullptr);
    // Kept, so the pointer is never that of another connection later.
    WATCHED_CONNECTION = G_DBUS_CONNECTION(g_object_ref(connection));
    ITEMS_CHANGED = true;
}

// While nothing was announced since the last read found all five items: their secrets, in one
// call. An item gone or locked since is left out of the answer, and any announcement that came
// before it, answers nothing here; the full read follows.
std::optional<PartialCredentials> read_remembered_items(SecretService* service) {
    if (ITEMS_CHANGED || std::any_of(REMEMBERED_PATHS.begin(), REMEMBERED_PATHS.end(),
                                     [](const std::string& p) { return p.empty(); }))
        return std::nullopt;
    const gchar* wanted[std::size(ROWS) + 1] = {};
    for (std::size_t i = 0; i < std::size(ROWS); ++i)
        wanted[i] = REMEMBERED_PATHS[i].c_str();
    Secrets secrets;
    secret_service_get_secrets_for_dbus_paths(service, wanted, nullptr, on_secrets_reply, &secrets);
    wait_for_replies([&] { return secrets.done; });
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> table(secrets.table, g_hash_table_unref);
    if (secrets.error)
        g_error_free(secrets.error);
    if (ITEMS_CHANGED || !table)
        return std::nullopt;
    PartialCredentials out;
    std::optional<std::string>* fields[] = {&out.refresh_token, &out.user_id, &out.user_email,
                                            &out.access_token, &out.expires_at};
    for (std::size_t i = 0; i < std::size(ROWS); ++i) {
        auto* value =
            static_cast<SecretValue*>(g_hash_table_lookup(table.get(), REMEMBERED_PATHS[i].c_str()));
        const gchar* text = value ? secret_value_get_text(value) : nullptr;
        if (!text)
            return std::nullopt;
        *fields[i] = std::string(text);
    }
    return out;
}

Result<PartialCredentials> read_items_by_name(SecretService* service);

Result<PartialCredentials> read_items() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service)
        return fail(take_message(error));
    std::unique_ptr<SecretService, decltype(&g_object_unref)> service_ref(service, g_object_unref);

    g_main_context_push_thread_default(worker_context());
    struct Pop {
        ~Pop() { g_main_context_pop_thread_default(worker_context()); }
    } pop;
    watch_store(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)));
    if (auto remembered = read_remembered_items(service))
        return std::move(*remembered);
    // Announcements from here on are of changes this read may not see.
    ITEMS_CHANGED = false;
    auto out = read_items_by_name(service);
    if (!out)
        ITEMS_CHANGED = true;
    return out;
}

Result<PartialCredentials> read_items_by_name(SecretService* service) {
    GError* error = nullptr;
    GDBusProxy* proxy = G_DBUS_PROXY(service);
    Search searches[std::size(ROWS)];
    for (std::size_t i = 0; i < std::size(ROWS); ++i)
        send_search(proxy, ROWS[i].name, searches[i]);
    // Sent after the searches, so the service answers both from the same state.
    std::vector<const gchar*> remembered;
    for (const auto& p : REMEMBERED_PATHS)
        if (!p.empty())
            remembered.push_back(p.c_str());
    Secrets early;
    early.done = remembered.empty();
    if (!remembered.empty()) {
        remembered.push_back(nullptr);
        secret_service_get_secrets_for_dbus_paths(service, remembered.data(), nullptr, on_secrets_reply,
                                                  &early);
    }
    const auto all_done = [&] {
        return early.done &&
               std::all_of(std::begin(searches), std::end(searches), [](const Search& s) { return s.done; });
    };
    wait_for_replies(all_done);

    std::string failure;
    std::string paths[std::size(ROWS)];
    std::vector<std::size_t> locked_rows;
    std::vector<std::string> locked_paths;
    for (std::size_t i = 0; i < std::size(ROWS); ++i) {
        Search& search = searches[i];
        if (!search.reply) {
            if (failure.empty())
                failure = take_message(search.error);
            else if (search.error)
                g_error_free(search.error);
            continue;
        }
        GVariant* unlocked = g_variant_get_child_value(search.reply, 0);
        GVariant* locked = g_variant_get_child_value(search.reply, 1);
        paths[i] = first_path(unlocked);
        if (paths[i].empty() && g_variant_n_children(locked) > 0) {
            locked_rows.push_back(i);
            locked_paths.push_back(first_path(locked));
        }
        g_variant_unref(unlocked);
        g_variant_unref(locked);
        g_variant_unref(search.reply);
    }
    std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)> early_table(early.table, g_hash_table_unref);
    if (early.error)
        g_error_free(early.error); // an item gone since: the searches tell, and its secret is asked again
    if (!failure.empty())
        return fail(std::move(failure));

    if (!locked_paths.empty()) {
        std::vector<const gchar*> wanted;
        wanted.reserve(locked_paths.size() + 1);
        for (const auto& p : locked_paths)
            wanted.push_back(p.c_str());
        wanted.push_back(nullptr);
        gchar** now_unlocked = nullptr;
        if (secret_service_unlock_dbus_paths_sync(service, wanted.data(), nullptr, &now_unlocked, &error) <
                0 ||
            error)
            return fail(take_message(error));
        for (gchar** p = now_unlocked; p && *p; ++p)
            for (std::size_t k = 0; k < locked_paths.size(); ++k)
                if (locked_paths[k] == *p)
                    paths[locked_rows[k]] = *p;
        g_strfreev(now_unlocked);
    }

    PartialCredentials out;
    std::optional<std::string>* fields[] = {&out.refresh_token, &out.user_id, &out.user_email,
                                            &out.access_token, &out.expires_at};
    std::vector<const gchar*> wanted;
    for (const auto& p : paths)
        if (!p.empty())
            wanted.push_back(p.c_str());
    const bool same_items = std::equal(std::begin(paths), std::end(paths), std::begin(REMEMBERED_PATHS));
    for (std::size_t i = 0; i < std::size(ROWS); ++i)
        REMEMBERED_PATHS[i] = paths[i];
    if (wanted.empty())
        return out;
    GHashTable* secrets = nullptr;
    if (same_items && locked_paths.empty() && early_table) {
        secrets = early_table.release();
    } else {
        wanted.push_back(nullptr);
        secrets = secret_service_get_secrets_for_dbus_paths_sync(service, wanted.data(), nullptr, &error);
        if (!secrets) {
            for (auto& p : REMEMBERED_PATHS)
                p.clear();
            return fail(take_message(error));
        }
    }
    for (std::size_t i = 0; i < std::size(ROWS); ++i) {
        if (paths[i].empty())
            continue;
        auto* value = static_cast<SecretValue*>(g_hash_table_lookup(secrets, paths[i].c_str()));
        if (const gchar* text = value ? secret_value_get_text(value) : nullptr)
            *fields[i] = std::string(text);
    }
    g_hash_table_unref(secrets);
    return out;
}

Result<void> write_item(SecretService* service, const Row& row, const std::string& text) {
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", KEYRING_SERVICE, "username", row.name, nullptr);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        service, schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, &error);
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
        if (!secret_service_store_sync(service, schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value, nullptr, &error))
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

std::uint8_t keyring_timeout_streak() {
    return KEYRING_TIMEOUT_STREAK.load();
}
std::uint64_t keyring_accesses_started() {
    return ACCESSES_STARTED.load();
}

namespace detail {

std::optional<std::string> start_guarded(std::function<void()> job) {
    if (KEYRING_TIMEOUT_STREAK.load() >= KEYRING_BREAKER_THRESHOLD)
        return std::string(KEYRING_ERROR_PREFIX) +
               "Keyring circuit breaker open — too many consecutive timeouts. Restart the app to retry.";
    ACCESSES_STARTED.fetch_add(1);
    Worker::get().push(std::move(job));
    return std::nullopt;
}

std::optional<std::string> wait_guarded(std::string_view operation,
                                        const std::shared_ptr<Completion>& completion,
                                        std::chrono::steady_clock::time_point deadline) {
    const std::string op(operation);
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
        log::warn(DESKTOP_STORE_LOG_TARGET, "Keyring circuit breaker tripped after " +
                                                std::to_string(streak) +
                                                " consecutive timeouts — subsequent operations will fail "
                                                "immediately until a success resets it");
    log::error(DESKTOP_STORE_LOG_TARGET, "Keyring " + op + " timed out after " +
                                             std::to_string(KEYRING_TIMEOUT_SECS) +
                                             "s — secrets service may be unavailable");
    return std::string(KEYRING_ERROR_PREFIX) + "Keyring " + op + " timed out after " +
           std::to_string(KEYRING_TIMEOUT_SECS) +
           "s. On Linux, ensure a secrets service (gnome-keyring, kwallet) is running.";
}

} // namespace detail

PendingKeyringAccess<PartialCredentials> begin_read_stored_credentials() {
    return PendingKeyringAccess<PartialCredentials>("read", []() -> Result<PartialCredentials> {
        auto items = read_items();
        if (!items)
            return fail(std::string(KEYRING_ERROR_PREFIX) + "Failed to read keyring: " + items.error());
        return items;
    });
}

Result<PartialCredentials> read_stored_credentials() {
    return begin_read_stored_credentials().wait();
}

Result<void> store_credentials_with_timeout(const StoredCredentials& credentials) {
    log::debug(DESKTOP_STORE_LOG_TARGET, "store_credentials_with_timeout: starting (timeout=" +
                                             std::to_string(KEYRING_TIMEOUT_SECS) + "s)");
    return with_keyring_timeout<void>("store", [record = credentials]() -> Result<void> {
        GError* error = nullptr;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (!service)
            return fail(std::string(KEYRING_ERROR_PREFIX) +
                        "Failed to access keyring: " + take_message(error));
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
        log::debug(DESKTOP_STORE_LOG_TARGET,
                   "Credential format: access_token=" + token_summary(record.access_token) +
                       ", refresh_token=" + token_summary(record.refresh_token));
        return out;
    });
}

Result<void> clear_credentials_with_timeout() {
    return with_keyring_timeout<void>("clear", []() -> Result<void> {
        for (const Row& row : ROWS) {
            GError* error = nullptr;
            const gboolean removed = secret_password_clear_sync(
                schema(), nullptr, &error, "service", KEYRING_SERVICE, "username", row.name, nullptr);
            if (error)
                log::warn(DESKTOP_STORE_LOG_TARGET, std::string("Unexpected error clearing credential ") +
                                                        row.name + ": " + take_message(error));
            else if (!removed)
                log::debug(DESKTOP_STORE_LOG_TARGET,
                           std::string("Credential ") + row.name + " not found (already cleared)");
        }
        log::info(DESKTOP_STORE_LOG_TARGET, "Cleared all credentials from keychain");
        return {};
    });
}

} // namespace tobrel::cloud
