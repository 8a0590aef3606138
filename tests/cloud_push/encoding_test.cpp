// The cloud form of every element kind (golden data objects), the save payload and the content
// value that tells a changed board from an unchanged one.
#include "cloud/client/board_save.h"
#include "cloud/push/encoding.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tobrel;
using namespace tobrel::cloud::push;
using model::Element;

namespace {

// Renders a value through the JSON writer so results can be compared with golden strings byte for
// byte. A writer error is reported by a non-fatal check, so the caller still gets whatever text
// was written and shows it in its own mismatch.
std::string text(const json::Value& v) {
    std::string out;
    json::Writer w(out);
    w.value(v);
    EXPECT_TRUE(w.ok()) << w.error();
    return out;
}

// Base image for most cases here. Geometry and original size hold different numbers, so two
// swapped fields would show, and every field not set below keeps its default, which the golden
// text shows as null or as a missing key. ContentValueSeesOnlyContent relies on x being 1 when it
// changes it to 0 or NaN.
Element encoded_image() {
    model::ImageElement k;
    k.id = "i1";
    k.x = 1;
    k.y = 2;
    k.width = 30;
    k.height = 40;
    k.z_index = 3;
    k.src = "u1/b1/a.png";
    k.original_width = 300;
    k.original_height = 400;
    return k;
}

// Has one free and one attached endpoint, so a single golden string covers both endpoint forms.
Element connector() {
    model::ConnectorElement k;
    k.id = "c1";
    k.start_endpoint.value = model::FreeEndpoint{5, 6};
    k.end_endpoint.value = model::AttachedEndpoint{"n1", "top"};
    return k;
}

} // namespace

