// The guard's limit and a store that fails part-way, against the tests' own secret service
// (secret_service_standin.py, started per case by with-secret-service.sh), which delays or
// refuses the write of one item as a case asks.
#include "cloud/auth/desktop_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace tobrel::cloud;
using Clock = std::chrono::steady_clock;

namespace {

GVariant* faults(const char* method, GVariant* args) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_TRUE(bus) << (error ? error->message : "");
    if (!bus)
        return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/com/tobrel/test",
                                                  "com.tobrel.test.SecretServiceFaults", method, args,
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    EXPECT_TRUE(reply) << (error ? error->message : "");
    if (error)
        g_error_free(error);
    return reply;
}

// The next write of the item is answered `seconds` after this call reached the service.
void delay_item(const char* item, double seconds) {
    g_variant_unref(faults("Delay", g_variant_new("(sd)", item, seconds)));
}
void refuse_item(const char* item) {
    g_variant_unref(faults("Refuse", g_variant_new("(s)", item)));
}
guint32 delayed_answered() {
    GVariant* r = faults("Answered", nullptr);
    guint32 n = 0;
    g_variant_get(r, "(u)", &n);
    g_variant_unref(r);
    return n;
}

StoredCredentials record(const std::string& tag, const std::string& email = "a@example.test") {
    return {"user-" + tag, "h." + tag + ".s", "refresh-" + tag,
            "2030-01-0" + std::to_string(tag.size()) + "T00:00:00+00:00", email};
}

const std::string TIMED_OUT_STORE =
    "PLATFORM_KEYRING_UNAVAILABLE: Keyring store timed out after 5s. On Linux, "
    "ensure a secrets service (gnome-keyring, kwallet) is running.";

} // namespace

// The last item's write is held so that the whole store takes 5.1 s, then 4.9 s. The first
// times out (streak 1, and its late completion leaves the streak alone); the second succeeds
// and sets the streak back to 0.
TEST(SecretStoreLimit, AStoreOfFourPointNineSecondsSucceedsAndOneOfFivePointOneTimesOut) {
    ASSERT_TRUE(store_credentials_with_timeout(record("warm")).ok()); // bus, session and items exist
    struct Case {
        double seconds;
        const char* tag;
        bool succeeds;
    };
    guint32 answered = 0;
    for (const Case& c : {Case{5.1, "late", false}, Case{4.9, "in time", true}}) {
        delay_item("expires_at", c.seconds);
        const auto t0 = Clock::now();
        auto r = store_credentials_with_timeout(record(c.tag));
        const double took = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("a store held for %.1f s answered after %.3f s\n", c.seconds, took);
        if (c.succeeds) {
            EXPECT_TRUE(r.ok()) << r.error() << " after " << took << " s";
            EXPECT_GE(took, c.seconds - 0.05);
        } else {
            EXPECT_EQ(r.ok() ? std::string("stored") : r.error(), TIMED_OUT_STORE);
        }
        EXPECT_EQ(keyring_timeout_streak(), c.succeeds ? 0 : 1) << c.seconds;
        ++answered;
        for (int i = 0; i < 100 && delayed_answered() < answered; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(delayed_answered(), answered);
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the worker sees its answer
        EXPECT_EQ(keyring_timeout_streak(), c.succeeds ? 0 : 1)
            << "a late completion leaves the streak alone";
    }
    auto read = read_stored_credentials();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->refresh_token, "refresh-in time");
    EXPECT_EQ(read->expires_at, record("in time").expires_at);
}

TEST(SecretStorePartial, AStoreFailingAtTheEmailKeepsTheNewTokenAndIdAndThePreviousRest) {
    const StoredCredentials before = record("old"), after = record("newer", "b@example.test");
    ASSERT_TRUE(store_credentials_with_timeout(before).ok());
    refuse_item("user_email");
    auto r = store_credentials_with_timeout(after);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("PLATFORM_KEYRING_UNAVAILABLE: Failed to store user email: ", 0), 0u)
        << r.error();
    EXPECT_NE(r.error().find("Refused by the test's secret service"), std::string::npos) << r.error();
    auto read = read_stored_credentials();
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->refresh_token, after.refresh_token);
    EXPECT_EQ(read->user_id, after.user_id);
    EXPECT_EQ(read->user_email, before.user_email);
    EXPECT_EQ(read->access_token, before.access_token);
    EXPECT_EQ(read->expires_at, before.expires_at);
}
