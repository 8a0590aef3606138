// delete_old_data: only the directory a completed move left behind, holding nothing new, and
// only what the move copied out of it.
#include "data_location/data_location.h"
#include "fixture.h"

#include <cstdlib>

namespace fs = std::filesystem;
namespace dl = tobrel::data_location;
namespace json = tobrel::json;
using tobrel::testing::put;
using tobrel::testing::read_file;
using tobrel::testing::snapshot;

namespace {

struct DeleteOld : tobrel::testing::LocationTest {
    fs::path target() const { return tmp / "target"; }
    void SetUp() override {
        LocationTest::SetUp();
        write_data(app());
        put(app() / "window-state.json", "{}");
        put(app() / "logs" / "tobrel.log", "log\n");
        put(tmp / "outside" / "file", "outside");
        fs::create_symlink(tmp / "outside" / "file", app() / "local" / "images" / "outside-link");
        fs::create_directories(target());
        ASSERT_EQ(ok("change_data_location", move_args(target())), "null");
    }
    std::string del(const std::string& path) {
        return err("delete_old_data", "{\"oldPath\":" + quoted(path) + "}");
    }
};

TEST_F(DeleteOld, RefusalsTable) {
    put(tmp / "unrecorded" / "mine.txt", "mine");
    fs::create_symlink(target(), tmp / "link-to-target");
    const char* home = std::getenv("HOME");
    const std::string current = "Cannot delete the current data location";
    const std::pair<std::string, std::string> rows[] = {
        {(tmp / "link-to-target").string(), current},
        {target().string() + "/", current},
        {(tmp / "." / "target" / ".").string(), current},
        {tmp.path().string(), "Cannot delete a folder that holds or lies inside the current data location"},
        {(tmp / "unrecorded").string(),
         "Only a data folder that a completed move left behind can be deleted"},
        {(tmp / "missing").string(), "Path does not exist"},
        {"", "Path cannot be empty"},
    };
    const auto before = snapshot(tmp.path());
    for (const auto& [path, text] : rows)
        EXPECT_EQ(del(path), text) << path;
    if (home && *home)
        EXPECT_FALSE(call("delete_old_data", "{\"oldPath\":" + quoted(home) + "}").ok);
    EXPECT_EQ(snapshot(tmp.path()), before);
}

TEST_F(DeleteOld, OnlyUnchangedRecordedEntriesGo) {
    const fs::path extra = app() / "local" / "boards" / "new-since.json";
    put(extra, "{}");
    EXPECT_EQ(del(app().string()), "The folder holds \"local/boards/new-since.json\", which is new or "
                                   "changed since its data was moved; nothing was deleted");
    fs::remove(extra);
    put(app() / "local" / "boards" / "board-a.json", "changed!");
    EXPECT_NE(del(app().string()).find("\"local/boards/board-a.json\", which is new or changed"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(app() / "local" / "boards.json"));

    // Without the changed file (missing entries are fine) the rest goes.
    fs::remove(app() / "local" / "boards" / "board-a.json");
    const std::uint64_t size = dl::dir_size(app());
    EXPECT_EQ(ok("delete_old_data", path_arg("oldPath", app())), std::to_string(size));
    EXPECT_FALSE(fs::exists(app() / "local"));
}

TEST_F(DeleteOld, DeletesTheReplacedApplicationFolderData) {
    fs::remove(app() / "local" / "boards" / "board-b.json"); // a deletion cut off earlier resumes
    const std::uint64_t size = dl::dir_size(app());
    EXPECT_EQ(ok("delete_old_data", path_arg("oldPath", app())), std::to_string(size));
    EXPECT_FALSE(fs::exists(app() / "local"));
    EXPECT_TRUE(fs::exists(app() / "config.json"));
    EXPECT_TRUE(fs::exists(app() / "window-state.json"));
    EXPECT_TRUE(fs::exists(app() / "logs" / "tobrel.log"));
    EXPECT_EQ(read_file(tmp / "outside" / "file"), "outside"); // the link went, not its target
    EXPECT_EQ(read_file(target() / "local" / "images" / "outside-link"), "outside");
    EXPECT_EQ(read_file(target() / "local" / "boards" / "board-b.json"), std::string(5000, 'b'));
    // Done once: the record is gone with the data.
    EXPECT_EQ(del(app().string()), "Only a data folder that a completed move left behind can be deleted");
}

TEST_F(DeleteOld, RefusedOnceItsSuccessorIsNotInUse) {
    fs::create_directories(tmp / "third");
    ASSERT_EQ(ok("change_data_location", move_args(tmp / "third")), "null");
    EXPECT_EQ(del(app().string()), "Cannot delete this folder: its data was moved to " + target().string() +
                                       ", which is no longer the data location in use");
    // The folder the second move left behind goes whole: nothing else was in it.
    EXPECT_EQ(ok("delete_old_data", path_arg("oldPath", target())),
              std::to_string(dl::dir_size(tmp / "third")));
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_TRUE(fs::exists(app() / "local" / "boards.json"));
}

} // namespace

// The store used the default folder, the data moved out, its old data was deleted and the default
// folder taken again: a folder emptied on purpose begins anew, it is not a vanished one.
struct DeletedThenDefaultAgain : tobrel::testing::LocationTest {};

TEST_F(DeletedThenDefaultAgain, ANewBoardBeginsANewList) {
    write_data(app());
    EXPECT_NE(ok("list_boards", "{}").find("\"a\""), std::string::npos); // the store has seen local/
    fs::create_directories(tmp / "moved");
    ASSERT_EQ(ok("change_data_location", move_args(tmp / "moved")), "null");
    EXPECT_NE(ok("list_boards", "{}").find("\"a\""), std::string::npos);
    ok("delete_old_data", path_arg("oldPath", app()));
    ASSERT_FALSE(fs::exists(app() / "local"));
    EXPECT_EQ(ok("reset_data_location", "{}"), "null");
    EXPECT_NE(ok("create_board", R"({"name":"Fresh"})").find("Fresh"), std::string::npos);
    EXPECT_EQ(json::parse(ok("list_boards", "{}"))->as_array().size(), 1u);
    // A move on from there takes the new board along.
    fs::create_directories(tmp / "moved2");
    ASSERT_EQ(ok("change_data_location", move_args(tmp / "moved2")), "null");
    EXPECT_EQ(json::parse(ok("list_boards", "{}"))->as_array().size(), 1u);
}
