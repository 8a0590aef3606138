// Failure texts say once what failed and then the system's or the decoder's own reason.
#include "images/codec.h"
#include "images/fixtures.h"
#include "images/migrate.h"
#include "images/store.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace tobrel::images {
namespace {

namespace fs = std::filesystem;
using namespace tobrel::images::testing;

// The migration row checks the returned error alone, so the events are dropped.
struct DropEvents : tobrel::EventSink {
    void emit(std::string_view, std::string) override {}
};

// A huge OpenEXR header: the text names the size, never the temporary file the loader reads.
std::string huge_exr() {
    // Starts from a valid 2x2 file and patches its data window in place. The pixel data stays that
    // of the small image.
    std::string s = exr_of(2, 2);
    // Skips the attribute name, its NUL, the type, its NUL and the 4-byte size, and so lands on
    // the value. This depends on the layout exr_of writes.
    const std::size_t at =
        s.find("dataWindow") + std::strlen("dataWindow") + 1 + std::strlen("box2i") + 1 + 4;
    // The value holds xMin, yMin, xMax and yMax, so xMax is at byte 8 and yMax at byte 12. The
    // bounds are inclusive: 59999 with a minimum of 0 means 60000 pixels.
    for (int i = 0; i < 4; ++i)
        s[at + 8 + i] = char(((60000 - 1) >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; ++i)
        s[at + 12 + i] = char(((60000 - 1) >> (8 * i)) & 0xff);
    return s;
}

TEST(ImageErrorTexts, Table) {
    tobrel::testing::TempDir tmp;
    const fs::path images = tmp / "images";
    fs::create_directories(images);
    ImageStore store;
    store.images_dir = [images]() -> Result<fs::path> { return images; };
    // Success becomes plain text too, so a save that wrongly works shows up as a mismatch in its
    // row.
    auto save = [&](const std::string& id, const std::string& bytes) {
        auto r = save_image(SaveImageRequest{id, bytes, std::string("original"), false}, store);
        return r.ok() ? std::string("saved") : r.error();
    };
    const std::string png = png_of(pattern_image(8, 8, Layout::RGBA8));
    // A folder where the file goes makes the final rename fail.
    fs::create_directories(images / "a.png");
    // Just the thumbnail's name is taken for id "b", so the error has to come from the thumbnail
    // step and not from the image itself.
    fs::create_directories(images / "b_thumb.webp");
    fs::create_directories(images / "c.svg");

    struct Row {
        const char* what;
        std::function<std::string()> run;
        std::string text;
    } rows[] = {
        {"image file", [&] { return save("a", png); },
         "Failed to write image file: Is a directory (os error 21)"},
        {"thumbnail", [&] { return save("b", png); },
         "Failed to write thumbnail file: Is a directory (os error 21)"},
        {"SVG file",
         [&] { return save("c", R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>)"); },
         "Failed to write SVG file: Is a directory (os error 21)"},
        {"huge OpenEXR", [&] { return decode_image(huge_exr()).error(); },
         "This image is too large to open (60000\u00d760000 pixels). Try a smaller copy."},
        {"migration over a folder named boards.json",
         [&] {
             // The data directory must be set before migrate_images runs and is cleared before the
             // lambda returns, on success and on failure alike.
             storage::set_app_data_dir(tmp / "app");
             fs::create_directories(tmp / "app" / "local" / "boards.json");
             fs::create_directories(tmp / "app" / "local" / "images");
             fs::create_directories(tmp / "app" / "local" / "boards");
             DropEvents events;
             auto r = migrate_images(events);
             storage::set_app_data_dir({});
             return r.ok() ? std::string("migrated") : r.error();
         },
         "Failed to read boards.json: Is a directory (os error 21)"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the row's name tells which one
    // failed.
    for (const Row& row : rows)
        EXPECT_EQ(row.run(), row.text) << row.what;
}

} // namespace
} // namespace tobrel::images
