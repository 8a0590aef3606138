#include "images/codec.h"
#include "images/fixtures.h"
#include "images/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

namespace tobrel::images {
namespace {

namespace fs = std::filesystem;
using namespace tobrel::images::testing;
using tobrel::testing::list_dir;
using tobrel::testing::read_file;
using tobrel::testing::TempDir;
using tobrel::testing::write_file;

struct RecordingSink : EventSink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard l(m);
        events.emplace_back(std::string(event), std::move(payload));
        cv.notify_all();
    }
    bool wait_for(std::size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [&] { return events.size() >= n; });
    }
};

// Holds a queue's permits until released, so a test decides when queued conversions may run.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    int open = 0;
    int entered = 0;
    std::function<void()> job() {
        return [this] {
            std::unique_lock l(m);
            ++entered;
            cv.notify_all();
            cv.wait(l, [this] { return open > 0; });
            --open;
        };
    }
    void release(int n = 1) {
        std::lock_guard l(m);
        open += n;
        cv.notify_all();
    }
    void wait_entered(int n) {
        std::unique_lock l(m);
        cv.wait(l, [&] { return entered >= n; });
    }
};

void wait_idle(const ConversionQueue& q) {
    for (int i = 0; i < 6000 && q.unfinished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class ImageStoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path dir = tmp / "images";
    RecordingSink sink;
    ConversionQueue queue{4, {}};
    ImageStore store;
    void SetUp() override {
        fs::create_directories(dir);
        store.images_dir = [this]() -> Result<fs::path> { return dir; };
        store.events = &sink;
        store.queue = &queue;
    }
    void TearDown() override { wait_idle(queue); }
    Result<std::string> save(const std::string& id, std::string bytes, const char* format = "original",
                             bool bg = false) {
        auto r = save_image(SaveImageRequest{id, std::move(bytes), std::string(format), bg}, store);
        if (!r)
            return fail(r.error());
        return save_image_reply(*r);
    }
    DecodedImage decoded_file(const std::string& name) { return decode_image(read_file(dir / name)).value(); }
};

TEST_F(ImageStoreTest, RawFormSizeLimitAndHeaders) {
    std::string exact(MAX_IMAGE_BYTES, '\0');
    auto ok = read_save_image_raw(exact, {{"x-image-id", "a1"}});
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(save_image(*ok, store).error(),
              "Failed to detect image format: The image format could not be determined");
    std::string over(MAX_IMAGE_BYTES + 1, '\0');
    EXPECT_EQ(read_save_image_raw(over, {{"x-image-id", "a1"}}).error(),
              "File size (50.00 MB) exceeds maximum allowed size (50 MB)");
    for (auto headers : std::vector<std::map<std::string, std::string>>{
             {}, {{"x-image-id", ""}}, {{"x-image-id", "b\xc3\xa9"}}})
        EXPECT_EQ(read_save_image_raw(over, headers).error(), "Missing or empty x-image-id header");
    auto parsed = read_save_image_raw(
        "x", {{"X-Image-Id", "i"}, {"X-IMAGE-FORMAT", "webp"}, {"x-background-conversion", "true"}});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->format, "webp");
    EXPECT_EQ(parsed->background, true);
    EXPECT_EQ(
        read_save_image_raw("x", {{"x-image-id", "i"}, {"x-background-conversion", "True"}})->background,
        false);
    EXPECT_EQ(save("", "x").error(), "image ID cannot be empty");
    EXPECT_EQ(save(std::string(101, 'a'), jpeg_of(8, 8)).error(),
              "image ID exceeds maximum length of 100 characters");
    EXPECT_EQ(save("e", "").error(),
              "Failed to detect image format: The image format could not be determined");
    EXPECT_TRUE(list_dir(dir).empty());
}

