// boards.json as text: the exact bytes written for a few lists, and what a text reads as,
// strictly and leniently, down to the whole failure text with its position.
#include "storage/board_list.h"

#include <gtest/gtest.h>

using namespace tobrel::storage;
using tobrel::model::Board;

namespace {

// Sets just what the expected texts name and leaves the other Board fields at their defaults,
// which is where syncVersion 1 and synced false in the written bytes come from. A key or user left
// unset has no line in the output, as b1 shows beside b2.
Board text_board(std::string id, std::optional<std::string> key = std::nullopt,
                 std::optional<std::string> user = std::nullopt) {
    Board b;
    b.id = std::move(id);
    // Built from b.id because the parameter id has already been moved from.
    b.name = "Board " + b.id;
    b.created_at = "2024-01-01T00:00:00+00:00";
    b.updated_at = b.created_at;
    b.sort_key = std::move(key);
    b.user_id = std::move(user);
    return b;
}

// Pretty text on one line: the line breaks and the indentation after them taken out.
std::string one_line(const std::string& pretty) {
    std::string out;
    for (std::size_t i = 0; i < pretty.size(); ++i) {
        if (pretty[i] != '\n') {
            out += pretty[i];
            continue;
        }
        // Stops on the last space of the indentation, so the loop's own step moves on to the next
        // real character. Spaces inside a line stay, which is why the one-line texts keep the one
        // after each colon. A line break within a JSON string is written as an escape, so a raw
        // one is layout.
        while (i + 1 < pretty.size() && pretty[i + 1] == ' ')
            ++i;
    }
    return out;
}

// What a text reads as, strictly and leniently: the list as written back (one line) followed by
// its set-aside entries, or the reader's whole failure text.
std::string read_as(const std::string& text, bool lenient) {
    // Both readers hand back the same result type, so one path renders either.
    auto r = lenient ? parse_board_list_lenient(text) : parse_board_list(text);
    if (!r)
        return r.error();
    std::string out = one_line(serialize_board_list(*r).value());
    // Each set-aside entry keeps its own failure text, and its id when that could be read: an
    // entry with only the id x gives x, while a bare 5 or a numeric id gives (no id).
    for (const auto& bad : r->unreadable_entries)
        out += " | " + bad.id.value_or("(no id)") + ": " + bad.error;
    return out;
}

TEST(BoardListText, WrittenBytesTable) {
    BoardList bare;
    BoardList full;
    full.version = "0.4.0";
    full.boards = {text_board("b1"), text_board("b2", "a1", "u")};
    full.last_migration = "m";
    full.migration_history = std::vector<MigrationRecord>{{"0.2.0", "0.4.0", "t", false}};
    // Recorded first, yet written second: baselines come out in key order. The quote in the other
    // key also shows that map keys are escaped, and its missing parent leaves parentId out.
    record_cloud_metadata_baseline(full, "b2", "Board b2", "b1");
    record_cloud_metadata_baseline(full, "a\"", "n", std::nullopt);
    BoardList emptied = full; // an empty history is written, an empty baseline map left out
    emptied.migration_history->clear();
    emptied.cloud_metadata_baselines.clear();
    const std::vector<std::pair<const BoardList*, std::string>> cases = {
        {&bare, R"({
  "version": "0.5.0",
  "boards": []
})"},
        {&full,
         R"({
  "version": "0.4.0",
  "boards": [
    {
      "id": "b1",
      "name": "Board b1",
      "createdAt": "2024-01-01T00:00:00+00:00",
      "updatedAt": "2024-01-01T00:00:00+00:00",
      "syncVersion": 1,
      "synced": false
    },
    {
      "id": "b2",
      "name": "Board b2",
      "createdAt": "2024-01-01T00:00:00+00:00",
      "updatedAt": "2024-01-01T00:00:00+00:00",
      "syncVersion": 1,
      "synced": false,
      "userId": "u",
      "sortKey": "a1"
    }
  ],
  "lastMigration": "m",
  "migrationHistory": [
    {
      "from": "0.2.0",
      "to": "0.4.0",
      "timestamp": "t",
      "success": false
    }
  ],
  "cloudMetadataBaselines": {
    "a\"": {
      "name": "n"
    },
    "b2": {
      "name": "Board b2",
      "parentId": "b1"
    }
  }
})"},
        {&emptied,
         R"({
  "version": "0.4.0",
  "boards": [
    {
      "id": "b1",
      "name": "Board b1",
      "createdAt": "2024-01-01T00:00:00+00:00",
      "updatedAt": "2024-01-01T00:00:00+00:00",
      "syncVersion": 1,
      "synced": false
    },
    {
      "id": "b2",
      "name": "Board b2",
      "createdAt": "2024-01-01T00:00:00+00:00",
      "updatedAt": "2024-01-01T00:00:00+00:00",
      "syncVersion": 1,
      "synced": false,
      "userId": "u",
      "sortKey": "a1"
    }
  ],
  "lastMigration": "m",
  "migrationHistory": []
})"},
    };
    for (const auto& [list, expected] : cases) {
        auto text = serialize_board_list(*list);
        ASSERT_TRUE(text.ok()) << text.error();
        EXPECT_EQ(*text, expected);
        // Equality after reading back covers what the bytes alone cannot: the empty history must
        // return as present but empty, and the left-out baseline map as an empty one.
        EXPECT_EQ(parse_board_list(*text).value(), *list);
    }
}

