// Every element kind through all three reading paths: what is written back (defaults, key order,
// dropped lenient and unknown values) and the exact refusal texts. One table per kind; a case
// whose expectation starts with '{' is a success and gives the element as written back.
#include "read_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tobrel::model {
namespace {

using namespace testpaths;

// The names the number types carry in refusal texts.
const std::string F64 = "f64";
// zIndex and syncVersion are refused under this name: for a fraction such as 2.5, for 1.0 although
// its value is whole, and for 2147483648, one past the largest 32-bit number.
const std::string I32 = "i32";

// The shared part of every minimal element, as read and as written back.
const std::string C = R"("id":"a","x":1,"y":2,"width":3,"height":4,"zIndex":5)";
// C after reading and writing. The float fields gain a fraction, so `"x":1` becomes `"x":1.0`,
// while the integer zIndex stays 5. rotation is not in C and appears with its default 0.0; locked
// and opacity are not in C either and stay out, as they have no default to write.
const std::string OC = R"("id":"a","x":1.0,"y":2.0,"width":3.0,"height":4.0,"rotation":0.0,"zIndex":5)";
// Both sync fields are written with their defaults even when the input had neither. They close
// every written element, after the kind's own fields, so the tables put TAIL last; a case that
// sets them in its input spells them out instead.
const std::string TAIL = R"("syncVersion":1,"synced":false)";
// The common values in array form: id, x, y, width, height, rotation, zIndex, locked, opacity.
const std::string AC = R"("a",1,2,3,4,0,5,null,null)";

// Joins ready-made pieces of JSON into one object. A part may hold several members, as C does with
// its six, but must not be empty, since that would leave a stray comma. obj({T("note"), C}) gives
// an object that starts with `"type":"note","id":"a"` and ends with `"zIndex":5`.
std::string obj(const std::vector<std::string>& parts) {
    std::string s = "{";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The comma goes before each part but the first, so a single part gets none and an empty
        // list gives `{}`.
        if (i)
            s += ',';
        s += parts[i];
    }
    return s + "}";
}
// T("note") gives `"type":"note"`. The tag is a part of its own so that a case can put it first,
// last or in the middle of the object.
std::string T(const char* tag) {
    // The explicit std::string is needed: adding `tag` to the bare literal would add two pointers,
    // which does not compile.
    return std::string(R"("type":")") + tag + "\"";
}

// The default on `value` lets a row stop after three strings. The tables give a fourth where the
// paths part: for a key written twice, which the text path refuses while a parsed value has kept
// only the last, and for two faults in one element, where the order of reading decides which is
// reported.
struct ElementCase {
    std::string name;
    std::string element;
    std::string text;       // expectation on the text path
    std::string value = {}; // expectation on both value paths, when it differs
};

// Each element is placed in a whole document, which is then read by the three paths. A refusal is
// compared in full, and the expectations here carry no line or column, so one string can serve all
// paths.
void run_elements(const std::vector<ElementCase>& cases) {
    for (const auto& c : cases) {
        // This trace and the one inside the lambda are added to any failure message raised while
        // they are in scope, so a failed check names the case, its input and the path.
        SCOPED_TRACE(c.name + ": " + c.element);
        const std::string doc = doc_with_elements(c.element);
        // The checks sit in a lambda that returns nothing because a failed ASSERT returns from the
        // function it stands in. Here that ends the check of one path, and the other paths and the
        // remaining cases still run.
        auto check = [&](const Outcome& got, const std::string& want, const char* path) {
            SCOPED_TRACE(path);
            if (!want.empty() && want[0] == '{') {
                ASSERT_TRUE(got.ok) << got.text;
                // got.text is the whole document as written back, so the expected element is
                // wrapped into a document before the two are compared.
                EXPECT_EQ(got.text, written_with_elements(want));
            } else {
                ASSERT_FALSE(got.ok) << got.text;
                EXPECT_EQ(got.text, want);
            }
        };
        check(via_text(doc), c.text, "text");
        // get and patch are held to one expectation, so the two value paths cannot drift apart
        // unnoticed. A difference between them fails one of the next two checks.
        const std::string& v = c.value.empty() ? c.text : c.value;
        check(via_get(doc), v, "get");
        check(via_patch(doc), v, "patch");
    }
}

const std::string kTags = "one of `image`, `note`, `todo`, `swatch`, `column`, `link`, `connector`";

