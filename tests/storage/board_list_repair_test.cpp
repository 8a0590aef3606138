// A boards.json that cannot be read, through the commands the page calls, on real files: the
// boards whose files are intact stay listed, the old list is kept beside the mended one, the user
// is told once, and a board can be created afterwards.
#include "command_fixture.h"
#include "support/commands.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace fs = std::filesystem;
namespace json = tobrel::json;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

namespace {

std::string record(const std::string& id, const std::string& name, const std::string& created) {
    return R"({"id":")" + id + R"(","name":")" + name + R"(","createdAt":")" + created +
           R"(","updatedAt":"2025-02-01T00:00:00+00:00","syncVersion":3})";
}

struct BoardListRepair : tobrel::testing::StorageCommandFixture {
    std::string ok(const std::string& name, const std::string& args = "{}") {
        return tobrel::testing::ok_body(*d, name, args);
    }
    fs::path area() const { return tmp / "app" / "local"; }
    void board_file(const std::string& id, const std::string& name, const std::string& created) {
        fs::create_directories(area() / "boards");
        write_file(area() / "boards" / ("board-" + id + ".json"),
                   R"({"board":)" + record(id, name, created) + R"(,"elements":[]})");
    }
    // id -> (name, createdAt) of the listed boards.
    std::map<std::string, std::pair<std::string, std::string>> listed() {
        std::map<std::string, std::pair<std::string, std::string>> out;
        auto v = json::parse(ok("list_boards"));
        EXPECT_TRUE(v && v->is_array());
        if (!v || !v->is_array())
            return out;
        for (const auto& b : v->as_array())
            out[b.find("id")->as_string()] = {b.find("name")->as_string(), b.find("createdAt")->as_string()};
        return out;
    }
    std::vector<std::string> set_aside() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(area()))
            if (e.path().filename().string().starts_with("boards.json.unreadable-"))
                out.push_back(e.path().filename().string());
        return out;
    }
    json::Value notices() { return json::parse(ok("take_data_notices")).value(); }
};

} // namespace

TEST_F(BoardListRepair, EveryBoardWithAnIntactFileStaysListedAndTheUserIsToldOnce) {
    const std::string good1 = record("b1", "Moodboard", "2024-03-01T10:00:00+00:00");
    const std::string good2 = record("b2", "Sketches", "2024-04-01T10:00:00+00:00");
    struct Case {
        const char* what;
        std::string list; // boards.json's bytes ("" with `folder` set: a folder in its place)
        bool folder = false;
        bool rebuilt; // set aside and made again from the files, or mended in place
        std::set<std::string> ids;
        const char* told; // a phrase of the notice
    } cases[] = {
        {"an entry without createdAt",
         R"({"version":"0.5.0","boards":[)" + good1 +
             R"(,{"id":"b3","name":"Lost","updatedAt":"x","syncVersion":1},)" + good2 + "]}",
         false,
         false,
         {"b1", "b2", "b3"},
         "One entry in the list of your boards could not be read. 1 board came back from its board file."},
        {"an entry that is a number",
         R"({"boards":[)" + good1 + R"(,7,)" + good2 + "]}",
         false,
         false,
         {"b1", "b2"},
         "1 board had no readable board file and was left out."},
        {"an entry whose board file is gone",
         R"({"boards":[)" + good1 + R"(,{"id":"gone","name":1}]})",
         false,
         false,
         {"b1"},
         "left out"},
        {"not JSON",
         "{\"boards\": [ this is not json",
         false,
         true,
         {"b1", "b2", "b3"},
         "made again from the board files: 3 boards found."},
        {"an empty file",
         "",
         false,
         true,
         {"b1", "b2", "b3"},
         "made again from the board files: 3 boards found."},
        {"a list without boards",
         R"({"version":"0.5.0"})",
         false,
         true,
         {"b1", "b2", "b3"},
         "3 boards found."},
        {"a folder", "", true, true, {"b1", "b2", "b3"}, "3 boards found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tobrel::storage::forget_data_folders_for_tests(); // each case as a start of its own
        fs::remove_all(area());
        board_file("b1", "Moodboard", "2024-03-01T10:00:00+00:00");
        board_file("b2", "Sketches", "2024-04-01T10:00:00+00:00");
        board_file("b3", "Lost", "2024-05-01T10:00:00+00:00");
        write_file(area() / "boards" / "board-b4.json", "{ damaged"); // never listed from its file
        if (c.folder)
            fs::create_directories(area() / "boards.json" / "inside");
        else
            write_file(area() / "boards.json", c.list);

        auto got = listed();
        std::set<std::string> ids;
        for (const auto& [id, _] : got)
            ids.insert(id);
        EXPECT_EQ(ids, c.ids);
        // Names and creation times come from the entries, or from the board files.
        if (got.count("b1"))
            EXPECT_EQ(got["b1"],
                      (std::pair<std::string, std::string>{"Moodboard", "2024-03-01T10:00:00+00:00"}));
        if (got.count("b3"))
            EXPECT_EQ(got["b3"], (std::pair<std::string, std::string>{"Lost", "2024-05-01T10:00:00+00:00"}));

        // The old list is kept, byte for byte (or the folder, as it was).
        const auto aside = set_aside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside[0].size(), std::string("boards.json.unreadable-").size() + 14) << aside[0];
        if (c.folder)
            EXPECT_TRUE(fs::is_directory(area() / aside[0] / "inside"));
        else
            EXPECT_EQ(read_file(area() / aside[0]), c.list);

        // Told once, in words that name what happened and where the old list is.
        auto told = notices();
        ASSERT_EQ(told.as_array().size(), 1u);
        const std::string message = told.as_array()[0].find("message")->as_string();
        EXPECT_NE(message.find(c.told), std::string::npos) << message;
        EXPECT_NE(message.find(aside[0]), std::string::npos) << message;
        EXPECT_EQ(told.as_array()[0].find("title")->as_string(),
                  c.rebuilt ? "Board list rebuilt" : "Board list mended");
        EXPECT_TRUE(notices().as_array().empty());

        // The mended list reads as it is: listing again changes and tells nothing.
        const std::string mended = read_file(area() / "boards.json");
        EXPECT_EQ(listed().size(), c.ids.size());
        EXPECT_EQ(read_file(area() / "boards.json"), mended);
        EXPECT_TRUE(notices().as_array().empty());
        EXPECT_EQ(set_aside().size(), 1u);

        // Creating a board works and joins the others.
        auto created = json::parse(ok("create_board", R"({"name":"After"})"));
        ASSERT_TRUE(created && created->find("id"));
        EXPECT_EQ(listed().size(), c.ids.size() + 1);
    }
}

