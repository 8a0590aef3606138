// Board and element rows: both spellings of every field, defaults, value rules, the array form.
#include "cloud/client/rows.h"

#include <gtest/gtest.h>

using namespace tobrel;
using namespace tobrel::cloud;

namespace {
// Feeds JSON bodies to the board and element row readers and checks the values they yield or the
// error text they give. The two constants hold the members of a valid row without its braces, and
// the helpers wrap them into a one-row array, so a case adds only the member it is about. The
// whole-body readers fail on a single bad row, while the one-by-one reader sets such a row aside
// by id. The last test runs both kinds over the same bodies to show where they agree.
const std::string BOARD =
    R"("id":"b1","name":"N","sync_version":3,"updated_at":"2026-12-15T06:42:18.330831+00:00")";
// Leaves out rotation, locked, the sync version and both dates, so a row made from it alone also
// shows that these may be absent.
const std::string ELEMENT =
    R"("id":"e1","board_id":"b1","user_id":"u1","element_type":"note","x":1,"y":2.5,"width":3,"height":4,"z_index":0,"data":{})";

// The extra text is pasted straight after the last member, so it must be empty or begin with a
// comma. It can add a member but not change one: a key already in the constant, in either
// spelling, is a duplicate.
std::string board(const std::string& extra) {
    return "[{" + BOARD + extra + "}]";
}
// Follows the same comma rule. Appending "zIndex":1.5 therefore reports a duplicate field, and the
// fraction itself is tested with a row written out in full.
std::string element(const std::string& extra) {
    return "[{" + ELEMENT + extra + "}]";
}
} // namespace