// Rules that do not depend on the kind, shown on notes. The tag may stand anywhere on reading and
// is written first. null is refused for a field with a default, such as rotation, syncVersion and
// synced, but reads as absent for the optional locked and opacity. A text is refused for locked,
// while the lenient mirroredX is dropped without harm to mirroredY beside it.
TEST(ElementUnion, TagsAndCommonFields) {
    // title and content are the two fields a note needs beyond the common ones, so this is the
    // smallest note that reads.
    const std::string note_in = obj({T("note"), C, R"("title":"t","content":"c")"});
    // The three rows that move the tag all expect this one text, which shows that its place in the
    // input leaves no trace.
    const std::string note_out = obj({T("note"), OC, R"("title":"t","content":"c")", TAIL});
    // In array form the tag is not counted among a note's 18 values, and the length in a refusal
    // is the index of the first field that needs a value and has none. `["note","a",1,2,3,4]`
    // fills indexes 0 to 4; rotation at 5 takes its default, so zIndex gives length 6. With eight
    // values opacity at index 8 is passed over as well, and title gives length 9.
    run_elements({
        {"minimal note gets every default", note_in, note_out},
        {"type last", obj({C, R"("title":"t","content":"c")", T("note")}), note_out},
        {"type in the middle", obj({C, T("note"), R"("title":"t","content":"c")"}), note_out},
        {"tag integer", obj({R"("type":1)", C}), "invalid type: integer `1`, expected variant identifier"},
        {"tag null", obj({R"("type":null)", C}), "invalid type: null, expected variant identifier"},
        {"no tag", obj({C, R"("title":"t","content":"c")"}), "missing field `type`"},
        {"tag twice", obj({T("note"), C, T("note"), R"("title":"t","content":"c")"}),
         "duplicate field `type`", note_out},
        {"null element", "null", "invalid type: null, expected internally tagged enum Element"},
        {"text element", R"("note")",
         R"(invalid type: string "note", expected internally tagged enum Element)"},
        {"empty array", "[]", "missing field `type`"},
        {"unknown key skipped", obj({T("note"), C, R"("title":"t","content":"c","src":{"deep":[1,2]})"}),
         note_out},
        {"x as integer written as float",
         obj({T("note"), R"("id":"a","x":100,"y":-2,"width":0.5,"height":1e2,"zIndex":-2147483648)",
              R"("title":"t","content":"c")"}),
         obj({T("note"),
              R"("id":"a","x":100.0,"y":-2.0,"width":0.5,"height":100.0,"rotation":0.0,)"
              R"("zIndex":-2147483648,"title":"t","content":"c")",
              TAIL})},
        {"explicit defaults and present optionals",
         obj({T("note"), C,
              R"("rotation":-0.0,"locked":false,"opacity":0.25,"syncVersion":7,"synced":true,"title":"t","content":"c")"}),
         obj({T("note"),
              R"("id":"a","x":1.0,"y":2.0,"width":3.0,"height":4.0,"rotation":-0.0,"zIndex":5,"locked":false,)"
              R"("opacity":0.25,"title":"t","content":"c","syncVersion":7,"synced":true)"})},
        {"null locked and opacity are absent",
         obj({T("note"), C, R"("locked":null,"opacity":null,"title":"t","content":"c")"}), note_out},
        {"null rotation", obj({T("note"), C, R"("rotation":null,"title":"t","content":"c")"}),
         "invalid type: null, expected " + F64},
        {"null syncVersion", obj({T("note"), C, R"("syncVersion":null,"title":"t","content":"c")"}),
         "invalid type: null, expected " + I32},
        {"null synced", obj({T("note"), C, R"("synced":null,"title":"t","content":"c")"}),
         "invalid type: null, expected a boolean"},
        {"zIndex with a fraction",
         obj({T("note"),
              R"("id":"a","x":1,"y":2,"width":3,"height":4,"zIndex":2.5,"title":"t","content":"c")"}),
         "invalid type: floating point `2.5`, expected " + I32},
        {"zIndex out of range",
         obj({T("note"),
              R"("id":"a","x":1,"y":2,"width":3,"height":4,"zIndex":2147483648,"title":"t","content":"c")"}),
         "invalid value: integer `2147483648`, expected " + I32},
        {"syncVersion written 1.0", obj({T("note"), C, R"("syncVersion":1.0,"title":"t","content":"c")"}),
         "invalid type: floating point `1.0`, expected " + I32},
        {"mirroredX text is dropped, mirroredY kept",
         obj({T("note"), C, R"("mirroredX":"yes","mirroredY":false,"title":"t","content":"c")"}),
         obj({T("note"), OC, R"("title":"t","content":"c","mirroredY":false)", TAIL})},
        {"locked text refused", obj({T("note"), C, R"("locked":"yes","title":"t","content":"c")"}),
         R"(invalid type: string "yes", expected a boolean)"},
        {"missing id reported before missing x",
         obj({T("note"), R"("y":2,"width":3,"height":4,"zIndex":5,"title":"t","content":"c")"}),
         "missing field `id`"},
        {"missing common field before the kind's own",
         obj({T("note"), R"("id":"a","x":1,"y":2,"width":3,"height":4)"}), "missing field `zIndex`"},
        {"array of tag and 5 values", R"(["note","a",1,2,3,4])",
         "invalid length 6, expected struct variant Element::Note with 18 elements"},
        {"array of tag and 8 values", R"(["note","a",1,2,3,4,0,5,null])",
         "invalid length 9, expected struct variant Element::Note with 18 elements"},
        {"array tag not a string", R"([7,"a"])", "invalid type: integer `7`, expected variant identifier"},
    });
}

// Reading stops at the first fault, so the order of reading decides the message. A parsed object
// holds its members sorted by key and no longer knows their order in the text, hence the separate
// fourth string. The note has no title or content either, but a bad value met on the way is
// reported ahead of a field that is absent.
TEST(ElementUnion, FirstFaultIsInDocumentOrderOnTextAndKeyOrderOnValues) {
    // `zIndex` comes first in the text, `locked` first in key order.
    run_elements({{"two faults",
                   obj({T("note"), R"("id":"a","x":1,"y":2,"width":3,"height":4,"zIndex":"z","locked":"l")"}),
                   R"(invalid type: string "z", expected )" + I32,
                   R"(invalid type: string "l", expected a boolean)"}});
}

// The list is read as a whole or not at all: two sound notes in front of the bad one do not give a
// partial result on any path.
TEST(ElementUnion, OneBadElementFailsTheWholeList) {
    const std::string good = obj({T("note"), C, R"("title":"t","content":"c")"});
    // The third element has its tag and nothing else. All its required fields are absent, and id
    // is named because it comes first in field order.
    const std::string doc = doc_with_elements(good + "," + good + ",{\"type\":\"note\"}");
    // The checks inside are EXPECT, so a path that gives the wrong outcome does not hide the
    // results of the others.
    for (const auto& got : {via_text(doc), via_get(doc), via_patch(doc)}) {
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.text, "missing field `id`");
    }
}

