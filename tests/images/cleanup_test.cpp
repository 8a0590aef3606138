// The orphan-image cleanup on a real data area in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fcntl.h>

#include "app/command_dispatcher.h"
#include "images/cleanup.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tobrel::images;
using tobrel::testing::TempDir;
using tobrel::testing::write_file;

namespace {

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Sets the access and the modification time together. With AT_SYMLINK_NOFOLLOW a link would get
// the time itself, not its target.
void set_mtime(const fs::path& p, std::int64_t seconds) {
    timespec t[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::int64_t mtime_of(const fs::path& p) {
    struct stat st {};
    // EXPECT and not ASSERT, because ASSERT may only be used in functions returning void. After a
    // failure the zeroed struct gives a time of 0.
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mtim.tv_sec;
}

std::string board_entry(const std::string& id) {
    return R"({"id":")" + id +
           R"(","name":"B","createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00"})";
}

// The elements are pasted in as raw JSON, so the caller supplies the commas between them, and an
// empty string gives an empty array.
std::string board_file(const std::string& id, const std::string& elements) {
    return R"({"board":)" + board_entry(id) + R"(,"elements":[)" + elements + "]}";
}

// The data directory, the current user and the probe hook are set through free functions and
// outlive a test, so SetUp points them at a fresh folder and TearDown resets them.
class Cleanup : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path area;
    fs::path images;
    fs::path quarantine;
    // The start time handed to the cleanup, and the moment from which the ages given to image()
    // count back.
    std::int64_t gc = now_seconds();
    void SetUp() override {
        tobrel::storage::set_app_data_dir(tmp / "app");
        // With no user signed in, the data area is the folder "local", which the paths below rely
        // on.
        ASSERT_TRUE(tobrel::storage::set_current_user(std::nullopt).ok());
        area = tmp / "app" / "local";
        images = area / "images";
        quarantine = area / "quarantine";
        // The quarantine folder is left out on purpose, since a run that does nothing must not
        // create it.
        fs::create_directories(images);
        fs::create_directories(area / "boards");
    }
    void TearDown() override {
        // Cleared first, so that a hook that switches the account cannot outlast its test.
        set_cleanup_probe_hook({});
        (void)tobrel::storage::set_current_user(std::nullopt);
        tobrel::storage::set_app_data_dir({});
    }
    // An image file last modified `age` seconds before the run's start.
    void image(const std::string& name, std::int64_t age, std::size_t size = 10) {
        write_file(images / name, std::string(size, 'x'));
        // Must follow the write, which sets the modification time to now.
        set_mtime(images / name, gc - age);
    }
    // list({}) writes a list with no boards, which is not the same as having no boards.json: with
    // an empty list orphans are moved, without the file nothing is touched.
    void list(const std::vector<std::string>& ids) {
        std::string boards;
        for (const std::string& id : ids)
            boards += (boards.empty() ? "" : ",") + board_entry(id);
        write_file(area / "boards.json", R"({"version":"0.5.0","boards":[)" + boards + "]}");
    }
};

} // namespace

TEST_F(Cleanup, WithoutBoardListNothingIsTouched) {
    image("old.png", 100000);
    auto r = cleanup_orphan_images(static_cast<std::uint64_t>(gc));
    ASSERT_TRUE(r.ok()) << r.error();
    // A missing list is a success with an empty result, not an error.
    EXPECT_EQ(*r, CleanupResult{});
    EXPECT_TRUE(fs::exists(images / "old.png"));
    EXPECT_FALSE(fs::exists(quarantine));
}