TEST(CloudRows, EdgeCases) {
    struct Case {
        const char* what;
        std::string body;
        bool boards;       // a board row, else an element row
        const char* error; // nullptr: accepted
    };
    // Errors name fields in camelCase whichever spelling came in. A board's sync_version is
    // 32-bit, so 2147483648 is one too many, while an element's is 64-bit and takes it. In the
    // array form a missing defaulted value is passed over and the next one fails: four board
    // values lack synced, which defaults, then userId, so the length reported is 5, the same as
    // with five values. Likewise eight element values report 9, as rotation defaults and zIndex
    // does not.
    const Case cases[] = {
        {"minimal board", board(""), true, nullptr},
        {"camelCase board",
         R"([{"id":"b","name":"n","syncVersion":1,"updatedAt":"t","isTemplate":null,"sortKey":"a0"}])", true,
         nullptr},
        {"both spellings", board(R"(,"syncVersion":3)"), true, "duplicate field `syncVersion`"},
        {"same key twice", board(R"(,"sync_version":3)"), true, "duplicate field `syncVersion`"},
        {"no updated_at", R"([{"id":"b","name":"n","sync_version":1}])", true, "missing field `updatedAt`"},
        {"no name", R"([{"id":"b","sync_version":1,"updated_at":"t"}])", true, "missing field `name`"},
        {"two missing: first named", R"([{"id":"b"}])", true, "missing field `name`"},
        {"sync_version 3.0", R"([{"id":"b","name":"n","sync_version":3.0,"updated_at":"t"}])", true,
         "invalid type: floating point `3.0`, expected i32"},
        {"sync_version 2^31", R"([{"id":"b","name":"n","sync_version":2147483648,"updated_at":"t"}])", true,
         "invalid value: integer `2147483648`, expected i32"},
        {"synced null", board(R"(,"synced":null)"), true, "invalid type: null, expected a boolean"},
        {"id a number", R"([{"id":5,"name":"n","sync_version":1,"updated_at":"t"}])", true,
         "invalid type: integer `5`, expected a string"},
        {"extra columns", board(R"(,"deleted_at":null,"created_at":"t","future":[1,{"a":2}])"), true,
         nullptr},
        {"zoom integer", board(R"(,"zoom":1,"pan_x":-2,"panY":0.5)"), true, nullptr},
        {"board array form", R"([["b",null,"n",1,true,null,"t",null,null,null,null,null,null]])", true,
         nullptr},
        {"board array ends at synced", R"([["b",null,"n",1]])", true,
         "invalid length 5, expected struct CloudBoard with 13 elements"},
        {"board array ends at userId", R"([["b",null,"n",1,false]])", true,
         "invalid length 5, expected struct CloudBoard with 13 elements"},
        {"not an array", "{" + BOARD + "}", true, "invalid type: map, expected a sequence"},
        {"empty reply", "[]", true, nullptr},
        {"text after", board("") + "x", true, "trailing characters"},
        {"minimal element", element(""), false, nullptr},
        {"element data null",
         "[{" +
             std::string(
                 R"("id":"e","boardId":"b","userId":"u","elementType":"t","x":0,"y":0,"width":0,"height":0,"zIndex":1,"data":null)") +
             "}]",
         false, nullptr},
        {"element no data",
         R"([{"id":"e","board_id":"b","user_id":"u","element_type":"t","x":0,"y":0,"width":0,"height":0,"z_index":1}])",
         false, "missing field `data`"},
        {"element zIndex fraction", element(R"(,"zIndex":1.5)"), false, "duplicate field `zIndex`"},
        {"element z_index fraction",
         R"([{"id":"e","board_id":"b","user_id":"u","element_type":"t","x":0,"y":0,"width":0,"height":0,"z_index":1.5,"data":1}])",
         false, "invalid type: floating point `1.5`, expected i32"},
        {"element sync_version 2^31", element(R"(,"sync_version":2147483648)"), false, nullptr},
        {"element sync_version 2^63", element(R"(,"sync_version":9223372036854775808)"), false,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"element x string",
         R"([{"id":"e","board_id":"b","user_id":"u","element_type":"t","x":"1","y":0,"width":0,"height":0,"z_index":1,"data":1}])",
         false, "invalid type: string \"1\", expected f64"},
        {"element locked null", element(R"(,"locked":null)"), false,
         "invalid type: null, expected a boolean"},
        {"element array form", R"([["e","b","u","t",0,0,0,0,0,1,false,{},3,null,"u"]])", false, nullptr},
        {"element array ends after data", R"([["e","b","u","t",0,0,0,0,0,1,false,{}]])", false,
         "invalid length 13, expected struct CloudElement with 15 elements"},
        {"element array ends at rotation", R"([["e","b","u","t",0,0,0,0]])", false,
         "invalid length 9, expected struct CloudElement with 15 elements"},
    };
    for (const Case& c : cases) {
        // Reduces both readers to one string, empty when the body is accepted. The error is
        // fetched only after ok() says no, at the price of reading the body twice.
        const std::string error =
            c.boards ? (read_board_rows(c.body).ok() ? "" : read_board_rows(c.body).error())
                     : (read_element_rows(c.body).ok() ? "" : read_element_rows(c.body).error());
        // Looks for the text anywhere in the message, so the reader may add more around it.
        if (c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        else
            EXPECT_EQ(error, "") << c.what;
    }
}

TEST(CloudRows, Values) {
    // Mixes integers for floating-point fields, a set flag and an explicit null, and leaves other
    // fields out, so one row covers each way of reading them.
    auto b = read_board_rows(board(R"(,"zoom":1,"pan_x":-2,"is_template":true,"parent_id":null)"));
    ASSERT_TRUE(b.ok()) << b.error();
    // Refers into the result b, so it is valid only while b lives.
    const CloudBoard& r = b->at(0);
    EXPECT_EQ(r.id, "b1");
    EXPECT_EQ(r.sync_version, 3);
    EXPECT_FALSE(r.synced);
    // The time stays text exactly as sent, with its microseconds and offset.
    EXPECT_EQ(r.updated_at, "2026-12-15T06:42:18.330831+00:00");
    EXPECT_EQ(r.zoom, 1.0);
    EXPECT_EQ(r.pan_x, -2.0);
    // An absent field reads as no value, just as the null parent_id does below, so a missing pan
    // stays distinct from a pan of 0.
    EXPECT_FALSE(r.pan_y);
    EXPECT_EQ(r.is_template, true);
    EXPECT_FALSE(r.parent_id);
    EXPECT_FALSE(r.sort_key);
    EXPECT_FALSE(r.cloud_id);

    // snake_case and camelCase rows read alike; absent rotation, locked and sync version default.
    const std::string snake = element(R"(,"created_at":null,"updated_at":"u")");
    // The same row as the snake_case one, member for member, with only the keys respelled.
    const std::string camel =
        R"([{"id":"e1","boardId":"b1","userId":"u1","elementType":"note","x":1,"y":2.5,"width":3,"height":4,"zIndex":0,"data":{},"createdAt":null,"updatedAt":"u"}])";
    auto s = read_element_rows(snake), c = read_element_rows(camel);
    // Both reads must have succeeded before either result is dereferenced.
    ASSERT_TRUE(s.ok() && c.ok());
    // Compares the whole lists, so a spelling that was dropped would show up as a difference.
    EXPECT_EQ(*s, *c);
    EXPECT_EQ(s->at(0).rotation, 0.0);
    EXPECT_FALSE(s->at(0).locked);
    EXPECT_EQ(s->at(0).sync_version, 0);
    EXPECT_EQ(s->at(0).updated_at, "u");
    EXPECT_EQ(s->at(0).x, 1.0);
}

// Element rows read one by one: a row this client cannot read is left out by its id, the others
// kept in order; a body that is not one array of objects, or a bad row without a text id, fails.
TEST(CloudRows, OneByOneLeavesOutUnreadableRowsByTheirIds) {
    // The readable row that stands beside the bad ones; its id is e1.
    const std::string good = "{" + ELEMENT + "}";
    // Builds a row with a chosen id and no data member of its own. The fields text goes between
    // two commas, so it must be non-empty and carry none at its ends.
    auto row = [](const std::string& id, const std::string& fields) {
        return R"({"id":")" + id + R"(","board_id":"b1","user_id":"u1","element_type":"note",)" + fields +
               R"(,"z_index":0})";
    };
    const std::string box = R"("x":1,"y":2,"width":3,"height":4)";
    // The brackets balance, so this is well-formed JSON and the row is refused for its depth
    // alone.
    const std::string deep = std::string(140, '[') + "1" + std::string(140, ']');
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> unreadable; // ids left out
        const char* error;                   // nullptr: read
    };
    // A number sent as the text "NaN" or "Infinity", or one past the double range such as 1e400,
    // spoils only its own row. Finding the id takes a scan that respects nesting and strings: in
    // the "late" row, "inner" belongs to data and the "]" in quotes closes nothing. Errors in the
    // array itself, or a bad row with no text id to report, fail the whole read.
    const std::vector<Case> cases = {
        {"x NaN as a text",
         "[" + row("nan", R"("x":"NaN","y":2,"width":3,"height":4,"data":{})") + "," + good + "]",
         {"nan"},
         nullptr},
        {"Infinity and -Infinity",
         "[" + good + "," +
             row("inf", R"("x":1,"y":"Infinity","width":3,"height":4,"rotation":"-Infinity","data":{})") +
             "]",
         {"inf"},
         nullptr},
        {"data nested 140 deep",
         "[" + row("deep", box + R"(,"data":{"d":)" + deep + "}") + "]",
         {"deep"},
         nullptr},
        {"a number beyond the double range",
         "[" + row("big", box + R"(,"data":{"n":1e400})") + "," + good + "]",
         {"big"},
         nullptr},
        {"the id after a nested member",
         R"([{"data":{"id":"inner","a":[1,{"b":"]"}]},"x":"NaN","id":"late"}])",
         {"late"},
         nullptr},
        {"an empty array", "[ ]", {}, nullptr},
        {"a bad row without an id", R"([{"x":"NaN"}])", {}, "an element row without a readable id"},
        {"a bad row whose id is a number",
         R"([{"id":7,"x":"NaN"}])",
         {},
         "an element row without a readable id"},
        {"not an array", good, {}, "not a JSON array"},
        {"a row that is not an object", "[" + good + ",7]", {}, "not a JSON object"},
        {"an array that does not close", "[" + good, {}, "end before their array closes"},
        {"text after the array", "[" + good + "]x", {}, "text follows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto page = read_element_rows_one_by_one(c.body);
        if (c.error) {
            ASSERT_FALSE(page.ok());
            EXPECT_NE(page.error().find(c.error), std::string::npos) << page.error();
            // A refused body has no page, so there are no ids or rows to compare.
            continue;
        }
        ASSERT_TRUE(page.ok()) << page.error();
        // Vector equality also checks the order and number of the ids left out.
        EXPECT_EQ(page->unreadable_ids, c.unreadable);
        // Each readable row in the table is the good one, so any other id here would be a row that
        // belonged among the unreadable.
        for (const auto& r : page->rows)
            EXPECT_EQ(r.id, "e1");
        // The whole-body reader refuses exactly the bodies with an unreadable row.
        EXPECT_EQ(read_element_rows(c.body).ok(), c.unreadable.empty());
    }
}
