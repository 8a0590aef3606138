// Exports that cannot be written leave an existing file as it was: a file system that fills up
// part-way through the write, and a folder the process may not write (as nobody). Each runs in a
// child process with its own mount namespace or user, so mounts and identities end with it.
#include "fixture.h"
#include "support/child.h"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tobrel::testing::ExportTest;
using tobrel::testing::list_dir;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

using tobrel::testing::As;
using tobrel::testing::in_child;

namespace {

struct FailingWrite : ExportTest {};

std::string old_content() {
    std::string s(300 * 1024, '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = char(i * 7);
    return s;
}

TEST_F(FailingWrite, AFileSystemFillingUpPartWayKeepsTheOldFile) {
    fs::create_directories(tmp / "mnt");
    in_child(As::RootInOwnMounts, [&] {
        ASSERT_EQ(::mount("tmpfs", (tmp / "mnt").c_str(), "tmpfs", 0, "size=1m"), 0) << errno;
        const fs::path path = tmp / "mnt" / "board.png";
        write_file(path, old_content());
        pick(path.string());
        const auto r = save(path.string(), std::string(2u << 20, 'n'));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(text(r).rfind("Failed to write export: ", 0), 0u) << r.body;
        EXPECT_NE(text(r).find("os error 28"), std::string::npos) << r.body;
        EXPECT_TRUE(read_file(path) == old_content());
        EXPECT_EQ(list_dir(tmp / "mnt"), std::vector<std::string>{"board.png"}); // no temporary left
        EXPECT_EQ(text(save(path.string(), "again")),
                  "Export path was not issued by the save dialog; re-open the export dialog");
    });
}

TEST_F(FailingWrite, AFolderNotWritableKeepsTheOldFile) {
    // Readable and writable by anyone, in a folder only root may change: a write in place would
    // succeed, a replacement cannot be placed beside it.
    fs::create_directories(tmp / "ro");
    const fs::path path = tmp / "ro" / "board.pdf";
    write_file(path, old_content());
    ::chmod(tmp.path().c_str(), 0755);
    ::chmod((tmp / "ro").c_str(), 0755);
    ::chmod(path.c_str(), 0666);
    in_child(As::Nobody, [&] {
        pick(path.string(), "pdf");
        const auto r = save(path.string(), "new bytes");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(text(r).rfind("Failed to write export: ", 0), 0u) << r.body;
        EXPECT_NE(text(r).find("os error 13"), std::string::npos) << r.body;
        EXPECT_TRUE(read_file(path) == old_content());
    });
    EXPECT_EQ(list_dir(tmp / "ro"), std::vector<std::string>{"board.pdf"});
}

} // namespace
