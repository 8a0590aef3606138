// A patch save copies the text of unchanged elements from the file it last wrote; the file must
// still be, byte for byte, what a whole save of the same document writes: for every element kind,
// and after saves that failed or were refused.
#include "area_fixture.h"
#include "model/board_data.h"
#include "storage/board_store.h"
#include "support/temp_dir.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

namespace model = tobrel::model;
namespace storage = tobrel::storage;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

template <typename K> K placed(const std::string& id, double x) {
    K k;
    k.id = id;
    k.x = x;
    k.y = -12.5;
    k.width = 240;
    k.height = 180.25;
    k.z_index = 3;
    k.opacity = 0.75;
    return k;
}

// One element of each kind with optional fields set and texts that need escapes.
std::vector<model::Element> every_kind(int round) {
    const double x = 10 + round;
    auto image = placed<model::ImageElement>("img", x);
    image.src = "images/a.webp";
    image.thumbnail_src = "images/a_thumb.webp";
    image.original_width = 4000;
    image.original_height = 3000;
    image.crop = model::CropRect{0.125, 0, 0.75, 1};
    image.title = "Caf\xc3\xa9 \"quoted\" " + std::to_string(round);
    auto note = placed<model::NoteElement>("note", x);
    note.title = "Title";
    note.content = "**bold**\n\tline " + std::to_string(round) + " \\ end";
    note.color = "#fff59d";
    note.color_slot_index = 2;
    auto todo = placed<model::TodoElement>("todo", x);
    todo.items = {{"t1", "first", true, std::nullopt}, {"t2", "second \xe6\xbc\xa2", false, 1}};
    todo.title = "List";
    auto swatch = placed<model::SwatchElement>("swatch", x);
    swatch.color = "#336699";
    swatch.title = "Blue";
    auto column = placed<model::ColumnElement>("column", x);
    column.title = "Column";
    column.children = {"img", "note"};
    column.padding = 16;
    column.title_font_size = 18;
    auto link = placed<model::LinkElement>("link", x);
    link.link_type = "url";
    link.url = "https://example.org/a?b=c&d=e";
    link.label = "Link / label";
    auto connector = placed<model::ConnectorElement>("connector", x);
    connector.start_endpoint = {model::AttachedEndpoint{"img", "right-center"}};
    connector.end_endpoint = {model::FreeEndpoint{1e-7, 2.5e17}};
    connector.line_color = "#455a64";
    connector.control_point = model::ControlPoint{-0.0, 3};
    connector.label = "Arrow";
    return {image, note, todo, swatch, column, link, connector};
}

// Where two texts first differ, for a readable failure.
std::string first_difference(const std::string& got, const std::string& want) {
    if (got == want)
        return "";
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
        ++i;
    const std::size_t from = i < 40 ? 0 : i - 40;
    return "at byte " + std::to_string(i) + ": got ..." + got.substr(from, 120) + "\n want ..." +
           want.substr(from, 120);
}

void set_x(model::Element& e, double x) {
    std::visit([&](auto& k) { k.x = x; }, e.kind);
}

class PatchText : public tobrel::testing::AreaTest {
protected:
    std::filesystem::path file() const { return local() / "boards" / "board-patch-text.json"; }
    const storage::DataArea& area() {
        if (!area_)
            area_ = storage::resolve_data_area().value();
        return *area_;
    }
    // Patches the store with `changed`/`removed` and the expected document alike; the file must
    // then be the whole serialisation of the expected document.
    // `sent` is the board record the editor sends, when it is not the expected one.
    void patch_and_check(std::vector<model::Element> changed, std::vector<std::string> removed,
                         const std::string& what, const model::Board* sent = nullptr) {
        for (auto& c : changed) {
            std::visit([](auto& k) { k.synced = false; }, c.kind);
            auto& list = expected.elements;
            auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id() == c.id(); });
            if (it != list.end())
                *it = c;
            else
                list.push_back(c);
        }
        for (const auto& id : removed)
            std::erase_if(expected.elements, [&](const auto& e) { return e.id() == id; });
        auto r = storage::save_elements_patch(area(), sent ? *sent : expected.board, std::move(changed),
                                              std::move(removed), expected.viewport);
        ASSERT_TRUE(r) << what << ": " << r.error();
        ASSERT_TRUE(*r) << what;
        EXPECT_EQ(first_difference(read_file(file()), model::serialize_board_data(expected).value()), "")
            << what;
    }

    model::BoardData expected;
    std::optional<storage::DataArea> area_;
};

TEST_F(PatchText, PatchedFileIsTheWholeSaveOfTheSameDocument) {
    expected.board = {.id = "patch-text",
                      .name = "Board",
                      .created_at = "2024-01-01T00:00:00+00:00",
                      .updated_at = "2024-01-02T00:00:00+00:00"};
    expected.elements = every_kind(0);
    expected.viewport = model::ViewportState{1.5, -3, 4};
    ASSERT_TRUE(storage::save_board(area(), expected).value());
    ASSERT_EQ(first_difference(read_file(file()), model::serialize_board_data(expected).value()), "");
    ASSERT_TRUE(storage::get_board(area(), "patch-text"));

    // Each kind changed in turn, the others' texts kept from the write before.
    const auto kinds = every_kind(1);
    for (const auto& e : kinds)
        patch_and_check({e}, {}, "change of " + e.id());
    patch_and_check({}, {}, "empty patch");
    {
        auto added = every_kind(2)[1];
        std::visit([](auto& k) { k.id = "note2"; }, added.kind);
        patch_and_check({added, every_kind(3)[2]}, {"swatch"}, "add, change and remove");
    }

    // Saves that fail after the cached list was taken: in validation, and in writing (a number
    // JSON cannot hold). The file stays as it was and the next patch still writes the whole
    // document's bytes.
    struct Failure {
        const char* name;
        void (*spoil)(model::Element&);
    };
    const Failure failures[] = {
        {"markup refused", [](model::Element& e) { std::get<model::NoteElement>(e.kind).title = "<b>"; }},
        {"non-finite number", [](model::Element& e) { std::get<model::NoteElement>(e.kind).opacity = NAN; }},
    };
    for (const auto& f : failures) {
        const std::string before = read_file(file());
        auto bad = every_kind(4)[1];
        f.spoil(bad);
        EXPECT_FALSE(storage::save_elements_patch(area(), expected.board, {bad}, {}, expected.viewport))
            << f.name;
        EXPECT_EQ(read_file(file()), before) << f.name;
        patch_and_check({every_kind(5)[0]}, {}, std::string("after ") + f.name);
        patch_and_check({every_kind(6)[6]}, {}, std::string("second after ") + f.name);
    }

    // A newer file from another writer refuses the patch; the next one merges onto that file.
    model::BoardData foreign = expected;
    foreign.board.sync_version = 9;
    for (auto& e : foreign.elements)
        std::visit([](auto& k) { k.synced = true; }, e.kind);
    set_x(foreign.elements[3], 777);
    const std::string foreign_text = model::serialize_board_data_pretty(foreign).value();
    write_file(file(), foreign_text);
    auto refused =
        storage::save_elements_patch(area(), expected.board, {every_kind(7)[5]}, {}, expected.viewport);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(read_file(file()), foreign_text);
    const model::Board editor_copy = expected.board; // the store raises its version to the file's
    expected = foreign;
    patch_and_check({every_kind(8)[4]}, {}, "after the refused write", &editor_copy);
    patch_and_check({every_kind(9)[0], every_kind(9)[6]}, {"todo"}, "second after the refused write");
}

} // namespace
