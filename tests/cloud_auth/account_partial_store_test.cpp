// A sign-in whose secret-store write fails part-way, against the tests' own secret service
// (which refuses the write of one item) and the stand-in's auth service.
#include "cloud/auth/account.h"
#include "cloud_auth/session_support.h"
#include "storage/data_area.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace storage = tobrel::storage;
using namespace tobrel::cloud;
using namespace tobrel::testing;

// Signs in one account, has the secret service refuse the write of user_email, then signs in a
// second account over the first. The second sign-in gets as far as storing its user id and then
// fails, and the read afterwards checks that nothing of the first account is left beside it. The
// refusal is armed between the two sign-ins because the first must store its items in full.
TEST(AccountPartialStore, ASignInFailingAtTheEmailLeavesNoItemOfTheAccountBefore) {
    SignedIn s;
    s.seen(s.user.password);
    StandInUser b = s.tenant.create_user("second@example.test");
    s.seen(b.access_token);
    s.seen(b.refresh_token);
    ASSERT_TRUE(sign_in(s.events, s.user.email, s.user.password).ok());
    auto a = read_stored_credentials();
    ASSERT_TRUE(a.ok() && a->refresh_token);
    s.seen(*a->access_token);
    s.seen(*a->refresh_token);

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus);
    GVariant* armed = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/com/tobrel/test", "com.tobrel.test.SecretServiceFaults", "Refuse",
        g_variant_new("(s)", "user_email"), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(armed);
    g_variant_unref(armed);
    g_object_unref(bus);

    auto r = sign_in(s.events, b.email, b.password);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("PLATFORM_KEYRING_UNAVAILABLE: Failed to store user email: ", 0), 0u)
        << r.error();
    auto after = read_stored_credentials();
    ASSERT_TRUE(after.ok()) << after.error();
    EXPECT_EQ(after->user_id, b.id);
    // Holds for a new token and for an absent one, since an empty optional differs from one with a
    // value; hence the check before the token is used below.
    EXPECT_NE(after->refresh_token, a->refresh_token);
    EXPECT_FALSE(after->user_email) << "nothing of the first account";
    EXPECT_FALSE(after->access_token);
    EXPECT_FALSE(after->expires_at);
    if (after->refresh_token)
        s.seen(*after->refresh_token);
    EXPECT_EQ(storage::current_user_id(), s.user.id) << "the current user stays";
    EXPECT_EQ(s.events.count(), 1u) << "only the first sign-in announced";
    std::size_t revokes = 0;
    // Each comparison adds 0 or 1, so a second local logout would make the count 2.
    for (const auto& e : s.tenant.requests())
        revokes += e.at("path") == "/auth/v1/logout?scope=local";
    EXPECT_EQ(revokes, 1u) << "the session that could not be stored is ended";
}
