// Readers of what the backend answers to a save: version numbers, version-conflict details,
// refusal bodies, and the time stamps allowed into a restore query.
#include "cloud/client/board_save.h"
#include "json/json.h"

#include <gtest/gtest.h>

using namespace tobrel;
using namespace tobrel::cloud;

// Runs tables of literal inputs through the functions that read a save's answer, with no server
// involved. Numbers, reply bodies, conflict details and refusal bodies are each given in accepted
// and rejected shapes, and an empty result means that nothing usable was found. For time stamps it
// is the other way round: an empty result means the stamp is accepted, and a text is the reason
// for refusing it.
TEST(SaveReplies, FitsI32) {
    // Numbers must be written as plain integers, so 7.0 and 1e3 fail though their values are
    // whole. Strings may have a sign and surrounding white space, including the Unicode spaces
    // U+00A0 and U+2003. The lowest value is written as a subtraction because 2147483648 does not
    // fit an int literal.
    const struct {
        const char* json;
        std::optional<std::int32_t> want;
    } cases[] = {
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", std::nullopt},
        {"7.0", std::nullopt},
        {"1e3", std::nullopt},
        {R"(" +42 ")", 42},
        {R"("-0")", 0},
        {R"("12a")", std::nullopt},
        {R"("1e3")", std::nullopt},
        {R"("-")", std::nullopt},
        {R"("+")", std::nullopt},
        {R"("")", std::nullopt},
        {R"("99999999999999999999")", std::nullopt},
        {R"("\u00a07\u2003")", 7},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[7]", std::nullopt},
        {R"({"a":7})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(fits_i32(*v), c.want) << c.json;
    }
}

TEST(SaveReplies, VersionInTheReplyOfASave) {
    // An array is judged by its first item alone: [7,8] gives 7, but [null,7] gives nothing. In an
    // object sync_version comes first; without it another member with a fitting number serves, so
    // {"a":"x","b":7} skips the text and gives 7.
    const struct {
        const char* body;
        std::optional<std::int32_t> want;
    } cases[] = {
        {"7", 7},
        {R"("7")", 7},
        {R"([{"sync_version":7}])", 7},
        {"[7,8]", 7},
        {R"({"sync_version":7})", 7},
        {R"({"a":"x","b":7})", 7},
        {R"({"upsert_board_atomic":7})", 7},
        // The named member wins over one that merely sorts first.
        {R"({"elements_written":12,"sync_version":3})", 3},
        {R"([{"elements_written":12,"sync_version":3}])", 3},
        {" 8 \n", 8},
        {"[]", std::nullopt},
        {"{}", std::nullopt},
        {"7.5", std::nullopt},
        {"3000000000", std::nullopt},
        {"[null,7]", std::nullopt},
        {R"([{"a":"x"}])", std::nullopt},
        {"sync_version=7", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sync_version_in_reply(c.body), c.want) << c.body;

    // A create reply may name the id the server kept the board under; only a valid id counts.
    const struct {
        const char* body;
        std::optional<std::string> want;
    } ids[] = {
        {R"({"id":"c2","sync_version":1})", "c2"},
        {R"([{"id":"c2","sync_version":1}])", "c2"},
        {"7", std::nullopt},
        {R"({"sync_version":7})", std::nullopt},
        {R"({"id":7})", std::nullopt},
        {R"({"id":"../x"})", std::nullopt},
        {R"({"id":""})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& c : ids)
        EXPECT_EQ(cloud_id_in_reply(c.body), c.want) << c.body;
}

TEST(SaveReplies, VersionConflictDetails) {
    using P = std::optional<std::pair<std::int64_t, std::int64_t>>;
    // The two parts may come in either order but need a comma between them and no space around the
    // equals sign. A later unreadable part spoils the whole: expected=x undoes the 5 and 7 already
    // read. Twenty nines exceed 64 bits and are refused.
    const struct {
        const char* text;
        P want;
    } cases[] = {
        {"expected=5, actual=7", P({5, 7})},
        {"actual=7,expected=5", P({5, 7})},
        {"expected=5 actual=7", std::nullopt},
        {"expected=+5,actual=-3", P({5, -3})},
        {"expected=5,actual=7,expected=x", std::nullopt},
        {"expected = 5, actual = 7", std::nullopt},
        {"expected=99999999999999999999,actual=1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_version_conflict_details(c.text), c.want) << c.text;
}

TEST(SaveReplies, RefusalBodies) {
    auto conflict =
        classify_sync_error_body(R"({"message":"sync_version_conflict","details":"expected=3, actual=5"})");
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->kind, CloudErrorKind::SyncVersionConflict);
    EXPECT_EQ(conflict->expected, 3);
    EXPECT_EQ(conflict->actual, 5);
    // Absent, unreadable or non-text details do not hide the conflict: its kind is still reported,
    // with -1 standing for both unknown versions.
    for (const char* body : {R"({"message":"sync_version_conflict"})",
                             R"({"message":"sync_version_conflict","details":"expected=x"})",
                             R"({"message":"sync_version_conflict","details":4})"}) {
        auto e = classify_sync_error_body(body);
        ASSERT_TRUE(e) << body;
        EXPECT_EQ(e->to_string(), "Sync version conflict: expected=-1, actual=-1") << body;
    }
    // The id after the colon is trimmed at both ends; a message without one still gives the same
    // error, ending in an empty id.
    auto missing = classify_sync_error_body(R"({"message":"Board not found or access denied:  missing "})");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->kind, CloudErrorKind::BoardNotFoundOrAccessDenied);
    EXPECT_EQ(missing->to_string(), "Board not found or access denied in the cloud: missing");
    EXPECT_EQ(classify_sync_error_body(R"({"message":"Board not found or access denied"})")->to_string(),
              "Board not found or access denied in the cloud: ");
    // Null details do not keep the parent refusal from being recognised by its message.
    auto parent = classify_sync_error_body(R"({"message":"invalid_parent_board","details":null})");
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->kind, CloudErrorKind::ParentRefused);
    EXPECT_EQ(parent->parent_code, ParentCode::InvalidParentBoard);
    EXPECT_EQ(classify_sync_error_body(R"({"message":"board_parent_cycle","details":"d"})")->parent_code,
              ParentCode::BoardParentCycle);
    // The message must match exactly, so lower case or a leading space is not recognised, and the
    // body must be an object.
    for (const char* body : {R"(["sync_version_conflict"])", R"("sync_version_conflict")", "",
                             R"({"message":5})", R"({"message":"board not found or access denied"})",
                             R"({"message":" sync_version_conflict"})", "not json"})
        EXPECT_FALSE(classify_sync_error_body(body)) << body;
}

TEST(SaveReplies, RestoreTimeStamps) {
    // Despite its name this has 41 characters: 19 up to the seconds, a point, 15 digits and 6 for
    // the offset. Dropping the digit at index 25 leaves 40, which is accepted, so the limit lies
    // between the two.
    const std::string forty = "2026-01-02T03:04:05.123456789012345+02:00";
    ASSERT_EQ(forty.size(), 41u);
    const struct {
        // A std::string and not a char pointer, because the last case has a null byte inside. Its
        // explicit length of 21 keeps the null and the Z after it, which a pointer would cut off
        // at 19.
        std::string stamp;
        std::optional<std::string> want;
    } cases[] = {
        {"", "Timestamp cannot be empty"},
        {forty, "Timestamp exceeds maximum allowed length"},
        {forty.substr(0, 25) + forty.substr(26), std::nullopt},
        {"2026-01-02T03:04:05Z", std::nullopt},
        {"2026-01-02T03:04:05.123+02:00", std::nullopt},
        {"2026-01-02 03:04:05Z", "Invalid timestamp format: expected ISO 8601 / RFC 3339"},
        {"2026-01-02T03:04:05+0200", "Invalid timestamp format: expected ISO 8601 / RFC 3339"},
        {std::string("2026-01-02T03:04:05\0Z", 21), "Invalid timestamp: null bytes not allowed"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validate_timestamp(c.stamp), c.want) << c.stamp;
}
