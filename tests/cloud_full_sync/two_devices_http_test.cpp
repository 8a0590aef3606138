// Two devices of one account converging through `sync_all`: device A is this process, device B
// the same program run again as a process of its own on a data directory of its own.
#include "cloud/pull/pull.h"
#include "cloud/push/encoding.h"
#include "cloud_full_sync/sync_device.h"
#include "cloud_upload/png.h"
#include "storage/reparent.h"
#include "storage/store.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

using namespace tobrel;
using namespace tobrel::testing;
using model::Element;

namespace {

namespace fs = std::filesystem;

fs::path area_of(const fs::path& data_dir, const std::string& user) {
    return data_dir / "users" / user;
}

// A board of `n` elements of every kind: its first the image (a file of the device's images
// folder, inside the first column), then notes, to-dos, swatches, columns, links and connectors
// in turn, each connector from the note before it to a free point.
std::vector<Element> mixed_board(const std::string& image_name, int n) {
    std::vector<Element> out;
    out.reserve(n);
    model::ImageElement img;
    img.id = "e0";
    img.src = image_name;
    img.original_width = img.original_height = 2;
    img.crop = model::CropRect{0, 0, 1, 1};
    out.push_back(img);
    std::string last_note = "e0";
    for (int j = 1; j < n; ++j) {
        const std::string id = "e" + std::to_string(j);
        switch (j % 6) {
        case 1: {
            out.push_back(note(id, "note " + std::to_string(j), j));
            last_note = id;
            break;
        }
        case 2: {
            model::TodoElement todo;
            todo.id = id;
            todo.items = {{"a", "buy " + std::to_string(j), false, std::nullopt}, {"b", "sell", true, 2}};
            out.push_back(todo);
            break;
        }
        case 3: {
            model::SwatchElement swatch;
            swatch.id = id;
            swatch.color = "#1122" + std::string(1, "0123456789abcdef"[j % 16]) + "3";
            out.push_back(swatch);
            break;
        }
        case 4: {
            model::ColumnElement column;
            column.id = id;
            column.title = "C" + std::to_string(j);
            column.children = {j == 4 ? std::string("e0") : last_note};
            column.padding = 8;
            column.title_font_size = 14;
            out.push_back(column);
            break;
        }
        case 5: {
            model::LinkElement link;
            link.id = id;
            link.link_type = "url";
            link.label = "L" + std::to_string(j);
            link.url = "https://example.test/" + std::to_string(j);
            out.push_back(link);
            break;
        }
        default: {
            model::ConnectorElement conn;
            conn.id = id;
            conn.start_endpoint.value = model::AttachedEndpoint{last_note, "top-center"};
            conn.end_endpoint.value = model::FreeEndpoint{10.0 + j, 20};
            conn.control_point = model::ControlPoint{1, 2};
            out.push_back(conn);
            break;
        }
        }
    }
    int z = 0;
    for (auto& e : out)
        std::visit(
            [&](auto& k) {
                k.width = k.height = 40, k.locked = false, k.x = z % 97 * 50, k.y = z / 97 * 50,
                k.z_index = z++;
            },
            e.kind);
    return out;
}

// A device's list in order and, per board, its list entry's name, folder, template flag and
// cloud id, and its file's document with what is each device's own left out (the board's times,
// sync marks, cloud and user ids and sort key; the elements' sync marks). Documents compare as
// values; only a difference is written out as text.
struct Held {
    std::string entry;
    std::optional<model::BoardData> doc;
    bool operator==(const Held&) const = default;
};
struct Canon {
    std::vector<std::string> order;
    std::map<std::string, Held> boards;
    std::map<std::string, std::string> images; // board id -> its first element's image src
};

Canon canon_of(const fs::path& area_root) {
    Canon c;
    auto list = storage::read_board_list_at(area_root / "boards.json");
    EXPECT_TRUE(list.ok()) << (list ? "" : list.error());
    if (!list)
        return c;
    for (const auto& b : list->boards) {
        c.order.push_back(b.id);
        Held& held = c.boards[b.id];
        held.entry = Json{{"name", b.name},
                          {"parent", b.parent_id ? Json(*b.parent_id) : Json()},
                          {"template", b.is_template.value_or(false)},
                          {"cloudId", b.cloud_id.value_or(b.id)}}
                         .dump();
        auto doc = storage::read_board_file_if_present(area_root / "boards", b.id);
        EXPECT_TRUE(doc) << area_root << " " << b.id;
        if (!doc || !*doc)
            continue;
        model::BoardData& d = held.doc.emplace(std::move(**doc));
        d.board.created_at.clear();
        d.board.updated_at.clear();
        d.board.synced = false;
        d.board.sync_version = 1;
        d.board.cloud_id.reset();
        d.board.user_id.reset();
        d.board.sort_key.reset();
        d.board.placement_pending.reset();
        for (auto& e : d.elements)
            std::visit([](auto& k) { k.sync_version = 1, k.synced = false; }, e.kind);
        if (!d.elements.empty())
            if (const auto* img = d.elements[0].as<Element::Image>())
                c.images[b.id] = img->src;
    }
    return c;
}

std::vector<std::string> list_order(const fs::path& area_root) {
    std::vector<std::string> out;
    auto list = storage::read_board_list_at(area_root / "boards.json");
    EXPECT_TRUE(list.ok()) << area_root;
    if (list)
        for (const auto& b : list->boards)
            out.push_back(b.id);
    return out;
}

// Where two holdings first differ as text, with some context, for a failure message.
std::string first_difference(const Held& want, const Held& got) {
    auto text = [](const Held& h) {
        if (!h.doc)
            return h.entry + "(no file)";
        auto written = model::serialize_board_data(*h.doc);
        return h.entry + (written ? *written : "(not written: " + written.error() + ")");
    };
    const std::string x = text(want), y = text(got);
    std::size_t i = 0;
    while (i < x.size() && i < y.size() && x[i] == y[i])
        ++i;
    const std::size_t from = i < 80 ? 0 : i - 80;
    return "at " + std::to_string(i) + ":\n  " + x.substr(from, 240) + "\n  " + y.substr(from, 240);
}

std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The same boards in the same order, each the same.
void expect_same_holding(const Canon& want, const Canon& got, const std::string& what) {
    EXPECT_EQ(got.order, want.order) << what;
    EXPECT_EQ(got.boards.size(), want.boards.size()) << what;
    for (const auto& [id, held] : want.boards) {
        const auto it = got.boards.find(id);
        if (it == got.boards.end()) {
            ADD_FAILURE() << what << ": " << id << " missing";
        } else if (!(it->second == held)) {
            ADD_FAILURE() << what << ": " << id << " differs " << first_difference(held, it->second);
        }
    }
}

} // namespace

