/*
 * Runs the image store against a real temporary directory: reading a save request, choosing the
 * stored form, writing the thumbnail, converting to WebP in the background, and loading, listing
 * and deleting. The fixture gives the store its directory, an event sink and a conversion queue,
 * and most tests go through its save helper and compare the JSON reply and the files on disk.
 * Conversions run on other threads, so tests wait on the sink, on a gate or on an idle queue
 * before they look at results. The queue must be idle before the objects its jobs use are
 * destroyed.
 */
#include "images/codec.h"
#include "images/fixtures.h"
#include "images/orientation.h"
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

// Emit is called from the queue's threads while the test waits, hence the condition variable
// beside the lock.
struct RecordingSink : EventSink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::string>> events;
    void emit(std::string_view event, std::string payload) override {
        std::lock_guard l(m);
        events.emplace_back(std::string(event), std::move(payload));
        cv.notify_all();
    }
    // Waits until n events have arrived in total, not n further ones, so a second wait in the same
    // test asks for 2. Returns false after 60 seconds, so a lost event fails the test and doesn't
    // hang it.
    bool wait_for(std::size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [&] { return events.size() >= n; });
    }
};

// Holds a queue's permits until released, so a test decides when queued conversions may run.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Releases not yet used up. Each job takes one on its way out, so release may also come before
    // the job has started waiting.
    int open = 0;
    // Counts the jobs that have started and never goes down, so wait_entered(8) means that eight
    // have begun, not that eight are still held.
    int entered = 0;
    // The job holds a pointer to the gate, so the gate must live until each submitted job has
    // finished.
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
        // Jobs and wait_entered share one condition variable. Waking a single waiter could pick
        // one whose condition is still false and leave the right one asleep.
        cv.notify_all();
    }
    void wait_entered(int n) {
        std::unique_lock l(m);
        cv.wait(l, [&] { return entered >= n; });
    }
};