TEST_F(BoardListRepair, AListThatReadsIsNeverTouched) {
    board_file("b1", "Moodboard", "2024-03-01T10:00:00+00:00");
    board_file("b9", "Not listed", "2024-03-01T10:00:00+00:00");
    const std::string list =
        R"({"version":"0.5.0","boards":[)" + record("b1", "Moodboard", "2024-03-01T10:00:00+00:00") + "]}";
    write_file(area() / "boards.json", list);
    EXPECT_EQ(listed().size(), 1u);
    EXPECT_EQ(read_file(area() / "boards.json"), list);
    EXPECT_TRUE(set_aside().empty());
    EXPECT_TRUE(notices().as_array().empty());
    // No list at all is the new empty list, as before, at a start without one; while running, a
    // list that was there and is gone is the data folder gone, not an empty list.
    fs::remove(area() / "boards.json");
    EXPECT_EQ(tobrel::testing::error_text(*d, "list_boards", "{}")
                  .rfind("Your data folder is no longer available", 0),
              0u);
    EXPECT_FALSE(fs::exists(area() / "boards.json"));
    tobrel::storage::forget_data_folders_for_tests();
    EXPECT_EQ(ok("list_boards"), "[]");
    EXPECT_FALSE(fs::exists(area() / "boards.json"));
}