TEST(TwoDevices, AHundredBoardsOfAThousandElementsConvergeAndDeletesReachTheOtherDevice) {
    constexpr int BOARDS = 100;
    constexpr int ELEMENTS = 1000;
    Device a;
    auto area = a.area();
    const fs::path images = area.root / "images";
    fs::create_directories(images);
    // Two folders, one inside the other, and a third beside them; every fifth board a template.
    auto outer = storage::create_board(area, "Folder", std::nullopt);
    auto inner = storage::create_board(area, "Inner", std::nullopt);
    auto side = storage::create_board(area, "Side", std::nullopt);
    ASSERT_TRUE(outer.ok() && inner.ok() && side.ok());
    ASSERT_TRUE(storage::update_board_parent(inner->id, outer->id).ok());
    std::vector<std::string> ids;
    for (int i = 0; i < BOARDS; ++i) {
        const bool is_template = i % 5 == 4;
        auto b = storage::create_board(area, (is_template ? "Template " : "Board ") + std::to_string(i),
                                       is_template ? std::optional<bool>(true) : std::nullopt);
        ASSERT_TRUE(b.ok()) << b.error();
        const std::string pic = "pic-" + std::to_string(i) + ".png";
        std::ofstream(images / pic, std::ios::binary) << png_bytes(2 + i, 2);
        model::BoardData doc = *storage::read_board_file(b->id);
        doc.elements = mixed_board(pic, ELEMENTS);
        doc.viewport = model::ViewportState{1.25, 3.0 + i, 4};
        ASSERT_TRUE(storage::save_board(area, doc).ok());
        ids.push_back(b->id);
        const std::string* folder = i % 5 == 0   ? &outer->id
                                    : i % 5 == 1 ? &inner->id
                                    : i % 5 == 2 ? &side->id
                                                 : nullptr;
        if (folder) {
            ASSERT_TRUE(storage::update_board_parent(b->id, *folder).ok());
        }
    }
    // The nested folders' saves are slow: their boards still go up only once their rows exist.
    for (const char* name : {"Folder", "Inner"})
        a.tenant.add_fault({{"path", "/rest/v1/rpc/upsert_board_atomic"},
                            {"bodyContains", "\"p_board_name\":\"" + std::string(name) + "\""}},
                           {{"type", "delay"}, {"ms", 800}});
    const Json first = a.sync();
    ASSERT_EQ(first.at("success"), true) << first.dump();
    EXPECT_TRUE(first.at("errors").empty()) << first.dump();

    const fs::path b_dir = a.tmp / "b", b_area = area_of(b_dir, a.user.id);
    const Json b_first = a.run_other_device(b_dir);
    ASSERT_EQ(b_first.at("ok"), true) << b_first.dump();
    EXPECT_EQ(b_first.at("reply").at("success"), true) << b_first.dump();
    EXPECT_TRUE(b_first.at("reply").at("errors").empty()) << b_first.dump();
    const Canon on_a = canon_of(area.root), on_b = canon_of(b_area);
    ASSERT_EQ(on_a.boards.size(), BOARDS + 3u);
    expect_same_holding(on_a, on_b, "B after its first cycle");
    // Each image's bytes under its cloud name on both devices.
    ASSERT_EQ(on_a.images.size(), ids.size());
    for (const auto& [id, src] : on_a.images) {
        const std::string name = fs::path(src).filename();
        const std::string bytes_a = file_bytes(images / name);
        EXPECT_FALSE(bytes_a.empty()) << id << " " << src;
        EXPECT_EQ(bytes_a, file_bytes(b_area / "images" / name)) << id << " " << src;
    }

    // A deletes ten boards: its next cycle soft-deletes them; B lists them as orphans, then,
    // with auto-delete on and no work of its own on them, removes them.
    const std::vector<std::string> doomed(ids.begin() + 40, ids.begin() + 50);
    for (const auto& id : doomed)
        ASSERT_TRUE(storage::delete_board(area, id).ok());
    const Json second = a.sync();
    EXPECT_EQ(second.at("boardsDeleted"), 10) << second.dump();
    EXPECT_EQ(
        a.tenant.sql("select count(*)::int as n from boards where deleted_at is not null").at(0).at("n"), 10);

    const Json b_second = a.run_other_device(b_dir);
    std::set<std::string> orphans;
    for (const auto& o : b_second.at("reply").value("orphanedBoards", Json::array()))
        orphans.insert(o.at("boardId"));
    EXPECT_EQ(orphans, std::set<std::string>(doomed.begin(), doomed.end())) << b_second.dump();
    EXPECT_EQ(list_order(b_area), on_b.order) << "B keeps its orphans";

    const Json b_third = a.run_other_device(b_dir, R"({"autoDelete":true})");
    EXPECT_EQ(b_third.at("reply").at("boardsAutoDeleted"), 10) << b_third.dump();
    // Both devices now hold what A held less the ten.
    Canon left = on_a;
    for (const auto& id : doomed) {
        std::erase(left.order, id);
        left.boards.erase(id);
    }
    EXPECT_EQ(list_order(area.root), left.order);
    expect_same_holding(left, canon_of(b_area), "B after removing its orphans");
}

