// The sharing readers on hostile replies, the page's forms, the e-mail rule and the
// share base address, without a server.
#include "cloud/client/frontend_url.h"
#include "cloud/sharing/records.h"
#include "core/email.h"
#include "core/utf8.h"
#include "support/env_var.h"
#include "support/read_table.h"
#include "json/json.h"

#include <gtest/gtest.h>

using namespace tobrel;
using namespace tobrel::cloud;

using tobrel::testing::run_table;
using tobrel::testing::written;

// Feeds fixed texts to the readers of sharing replies and checks which are accepted and what is
// written out again, then does the same for e-mail addresses and the share base address. run_table
// takes a label, an input and whether reading it must succeed. The list, link and envelope readers
// fail as a whole on a missing member, a wrong type, a duplicate key or trailing text, while
// parse_board_share and edge_error_message put defaults in their place. The last test works
// through an environment variable, which is process-wide.
TEST(SharingRecords, SharedWithMeRowsAreReadStrictly) {
    const std::string good = R"({"id":"s1","board_id":"b1","access_level":"view","created_at":"t"})";
    // The row with no boards member passes, so the join may be absent, but a join that is there
    // must name its owner. A single unreadable row fails the list rather than being skipped.
    run_table<std::vector<SharedWithMeRow>>({
        {"plain row with white space around", " \n[" + good + "]\t", true},
        {"empty", "[]", true},
        {"duplicate key", R"([{"id":"s1","id":"s2","board_id":"b1","access_level":"view","created_at":"t"}])",
         false},
        {"camelCase is not a spelling here",
         R"([{"id":"s1","boardId":"b1","access_level":"view","created_at":"t"}])", false},
        {"null where required", R"([{"id":"s1","board_id":"b1","access_level":null,"created_at":"t"}])",
         false},
        {"a number for a text", R"([{"id":"s1","board_id":"b1","access_level":3,"created_at":"t"}])", false},
        {"one bad row fails the list", "[" + good + ",{\"id\":\"x\"}]", false},
        {"board join missing its owner",
         R"([{"id":"s","board_id":"b","access_level":"v","created_at":"t","boards":{"name":"n"}}])", false},
        {"HTML", "<html>oops</html>", false},
        {"trailing text", "[" + good + "] x", false},
        {"an object, not a list", good, false},
        {"null", "null", false},
        {"nothing", "", false},
    });
}

TEST(SharingRecords, SharedWithMeItemsTakeOwnerFallbacksAndDropBoardlessRows) {
    // Row 1 has no profile, so the owner's e-mail falls back to the user id u1. Row 5 has empty
    // texts, which are kept: only null or a missing profile leads to the fallback. Row 3 mixes
    // both, with the name Dee and the e-mail u3. Rows 2 and 6, with boards null or absent, are
    // dropped, and the rest keep their order.
    auto rows = json::from_text<std::vector<SharedWithMeRow>>(R"([
      {"id":"1","board_id":"b1","access_level":"edit","created_at":"t1","boards":{"name":"One","user_id":"u1","user_profiles":null}},
      {"id":"2","board_id":"b2","access_level":"view","created_at":"t2","boards":null},
      {"id":"3","board_id":"b3","access_level":"view","created_at":"t3","boards":{"name":"Three","user_id":"u3","user_profiles":{"display_name":"Dee","email":null}}},
      {"id":"4","board_id":"b4","access_level":"x","created_at":"t4","boards":{"name":"Four","user_id":"u4","user_profiles":{"display_name":null,"email":"e@x"}},"extra":1},
      {"id":"5","board_id":"b5","access_level":"view","created_at":"t5","boards":{"name":"","user_id":"u5","user_profiles":{"display_name":"","email":""}}},
      {"id":"6","board_id":"b1","access_level":"view","created_at":"t6"}])");
    ASSERT_TRUE(rows.ok()) << rows.error();
    EXPECT_EQ(
        written(shared_with_me_items(std::move(*rows))),
        R"([{"boardId":"b1","boardName":"One","ownerName":null,"ownerEmail":"u1","accessLevel":"edit","sharedAt":"t1"},)"
        R"({"boardId":"b3","boardName":"Three","ownerName":"Dee","ownerEmail":"u3","accessLevel":"view","sharedAt":"t3"},)"
        R"({"boardId":"b4","boardName":"Four","ownerName":null,"ownerEmail":"e@x","accessLevel":"x","sharedAt":"t4"},)"
        R"({"boardId":"b5","boardName":"","ownerName":"","ownerEmail":"","accessLevel":"view","sharedAt":"t5"}])");
}