// An image treats its optional fields in two ways. parentColumn, title and isPlaceholder accept
// null but refuse a value of the wrong type. originalSrc, pendingOptimization and the mirror flags
// are lenient: a wrong type is dropped as if the key were not there, and the image is kept.
TEST(ImageElement, Fields) {
    // The three fields an image needs beyond the common ones. src may be an empty text, as the
    // placeholder case shows, but neither null nor absent.
    const std::string base = R"("src":"s.webp","originalWidth":800,"originalHeight":600)";
    // Both sizes are floats, so 800 is written back as 800.0.
    const std::string obase = R"("src":"s.webp","originalWidth":800.0,"originalHeight":600.0)";
    // parentColumn is the exception among the optional fields: when it is absent or null it is
    // still written, as null. The other optional fields of an image leave no key, which is why
    // only this one appears here.
    const std::string minimal_out = obj({T("image"), OC, obase, R"("parentColumn":null)", TAIL});
    // crop follows different rules for its two forms. As an object it skips an unknown fifth key;
    // as an array it refuses a fifth value. For the image itself, 16 values reach up to title at
    // index 15, and the rest may be left off. With 14 values crop at index 14 is passed over, so
    // title is the field that fails and the message says length 15, the same as with 15 values.
    run_elements({
        {"minimal image, parentColumn null", obj({T("image"), C, base}), minimal_out},
        {"every optional field in key order",
         obj({T("image"),
              R"("originalSrc":"o","pendingOptimization":false,"mirroredY":true,"mirroredX":false)",
              R"("isPlaceholder":true,"title":"T","crop":{"height":0.5,"width":0.5,"y":0.2,"x":0.1})",
              R"("thumbnailSrc":"th","parentColumn":"col","opacity":1,"locked":true)", C, base}),
         obj({T("image"),
              R"("id":"a","x":1.0,"y":2.0,"width":3.0,"height":4.0,"rotation":0.0,"zIndex":5,"locked":true,)"
              R"("opacity":1.0)",
              obase,
              R"("parentColumn":"col","thumbnailSrc":"th","crop":{"x":0.1,"y":0.2,"width":0.5,"height":0.5},)"
              R"("title":"T","isPlaceholder":true,"mirroredX":false,"mirroredY":true,)"
              R"("pendingOptimization":false,"originalSrc":"o")",
              TAIL})},
        {"null parentColumn", obj({T("image"), C, base, R"("parentColumn":null)"}), minimal_out},
        {"number parentColumn", obj({T("image"), C, base, R"("parentColumn":5)"}),
         "invalid type: integer `5`, expected a string"},
        {"placeholder with empty src",
         obj({T("image"), C, R"("src":"","originalWidth":0,"originalHeight":0,"isPlaceholder":true)"}),
         obj({T("image"), OC,
              R"("src":"","originalWidth":0.0,"originalHeight":0.0,"parentColumn":null,"isPlaceholder":true)",
              TAIL})},
        {"no src", obj({T("image"), C, R"("originalWidth":800,"originalHeight":600)"}),
         "missing field `src`"},
        {"null src", obj({T("image"), C, R"("src":null,"originalWidth":800,"originalHeight":600)"}),
         "invalid type: null, expected a string"},
        {"originalWidth text",
         obj({T("image"), C, R"("src":"s","originalWidth":"800","originalHeight":600)"}),
         R"(invalid type: string "800", expected )" + F64},
        {"no src and no zIndex", obj({T("image"), R"("id":"a","x":1,"y":2,"width":3,"height":4)"}),
         "missing field `zIndex`"},
        {"no original size", obj({T("image"), C, R"("src":"s")"}), "missing field `originalWidth`"},
        {"null crop", obj({T("image"), C, base, R"("crop":null)"}), minimal_out},
        {"crop as array", obj({T("image"), C, base, R"("crop":[0.1,0.2,0.5,0.5])"}),
         obj({T("image"), OC, obase,
              R"("parentColumn":null,"crop":{"x":0.1,"y":0.2,"width":0.5,"height":0.5})", TAIL})},
        {"crop with a fifth key",
         obj({T("image"), C, base, R"("crop":{"x":0,"y":0,"width":1,"height":1,"depth":2})"}),
         obj({T("image"), OC, obase,
              R"("parentColumn":null,"crop":{"x":0.0,"y":0.0,"width":1.0,"height":1.0})", TAIL})},
        {"crop without height", obj({T("image"), C, base, R"("crop":{"x":0,"y":0,"width":1})"}),
         "missing field `height`"},
        {"crop of 3", obj({T("image"), C, base, R"("crop":[0,0,1])"}),
         "invalid length 3, expected struct CropRect with 4 elements"},
        {"crop of 5", obj({T("image"), C, base, R"("crop":[0,0,1,1,1])"}),
         "invalid length 5, expected 4 elements in sequence"},
        {"crop text", obj({T("image"), C, base, R"("crop":"all")"}),
         R"(invalid type: string "all", expected struct CropRect)"},
        {"crop key twice", obj({T("image"), C, base, R"("crop":{"x":0,"x":0,"y":0,"width":1,"height":1})"}),
         "duplicate field `x`",
         obj({T("image"), OC, obase,
              R"("parentColumn":null,"crop":{"x":0.0,"y":0.0,"width":1.0,"height":1.0})", TAIL})},
        {"null title", obj({T("image"), C, base, R"("title":null)"}), minimal_out},
        {"number title refused", obj({T("image"), C, base, R"("title":3)"}),
         "invalid type: integer `3`, expected a string"},
        {"lenient fields dropped",
         obj({T("image"), C, base, R"("originalSrc":3,"pendingOptimization":"yes","mirroredY":null)"}),
         minimal_out},
        {"isPlaceholder text refused", obj({T("image"), C, base, R"("isPlaceholder":"yes")"}),
         R"(invalid type: string "yes", expected a boolean)"},
        {"src twice", obj({T("image"), C, base, R"("src":"t.webp")"}), "duplicate field `src`",
         obj({T("image"), OC,
              R"("src":"t.webp","originalWidth":800.0,"originalHeight":600.0,"parentColumn":null)", TAIL})},
        {"key of another kind and capitalised key skipped",
         obj({T("image"), C, base, R"("content":"c","Src":7,"color":"#fff")"}), minimal_out},
        {"only the capitalised key",
         obj({T("image"), C, R"("Src":"s","originalWidth":8,"originalHeight":6)"}), "missing field `src`"},
        {"array of 16 values", R"(["image",)" + AC + R"(,"s.webp",800,600,null,null,null,null])",
         obj({T("image"), OC, obase, R"("parentColumn":null)", TAIL})},
        {"array of 23 values",
         R"(["image",)" + AC + R"(,"s.webp",800,600,"c","t",[0,0,1,1],"T",true,true,false,true,"o",3,true])",
         obj({T("image"), OC, obase,
              R"("parentColumn":"c","thumbnailSrc":"t","crop":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},)"
              R"("title":"T","isPlaceholder":true,"mirroredX":true,"mirroredY":false,"pendingOptimization":true,)"
              R"("originalSrc":"o","syncVersion":3,"synced":true)"})},
        {"array of 15 values", R"(["image",)" + AC + R"(,"s.webp",800,600,null,null,null])",
         "invalid length 15, expected struct variant Element::Image with 23 elements"},
        {"array of 14 values", R"(["image",)" + AC + R"(,"s.webp",800,600,null,null])",
         "invalid length 15, expected struct variant Element::Image with 23 elements"},
        {"array of 24 values",
         R"(["image",)" + AC + R"(,"s.webp",800,600,"c","t",null,"T",true,true,false,true,"o",3,true,1])",
         "invalid length 24, expected 23 elements in sequence"},
    });
}

// colorSlotIndex and roadmapRef are lenient, so most rows differ only in whether the value
// survives or the note comes back as the minimal one. title, content and color are strict: a
// number for color refuses the note, and title may be empty but not null.
TEST(NoteElement, Fields) {
    const std::string base = R"("title":"t","content":"c")";
    // Also the expected result for each dropped value, since a dropped field leaves no trace in
    // the output.
    const std::string minimal_out = obj({T("note"), OC, base, TAIL});
    // v is pasted in as raw JSON, so a text has to bring its own quotes: slot("3") gives the
    // number 3, which is kept, and slot(R"("3")") gives a text, which is dropped.
    auto slot = [&](const std::string& v) { return obj({T("note"), C, base, R"("colorSlotIndex":)" + v}); };
    // For values that survive. The slot is written with the digits it was read with, as the two
    // ends of the 64-bit range show.
    auto slot_out = [&](const std::string& v) {
        return obj({T("note"), OC, base, R"("colorSlotIndex":)" + v, TAIL});
    };
    // Takes raw JSON like `slot`, which is what allows the number and object cases next to the
    // quoted ones.
    auto ref = [&](const std::string& v) { return obj({T("note"), C, base, R"("roadmapRef":)" + v}); };
    // For references that are kept, which are written back unchanged.
    auto ref_out = [&](const std::string& v) {
        return obj({T("note"), OC, base, R"("roadmapRef":)" + v, TAIL});
    };
    // A slot is kept only when it is written as an integer that fits 64 signed bits: 3.0 and 1e1
    // are dropped although their values are whole, and so is 9223372036854775808, one past the
    // maximum. A reference is kept when it is exactly "RM-" and three to six digits, with no space
    // at either end. A dropped value still counts as seen: on the text path a second roadmapRef is
    // refused even though the first one was not kept.
    run_elements({
        {"every optional field in key order",
         obj({T("note"), R"("roadmapRef":"RM-001","colorSlotIndex":-1,"mirroredY":true,"mirroredX":true)",
              R"("color":"#fff","opacity":0.5,"locked":false)", C, base}),
         obj({T("note"),
              R"("id":"a","x":1.0,"y":2.0,"width":3.0,"height":4.0,"rotation":0.0,"zIndex":5,)"
              R"("locked":false,"opacity":0.5)",
              base,
              R"("color":"#fff","mirroredX":true,"mirroredY":true,"colorSlotIndex":-1,"roadmapRef":"RM-001")",
              TAIL})},
        {"empty title and content kept", obj({T("note"), C, R"("title":"","content":"")"}),
         obj({T("note"), OC, R"("title":"","content":"")", TAIL})},
        {"slot 3", slot("3"), slot_out("3")},
        {"slot -1", slot("-1"), slot_out("-1")},
        {"slot i64 max", slot("9223372036854775807"), slot_out("9223372036854775807")},
        {"slot i64 min", slot("-9223372036854775808"), slot_out("-9223372036854775808")},
        {"slot 3.0", slot("3.0"), minimal_out},
        {"slot 1e1", slot("1e1"), minimal_out},
        {"slot text", slot(R"("3")"), minimal_out},
        {"slot true", slot("true"), minimal_out},
        {"slot beyond i64", slot("9223372036854775808"), minimal_out},
        {"slot null", slot("null"), minimal_out},
        {"ref 3 digits", ref(R"("RM-123")"), ref_out(R"("RM-123")")},
        {"ref 6 digits", ref(R"("RM-123456")"), ref_out(R"("RM-123456")")},
        {"ref 2 digits", ref(R"("RM-12")"), minimal_out},
        {"ref 7 digits", ref(R"("RM-1234567")"), minimal_out},
        {"ref lower case", ref(R"("rm-123")"), minimal_out},
        {"ref letter", ref(R"("RM-12a")"), minimal_out},
        {"ref trailing space", ref(R"("RM-123 ")"), minimal_out},
        {"ref leading space", ref(R"(" RM-123")"), minimal_out},
        {"ref number", ref("123"), minimal_out},
        {"ref object", ref(R"({"id":"RM-123"})"), minimal_out},
        {"ref twice, first dropped", obj({T("note"), C, base, R"("roadmapRef":"x","roadmapRef":"RM-123")"}),
         "duplicate field `roadmapRef`", ref_out(R"("RM-123")")},
        {"null title", obj({T("note"), C, R"("title":null,"content":"c")"}),
         "invalid type: null, expected a string"},
        {"no title and no content", obj({T("note"), C}), "missing field `title`"},
        {"color number refused", obj({T("note"), C, base, R"("color":1)"}),
         "invalid type: integer `1`, expected a string"},
        {"array of 12 values", R"(["note",)" + AC + R"(,"t","c",null])", minimal_out},
        {"array of 18 values", R"(["note",)" + AC + R"(,"t","c","#fff",true,false,2,"RM-999",4,true])",
         obj({T("note"), OC, base,
              R"("color":"#fff","mirroredX":true,"mirroredY":false,"colorSlotIndex":2,"roadmapRef":"RM-999",)"
              R"("syncVersion":4,"synced":true)"})},
        {"array with lenient values dropped", R"(["note",)" + AC + R"(,"t","c",null,"m",1,2.0,"RM-1"])",
         minimal_out},
        {"array of 11 values", R"(["note",)" + AC + R"(,"t","c"])",
         "invalid length 11, expected struct variant Element::Note with 18 elements"},
        {"array of 19 values", R"(["note",)" + AC + R"(,"t","c",null,null,null,null,null,1,false,0])",
         "invalid length 19, expected 18 elements in sequence"},
    });
}

TEST(TodoElement, Fields) {
    // items must be present but may be empty, and the empty list is written out.
    const std::string minimal_out = obj({T("todo"), OC, R"("items":[])", TAIL});
    // `it` is the raw text between the brackets of the list, so it may hold several items with
    // commas between them, as the case with a second bad item does.
    auto item = [&](const std::string& it) { return obj({T("todo"), C, R"("items":[)" + it + "]"}); };
    // The counterpart for results. Items are written in object form, also when they were read from
    // arrays.
    auto item_out = [&](const std::string& it) {
        return obj({T("todo"), OC, R"("items":[)" + it + "]", TAIL});
    };
    // indent is read as a floating-point number and rounded to an integer, with halves going away
    // from zero: 1.5 gives 2, -2.5 gives -3 and -0.5 gives -1. Values out of range stop at the
    // ends of the 64-bit range, and 9007199254740993, which is 2^53 + 1, becomes 9007199254740992.
    // A text or null is dropped. colorSlotIndex in the same element is not rounded: 2.0 is dropped
    // there. An item array may leave off indent but needs the three values before it.
    run_elements({
        {"empty items", obj({T("todo"), C, R"("items":[])"}), minimal_out},
        {"every optional field in key order",
         obj({T("todo"),
              R"("colorSlotIndex":3,"title":"T","mirroredY":false,"mirroredX":true,"color":"#abc")", C,
              R"("items":[{"indent":1.5,"completed":false,"text":"x","id":"i1"},{"id":"i2","text":"y","completed":true}])"}),
         obj({T("todo"), OC,
              R"("items":[{"id":"i1","text":"x","completed":false,"indent":2},{"id":"i2","text":"y","completed":true}],)"
              R"("color":"#abc","mirroredX":true,"mirroredY":false,"title":"T","colorSlotIndex":3)",
              TAIL})},
        {"no items", obj({T("todo"), C}), "missing field `items`"},
        {"null items", obj({T("todo"), C, R"("items":null)"}), "invalid type: null, expected a sequence"},
        {"items object", obj({T("todo"), C, R"("items":{})"}), "invalid type: map, expected a sequence"},
        {"null color is absent", obj({T("todo"), C, R"("items":[],"color":null)"}), minimal_out},
        {"number color refused", obj({T("todo"), C, R"("items":[],"color":7)"}),
         "invalid type: integer `7`, expected a string"},
        {"lenient title and slot dropped",
         obj({T("todo"), C, R"("items":[],"title":5,"colorSlotIndex":"2")"}), minimal_out},
        {"slot 2.0 dropped", obj({T("todo"), C, R"("items":[],"colorSlotIndex":2.0)"}), minimal_out},
        {"slot beyond i64 dropped",
         obj({T("todo"), C, R"("items":[],"colorSlotIndex":18446744073709551615)"}), minimal_out},
        {"slot -1 kept", obj({T("todo"), C, R"("items":[],"colorSlotIndex":-1)"}),
         obj({T("todo"), OC, R"("items":[],"colorSlotIndex":-1)", TAIL})},
        {"indent 1.5", item(R"({"id":"i","text":"t","completed":false,"indent":1.5})"),
         item_out(R"({"id":"i","text":"t","completed":false,"indent":2})")},
        {"indent -2.5", item(R"({"id":"i","text":"t","completed":false,"indent":-2.5})"),
         item_out(R"({"id":"i","text":"t","completed":false,"indent":-3})")},
        {"indent 2", item(R"({"id":"i","text":"t","completed":false,"indent":2})"),
         item_out(R"({"id":"i","text":"t","completed":false,"indent":2})")},
        {"indent 1e300 saturates", item(R"({"id":"i","text":"t","completed":false,"indent":1e300})"),
         item_out(R"({"id":"i","text":"t","completed":false,"indent":9223372036854775807})")},
        {"indent -1e300 saturates", item(R"({"id":"i","text":"t","completed":false,"indent":-1e300})"),
         item_out(R"({"id":"i","text":"t","completed":false,"indent":-9223372036854775808})")},
        {"indent beyond 2^53 loses precision",
         item(R"({"id":"i","text":"t","completed":false,"indent":9007199254740993})"),
         item_out(R"({"id":"i","text":"t","completed":false,"indent":9007199254740992})")},
        {"indent text dropped", item(R"({"id":"i","text":"t","completed":false,"indent":"2"})"),
         item_out(R"({"id":"i","text":"t","completed":false})")},
        {"indent null dropped", item(R"({"id":"i","text":"t","completed":false,"indent":null})"),
         item_out(R"({"id":"i","text":"t","completed":false})")},
        {"item unknown key", item(R"({"id":"i","text":"t","completed":true,"done":1})"),
         item_out(R"({"id":"i","text":"t","completed":true})")},
        {"item without completed", item(R"({"id":"i","text":"t"})"), "missing field `completed`"},
        {"item with null completed", item(R"({"id":"i","text":"t","completed":null})"),
         "invalid type: null, expected a boolean"},
        {"item without id and text", item(R"({"completed":true})"), "missing field `id`"},
        {"item key twice", item(R"({"id":"i","id":"j","text":"t","completed":true})"), "duplicate field `id`",
         item_out(R"({"id":"j","text":"t","completed":true})")},
        {"item array of 3", item(R"(["i","t",false])"),
         item_out(R"({"id":"i","text":"t","completed":false})")},
        {"item array of 4", item(R"(["i","t",true,-0.5])"),
         item_out(R"({"id":"i","text":"t","completed":true,"indent":-1})")},
        {"item array of 2", item(R"(["i","t"])"),
         "invalid length 2, expected struct TodoItem with 4 elements"},
        {"item array of 5", item(R"(["i","t",true,1,1])"),
         "invalid length 5, expected 4 elements in sequence"},
        {"item text", item(R"("buy milk")"), R"(invalid type: string "buy milk", expected struct TodoItem)"},
        {"second bad item refuses the list",
         item(R"({"id":"i","text":"t","completed":true},{"id":"j","text":"t","completed":"no"})"),
         R"(invalid type: string "no", expected a boolean)"},
        {"title twice, first null", obj({T("todo"), C, R"("items":[],"title":null,"title":"x")"}),
         "duplicate field `title`", obj({T("todo"), OC, R"("items":[],"title":"x")", TAIL})},
        {"missing x and items", obj({T("todo"), R"("id":"a","y":2,"width":3,"height":4,"zIndex":5)"}),
         "missing field `x`"},
        {"array of 11 values", R"(["todo",)" + AC + R"(,[],null])", minimal_out},
        {"array of 17 values", R"(["todo",)" + AC + R"(,[["i","t",true]],"#abc",true,true,"T",1,2,false])",
         obj({T("todo"), OC,
              R"("items":[{"id":"i","text":"t","completed":true}],"color":"#abc","mirroredX":true,"mirroredY":true,)"
              R"("title":"T","colorSlotIndex":1,"syncVersion":2,"synced":false)"})},
        {"array of 10 values", R"(["todo",)" + AC + R"(,[]])",
         "invalid length 10, expected struct variant Element::Todo with 17 elements"},
        {"array of 18 values", R"(["todo",)" + AC + R"(,[],null,null,null,null,null,1,false,1])",
         "invalid length 18, expected 17 elements in sequence"},
    });
}

TEST(SwatchElement, Fields) {
    // The same text is expected when title has the wrong type and when colorSlotIndex is given.
    // The first is a known field whose value is dropped, the second a key that a swatch does not
    // have and skips.
    const std::string minimal_out = obj({T("swatch"), OC, R"("color":"#fff")", TAIL});
    // Eight and nine values after the tag give the same message. Index 8 is opacity, which may be
    // left off, so in both cases the first field that cannot be filled is color at index 9. The
    // tenth value supplies it and is therefore enough; the mirror flags, title and the sync fields
    // fall back to absent or to their defaults.
    run_elements({
        {"minimal swatch", obj({T("swatch"), C, R"("color":"#fff")"}), minimal_out},
        {"every optional field in key order",
         obj({T("swatch"), R"("title":"T","mirroredY":true,"mirroredX":false,"color":"#fff")", C}),
         obj({T("swatch"), OC, R"("color":"#fff","mirroredX":false,"mirroredY":true,"title":"T")", TAIL})},
        {"colour slot is not a swatch field", obj({T("swatch"), C, R"("color":"#fff","colorSlotIndex":3)"}),
         minimal_out},
        {"null color", obj({T("swatch"), C, R"("color":null)"}), "invalid type: null, expected a string"},
        {"no color", obj({T("swatch"), C}), "missing field `color`"},
        {"number title dropped", obj({T("swatch"), C, R"("color":"#fff","title":9)"}), minimal_out},
        {"array of 10 values", R"(["swatch",)" + AC + R"(,"#fff"])", minimal_out},
        {"array of 15 values", R"(["swatch",)" + AC + R"(,"#fff",true,false,"T",9,true])",
         obj({T("swatch"), OC,
              R"("color":"#fff","mirroredX":true,"mirroredY":false,"title":"T","syncVersion":9,"synced":true)"})},
        {"array of 9 values", R"(["swatch",)" + AC + "]",
         "invalid length 9, expected struct variant Element::Swatch with 15 elements"},
        {"array of 8 values", R"(["swatch","a",1,2,3,4,0,5,null])",
         "invalid length 9, expected struct variant Element::Swatch with 15 elements"},
        {"array of 16 values", R"(["swatch",)" + AC + R"(,"#fff",null,null,null,1,true,0])",
         "invalid length 16, expected 15 elements in sequence"},
    });
}

// The four fields of a column's own are all given in the smallest case, and the refusal cases take
// them one at a time: a wrong type for title, padding or an entry of children refuses the column,
// and so does leaving out titleFontSize.
TEST(ColumnElement, Fields) {
    // An empty title and an empty list count as present. padding is given as an integer on purpose
    // of the comparison below, where it comes back as a float.
    const std::string base = R"("title":"","children":[],"padding":8,"titleFontSize":14.5)";
    // Spelled out instead of built from the input text, because padding changes from 8 to 8.0 on
    // writing while titleFontSize stays 14.5.
    const std::string minimal_out =
        obj({T("column"), OC, R"("title":"","children":[],"padding":8.0,"titleFontSize":14.5)", TAIL});
    // children is a list of plain texts that keeps its order and its repeats, so ["b","a","b"]
    // comes back as it was; a single number in it refuses the whole column. The size 1e-6 is
    // written in exponent form. In array form the four own fields take indexes 9 to 12, so 13
    // values are enough, and with 12 the last of them, titleFontSize, gives length 12.
    run_elements({
        {"minimal column, padding written as float", obj({T("column"), C, base}), minimal_out},
        {"children with a repeat and mirror flags",
         obj({T("column"), C,
              R"("mirroredY":true,"mirroredX":true,"title":"C","children":["b","a","b"],"padding":0,"titleFontSize":1e-6)"}),
         obj({T("column"), OC,
              R"("title":"C","children":["b","a","b"],"padding":0.0,"titleFontSize":1e-6,"mirroredX":true,"mirroredY":true)",
              TAIL})},
        {"number among children",
         obj({T("column"), C, R"("title":"","children":["a",1],"padding":8,"titleFontSize":14)"}),
         "invalid type: integer `1`, expected a string"},
        {"children null",
         obj({T("column"), C, R"("title":"","children":null,"padding":8,"titleFontSize":14)"}),
         "invalid type: null, expected a sequence"},
        {"number title refused",
         obj({T("column"), C, R"("title":1,"children":[],"padding":8,"titleFontSize":14)"}),
         "invalid type: integer `1`, expected a string"},
        {"padding text",
         obj({T("column"), C, R"("title":"","children":[],"padding":"8","titleFontSize":14)"}),
         R"(invalid type: string "8", expected )" + F64},
        {"no titleFontSize", obj({T("column"), C, R"("title":"","children":[],"padding":8)"}),
         "missing field `titleFontSize`"},
        {"array of 13 values", R"(["column",)" + AC + R"(,"",[],8,14.5])", minimal_out},
        {"array of 12 values", R"(["column",)" + AC + R"(,"",[],8])",
         "invalid length 12, expected struct variant Element::Column with 17 elements"},
        {"array of 18 values", R"(["column",)" + AC + R"(,"",[],8,14.5,null,null,1,false,0])",
         "invalid length 18, expected 17 elements in sequence"},
    });
}

// The texts of a link are not judged: the type "hologram" is kept as it stands, and so is an empty
// label. What counts is that linkType and label are present and are texts.
TEST(LinkElement, Fields) {
    // Holds two texts and nothing else, so unlike the bases with numbers it reads the same before
    // and after and can serve both sides.
    const std::string base = R"("linkType":"board","label":"L")";
    // Expected as well when targetBoardId and url are null, since null optionals are left out on
    // writing.
    const std::string minimal_out = obj({T("link"), OC, base, TAIL});
    // Keys must match in case: `LinkType` is an unknown key and is skipped, after which linkType
    // counts as absent. A key of another kind is skipped with its whole value, here an object. In
    // array form previewImageSrc at index 13 needs a place, for which null will do, so 14 values
    // pass and 13 are refused. With five values zIndex at index 6 fails before any field of the
    // link is reached.
    run_elements({
        {"minimal link", obj({T("link"), C, base}), minimal_out},
        {"keys in any order written in field order",
         obj({R"("mirroredY":false,"previewImageSrc":"p.webp","label":"L","url":"https://x/","targetBoardId":"b2")",
              R"("linkType":"board","mirroredX":true,"synced":true,"syncVersion":3)", C, T("link")}),
         obj({T("link"), OC,
              R"("linkType":"board","targetBoardId":"b2","url":"https://x/","label":"L","previewImageSrc":"p.webp",)"
              R"("mirroredX":true,"mirroredY":false,"syncVersion":3,"synced":true)"})},
        {"empty label kept", obj({T("link"), C, R"("linkType":"url","label":"")"}),
         obj({T("link"), OC, R"("linkType":"url","label":"")", TAIL})},
        {"no label", obj({T("link"), C, R"("linkType":"url")"}), "missing field `label`"},
        {"null label", obj({T("link"), C, R"("linkType":"url","label":null)"}),
         "invalid type: null, expected a string"},
        {"null target and url omitted", obj({T("link"), C, base, R"("targetBoardId":null,"url":null)"}),
         minimal_out},
        {"unusual link type kept", obj({T("link"), C, R"("linkType":"hologram","label":"L")"}),
         obj({T("link"), OC, R"("linkType":"hologram","label":"L")", TAIL})},
        {"key of another kind skipped", obj({T("link"), C, base, R"("color":{"a":1})"}), minimal_out},
        {"link type in another case", obj({T("link"), C, R"("LinkType":"board","label":"L")"}),
         "missing field `linkType`"},
        {"array of 14 values", R"(["link",)" + AC + R"(,"board",null,null,"L",null])", minimal_out},
        {"array of 18 values", R"(["link",)" + AC + R"(,"board","b","u","L","p",false,false,2,true])",
         obj({T("link"), OC,
              R"("linkType":"board","targetBoardId":"b","url":"u","label":"L","previewImageSrc":"p",)"
              R"("mirroredX":false,"mirroredY":false,"syncVersion":2,"synced":true)"})},
        {"array of 13 values", R"(["link",)" + AC + R"(,"board",null,null,"L"])",
         "invalid length 13, expected struct variant Element::Link with 18 elements"},
        {"array of 5 values", R"(["link","a",1,2,3,4])",
         "invalid length 6, expected struct variant Element::Link with 18 elements"},
        {"array of 19 values", R"(["link",)" + AC + R"(,"board",null,null,"L",null,null,null,1,true,0])",
         "invalid length 19, expected 18 elements in sequence"},
    });
}

// A connector nests two further readers, one for its ends and one for the control point, and a
// fault in either refuses the whole element with the inner message. The line settings and the
// label are optional: null for lineThickness is absent, but a text is refused.
TEST(ConnectorElement, Fields) {
    // Whole numbers on reading; the next constant is the same end with its coordinates written as
    // floats.
    const std::string free00 = R"({"kind":"free","x":0,"y":0})";
    const std::string free00_out = R"({"kind":"free","x":0.0,"y":0.0})";
    // Contains texts only, so the one constant serves as input and as expected output.
    const std::string att = R"({"kind":"attached","elementId":"e","anchor":"top"})";
    // One end of each sort, so that the minimal case goes through both forms.
    const std::string base = R"("startEndpoint":)" + free00 + R"(,"endEndpoint":)" + att;
    // Differs from base only in the coordinates of the free end.
    const std::string obase = R"("startEndpoint":)" + free00_out + R"(,"endEndpoint":)" + att;
    const std::string minimal_out = obj({T("connector"), OC, obase, TAIL});
    // Replaces the start end with raw JSON and keeps the attached end sound, so a refusal can only
    // come from the text passed in.
    auto start = [&](const std::string& end) {
        return obj({T("connector"), C, R"("startEndpoint":)" + end + R"(,"endEndpoint":)" + att});
    };
    // The end is written as an object whose kind comes first, whatever form or key order it was
    // read in.
    auto start_out = [&](const std::string& end) {
        return obj({T("connector"), OC, R"("startEndpoint":)" + end + R"(,"endEndpoint":)" + att, TAIL});
    };
    // Adds a control point to a connector that is otherwise complete. An object, an array, a text
    // or null can be passed in as raw JSON.
    auto cp = [&](const std::string& v) { return obj({T("connector"), C, base, R"("controlPoint":)" + v}); };
    // The kind of an end may be a name or an index, 0 for attached and 1 for free, unlike the tag
    // of an element, where an integer is refused. 2 is a bad value, while -1, 1.0 and true are bad
    // types. Names must match in case. An end in array form does not count its tag:
    // `["free",1,2,3]` has length 3 and `["attached"]` length 0. In the element's own array
    // labelFontSize at index 18 needs a place, so 19 values pass and 18 do not.
    run_elements({
        {"minimal connector", obj({T("connector"), C, base}), minimal_out},
        {"every optional field in key order",
         obj({T("connector"),
              R"("mirroredY":true,"mirroredX":true,"labelFontSize":12,"label":"L",)"
              R"("controlPoint":{"y":4,"x":3},"lineType":"curved","arrowDirection":"end",)"
              R"("dashStyle":"dashed","lineThickness":2,"lineColor":"#000")",
              base, C, R"("opacity":0.5,"locked":true)"}),
         obj({T("connector"),
              R"("id":"a","x":1.0,"y":2.0,"width":3.0,"height":4.0,"rotation":0.0,"zIndex":5,"locked":true,)"
              R"("opacity":0.5)",
              obase,
              R"("lineColor":"#000","lineThickness":2.0,"dashStyle":"dashed","arrowDirection":"end",)"
              R"("lineType":"curved","controlPoint":{"x":3.0,"y":4.0},"label":"L","labelFontSize":12.0,)"
              R"("mirroredX":true,"mirroredY":true)",
              TAIL})},
        {"null control point omitted", cp("null"), minimal_out},
        {"control point array", cp("[3,4]"),
         obj({T("connector"), OC, obase, R"("controlPoint":{"x":3.0,"y":4.0})", TAIL})},
        {"control point x alone", cp(R"({"x":3})"), "missing field `y`"},
        {"control point of 1", cp("[1]"), "invalid length 1, expected struct ControlPoint with 2 elements"},
        {"control point of 3", cp("[1,2,3]"), "invalid length 3, expected 2 elements in sequence"},
        {"control point text", cp(R"("mid")"), R"(invalid type: string "mid", expected struct ControlPoint)"},
        {"control point twice, first null",
         obj({T("connector"), C, base, R"("controlPoint":null,"controlPoint":[1,2])"}),
         "duplicate field `controlPoint`",
         obj({T("connector"), OC, obase, R"("controlPoint":{"x":1.0,"y":2.0})", TAIL})},
        {"null line thickness", obj({T("connector"), C, base, R"("lineThickness":null)"}), minimal_out},
        {"text line thickness", obj({T("connector"), C, base, R"("lineThickness":"2")"}),
         R"(invalid type: string "2", expected )" + F64},
        {"end without kind", start(R"({"elementId":"e","anchor":"top"})"), "missing field `kind`"},
        {"kind in another case", start(R"({"kind":"Attached","elementId":"e","anchor":"top"})"),
         "unknown variant `Attached`, expected `attached` or `free`"},
        {"free end with extra elementId", start(R"({"kind":"free","x":1,"y":2,"elementId":"e"})"),
         start_out(R"({"kind":"free","x":1.0,"y":2.0})")},
        {"kind after the fields", start(R"({"x":1,"y":2,"kind":"free"})"),
         start_out(R"({"kind":"free","x":1.0,"y":2.0})")},
        {"attached end without anchor", start(R"({"kind":"attached","elementId":"e"})"),
         "missing field `anchor`"},
        {"attached end with only anchor", start(R"({"kind":"attached","anchor":"top"})"),
         "missing field `elementId`"},
        {"kind 1 is free", start(R"({"kind":1,"x":1,"y":2})"),
         start_out(R"({"kind":"free","x":1.0,"y":2.0})")},
        {"kind 0 is attached", start(R"({"kind":0,"elementId":"e","anchor":"a"})"),
         start_out(R"({"kind":"attached","elementId":"e","anchor":"a"})")},
        {"kind 2", start(R"({"kind":2,"x":1,"y":2})"),
         "invalid value: integer `2`, expected variant index 0 <= i < 2"},
        {"kind -1", start(R"({"kind":-1,"x":1,"y":2})"),
         "invalid type: integer `-1`, expected variant identifier"},
        {"kind 1.0", start(R"({"kind":1.0,"x":1,"y":2})"),
         "invalid type: floating point `1.0`, expected variant identifier"},
        {"kind true", start(R"({"kind":true,"x":1,"y":2})"),
         "invalid type: boolean `true`, expected variant identifier"},
        {"kind twice", start(R"({"kind":"free","kind":"free","x":1,"y":2})"), "duplicate field `kind`",
         start_out(R"({"kind":"free","x":1.0,"y":2.0})")},
        {"end null", start("null"), "invalid type: null, expected internally tagged enum ConnectorEndpoint"},
        {"end number", start("3"),
         "invalid type: integer `3`, expected internally tagged enum ConnectorEndpoint"},
        {"end text", start(R"("free")"),
         R"(invalid type: string "free", expected internally tagged enum ConnectorEndpoint)"},
        {"end array attached", start(R"(["attached","e","top"])"),
         start_out(R"({"kind":"attached","elementId":"e","anchor":"top"})")},
        {"end array free of 3", start(R"(["free",1,2,3])"),
         "invalid length 3, expected 2 elements in sequence"},
        {"end array free of 1", start(R"(["free",1])"),
         "invalid length 1, expected struct variant ConnectorEndpoint::Free with 2 elements"},
        {"end array attached of 0", start(R"(["attached"])"),
         "invalid length 0, expected struct variant ConnectorEndpoint::Attached with 2 elements"},
        {"end empty array", start("[]"), "missing field `kind`"},
        {"end free x text", start(R"({"kind":"free","x":"1","y":2})"),
         R"(invalid type: string "1", expected )" + F64},
        {"no ends", obj({T("connector"), C}), "missing field `startEndpoint`"},
        {"no ends and no id", obj({T("connector"), R"("x":1,"y":2,"width":3,"height":4,"zIndex":5)"}),
         "missing field `id`"},
        {"array of 19 values",
         R"(["connector",)" + AC + "," + free00 + "," + att + R"(,null,null,null,null,null,null,null,null])",
         minimal_out},
        {"array of 23 values",
         R"(["connector",)" + AC +
             R"(,["free",0,0],["attached","e","top"],"#000",2,"dotted","both","straight",[5,6],"L",9,false,true,4,true])",
         obj({T("connector"), OC, obase,
              R"("lineColor":"#000","lineThickness":2.0,"dashStyle":"dotted","arrowDirection":"both",)"
              R"("lineType":"straight","controlPoint":{"x":5.0,"y":6.0},"label":"L","labelFontSize":9.0,)"
              R"("mirroredX":false,"mirroredY":true,"syncVersion":4,"synced":true)"})},
        {"array of 18 values",
         R"(["connector",)" + AC + "," + free00 + "," + att + R"(,null,null,null,null,null,null,null])",
         "invalid length 18, expected struct variant Element::Connector with 23 elements"},
        {"array of 24 values",
         R"(["connector",)" + AC + "," + free00 + "," + att +
             R"(,null,null,null,null,null,null,null,null,null,null,1,true,0])",
         "invalid length 24, expected 23 elements in sequence"},
    });
}

} // namespace
} // namespace tobrel::model