namespace {

// How many boards of a device hold a note with this text.
std::size_t boards_holding(const fs::path& area_root, const std::string& text) {
    std::size_t n = 0;
    auto list = storage::read_board_list_at(area_root / "boards.json");
    if (!list)
        return 0;
    for (const auto& b : list->boards) {
        auto doc = storage::read_board_file_if_present(area_root / "boards", b.id);
        if (!doc || !*doc)
            continue;
        for (const auto& e : (**doc).elements)
            if (const auto* k = e.as<Element::Note>(); k && k->content == text) {
                ++n;
                break;
            }
    }
    return n;
}

bool board_holds(const fs::path& area_root, const std::string& id, const std::string& text) {
    auto doc = storage::read_board_file_if_present(area_root / "boards", id);
    if (!doc || !*doc)
        return false;
    for (const auto& e : (**doc).elements)
        if (const auto* k = e.as<Element::Note>(); k && k->content == text)
            return true;
    return false;
}

void expect_listed_once(const fs::path& area_root) {
    auto list = storage::read_board_list_at(area_root / "boards.json");
    ASSERT_TRUE(list.ok());
    std::set<std::string> ids, cloud_ids;
    for (const auto& b : list->boards) {
        EXPECT_TRUE(ids.insert(b.id).second) << "listed twice: " << b.id;
        if (b.cloud_id) {
            EXPECT_TRUE(cloud_ids.insert(*b.cloud_id).second) << "cloud board listed twice: " << *b.cloud_id;
        }
    }
}

} // namespace

