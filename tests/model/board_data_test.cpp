// The board document: its reading paths on the same inputs, the viewport, the array form, the
// syntax limits, the refusal to write non-finite numbers, and round trips of a large generated
// board of every element kind.
#include "model/board_data.h"

#include "core/atomic_write.h"
#include "element_sample.h"
#include "read_paths.h"
#include "support/temp_dir.h"
#include "json/text_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tobrel::model {
namespace {

using namespace testpaths;

// One input with its expected outcome on the three reading paths: text, get and patch.
struct DocCase {
    std::string name;
    std::string doc;
    std::string text;       // expectation on the text path: the document written back, or the failure
    std::string value = {}; // expectation on both value paths, when it differs
};

// Sends every document down all three paths. The text path reads the JSON directly, while get and
// patch start from a parsed value, so their failures can differ in wording or not occur at all.
void run(const std::vector<DocCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.doc);
        auto check = [&](const Outcome& got, const std::string& want, const char* path) {
            SCOPED_TRACE(path);
            // An expectation that starts with a brace is a document and means success; anything
            // else is the exact failure text. The assertions leave only this lambda, so a failure
            // on one path does not keep the others from being checked.
            if (!want.empty() && want[0] == '{') {
                ASSERT_TRUE(got.ok) << got.text;
                EXPECT_EQ(got.text, want);
            } else {
                ASSERT_FALSE(got.ok) << got.text;
                EXPECT_EQ(got.text, want);
            }
        };
        check(via_text(c.doc), c.text, "text");
        // An empty value means that the value paths must behave like the text path.
        const std::string& v = c.value.empty() ? c.text : c.value;
        check(via_get(c.doc), v, "get");
        check(via_patch(c.doc), v, "patch");
    }
}

// B goes into the inputs and BO into the expected outputs, because a board need not be written
// back in the form it was read in.
const std::string B = kBoardIn;
const std::string BO = kBoardOut;
const std::string EMPTY_OUT = R"({"board":)" + BO + R"(,"elements":[]})";
// The viewport is spliced in as raw JSON, so callers can pass null, arrays, text or objects with
// missing keys.
std::string with_viewport(const std::string& v) {
    return R"({"board":)" + B + R"(,"elements":[],"viewport":)" + v + "}";
}
// Callers give the viewport as the writer puts it: zoom, panX, panY in that order, and whole
// numbers with a decimal part, such as 10.0.
std::string viewport_out(const std::string& v) {
    return R"({"board":)" + BO + R"(,"elements":[],"viewport":)" + v + "}";
}

