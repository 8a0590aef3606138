// The publication error JSON, the slug rule and the readers of every publication reply, on
// hostile input: duplicates, both spellings, fractions, 2^63, null booleans, trailing text.
#include "cloud/publications/publications.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cloud = tobrel::cloud;
namespace json = tobrel::json;

namespace {

// Folds reading and writing into one string, so a case can state its outcome as text. The body is
// parsed into rows and those are written out again, which also checks the spelling and order of
// the output fields; a refusal starts with "ERR ".
template <typename Row> std::string rows_or_error(const std::string& body) {
    auto rows = cloud::parse_publication_rows<Row>(body, "the rows");
    if (!rows)
        return "ERR " + rows.error();
    auto text = json::to_text(*rows);
    return text ? *text : "ERR write";
}

// Does the same for a single object, but through the general JSON reader, so the error is plain
// text here and not the error JSON that the row reader gives.
template <typename Outcome> std::string outcome_or_error(const std::string& body) {
    auto o = json::from_text<Outcome>(body);
    if (!o)
        return "ERR " + o.error();
    return *json::to_text(*o);
}

} // namespace

TEST(Slug, TheOneRuleExactlyAsGiven) {
    const std::string sixty_three(63, 'a');
    // The lengths sit on both sides of the limits: 2 and 3, 63 and 64. The text \xc3\xa4 is kept
    // apart from "bc" because a hex escape takes all hex digits that follow and would swallow the
    // b and c.
    const struct {
        std::string slug;
        bool passes;
    } cases[] = {
        {"abc", true},
        {"a-b", true},
        {"a--b", true},
        {"123", true},
        {sixty_three, true},
        {"ab", false},
        {sixty_three + "a", false},
        {"-ab", false},
        {"ab-", false},
        {"-", false},
        {"Abc", false},
        {"a b", false},
        {" abc", false},
        {"\xc3\xa4"
         "bc",
         false},
        {"", false},
        {"ab\xc3\xa4", false},
    };
    for (const auto& c : cases) {
        auto r = cloud::validate_slug(c.slug);
        EXPECT_EQ(r.ok(), c.passes) << c.slug;
        // Every refusal gives the same text, already in the shape of the error JSON, whichever
        // part of the rule was broken.
        if (!c.passes)
            EXPECT_EQ(
                r.error(),
                R"({"error":"slug must be 3-63 characters of lowercase letters, digits and hyphens, not )"
                R"(starting or ending with a hyphen"})");
    }
}

TEST(PublicationError, OnlyErrorAndEscaped) {
    // The quotes and the line break must come out escaped, and no code field is added.
    EXPECT_EQ(cloud::publication_error_json("say \"no\"\nnow"), R"({"error":"say \"no\"\nnow"})");
}