TEST(SharingRecords, ShareLinkRowsAreReadStrictlyAndNeverCarryTheHash) {
    const std::string base =
        R"("id":"l1","board_id":"b1","token":"tk","access_level":"view","expires_at":"e",)"
        R"("created_by":"u1","created_at":"c")";
    // Either spelling of a name is read, but use_count next to useCount counts as the same member
    // given twice. Counts must be written as plain integers: 3.0 and 1e2 are refused although
    // their values are whole.
    run_table<std::vector<ShareLinkDetails>>({
        {"snake_case row", "[{" + base + R"(,"has_password":true,"max_uses":2,"use_count":1})" + "]", true},
        {"camelCase row",
         R"([{"id":"l","boardId":"b","token":"t","accessLevel":"v","expiresAt":"e","hasPassword":false,"useCount":0,"createdBy":"u","createdAt":"c"}])",
         true},
        {"both spellings", "[{" + base + R"(,"has_password":true,"use_count":1,"useCount":1})" + "]", false},
        {"duplicate key", "[{" + base + R"(,"has_password":true,"use_count":1,"use_count":2})" + "]", false},
        {"3.0 as a count", "[{" + base + R"(,"has_password":true,"use_count":3.0})" + "]", false},
        {"1e2 as a count", "[{" + base + R"(,"has_password":true,"use_count":1e2})" + "]", false},
        {"null use count", "[{" + base + R"(,"has_password":true,"use_count":null})" + "]", false},
        {"no use count", "[{" + base + R"(,"has_password":true})" + "]", false},
        {"null expiry",
         R"([{"id":"l","board_id":"b","token":"t","access_level":"v","expires_at":null,"has_password":true,"use_count":0,"created_by":"u","created_at":"c"}])",
         false},
        {"trailing text", "[{" + base + R"(,"has_password":true,"use_count":1})" + "]]", false},
        {"an object", "{}", false},
    });
    // The hash is reduced to whether it is there: text gives hasPassword true, null gives false.
    // Both rows leave max_uses out, which is written as null.
    auto links =
        read_share_link_rows_with_hash("[{" + base + R"(,"password_hash":"$2a$10$abc","use_count":1},{)" +
                                       base + R"(,"password_hash":null,"use_count":0}])");
    ASSERT_TRUE(links.ok()) << links.error();
    const std::string text = written(*links);
    EXPECT_EQ(text.find("$2a$"), std::string::npos);
    EXPECT_EQ(
        text,
        R"([{"id":"l1","boardId":"b1","token":"tk","accessLevel":"view","expiresAt":"e","hasPassword":true,)"
        R"("maxUses":null,"useCount":1,"createdBy":"u1","createdAt":"c"},{"id":"l1","boardId":"b1","token":"tk",)"
        R"("accessLevel":"view","expiresAt":"e","hasPassword":false,"maxUses":null,"useCount":0,"createdBy":"u1",)"
        R"("createdAt":"c"}])");
}