TEST(BoardData, DocumentAndViewport) {
    // Two kinds of input split the paths. A repeated key is refused on the text path, while a
    // parsed value has kept only the last one, so zoom 1 then 2 reads as 2.0. An array that is too
    // long stops the text path at the first surplus entry with "trailing characters", while the
    // value paths know its length and report it. When several fields are missing, the first in
    // model order is named: zoom before panX.
    run({
        {"no viewport, no key", R"({"board":)" + B + R"(,"elements":[]})", EMPTY_OUT},
        {"null viewport, no key", with_viewport("null"), EMPTY_OUT},
        {"viewport object", with_viewport(R"({"panY":-20,"zoom":1.5,"panX":10})"),
         viewport_out(R"({"zoom":1.5,"panX":10.0,"panY":-20.0})")},
        {"viewport array", with_viewport("[1.5,10,-20]"),
         viewport_out(R"({"zoom":1.5,"panX":10.0,"panY":-20.0})")},
        {"integer zoom", with_viewport(R"({"zoom":2,"panX":0,"panY":0})"),
         viewport_out(R"({"zoom":2.0,"panX":0.0,"panY":0.0})")},
        {"viewport unknown key", with_viewport(R"({"zoom":1,"panX":0,"panY":0,"scale":3})"),
         viewport_out(R"({"zoom":1.0,"panX":0.0,"panY":0.0})")},
        {"viewport missing panY", with_viewport(R"({"zoom":1,"panX":0})"), "missing field `panY`"},
        {"viewport missing zoom and panX", with_viewport(R"({"panY":0})"), "missing field `zoom`"},
        {"snake case viewport keys", with_viewport(R"({"zoom":1,"pan_x":0,"pan_y":0})"),
         "missing field `panX`"},
        {"viewport of 2", with_viewport("[1,2]"),
         "invalid length 2, expected struct ViewportState with 3 elements"},
        {"viewport of 4", with_viewport("[1,2,3,4]"), "trailing characters",
         "invalid length 4, expected fewer elements in array"},
        {"viewport text", with_viewport(R"("far")"),
         R"(invalid type: string "far", expected struct ViewportState)"},
        {"viewport text zoom", with_viewport(R"({"zoom":"1","panX":0,"panY":0})"),
         R"(invalid type: string "1", expected f64)"},
        {"viewport key twice", with_viewport(R"({"zoom":1,"zoom":2,"panX":0,"panY":0})"),
         "duplicate field `zoom`", viewport_out(R"({"zoom":2.0,"panX":0.0,"panY":0.0})")},
        {"unknown top-level key dropped",
         R"({"version":3,"board":)" + B + R"(,"extra":{"a":[1,{"b":null}]},"elements":[]})", EMPTY_OUT},
        {"board twice",
         R"({"board":{"id":"x","name":"old","createdAt":"c","updatedAt":"u"},"board":)" + B +
             R"(,"elements":[]})",
         "duplicate field `board`", EMPTY_OUT},
        {"elements twice", R"({"board":)" + B + R"(,"elements":[],"elements":[]})",
         "duplicate field `elements`", EMPTY_OUT},
        {"no elements", R"({"board":)" + B + "}", "missing field `elements`"},
        {"no board and no elements", R"({"viewport":null})", "missing field `board`"},
        {"elements not a list", R"({"board":)" + B + R"(,"elements":{}})",
         "invalid type: map, expected a sequence"},
        {"document array", "[" + B + ",[],[1,2,3]]",
         R"({"board":)" + BO + R"(,"elements":[],"viewport":{"zoom":1.0,"panX":2.0,"panY":3.0}})"},
        {"document array, null viewport", "[" + B + ",[],null]", EMPTY_OUT},
        {"document array of 2", "[" + B + ",[]]",
         "invalid length 2, expected struct BoardData with 3 elements"},
        {"document array of 4", "[" + B + ",[],null,null]", "trailing characters",
         "invalid length 4, expected fewer elements in array"},
        {"document text", R"("board")", R"(invalid type: string "board", expected struct BoardData)"},
        {"document null", "null", "invalid type: null, expected struct BoardData"},
        {"bad board", R"({"board":{"id":"b"},"elements":[]})", "missing field `name`"},
    });
}

TEST(BoardData, TextPathReportsPositions) {
    const std::string good = R"({"board":)" + B + R"(,"elements":[]})";
    auto trailing = via_text(good + " x");
    ASSERT_FALSE(trailing.ok);
    EXPECT_EQ(trailing.text, "trailing characters");
    // Columns count from 1: the document fills the first good.size() columns, the space takes the
    // next, and the x stands at good.size() + 2.
    EXPECT_EQ(trailing.position, " at line 1 column " + std::to_string(good.size() + 2));
    // Whitespace after the document, line breaks included, is not trailing content.
    EXPECT_TRUE(via_text(good + " \n\t\r\n").ok);

    // A fault inside an element is reported at or just after that element, on its line.
    auto inner = via_text("{\"board\":" + B + ",\n\"elements\":[\n{\"type\":\"note\",\"id\":1}\n]}");
    ASSERT_FALSE(inner.ok);
    EXPECT_EQ(inner.text, "invalid type: integer `1`, expected a string");
    // rfind with position 0 is a prefix test; it fixes the line and leaves the column open.
    EXPECT_EQ(inner.position.rfind(" at line 3 column ", 0), 0u) << inner.position;

    // A refused tag is reported at the tag's value.
    auto tag = via_text("{\"board\":" + B + ",\"elements\":[\n  {\"id\":\"a\",\"type\":1}]}");
    ASSERT_FALSE(tag.ok);
    EXPECT_EQ(tag.position.rfind(" at line 2 column ", 0), 0u) << tag.position;

    // The comma before the closing brace is a syntax error. Only the presence of a position is
    // required, not a particular wording.
    auto syntax = via_text(R"({"board":)" + B + R"(,"elements":[{"type":"note",]})");
    EXPECT_FALSE(syntax.ok);
    EXPECT_FALSE(syntax.position.empty());
}

