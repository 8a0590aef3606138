// Hostile raster files: headers that promise more pixels than the file holds, and files cut short.
// Each is refused with its own text, stays inside a small memory peak, and is never stored.
#include "app/command_dispatcher.h"
#include "images/codec.h"
#include "images/fixtures.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace tobrel::images {
namespace {

using namespace tobrel::images::testing;

void put_le32_at(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        s[at + i] = char((v >> (8 * i)) & 0xff);
}
void put_be16_at(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = char(v >> 8), s[at + 1] = char(v & 0xff);
}

// A 24-bit BMP header announcing w x h, with no pixel data after it.
std::string inflated_bmp(std::uint32_t w, std::uint32_t h) {
    std::string b = bmp_of(2, 2).substr(0, 54);
    put_le32_at(b, 18, w), put_le32_at(b, 22, h);
    return b;
}
// An ICO whose DIB entry announces w x h, its body left at the size of a 2 x 2 bitmap.
std::string inflated_ico(std::uint32_t w, std::uint32_t h) {
    std::string s = ico_dib_of(2, 2);
    put_le32_at(s, 22 + 4, w), put_le32_at(s, 22 + 8, h * 2);
    return s;
}
// A JPEG whose frame header is patched to w x h, its scan left as it was.
std::string inflated_jpeg(std::uint16_t w, std::uint16_t h) {
    std::string j = jpeg_of(64, 64);
    for (std::size_t i = 2; i + 9 < j.size(); ++i)
        if (static_cast<unsigned char>(j[i]) == 0xff &&
            (static_cast<unsigned char>(j[i + 1]) & 0xf0) == 0xc0 &&
            static_cast<unsigned char>(j[i + 1]) != 0xc4 && static_cast<unsigned char>(j[i + 1]) != 0xc8 &&
            static_cast<unsigned char>(j[i + 1]) != 0xcc) {
            put_be16_at(j, i + 5, h), put_be16_at(j, i + 7, w);
            return j;
        }
    throw std::runtime_error("no frame header");
}
std::string half(const std::string& s) {
    return s.substr(0, s.size() / 2);
}
// Two stray bytes before the quantisation tables: the JPEG reader skips them with a harmless
// warning, and reports only the first warning of a decode.
std::string with_stray_bytes(std::string j) {
    return j.insert(j.find("\xff\xdb"), std::string("\0\0", 2));
}

long proc_status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return -1;
}
bool reset_peak() {
    std::ofstream reset("/proc/self/clear_refs"); // "5" resets the peak to the current size
    reset << "5" << std::flush;
    return reset.good();
}

struct Hostile {
    const char* name;
    std::string bytes;
    const char* text; // the refusal, or its start for the texts libvips writes
    bool exact;
};

// A JPEG cut in the middle of its scan, and one whose scan reaches the end but covers far fewer
// blocks than its header announces; the same for PNG; BMP and ICO bodies shorter than their rows.
std::vector<Hostile> hostile_files() {
    return {
        {"BMP inflated", inflated_bmp(11000, 11000), "Failed to load image: BMP: truncated pixel data", true},
        {"BMP truncated", bmp_of(64, 64).substr(0, 54 + 64 * 3 * 10),
         "Failed to load image: BMP: truncated pixel data", true},
        {"BMP without pixels", bmp_of(64, 64).substr(0, 54),
         "Failed to load image: BMP: truncated pixel data", true},
        {"ICO inflated", inflated_ico(11000, 11000), "Failed to load image: ICO: truncated bitmap", true},
        {"ICO truncated", half(ico_dib_of(64, 64)), "Failed to load image: ICO: entry lies outside the file",
         true},
        {"PNG inflated", png_header_only(8000, 8000), "Failed to load image: PNG: truncated pixel data",
         true},
        {"PNG truncated", half(png_of(pattern_image(256, 256, Layout::RGBA8))),
         "Failed to load image: vipspng: ", false},
        {"JPEG inflated", inflated_jpeg(13000, 13000), "Failed to load image: JPEG: truncated pixel data",
         true},
        {"JPEG truncated", half(jpeg_of(256, 256)), "Failed to load image: VipsJpeg: ", false},
        {"JPEG a few rows short", inflated_jpeg(64, 72),
         "Failed to load image: VipsJpeg: Corrupt JPEG data: premature end of data segment", false},
        {"JPEG a few rows short behind a harmless warning", with_stray_bytes(inflated_jpeg(64, 72)),
         "Failed to load image: VipsJpeg: Corrupt JPEG data: premature end of data segment", false},
    };
}

void expect_text(const Hostile& h, const std::string& text) {
    if (h.exact) {
        EXPECT_EQ(text, h.text);
    } else {
        EXPECT_EQ(text.rfind(h.text, 0), 0u) << text;
    }
}