// Polls for at most 60 seconds (6000 times 10 ms) and then returns without reporting anything; the
// caller's own checks have to notice a queue that is still busy.
void wait_idle(const ConversionQueue& q) {
    for (int i = 0; i < 6000 && q.unfinished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class ImageStoreTest : public ::testing::Test {
protected:
    TempDir tmp;
    // Relies on tmp being declared first, since members are initialised in order of declaration.
    // The sink likewise comes before the queue, so it is destroyed after it.
    fs::path dir = tmp / "images";
    RecordingSink sink;
    ConversionQueue queue{4, {}};
    ImageStore store;
    void SetUp() override {
        fs::create_directories(dir);
        // The store asks for its directory through this function, so the tests don't touch the
        // global data directory.
        store.images_dir = [this]() -> Result<fs::path> { return dir; };
        store.events = &sink;
        store.queue = &queue;
    }
    // A conversion still running would write into the temporary directory and emit to the sink, so
    // both must stay alive until the queue is idle.
    void TearDown() override { wait_idle(queue); }
    // Saves and returns the JSON reply the caller would see, or the error text. The format is
    // always passed on as a set value, never left out.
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
    // Exactly the limit passes the reader. The save then fails only because zero bytes are no
    // image format.
    std::string exact(MAX_IMAGE_BYTES, '\0');
    auto ok = read_save_image_raw(exact, {{"x-image-id", "a1"}});
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(save_image(*ok, store).error(),
              "Failed to detect image format: The image format could not be determined");
    // One byte over the limit is refused, though the message rounds the size to 50.00 MB.
    std::string over(MAX_IMAGE_BYTES + 1, '\0');
    EXPECT_EQ(read_save_image_raw(over, {{"x-image-id", "a1"}}).error(),
              "File size (50.00 MB) exceeds maximum allowed size (50 MB)");
    // The body is too large here as well, so these cases show that the id header is checked before
    // the size. The last id isn't ASCII and is treated as missing.
    for (auto headers : std::vector<std::map<std::string, std::string>>{
             {}, {{"x-image-id", ""}}, {{"x-image-id", "b\xc3\xa9"}}})
        EXPECT_EQ(read_save_image_raw(over, headers).error(), "Missing or empty x-image-id header");
    // Header names match in any case, but the flag's value must be exactly "true": "True" below
    // counts as false.
    auto parsed = read_save_image_raw(
        "x", {{"X-Image-Id", "i"}, {"X-IMAGE-FORMAT", "webp"}, {"x-background-conversion", "true"}});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->format, "webp");
    EXPECT_EQ(parsed->background, true);
    EXPECT_EQ(
        read_save_image_raw("x", {{"x-image-id", "i"}, {"x-background-conversion", "True"}})->background,
        false);
    // "x" is no image either, so the id is checked before the bytes are looked at.
    EXPECT_EQ(save("", "x").error(), "image ID cannot be empty");
    EXPECT_EQ(save(std::string(101, 'a'), jpeg_of(8, 8)).error(),
              "image ID exceeds maximum length of 100 characters");
    EXPECT_EQ(save("e", "").error(),
              "Failed to detect image format: The image format could not be determined");
    // None of the failed saves above may leave a file behind, not even a temporary one.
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
    // Symbol 42 is the code of "*", found at offset 2 of "AA*A". "AAA" uses valid symbols but
    // lacks the fourth character of its group.
    for (const auto& [body, want] : cases)
        EXPECT_EQ(read_save_image_json(body).error(), want) << body;
    // "iVBORw0KGgo=" is the eight signature bytes of a PNG.
    auto r = read_save_image_json(
        R"({"imageId":"j","data":"iVBORw0KGgo=","imageFormat":"webp","backgroundConversion":"yes"})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->bytes, std::string("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(r->format, "webp");
    // A flag that isn't a JSON boolean is treated as not given, and the request still succeeds.
    EXPECT_EQ(r->background, std::nullopt);
}

TEST_F(ImageStoreTest, LargeJpegIsStoredDownscaledWithThumbnail) {
    // The width is cut to 2048, and 2000 * 2048 / 3000 = 1365.3 gives a height of 1365. The pixels
    // had to be encoded again, so the result is a PNG even though the format is "original". The
    // thumbnail keeps the 3:2 shape: 384 wide, 256 high.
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
    // The last column says whether the file holds exactly the bytes received. "WEBP" in capitals
    // isn't recognised and keeps the original, while a WebP asked for as "webp" is encoded again.
    // e2 is 2100 wide, above the 2048 limit, so it is also scaled down.
    const Case cases[] = {
        {"j1", jpeg, "original", "j1.jpg", true},
        {"j2", jpeg, "webp", "j2.webp", false},
        {"j3", jpeg, "WEBP", "j3.jpg", true},
        {"g1", gif, "original", "g1.gif", true},
        {"w1", webp, "webp", "w1.webp", false},
        {"b1", bmp_of(40, 30), "original", "b1.bmp", true},
        // An icon has no stored name of its own: it is stored as the PNG it is drawn as.
        {"i1", ico_dib_of(40, 30), "original", "i1.png", false},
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
        // Looks at the content, so original bytes merely stored under a .png name would fail here.
        if (c.want_path.ends_with(".png") && !c.byte_identical) {
            EXPECT_EQ(sniff_format(stored), ImageFormat::Png) << c.id;
        }
        EXPECT_TRUE(fs::exists(dir / (c.id + "_thumb.webp"))) << c.id;
    }
    // The PNG keeps 16 bits per channel through the downscale, and the WebP keeps its alpha
    // channel.
    EXPECT_EQ(decoded_file("e2.png").layout, Layout::RGBA16);
    EXPECT_EQ(decoded_file("e2.png").width, 2048u);
    EXPECT_EQ(decoded_file("w1.webp").layout, Layout::RGBA8);
    // Background conversion without "webp" starts nothing.
    auto plain = save("j4", jpeg, "original", true);
    EXPECT_EQ(plain->find("pending_optimization"), std::string::npos);
}

// Whether the stored picture's pixel near the corner (right, bottom) is the marked red.
bool red_near(const DecodedImage& img, bool right, bool bottom) {
    // Samples the third pixel in from both edges. The subtraction is unsigned, so the picture must
    // be at least 3 pixels wide and high. The colour limits are loose because JPEG and WebP shift
    // the values a little.
    const std::uint32_t x = right ? img.width - 3 : 2, y = bottom ? img.height - 3 : 2;
    const std::size_t px = std::size_t(pixel_bytes(img.layout));
    const std::uint8_t* p = img.pixels.get() + (std::size_t(y) * img.width + x) * px;
    return img.layout == Layout::RGB8 || img.layout == Layout::RGBA8 ? p[0] > 200 && p[1] < 60 && p[2] < 60
                                                                     : false;
}

TEST_F(ImageStoreTest, OrientationIsAppliedOnceWhenStored) {
    // Stored with its top-left quarter red; the tag says how it is meant to be seen. The red
    // corner as seen: 1 and 5 top left, 2 and 6 top right, 3 and 7 bottom right, 4 and 8 bottom left.
    struct Corner {
        bool right, bottom;
    };
    // Indexed directly by the orientation value, 1 to 8; entry 0 is only there to fill the place.
    const Corner seen[9] = {{},
                            {false, false},
                            {true, false},
                            {true, true},
                            {false, true},
                            {false, false},
                            {true, false},
                            {true, true},
                            {false, true}};
    struct Size2 {
        std::uint32_t w, h, stored_w, stored_h;
    };
    // Kept bytes when small and upright; above the stored box, re-encoded.
    const Size2 sizes[] = {{256, 128, 256, 128}, {2400, 1200, 2048, 1024}};
    for (const auto& size : sizes) {
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE("orientation " + std::to_string(o) + ", " + std::to_string(size.w) + " wide");
            const std::string id = "o" + std::to_string(o) + "w" + std::to_string(size.w);
            const std::string bytes = marked_corner_of("jpeg", size.w, size.h, o);
            auto reply = save(id, bytes);
            ASSERT_TRUE(reply.ok()) << reply.error();
            // Orientations 5 to 8 include a quarter turn, so width and height change places: with
            // 6, a 256x128 file is stored as 128x256 and a 2400x1200 one as 1024x2048.
            const bool swapped = o >= 5;
            const std::uint32_t w = swapped ? size.stored_h : size.stored_w,
                                h = swapped ? size.stored_w : size.stored_h;
            // The received bytes survive only if nothing had to be turned or scaled. Every other
            // combination is encoded again as PNG.
            const bool kept = o == 1 && size.w == size.stored_w;
            const std::string name = id + (kept ? ".jpg" : ".png");
            EXPECT_EQ(*reply, R"({"id":")" + id + R"(","path":")" + name + R"(","width":)" +
                                  std::to_string(w) + R"(,"height":)" + std::to_string(h) +
                                  R"(,"thumbnail_path":")" + id + R"(_thumb.webp"})");
            const std::string stored_bytes = read_file(dir / name);
            EXPECT_EQ(stored_bytes == bytes, kept);
            EXPECT_EQ(exif_orientation(stored_bytes), kept ? o : 1) << "no tag left to turn it again";
            const DecodedImage stored = decode_image(stored_bytes).value();
            EXPECT_EQ(stored.width, w);
            EXPECT_EQ(stored.height, h);
            const Corner c = seen[o];
            EXPECT_TRUE(red_near(stored, c.right, c.bottom));
            // Without this check, a picture that came out red all over would pass.
            EXPECT_FALSE(red_near(stored, !c.right, !c.bottom));
            const DecodedImage thumb = decoded_file(id + "_thumb.webp");
            // The thumbnail must be turned exactly once too, so its shape and its red corner are
            // compared with those of the stored picture.
            EXPECT_EQ(thumb.width > thumb.height, w > h);
            EXPECT_TRUE(red_near(thumb, c.right, c.bottom));
        }
    }
    // The other formats that carry the tag, turned a quarter (6): red at the top right, 128 x 256.
    for (const char* saver : {"webp", "tiff"}) {
        SCOPED_TRACE(saver);
        const std::string id = std::string("t") + saver;
        const std::string bytes = marked_corner_of(saver, 256, 128, 6);
        // Without its tag the fixture would be stored as received, and the checks below would fail
        // for a misleading reason.
        ASSERT_EQ(exif_orientation(bytes), 6) << "the fixture carries its tag";
        auto reply = save(id, bytes);
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_NE(reply->find(R"("width":128,"height":256)"), std::string::npos) << *reply;
        // Turned pixels can't keep the received bytes, so both formats end up as PNG.
        const DecodedImage stored = decoded_file(id + ".png");
        EXPECT_TRUE(red_near(stored, true, false));
        EXPECT_FALSE(red_near(stored, false, true));
    }
}

TEST_F(ImageStoreTest, BackgroundConversionReplacesTheStoredFile) {
    const std::string jpeg = jpeg_of(1600, 1200);
    auto reply = save("bg", jpeg, "webp", true);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(
        *reply,
        R"({"id":"bg","path":"bg.jpg","width":1600,"height":1200,"thumbnail_path":"bg_thumb.webp","pending_optimization":true})");
    // Kept for the comparison below: the conversion replaces the picture but must leave the
    // thumbnail as it was.
    const std::string thumb = read_file(dir / "bg_thumb.webp");
    // The event is the signal that everything is done. Once it has arrived, the new file is in
    // place, the old one is gone and the name is no longer pending.
    ASSERT_TRUE(sink.wait_for(1));
    EXPECT_EQ(sink.events[0].first, "image-optimized");
    EXPECT_EQ(sink.events[0].second,
              R"({"image_id":"bg","original_path":"bg.jpg","optimized_path":"bg.webp"})");
    EXPECT_FALSE(is_conversion_pending("bg.jpg"));
    EXPECT_FALSE(fs::exists(dir / "bg.jpg"));
    EXPECT_EQ(read_file(dir / "bg_thumb.webp"), thumb);
    const std::string webp = read_file(dir / "bg.webp");
    EXPECT_EQ(decode_image(webp)->width, 1600u);
    // The element may still refer to the old name. Loading bg.jpg falls back to bg.webp, so such a
    // reference keeps working.
    EXPECT_EQ(load_image("bg.jpg", store).value(), webp);

    // A WebP stored as received is rewritten in place; both paths of the event are the same.
    ASSERT_TRUE(save("wb", webp_of(64, 48, false), "webp", true).ok());
    ASSERT_TRUE(sink.wait_for(2));
    EXPECT_EQ(sink.events[1].second,
              R"({"image_id":"wb","original_path":"wb.webp","optimized_path":"wb.webp"})");
    EXPECT_TRUE(fs::exists(dir / "wb.webp"));
}

TEST_F(ImageStoreTest, PendingWhileQueuedAndNewerSaveIsKept) {
    // A queue with a single permit, which the gate's job takes, so the conversion submitted next
    // has to stay in line.
    ConversionQueue held(1, {});
    store.queue = &held;
    Gate gate;
    held.submit(gate.job());
    gate.wait_entered(1);
    auto first = save("re", jpeg_of(640, 480), "webp", true);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(is_conversion_pending("re.jpg"));
    // Pending is tracked by the exact stored file name, not by the id or by the name the file will
    // get.
    EXPECT_FALSE(is_conversion_pending("re.webp"));
    EXPECT_FALSE(is_conversion_pending("re"));
    EXPECT_EQ(held.waiting(), 1u);
    // The user saves the same id again before the conversion runs.
    const std::string newer = jpeg_of(320, 240, 70);
    // This save writes to the same name, re.jpg, with other bytes, while the first conversion is
    // still waiting for its turn.
    ASSERT_TRUE(save("re", newer, "original").ok());
    gate.release();
    // TearDown waits only for the fixture's own queue, so this local one must be idle before it
    // and the gate go out of scope.
    wait_idle(held);
    EXPECT_FALSE(is_conversion_pending("re.jpg"));
    // The conversion belonged to the older picture, so it must not replace the newer one, leave a
    // WebP or announce a result.
    EXPECT_EQ(read_file(dir / "re.jpg"), newer);
    EXPECT_FALSE(fs::exists(dir / "re.webp"));
    EXPECT_TRUE(sink.events.empty());
}

TEST(ConversionQueue, NinthConversionWaitsForAFreePermit) {
    ConversionQueue q(8, {});
    Gate gate;
    for (int i = 0; i < 8; ++i)
        q.submit(gate.job());
    // All eight permits must be taken before the ninth job is submitted, or it could start at
    // once.
    gate.wait_entered(8);
    std::atomic<bool> ninth{false};
    q.submit([&] { ninth = true; });
    // Gives a ninth job that ignores the limit time to start and be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ninth);
    EXPECT_EQ(q.running(), 8u);
    EXPECT_EQ(q.waiting(), 1u);
    // Lets one of the eight jobs end, which frees its permit for the ninth. The loop then allows
    // up to 5 seconds for it to run.
    gate.release();
    for (int i = 0; i < 500 && !ninth; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ninth);
    // The other seven jobs still hold the gate and must finish before it is destroyed.
    gate.release(7);
    wait_idle(q);
    EXPECT_GE(available_processors(), 1u);
}

TEST_F(ImageStoreTest, BmpVariantsAreStoredAsBmp) {
    // BMPs as other programs write them are kept as they arrived, under a .bmp name.
    const struct {
        const char* what;
        int bpp;
        bool top_down, bitfields;
    } cases[] = {
        {"1-bit palette", 1, false, false},           {"4-bit palette", 4, false, false},
        {"8-bit palette", 8, false, false},           {"16-bit 5-5-5", 16, false, false},
        {"16-bit 5-6-5 bit fields", 16, false, true}, {"24-bit", 24, false, false},
        {"24-bit top-down", 24, true, false},         {"32-bit", 32, false, false},
        {"32-bit bit fields", 32, false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = "bmp" + std::to_string(n++);
        // BMP rows are padded to a multiple of 4 bytes. At 5 pixels wide, a 24-bit row takes 15
        // bytes and is padded to 16, so a decoder that overlooks the padding goes wrong after the
        // first row.
        const std::string bytes = bmp_variant_of(5, 3, c.bpp, c.top_down, c.bitfields);
        auto reply = save(id, bytes);
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(*reply, R"({"id":")" + id + R"(","path":")" + id +
                              R"(.bmp","width":5,"height":3,"thumbnail_path":")" + id + R"(_thumb.webp"})");
        EXPECT_EQ(read_file(dir / (id + ".bmp")), bytes);
        const DecodedImage stored = decoded_file(id + ".bmp");
        const std::size_t px = std::size_t(pixel_bytes(stored.layout));
        const std::uint8_t* p = stored.pixels.get();
        // The first pixel shows a mix-up of row order or of the red and blue channels; the second
        // shows a wrong pixel step or palette index.
        EXPECT_TRUE(p[0] > 200 && p[2] < 50) << "top left red";
        EXPECT_TRUE(p[px] < 50 && p[px + 2] > 200) << "its neighbour blue";
    }
}

