// Symbolic links planted in a data area, before a command or swapped in while it runs: nothing
// outside the named file is read, written, moved or deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "board_purge/board_purge.h"
#include "images/cleanup.h"
#include "images/conversion.h"
#include "images/fixtures.h"
#include "images/store.h"
#include "storage/board_store.h"
#include "storage/data_area.h"
#include "storage/reparent.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tobrel::images;
using tobrel::testing::read_file;
using tobrel::testing::TempDir;
using tobrel::testing::write_file;
namespace storage = tobrel::storage;

namespace {

std::string board_doc(const std::string& id, int version = 1) {
    return R"({"board":{"id":")" + id +
           R"(","name":"B","createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00","syncVersion":)" +
           std::to_string(version) + R"(},"elements":[]})";
}

// A board whose one image element names `image`.
std::string board_doc_naming(const std::string& id, const std::string& image) {
    std::string doc = board_doc(id);
    doc.replace(doc.rfind("[]"), 2, R"([{"type":"image","id":"e0","src":")" + image + R"("}])");
    return doc;
}

tobrel::model::BoardData doc_of(const std::string& id) {
    return tobrel::model::parse_board_data(board_doc(id)).value();
}

std::int64_t days_ago(int days) {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() -
           std::int64_t(days) * 86400;
}

void set_link_mtime(const fs::path& p, std::int64_t seconds) {
    timespec t[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Every file under a folder with its bytes, so any read-write-move-delete outside shows.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out[fs::relative(e.path(), dir).string()] = read_file(e.path());
    return out;
}

class Links : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path app = tmp / "app", area = app / "local", boards = area / "boards", images = area / "images";
    fs::path outside = tmp / "outside";
    ImageStore store;
    const std::string png =
        tobrel::images::testing::png_of(tobrel::images::testing::pattern_image(8, 8, Layout::RGBA8));

    void SetUp() override {
        storage::set_app_data_dir(app);
        ASSERT_TRUE(storage::set_current_user(std::nullopt).ok());
        fs::create_directories(boards);
        fs::create_directories(images);
        fs::create_directories(outside / "pictures");
        write_file(outside / "victim.json", board_doc("victim", 1));
        write_file(outside / "pictures" / "photo.png", png);
        // Old enough for the cleanup and for the quarantine's expiry alike.
        set_link_mtime(outside / "pictures" / "photo.png", days_ago(40));
        write_file(area / "boards.json", R"({"version":"0.5.0","boards":[]})");
        write_file(boards / "board-b.json", board_doc("b", 1));
        write_file(images / "w.png", png);
    }
    void TearDown() override {
        (void)storage::set_current_user(std::nullopt);
        storage::set_app_data_dir({});
    }
    storage::DataArea data_area() { return storage::resolve_data_area().value(); }
    tobrel::Result<ProcessResult> save(const std::string& id) {
        return save_image(SaveImageRequest{id, png, std::string("original"), false}, store);
    }
};

} // namespace