TEST(HostileImages, RefusedWithTheirTextInsideASmallPeak) {
    for (const Hostile& h : hostile_files()) {
        SCOPED_TRACE(h.name);
        const bool peak_reset = reset_peak();
        const long before = proc_status_kib("VmRSS:");
        auto r = decode_image(h.bytes);
        const long peak = proc_status_kib("VmHWM:");
        ASSERT_FALSE(r.ok()) << "accepted, the peak grew by " << (peak - before) << " KiB";
        expect_text(h, r.error());
        if (peak_reset) {
            EXPECT_LT(peak - before, 64 * 1024) << "the peak grew by " << (peak - before) << " KiB";
        }
    }
}

// The floors are the least any whole file of that size holds, so the most compressible whole
// files still pass them: one flat colour in PNG and in baseline and progressive JPEG. A whole
// JPEG whose only damage is a few stray bytes between segments decodes too.
TEST(HostileImages, MostCompressibleWholeFilesPass) {
    const std::string files[] = {png_of(flat_image(1600, 1600, Layout::L8, 7)),
                                 flat_jpeg_of(1600, 1600, false), flat_jpeg_of(1600, 1600, true),
                                 with_stray_bytes(flat_jpeg_of(1600, 1600, false))};
    for (const std::string& f : files) {
        auto r = decode_image_bounded(f);
        ASSERT_TRUE(r.ok()) << f.size() << " bytes: " << r.error().message;
        EXPECT_EQ(r->width, 1600u) << f.size();
        EXPECT_EQ(r->height, 1600u);
    }
}

// libvips keeps one error buffer for the whole process, and whole files decode side by side.
// Damaged and whole files decoded on many threads at once: each refusal names its own file's
// damage, never another decode's, and each whole file comes out whole, the same pixels as alone.
TEST(HostileImages, ParallelRefusalsNameTheirOwnDamage) {
    const std::vector<Hostile> files = hostile_files();
    std::vector<const Hostile*> by_libvips;
    for (const Hostile& h : files)
        if (!h.exact)
            by_libvips.push_back(&h);
    ASSERT_GE(by_libvips.size(), 3u);
    struct Whole {
        std::string bytes;
        std::string pixels;
    };
    std::vector<Whole> whole;
    for (std::string f : {png_of(pattern_image(256, 256, Layout::RGBA8)), jpeg_of(256, 256),
                          flat_jpeg_of(256, 256, true), webp_of(256, 256, true)}) {
        auto alone = decode_image(f);
        ASSERT_TRUE(alone.ok()) << alone.error();
        whole.push_back(
            {f, std::string(reinterpret_cast<const char*>(alone->pixels.get()), alone->byte_size())});
    }
    std::mutex m;
    std::vector<std::string> wrong;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if ((t + i) % 2 == 0) {
                    const Whole& w = whole[((t + i) / 2) % whole.size()];
                    auto r = decode_image(w.bytes);
                    if (!r.ok() || std::string_view(reinterpret_cast<const char*>(r->pixels.get()),
                                                    r->byte_size()) != w.pixels) {
                        std::lock_guard l(m);
                        wrong.push_back("whole file " + std::to_string(((t + i) / 2) % whole.size()) + ": " +
                                        (r.ok() ? "other pixels" : r.error()));
                    }
                    continue;
                }
                const Hostile& h = *by_libvips[((t + i) / 2) % by_libvips.size()];
                auto r = decode_image(h.bytes);
                const std::string text = r.ok() ? "accepted" : r.error();
                const bool own = text.rfind(h.text, 0) == 0 &&
                                 text.find(std::string_view(h.text).find("Jpeg") != std::string_view::npos
                                               ? "vipspng"
                                               : "Jpeg") == std::string::npos;
                if (!own) {
                    std::lock_guard l(m);
                    wrong.push_back(std::string(h.name) + ": " + text);
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, std::vector<std::string>{});
}

// A tiny PNG (found by fuzzing) whose pixel data runs past the end of the file. Decoded on
// several workers, the system's libvips reported most such decodes as whole (black pixels)
// and now and then aborted the process; one worker refuses it every time.
TEST(HostileImages, DamagedPixelDataIsRefusedEveryTime) {
    const std::string png(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x06\x00\x00\x00\x04"
        "\x10\x06\x00\x00\x00\xfd\x94\x92\x00\x00\x00\x00\x09\x70\x48\x59\x73\x00\x00\x03\xe8\x00\x00\x03"
        "\xe8\x01\xb5\x7b\x52\x6b\x00\x00\x00\xcf\x49\x44\x41\x54\x08\x09\xe4\x53\x4d\x41\x58\x56\x41\x4c"
        "\x20\x32\x35\x35\x0a\x45\x4e\x44\x48\x44\x52\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x76\x9c\x41\x5e\x21\x35\x78\xd1\x7c\x00\x00\x00\x00\x49"
        "\x45\x4e\x44\xae\x42\x60\x82",
        127);
    int accepted = 0;
    for (int i = 0; i < 200; ++i)
        if (decode_image_bounded(png).ok())
            ++accepted;
    EXPECT_EQ(accepted, 0);
}

