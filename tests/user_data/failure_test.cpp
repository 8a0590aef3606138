// Claims that fail for real: a destination file system that fills up, a destination whose
// board list cannot be written (as nobody), a source that cannot journal, and a source list that
// cannot be replaced after the destination list was written. Each runs in a child process with its own mount
// namespace or user id. The failure's text is answered, every board is still listed once beside
// its file, and once the cause is gone the next claim moves everything.
#include "fixture.h"
#include "support/child.h"
#include "user_data/user_data.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using tobrel::testing::moving_leftovers;
using tobrel::testing::present;
using tobrel::testing::put;
using tobrel::testing::read_file;
namespace ud = tobrel::user_data;

using tobrel::testing::As;

namespace {

struct Failing : tobrel::testing::AreasTest {
    std::map<std::string, std::string> files;
    void SetUp() override {
        AreasTest::SetUp();
        std::string list = R"({"boards":[)";
        for (int i = 0; i < 6; ++i) {
            const std::string id = "f" + std::to_string(i);
            list += std::string(i ? "," : "") + R"({"id":")" + id + "\"}";
            files[id] = board_file(id, {"pic-" + std::to_string(i) + ".png"});
            put(local() / "boards" / ("board-" + id + ".json"), files[id]);
            put(local() / "images" / ("pic-" + std::to_string(i) + ".png"),
                std::string(100 << 10, char('p' + i)));
        }
        put(local() / "boards.json", list + "]}");
    }
    // As nobody, the child first hands the data directory to nobody.
    template <typename F> void in_child(As as, F body) {
        tobrel::testing::in_child(as, body, [&] {
            for (auto& e : fs::recursive_directory_iterator(tmp.path()))
                ::lchown(e.path().c_str(), 65534, 65534);
            ::chown(tmp.path().c_str(), 65534, 65534);
        });
    }
    // Every board listed once, in `area`, with its unchanged file and its image.
    void all_in(const fs::path& area) {
        const fs::path other = area == local() ? user("U") : local();
        EXPECT_TRUE(listed(other).empty());
        std::vector<std::string> ids = listed(area);
        ASSERT_EQ(ids.size(), files.size());
        for (const auto& id : ids) {
            EXPECT_EQ(read_file(area / "boards" / ("board-" + id + ".json")), files[id]) << id;
            EXPECT_EQ(read_file(area / "images" / ("pic-" + id.substr(1) + ".png")).size(),
                      std::size_t(100 << 10))
                << id;
            EXPECT_FALSE(present(other / "boards" / ("board-" + id + ".json"))) << id;
        }
        EXPECT_TRUE(moving_leftovers(tmp.path()).empty());
        EXPECT_FALSE(present(local() / ud::TRANSFER_JOURNAL_FILE));
    }
};

TEST_F(Failing, FullDestinationFileSystem) {
    in_child(As::RootInOwnMounts, [&] {
        fs::create_directories(app() / "users");
        ASSERT_EQ(::mount("tmpfs", (app() / "users").c_str(), "tmpfs", 0, "size=256k"), 0) << errno;
        const std::string text = err("claim_local_boards", R"({"userId":"U"})");
        EXPECT_EQ(text.rfind("Failed to", 0), 0u) << text;
        EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
        all_in(local());
        ASSERT_EQ(::mount(nullptr, (app() / "users").c_str(), nullptr, MS_REMOUNT, "size=16m"), 0) << errno;
        auto v = tobrel::testing::parsed(ok("claim_local_boards", R"({"userId":"U"})"));
        EXPECT_EQ(v.find("boards_count")->as_int(), 6);
        all_in(user("U"));
    });
}

TEST_F(Failing, DestinationListNotWritable) {
    put(user("U") / "boards" / ".keep", "");
    put(user("U") / "images" / ".keep", "");
    in_child(As::Nobody, [&] {
        ASSERT_EQ(::chmod(user("U").c_str(), 0555), 0);
        const std::string text = err("claim_local_boards", R"({"userId":"U"})");
        EXPECT_EQ(text, "Failed to create temp file: Permission denied (os error 13)");
        all_in(local());
        ASSERT_EQ(::chmod(user("U").c_str(), 0755), 0);
        ok("claim_local_boards", R"({"userId":"U"})");
        all_in(user("U"));
    });
}

