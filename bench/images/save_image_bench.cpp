// save_image of photo-like JPEGs stored as WebP with their thumbnail, against the command-line
// tools doing the same work: `vips resize` (Lanczos3) to the stored size and `cwebp -q 85`, then
// the same two steps from the stored picture to the 384-pixel thumbnail. Sizes 6000x4000 and
// 800x600 (the latter fits the 2048 box, so only its thumbnail is resized), paired and
// alternated in one run. The outputs are compared (dimensions, bytes) and each side's peak
// resident memory is taken from a fresh process doing one save. Then images per second for 100
// mixed files saved with every core busy.
#include "images/codec.h"
#include "images/store.h"
#include "paired.h"

#include <vips/vips.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tobrel::images;
using tobrel::bench::alternate;
using tobrel::bench::print_pair;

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
    if (rc)
        std::abort();
    std::string out(static_cast<char*>(buf), len);
    g_free(buf);
    return out;
}

std::string read_all(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

ImageStore store_in(const fs::path& images) {
    ImageStore s;
    s.images_dir = [images]() -> tobrel::Result<fs::path> { return images; };
    return s;
}

Size webp_size(const fs::path& p) {
    VipsImage* v = vips_image_new_from_file(p.c_str(), nullptr);
    if (!v)
        return {};
    Size s{std::uint32_t(vips_image_get_width(v)), std::uint32_t(vips_image_get_height(v))};
    g_object_unref(v);
    return s;
}

// The tools' pipeline for one input: stored picture, then its thumbnail from it.
std::string cli_pipeline(const fs::path& in, int w, int h, const fs::path& out_dir) {
    const Size stored = fit_size(std::uint32_t(w), std::uint32_t(h), STORED_BOX);
    const Size thumb = fit_size(stored.width, stored.height, THUMBNAIL_BOX);
    const fs::path mid = out_dir / "mid.ppm", tppm = out_dir / "thumb.ppm";
    std::ostringstream c;
    c.precision(17);
    if (stored.width != std::uint32_t(w))
        c << "vips resize " << in << " " << mid << " " << double(stored.width) / w << " --vscale "
          << double(stored.height) / h << " --kernel lanczos3 && ";
    else
        c << "vips copy " << in << " " << mid << " && ";
    c << "cwebp -quiet -q 85 " << mid << " -o " << (out_dir / "out.webp") << " && vips resize " << mid << " "
      << tppm << " " << double(thumb.width) / stored.width << " --vscale "
      << double(thumb.height) / stored.height << " --kernel lanczos3 && cwebp -quiet -q 85 " << tppm << " -o "
      << (out_dir / "thumb.webp");
    return c.str();
}

// Peak resident memory of a fresh process running `argv` (kilobytes).
long peak_rss_kb(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ru.ru_maxrss : -1;
}

void compare_case(const char* self, const char* label, int w, int h, int rounds) {
    const fs::path dir = bench_dir() / label;
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "cli");
    const std::string jpeg = photo(w, h, "jpeg", 1);
    const fs::path in = dir / "in.jpg";
    std::ofstream(in, std::ios::binary) << jpeg;
    const auto store = store_in(dir / "ours");
    auto ours = [&] {
        auto r = save_image(SaveImageRequest{"photo", jpeg, std::string("webp"), false}, store);
        if (!r)
            std::fprintf(stderr, "save_image failed: %s\n", r.error().c_str());
    };
    const std::string cmd = cli_pipeline(in, w, h, dir / "cli");
    auto tools = [&] {
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "vips or cwebp failed\n");
    };
    const auto timed = alternate(rounds, ours, tools);
    print_pair(std::string("save_image ") + label + " / vips + cwebp", "ours", "tools", timed);
    // The tools start four processes; their bare start-up (version queries) is given apart, and
    // the ratio against the pipeline without it, as the tools' share of real work.
    const std::string starts =
        "vips --version >/dev/null && cwebp -version >/dev/null && vips --version >/dev/null && "
        "cwebp -version >/dev/null";
    std::vector<double> start_ms;
    for (int i = 0; i < 5; ++i)
        start_ms.push_back(tobrel::bench::time_ms([&] { (void)std::system(starts.c_str()); }));
    const double start = tobrel::bench::median(start_ms);
    std::printf("  tools' process start-up %.0f ms; ours / (tools - start-up) %.3f\n", start,
                timed.a_ms() / std::max(1.0, timed.b_ms() - start));

    const Size s_ours = webp_size(dir / "ours" / "photo.webp"), s_cli = webp_size(dir / "cli" / "out.webp");
    const Size t_ours = webp_size(dir / "ours" / "photo_thumb.webp"),
               t_cli = webp_size(dir / "cli" / "thumb.webp");
    std::printf(
        "  outputs: stored %ux%u (tools %ux%u), thumbnail %ux%u (tools %ux%u): %s; bytes stored %.2f, "
        "thumbnail %.2f of the tools'\n",
        s_ours.width, s_ours.height, s_cli.width, s_cli.height, t_ours.width, t_ours.height, t_cli.width,
        t_cli.height, s_ours == s_cli && t_ours == t_cli ? "dimensions match" : "DIMENSIONS DIFFER",
        double(fs::file_size(dir / "ours" / "photo.webp")) / double(fs::file_size(dir / "cli" / "out.webp")),
        double(fs::file_size(dir / "ours" / "photo_thumb.webp")) /
            double(fs::file_size(dir / "cli" / "thumb.webp")));
    const long rss_ours = peak_rss_kb({self, "--save-one", in.string(), (dir / "ours").string()});
    const long rss_cli = peak_rss_kb({"/bin/sh", "-c", cmd});
    std::printf(
        "  peak resident memory: ours %.1f MB, tools %.1f MB (largest process of the pipeline), ratio %.2f\n",
        double(rss_ours) / 1024, double(rss_cli) / 1024, double(rss_ours) / double(rss_cli));
}

