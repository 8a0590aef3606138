// The page keeps every board within what a save accepts using the limits of board_limits.json;
// this pins that file to the store's own constants so the two cannot drift apart.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "storage/limits.h"
#include "support/temp_dir.h"

using namespace tobrel::storage;
using nlohmann::json;

TEST(BoardLimitsFixture, MatchesStoreLimits) {
    const json v =
        json::parse(tobrel::testing::read_file(tobrel::testing::fixtures_dir() / "board_limits.json"));
    EXPECT_EQ(v.at("maxElementsPerBoard").get<std::size_t>(), MAX_ELEMENTS_PER_BOARD);
    EXPECT_EQ(v.at("maxCoordinate").get<double>(), MAX_COORDINATE);
    EXPECT_EQ(v.at("maxSize").get<double>(), MAX_SIZE);
    EXPECT_EQ(v.at("maxTitleChars").get<std::size_t>(), MAX_TITLE_CHARS);
    EXPECT_EQ(v.at("maxTodoTextChars").get<std::size_t>(), MAX_TODO_TEXT_CHARS);
    EXPECT_EQ(v.at("maxTodoItems").get<std::size_t>(), MAX_TODO_ITEMS);
    EXPECT_EQ(v.at("maxNoteContentChars").get<std::size_t>(), MAX_NOTE_CONTENT_CHARS);
    EXPECT_EQ(v.at("minRotation").get<double>(), 0.0);
    EXPECT_EQ(v.at("maxRotation").get<double>(), 360.0);
    // The replacement characters must themselves pass the markup check.
    for (const auto& [from, to] : v.at("markupReplacements").items()) {
        const std::string s = to.get<std::string>();
        EXPECT_EQ(s.find_first_of("<>"), std::string::npos) << from;
    }
}