TEST_F(Failing, ReadOnlySourceBindMount) {
    in_child(As::RootInOwnMounts, [&] {
        // A read-only bind mount of local/ over itself: the plan cannot be journalled there, so
        // nothing is placed at all.
        ASSERT_EQ(::mount(local().c_str(), local().c_str(), nullptr, MS_BIND, nullptr), 0) << errno;
        ASSERT_EQ(::mount(nullptr, local().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << errno;
        const std::string text = err("claim_local_boards", R"({"userId":"U"})");
        EXPECT_NE(text.find("Read-only file system"), std::string::npos) << text;
        all_in(local());
        ASSERT_EQ(::umount(local().c_str()), 0) << errno;
        ok("claim_local_boards", R"({"userId":"U"})");
        all_in(user("U"));
    });
}

// A bind mount over the source's boards.json: it reads, but nothing can be renamed over it, so
// the source list write fails after the destination list was written. The destination's new
// entries are taken out again and every placed file goes back.
TEST_F(Failing, SourceListNotReplaceableAfterTheDestinationListIsWritten) {
    put(user("U") / "boards.json", R"({"version":"0.5.0","boards":[{"id":"mine","userId":"U"}]})");
    const std::string before = read_file(user("U") / "boards.json");
    in_child(As::RootInOwnMounts, [&] {
        const fs::path list = local() / "boards.json";
        ASSERT_EQ(::mount(list.c_str(), list.c_str(), nullptr, MS_BIND, nullptr), 0) << errno;
        const std::string text = err("claim_local_boards", R"({"userId":"U"})");
        EXPECT_NE(text.find("Device or resource busy"), std::string::npos) << text;
        EXPECT_EQ(listed(user("U")), std::vector<std::string>{"mine"});
        EXPECT_EQ(tobrel::testing::parsed(read_file(user("U") / "boards.json")),
                  tobrel::testing::parsed(before));
        for (const auto& [id, bytes] : files) {
            EXPECT_EQ(read_file(local() / "boards" / ("board-" + id + ".json")), bytes) << id;
            EXPECT_FALSE(present(user("U") / "boards" / ("board-" + id + ".json"))) << id;
            EXPECT_TRUE(present(local() / "images" / ("pic-" + id.substr(1) + ".png"))) << id;
        }
        EXPECT_EQ(listed(local()).size(), files.size());
        EXPECT_TRUE(moving_leftovers(tmp.path()).empty());
        EXPECT_FALSE(present(local() / ud::TRANSFER_JOURNAL_FILE));
        ASSERT_EQ(::umount(list.c_str()), 0) << errno;
        ok("claim_local_boards", R"({"userId":"U"})");
        EXPECT_EQ(listed(user("U")).size(), files.size() + 1);
        EXPECT_TRUE(listed(local()).empty());
    });
}

// A bind mount of a folder of the same device at users/: a rename across the two mounts fails
// (cross-device), so every file goes by the verified copy, and converges there.
TEST_F(Failing, BindMountOfTheSameDeviceGoesByVerifiedCopy) {
    struct stat st {};
    ASSERT_EQ(::lstat((local() / "boards" / "board-f0.json").c_str(), &st), 0);
    const ino_t source_inode = st.st_ino;
    in_child(As::RootInOwnMounts, [&] {
        fs::create_directories(tmp / "elsewhere");
        fs::create_directories(app() / "users");
        ASSERT_EQ(::mount((tmp / "elsewhere").c_str(), (app() / "users").c_str(), nullptr, MS_BIND, nullptr),
                  0)
            << errno;
        auto v = tobrel::testing::parsed(ok("claim_local_boards", R"({"userId":"U"})"));
        EXPECT_EQ(v.find("boards_count")->as_int(), 6);
        all_in(user("U"));
        struct stat moved {};
        ASSERT_EQ(::lstat((user("U") / "boards" / "board-f0.json").c_str(), &moved), 0);
        EXPECT_NE(moved.st_ino, source_inode) << "a copy, not a rename";
        EXPECT_TRUE(present(tmp / "elsewhere" / "U" / "boards" / "board-f0.json"));
    });
}

} // namespace
