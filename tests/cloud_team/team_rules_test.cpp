// The form checks the team commands run before anything is sent, and the replies they read.
#include "cloud/team/team.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace cloud = tobrel::cloud;

// Each id is tried alone and then in both positions of validate_id_pair beside a valid partner, so
// a rule dropped for one position shows up.
TEST(TeamIds, LengthThenPatternNoLetterNeeded) {
    const std::string hundred(100, 'a');
    // The limit is inclusive: 100 characters pass and 101 fail. "--_" passes with no letter or
    // digit at all, a trailing line feed is refused rather than trimmed, and accented letters fall
    // outside the allowed set.
    const struct {
        std::string id;
        bool passes;
    } cases[] = {
        {hundred, true},
        {hundred + "a", false},
        {"--_", true},
        {"t_1", true},
        {"b-2", true},
        {"", false},
        {"a.b", false},
        {"a b", false},
        {"a/b", false},
        {"a\n", false},
        {"\xc3\xa9t\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        auto team = cloud::validate_team_id(c.id);
        EXPECT_EQ(team.ok(), c.passes) << c.id;
        if (!c.passes)
            EXPECT_EQ(team.error(), "Invalid team ID format");
        auto as_first = cloud::validate_id_pair(c.id, "board-1");
        auto as_second = cloud::validate_id_pair("team_1", c.id);
        EXPECT_EQ(as_first.ok(), c.passes) << c.id;
        EXPECT_EQ(as_second.ok(), c.passes) << c.id;
        if (!c.passes)
            EXPECT_EQ(as_second.error(), "Invalid ID format");
    }
    // Two bad ids together must not cancel out: the first is too long and the second holds a
    // space.
    EXPECT_FALSE(cloud::validate_id_pair(hundred + "a", "a b").ok());
}

TEST(TeamName, TrimmedAndCountedInCharacters) {
    // 100 euro signs take 300 bytes, so a limit counted in bytes would refuse this name.
    std::string hundred_euros; // three UTF-8 bytes each
    for (int i = 0; i < 100; ++i)
        hundred_euros += "\xe2\x82\xac";
    // Trimming comes before counting, so a name made of white space alone ends up empty and is
    // refused. Markup characters and quotes come back unescaped.
    const struct {
        std::string typed;
        std::optional<std::string> sent; // absent: refused
    } cases[] = {
        {"  Studio  ", "Studio"},
        {"\t\n \xe2\x80\x83", std::nullopt}, // spaces, tab, line feed and an em space only
        {"", std::nullopt},
        {std::string(100, 'n'), std::string(100, 'n')},
        {std::string(101, 'n'), std::nullopt},
        {hundred_euros, hundred_euros},
        {hundred_euros + "\xe2\x82\xac", std::nullopt},
        {" a <b> & \"c\" ", "a <b> & \"c\""},
    };
    for (const auto& c : cases) {
        auto name = cloud::checked_team_name(c.typed);
        // This has to be an ASSERT, because the lines below read either the value or the error
        // according to c.sent.
        ASSERT_EQ(name.ok(), c.sent.has_value()) << c.typed;
        if (c.sent)
            EXPECT_EQ(*name, *c.sent);
        else
            EXPECT_EQ(name.error(), "Team name must be between 1 and 100 characters");
    }
}