TEST(TwoDevices, ConcurrentEditsOnBothDevicesAreAllKeptAndTheAccountSettles) {
    Device a;
    auto area = a.area();
    const std::vector<std::string> ids = make_boards(area, numbered("Shared", 20), [](int) {
        return std::vector<Element>{note("n0", "zero", 0), note("n1", "one", 1), note("n2", "two", 2)};
    });
    ASSERT_EQ(a.sync().at("success"), true);
    const fs::path b_dir = a.tmp / "b", b_area = area_of(b_dir, a.user.id);
    ASSERT_EQ(a.run_other_device(b_dir).at("reply").at("success"), true);

    // Both devices edit every board before either syncs: A note n0, B note n1.
    Json b_edits = Json::array();
    for (int i = 0; i < 20; ++i) {
        model::BoardData doc = *storage::read_board_file(ids[i]);
        ASSERT_TRUE(storage::save_elements_patch(
                        area, doc.board, {note("n0", "A edit " + std::to_string(i), 0)}, {}, std::nullopt)
                        .ok());
        b_edits.push_back({{"board", ids[i]}, {"note", "n1"}, {"text", "B edit " + std::to_string(i)}});
    }
    const Json r1 = a.sync();
    const Json r2 = a.run_other_device(b_dir, Json{{"edits", b_edits}}.dump());
    const Json r3 = a.sync();
    const Json r4 = a.run_other_device(b_dir);
    for (const Json& r : {r1, r2.at("reply"), r3, r4.at("reply")})
        EXPECT_TRUE(r.at("errors").empty()) << r.dump();

    for (const fs::path& root : {area.root, b_area}) {
        expect_listed_once(root);
        for (int i = 0; i < 20; ++i)
            for (const std::string& text : {"A edit " + std::to_string(i), "B edit " + std::to_string(i)}) {
                const std::size_t holding = boards_holding(root, text);
                EXPECT_TRUE(board_holds(root, ids[i], text) ? holding >= 1 : holding == 1)
                    << root << ": " << text << " in " << holding << " boards";
            }
    }
    EXPECT_EQ(canon_of(area.root).order, canon_of(b_area).order);

    // Settled: a further round only lists.
    a.tenant.clear_requests();
    EXPECT_TRUE(a.sync().at("errors").empty());
    EXPECT_TRUE(a.run_other_device(b_dir).at("reply").at("errors").empty());
    for (const auto& e : a.tenant.requests())
        EXPECT_TRUE(e.at("method") == "GET" &&
                    e.at("path").get<std::string>().rfind("/rest/v1/boards?", 0) == 0)
            << e.at("method") << " " << e.at("path");
}

TEST(TwoDevices, ACutMidBatchLeavesLocalWorkAndTheNextCycleStoresEachBoardOnce) {
    Device a;
    auto area = a.area();
    const std::vector<std::string> ids = make_boards(area, numbered("Cut", 15), [](int i) {
        return std::vector<Element>{note("n0", "body " + std::to_string(i), 0)};
    });
    std::map<std::string, std::string> before;
    for (const auto& id : ids)
        before[id] = elements_of(id);

    // From the sixth save on, the connection drops (after the commit for one, before it for the rest).
    a.tenant.add_fault({{"path", "/rest/v1/rpc/upsert_board_atomic"}, {"nth", 6}},
                       {{"type", "dropAfterCommit"}});
    a.tenant.add_fault({{"path", "/rest/v1/rpc/upsert_board_atomic"}, {"nth", 6}, {"count", 0}},
                       {{"type", "drop"}});
    const Json cut = a.sync();
    EXPECT_FALSE(cut.at("errors").empty()) << cut.dump();
    for (const auto& e : cut.at("errors"))
        EXPECT_EQ(e.at("severity"), "item") << e.dump();
    std::size_t unsynced = 0;
    for (const auto& id : ids) {
        EXPECT_EQ(elements_of(id), before[id]) << id;
        unsynced += !storage::find_board(a.list().boards, id)->synced;
    }
    EXPECT_GT(unsynced, 0u);

    a.tenant.clear_faults();
    const Json clean = a.sync();
    EXPECT_TRUE(clean.at("errors").empty()) << clean.dump();
    EXPECT_TRUE(clean.at("conflicts").empty()) << clean.dump();
    const auto rows =
        a.tenant.sql("select name, count(*)::int as n from boards where deleted_at is null group by name");
    EXPECT_EQ(rows.size(), ids.size());
    for (const auto& r : rows)
        EXPECT_EQ(r.at("n"), 1) << r.dump();
    for (const auto& id : ids) {
        EXPECT_TRUE(storage::find_board(a.list().boards, id)->synced) << id;
        const auto cloud = a.tenant.sql("select data->>'content' as c from elements where board_id = $1 and "
                                        "deleted_at is null",
                                        Json::array({id}));
        ASSERT_EQ(cloud.size(), 1u) << id;
        EXPECT_EQ(cloud[0].at("c"), storage::read_board_file(id)->elements[0].as<Element::Note>()->content);
    }
    EXPECT_EQ(a.list().boards.size(), ids.size());
}