TEST(BoardListText, ReadingTable) {
    // Has no syncVersion or synced, so the text written back shows the values the reader fills in,
    // 1 and false.
    const std::string good = R"({"id":"g","name":"G","createdAt":"c","updatedAt":"u"})";
    struct Case {
        std::string text;
        std::string strict;
        std::string lenient; // empty: as strict
    };
    // Columns count from 1; a wrong scalar is reported at its last character, a missing field at
    // the closing brace. In the third row the opening takes 11 characters and the first entry 10,
    // so its brace is column 21 and the 5 is column 23; the good entry fills 25 to 77, which puts
    // the 7 at 85. A bracket of the wrong kind is reported one column before it, as 10 for the map
    // in boards.
    const std::vector<Case> cases = {
        {R"({"boards":[],"x":1,"x":2,"migrationHistory":null,"lastMigration":null})",
         R"({"version": "0.2.0","boards": []})", ""},
        {R"({"boards":[],"cloudMetadataBaselines":{"b":{"name":"1"},"a":{"name":"2","parentId":null,"x":0},"b":{"name":"3"}}})",
         R"({"version": "0.2.0","boards": [],"cloudMetadataBaselines": {"a": {"name": "2"},"b": {"name": "3"}}})",
         ""},
        {R"({"boards":[{"id":"x"},5,)" + good + R"(,{"id":7,"name":"n"}]})",
         "missing field `name` at line 1 column 21",
         R"({"version": "0.2.0","boards": [{"id": "g","name": "G","createdAt": "c","updatedAt": "u","syncVersion": 1,"synced": false}]} | x: missing field `name` at line 1 column 21 | (no id): invalid type: integer `5`, expected struct Board at line 1 column 23 | (no id): invalid type: integer `7`, expected a string at line 1 column 85)"},
        {R"({"boards":[{"id":"x"},]})", "missing field `name` at line 1 column 21",
         "trailing comma at line 1 column 23"},
        {"[]", "invalid type: sequence, expected struct BoardList at line 1 column 0", ""},
        {R"([[]])", "invalid type: sequence, expected struct BoardList at line 1 column 0", ""},
        {"{}", "missing field `boards` at line 1 column 2", ""},
        {R"({"boards":null})", "invalid type: null, expected a sequence at line 1 column 14", ""},
        {R"({"boards":{}})", "invalid type: map, expected a sequence at line 1 column 10", ""},
        {R"({"boards":[],"version":1})", "invalid type: integer `1`, expected a string at line 1 column 24",
         ""},
        {R"({"boards":[],"version":null})", "invalid type: null, expected a string at line 1 column 27", ""},
        {R"({"boards":[],"lastMigration":1})",
         "invalid type: integer `1`, expected a string at line 1 column 30", ""},
        {R"({"boards":[],"migrationHistory":{}})",
         "invalid type: map, expected a sequence at line 1 column 32", ""},
        {R"({"boards":[],"migrationHistory":[["a","b","t",true]]})",
         "invalid type: sequence, expected struct MigrationRecord at line 1 column 33", ""},
        {R"({"boards":[],"migrationHistory":[{"from":"a","to":"b","timestamp":"t","success":1}]})",
         "invalid type: integer `1`, expected a boolean at line 1 column 81", ""},
        {R"({"boards":[],"migrationHistory":[{"from":"a","to":"b","timestamp":"t","success":true,"from":"c"}]})",
         "duplicate field `from` at line 1 column 91", ""},
        {R"({"boards":[],"cloudMetadataBaselines":[]})",
         "invalid type: sequence, expected a map at line 1 column 38", ""},
        {R"({"boards":[],"cloudMetadataBaselines":null})",
         "invalid type: null, expected a map at line 1 column 42", ""},
        {R"({"boards":[],"cloudMetadataBaselines":{"b":["n"]}})",
         "invalid type: sequence, expected struct CloudMetadataBaseline at line 1 column 43", ""},
        {R"({"boards":[],"cloudMetadataBaselines":{"b":{"parentId":"p"}}})",
         "missing field `name` at line 1 column 59", ""},
        {R"({"boards":[],"cloudMetadataBaselines":{"b":{"name":"n","name":"m"}}})",
         "duplicate field `name` at line 1 column 61", ""},
        {R"({"boards":[],"cloudMetadataBaselines":{"b":{"name":"n","parentId":3}}})",
         "invalid type: integer `3`, expected a string at line 1 column 67", ""},
        {"{\"boards\":[]}\n\n  {}", "trailing characters at line 3 column 3", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_as(c.text, false), c.strict) << c.text;
        // Broken syntax, such as the trailing comma, fails the lenient read too; what gets set
        // aside in these rows is an entry of boards that is well-formed JSON but not a readable
        // board.
        EXPECT_EQ(read_as(c.text, true), c.lenient.empty() ? c.strict : c.lenient) << c.text;
    }
}

} // namespace