TEST(PublicationError, RpcFailureBodies) {
    const std::string user = "Could not list your published boards";
    // The body counts only if it is entirely one JSON object with a string message. Then the hint
    // becomes the error, even when it is empty, and the message stands in if the hint is null or
    // absent. The message is also the code, and a string code becomes sqlstate, so the number 7 is
    // dropped. Anything else gives the caller's own sentence.
    const struct {
        std::string body;
        std::string json;
    } cases[] = {
        {R"({"code":"P0001","message":"not_team_member","hint":"Ask an admin","details":"x"})",
         R"({"error":"Ask an admin","code":"not_team_member","sqlstate":"P0001"})"},
        {R"({"code":"42501","message":"not_team_member","hint":null})",
         R"({"error":"not_team_member","code":"not_team_member","sqlstate":"42501"})"},
        {R"({"message":"m","hint":""})", R"({"error":"","code":"m"})"},
        {R"({"message":"m","code":7})", R"({"error":"m","code":"m"})"},
        {R"({"message":null,"hint":"h"})", R"({"error":"Could not list your published boards"})"},
        {R"({"hint":"h"})", R"({"error":"Could not list your published boards"})"},
        {R"([{"message":"m"}])", R"({"error":"Could not list your published boards"})"},
        {"<html>502</html>", R"({"error":"Could not list your published boards"})"},
        {R"({"message":"m"} trailing)", R"({"error":"Could not list your published boards"})"},
        {"", R"({"error":"Could not list your published boards"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cloud::rpc_failure_json(c.body, user), c.json) << c.body;
}

TEST(PublicationRows, ListRowsStrictlyAllOrNothing) {
    using Row = cloud::PublicationListRow;
    // The object is left open on purpose: each case appends further fields or just the closing
    // brace.
    const std::string full =
        R"({"board_id":"b","slug":"s","status":"published","published_at":"p","updated_at":"u")";
    EXPECT_EQ(rows_or_error<Row>(" [] "), "[]");
    // Fields come in with underscores and go out in camel case. Absent optional fields are written
    // as null, and the unknown field `extra` is dropped.
    EXPECT_EQ(rows_or_error<Row>("[" + full + R"(,"board_name":null,"extra":1}])"),
              R"([{"boardId":"b","boardName":null,"publisherName":null,"publisherEmail":null,"teamId":null,)"
              R"("teamName":null,"slug":"s","status":"published","publishedAt":"p","updatedAt":"u"}])");
    // The two spellings name one field, so giving both is a duplicate even when the values agree.
    // One bad row refuses the whole list, as the case with a good first row and a null status in
    // the second shows.
    const struct {
        std::string body;
        std::string names; // the reader's text must contain this
    } refused[] = {
        {"[" + full + R"(,"boardId":"b"}])", "duplicate field `boardId`"},
        {"[" + full + R"(,"board_name":"x","boardName":"y"}])", "duplicate field `boardName`"},
        {R"([{"board_id":"b","status":"s","published_at":"p","updated_at":"u"}])", "missing field `slug`"},
        {"[" + full + R"(},{"board_id":"b","slug":"s","status":null,"published_at":"p","updated_at":"u"}])",
         "invalid type: null"},
        {"[" + full + R"(,"team_id":5}])", "invalid type: integer `5`"},
        {full + "}", "Could not read the rows: "},
        {"[" + full + "}] x", "Could not read the rows: "},
        {"", "Could not read the rows: "},
    };
    for (const auto& c : refused) {
        const std::string got = rows_or_error<Row>(c.body);
        EXPECT_EQ(got.rfind(R"(ERR {"error":"Could not read the rows: )", 0), 0u) << c.body << " -> " << got;
        EXPECT_NE(got.find(c.names), std::string::npos) << c.body << " -> " << got;
    }
}

TEST(PublicationRows, UsageAndStateDefaultsAndNumbers) {
    using Usage = cloud::TeamPublicationUsageRow;
    using State = cloud::BoardPublishStateRow;
    // An absent field takes its default, but that does not extend to null: `used` and `entitled`
    // refuse it below, while `quota` accepts it.
    EXPECT_EQ(rows_or_error<Usage>("[{}]"), R"([{"used":0,"quota":null,"seats":null,"entitled":false}])");
    EXPECT_EQ(rows_or_error<Usage>(R"([{"used":-2,"quota":null,"seats":4,"entitled":true}])"),
              R"([{"used":-2,"quota":null,"seats":4,"entitled":true}])");
    // This is 2^63 - 1, the largest signed 64-bit value, and it must survive reading and writing
    // exactly. One more is refused below, as are 3.0 and 1e2, although both are whole numbers.
    EXPECT_EQ(rows_or_error<Usage>(R"([{"used":9223372036854775807}])"),
              R"([{"used":9223372036854775807,"quota":null,"seats":null,"entitled":false}])");
    for (const char* bad :
         {R"([{"used":null}])", R"([{"used":"3"}])", R"([{"used":3.0}])", R"([{"used":1e2}])",
          R"([{"used":9223372036854775808}])", R"([{"quota":2.5}])", R"([{"entitled":null}])",
          R"([{"entitled":"true"}])", R"([{"used":1,"used":2}])", R"([{}] [])"})
        EXPECT_EQ(rows_or_error<Usage>(bad).rfind("ERR ", 0), 0u) << bad;

    // All eleven fields may be absent in this row, and the output still lists every one of them.
    EXPECT_EQ(rows_or_error<State>("[{}]"),
              R"([{"teamId":null,"teamName":null,"isTeamAdmin":false,"entitled":false,"used":0,"quota":null,)"
              R"("seats":null,"slug":null,"status":null,"publishedAt":null,"updatedAt":null}])");
    EXPECT_EQ(rows_or_error<State>(R"([{"is_team_admin":true,"team_id":"t","slug":null}])"),
              R"([{"teamId":"t","teamName":null,"isTeamAdmin":true,"entitled":false,"used":0,"quota":null,)"
              R"("seats":null,"slug":null,"status":null,"publishedAt":null,"updatedAt":null}])");
    // The last body has a valid first row and a bad second one, and is refused as a whole. The
    // single object before it is refused because the reader expects an array.
    for (const char* bad : {R"([{"teamId":"a","team_id":"a"}])", R"([{"isTeamAdmin":null}])",
                            R"([{"is_team_admin":null}])", R"({"teamId":"a"})", R"([{}, {"used":"x"}])"})
        EXPECT_EQ(rows_or_error<State>(bad).rfind("ERR ", 0), 0u) << bad;
}

TEST(PublishOutcomes, BothSpellingsOnceDefaultsFalse) {
    using P = cloud::PublishOutcome;
    using R = cloud::RegenerateOutcome;
    // The flag may be absent, which reads as false, but a null flag is refused further down. The
    // slug and the status have no default.
    EXPECT_EQ(outcome_or_error<P>(R"({"slug":"s","status":"published","x":1})"),
              R"({"slug":"s","status":"published","oldAddressStillLive":false})");
    EXPECT_EQ(outcome_or_error<P>(R"( {"status":"published","slug":"s","old_address_still_live":true} )"),
              R"({"slug":"s","status":"published","oldAddressStillLive":true})");
    EXPECT_EQ(outcome_or_error<R>(R"({"slug":"s","status":"published"})"),
              R"({"slug":"s","status":"published","unchanged":false})");
    const char* bad[] = {
        R"({"slug":"s","status":"p","oldAddressStillLive":true,"old_address_still_live":true})",
        R"({"slug":"s","status":null})",
        R"({"status":"p"})",
        R"({"slug":"s","status":"p","oldAddressStillLive":null})",
        R"({"slug":"s","status":"p"} x)",
        "",
        "<html></html>",
    };
    for (const char* b : bad)
        EXPECT_EQ(outcome_or_error<P>(b).rfind("ERR ", 0), 0u) << b;
    // Uses the first entry of `bad`, the one with both spellings, so that entry must stay first.
    // The message names the camel-case spelling although the other one came second.
    EXPECT_NE(outcome_or_error<P>(bad[0]).find("duplicate field `oldAddressStillLive`"), std::string::npos);
    EXPECT_EQ(outcome_or_error<R>(R"({"slug":"s","status":"p","unchanged":null})").rfind("ERR ", 0), 0u);
}
