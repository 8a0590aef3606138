// The thumbnail migration on a real data area.
#include <gtest/gtest.h>

#include <mutex>

#include "images/fixtures.h"
#include "images/migrate.h"
#include "model/board_data.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace tobrel::images;
using tobrel::testing::read_file;
using tobrel::testing::write_file;

namespace {

// Keeps events in arrival order, so the test can check them by index. The lock covers emit only:
// the test reads the vector without it, once migrate_images has returned.
struct Recorder : tobrel::EventSink {
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(m);
        events.emplace_back(name, std::move(payload));
    }
};

// Builds the JSON text by plain concatenation. Nothing is escaped, and extra goes in just before
// the closing brace, so it must bring its own leading comma.
std::string image_element(const std::string& id, const std::string& src, const std::string& extra = "") {
    return R"({"type":"image","id":")" + id +
           R"(","x":0,"y":0,"width":10,"height":10,"rotation":0,"zIndex":0,"src":")" + src +
           R"(","originalWidth":10,"originalHeight":10)" + extra + "}";
}

// The same board object goes into the board's own file and into the index, boards.json.
std::string board(const std::string& id) {
    return R"({"id":")" + id +
           R"(","name":"N","createdAt":"2024-01-01T00:00:00+00:00","updatedAt":"2024-01-01T00:00:00+00:00"})";
}

} // namespace

TEST(Migration, TwentyFiveCandidatesInOrderAndNothingOutsideImagesIsRead) {
    tobrel::testing::TempDir tmp;
    // The data directory and the current user are global settings. With no user set, the data area
    // is the "local" directory below the data directory.
    tobrel::storage::set_app_data_dir(tmp / "app");
    ASSERT_TRUE(tobrel::storage::set_current_user(std::nullopt).ok());
    const fs::path area = tmp / "app" / "local";
    fs::create_directories(area / "images");
    fs::create_directories(area / "boards");
    const std::string png =
        tobrel::images::testing::png_of(tobrel::images::testing::pattern_image(40, 20, Layout::RGBA8));
    // This valid PNG lies one level above images. Two elements point at it, one through "../" and
    // one by absolute path, so a migration that followed either could succeed and be noticed
    // below.
    write_file(area / "outside.png", png);

    std::string e1, e2;
    for (int i = 0; i < 25; ++i) {
        const std::string id = "img" + std::to_string(i);
        write_file(area / "images" / (id + ".png"), png);
        (i < 15 ? e1 : e2) +=
            (((i < 15 ? e1 : e2).empty()) ? "" : ",") + image_element("e" + std::to_string(i), id + ".png");
    }
    // Not candidates: an SVG, a cloud key, one with a thumbnail already, and sources that are no
    // stored image name.
    e1 += "," + image_element("s", "v.SVG") + "," + image_element("c", "u/b/x.png") + "," +
          image_element("t", "img0.png", R"(,"thumbnailSrc":"")") + "," +
          image_element("o", "../outside.png") + "," + image_element("w", "https://example.com/a.png") + "," +
          image_element("abs", (area / "outside.png").string());
    // Board b1 holds e0 to e14 and the six elements to be passed over; b2 holds e15 to e24.
    write_file(area / "boards" / "board-b1.json",
               R"({"board":)" + board("b1") + R"(,"elements":[)" + e1 + "]}");
    write_file(area / "boards" / "board-b2.json",
               R"({"board":)" + board("b2") + R"(,"elements":[)" + e2 + "]}");
    write_file(area / "boards.json",
               R"({"version":"0.5.0","boards":[)" + board("b1") + "," + board("b2") + "]}");

    Recorder rec;
    auto r = migrate_images(rec);
    ASSERT_TRUE(r.ok()) << r.error();
    // 15 from b1 and 10 from b2. The six others count neither as errors nor as skipped.
    EXPECT_EQ(r->thumbnails_generated, 25u);
    EXPECT_EQ(r->errors, 0u) << (r->error_messages.empty() ? "" : r->error_messages[0]);
    EXPECT_EQ(r->skipped, 0u);

    // One scanning event, 25 processing events and one complete event.
    ASSERT_EQ(rec.events.size(), 27u);
    EXPECT_EQ(rec.events.front().second, R"({"phase":"scanning","processed":0,"total":0})");
    // "processed" is the number finished before the current image, so e0 comes with 0 and e24 with
    // 24; only the closing event says 25. The ids also show that b1 is worked through before b2.
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(rec.events[1 + i].first, "image-migration-progress");
        EXPECT_EQ(rec.events[1 + i].second, R"({"phase":"processing","processed":)" + std::to_string(i) +
                                                R"(,"total":25,"current_image":"e)" + std::to_string(i) +
                                                R"("})");
    }
    EXPECT_EQ(rec.events.back().second, R"({"phase":"complete","processed":25,"total":25})");

    for (int i = 0; i < 25; ++i)
        EXPECT_TRUE(fs::exists(area / "images" / ("img" + std::to_string(i) + "_thumb.webp"))) << i;
    for (const char* b : {"b1", "b2"}) {
        const std::string text = read_file(area / "boards" / ("board-" + std::string(b) + ".json"));
        // The board files were written on a single line, so an indented line can only come from a
        // rewrite.
        EXPECT_NE(text.find("\n  "), std::string::npos) << "rewritten pretty";
        auto doc = tobrel::model::parse_board_data(text);
        ASSERT_TRUE(doc.ok()) << doc.error();
        for (const auto& e : doc->elements) {
            const auto& img = std::get<tobrel::model::ImageElement>(e.kind);
            // Only the candidates have ids beginning with "e". "img7.png" must have become
            // "img7_thumb.webp". The element "t" is left out of both checks because it had a
            // thumbnailSrc, though an empty one, before the run.
            if (img.id.starts_with("e")) {
                EXPECT_EQ(img.thumbnail_src, img.src.substr(0, img.src.find('.')) + "_thumb.webp");
            } else if (img.id != "t") {
                EXPECT_EQ(img.thumbnail_src, std::nullopt) << img.id;
            }
        }
    }
    EXPECT_EQ(read_file(area / "outside.png"), png);
    for (const auto& entry : fs::directory_iterator(area))
        EXPECT_FALSE(entry.path().filename().string().ends_with("_thumb.webp")) << entry.path();

    // A second run finds nothing left to do.
    Recorder again;
    // The first run wrote thumbnail names into the boards, so no candidate is left and only the
    // scanning and complete events remain.
    auto second = migrate_images(again);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->thumbnails_generated, 0u);
    EXPECT_EQ(again.events.size(), 2u);
    // Clears the global directory, so that later tests in the process don't inherit this one's
    // path.
    tobrel::storage::set_app_data_dir({});
}
