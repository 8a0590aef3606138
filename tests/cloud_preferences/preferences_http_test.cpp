// The account preference commands' bodies against the stand-in, signed in through the case's own
// gnome-keyring.
#include "cloud/preferences/preferences.h"
#include "cloud_auth/session_support.h"
#include "json/text_reader.h"

#include <gtest/gtest.h>

using namespace tobrel::cloud;
using namespace tobrel::testing;
using nlohmann::json;

namespace {

using Account = SignedInAccount;

} // namespace

// Follows one account's row through a null value, a save at the size limit, refused arguments and
// a deleted row. The request counts depend on this order.
TEST(PreferencesHttp, WriteAndReadTheSignedInAccountsRow) {
    Account a;
    auto none = get_account_preferences(a.events, a.user.id);
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_TRUE(none->is_null()) << "null preferences read as null";
    // Six bytes before the text and two after it make 8192 in all, the largest size accepted.
    const std::string exact = "{\"k\":\"" + std::string(8192 - 8, 'x') + "\"}";
    ASSERT_TRUE(set_account_preferences(a.events, a.user.id, *tobrel::json::parse(exact)).ok());
    auto got = get_account_preferences(a.events, a.user.id);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*tobrel::json::to_text(*got), exact);
    auto patch = a.calls("/rest/v1/user_profiles");
    // The list holds the read, the write and the second read in that order, so index 1 is the
    // write. The size is asserted first because the lines below index into it.
    ASSERT_EQ(patch.size(), 3u);
    EXPECT_EQ(patch[1].at("method"), "PATCH");
    // `select=id` makes the reply list the rows that were changed, which is how a save that
    // matched none can be told apart.
    EXPECT_EQ(patch[1].at("path"), "/rest/v1/user_profiles?id=eq." + a.user.id + "&select=id");
    EXPECT_EQ(patch[1].at("body"), "{\"preferences\":" + exact + "}");

    const std::string over = "{\"k\":\"" + std::string(8192 - 7, 'x') + "\"}";
    EXPECT_EQ(set_account_preferences(a.events, a.user.id, *tobrel::json::parse(over)).error(),
              "Preferences are too large");
    // Both ids pass the format check, the second at its full length of 128, so it is the
    // comparison with the signed-in account that refuses them. One character more fails on the
    // format instead.
    for (const std::string other : {std::string("someone-else"), std::string(128, 'a')}) {
        EXPECT_EQ(get_account_preferences(a.events, other).error(), NOT_SIGNED_IN_ACCOUNT_MESSAGE);
        EXPECT_EQ(set_account_preferences(a.events, other, *tobrel::json::parse("{}")).error(),
                  NOT_SIGNED_IN_ACCOUNT_MESSAGE);
    }
    EXPECT_EQ(get_account_preferences(a.events, std::string(129, 'a')).error(), "Invalid user ID format");
    EXPECT_EQ(a.calls("/rest/v1/user_profiles").size(), 3u) << "refused arguments send nothing";

    // With the row gone, a read gives null just as for empty preferences, but a save fails: it
    // updates an existing row and does not create one.
    a.tenant.sql("delete from user_profiles where id = $1", json::array({a.user.id}));
    auto gone = get_account_preferences(a.events, a.user.id);
    ASSERT_TRUE(gone.ok());
    EXPECT_TRUE(gone->is_null());
    EXPECT_EQ(set_account_preferences(a.events, a.user.id, *tobrel::json::parse("{}")).error(),
              "No profile was updated");
}

TEST(PreferencesHttp, RefusalsAndUnreadableReplies) {
    Account a;
    // Each fault is set for one request, so it must be followed by the single call it is meant
    // for.
    const json rest = {{"path", "/rest/v1/user_profiles"}, {"count", 1}};
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 401}, {"body", "{}"}});
    EXPECT_EQ(get_account_preferences(a.events, a.user.id).error(),
              "Failed to read preferences (401 Unauthorized)");
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 401}, {"body", "{}"}});
    EXPECT_EQ(set_account_preferences(a.events, a.user.id, *tobrel::json::parse("{}")).error(),
              "Failed to save preferences (401 Unauthorized)");
    // A 200 status alone doesn't count as saved; the body must parse, and the next case shows that
    // it must also name a row.
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 200}, {"body", ""}});
    EXPECT_EQ(set_account_preferences(a.events, a.user.id, *tobrel::json::parse("{}")).error(),
              "Could not read the save response");
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 200}, {"body", "[]"}});
    EXPECT_EQ(set_account_preferences(a.events, a.user.id, *tobrel::json::parse("{}")).error(),
              "No profile was updated");
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 200}, {"body", "{\"preferences\":1}"}});
    EXPECT_EQ(get_account_preferences(a.events, a.user.id).error(),
              "Could not read the preferences response");
    // A reply that isn't a list is an error, but a list whose first entry isn't an object reads as
    // null preferences.
    a.tenant.add_fault(rest, {{"type", "reply"}, {"status", 200}, {"body", "[7]"}});
    EXPECT_TRUE(get_account_preferences(a.events, a.user.id)->is_null());
}
