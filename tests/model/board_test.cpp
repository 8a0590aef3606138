// The board record and its settings on both reading paths: text (board files, the board list)
// and parsed values (get_board, command arguments).
#include "model/board.h"

#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <string>

namespace tobrel::model {
namespace {

// Kept without braces so that a case can put more members after it. It is 51 characters long, so
// in "{" + MIN it ends at column 52, and a following `,"syncVersion":` ends at column 67; a
// ten-digit number after that ends at column 77. The refusal columns below are counted this way
// and shift if the length of MIN changes.
const std::string MIN = R"("id":"b","name":"n","createdAt":"c","updatedAt":"u")";
// syncVersion 1 and synced false are defaults: reading fills them in and writing puts them out,
// while an optional field that was absent leaves no key behind.
const std::string MIN_OUT =
    R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u","syncVersion":1,"synced":false})";

// serialize_board writes into the caller's string, which starts empty here. Both reading paths end
// in this function, so their results can be compared as text.
std::string board_written(const Board& b) {
    std::string out;
    serialize_board(b, out);
    return out;
}

// Gives either the board written back or the reader's message with its line and column.
// check_boards tells the two apart by the first character, which is '{' for a board.
std::string text_path(const std::string& text) {
    json::TextReader in(text);
    Board b;
    // finish() is called only once the board has been read, and a failure of either step returns
    // the reader's error. A board filled in part is dropped with the function.
    if (!deserialize_board(in, b) || !in.finish())
        return in.error();
    return board_written(b);
}

// The whole text is parsed before any field is looked at. A syntax fault therefore shows up as
// "unparsable: " with the parser's position, while a fault in a field comes from
// deserialize_patch_board and carries no position.
std::string value_path(const std::string& text) {
    auto v = json::parse(text);
    if (!v.ok())
        return "unparsable: " + v.error();
    auto b = deserialize_patch_board(*v);
    return b.ok() ? board_written(*b) : b.error();
}

struct Case {
    std::string input;
    std::string text;  // outcome on the text path: the board written back, or the failure
    std::string value; // on the value path; empty: the text outcome without its position
};

// Each input goes through both paths. The checks are EXPECT, so a failing case does not stop the
// ones after it, and the input is printed to tell which case it was.
void check_boards(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(text_path(c.input), c.text) << c.input;
        std::string expected = c.value;
        if (expected.empty()) {
            expected = c.text;
            auto at = expected.find(" at line ");
            if (at != std::string::npos && expected[0] != '{')
                expected.resize(at);
        }
        EXPECT_EQ(value_path(c.input), expected) << c.input;
    }
}

// Absent, null and false are three different inputs here: the first two leave an optional field
// out on writing, while false is written back. The same holds for settings, where null disappears
// but an empty object stays `{}`.
TEST(BoardRecord, DefaultsAbsentFieldsAndKeptFalse) {
    // The syncVersion values -2147483648 and 2147483647 are the two ends of the 32-bit range;
    // Refusals starts one step beyond the upper end.
    check_boards({
        {"{" + MIN + "}", MIN_OUT, ""},
        // Null optionals read as absent and are left out.
        {"{" + MIN +
             R"(,"parentId":null,"cloudId":null,"userId":null,"sortKey":null,"settings":null,)"
             R"("isCollapsed":null,"isTemplate":null,"placementPending":null})",
         MIN_OUT, ""},
        // False stays present; every field in declaration order whatever the order read.
        {R"({"placementPending":false,"sortKey":"a0","isTemplate":false,"userId":"u1","cloudId":"c1",)"
         R"("synced":true,"syncVersion":-2147483648,"isCollapsed":false,"parentId":"p","settings":{},)" +
             MIN + "}",
         R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u","settings":{},"parentId":"p",)"
         R"("isCollapsed":false,"syncVersion":-2147483648,"synced":true,"cloudId":"c1","userId":"u1",)"
         R"("isTemplate":false,"sortKey":"a0","placementPending":false})",
         ""},
        // Unknown keys (other spellings included) are skipped and gone on writing.
        {"{" + MIN + R"(,"sync_version":5,"ID":"x","created_at":"z","extra":{"deep":[1,2,{"a":null}]}})",
         MIN_OUT, ""},
        // Timestamps are plain texts.
        {R"({"id":"b","name":"","createdAt":"","updatedAt":"not a time"})",
         R"({"id":"b","name":"","createdAt":"","updatedAt":"not a time","syncVersion":1,"synced":false})",
         ""},
        {"{" + MIN + R"(,"syncVersion":2147483647})",
         R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u","syncVersion":2147483647,"synced":false})",
         ""},
    });
}

// null is fine for an optional field but refused for syncVersion and synced, although both may be
// left out. Numbers with a fraction or an exponent are refused for syncVersion even when their
// value is whole, as 1.0 and 1e2 show.
TEST(BoardRecord, Refusals) {
    // A bad value is placed at its last character. A missing field is noticed at the closing
    // brace, so `{}` gives column 2, and a repeated key is refused at the end of the key itself,
    // before its value is read: the second `"parentId"` ends at column 79.
    check_boards({
        {"{" + MIN + R"(,"syncVersion":2147483648})",
         "invalid value: integer `2147483648`, expected i32 at line 1 column 77", ""},
        {"{" + MIN + R"(,"syncVersion":1.0})",
         "invalid type: floating point `1.0`, expected i32 at line 1 column 70", ""},
        {"{" + MIN + R"(,"syncVersion":1e2})",
         "invalid type: floating point `100.0`, expected i32 at line 1 column 70", ""},
        {"{" + MIN + R"(,"syncVersion":"1"})",
         R"(invalid type: string "1", expected i32 at line 1 column 70)", ""},
        {"{" + MIN + R"(,"syncVersion":null})", "invalid type: null, expected i32 at line 1 column 71", ""},
        {"{" + MIN + R"(,"synced":null})", "invalid type: null, expected a boolean at line 1 column 66", ""},
        {"{" + MIN + R"(,"isTemplate":"yes"})",
         R"(invalid type: string "yes", expected a boolean at line 1 column 71)", ""},
        {"{" + MIN + R"(,"settings":5})",
         "invalid type: integer `5`, expected struct BoardSettings at line 1 column 65", ""},
        {R"({"id":null,"name":"n","createdAt":"c","updatedAt":"u"})",
         "invalid type: null, expected a string at line 1 column 10", ""},
        {R"({"id":"b","name":"n","createdAt":"c","updatedAt":5})",
         "invalid type: integer `5`, expected a string at line 1 column 50", ""},
        {"{}", "missing field `id` at line 1 column 2", ""},
        {R"({"createdAt":"c","updatedAt":"u"})", "missing field `id` at line 1 column 33", ""},
        {R"({"id":"b","createdAt":"c"})", "missing field `name` at line 1 column 26", ""},
        {R"("x")", R"(invalid type: string "x", expected struct Board at line 1 column 3)", ""},
        {"5", "invalid type: integer `5`, expected struct Board at line 1 column 1", ""},
        {"true", "invalid type: boolean `true`, expected struct Board at line 1 column 4", ""},
        {"null", "invalid type: null, expected struct Board at line 1 column 4", ""},
        // A key given twice: refused from text even when the first value was null; a parsed
        // value has kept only the last.
        {"{" + MIN + R"(,"parentId":null,"parentId":"p"})", "duplicate field `parentId` at line 1 column 79",
         R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u","parentId":"p","syncVersion":1,"synced":false})"},
        {R"({"id":"b","name":"n","name":"n","createdAt":"c","updatedAt":"u"})",
         "duplicate field `name` at line 1 column 27", MIN_OUT},
        {"{" + MIN + R"(,"syncVersion":3,"syncVersion":4})",
         "duplicate field `syncVersion` at line 1 column 82",
         R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u","syncVersion":4,"synced":false})"},
        // Positions count lines in a pretty-printed file.
        {"{\n  \"id\": \"b\",\n  \"name\": 7\n}",
         "invalid type: integer `7`, expected a string at line 3 column 11", ""},
    });
}

// Reading stops at the first fault it meets, so the order in which members are visited decides
// which message comes out. The third string is given because the two paths meet different faults,
// not just different positions.
TEST(BoardRecord, FirstFaultIsInDocumentOrderOnTextAndKeyOrderOnValues) {
    // "updatedAt" comes before "id" in the document, after it in key order.
    check_boards({{R"({"updatedAt":1,"name":"n","createdAt":"c","id":2})",
                   "invalid type: integer `1`, expected a string at line 1 column 14",
                   "invalid type: integer `2`, expected a string"}});
}

// An array gives the 14 fields by place, in the order they are written. The length in a refusal is
// the index of the first field that needs a value and has none, which can be more than the number
// of values given.
TEST(BoardRecord, ArrayForm) {
    // Fills indexes 0 to 6, id through isCollapsed. syncVersion at 7 and synced at 8 can fall back
    // to their defaults, so with seven, eight or nine values it is cloudId at index 9 that fails,
    // and all three cases say length 9.
    const std::string first7 = R"("b","n","c","u",null,null,null)";
    // Eleven values are enough, because isTemplate, sortKey and placementPending may be left off
    // the end. With a fifteenth value the text path stops where that value begins, at column 65,
    // while the value path knows the full count. A trailing comma is a syntax fault, so the value
    // path never gets a value to read.
    check_boards({
        {"[" + first7 + ",3,true,null,null]",
         R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u","syncVersion":3,"synced":true})", ""},
        {"[" + first7 + R"(,3,true,"c1","u1",true,"a0",false])",
         R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u","syncVersion":3,"synced":true,"cloudId":"c1",)"
         R"("userId":"u1","isTemplate":true,"sortKey":"a0","placementPending":false})",
         ""},
        {"[" + first7 + R"(,3,true,null,null,null,"a0"])",
         R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u","syncVersion":3,"synced":true,"sortKey":"a0"})",
         ""},
        {"[" + first7 + ",3]", "invalid length 9, expected struct Board with 14 elements at line 1 column 34",
         ""},
        {"[" + first7 + "]", "invalid length 9, expected struct Board with 14 elements at line 1 column 32",
         ""},
        {"[" + first7 + ",3,true]",
         "invalid length 9, expected struct Board with 14 elements at line 1 column 39", ""},
        {"[" + first7 + ",3,true,null]",
         "invalid length 10, expected struct Board with 14 elements at line 1 column 44", ""},
        {R"(["b","n","c","u",null,null])",
         "invalid length 6, expected struct Board with 14 elements at line 1 column 27", ""},
        {"[]", "invalid length 0, expected struct Board with 14 elements at line 1 column 2", ""},
        {"[" + first7 + ",3,true,null,null,null,null,null,null]", "trailing characters at line 1 column 65",
         "invalid length 15, expected fewer elements in array"},
        {"[" + first7 + ",3,true,null,null,null,null,null,]", "trailing comma at line 1 column 65",
         "unparsable: trailing comma at line 1 column 65"},
        {"[" + first7 + ",1.5,true,null,null]",
         "invalid type: floating point `1.5`, expected i32 at line 1 column 35", ""},
    });
}

// Settings and the colours inside them follow the same rules as the board: null is absent, unknown
// keys are skipped, and a key given twice is refused from text but resolved to the last one in a
// parsed value.
TEST(BoardSettings, ReadAndWritten) {
    // The settings text starts at column 65: 52 for "{" + MIN and 12 for `,"settings":`. In
    // `{"defaultNoteColor":5}` the 5 is the 21st character, hence column 85.
    auto with = [](const std::string& settings) { return "{" + MIN + ",\"settings\":" + settings + "}"; };
    // On writing, settings stand between updatedAt and syncVersion, wherever they stood in the
    // input.
    auto out = [](const std::string& settings) {
        return R"({"id":"b","name":"n","createdAt":"c","updatedAt":"u","settings":)" + settings +
               R"(,"syncVersion":1,"synced":false})";
    };
    check_boards({
        {with("{}"), out("{}"), ""},
        {with(R"({"backgroundColor":null})"), out("{}"), ""},
        {with(R"({"backgroundColor":{}})"), out(R"({"backgroundColor":{}})"), ""},
        {with(R"({"grid":true,"backgroundColor":{"grid":1}})"), out(R"({"backgroundColor":{}})"), ""},
        // Written in field order whatever the order read; colour texts are not judged here.
        {with(
             R"({"defaultTodoColor":"red","backgroundColor":{"dark":"#000","light":"#FFF"},"defaultNoteColor":"#abc"})"),
         out(R"({"backgroundColor":{"light":"#FFF","dark":"#000"},"defaultNoteColor":"#abc","defaultTodoColor":"red"})"),
         ""},
        {with(R"({"defaultNoteColor":5})"),
         "invalid type: integer `5`, expected a string at line 1 column 85", ""},
        {with(R"({"backgroundColor":"red"})"),
         R"(invalid type: string "red", expected struct BackgroundColors at line 1 column 88)", ""},
        {with(R"({"backgroundColor":{"light":false}})"),
         "invalid type: boolean `false`, expected a string at line 1 column 97", ""},
        {with(R"({"defaultNoteColor":null,"defaultNoteColor":"#fff"})"),
         "duplicate field `defaultNoteColor` at line 1 column 107", out(R"({"defaultNoteColor":"#fff"})")},
        {with(R"({"backgroundColor":{"dark":"#000","dark":"#111"}})"),
         "duplicate field `dark` at line 1 column 104", out(R"({"backgroundColor":{"dark":"#111"}})")},
        // Array forms: every field needs a value.
        {with(R"([null,"#fff",null])"), out(R"({"defaultNoteColor":"#fff"})"), ""},
        {with(R"([["#fff",null],null,null])"), out(R"({"backgroundColor":{"light":"#fff"}})"), ""},
        {with("[]"), "invalid length 0, expected struct BoardSettings with 3 elements at line 1 column 66",
         ""},
        {with(R"([["#fff"],null,null])"),
         "invalid length 1, expected struct BackgroundColors with 2 elements at line 1 column 73", ""},
        {with("[null,null,null,null]"), "trailing characters at line 1 column 81",
         "invalid length 4, expected fewer elements in array"},
    });
    // The lookup takes the JSON key exactly as spelled; the next line shows that a difference in
    // case alone finds nothing.
    EXPECT_EQ(board_settings_field_from_name("defaultTodoColor"), BoardSettingsField::DefaultTodoColor);
    EXPECT_EQ(board_settings_field_from_name("defaultnotecolor"), std::nullopt);
}

TEST(BoardRecord, WritersAndCopies) {
    Board b;
    // The quote here and the tab in the name have to be escaped on writing and restored on
    // reading.
    b.id = "b\"1";
    b.name = "tab\there";
    b.created_at = "2026-01-01T00:00:00+00:00";
    b.updated_at = b.created_at;
    b.settings = BoardSettings{BackgroundColors{"#fff", std::nullopt}, std::nullopt, "#000"};
    b.parent_id = "p";
    b.placement_pending = true;
    const std::string compact = board_written(b);
    EXPECT_EQ(compact,
              R"({"id":"b\"1","name":"tab\there","createdAt":"2026-01-01T00:00:00+00:00",)"
              R"("updatedAt":"2026-01-01T00:00:00+00:00","settings":{"backgroundColor":{"light":"#fff"},)"
              R"("defaultTodoColor":"#000"},"parentId":"p","syncVersion":1,"synced":false,)"
              R"("placementPending":true})");

    // The value form has the same members, held in key order.
    const json::Value v = board_to_value(b);
    // The compact text is parsed first so that both sides are in key order. Compared directly they
    // would differ, since the compact text starts with "id" and the value form with "createdAt".
    EXPECT_EQ(*json::to_text(v), *json::to_text(*json::parse(compact)));
    EXPECT_EQ(*board_from_value(v), b);

    // The board list writes boards pretty-printed; it reads back the same.
    tobrel::testing::TempDir dir;
    const auto path = dir / "boards.json";
    tobrel::testing::write_file(path, *json::to_pretty_text(b));
    const std::string file = tobrel::testing::read_file(path);
    // Pins the indentation of two spaces per level and the absence of a "dark" line, as that
    // colour is not set.
    EXPECT_NE(file.find("\n  \"settings\": {\n    \"backgroundColor\": {\n      \"light\": \"#fff\"\n    },"),
              std::string::npos);
    json::TextReader in(file);
    Board back;
    // ASSERT ends the test here on a failed read, so that a half-filled board is not compared and
    // the reader's message is what gets shown.
    ASSERT_TRUE(deserialize_board(in, back) && in.finish()) << in.error();
    EXPECT_EQ(back, b);

    Board copy = clone_board(b);
    // Changes the deepest nested member of the copy. If the clone shared its settings with the
    // source, the next line would see "#111" in b.
    copy.settings->background_color->light = "#111";
    EXPECT_EQ(b.settings->background_color->light, "#fff");
    EXPECT_EQ(board_field_from_name("placementPending"), BoardField::PlacementPending);
    // "sync_version" is the spelling of a C++ member, not of the JSON key, so it names no field.
    EXPECT_EQ(board_field_from_name("sync_version"), std::nullopt);
}

TEST(BoardRecord, ReadsAtTheReadersPositionInsideALargerDocument) {
    // The board list holds boards in an array; each is read where the reader stands, and a fault
    // in the second one is placed in the file's text.
    const std::string list = "{\"boards\": [\n  {" + MIN + "},\n  {\"id\":\"c\",\"name\":[]}\n]}";
    json::TextReader in(list);
    std::vector<Board> boards;
    ASSERT_EQ(in.peek(), json::Next::Object);
    ASSERT_TRUE(in.begin_object());
    json::Seq obj;
    std::string_view key;
    ASSERT_EQ(in.next_key(obj, key), 1);
    ASSERT_EQ(key, "boards");
    // The order matters: the colon must be consumed before the value can be looked at, and the
    // chain of && stops at the first step that fails.
    ASSERT_TRUE(in.member_colon() && in.peek() == json::Next::Array && in.begin_array());
    json::Seq arr;
    bool ok = true;
    // ok is tested first, so no further element is asked for once a board has failed.
    while (ok && in.next_element(arr) == 1) {
        // The board is read straight into the vector, so the failed second one stays there as
        // well; only boards[0] is compared below.
        boards.emplace_back();
        ok = deserialize_board(in, boards.back());
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(in.error(), "invalid type: sequence, expected a string at line 3 column 19");
    EXPECT_EQ(board_written(boards[0]), MIN_OUT);

    // A null value is a success that holds no settings, whereas the empty array below is refused,
    // because the array form needs a value for every field.
    EXPECT_FALSE(deserialize_board_settings(json::Value()).value().has_value());
    EXPECT_EQ(deserialize_board_settings(json::Value(json::Array{})).error(),
              "invalid length 0, expected struct BoardSettings with 3 elements");
}

} // namespace
} // namespace tobrel::model