TEST_F(ImageStoreTest, JsonForm) {
    const std::pair<std::string, std::string> cases[] = {
        {"[1]", "save_image JSON body must be an object"},
        {R"({"data":"AAAA"})", "Missing or empty imageId in save_image JSON body"},
        {R"({"imageId":"","data":"AAAA"})", "Missing or empty imageId in save_image JSON body"},
        {R"({"imageId":"a","data":5})", "Missing base64 `data` in save_image JSON body"},
        {R"({"imageId":"a","data":""})", "Decoded image data is empty"},
        {R"({"imageId":"a","data":"AA*A"})", "Invalid base64 image data: Invalid symbol 42, offset 2."},
        {R"({"imageId":"a","data":"AAA"})", "Invalid base64 image data: Invalid padding"},
    };
    for (const auto& [body, want] : cases)
        EXPECT_EQ(read_save_image_json(body).error(), want) << body;
    // "iVBORw0KGgo=" is the eight signature bytes of a PNG.
    auto r = read_save_image_json(
        R"({"imageId":"j","data":"iVBORw0KGgo=","imageFormat":"webp","backgroundConversion":"yes"})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->bytes, std::string("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(r->format, "webp");
    EXPECT_EQ(r->background, std::nullopt);
}

TEST_F(ImageStoreTest, LargeJpegIsStoredDownscaledWithThumbnail) {
    auto reply = save("big", jpeg_of(3000, 2000));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(
        *reply,
        R"({"id":"big","path":"big.png","width":2048,"height":1365,"thumbnail_path":"big_thumb.webp"})");
    EXPECT_EQ(sniff_format(read_file(dir / "big.png")), ImageFormat::Png);
    auto stored = decoded_file("big.png");
    EXPECT_EQ(stored.width, 2048u);
    EXPECT_EQ(stored.height, 1365u);
    auto thumb = decoded_file("big_thumb.webp");
    EXPECT_EQ(sniff_format(read_file(dir / "big_thumb.webp")), ImageFormat::WebP);
    EXPECT_EQ(thumb.width, 384u);
    EXPECT_EQ(thumb.height, 256u);
    EXPECT_EQ(list_dir(dir),
              (std::vector<std::string>{"big.png", "big_thumb.webp"})); // no temporary files left
}

TEST_F(ImageStoreTest, StoredFormTable) {
    const std::string jpeg = jpeg_of(1600, 1200), gif = gif_of(500, 500), webp = webp_of(300, 200, true);
    struct Case {
        std::string id, bytes, format, want_path;
        bool byte_identical;
    };
    const Case cases[] = {
        {"j1", jpeg, "original", "j1.jpg", true},
        {"j2", jpeg, "webp", "j2.webp", false},
        {"j3", jpeg, "WEBP", "j3.jpg", true},
        {"g1", gif, "original", "g1.png", true},
        {"w1", webp, "webp", "w1.webp", false},
        {"b1", bmp_of(40, 30), "original", "b1.png", true},
        // Formats the webview cannot show are stored as real PNG even when kept "original".
        {"t1", tiff_of(pattern_image(40, 30, Layout::RGB16)), "original", "t1.png", false},
        {"e1", exr_of(40, 30), "original", "e1.png", false},
        {"e2", exr_of(2100, 3), "original", "e2.png", false},
        {"f1", farbfeld_of(40, 30), "original", "f1.png", false},
    };
    for (const auto& c : cases) {
        auto reply = save(c.id, c.bytes, c.format.c_str());
        ASSERT_TRUE(reply.ok()) << c.id << ": " << reply.error();
        EXPECT_NE(reply->find("\"path\":\"" + c.want_path + "\""), std::string::npos) << *reply;
        EXPECT_EQ(reply->find("pending_optimization"), std::string::npos);
        const std::string stored = read_file(dir / c.want_path);
        EXPECT_EQ(stored == c.bytes, c.byte_identical) << c.id;
        EXPECT_TRUE(decode_image(stored).ok()) << c.id;
        if (c.want_path.ends_with(".png") && !c.byte_identical) {
            EXPECT_EQ(sniff_format(stored), ImageFormat::Png) << c.id;
        }
        EXPECT_TRUE(fs::exists(dir / (c.id + "_thumb.webp"))) << c.id;
    }
    EXPECT_EQ(decoded_file("e2.png").layout, Layout::RGBA16);
    EXPECT_EQ(decoded_file("e2.png").width, 2048u);
    EXPECT_EQ(decoded_file("w1.webp").layout, Layout::RGBA8);
    // Background conversion without "webp" starts nothing.
    auto plain = save("j4", jpeg, "original", true);
    EXPECT_EQ(plain->find("pending_optimization"), std::string::npos);
}

TEST_F(ImageStoreTest, BackgroundConversionReplacesTheStoredFile) {
    const std::string jpeg = jpeg_of(1600, 1200);
    auto reply = save("bg", jpeg, "webp", true);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(
        *reply,
        R"({"id":"bg","path":"bg.jpg","width":1600,"height":1200,"thumbnail_path":"bg_thumb.webp","pending_optimization":true})");
    const std::string thumb = read_file(dir / "bg_thumb.webp");
    ASSERT_TRUE(sink.wait_for(1));
    EXPECT_EQ(sink.events[0].first, "image-optimized");
    EXPECT_EQ(sink.events[0].second,
              R"({"image_id":"bg","original_path":"bg.jpg","optimized_path":"bg.webp"})");
    EXPECT_FALSE(is_conversion_pending("bg.jpg"));
    EXPECT_FALSE(fs::exists(dir / "bg.jpg"));
    EXPECT_EQ(read_file(dir / "bg_thumb.webp"), thumb);
    const std::string webp = read_file(dir / "bg.webp");
    EXPECT_EQ(decode_image(webp)->width, 1600u);
    EXPECT_EQ(load_image("bg.jpg", store).value(), webp);

    // A WebP stored as received is rewritten in place; both paths of the event are the same.
    ASSERT_TRUE(save("wb", webp_of(64, 48, false), "webp", true).ok());
    ASSERT_TRUE(sink.wait_for(2));
    EXPECT_EQ(sink.events[1].second,
              R"({"image_id":"wb","original_path":"wb.webp","optimized_path":"wb.webp"})");
    EXPECT_TRUE(fs::exists(dir / "wb.webp"));
}

TEST_F(ImageStoreTest, PendingWhileQueuedAndNewerSaveIsKept) {
    ConversionQueue held(1, {});
    store.queue = &held;
    Gate gate;
    held.submit(gate.job());
    gate.wait_entered(1);
    auto first = save("re", jpeg_of(640, 480), "webp", true);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(is_conversion_pending("re.jpg"));
    EXPECT_FALSE(is_conversion_pending("re.webp"));
    EXPECT_FALSE(is_conversion_pending("re"));
    EXPECT_EQ(held.waiting(), 1u);
    // The user saves the same id again before the conversion runs.
    const std::string newer = jpeg_of(320, 240, 70);
    ASSERT_TRUE(save("re", newer, "original").ok());
    gate.release();
    wait_idle(held);
    EXPECT_FALSE(is_conversion_pending("re.jpg"));
    EXPECT_EQ(read_file(dir / "re.jpg"), newer);
    EXPECT_FALSE(fs::exists(dir / "re.webp"));
    EXPECT_TRUE(sink.events.empty());
}

TEST(ConversionQueue, NinthConversionWaitsForAFreePermit) {
    ConversionQueue q(8, {});
    Gate gate;
    for (int i = 0; i < 8; ++i)
        q.submit(gate.job());
    gate.wait_entered(8);
    std::atomic<bool> ninth{false};
    q.submit([&] { ninth = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ninth);
    EXPECT_EQ(q.running(), 8u);
    EXPECT_EQ(q.waiting(), 1u);
    gate.release();
    for (int i = 0; i < 500 && !ninth; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ninth);
    gate.release(7);
    wait_idle(q);
    EXPECT_GE(available_processors(), 1u);
}

TEST_F(ImageStoreTest, OrientationTagIsNotApplied) {
    // A portrait phone photo: pixels stored 40x20 with a tag saying "rotate 90 degrees". The store
    // keeps the pixels as stored and answers their size, while a viewer honouring the tag shows
    // 20x40: the element then gets the landscape shape.
    const std::string tagged = jpeg_of(40, 20, 90, 6);
    auto reply = save("rot", tagged);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply,
              R"({"id":"rot","path":"rot.jpg","width":40,"height":20,"thumbnail_path":"rot_thumb.webp"})");
    EXPECT_EQ(read_file(dir / "rot.jpg"), tagged);
    EXPECT_EQ(decoded_file("rot_thumb.webp").width, 40u);
}

TEST_F(ImageStoreTest, SvgIsStoredSanitisedWithoutThumbnail) {
    auto reply =
        save("v", "<svg width=\"120\" height=\"80\" onload=\"x()\"><script>x()</script><rect/></svg>", "webp",
             true);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, R"({"id":"v","path":"v.svg","width":120,"height":80})");
    const std::string stored = read_file(dir / "v.svg");
    EXPECT_EQ(stored.find("script"), std::string::npos);
    EXPECT_EQ(stored.find("onload"), std::string::npos);
    EXPECT_NE(stored.find("<rect"), std::string::npos);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"v.svg"}));
}