TEST_F(BoardListRepair, ARebuiltListKeepsTheOrderAndFoldersOfTheEntriesThatStillRead) {
    // Four boards, filed and ordered by the list: "Folder" first, holding "Inside" (collapsed);
    // then "Late", then "Last". Their board files say nothing of keys or folders.
    auto listed_entry = [](const std::string& id, const std::string& name, const std::string& extra) {
        return R"({"id":")" + id + R"(","name":")" + name +
               R"(","createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2025-02-01T00:00:00+00:00")" +
               extra + R"(,"syncVersion":3,"sortKey":")";
    };
    const std::string folder = listed_entry("f", "Folder", R"(,"isCollapsed":true)") + R"(a0"})";
    const std::string inside = listed_entry("i", "Inside", R"(,"parentId":"f")") + R"(a1"})";
    const std::string late = listed_entry("l", "Late", "") + R"(a2"})";
    const std::string last = listed_entry("z", "Last", "") + R"(a3"})";
    struct Case {
        const char* what;
        std::string list;
        std::vector<std::string> order; // ids as listed afterwards
        std::set<std::string> keyed;    // the boards that kept their place
    } cases[] = {
        {"cut short in the last entry",
         R"({"version":"0.5.0","boards":[)" + folder + "," + inside + "," + late + "," + last.substr(0, 40),
         {"f", "i", "l", "z"},
         {"f", "i", "l"}},
        {"a damaged byte inside the second entry",
         R"({"version":"0.5.0","boards":[)" + folder + "," + std::string(inside).replace(16, 1, "#") + "," +
             late + "," + last + "]",
         {"f", "l", "z", "i"},
         {"f", "l", "z"}},
        {"a name holding braces and quotes, then cut short",
         R"({"boards":[)" + listed_entry("l", R"(Late {\"x\"} ])", "") + R"(a0"},)" + folder.substr(0, 30),
         {"l", "f", "i", "z"},
         {"l"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tobrel::storage::forget_data_folders_for_tests();
        fs::remove_all(area());
        board_file("f", "Folder", "2024-01-01T00:00:00+00:00");
        board_file("i", "Inside", "2024-01-01T00:00:00+00:00");
        board_file("l", "Late", "2024-01-01T00:00:00+00:00");
        board_file("z", "Last", "2024-01-01T00:00:00+00:00");
        write_file(area() / "boards.json", c.list);

        auto v = json::parse(ok("list_boards"));
        ASSERT_TRUE(v && v->is_array());
        std::vector<std::string> order;
        for (const auto& b : v->as_array()) {
            const std::string id = b.find("id")->as_string();
            order.push_back(id);
            EXPECT_EQ(b.find("sortKey") != nullptr, c.keyed.count(id) == 1) << id;
            if (id == "i" && c.keyed.count("i")) {
                ASSERT_TRUE(b.find("parentId"));
                EXPECT_EQ(b.find("parentId")->as_string(), "f");
            }
            if (id == "f" && c.keyed.count("f")) {
                ASSERT_TRUE(b.find("isCollapsed"));
                EXPECT_TRUE(b.find("isCollapsed")->as_bool());
            }
        }
        EXPECT_EQ(order, c.order);
        auto told = notices();
        ASSERT_EQ(told.as_array().size(), 1u);
        EXPECT_EQ(told.as_array()[0].find("title")->as_string(), "Board list rebuilt");
    }
}

TEST_F(BoardListRepair, ABoardListedTwiceIsAnsweredOnceAndTheListMended) {
    board_file("b1", "Moodboard", "2024-03-01T10:00:00+00:00");
    board_file("b2", "Sketches", "2024-04-01T10:00:00+00:00");
    const std::string list = R"({"version":"0.5.0","boards":[)" +
                             record("b1", "Moodboard", "2024-03-01T10:00:00+00:00") + "," +
                             record("b2", "Sketches", "2024-04-01T10:00:00+00:00") + "," +
                             record("b1", "Older copy", "2024-03-01T10:00:00+00:00") + "," +
                             record("b2", "Sketches", "2024-04-01T10:00:00+00:00") + "]}";
    write_file(area() / "boards.json", list);
    auto v = json::parse(ok("list_boards"));
    ASSERT_TRUE(v && v->is_array());
    ASSERT_EQ(v->as_array().size(), 2u);
    EXPECT_EQ(v->as_array()[0].find("name")->as_string(), "Moodboard"); // the entry every reader takes
    EXPECT_EQ(v->as_array()[1].find("id")->as_string(), "b2");
    // The file lists each board once now; the old one is kept beside it, and the user told.
    const std::string mended = read_file(area() / "boards.json");
    EXPECT_EQ(mended.find("Older copy"), std::string::npos);
    EXPECT_NE(mended.find("Moodboard"), std::string::npos);
    const auto aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(area() / aside[0]), list);
    auto told = notices();
    ASSERT_EQ(told.as_array().size(), 1u);
    EXPECT_NE(told.as_array()[0].find("message")->as_string().find(
                  "2 entries in the list of your boards named a board listed already and were removed."),
              std::string::npos)
        << told.as_array()[0].find("message")->as_string();
    // Listing again reads the mended list as it is.
    EXPECT_EQ(json::parse(ok("list_boards"))->as_array().size(), 2u);
    EXPECT_EQ(read_file(area() / "boards.json"), mended);
    EXPECT_TRUE(notices().as_array().empty());
}