TEST_F(ImageStoreTest, PortraitPhotoIsStoredUpright) {
    // A portrait phone photo: pixels stored 40x20 with a tag saying "rotate 90 degrees". The store
    // turns the pixels and answers the size a viewer shows, 20x40, so the element gets the
    // portrait shape; the stored file carries no tag for anyone to apply again.
    const std::string tagged = jpeg_of(40, 20, 90, 6);
    auto reply = save("rot", tagged);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply,
              R"({"id":"rot","path":"rot.png","width":20,"height":40,"thumbnail_path":"rot_thumb.webp"})");
    EXPECT_EQ(exif_orientation(read_file(dir / "rot.png")), 1);
    // The picture is smaller than a thumbnail may be, and it isn't enlarged.
    EXPECT_EQ(decoded_file("rot_thumb.webp").width, 20u);
}

TEST_F(ImageStoreTest, SvgIsStoredSanitisedWithoutThumbnail) {
    // Asks for WebP in the background, and both wishes are ignored: an SVG stays an SVG, with no
    // thumbnail and nothing pending.
    auto reply =
        save("v", "<svg width=\"120\" height=\"80\" onload=\"x()\"><script>x()</script><rect/></svg>", "webp",
             true);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The size comes from the width and height attributes of the root element.
    EXPECT_EQ(*reply, R"({"id":"v","path":"v.svg","width":120,"height":80})");
    const std::string stored = read_file(dir / "v.svg");
    EXPECT_EQ(stored.find("script"), std::string::npos);
    EXPECT_EQ(stored.find("onload"), std::string::npos);
    EXPECT_NE(stored.find("<rect"), std::string::npos);
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"v.svg"}));
}