// Saves every file, `workers` at a time, each under the request `request(i)` names (its bytes
// filled in here); the milliseconds it took. The first failure is printed.
template <typename Request>
double save_all(const std::vector<std::string>& files, const ImageStore& s, unsigned workers,
                const Request& request) {
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    const double t0 = tobrel::bench::now_ms();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < workers; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < files.size();) {
                SaveImageRequest r = request(i);
                r.bytes = files[i];
                auto saved = save_image(r, s);
                if (!saved && failures++ == 0)
                    std::fprintf(stderr, "a save failed: %s\n", saved.error().c_str());
            }
        });
    for (auto& t : pool)
        t.join();
    return tobrel::bench::now_ms() - t0;
}

void hundred_mixed() {
    std::vector<std::string> files;
    const char* kinds[] = {"jpeg", "jpeg", "png", "webp", "gif"};
    const int sizes[][2] = {{4000, 3000}, {1600, 1200}, {2400, 1600}, {800, 600}, {3000, 2000}};
    for (int i = 0; i < 100; ++i)
        files.push_back(photo(sizes[i % 5][0], sizes[i % 5][1], kinds[(i / 5) % 5], i));
    const auto s = store_in(bench_dir() / "images");
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    std::vector<double> rates;
    for (int round = 0; round < 3; ++round) {
        const double ms = save_all(files, s, workers, [](std::size_t i) {
            return SaveImageRequest{"m" + std::to_string(i), "", std::string(i % 2 ? "webp" : "original"),
                                    false};
        });
        rates.push_back(double(files.size()) * 1000.0 / ms);
    }
    std::printf("100 mixed files, %u workers: %.1f images/s (median of 3)\n", workers,
                tobrel::bench::median(rates));
}

// The back end's side of a drop: 50 small PNGs saved four at once (as the page sends them) against
// the same saves one after another, in one run.
void drop_of_fifty() {
    std::vector<std::string> files;
    for (int i = 0; i < 50; ++i)
        files.push_back(photo(320, 240, "png", i));
    fs::create_directories(bench_dir() / "drop");
    const auto s = store_in(bench_dir() / "drop");
    auto run = [&](unsigned workers, int round) {
        return save_all(files, s, workers, [round](std::size_t i) {
            return SaveImageRequest{"d" + std::to_string(round * 100 + int(i)), "", std::string("original"),
                                    false};
        });
    };
    std::vector<double> serial, four;
    for (int round = 0; round < 7; ++round) {
        serial.push_back(run(1, 2 * round));
        four.push_back(run(4, 2 * round + 1));
    }
    const double a = tobrel::bench::median(serial), b = tobrel::bench::median(four);
    std::printf("50 PNGs 320x240: one after another %.0f ms, four at once %.0f ms (medians of 7, "
                "interleaved): %.2f times as fast\n",
                a, b, a / b);
}

} // namespace

int main(int argc, char** argv) {
    VIPS_INIT("bench");
    if (argc == 4 && std::string(argv[1]) == "--save-one") {
        auto r = save_image(SaveImageRequest{"photo", read_all(argv[2]), std::string("webp"), false},
                            store_in(argv[3]));
        return r ? 0 : 1;
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    // With a case name as argument (6000x4000, 800x600, mixed, drop), only that case runs.
    const std::string only = argc == 2 ? argv[1] : "";
    if (only.empty() || only == "6000x4000")
        compare_case(self.c_str(), "6000x4000", 6000, 4000, 9);
    if (only.empty() || only == "800x600")
        compare_case(self.c_str(), "800x600", 800, 600, 21);
    if (only.empty() || only == "mixed")
        hundred_mixed();
    if (only.empty() || only == "drop")
        drop_of_fifty();
    std::filesystem::remove_all(bench_dir());
    return 0;
}
