// A data folder that goes away under the running store (its disk pulled, a share dropped, the
// folder moved): every save fails in words and writes nothing where it was, and the same save
// goes through once the folder is back. Real folders, renamed and mounted under the store.
#include "command_fixture.h"
#include "device_config/device_config.h"
#include "storage/data_area.h"
#include "support/child.h"
#include "support/commands.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sys/mount.h>

namespace fs = std::filesystem;
namespace json = tobrel::json;
using tobrel::testing::read_file;

namespace {

constexpr const char* VANISHED_TEXT = "Your data folder is no longer available: ";

std::string vanish_note(const std::string& id, int x) {
    return R"({"type":"note","id":")" + id + R"(","x":)" + std::to_string(x) +
           R"(,"y":0,"width":100,"height":50,"rotation":0,"zIndex":1,"title":"t","content":"c"})";
}

// Every file (not folder) under `dir` with its bytes, by path relative to it.
std::map<std::string, std::string> vanish_snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec))
        return out;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_directory(ec))
            out[fs::relative(it->path(), dir).string()] = read_file(it->path());
    return out;
}

struct VanishedFolder : tobrel::testing::StorageCommandFixture {
    std::string ok(const std::string& name, const std::string& args) {
        return tobrel::testing::ok_body(*d, name, args);
    }
    std::string err(const std::string& name, const std::string& args) {
        return tobrel::testing::error_text(*d, name, args);
    }
    fs::path data() const { return tmp / "data"; }
    std::string id_of(const std::string& created) { return json::parse(created)->find("id")->as_string(); }
    std::string board_args(const std::string& id, int x) {
        auto doc = json::parse(ok("get_board", R"({"boardId":")" + id + R"("})"));
        const std::string record = json::to_text(*doc->find("board")).value();
        return R"({"boardData":{"board":)" + record + R"(,"elements":[)" + vanish_note("n1", x) + "]}}";
    }
    std::string patch_args(const std::string& id, int x) {
        auto doc = json::parse(ok("get_board", R"({"boardId":")" + id + R"("})"));
        const std::string record = json::to_text(*doc->find("board")).value();
        return R"({"board":)" + record + R"(,"changed":[)" + vanish_note("n1", x) + R"(],"removedIds":[]})";
    }
    double stored_x(const fs::path& area, const std::string& id) {
        auto doc = json::parse(read_file(area / "boards" / ("board-" + id + ".json")));
        return doc->find("elements")->as_array().at(0).find("x")->as_double();
    }
};

} // namespace