TEST_F(Links, PlantedLinksAreRefusedAndNothingOutsideChanges) {
    struct Case {
        const char* name;
        std::function<void()> plant;
        // Each call answers an error that contains `text`.
        std::vector<std::function<std::string()>> calls;
        std::string text;
    };
    auto err = [](auto r) { return r.ok() ? std::string("succeeded") : r.error(); };
    const std::vector<Case> cases = {
        {"board file linked to a sibling board file",
         [&] { fs::create_symlink("board-b.json", boards / "board-a.json"); },
         {[&] { return err(storage::get_board(data_area(), "a")); },
          [&] { return err(storage::save_board(data_area(), doc_of("a"))); },
          [&] { return err(storage::delete_board(data_area(), "a")); }},
         "Board file board-a.json is a symbolic link, which is not followed"},
        {"board file linked outside",
         [&] { fs::create_symlink(outside / "victim.json", boards / "board-a.json"); },
         {[&] { return err(storage::get_board(data_area(), "a")); },
          [&] { return err(storage::save_board(data_area(), doc_of("a"))); },
          [&] { return err(storage::delete_board(data_area(), "a")); }},
         "Board file board-a.json is a symbolic link, which is not followed"},
        {"boards.json linked outside",
         [&] {
             fs::remove(area / "boards.json");
             fs::create_symlink(outside / "victim.json", area / "boards.json");
         },
         {[&] { return err(storage::list_boards(data_area())); },
          [&] { return err(storage::create_board(data_area(), "n", std::nullopt)); },
          [&] { return err(cleanup_orphan_images(0)); }},
         "it is a symbolic link, which is not followed"},
        {"image linked to a sibling image",
         [&] { fs::create_symlink("w.png", images / "z.png"); },
         {[&] { return err(load_image("z.png", store)); }, [&] { return err(save("z")); },
          [&] { return err(delete_image("z.png", store)); }},
         "Image file z.png is a symbolic link, which is not followed"},
        {"thumbnail linked outside",
         [&] { fs::create_symlink(outside / "pictures" / "photo.png", images / "z_thumb.webp"); },
         {[&] { return err(save("z")); }, [&] { return err(load_image("z_thumb.webp", store)); }},
         "Image file z_thumb.webp is a symbolic link, which is not followed"},
        {"images folder linked to a pictures folder",
         [&] {
             fs::remove_all(images);
             fs::create_symlink(outside / "pictures", images);
         },
         {[&] { return err(save("z")); }, [&] { return err(list_images(store)); },
          [&] { return err(cleanup_orphan_images(0)); }},
         "The images folder of the data area is a symbolic link, which is not followed"},
        {"quarantine folder linked outside",
         [&] { fs::create_symlink(outside / "pictures", area / "quarantine"); },
         {[&] { return err(cleanup_orphan_images(0)); }},
         "The quarantine folder of the data area is a symbolic link, which is not followed"},
        {"boards folder linked outside",
         [&] {
             fs::remove_all(boards);
             fs::create_symlink(outside, boards);
             write_file(outside / "board-victim.json", board_doc("victim", 1));
         },
         {[&] { return err(storage::get_board(data_area(), "victim")); },
          [&] { return err(storage::save_board(data_area(), doc_of("victim"))); },
          [&] { return err(cleanup_orphan_images(0)); },
          [&] { return err(tobrel::board_purge::purge_boards(area, {"victim"}, {}, {})); }},
         "The boards folder of the data area is a symbolic link, which is not followed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        fs::remove_all(tmp.path());
        SetUp();
        store = ImageStore{};
        store.images_dir = [] { return tobrel::images::images_dir(); };
        // An old orphan, which a cleanup run through a linked quarantine would move outside.
        write_file(images / "orphan.png", png);
        set_link_mtime(images / "orphan.png", days_ago(40));
        c.plant();
        const auto before = snapshot(outside);
        auto read_if_file = [](const fs::path& p) {
            return fs::is_regular_file(fs::symlink_status(p)) ? read_file(p) : std::string();
        };
        const std::string sibling_board = read_if_file(boards / "board-b.json"),
                          sibling_image = read_if_file(images / "w.png");
        for (std::size_t i = 0; i < c.calls.size(); ++i) {
            const std::string answer = c.calls[i]();
            EXPECT_NE(answer.find(c.text), std::string::npos) << "call " << i << ": " << answer;
        }
        EXPECT_EQ(snapshot(outside), before);
        EXPECT_EQ(read_if_file(boards / "board-b.json"), sibling_board);
        EXPECT_EQ(read_if_file(images / "w.png"), sibling_image);
    }
}

TEST_F(Links, LinksSwappedInWhileCommandsRunChangeNothingOutside) {
    // A racing thread puts a link in place of the named file (or folder) and takes it away again,
    // over and over, while the commands run.
    struct Case {
        const char* name;
        fs::path swapped;
        fs::path link_to;
        bool folder;
        std::function<void()> call;
    };
    int outside_reads = 0;
    const std::vector<Case> cases = {
        {"board file", boards / "board-r.json", outside / "victim.json", false,
         [&] {
             (void)storage::save_board(data_area(), doc_of("r"));
             (void)storage::get_board(data_area(), "r");
         }},
        {"board file, deleted", boards / "board-r.json", outside / "victim.json", false,
         [&] { (void)storage::delete_board(data_area(), "r"); }},
        {"image file", images / "z.png", outside / "pictures" / "photo.png", false,
         [&] {
             (void)save("z");
             (void)load_image("z.png", store);
             (void)delete_image("z.png", store);
         }},
        // The boards folder swapped for a link to a folder of board files after a command resolved
        // it: the outside board (its own version) is never answered.
        {"boards folder", boards, outside / "other boards", true,
         [&] {
             (void)storage::save_board(data_area(), doc_of("r"));
             if (auto b = storage::get_board(data_area(), "r"); b && b->board.sync_version == 7)
                 ++outside_reads;
             (void)storage::reparent_board("r", std::nullopt, std::nullopt, std::nullopt, data_area());
             (void)storage::delete_board(data_area(), "r");
         }},
        // The images folder swapped for a link to a pictures folder: saves never land there and
        // its photo is never read or listed.
        {"images folder", images, outside / "pictures", true,
         [&] {
             (void)cleanup_orphan_images(0);
             (void)save("z");
             // Only the outside photo's own bytes count: the conversion below may leave its
             // WebP twin in the real folder, which a later load of the name rightly answers with.
             if (auto got = load_image("photo.png", store); got && *got == png)
                 ++outside_reads;
             if (auto names = list_images(store);
                 names && std::find(names->begin(), names->end(), "photo.png") != names->end())
                 ++outside_reads;
             (void)delete_image("photo.png", store);
             // The background conversion's write of the twin and its removal of the original.
             std::uint64_t generation;
             {
                 std::lock_guard l(detail::id_lock("photo"));
                 generation = detail::save_generation("photo");
             }
             (void)convert_to_webp_blocking(ConversionJob{"photo", "photo.png", png, images, generation});
         }},
        {"quarantine folder", area / "quarantine", outside / "pictures", true,
         [&] { (void)cleanup_orphan_images(0); }},
        // A purge through a boards folder swapped for a link: the outside board is neither
        // deleted nor read (it alone names seen.png, which a read of it would delete).
        {"boards folder, purged", boards, outside / "purged boards", true,
         [&] {
             (void)storage::save_board(data_area(), doc_of("r"));
             fs::create_directories(images); // an earlier case's racer may have taken it away
             write_file(images / "seen.png", png);
             (void)tobrel::board_purge::purge_boards(area, {"r"}, {}, {});
             if (!fs::exists(images / "seen.png"))
                 ++outside_reads;
         }},
        // A purge through an images folder swapped for a link to a pictures folder: the photo the
        // purged board names is not deleted there.
        {"images folder, purged", images, outside / "pictures", true,
         [&] {
             fs::create_directories(boards);
             write_file(boards / "board-p.json", board_doc_naming("p", "photo.png"));
             (void)tobrel::board_purge::purge_boards(area, {"p"}, {}, {});
         }},
    };
    fs::create_directories(outside / "purged boards");
    write_file(outside / "purged boards" / "board-r.json", board_doc_naming("r", "seen.png"));
    fs::create_directories(outside / "other boards");
    write_file(outside / "other boards" / "board-r.json", board_doc("r", 7));
    store.images_dir = [] { return tobrel::images::images_dir(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshot(outside);
        std::atomic<bool> stop{false};
        const fs::path aside = c.swapped.string() + ".aside";
        std::thread racer([&] {
            while (!stop) {
                std::error_code ec;
                if (c.folder) {
                    fs::create_directories(c.swapped, ec);
                    write_file(c.swapped / "orphan.png", "x");
                    set_link_mtime(c.swapped / "orphan.png", days_ago(40));
                    fs::rename(c.swapped, aside, ec);
                    fs::create_symlink(c.link_to, c.swapped, ec);
                    std::this_thread::yield();
                    fs::remove(c.swapped, ec);
                    fs::remove_all(aside, ec);
                } else {
                    write_file(aside, board_doc("r"));
                    fs::rename(aside, c.swapped, ec);
                    std::this_thread::yield();
                    fs::create_symlink(c.link_to, aside, ec);
                    fs::rename(aside, c.swapped, ec); // the link replaces the file in one step
                    std::this_thread::yield();
                }
            }
        });
        outside_reads = 0;
        for (int i = 0; i < 150; ++i)
            c.call();
        stop = true;
        racer.join();
        EXPECT_EQ(snapshot(outside), before);
        EXPECT_EQ(outside_reads, 0);
        std::error_code ec;
        fs::remove(c.swapped, ec);
        fs::remove_all(c.swapped, ec);
    }
}