TEST(SharingRecords, CreatedShareLinkReplies) {
    // created_at is in snake case here while the second row adds accessLevel and expiresAt. That
    // row passes, so the spelling is settled member by member and not for the whole reply.
    const std::string fields = R"("id":"l","token":"t","url":"https://x/shared/t","created_at":"c")";
    run_table<CreateShareLinkResponse>({
        {"snake_case", "{" + fields + R"(,"access_level":"view","expires_at":"e","max_uses":2})", true},
        {"no max uses", "{" + fields + R"(,"accessLevel":"view","expiresAt":"e"})", true},
        {"no url", R"({"id":"l","token":"t","access_level":"view","expires_at":"e","created_at":"c"})",
         false},
        {"both spellings", "{" + fields + R"(,"access_level":"view","expires_at":"e","expiresAt":"e"})",
         false},
        {"3.0 as max uses", "{" + fields + R"(,"access_level":"view","expires_at":"e","max_uses":3.0})",
         false},
        {"trailing text", "{" + fields + R"(,"access_level":"view","expires_at":"e"} {})", false},
        {"HTML", "<!doctype html>", false},
    });
    auto r = json::from_text<CreateShareLinkResponse>("{" + fields +
                                                      R"(,"access_level":"edit","expires_at":"e"})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(written(*r),
              R"({"id":"l","token":"t","url":"https://x/shared/t","accessLevel":"edit","expiresAt":"e",)"
              R"("maxUses":null,"createdAt":"c"})");
}

TEST(SharingRecords, EnvelopesAndEdgeErrors) {
    // Success false with a message reads well, because the table is about form and not about the
    // result it reports. success has to be a JSON boolean, and unknown members are passed over.
    run_table<EdgeBoardShareResponse>({
        {"success false with a message", R"({"success":false,"message":"no"})", true},
        {"extra member", R"({"success":true,"data":[],"more":1})", true},
        {"no success", R"({"data":[]})", false},
        {"success as text", R"({"success":"true"})", false},
        {"message as number", R"({"success":true,"message":5})", false},
        {"duplicate success", R"({"success":true,"success":false})", false},
        {"empty", "", false},
        {"HTML", "<html></html>", false},
        {"trailing text", R"({"success":true} x)", false},
    });
    // The server's text is used only when the whole body reads: a code of 5 or text after the
    // object gives the fallback even though error itself is a string. An empty error is still an
    // answer and is returned empty.
    const struct {
        const char* body;
        const char* expected;
    } errors[] = {
        {R"({"error":"Only the owner","code":"forbidden"})", "Only the owner"},
        {" \n{\"error\":\"spaced\"}\n ", "spaced"},
        {R"({"error":""})", ""},
        {R"({"error":"x","code":null})", "x"},
        {R"({"message":"no error member"})", "fallback"},
        {R"({"error":{"nested":1}})", "fallback"},
        {R"({"error":"x","code":5})", "fallback"},
        {R"({"error":"x"} more)", "fallback"},
        {R"({"error":"x","error":"y"})", "fallback"},
        {"", "fallback"},
        {"<html><body>502</body></html>", "fallback"},
    };
    for (const auto& e : errors)
        EXPECT_EQ(edge_error_message(e.body, "fallback"), e.expected) << e.body;
}

// A share is read whatever its JSON looks like. A missing or unusable member becomes an empty
// text, except for null as the name and view as the access level. In the second case id 5 becomes
// empty and a null level becomes view, while the empty level in the third is kept as it stands.
TEST(SharingRecords, BoardSharesNeverFailToRead) {
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {R"({"id":"s","board_id":"b","shared_with_id":"u","shared_with_email":"e@x","shared_with_name":null,"access_level":"edit","created_at":"c","extra":1})",
         R"({"id":"s","boardId":"b","sharedWithId":"u","sharedWithEmail":"e@x","sharedWithName":null,"accessLevel":"edit","createdAt":"c"})"},
        {R"({"id":5,"access_level":null,"shared_with_name":"N"})",
         R"({"id":"","boardId":"","sharedWithId":"","sharedWithEmail":"","sharedWithName":"N","accessLevel":"view","createdAt":""})"},
        {R"({"access_level":""})",
         R"({"id":"","boardId":"","sharedWithId":"","sharedWithEmail":"","sharedWithName":null,"accessLevel":"","createdAt":""})"},
        {"1",
         R"({"id":"","boardId":"","sharedWithId":"","sharedWithEmail":"","sharedWithName":null,"accessLevel":"view","createdAt":""})"},
        {"[1]",
         R"({"id":"","boardId":"","sharedWithId":"","sharedWithEmail":"","sharedWithName":null,"accessLevel":"view","createdAt":""})"},
        {"\"text\"",
         R"({"id":"","boardId":"","sharedWithId":"","sharedWithEmail":"","sharedWithName":null,"accessLevel":"view","createdAt":""})"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.value);
        ASSERT_TRUE(v.ok()) << c.value;
        EXPECT_EQ(written(parse_board_share(*v)), c.expected) << c.value;
    }
}