TEST_F(ImageStoreTest, LoadListDelete) {
    write_file(dir / "a.png", "A");
    write_file(dir / "a_thumb.webp", "T");
    write_file(dir / "notes.txt", "x");
    fs::create_directory(dir / "sub.png");
    auto names = list_images(store).value();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "a_thumb.webp"}));

    EXPECT_EQ(load_image("a.png", store).value(), "A");
    EXPECT_EQ(load_image("gone.webp", store).error(), "Image not found: gone.webp");
    EXPECT_EQ(load_image("sub.png", store).error(), "Image not found: sub.png");
    EXPECT_EQ(load_image("../a.png", store).error(), "Invalid image path: path separators not allowed");
    write_file(dir / "sub.webp", "W");
    EXPECT_EQ(load_image("sub.png", store).value(), "W");

    EXPECT_TRUE(delete_image("absent.png", store).ok());
    EXPECT_EQ(delete_image("a.PNG", store).error(), "Invalid image path format");
    ASSERT_TRUE(delete_image("a.png", store).ok());
    EXPECT_FALSE(fs::exists(dir / "a.png"));
    EXPECT_TRUE(fs::exists(dir / "a_thumb.webp"));

    fs::remove_all(dir);
    EXPECT_TRUE(list_images(store).value().empty());
}

} // namespace
} // namespace tobrel::images