struct HostileSaves : ::testing::Test {
    tobrel::testing::TempDir tmp;
    std::mutex m;
    std::vector<std::thread> pool; // the blocking pool: one thread per job, as many as asked
    std::unique_ptr<app::CommandDispatcher> d;
    void SetUp() override {
        storage::set_app_data_dir(tmp.path());
        ASSERT_TRUE(storage::set_current_user(std::nullopt).ok());
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        d = std::make_unique<app::CommandDispatcher>(app::CommandDispatcher::Options{
            commands, nullptr, app::Paths{tmp.path(), tmp / "logs"}, [this](std::function<void()> fn) {
                std::lock_guard l(m);
                pool.emplace_back(std::move(fn));
            }});
    }
    void TearDown() override {
        join();
        storage::set_app_data_dir({});
    }
    void join() {
        for (;;) {
            std::vector<std::thread> running;
            {
                std::lock_guard l(m);
                running.swap(pool);
            }
            if (running.empty())
                return;
            for (auto& t : running)
                t.join();
        }
    }
    // Saves every body at once and answers the replies in order.
    std::vector<app::Reply> save_all(const std::vector<std::string>& bodies) {
        std::vector<app::Reply> replies(bodies.size());
        for (std::size_t i = 0; i < bodies.size(); ++i)
            d->dispatch(
                app::Request{"save_image",
                             bodies[i],
                             false,
                             {{"x-image-id", "img-" + std::to_string(i)}, {"x-image-format", "original"}}},
                [&replies, i](app::Reply r) { replies[i] = std::move(r); });
        join();
        return replies;
    }
    std::vector<std::string> stored() const {
        std::vector<std::string> names;
        if (std::filesystem::exists(tmp / "local" / "images"))
            for (const auto& e : std::filesystem::directory_iterator(tmp / "local" / "images"))
                names.push_back(e.path().filename().string());
        return names;
    }
};

TEST_F(HostileSaves, NothingIsStored) {
    std::vector<Hostile> files = hostile_files();
    std::vector<std::string> bodies;
    for (const Hostile& h : files)
        bodies.push_back(h.bytes);
    std::vector<app::Reply> replies = save_all(bodies);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        ASSERT_FALSE(replies[i].ok) << replies[i].body;
        auto text = json::parse(replies[i].body);
        ASSERT_TRUE(text && text->is_string()) << replies[i].body;
        expect_text(files[i], text->as_string());
    }
    EXPECT_EQ(stored(), std::vector<std::string>{});
}

TEST_F(HostileSaves, SixteenParallelSavesShareOneBudget) {
    // The inflated icon: every copy refused, the whole burst far below one copy's announced size.
    const bool peak_reset = reset_peak();
    const long before = proc_status_kib("VmRSS:");
    std::vector<app::Reply> refused = save_all(std::vector<std::string>(16, inflated_ico(11000, 11000)));
    const long peak = proc_status_kib("VmHWM:");
    for (const app::Reply& r : refused)
        EXPECT_EQ(r.body, R"("Failed to load image: ICO: truncated bitmap")");
    if (peak_reset) {
        EXPECT_LT(peak - before, 1024 * 1024) << "the peak grew by " << (peak - before) << " KiB";
    }

    // Whole images: every save waits for its turn and succeeds; never more than the fixed number
    // of decodes run at once, and their pixels stay inside the shared budget.
    (void)take_decode_peak();
    std::vector<app::Reply> saved =
        save_all(std::vector<std::string>(16, png_of(pattern_image(600, 400, Layout::RGBA8))));
    const DecodeLoad load = take_decode_peak();
    for (const app::Reply& r : saved)
        EXPECT_TRUE(r.ok) << r.body;
    EXPECT_EQ(stored().size(), 32u);
    EXPECT_GE(load.running, 1);
    EXPECT_LE(load.running, MAX_CONCURRENT_DECODES);
    EXPECT_LE(load.bytes, DECODE_SHARED_BUDGET);
    EXPECT_EQ(take_decode_peak().bytes, 0u) << "every decoded image gave its share back";
}

} // namespace
} // namespace tobrel::images