TEST_F(Cleanup, UnreadableBoardAbortsBeforeAnythingMoves) {
    image("old.png", 100000);
    list({"b1"});
    // Board b1 is listed but has no file. Its references are unknown, so no image can be called an
    // orphan.
    auto missing = cleanup_orphan_images(static_cast<std::uint64_t>(gc));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("Cleanup aborted: failed to read board b1: ", 0), 0u) << missing.error();

    write_file(area / "boards" / "board-b1.json", "{not json");
    auto bad = cleanup_orphan_images(static_cast<std::uint64_t>(gc));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("Cleanup aborted: failed to parse board b1: ", 0), 0u) << bad.error();

    // This is valid JSON, but elements is an object. Reading it as "no references" would send
    // every image of the board to quarantine.
    write_file(area / "boards" / "board-b1.json", R"({"elements":{}})");
    EXPECT_EQ(cleanup_orphan_images(static_cast<std::uint64_t>(gc)).error(),
              "Cleanup aborted: board b1 has no elements array");

    // A board file the list lost is read too, and may not be unreadable either.
    write_file(area / "boards" / "board-b1.json", board_file("b1", ""));
    write_file(area / "boards" / "board-lost.json", "[");
    auto lost = cleanup_orphan_images(static_cast<std::uint64_t>(gc));
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().rfind("Cleanup aborted: failed to parse board lost: ", 0), 0u) << lost.error();
    // One check after all the failed runs: old.png is old enough and unreferenced, so any of them
    // going on would have moved it.
    EXPECT_TRUE(fs::exists(images / "old.png"));
}

TEST_F(Cleanup, KeepsEveryNameAReferenceResolvesToAndQuarantinesTheRest) {
    list({"b1"});
    // References match in several ways: "conv.png" keeps conv.webp through the shared stem,
    // "images/path.webp" and "u/b/prev.jpg" count by their last part, and thumbnailSrc and
    // previewImageSrc count like src.
    write_file(
        area / "boards" / "board-b1.json",
        board_file("b1",
                   R"({"type":"image","id":"e1","src":"conv.png"},)"
                   R"({"type":"image","id":"e2","src":"images/path.webp","thumbnailSrc":"t_thumb.webp"},)"
                   R"({"type":"link","id":"e3","previewImageSrc":"u/b/prev.jpg"},)"
                   R"({"type":"note","id":"e4","src":"note.png"})"));
    // Not listed, yet its images stay.
    write_file(area / "boards" / "board-unlisted.json",
               board_file("unlisted", R"({"type":"image","src":"kept.png"})"));
    // A set-aside file is scanned as text.
    write_file(area / "boards" / "board-b1.json.corrupt-1700000000000000000",
               R"({"src":"images/aside.gif" )");

    image("conv.webp", 1000);       // background conversion replaced conv.png
    image("conv_thumb.webp", 1000); // thumbnail of a referenced id
    image("path.webp", 1000);
    image("t_thumb.webp", 1000);
    image("prev.jpg", 1000);
    image("kept.png", 1000);
    image("aside.gif", 1000);
    image("note.png", 1000, 7); // a note's src is no image reference
    // The files aged 61 and 59 seconds stand on either side of the grace period before the run's
    // start: the first is moved, the second stays.
    image("orphan.png", 61, 5);
    image("recent.png", 59);
    image("notes.txt", 100000);
    // Already older than the 30 days of quarantine. If its own age counted, the run that moved it
    // would delete it at once.
    image("ancient.jpg", 40 * 86400, 3);
    fs::create_directories(quarantine);
    fs::create_directories(quarantine / "folder");
    // Long past the retention period, to show that expiry looks at files only.
    set_mtime(quarantine / "folder", gc - 90 * 86400);

    auto r = cleanup_orphan_images(static_cast<std::uint64_t>(gc));
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> moved = r->quarantined_files;
    // Sorted because a directory scan promises no order.
    std::sort(moved.begin(), moved.end());
    EXPECT_EQ(moved, (std::vector<std::string>{"ancient.jpg", "note.png", "orphan.png"}));
    EXPECT_EQ(r->quarantined_count, 3u);
    // 7 for note.png, 5 for orphan.png and 3 for ancient.jpg.
    EXPECT_EQ(r->bytes_freed, 15u);
    EXPECT_EQ(r->expired_deleted, 0u) << "an old orphan must stay recoverable for the whole period";
    for (const char* kept : {"conv.webp", "conv_thumb.webp", "path.webp", "t_thumb.webp", "prev.jpg",
                             "kept.png", "aside.gif", "recent.png", "notes.txt"})
        EXPECT_TRUE(fs::exists(images / kept)) << kept;
    EXPECT_TRUE(fs::exists(quarantine / "ancient.jpg"));
    // A plain rename keeps the old time, here 40 days back, so the move has to set a new one. The
    // five seconds are slack.
    EXPECT_GE(mtime_of(quarantine / "ancient.jpg"), gc - 5) << "the period counts from the move";

    // Thirty days and a second after the move the file goes; a folder never does.
    set_mtime(quarantine / "ancient.jpg", now_seconds() - QUARANTINE_RETENTION_SECONDS - 1);
    set_mtime(quarantine / "orphan.png", now_seconds() - 29 * 86400);
    auto later = cleanup_orphan_images(static_cast<std::uint64_t>(now_seconds()));
    ASSERT_TRUE(later.ok()) << later.error();
    EXPECT_EQ(later->quarantined_count, 0u);
    // Only ancient.jpg is past the limit: orphan.png is set to 29 days and note.png was moved
    // moments ago.
    EXPECT_EQ(later->expired_deleted, 1u);
    EXPECT_FALSE(fs::exists(quarantine / "ancient.jpg"));
    EXPECT_TRUE(fs::exists(quarantine / "orphan.png"));
    EXPECT_TRUE(fs::exists(quarantine / "folder"));
}