TEST_F(VanishedFolder, ASaveNeverMakesTheFolderAnewAndGoesThroughOnceItIsBack) {
    struct Case {
        const char* what;
        bool configured; // the data folder is a chosen one (config.json), not the application's own
        std::function<void(const fs::path&)> vanish, restore;
    };
    const fs::path away = tmp / "away";
    const Case cases[] = {
        {"the data folder moved away", true, [&](const fs::path& f) { fs::rename(f, away); },
         [&](const fs::path& f) { fs::rename(away, f); }},
        {"an empty folder where the data folder was", true,
         [&](const fs::path& f) {
             fs::rename(f, away);
             fs::create_directory(f);
         },
         [&](const fs::path& f) {
             fs::remove(f);
             fs::rename(away, f);
         }},
        {"local/ moved away", true, [&](const fs::path& f) { fs::rename(f / "local", away); },
         [&](const fs::path& f) { fs::rename(away, f / "local"); }},
        {"boards.json moved away", true,
         [&](const fs::path& f) { fs::rename(f / "local" / "boards.json", away); },
         [&](const fs::path& f) { fs::rename(away, f / "local" / "boards.json"); }},
        {"the application's own data folder moved away", false,
         [&](const fs::path& f) { fs::rename(f, away); },
         [&](const fs::path& f) {
             fs::remove_all(f); // what the store's start of a path made again: empty folders only
             fs::rename(away, f);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tobrel::storage::forget_data_folders_for_tests();
        fs::remove_all(tmp / "app");
        fs::remove_all(data());
        fs::create_directories(data());
        if (c.configured)
            ASSERT_TRUE(tobrel::device_config::set_custom_data_directory(data().string()));
        const fs::path folder = c.configured ? data() : tmp / "app";
        const fs::path area = folder / "local";

        const std::string trip = id_of(ok("create_board", R"({"name":"Trip"})"));
        const std::string other = id_of(ok("create_board", R"({"name":"Other"})"));
        EXPECT_EQ(ok("save_board", board_args(trip, 1)), "true");
        const std::string list_before = read_file(area / "boards.json");
        const std::string save_again = board_args(trip, 2), patch_again = patch_args(trip, 3);

        c.vanish(folder);
        const auto before = vanish_snapshot(folder);
        // Every write fails in words; the sidebar's list is not answered as empty either.
        for (const auto& [name, args] :
             {std::pair{"save_board", save_again}, std::pair{"save_elements_patch", patch_again},
              std::pair{"create_board", std::string(R"({"name":"New"})")},
              std::pair{"list_boards", std::string("{}")}}) {
            const std::string text = err(name, args);
            EXPECT_EQ(text.rfind(VANISHED_TEXT, 0), 0u) << name << ": " << text;
        }
        // Nothing was written where the folder was, nor in the application's folder instead.
        EXPECT_EQ(vanish_snapshot(folder), before);
        if (c.configured)
            for (const auto& [f, _] : vanish_snapshot(tmp / "app"))
                EXPECT_FALSE(f.starts_with("local") || f.starts_with("users")) << f;

        c.restore(folder);
        // The window's retry of the same edit now writes it, into the list the folder had.
        EXPECT_EQ(ok("save_board", board_args(trip, 4)), "true");
        EXPECT_EQ(stored_x(area, trip), 4);
        auto listed = json::parse(ok("list_boards", "{}"));
        ASSERT_TRUE(listed && listed->is_array());
        EXPECT_EQ(listed->as_array().size(), 2u);
        EXPECT_NE(read_file(area / "boards.json").find(other), std::string::npos);
        EXPECT_NE(list_before.find(other), std::string::npos);
    }
}

// The disk itself: a file system mounted as the data folder and unmounted under the running store,
// then mounted again (its contents kept meanwhile on a second mount of the same file system).
TEST_F(VanishedFolder, ADiskUnmountedUnderTheStore) {
    tobrel::testing::in_child(tobrel::testing::As::RootInOwnMounts, [&] {
        tobrel::storage::forget_data_folders_for_tests();
        const fs::path disk = tmp / "disk";
        fs::create_directories(disk);
        fs::create_directories(data());
        ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16m"), 0) << errno;
        fs::create_directories(disk / "Tobrel");
        auto plug = [&] {
            ASSERT_EQ(::mount((disk / "Tobrel").c_str(), data().c_str(), nullptr, MS_BIND, nullptr), 0)
                << errno;
        };
        plug();
        ASSERT_TRUE(tobrel::device_config::set_custom_data_directory(data().string()));
        const std::string id = id_of(ok("create_board", R"({"name":"On the disk"})"));
        const std::string save_again = board_args(id, 5);
        EXPECT_EQ(ok("save_board", board_args(id, 1)), "true");

        ASSERT_EQ(::umount2(data().c_str(), MNT_DETACH), 0) << errno;
        const std::string text = err("save_board", save_again);
        EXPECT_EQ(text.rfind(VANISHED_TEXT, 0), 0u) << text;
        EXPECT_NE(text.find(data().string()), std::string::npos) << text;
        EXPECT_EQ(tobrel::testing::list_dir(data()), std::vector<std::string>{}); // nothing underneath
        EXPECT_EQ(stored_x(disk / "Tobrel" / "local", id), 1);

        plug();
        EXPECT_EQ(ok("save_board", save_again), "true");
        EXPECT_EQ(stored_x(disk / "Tobrel" / "local", id), 5);
        ::umount2(data().c_str(), MNT_DETACH);
        ::umount2(disk.c_str(), MNT_DETACH);
    });
}

// At a later start: a chosen folder that held data areas and stands empty now (the mount point of
// a disk that is not connected) is not begun in afresh; a newly chosen empty folder is.
TEST_F(VanishedFolder, AChosenFolderFoundEmptyAtALaterStartIsNotBegunAnew) {
    fs::create_directories(data());
    ASSERT_TRUE(tobrel::device_config::set_custom_data_directory(data().string()));
    EXPECT_FALSE(tobrel::storage::unreachable_data_folder());
    const std::string id = id_of(ok("create_board", R"({"name":"On the disk"})"));
    const std::string save_again = board_args(id, 7);

    tobrel::storage::forget_data_folders_for_tests(); // the next start
    fs::rename(data(), tmp / "away");
    fs::create_directory(data()); // the empty mount point
    const auto unreachable = tobrel::storage::unreachable_data_folder();
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(unreachable->folder, data());
    EXPECT_FALSE(unreachable->missing);
    for (const auto& [name, args] :
         {std::pair{"list_boards", std::string("{}")},
          std::pair{"create_board", std::string(R"({"name":"New"})")}, std::pair{"save_board", save_again}})
        EXPECT_EQ(err(name, args).rfind(VANISHED_TEXT, 0), 0u) << name;
    EXPECT_EQ(tobrel::testing::list_dir(data()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(tmp / "app" / "local"));

    // The disk is back: the same save goes through.
    fs::remove(data());
    fs::rename(tmp / "away", data());
    EXPECT_FALSE(tobrel::storage::unreachable_data_folder());
    EXPECT_EQ(ok("save_board", save_again), "true");
    EXPECT_EQ(stored_x(data() / "local", id), 7);

    // A folder chosen afresh, empty, is begun in.
    const fs::path fresh = tmp / "fresh";
    fs::create_directories(fresh);
    ASSERT_TRUE(tobrel::device_config::set_custom_data_directory(fresh.string()));
    tobrel::storage::forget_data_folders_for_tests();
    EXPECT_FALSE(tobrel::storage::unreachable_data_folder());
    EXPECT_EQ(ok("list_boards", "{}"), "[]");
    EXPECT_TRUE(fs::is_directory(fresh / "local"));
}