// Each case compares the element type and the data text. Position, size, rotation and z_index do
// not appear in the golden data, because the row carries them as columns of their own, as the next
// test shows. Keys are expected in alphabetical order, and floating-point fields keep a decimal:
// an original_width of 300 is written as 300.0, while a color_slot_index of 2 stays 2.
TEST(CloudEncoding, GoldenDataPerKind) {
    model::NoteElement note;
    note.id = "n1";
    note.title = "T";
    note.content = "C";
    // Copied before the options are set, so the two notes differ only in the options. An unset
    // color is written as null, but unset colorSlotIndex, mirroredX and roadmapRef are left out of
    // the data altogether.
    model::NoteElement note_full = note;
    note_full.color = "#fff";
    note_full.color_slot_index = 2;
    note_full.roadmap_ref = "anything";
    note_full.mirrored_x = true;

    model::TodoElement todo;
    todo.id = "t1";
    // The first item has no indent and the second has 1, so the golden text shows the indent key
    // only on the second.
    todo.items = {{"a", "buy", false, std::nullopt}, {"b", "sell", true, 1}};

    model::SwatchElement swatch;
    swatch.id = "s1";
    swatch.color = "#123456";
    swatch.title = "Blue";

    model::ColumnElement column;
    column.id = "col";
    column.title = "Col";
    column.children = {"i1", "n1"};
    column.padding = 8;
    column.title_font_size = 14;

    model::LinkElement link;
    link.id = "l1";
    link.link_type = "url";
    link.label = "Site";
    link.url = "https://example.test/";

    // Only true adds the isPlaceholder key; false gives the same data as unset. The content value
    // is stricter and tells false from unset, as the last test checks.
    auto placeholder = encoded_image();
    placeholder.as<Element::Image>()->is_placeholder = true;
    auto not_placeholder = encoded_image();
    not_placeholder.as<Element::Image>()->is_placeholder = false;
    auto nan_opacity = encoded_image();
    // JSON has no NaN, so the opacity is expected as null, the same text as an image whose opacity
    // was not set.
    nan_opacity.as<Element::Image>()->opacity = std::nan("");

    auto curved = connector();
    curved.as<Element::Connector>()->control_point = model::ControlPoint{1.5, 2.5};

    const struct {
        const char* name;
        Element element;
        const char* type;
        const char* data;
    } cases[] = {
        {"image without options", encoded_image(), "image",
         R"({"crop":null,"opacity":null,"originalHeight":400.0,"originalWidth":300.0,"parentColumn":null,)"
         R"("src":"u1/b1/a.png","thumbnailSrc":null,"title":null})"},
        {"placeholder true", placeholder, "image",
         R"({"crop":null,"isPlaceholder":true,"opacity":null,"originalHeight":400.0,"originalWidth":300.0,)"
         R"("parentColumn":null,"src":"u1/b1/a.png","thumbnailSrc":null,"title":null})"},
        {"placeholder false", not_placeholder, "image",
         R"({"crop":null,"opacity":null,"originalHeight":400.0,"originalWidth":300.0,"parentColumn":null,)"
         R"("src":"u1/b1/a.png","thumbnailSrc":null,"title":null})"},
        {"NaN opacity", nan_opacity, "image",
         R"({"crop":null,"opacity":null,"originalHeight":400.0,"originalWidth":300.0,"parentColumn":null,)"
         R"("src":"u1/b1/a.png","thumbnailSrc":null,"title":null})"},
        {"note", note, "note", R"({"color":null,"content":"C","opacity":null,"title":"T"})"},
        {"note with options", note_full, "note",
         R"({"color":"#fff","colorSlotIndex":2,"content":"C","mirroredX":true,"opacity":null,)"
         R"("roadmapRef":"anything","title":"T"})"},
        {"todo", todo, "todo",
         R"({"color":null,"items":[{"completed":false,"id":"a","text":"buy"},)"
         R"({"completed":true,"id":"b","indent":1,"text":"sell"}],"opacity":null})"},
        {"swatch", swatch, "swatch", R"({"color":"#123456","opacity":null,"title":"Blue"})"},
        {"column", column, "column",
         R"({"children":["i1","n1"],"opacity":null,"padding":8.0,"title":"Col","titleFontSize":14.0})"},
        {"link", link, "link",
         R"({"label":"Site","linkType":"url","opacity":null,"previewImageSrc":null,"targetBoardId":null,)"
         R"("url":"https://example.test/"})"},
        {"connector", connector(), "connector",
         R"({"arrowDirection":null,"controlPoint":null,"dashStyle":null,)"
         R"("endEndpoint":{"anchor":"top","elementId":"n1","kind":"attached"},"label":null,)"
         R"("labelFontSize":null,"lineColor":null,"lineThickness":null,"lineType":null,"opacity":null,)"
         R"("startEndpoint":{"kind":"free","x":5.0,"y":6.0}})"},
        {"curved connector", curved, "connector",
         R"({"arrowDirection":null,"controlPoint":{"x":1.5,"y":2.5},"dashStyle":null,)"
         R"("endEndpoint":{"anchor":"top","elementId":"n1","kind":"attached"},"label":null,)"
         R"("labelFontSize":null,"lineColor":null,"lineThickness":null,"lineType":null,"opacity":null,)"
         R"("startEndpoint":{"kind":"free","x":5.0,"y":6.0}})"},
    };
    // Every case is converted for the same board and user, which must come back in the row
    // unchanged.
    for (const auto& c : cases) {
        auto row = element_to_cloud_data(c.element, "b1", "u1");
        EXPECT_EQ(row.element_type, c.type) << c.name;
        EXPECT_EQ(text(row.data), c.data) << c.name;
        EXPECT_EQ(row.board_id, "b1");
        EXPECT_EQ(row.user_id, "u1");
        EXPECT_FALSE(row.locked) << c.name; // no lock on the element: the column says false
    }
}

TEST(CloudEncoding, RowsAsTheProceduresAndTheLegacyInsertTakeThem) {
    auto e = encoded_image();
    // Infinity cannot be written in JSON either; the row below is expected to carry the width as
    // null instead of failing the writer.
    e.as<Element::Image>()->width = std::numeric_limits<double>::infinity();
    e.as<Element::Image>()->locked = true;
    auto row = element_to_cloud_data(e, "b1", "u1");
    const std::string rows = text(json::Value(cloud::element_rows_payload({row})));
    // Comparing from element_type on leaves out the keys before it; the text of the data object is
    // already pinned by the golden cases. The closing brackets in the expected text show that the
    // payload is an array and that z_index is its row's last key.
    EXPECT_EQ(rows.substr(rows.find("\"element_type\"")),
              R"("element_type":"image","height":40.0,"id":"i1","locked":true,"rotation":0.0,"width":null,)"
              R"("x":1.0,"y":2.0,"z_index":3}])");
    // The row was made for b1 but the payload is asked for "other": the board id given here must
    // win over the one in the row.
    auto legacy = cloud::legacy_element_rows_payload({row}, "other");
    ASSERT_EQ(legacy.size(), 1u);
    // Counting the keys catches a column that is added to or dropped from the legacy row, which
    // the two lookups below would miss.
    EXPECT_EQ(legacy[0].as_object().size(), 13u);
    EXPECT_EQ(*legacy[0].find("board_id"), json::Value("other"));
    // deleted_at has to be present with a null value; a missing key would not do.
    EXPECT_TRUE(legacy[0].find("deleted_at")->is_null());
    EXPECT_EQ(text(json::Value(cloud::legacy_element_rows_payload({}, "b"))), "[]");
}

TEST(CloudEncoding, PayloadTakesTheBoardKeyAndTheViewport) {
    model::BoardData doc;
    doc.board.id = "local";
    doc.board.name = "B";
    doc.board.sync_version = 4;
    doc.elements = {encoded_image(), encoded_image()}; // duplicates travel as they are
    auto p = element_payload_for_upload(doc, "u1", std::string("a0"));
    // Without a viewport all three values are unset, which is different from being zero.
    EXPECT_FALSE(p.zoom || p.pan_x || p.pan_y);
    ASSERT_EQ(p.elements.size(), 2u);
    // With no cloud_id on the board, the rows fall back to the local board id.
    EXPECT_EQ(p.elements[0].board_id, "local");
    EXPECT_EQ(p.sort_key, "a0");
    EXPECT_EQ(p.user_id, "u1");
    EXPECT_EQ(p.sync_version, 4);

    // Once the board has a cloud_id, the rows must name that and no longer the local id.
    doc.board.cloud_id = "cloud";
    // The pans are zero on purpose: a pan of 0 has to arrive as 0.0 and not be taken for a missing
    // value.
    doc.viewport = model::ViewportState{1, 0, 0};
    p = element_payload_for_upload(doc, "u1", std::nullopt);
    EXPECT_EQ(p.elements[1].board_id, "cloud");
    EXPECT_EQ(p.zoom, 1.0);
    EXPECT_EQ(p.pan_x, 0.0);
    EXPECT_EQ(p.pan_y, 0.0);

    // A board without elements still gives an empty array, not null or a missing key.
    doc.elements.clear();
    EXPECT_TRUE(element_payload_for_upload(doc, "u1", std::nullopt).elements.empty());
    EXPECT_EQ(text(*board_data_to_value(doc).find("elements")), "[]");
}

// Two boards count as the same content when board_data_to_value gives equal values. The case takes
// one base value, then applies one change at a time and expects the value to stay equal for sync
// bookkeeping and to differ for what the user can edit.
TEST(CloudEncoding, ContentValueSeesOnlyContent) {
    model::BoardData base;
    base.board.id = "b";
    base.board.name = "B";
    base.board.created_at = "2026-01-01T00:00:00+00:00";
    base.elements = {encoded_image(), connector()};
    const auto v = board_data_to_value(base);

    using Change = void (*)(model::BoardData&);
    // Fields that move without the content changing: the update time, sync state, cloud identity,
    // placement and viewport of the board, and the sync fields of an element. If one of them
    // entered the value, a board would look changed just because it had been synced or scrolled.
    const std::pair<const char*, Change> same[] = {
        {"updatedAt", [](model::BoardData& d) { d.board.updated_at = "x"; }},
        {"synced", [](model::BoardData& d) { d.board.synced = true; }},
        {"syncVersion", [](model::BoardData& d) { d.board.sync_version = 9; }},
        {"cloudId", [](model::BoardData& d) { d.board.cloud_id = "c"; }},
        {"userId", [](model::BoardData& d) { d.board.user_id = "u"; }},
        {"sortKey", [](model::BoardData& d) { d.board.sort_key = "a0"; }},
        {"placementPending", [](model::BoardData& d) { d.board.placement_pending = true; }},
        {"viewport",
         [](model::BoardData& d) {
             d.viewport = model::ViewportState{2, 3, 4};
         }},
        {"element sync fields",
         [](model::BoardData& d) {
             d.elements[0].as<Element::Image>()->sync_version = 7;
             d.elements[0].as<Element::Image>()->synced = true;
         }},
    };
    // Each change goes onto a fresh copy of base, so an earlier change can neither hide nor cause
    // the result of a later one.
    for (const auto& [name, change] : same) {
        auto d = base;
        change(d);
        EXPECT_EQ(board_data_to_value(d), v) << name;
    }
    // Several of these only replace an unset field with false or with a default-constructed value:
    // settings, the control point, locked and is_placeholder. They must still count as changes, so
    // the value has to keep unset apart from explicitly false or empty. Order counts too: swapping
    // two untouched elements is a change.
    const std::pair<const char*, Change> differ[] = {
        {"name", [](model::BoardData& d) { d.board.name = "C"; }},
        {"parentId", [](model::BoardData& d) { d.board.parent_id = "p"; }},
        {"settings", [](model::BoardData& d) { d.board.settings.emplace(); }},
        {"isTemplate", [](model::BoardData& d) { d.board.is_template = true; }},
        {"isCollapsed", [](model::BoardData& d) { d.board.is_collapsed = false; }},
        {"order", [](model::BoardData& d) { std::swap(d.elements[0], d.elements[1]); }},
        {"x 0", [](model::BoardData& d) { d.elements[0].as<Element::Image>()->x = 0; }},
        {"control point",
         [](model::BoardData& d) {
             d.elements[1].as<Element::Connector>()->control_point = model::ControlPoint{};
         }},
        {"locked false", [](model::BoardData& d) { d.elements[0].as<Element::Image>()->locked = false; }},
        {"placeholder false",
         [](model::BoardData& d) { d.elements[0].as<Element::Image>()->is_placeholder = false; }},
    };
    for (const auto& [name, change] : differ) {
        auto d = base;
        change(d);
        EXPECT_NE(board_data_to_value(d), v) << name;
    }
    // NaN does not compare equal even to itself, so this equality holds only if both non-finite
    // numbers are turned into the same comparable value. Without that, a board holding a NaN would
    // look changed at every comparison.
    auto nan = base, inf = base;
    nan.elements[0].as<Element::Image>()->x = std::nan("");
    inf.elements[0].as<Element::Image>()->x = std::numeric_limits<double>::infinity();
    EXPECT_EQ(board_data_to_value(nan), board_data_to_value(inf));
    EXPECT_NE(board_data_to_value(nan), v); // x is 1 there
}