TEST_F(Cleanup, AccountSwitchDuringTheRunMovesNothing) {
    list({});
    image("orphan.png", 1000);
    // The hook runs inside the cleanup and changes the user under it. The orphan would otherwise
    // qualify, so only the account check keeps it in place.
    set_cleanup_probe_hook([] { ASSERT_TRUE(tobrel::storage::set_current_user(std::string("u2")).ok()); });
    auto r = cleanup_orphan_images(static_cast<std::uint64_t>(gc));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Cleanup aborted: the signed-in account changed while the cleanup ran");
    EXPECT_TRUE(fs::exists(images / "orphan.png"));
    EXPECT_FALSE(fs::exists(quarantine / "orphan.png"));
}

TEST(ImageRefs, AddAndExtensionRules) {
    ImageRefs refs;
    add_image_ref(refs, "");
    add_image_ref(refs, "u/b/x.png");
    add_image_ref(refs, "dir/");
    add_image_ref(refs, "a.png?v=1");
    // A reference is stored whole and, if it has a slash, by its last part too. "dir/" has an
    // empty last part and adds only itself, an empty reference adds nothing, and a query string is
    // not cut off.
    EXPECT_EQ(refs, (ImageRefs{"u/b/x.png", "x.png", "dir/", "a.png?v=1"}));
    for (auto [text, yes] : std::vector<std::pair<const char*, bool>>{{"a.PNG", true},
                                                                      {"a.jpeg", true},
                                                                      {".png", false},
                                                                      {"a.", false},
                                                                      {"a.tiff", false},
                                                                      {"x", false}})
        EXPECT_EQ(has_image_extension(text), yes) << text;
}

TEST_F(Cleanup, CommandReplyThroughTheDispatcher) {
    list({});
    image("orphan.png", 1000, 4);
    auto commands = std::make_shared<tobrel::app::Commands>();
    tobrel::app::bind_registered(*commands);
    // The last option runs each job on the spot, so the reply is in place when dispatch returns.
    tobrel::app::CommandDispatcher d{tobrel::app::CommandDispatcher::Options{
        commands, nullptr, tobrel::app::Paths{tmp / "app", tmp / "logs"},
        [](std::function<void()> fn) { fn(); }}};
    tobrel::app::Reply out;
    d.dispatch(
        tobrel::app::Request{
            "cleanup_orphan_images", "{\"gcStartTimestamp\":" + std::to_string(gc) + "}", true, {}},
        [&](tobrel::app::Reply r) { out = std::move(r); });
    ASSERT_TRUE(out.ok) << out.body;
    // Compared as text, which fixes the order of the keys and their snake_case names, unlike the
    // camelCase argument.
    EXPECT_EQ(
        out.body,
        R"({"quarantined_count":1,"quarantined_files":["orphan.png"],"bytes_freed":4,"expired_deleted":0})");
    // The start time is unsigned, so -1 is refused while the arguments are read, before any
    // cleanup starts.
    d.dispatch(tobrel::app::Request{"cleanup_orphan_images", R"({"gcStartTimestamp":-1})", true, {}},
               [&](tobrel::app::Reply r) { out = std::move(r); });
    EXPECT_FALSE(out.ok);
    // The error body is a JSON string, hence the leading quote. Only its beginning is fixed.
    EXPECT_EQ(out.body.rfind("\"invalid args `gcStartTimestamp` for command `cleanup_orphan_images`: ", 0),
              0u)
        << out.body;
}