TEST(BoardData, NestingLimitOnEveryPath) {
    // The document object is the first level; the rest nest under a key the model skips.
    auto nested = [](int levels) {
        // The document object supplies one level and the brackets the other levels - 1, so
        // nested(128) opens 127 arrays.
        return R"({"board":)" + B + R"(,"elements":[],"deep":)" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    for (auto path : {via_text, via_get, via_patch}) {
        // The limit is inclusive: 128 levels pass and 129 are refused.
        EXPECT_TRUE(path(nested(128)).ok);
        auto deep = path(nested(129));
        EXPECT_FALSE(deep.ok);
        EXPECT_EQ(deep.text, "recursion limit exceeded");
        // Far past the limit, a reader that recursed for each bracket without stopping would run
        // out of stack; a refusal is required here.
        EXPECT_FALSE(path(nested(200000)).ok);
    }
    // Levels inside an element count too.
    std::string in_element =
        doc_with_elements(R"({"type":"note","x":)" + std::string(200, '[') + std::string(200, ']') + "}");
    // An array is also the wrong type for x, but the expected failure is the nesting limit, not a
    // type error.
    EXPECT_EQ(via_text(in_element).text, "recursion limit exceeded");
}

TEST(BoardData, OutOfRangeNumbersAndBadTextRefused) {
    for (auto path : {via_text, via_get, via_patch}) {
        // 1e400 lies beyond the largest double, about 1.8e308. It must be refused on reading and
        // not turned into infinity, which the writers could not store.
        auto big = path(with_viewport(R"({"zoom":1e400,"panX":0,"panY":0})"));
        EXPECT_FALSE(big.ok);
        EXPECT_NE(big.text.find("out of range"), std::string::npos) << big.text;
    }
}

BoardData sample_board(std::size_t elements) {
    BoardData d;
    d.board.id = "board-1";
    d.board.name = "Mood \"board\" \xe2\x9c\xa8";
    d.board.created_at = "2025-03-01T12:34:56+00:00";
    d.board.updated_at = "2025-03-01T12:34:56.500+00:00";
    d.elements = sample::generate_elements(elements);
    d.viewport = ViewportState{1.25, -300.5, 1e-7};
    return d;
}

TEST(BoardData, GeneratedBoardRoundTripsOnEveryPath) {
    const BoardData b = sample_board(10000);
    auto first = serialize_board_data(b);
    ASSERT_TRUE(first.ok()) << first.error();

    auto from_text = parse_board_data(*first);
    ASSERT_TRUE(from_text.ok()) << from_text.error();
    // Equality with the source shows that nothing was lost in writing or reading. Comparing the
    // two texts alone would miss a field that the writer leaves out both times.
    EXPECT_TRUE(*from_text == b);
    auto second = serialize_board_data(*from_text);
    ASSERT_TRUE(second.ok());
    EXPECT_TRUE(*second == *first); // byte for byte

    auto value = json::parse(*first);
    ASSERT_TRUE(value.ok()) << value.error();
    // The patch path has to come first: it reads the value, while the get path below takes it over
    // by move.
    auto from_patch = deserialize_patch_board_data(*value);
    ASSERT_TRUE(from_patch.ok()) << from_patch.error();
    auto from_get = parse_board_data_for_get(std::move(*value));
    ASSERT_TRUE(from_get.ok()) << from_get.error();
    EXPECT_TRUE(*from_get == *from_text);
    EXPECT_TRUE(*from_patch == *from_text);

    auto pretty = serialize_board_data_pretty(b);
    ASSERT_TRUE(pretty.ok());
    // Pins the two-space indent and the line breaks around the element list.
    EXPECT_NE(pretty->find("\n  \"elements\": [\n"), std::string::npos);
    auto from_pretty = parse_board_data(*pretty);
    ASSERT_TRUE(from_pretty.ok()) << from_pretty.error();
    EXPECT_TRUE(*from_pretty == b);
}

TEST(BoardData, PrettyAndCompactElementsDifferOnlyInWhitespace) {
    // The numbers 0 to 6 are cast to element kinds, so a new kind needs a higher bound here.
    for (int t = 0; t < 7; ++t) {
        SCOPED_TRACE(t);
        Element e = sample::full_element(static_cast<ElementType>(t), 7 + t);
        std::string compact;
        ASSERT_TRUE(serialize_element({e}, compact).ok());
        std::string pretty;
        json::Writer w(pretty, true);
        ASSERT_TRUE(serialize_element_pretty(e, w).ok());
        EXPECT_NE(pretty.find('\n'), std::string::npos);
        // Remove whitespace outside strings.
        std::string squeezed;
        // Tracks whether the scan is inside a string, where spaces belong to the data. The escaped
        // flag keeps a quote after a backslash from ending the string, and a doubled backslash
        // from escaping the quote that follows it.
        bool in_string = false, escaped = false;
        for (char c : pretty) {
            if (in_string) {
                squeezed += c;
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    in_string = false;
            } else if (c == '"') {
                in_string = true;
                squeezed += c;
            } else if (c != ' ' && c != '\n') {
                squeezed += c;
            }
        }
        EXPECT_EQ(squeezed, compact);
    }
}

TEST(BoardData, NonFiniteNumbersAreNeverWritten) {
    tobrel::testing::TempDir dir;
    const auto file = dir / "board-board-1.json";
    // The indexes used below reach 8, so the board needs at least nine elements.
    const BoardData good = sample_board(14);
    auto good_bytes = serialize_board_data(good);
    ASSERT_TRUE(good_bytes.ok());
    // The file starts with good content, so any later write of a bad board would show up as a
    // difference.
    ASSERT_TRUE(atomic_write(file, std::string_view(*good_bytes)).ok());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Six copies of the good board, each spoiled in a single place, so that no refusal can be due
    // to another copy's fault. The places cover the viewport, a coordinate, the nested crop and
    // control point, a column's padding and a note's opacity.
    std::vector<BoardData> bad(6, good);
    bad[0].viewport->zoom = nan;
    // std::get throws if the element at this index is of another kind, and the crop and control
    // point below must be present, so these lines depend on what the generator produces.
    std::get<Element::Image>(bad[1].elements[0].kind).x = inf;
    std::get<Element::Image>(bad[2].elements[0].kind).crop->height = -inf;
    std::get<Element::Connector>(bad[3].elements[6].kind).control_point->y = nan;
    std::get<Element::Column>(bad[4].elements[4].kind).padding = nan;
    std::get<Element::Note>(bad[5].elements[8].kind).opacity = nan;
    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        auto bytes = serialize_board_data(bad[i]);
        EXPECT_FALSE(bytes.ok());
        EXPECT_FALSE(serialize_board_data_pretty(bad[i]).ok());
        // The store writes only what serialised; the file keeps its content.
        if (bytes.ok()) {
            ASSERT_TRUE(atomic_write(file, std::string_view(*bytes)).ok());
        }
        // Compared after each attempt, so the scope's index names the board that changed the file.
        EXPECT_EQ(tobrel::testing::read_file(file), *good_bytes);
    }
    std::string out;
    // The element writer must refuse by itself as well, without the board around it.
    EXPECT_FALSE(serialize_element(bad[1].elements, out).ok());
}

