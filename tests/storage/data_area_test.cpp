/*
 * Exercises how the storage layer picks its data directory, reads files under a size cap and keeps
 * a second instance out. The tests build real files, folders and links below the fixture's
 * temporary paths and compare results with exact error texts or kinds. The current user is shared
 * state: setting it redirects every later lookup, while an area already resolved keeps its own
 * root. The directory lock is shared too, because resolving an area takes it.
 */
#include "area_fixture.h"
#include "storage/locks.h"
#include "storage/read_capped.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tobrel::storage;

namespace {

class DataAreaTest : public tobrel::testing::AreaTest {};

TEST_F(DataAreaTest, AreasFollowTheCurrentUser) {
    auto dir = boards_dir();
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(*dir, local() / "boards");
    EXPECT_TRUE(fs::is_directory(*dir));

    ASSERT_TRUE(set_current_user("u1"));
    EXPECT_EQ(*boards_dir(), app() / "users" / "u1" / "boards");
    // A refused ID leaves the previous user in force, so u1 still applies below.
    auto refused = set_current_user("");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "User ID cannot be empty");
    EXPECT_EQ(current_user_id(), "u1");
    EXPECT_FALSE(user_data_dir("../x").ok());

    // An area resolved once keeps its path when the user changes afterwards.
    auto area = resolve_data_area();
    ASSERT_TRUE(area.ok());
    ASSERT_TRUE(set_current_user("u2"));
    EXPECT_EQ(area->root, app() / "users" / "u1");
    EXPECT_EQ(area->user_id, "u1");
    // Clearing the user goes back to the local area, not to the last user's folder.
    ASSERT_TRUE(set_current_user(std::nullopt));
    EXPECT_EQ(resolve_data_area()->root, local());
}

TEST_F(DataAreaTest, BoardsFolderBlockedByAFile) {
    fs::create_directories(local());
    // A regular file already has the folder's name, so the directory cannot be created.
    tobrel::testing::write_file(local() / "boards", "x");
    auto dir = boards_dir();
    ASSERT_FALSE(dir.ok());
    // rfind with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(dir.error().rfind("Failed to create boards directory: ", 0), 0u) << dir.error();
}

// ftruncate sets the length without writing the bytes. An ASSERT failure here returns from this
// helper only, not from the calling test.
void make_sized(const fs::path& p, off_t size) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST_F(DataAreaTest, CappedReadLimitsAndKinds) {
    const fs::path at_cap = tmp / "at-cap";
    make_sized(at_cap, static_cast<off_t>(MAX_DATA_FILE_BYTES));
    auto full = read_file_capped(at_cap, "board file");
    ASSERT_TRUE(full.ok()) << full.error().message;
    EXPECT_EQ(full->size(), MAX_DATA_FILE_BYTES);

    const fs::path over = tmp / "over";
    // One byte past the cap must already fail, yet rounding to one decimal still shows 128.0 MB.
    make_sized(over, static_cast<off_t>(MAX_DATA_FILE_BYTES) + 1);
    auto big = read_file_capped(over, "board file");
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error().kind, ReadFileError::Kind::TooLarge);
    EXPECT_EQ(
        big.error().message,
        "board file is 128.0 MB, above the 128 MB this app will load. The most likely cause is corruption.");
    // A megabyte here is 1048576 bytes, so 200 of them plus 3 bytes prints as 200.0.
    make_sized(over, 200LL * 1048576 + 3);
    EXPECT_NE(read_file_capped(over, "board file").error().message.find("is 200.0 MB"), std::string::npos);

    auto missing = read_file_capped(tmp / "nope", "board file");
    EXPECT_EQ(missing.error().kind, ReadFileError::Kind::NotFound);
    EXPECT_EQ(missing.error().message.rfind("Failed to read board file: ", 0), 0u);
    tobrel::testing::write_file(tmp / "plain", "x");
    // A path that runs through a regular file counts as NotFound, like a plain missing one.
    EXPECT_EQ(read_file_capped(tmp / "plain" / "child", "board file").error().kind,
              ReadFileError::Kind::NotFound);

    fs::create_directory(tmp / "dir");
    auto dir = read_file_capped(tmp / "dir", "board file");
    EXPECT_EQ(dir.error().kind, ReadFileError::Kind::Io);
    EXPECT_EQ(dir.error().message.rfind("Failed to read board file: ", 0), 0u);

    // The link points to itself and can never be resolved. Both calls must report an error, since
    // Absent would let a caller take an unreadable file for a missing one.
    fs::create_symlink(tmp / "loop", tmp / "loop");
    EXPECT_EQ(read_file_capped(tmp / "loop", "boards.json").error().kind, ReadFileError::Kind::Io);
    auto probe = probe_file(tmp / "loop", "boards.json");
    ASSERT_FALSE(probe.ok());
    EXPECT_EQ(probe.error().rfind("Failed to read boards.json: ", 0), 0u);
    EXPECT_EQ(*probe_file(tmp / "nope", "boards.json"), Presence::Absent);

    // Root can read files despite their permission bits, so this case only holds for other users.
    if (::geteuid() != 0) {
        tobrel::testing::write_file(tmp / "secret", "x");
        fs::permissions(tmp / "secret", fs::perms::none);
        EXPECT_EQ(read_file_capped(tmp / "secret", "board file").error().kind, ReadFileError::Kind::Io);
    }
    tobrel::testing::write_file(tmp / "empty", "");
    EXPECT_EQ(read_file_capped(tmp / "empty", "board file").value(), "");
}

TEST_F(DataAreaTest, SecondInstanceIsRefused) {
    fs::create_directories(app());
    auto first = lock_data_directory(app());
    ASSERT_TRUE(first.ok()) << first.error();
    auto second = lock_data_directory(app());
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().find("Another instance of the application is already running"),
              std::string::npos);
    // While another instance holds the directory, every store operation is refused.
    auto area = resolve_data_area();
    ASSERT_FALSE(area.ok());
    EXPECT_EQ(area.error(), second.error());
    // Assigning an error destroys the lock held in first, which frees the directory for the store.
    first = tobrel::Err{std::string("released")};
    EXPECT_TRUE(resolve_data_area().ok());
    EXPECT_FALSE(lock_data_directory(app()).ok()); // now the store holds it until exit
}

} // namespace
