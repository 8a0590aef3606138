// Two devices of one account converging through `sync_all`: device A is this process, device B
// the same program run again as a process of its own on a data directory of its own.
#include "cloud/push/encoding.h"
#include "cloud_full_sync/sync_device.h"
#include "cloud_upload/png.h"
#include "json/json.h"
#include "storage/reparent.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace tobrel;
using namespace tobrel::testing;
using model::Element;

namespace {

namespace fs = std::filesystem;

model::NoteElement a_note(const std::string& id, const std::string& text, int z) {
    model::NoteElement k;
    k.id = id;
    k.title = "T";
    k.content = text;
    k.z_index = z;
    return k;
}

// One element of every kind, the image a local file of the device's images folder.
std::vector<Element> every_kind(const std::string& image_name, int n_notes) {
    model::ImageElement img;
    img.id = "img";
    img.src = image_name;
    img.original_width = img.original_height = 2;
    img.crop = model::CropRect{0, 0, 1, 1};
    model::TodoElement todo;
    todo.id = "todo";
    todo.items = {{"a", "buy", false, std::nullopt}, {"b", "sell", true, 2}};
    model::SwatchElement swatch;
    swatch.id = "sw";
    swatch.color = "#112233";
    model::ColumnElement column;
    column.id = "col";
    column.title = "C";
    column.children = {"img"};
    column.padding = 8;
    column.title_font_size = 14;
    model::LinkElement link;
    link.id = "link";
    link.link_type = "url";
    link.label = "L";
    link.url = "https://example.test/";
    model::ConnectorElement conn;
    conn.id = "conn";
    conn.start_endpoint.value = model::AttachedEndpoint{"n0", "top-center"};
    conn.end_endpoint.value = model::FreeEndpoint{10, 20};
    conn.control_point = model::ControlPoint{1, 2};
    std::vector<Element> out{img, todo, swatch, column, link, conn};
    for (int i = 0; i < n_notes; ++i) out.push_back(a_note("n" + std::to_string(i), "note " + std::to_string(i), i));
    int z = 0;
    for (auto& e : out)
        std::visit([&](auto& k) { k.width = k.height = 40, k.locked = false, k.x = z, k.z_index = z++; }, e.kind);
    return out;
}

// What a device holds, as the other device must see it: the list in order with each board's
// name, folder, template flag and cloud id, and each board's content as an upload would send it.
struct Holding {
    std::vector<std::string> order;
    std::map<std::string, Json> boards;
};

Holding holding_of(const fs::path& area_root) {
    Holding h;
    auto list = storage::read_board_list_at(area_root / "boards.json");
    EXPECT_TRUE(list.ok()) << (list ? "" : list.error());
    if (!list) return h;
    for (const auto& b : list->boards) {
        h.order.push_back(b.id);
        Json entry{{"name", b.name}, {"parent", b.parent_id ? Json(*b.parent_id) : Json()},
                   {"template", b.is_template.value_or(false)}, {"cloudId", b.cloud_id.value_or(b.id)}};
        auto doc = storage::read_board_file_if_present(area_root / "boards", b.id);
        if (doc && *doc) {
            std::string text;
            json::Writer w(text);
            w.value(cloud::push::board_data_to_value(**doc));
            Json content = Json::parse(text);
            content["board"].erase("createdAt");
            entry["content"] = content;
        }
        h.boards[b.id] = entry;
    }
    return h;
}

fs::path area_of(const fs::path& data_dir, const std::string& user) {
    return data_dir / "users" / user;
}

} // namespace

TEST(TwoDevices, BoardsFoldersOrderAndImagesConvergeAndDeletesReachTheOtherDevice) {
    Device a;
    auto area = a.area();
    const fs::path images = area.root / "images";
    fs::create_directories(images);
    auto folder = storage::create_board(area, "Folder", std::nullopt);
    auto tmpl = storage::create_board(area, "Template", true);
    ASSERT_TRUE(folder.ok() && tmpl.ok());
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        auto b = storage::create_board(area, "Board " + std::to_string(i), std::nullopt);
        ASSERT_TRUE(b.ok()) << b.error();
        const std::string pic = "pic-" + std::to_string(i) + ".png";
        std::ofstream(images / pic, std::ios::binary) << png_bytes(2 + i, 2);
        model::BoardData doc = *storage::read_board_file(b->id);
        doc.elements = every_kind(pic, 50);
        doc.viewport = model::ViewportState{1.25, 3, 4};
        ASSERT_TRUE(storage::save_board(area, doc).ok());
        ids.push_back(b->id);
        if (i % 4 == 0) {
            ASSERT_TRUE(storage::update_board_parent(b->id, folder->id).ok());
        }
    }
    const Json first = a.sync();
    ASSERT_EQ(first.at("success"), true) << first.dump();
    EXPECT_TRUE(first.at("errors").empty()) << first.dump();

    const fs::path b_dir = a.tmp / "b";
    const Json b_first = a.run_other_device(b_dir);
    ASSERT_EQ(b_first.at("ok"), true) << b_first.dump();
    EXPECT_EQ(b_first.at("reply").at("success"), true) << b_first.dump();
    const Holding on_a = holding_of(area.root), on_b = holding_of(area_of(b_dir, a.user.id));
    EXPECT_EQ(on_b.order, on_a.order);
    EXPECT_EQ(on_b.boards.size(), 22u);
    for (const auto& [id, want] : on_a.boards) EXPECT_EQ(on_b.boards.at(id), want) << id;
    // Each image's bytes under its cloud name on both devices.
    for (const auto& id : ids) {
        const auto doc = *storage::read_board_file(id);
        const std::string src = doc.elements[0].as<Element::Image>()->src;
        const std::string name = fs::path(src).filename();
        std::ifstream ia(images / name, std::ios::binary), ib(area_of(b_dir, a.user.id) / "images" / name, std::ios::binary);
        const std::string bytes_a((std::istreambuf_iterator<char>(ia)), {}), bytes_b((std::istreambuf_iterator<char>(ib)), {});
        EXPECT_FALSE(bytes_a.empty()) << src;
        EXPECT_EQ(bytes_a, bytes_b) << src;
    }

    // A deletes ten boards: its next cycle soft-deletes them; B lists them as orphans, then,
    // with auto-delete on and no work of its own on them, removes them.
    const std::vector<std::string> doomed(ids.begin(), ids.begin() + 10);
    for (const auto& id : doomed) ASSERT_TRUE(storage::delete_board(area, id).ok());
    const Json second = a.sync();
    EXPECT_EQ(second.at("boardsDeleted"), 10) << second.dump();
    EXPECT_EQ(a.tenant.sql("select count(*)::int as n from boards where deleted_at is not null").at(0).at("n"), 10);

    const Json b_second = a.run_other_device(b_dir);
    std::set<std::string> orphans;
    for (const auto& o : b_second.at("reply").value("orphanedBoards", Json::array())) orphans.insert(o.at("boardId"));
    EXPECT_EQ(orphans, std::set<std::string>(doomed.begin(), doomed.end())) << b_second.dump();
    EXPECT_EQ(holding_of(area_of(b_dir, a.user.id)).boards.size(), 22u);

    const Json b_third = a.run_other_device(b_dir, R"({"autoDelete":true})");
    EXPECT_EQ(b_third.at("reply").at("boardsAutoDeleted"), 10) << b_third.dump();
    const Holding after_b = holding_of(area_of(b_dir, a.user.id)), after_a = holding_of(area.root);
    EXPECT_EQ(after_b.order, after_a.order);
    EXPECT_EQ(after_b.boards.size(), 12u);
}
