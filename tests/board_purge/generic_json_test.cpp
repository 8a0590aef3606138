// The generic JSON reader and writer of the board purge: pretty text and read failures.
#include "board_purge/board_purge.h"
#include "support/temp_dir.h"
#include "user_data/fixture.h"

#include <string>
#include <vector>

using tobrel::testing::put;
namespace bp = tobrel::board_purge;

namespace {

TEST(GenericJson, PrettyTextGolden) {
    struct Row {
        std::string in, out;
    };
    // The rows fix the format: members sorted by name, two-space indent, empty containers on one
    // line, 1.0 keeping its fraction, control characters escaped and UTF-8 text left as it is. Of
    // a repeated member the last value wins, so {"a":1,"a":2} gives 2.
    const std::vector<Row> rows = {
        {"{}", "{}"},
        {"[]", "[]"},
        {R"({"b":1,"a":[1.0,"\u001f"]})", "{\n  \"a\": [\n    1.0,\n    \"\\u001f\"\n  ],\n  \"b\": 1\n}"},
        {R"({"k":"v"})", "{\n  \"k\": \"v\"\n}"},
        {R"({"z":{"y":[],"x":{}},"a":null,"m":[true,false,-3,2.5e-7,"q\"\\\n\t"]})",
         "{\n  \"a\": null,\n  \"m\": [\n    true,\n    false,\n    -3,\n    2.5e-7,\n    "
         "\"q\\\"\\\\\\n\\t\"\n  ],\n"
         "  \"z\": {\n    \"x\": {},\n    \"y\": []\n  }\n}"},
        {R"({"a":1,"a":2})", "{\n  \"a\": 2\n}"},
        {"\"\xC3\xA9\"", "\"\xC3\xA9\""},
    };
    for (const auto& row : rows) {
        auto v = tobrel::json::parse(row.in);
        ASSERT_TRUE(v) << row.in;
        const std::string text = bp::to_pretty_json(*v);
        EXPECT_EQ(text, row.out) << row.in;
        // Writing, reading and writing again must not change the text, or a file would differ
        // after each rewrite even with the same content.
        auto again = tobrel::json::parse(text);
        ASSERT_TRUE(again);
        EXPECT_EQ(bp::to_pretty_json(*again), text) << "not a fixed point: " << row.in;
    }
}

TEST(GenericJson, ReadFailures) {
    tobrel::testing::TempDir tmp;
    // The text stops after the colon, so the parser fails at the end of input. The message must
    // carry the bare file name, not the path, and the position.
    put(tmp / "bad.json", "{\"a\":");
    auto bad = bp::read_json_file(tmp / "bad.json");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("Failed to parse bad.json: ", 0), 0u) << bad.error();
    EXPECT_NE(bad.error().find("line 1"), std::string::npos) << bad.error();
    auto missing = bp::read_json_file(tmp / "missing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().rfind("Failed to read missing.json: ", 0), 0u) << missing.error();
}

} // namespace
