// Moves onto other file systems, a full one, and places the process may not write or read:
// each test runs in a child process with its own mount namespace (or as nobody), so the mounts
// vanish with it.
#include "data_location/data_location.h"
#include "fixture.h"
#include "support/child.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <grp.h>

namespace fs = std::filesystem;
namespace dl = tobrel::data_location;
namespace json = tobrel::json;
using tobrel::testing::put;
using tobrel::testing::read_file;
using tobrel::testing::snapshot;

using tobrel::testing::As;
using tobrel::testing::in_child;

namespace {

struct Mounts : tobrel::testing::LocationTest {
    // Lies below mnt, so whatever is mounted there holds the target while the source stays on the
    // original file system.
    fs::path target() const { return tmp / "mnt" / "data"; }
    void SetUp() override {
        LocationTest::SetUp();
        write_data(app());
        fs::create_directories(tmp / "mnt");
    }
    // Needs root. lchown changes a link itself and not what it points to; the walk does not visit
    // its own starting folder, so that one is changed separately. 65534 is the customary id of
    // nobody on Linux.
    void give_to_nobody() {
        for (auto& e : fs::recursive_directory_iterator(tmp.path()))
            ::lchown(e.path().c_str(), 65534, 65534);
        ::chown(tmp.path().c_str(), 65534, 65534);
    }
    void mount_tmpfs(const std::string& size) {
        ASSERT_EQ(::mount("tmpfs", (tmp / "mnt").c_str(), "tmpfs", 0, ("size=" + size).c_str()), 0) << errno;
    }
    std::map<std::string, std::string> data() { return snapshot(app() / "local"); }
};

TEST_F(Mounts, MoveOntoATmpfs) {
    in_child(As::RootInOwnMounts, [&] {
        mount_tmpfs("700m");
        // Created after the mount, because a folder made before it would be hidden underneath.
        fs::create_directories(target());
        put(target() / "old.txt", "old");
        const auto before = data();
        EXPECT_EQ(ok("change_data_location", move_args(target())), "null");
        EXPECT_EQ(snapshot(target() / "local"), before);
        // A move copies and then switches; the source stays in place as it was.
        EXPECT_EQ(data(), before);
        EXPECT_EQ(read_file(target() / "old.txt"), "old");
        EXPECT_NE(read_file(app() / "config.json").find(quoted(target().string())), std::string::npos);
    });
}

TEST_F(Mounts, SmallFileSystemRefusedBySpaceCheck) {
    in_child(As::RootInOwnMounts, [&] {
        // The seeded data, about 75 kB, would fit into 1 MiB; it is the margin added to need that
        // makes the check refuse.
        mount_tmpfs("1m");
        fs::create_directories(target());
        const std::uint64_t need = dl::dir_size(app()) + dl::SPACE_MARGIN;
        struct statvfs st;
        ASSERT_EQ(::statvfs(target().c_str(), &st), 0);
        // f_bavail counts blocks of f_frsize bytes, so the product is the free space in bytes. The
        // message must match exactly, hence the figures are taken from the mounted target just
        // before the call.
        const auto [need_text, have_text] =
            dl::format_sizes_apart(need, std::uint64_t(st.f_bavail) * st.f_frsize);
        const std::string text =
            "Not enough space. Need " + need_text + " but only " + have_text + " available.";
        EXPECT_EQ(err("change_data_location", move_args(target())), text);
        // No "copying" event comes in between: the refusal falls before the copy begins.
        EXPECT_EQ(events.phases(), (std::vector<std::string>{"preparing", "error"}));
        EXPECT_FALSE(fs::exists(app() / "config.json"));
    });
}

TEST_F(Mounts, DiskFillsDuringTheCopy) {
    // Eight images of 1 MiB, each with its own byte value, give the copy enough to write to run
    // out of space.
    for (int i = 0; i < 8; ++i)
        put(app() / "local" / "images" / ("big-" + std::to_string(i) + ".webp"),
            std::string(1 << 20, char('f' + i)));
    in_child(As::RootInOwnMounts, [&] {
        // An ext4 image just above the space check's figure, filled once the copy has begun.
        const fs::path image = tmp / "disk.img";
        const std::uint64_t need = dl::dir_size(app()) + dl::SPACE_MARGIN;
        { std::ofstream(image.string()).close(); }
        // The additional 48 MiB leave room for the structures ext4 keeps for itself, so that the
        // free space still passes the check.
        fs::resize_file(image, need + (48u << 20));
        // With -m 0 no blocks are held back for root, so f_bavail reports what the copy can really
        // use.
        const std::string mk = "mkfs.ext4 -q -F -m 0 " + image.string() +
                               " >/dev/null 2>&1 && mount -o loop " + image.string() + " " +
                               (tmp / "mnt").string();
        ASSERT_EQ(std::system(mk.c_str()), 0);
        fs::create_directories(target());
        put(target() / "old.txt", "old");
        const auto before = data();
        auto v = json::parse(ok("validate_data_location", path_arg("path", target())));
        // Without this a refusal by the space check could be taken for the failure during the copy
        // that is wanted here.
        ASSERT_TRUE(v->find("valid")->as_bool()) << "image too small for the check";
        bool filled = false;
        // The hook runs on the emitting thread, so the copy stands still while the disk is filled.
        events.on_event = [&](const json::Value& e) {
            if (filled || e.find("phase")->as_string() != "copying")
                return;
            // Set before the work so that later copying events return at once.
            filled = true;
            struct statvfs st;
            ::statvfs((tmp / "mnt").c_str(), &st);
            // The filler takes all free space but 4096 bytes. It lies beside the target, not
            // inside it, so the listing below still shows old.txt alone.
            const int fd = ::open((tmp / "mnt" / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
            ::fallocate(fd, 0, 0, static_cast<off_t>(std::uint64_t(st.f_bavail) * st.f_frsize - 4096));
            ::close(fd);
        };
        const std::string text = err("change_data_location", move_args(target()));
        EXPECT_TRUE(filled);
        // rfind with position 0 matches at the start and nowhere else. The file name is left open,
        // as the test does not fix which file meets the full disk.
        EXPECT_EQ(text.rfind("Failed to copy \"", 0), 0u) << text;
        EXPECT_NE(text.find("No space left on device (os error 28)"), std::string::npos) << text;
        EXPECT_EQ(events.events.back().find("phase")->as_string(), "error");
        EXPECT_EQ(events.events.back().find("error")->as_string(), text);
        // What was already copied has been taken back, and the user's own file is still there.
        EXPECT_EQ(tobrel::testing::list_dir(target()), std::vector<std::string>{"old.txt"});
        EXPECT_EQ(data(), before);
        EXPECT_FALSE(fs::exists(app() / "migration_state.json"));
        EXPECT_FALSE(fs::exists(app() / "config.json"));
        ::umount2((tmp / "mnt").c_str(), MNT_DETACH);
    });
}

TEST_F(Mounts, ReadOnlyTargetRefused) {
    in_child(As::RootInOwnMounts, [&] {
        fs::create_directories(target());
        // MS_RDONLY has no effect in the call that creates a bind mount. The folder is therefore
        // first bound onto itself, which makes it a mount of its own, and then remounted
        // read-only.
        ASSERT_EQ(::mount(target().c_str(), target().c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::mount(nullptr, target().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
        const std::string text = "Cannot write to this location. Check folder permissions.";
        EXPECT_EQ(err("change_data_location", move_args(target())), text);
        EXPECT_EQ(events.phases(), (std::vector<std::string>{"preparing", "error"}));
        // The write check leaves no probe file behind.
        EXPECT_EQ(tobrel::testing::list_dir(target()), std::vector<std::string>{});
    });
}

// Runs as nobody because root reads a file whatever its mode says.
TEST_F(Mounts, UnreadableSourceFileAsNobody) {
    fs::create_directories(target());
    put(target() / "old.txt", "old");
    put(app() / "local" / "images" / "secret.webp", "secret");
    // Comes before the chown of secret.webp, since the walk would otherwise hand that file to
    // nobody as well. After it root owns the file with mode 0600, and the child cannot open it.
    give_to_nobody();
    ::chown((app() / "local" / "images" / "secret.webp").c_str(), 0, 0);
    ::chmod((app() / "local" / "images" / "secret.webp").c_str(), 0600);
    in_child(As::Nobody, [&] {
        EXPECT_EQ(err("change_data_location", move_args(target())),
                  "Failed to copy \"secret.webp\": Permission denied (os error 13)");
        EXPECT_EQ(events.events.back().find("phase")->as_string(), "error");
        EXPECT_EQ(tobrel::testing::list_dir(target()), std::vector<std::string>{"old.txt"});
    });
    // Read in the parent, which still has the rights to open the file.
    EXPECT_EQ(read_file(app() / "local" / "images" / "secret.webp"), "secret");
}

// Root ignores the write bit on folders, so this case too needs an ordinary user.
TEST_F(Mounts, TargetFolderClosedMidCopyAsNobody) {
    fs::create_directories(target());
    put(target() / "old.txt", "old");
    for (int i = 0; i < 4; ++i)
        put(app() / "local" / "images" / ("big-" + std::to_string(i) + ".webp"), std::string(1 << 20, 'p'));
    give_to_nobody();
    in_child(As::Nobody, [&] {
        const auto before = data();
        bool closed = false;
        events.on_event = [&](const json::Value& e) {
            if (closed || e.find("phase")->as_string() != "copying")
                return;
            closed = true;
            // The walk closes the folders below the target and leaves the target itself writable.
            // Mode 0555 forbids creating and also removing entries, so the undo has to cope with
            // closed folders to reach the listing expected below.
            for (auto& entry : fs::recursive_directory_iterator(target()))
                if (entry.is_directory() && !entry.is_symlink())
                    ::chmod(entry.path().c_str(), 0555);
        };
        const std::string text = err("change_data_location", move_args(target()));
        EXPECT_NE(text.find("Permission denied (os error 13)"), std::string::npos) << text;
        EXPECT_EQ(tobrel::testing::list_dir(target()), std::vector<std::string>{"old.txt"});
        EXPECT_EQ(data(), before);
    });
}

} // namespace
