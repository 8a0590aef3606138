// The image commands through the dispatcher by name, as the page calls them.
#include "app/command_dispatcher.h"
#include "images/codec.h"
#include "images/fixtures.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tobrel::images {
namespace {

using app::Reply;
using app::Request;

// Each test gets its own temporary data directory and a dispatcher holding the registered
// commands. The directory is set through a free function, outside the fixture, so SetUp and
// TearDown have to stay a pair.
struct ImageCommands : ::testing::Test {
    tobrel::testing::TempDir tmp;
    std::unique_ptr<app::CommandDispatcher> d;
    void SetUp() override {
        storage::set_app_data_dir(tmp.path());
        // With no current user the files land under "local", where the tests look for them on
        // disk. A failed assertion here keeps the test body from running.
        ASSERT_TRUE(storage::set_current_user(std::nullopt).ok());
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        // The runner calls its function at once on the same thread. call() relies on that, because
        // it returns right after dispatch.
        d = std::make_unique<app::CommandDispatcher>(app::CommandDispatcher::Options{
            commands, nullptr, app::Paths{tmp.path(), tmp / "logs"}, [](std::function<void()> fn) { fn(); }});
    }
    void TearDown() override { storage::set_app_data_dir({}); }
    // The callback writes into a local by reference, so the reply must arrive before dispatch
    // returns. Without a callback the caller gets a default Reply.
    Reply call(Request r) {
        Reply out;
        d->dispatch(std::move(r), [&](Reply reply) { out = std::move(reply); });
        return out;
    }
};

TEST_F(ImageCommands, SaveLoadListDeleteByName) {
    const std::string png = testing::png_of(testing::pattern_image(30, 20, Layout::RGBA8));
    // Raw bytes go in the body with the JSON flag false, so the id and format travel as headers.
    Reply saved =
        call(Request{"save_image", png, false, {{"x-image-id", "img-1"}, {"x-image-format", "original"}}});
    ASSERT_TRUE(saved.ok) << saved.body;
    // The whole text is compared, which fixes the order of the keys as well as their values.
    EXPECT_EQ(
        saved.body,
        R"({"id":"img-1","path":"img-1.png","width":30,"height":20,"thumbnail_path":"img-1_thumb.webp"})");
    EXPECT_EQ(tobrel::testing::read_file(tmp / "local" / "images" / "img-1.png"), png);

    Reply loaded = call(Request{"load_image", R"({"imagePath":"img-1.png"})", true, {}});
    ASSERT_TRUE(loaded.ok);
    EXPECT_FALSE(loaded.body_is_json);
    EXPECT_EQ(loaded.body, png);

    Reply listed = call(Request{"list_images", "{}", true, {}});
    ASSERT_TRUE(listed.ok);
    // Both orders pass, since the listing promises none.
    EXPECT_TRUE(listed.body == R"(["img-1.png","img-1_thumb.webp"])" ||
                listed.body == R"(["img-1_thumb.webp","img-1.png"])")
        << listed.body;

    // The same command in its JSON form. The error text is itself a JSON string, hence the quotes
    // inside the expected value.
    Reply json_form = call(Request{"save_image", R"({"imageId":"j","data":""})", true, {}});
    EXPECT_FALSE(json_form.ok);
    EXPECT_EQ(json_form.body, R"("Decoded image data is empty")");

    Reply missing = call(Request{"load_image", R"({"imagePath":"nope.png"})", true, {}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.body, R"("Image not found: nope.png")");

    Reply deleted = call(Request{"delete_image", R"({"imagePath":"img-1.png"})", true, {}});
    ASSERT_TRUE(deleted.ok);
    EXPECT_EQ(deleted.body, "null");
    EXPECT_FALSE(std::filesystem::exists(tmp / "local" / "images" / "img-1.png"));
}

TEST_F(ImageCommands, SmallPixelsOfAStoredThumbnail) {
    Reply saved = call(Request{"save_image",
                               testing::png_of(testing::flat_image(400, 300, Layout::RGB8, 60)),
                               false,
                               {{"x-image-id", "img-2"}, {"x-image-format", "original"}}});
    ASSERT_TRUE(saved.ok) << saved.body;
    // 400x300 scaled to a width of 64 gives a height of 48, so 64 * 48 * 4 = 12288 pixel bytes
    // follow the header.
    Reply small =
        call(Request{"load_image_pixels", R"({"imagePath":"img-2_thumb.webp","width":64})", true, {}});
    ASSERT_TRUE(small.ok) << small.body;
    EXPECT_FALSE(small.body_is_json);
    ASSERT_EQ(small.body.size(), SMALL_RGBA_HEADER + 64 * 48 * 4);
    // Width and height open the header as little-endian 32-bit numbers: 0x40 is 64 and 0x30 is 48.
    // The explicit length keeps the zero bytes in the string.
    EXPECT_EQ(small.body.substr(0, 8), std::string("\x40\0\0\0\x30\0\0\0", 8));

    // Names are checked as for every stored image, and the width is bounded.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"imagePath":"../img-2_thumb.webp","width":64})", "Invalid image path"},
        {R"({"imagePath":"nope.webp","width":64})", "Image not found: nope.webp"},
        {R"({"imagePath":"img-2_thumb.webp","width":4294967360})", "Invalid small image width: 4294967360"},
    };
    // 4294967360 is 2^32 + 64. Cut to 32 bits it would become the valid width 64, so the refusal
    // shows that the full number is checked.
    for (const auto& [args, text] : refused) {
        Reply r = call(Request{"load_image_pixels", args, true, {}});
        EXPECT_FALSE(r.ok) << args;
        EXPECT_NE(r.body.find(text), std::string::npos) << args << " -> " << r.body;
    }
}

} // namespace
} // namespace tobrel::images
