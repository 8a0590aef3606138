// save_image of a 6000x4000 JPEG with WebP conversion and thumbnail, against the command-line
// tools doing the same reduction: `vips resize` with Lanczos3 to 2048 pixels plus `cwebp -q 85`
// (the ratio should stay at or below 1.0). Then images per second for 100 mixed files saved with
// every core busy.
#include "images/codec.h"
#include "images/store.h"
#include "ratio.h"

#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tobrel::images;

fs::path bench_dir() {
    static const fs::path d = [] {
        auto p = fs::temp_directory_path() / ("tobrel-images-bench-" + std::to_string(::getpid()));
        fs::create_directories(p / "images");
        return p;
    }();
    return d;
}

// A photo-like picture: smooth gradients with noise, so the encoders see real detail.
std::string photo(int w, int h, const char* saver, int seed) {
    VIPS_INIT("bench");
    std::vector<unsigned char> px(std::size_t(w) * h * 3);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char* p = &px[(std::size_t(y) * w + x) * 3];
            int n = int(rng() % 24);
            p[0] = (unsigned char)((x * 255 / w + n) & 255);
            p[1] = (unsigned char)((y * 255 / h + n) & 255);
            p[2] = (unsigned char)(((x + y) * 128 / (w + h) + 64 + n) & 255);
        }
    VipsImage* v = vips_image_new_from_memory(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    std::size_t len = 0;
    int rc = std::string(saver) == "jpeg"  ? vips_jpegsave_buffer(v, &buf, &len, "Q", 90, nullptr)
             : std::string(saver) == "png" ? vips_pngsave_buffer(v, &buf, &len, nullptr)
             : std::string(saver) == "gif" ? vips_gifsave_buffer(v, &buf, &len, nullptr)
                                           : vips_webpsave_buffer(v, &buf, &len, "Q", 90, nullptr);
    g_object_unref(v);
    if (rc) std::abort();
    std::string out(static_cast<char*>(buf), len);
    g_free(buf);
    return out;
}

const std::string& big_jpeg() {
    static const std::string j = photo(6000, 4000, "jpeg", 1);
    return j;
}

ImageStore store() {
    ImageStore s;
    s.images_dir = []() -> tobrel::Result<fs::path> { return bench_dir() / "images"; };
    return s;
}

void BM_save_image_webp(benchmark::State& state) {
    const auto s = store();
    for (auto _ : state) {
        auto r = save_image(SaveImageRequest{"photo", big_jpeg(), std::string("webp"), false}, s);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}

void BM_vips_resize_plus_cwebp(benchmark::State& state) {
    const fs::path in = bench_dir() / "in.jpg";
    std::ofstream(in, std::ios::binary) << big_jpeg();
    const std::string cmd = "vips resize " + in.string() + " " + (bench_dir() / "mid.ppm").string() +
                            " 0.3413333333 --kernel lanczos3 && cwebp -quiet -q 85 " + (bench_dir() / "mid.ppm").string() +
                            " -o " + (bench_dir() / "out.webp").string();
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("vips or cwebp failed");
    }
}

void BM_hundred_mixed_all_cores(benchmark::State& state) {
    static const std::vector<std::string> files = [] {
        std::vector<std::string> f;
        const char* kinds[] = {"jpeg", "jpeg", "png", "webp", "gif"};
        const int sizes[][2] = {{4000, 3000}, {1600, 1200}, {2400, 1600}, {800, 600}, {3000, 2000}};
        for (int i = 0; i < 100; ++i) f.push_back(photo(sizes[i % 5][0], sizes[i % 5][1], kinds[(i / 5) % 5], i));
        return f;
    }();
    const auto s = store();
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (auto _ : state) {
        std::atomic<std::size_t> next{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < workers; ++t)
            pool.emplace_back([&] {
                for (std::size_t i; (i = next++) < files.size();) {
                    auto r = save_image(SaveImageRequest{"m" + std::to_string(i), files[i], std::string(i % 2 ? "webp" : "original"), false}, s);
                    if (!r) ++failures;
                }
            });
        for (auto& t : pool) t.join();
        if (failures) state.SkipWithError("a save failed");
    }
    state.counters["images_per_second"] =
        benchmark::Counter(double(files.size()) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["workers"] = workers;
}

BENCHMARK(BM_save_image_webp)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_vips_resize_plus_cwebp)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_hundred_mixed_all_cores)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    int rc = tobrel::bench::run_with_ratios(
        argc, argv,
        {{"save_image (webp + thumbnail) / vips resize + cwebp -q 85", "BM_save_image_webp/min_time:3.000/real_time",
          "BM_vips_resize_plus_cwebp/min_time:3.000/real_time"}});
    std::filesystem::remove_all(bench_dir());
    return rc;
}
