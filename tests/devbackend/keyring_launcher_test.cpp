// The keyring launcher gives each test run a real, unlocked secret service of its own.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

namespace {

// The entry with a null name marks the end of the attributes. The schema is static so that the
// returned pointer stays valid.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "org.tobrel.test.Launcher",
        SECRET_SCHEMA_NONE,
        {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &s;
}

} // namespace

TEST(KeyringLauncher, StoresAndReadsASecretInATemporaryHome) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    // Ties the test to the launcher: with an ordinary home folder this expectation fails.
    EXPECT_NE(std::string(home).find("tobrel-keyring."), std::string::npos);

    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "launcher test", "value-1",
                                           nullptr, &error, "account", "a", nullptr))
        << (error ? error->message : "");
    // Null can mean either an error or no match, so the message is printed only if error was set.
    // The schema and attribute must equal those used for storing.
    gchar* got = secret_password_lookup_sync(schema(), nullptr, &error, "account", "a", nullptr);
    ASSERT_NE(got, nullptr) << (error ? error->message : "");
    EXPECT_STREQ(got, "value-1");
    secret_password_free(got);
}