TEST_F(ImageStoreTest, LoadListDelete) {
    // The contents are single letters, not pictures: loading and listing go by file name and never
    // decode.
    write_file(dir / "a.png", "A");
    write_file(dir / "a_thumb.webp", "T");
    write_file(dir / "notes.txt", "x");
    // A directory with an image's name must be neither listed nor loaded.
    fs::create_directory(dir / "sub.png");
    auto names = list_images(store).value();
    // The order of a directory listing isn't fixed, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "a_thumb.webp"}));

    EXPECT_EQ(load_image("a.png", store).value(), "A");
    EXPECT_EQ(load_image("gone.webp", store).error(), "Image not found: gone.webp");
    EXPECT_EQ(load_image("sub.png", store).error(), "Image not found: sub.png");
    EXPECT_EQ(load_image("../a.png", store).error(), "Invalid image path: path separators not allowed");
    // With sub.webp present, the request for sub.png is answered by its WebP twin, just as for a
    // picture converted after it was saved.
    write_file(dir / "sub.webp", "W");
    EXPECT_EQ(load_image("sub.png", store).value(), "W");

    // Deleting a file that isn't there counts as success, but the name must still be valid.
    EXPECT_TRUE(delete_image("absent.png", store).ok());
    EXPECT_EQ(delete_image("a.PNG", store).error(), "Invalid image path format");
    ASSERT_TRUE(delete_image("a.png", store).ok());
    EXPECT_FALSE(fs::exists(dir / "a.png"));
    // Deleting removes only the named file, so a caller that wants the thumbnail gone must delete
    // it by its own name.
    EXPECT_TRUE(fs::exists(dir / "a_thumb.webp"));

    fs::remove_all(dir);
    // A missing directory means that there are no images; it isn't an error.
    EXPECT_TRUE(list_images(store).value().empty());
}

} // namespace
} // namespace tobrel::images