TEST(SharingEmail, TrimsUnicodeWhiteSpaceAndLimitsBytes) {
    // 250 letters and the 4 bytes of @b.c make 254, the longest accepted; one letter more is
    // refused. The same 254 with two spaces on either side passes, so the limit applies after
    // trimming.
    const std::string at254 = std::string(250, 'a') + "@b.c";
    const std::string at255 = std::string(251, 'a') + "@b.c";
    // Literals are split after a hex escape because a following a would be read as another hex
    // digit. An @ somewhere is enough: even a lone @ or one between spaces is accepted.
    const struct {
        std::string typed;
        std::optional<std::string> address;
    } cases[] = {
        {" bob@standin.test\n", "bob@standin.test"},
        {"\xC2\xA0\xE3\x80\x80"
         "a@b\xE2\x80\xA8\t",
         "a@b"}, // no-break, ideographic, line separator
        {"@", "@"},
        {"a @ b", "a @ b"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"no-at-sign", std::nullopt},
        {at254, at254},
        {"  " + at254 + "  ", at254},
        {at255, std::nullopt},
        {"\xE2\x80\x8B"
         "a@b",
         "\xE2\x80\x8B"
         "a@b"}, // zero-width space is not White_Space
    };
    for (const auto& c : cases) {
        auto got = checked_email(c.typed);
        EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.address) << c.typed;
    }
    // Broken UTF-8 is neither white space nor an error. The space between the two FF bytes is not
    // at an end and stays; in the next line the leading space goes and the lone lead byte C2,
    // which also begins a no-break space, is kept.
    EXPECT_EQ(utf8::trim_space("\xFF \xFF"), "\xFF \xFF");
    EXPECT_EQ(utf8::trim_space(" \xC2"), "\xC2");
}

TEST(ShareBaseAddress, OnlyAnAbsoluteSecureAddressOverridesTheBuiltIn) {
    const std::string built_in(built_in_frontend_url());
    ASSERT_TRUE(built_in.starts_with("https://"));
    ASSERT_FALSE(built_in.ends_with("/"));
    {
        // A null pointer stands for a variable that is not set, apart from the empty value in the
        // table. The block ends this object before the loop makes its own.
        tobrel::testing::EnvVar unset(FRONTEND_URL_VAR, nullptr);
        EXPECT_EQ(frontend_base_url(), built_in);
    }
    const struct {
        const char* value;
        std::string expected;
    } cases[] = {
        {"https://x.test///", "https://x.test"},
        {"https://x.test/app/", "https://x.test/app"},
        {"https://x.test:8443", "https://x.test:8443"},
        {"https://[::1]:9/", "https://[::1]:9"},
        {"http://127.0.0.1:5", "http://127.0.0.1:5"},
        {"http://localhost/", "http://localhost"},
        {"", built_in},
        {"   ", built_in},
        {" https://x.test", built_in},
        {"https://x.test ", built_in},
        {"javascript:alert(1)", built_in},
        {"http://evil.test", built_in},
        {"https://user:pw@x.test", built_in},
        {"https://x.test/?next=evil", built_in},
        {"https://x.test/#f", built_in},
        {"https://", built_in},
        {"https:///path", built_in},
        {"///", built_in},
        {"HTTPS://x.test", built_in},
        {"https://x.test\n", built_in},
        {"https://x.test/a b", built_in},
        {"https://x.test:", built_in},
        {"https://x_y.test", built_in},
        {"\xFF", built_in},
    };
    for (const auto& c : cases) {
        tobrel::testing::EnvVar set(FRONTEND_URL_VAR, c.value);
        EXPECT_EQ(frontend_base_url(), c.expected) << "value: " << c.value;
    }
}