TEST(BoardData, DeepCopiesAreIndependentAndEqual) {
    const BoardData b = sample_board(21);
    std::vector<Element> copy = clone_elements(b.elements);
    EXPECT_TRUE(copy == b.elements);
    std::get<Element::Todo>(copy[2].kind).items.push_back(TodoItem{"n", "new", false, {}});
    std::get<Element::Column>(copy[4].kind).children.push_back("z");
    std::get<Element::Connector>(copy[6].kind).start_endpoint = ConnectorEndpoint{FreeEndpoint{1, 2}};
    EXPECT_FALSE(copy[2] == b.elements[2]);
    EXPECT_FALSE(copy[4] == b.elements[4]);
    EXPECT_FALSE(copy[6] == b.elements[6]);
    // An element that was not touched stays equal, so the differences above come from the edits.
    EXPECT_TRUE(copy[0] == b.elements[0]);
}

TEST(BoardData, PatchViewport) {
    auto read = [](const std::string& text) {
        auto v = json::parse(text);
        EXPECT_TRUE(v.ok());
        return deserialize_patch_viewport(*v);
    };
    auto none = read("null");
    ASSERT_TRUE(none.ok());
    // Null is a successful read that holds no viewport, which is distinct from a failure.
    EXPECT_FALSE(none->has_value());
    auto arr = read("[1.5,10,-20]");
    ASSERT_TRUE(arr.ok());
    // The first star unwraps the result, the second the optional inside it.
    EXPECT_TRUE(**arr == (ViewportState{1.5, 10, -20}));
    // This reader works on a parsed value, so a surplus entry gives the length message and not
    // "trailing characters".
    EXPECT_EQ(read("[1,2,3,4]").error(), "invalid length 4, expected fewer elements in array");
    EXPECT_EQ(read("[1,2]").error(), "invalid length 2, expected struct ViewportState with 3 elements");
    EXPECT_EQ(read("true").error(), "invalid type: boolean `true`, expected struct ViewportState");
}

