/*
 * Checks the two ways element data is handled. Sanitizing changes an element in place, cutting
 * long text and replacing bad values, and reports nothing. Validating changes nothing and answers
 * with an error text for the first kind of value it cannot accept. Both sets of cases start from
 * small valid elements and spoil selected fields, so a result can be traced to the field that was
 * changed.
 */
#include "storage/sanitize.h"

#include "model/board.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace tobrel::storage;
namespace model = tobrel::model;

namespace {

// A note that passes validation as it stands, with a positive size. The id e1 appears in the
// expected error texts, so changing it breaks the table below.
model::NoteElement sanitized_note(std::string id = "e1") {
    model::NoteElement n;
    n.id = std::move(id);
    n.width = 100;
    n.height = 50;
    return n;
}

// A valid connector with one end attached to an element and the other at a free point, so both
// kinds of endpoint are present unless a case replaces them.
model::ConnectorElement connector() {
    model::ConnectorElement c;
    c.id = "c1";
    c.width = 10;
    c.height = 10;
    c.start_endpoint.value = model::AttachedEndpoint{"e1", "top-1"};
    c.end_endpoint.value = model::FreeEndpoint{5, 5};
    return c;
}

TEST(Sanitize, RepairsTable) {
    auto n = sanitized_note();
    n.title = std::string(1200, 't');
    n.content = std::string(50'001, 'c');
    // The element holds its own copy of the note, so the results have to be read from the element
    // and not from n.
    model::Element e = n;
    sanitize_element(e);
    EXPECT_EQ(e.as<model::NoteElement>()->title.size(), 1000u);
    EXPECT_EQ(e.as<model::NoteElement>()->content.size(), 50'000u);

    model::TodoElement todo;
    todo.id = "t";
    todo.title = std::string(1000, 'x');
    // Goes over two limits at once: 600 items where 500 are kept, and 1001 characters of text
    // where 1000 are kept.
    for (int i = 0; i < 600; ++i)
        todo.items.push_back({"i" + std::to_string(i), std::string(1001, 'a'), false, {}});
    // Indents are clamped to the range 0 to 3, so 7 becomes 3 and -2 becomes 0. An item without an
    // indent does not get one.
    todo.items[0].indent = 7;
    todo.items[1].indent = -2;
    model::Element t = todo;
    sanitize_element(t);
    const auto& items = t.as<model::TodoElement>()->items;
    ASSERT_EQ(items.size(), 500u);
    EXPECT_EQ(items[0].indent, 3);
    EXPECT_EQ(items[1].indent, 0);
    EXPECT_EQ(items[2].indent, std::nullopt);
    EXPECT_EQ(items[3].text.size(), 1000u);
    // A title of exactly 1000 characters is at the limit and is not shortened.
    EXPECT_EQ(t.as<model::TodoElement>()->title->size(), 1000u);

    // Three, six or eight hex digits after the # are kept with their letter case. Five digits or a
    // colour name become the grey #808080.
    for (auto [color, expected] : std::vector<std::pair<std::string, std::string>>{{"#12345", "#808080"},
                                                                                   {"#AbC", "#AbC"},
                                                                                   {"#a1b2c3", "#a1b2c3"},
                                                                                   {"#A1B2C3D4", "#A1B2C3D4"},
                                                                                   {"red", "#808080"}}) {
        model::SwatchElement s;
        s.id = "s";
        s.color = color;
        model::Element se = s;
        sanitize_element(se);
        EXPECT_EQ(se.as<model::SwatchElement>()->color, expected);
    }

    model::BoardSettings settings;
    // Invalid colours in settings are removed and not replaced by grey. The light and dark values
    // are judged separately, so a bad dark value leaves the light one in place.
    settings.background_color = model::BackgroundColors{"#fff", "nope"};
    settings.default_note_color = "#12";
    settings.default_todo_color = "#123456";
    drop_invalid_setting_colors(settings);
    EXPECT_EQ(settings.background_color->light, "#fff");
    EXPECT_EQ(settings.background_color->dark, std::nullopt);
    EXPECT_EQ(settings.default_note_color, std::nullopt);
    EXPECT_EQ(settings.default_todo_color, "#123456");
}

TEST(Validate, RefusalsTable) {
    struct Case {
        const char* name;
        std::function<model::Element()> make;
        std::string expected; // empty: accepted
    };
    // Turns a change to one field into a function that builds a fresh note, applies the change and
    // wraps the result. The change is captured by copy because the parameter is gone by the time
    // the inner function runs.
    auto with_note = [](auto change) {
        return [change] {
            auto n = sanitized_note();
            change(n);
            return model::Element(n);
        };
    };
    auto with_connector = [](auto change) {
        return [change] {
            auto c = connector();
            change(c);
            return model::Element(c);
        };
    };
    // The limits themselves are accepted: 200000 for a coordinate, 10000 for a size and 360 for a
    // rotation. The expected texts are compared whole, including how a number such as 200000.5 is
    // printed.
    const std::vector<Case> cases = {
        {"x at limit", with_note([](auto& n) { n.x = 200000; }), ""},
        {"x over", with_note([](auto& n) { n.x = 200000.5; }),
         "Element 'e1': x value 200000.5 is out of range (must be between -200000 and 200000)"},
        {"y below", with_note([](auto& n) { n.y = -250000; }),
         "Element 'e1': y value -250000 is out of range (must be between -200000 and 200000)"},
        {"x nan", with_note([](auto& n) { n.x = std::nan(""); }), "Element 'e1': x must be a finite number"},
        {"width 0", with_note([](auto& n) { n.width = 0; }),
         "Element 'e1': width must be a positive finite number"},
        {"width at limit", with_note([](auto& n) { n.width = 10000; }), ""},
        {"height over", with_note([](auto& n) { n.height = 10001; }),
         "Element 'e1': height value 10001 exceeds maximum of 10000"},
        {"rotation 360", with_note([](auto& n) { n.rotation = 360; }), ""},
        {"rotation negative", with_note([](auto& n) { n.rotation = -0.5; }),
         "Element 'e1': rotation must be between 0 and 360"},
        {"note content markup", with_note([](auto& n) { n.content = "a<b"; }),
         "Element 'e1': content cannot contain < or > characters"},
        {"todo item markup",
         [] {
             model::TodoElement t;
             t.id = "t";
             t.width = t.height = 1;
             // The title has the same characters as the item, yet the error names the item text,
             // so the markup rule is not applied to this title.
             t.title = "<ok in title>";
             t.items.push_back({"i", "x>y", false, {}});
             return model::Element(t);
         },
         "Element 't': todo item text cannot contain < or > characters"},
        {"link empty target",
         [] {
             model::LinkElement l;
             // Longer than the 50 characters that the error text quotes, so this also checks that
             // a long id is cut in messages.
             l.id = std::string(60, 'L');
             l.width = l.height = 1;
             l.target_board_id = "";
             return model::Element(l);
         },
         "Invalid targetBoardId in link '" + std::string(50, 'L') + "': target_board ID cannot be empty"},
        {"side anchor 16", with_connector([](auto& c) {
             // The unchanged connector uses top-1 and passes, while 16 is past the end of the
             // range.
             c.start_endpoint.value = model::AttachedEndpoint{"e1", "top-16"};
         }),
         "Connector 'c1': invalid startEndpoint anchor 'top-16'"},
        {"face anchor 0", with_connector([](auto& c) {
             // Face positions start at 1, so a zero in the first place is refused even though the
             // second number is fine.
             c.end_endpoint.value = model::AttachedEndpoint{"e1", "face-0-3"};
         }),
         "Connector 'c1': invalid endEndpoint anchor 'face-0-3'"},
        {"bare center", with_connector([](auto& c) {
             // The word needs a side in front of it: left-center is accepted in the next case.
             c.start_endpoint.value = model::AttachedEndpoint{"e1", "center"};
         }),
         "Connector 'c1': invalid startEndpoint anchor 'center'"},
        {"face 15-15 and named", with_connector([](auto& c) {
             // The highest face position, 15 in both places. The other end uses an id made only of
             // dashes and an underscore, which is allowed, while the slash in the case after this
             // is not.
             c.start_endpoint.value = model::AttachedEndpoint{"e1", "face-15-15"};
             c.end_endpoint.value = model::AttachedEndpoint{"-_-", "left-center"};
         }),
         ""},
        {"endpoint id", with_connector([](auto& c) {
             c.start_endpoint.value = model::AttachedEndpoint{"a/b", "top-1"};
         }),
         "Connector 'c1': invalid startEndpoint elementId"},
        {"long line colour", with_connector([](auto& c) { c.line_color = std::string(80, 'z'); }),
         "Element 'c1': invalid lineColor '" + std::string(50, 'z') + "'"},
        {"dash style", with_connector([](auto& c) { c.dash_style = "Solid"; }),
         "Connector 'c1': invalid dashStyle 'Solid'"},
        {"arrow", with_connector([](auto& c) { c.arrow_direction = "up"; }),
         "Connector 'c1': invalid arrowDirection 'up'"},
        {"line type", with_connector([](auto& c) { c.line_type = "curvy"; }),
         "Connector 'c1': invalid lineType 'curvy'"},
    };
    for (const auto& c : cases) {
        auto r = validate_element(c.make());
        // The error is read only when validation failed; success is turned into an empty string so
        // that one comparison serves both outcomes.
        EXPECT_EQ(r ? std::string() : r.error(), c.expected) << c.name;
    }
}

} // namespace