TEST(TwoDevices, KillsAtRandomMomentsOfTheCycleLoseAndDuplicateNothing) {
    Device a;
    auto area = a.area();
    const std::vector<std::string> ids = make_boards(area, numbered("Kill", 8), [](int i) {
        return std::vector<Element>{note("n0", "start " + std::to_string(i), 0)};
    });
    ASSERT_TRUE(a.sync().at("errors").empty());

    // Each round: one acknowledged edit (a new note) on a board, then device A's sync_all in a
    // process of its own, killed after a random time.
    std::mt19937 rng(42);
    std::vector<std::pair<std::string, std::string>> edits; // board, note text
    for (int k = 0; k < 50; ++k) {
        const std::string& id = ids[rng() % ids.size()];
        // The killed process wrote this directory behind this process's back (the application
        // never lets two processes share one): read the board from its file.
        storage::forget_cached_elements(id);
        model::BoardData doc = *storage::read_board_file(id);
        const std::string text = "edit " + std::to_string(k);
        ASSERT_TRUE(storage::save_elements_patch(
                        area, doc.board, {note("k" + std::to_string(k), text, k + 1)}, {}, std::nullopt)
                        .ok());
        edits.emplace_back(id, text);
        a.run_killed(a.dir, std::chrono::milliseconds(rng() % 1500));
    }
    const Json clean = a.sync();
    EXPECT_TRUE(clean.at("errors").empty()) << clean.dump();
    const fs::path b_dir = a.tmp / "b", b_area = area_of(b_dir, a.user.id);
    const Json on_b = a.run_other_device(b_dir);
    EXPECT_TRUE(on_b.at("reply").at("errors").empty()) << on_b.dump();

    for (const fs::path& root : {area.root, b_area}) {
        expect_listed_once(root);
        auto list = *storage::read_board_list_at(root / "boards.json");
        for (const auto& b : list.boards) {
            auto doc = storage::read_board_file_if_present(root / "boards", b.id);
            ASSERT_TRUE(doc && *doc) << root << " " << b.id;
            std::set<std::string> element_ids;
            for (const auto& e : (**doc).elements)
                EXPECT_TRUE(element_ids.insert(e.id()).second) << b.id << " " << e.id();
            // Only this device edits: a save whose answer or write-back a kill cut off is its own,
            // never a conflict, so no copy is made at all.
            EXPECT_EQ(b.name.find(" (Conflict Copy)"), std::string::npos) << root << " " << b.name;
            // A copy is made only of content that differs from its source.
            if (b.name.size() > 16 && b.name.rfind(" (Conflict Copy)") == b.name.size() - 16) {
                const std::string source_name = b.name.substr(0, b.name.size() - 16);
                for (const auto& s : list.boards)
                    if (s.name == source_name) {
                        auto src = storage::read_board_file_if_present(root / "boards", s.id);
                        ASSERT_TRUE(src && *src);
                        EXPECT_FALSE(cloud::pull::same_board_content(**src, **doc))
                            << "copy of identical content " << b.id;
                    }
            }
        }
        for (const auto& [id, text] : edits) {
            const std::size_t holding = boards_holding(root, text);
            EXPECT_TRUE(board_holds(root, id, text) ? holding >= 1 : holding == 1) << root << ": " << text;
        }
    }
    expect_same_holding(canon_of(area.root), canon_of(b_area), "B");
}