// An element of a kind this version does not know (a newer version wrote it) keeps the file
// readable on the file paths: the known elements are read, the other is kept as its text and
// written back after them, unchanged, on every writer; a command argument still refuses it.
TEST(BoardData, ElementsOfUnknownKindsAreKeptOnFilePaths) {
    const std::string note_in =
        R"({"type":"note","id":"n1","x":1,"y":2,"width":3,"height":4,"zIndex":0,"title":"t","content":"c"})";
    // The nested array, the fraction and the boolean belong to no known element, so they survive
    // only if the whole text is kept.
    const std::string holo =
        R"({"type":"hologram","id":"h1","x":5,"depth":{"layers":[1,2.5,"x"]},"glow":true})";
    // Kind names are case-sensitive: "Note" is unknown although "note" is not.
    const std::string capital = R"({"type":"Note","id":"h2"})";
    struct Case {
        const char* what;
        std::string elements;
        // How many elements are read into the model; those in kept are held apart, in file order.
        std::size_t known;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases = {
        {"between two notes", note_in + "," + holo + "," + note_in, 2, {holo}},
        {"alone", holo, 0, {holo}},
        {"two, one a known name in another case", capital + "," + note_in + "," + holo, 1, {capital, holo}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = doc_with_elements(c.elements);
        // Starts as true, so the check below proves that the file reader cleared it on meeting an
        // unknown kind.
        bool upgrade_free = true;
        auto from_file = parse_board_file(text, upgrade_free);
        auto from_text = parse_board_data(text);
        // A separate parse, because the get path takes over the value it is given.
        json::Value value = *json::parse(text);
        auto from_value = parse_board_data_for_get(std::move(value));
        // The text paths keep the file's own bytes; the value path the same values.
        for (auto* doc : {&from_file, &from_text, &from_value}) {
            ASSERT_TRUE(doc->ok()) << doc->error();
            EXPECT_EQ((*doc)->elements.size(), c.known);
            ASSERT_EQ((*doc)->kept_elements.size(), c.kept.size());
            for (std::size_t i = 0; i < c.kept.size(); ++i)
                if (doc == &from_value)
                    EXPECT_EQ(*json::parse((*doc)->kept_elements[i]), *json::parse(c.kept[i]));
                else
                    EXPECT_EQ((*doc)->kept_elements[i], c.kept[i]);
        }
        EXPECT_FALSE(upgrade_free);
        // Written back after the known elements, compact and indented, and read back the same.
        for (bool pretty : {false, true}) {
            auto written =
                pretty ? serialize_board_data_pretty(*from_text) : serialize_board_data(*from_text);
            ASSERT_TRUE(written.ok()) << written.error();
            auto again = parse_board_data(*written);
            ASSERT_TRUE(again.ok()) << again.error();
            EXPECT_EQ(*again, *from_text);
            if (!pretty) {
                // Builds the expected end of the element list. With no known elements the first
                // kept one follows the opening bracket, otherwise a comma: "alone" gives [ and the
                // hologram, the third case a comma, the capital Note, a comma and the hologram.
                // The closing bracket is added in the check, so nothing may follow them.
                std::string tail;
                for (const auto& k : c.kept)
                    tail += (tail.empty() && c.known == 0 ? "[" : ",") + k;
                EXPECT_NE(written->find(tail + "]"), std::string::npos) << *written;
            }
        }
        std::vector<ElementSpan> spans;
        auto keeping = serialize_board_data_keeping(*from_text, {}, {}, spans);
        ASSERT_TRUE(keeping.ok());
        // With both middle arguments empty, this writer must produce the same bytes as the plain
        // one, kept elements included.
        EXPECT_EQ(*keeping, *serialize_board_data(*from_text));
        // The page never sends such an element: as a command argument it is refused.
        auto argument = deserialize_patch_board_data(*json::parse(text));
        ASSERT_FALSE(argument.ok());
        // The prefix ends at the backtick, so one check serves whichever unknown kind is named.
        EXPECT_EQ(argument.error().rfind("unknown variant `", 0), 0u) << argument.error();
    }
    // A file that fails for another reason still fails as before.
    EXPECT_FALSE(parse_board_data(doc_with_elements(holo + R"(,{"type":"note","id":1})")).ok());
}

} // namespace
} // namespace tobrel::model
