// save_image of photo-like JPEGs stored as WebP with their thumbnail, against the command-line
// tools doing the same work: `vips resize` (Lanczos3) to the stored size and `cwebp -q 85`, then
// the same two steps from the stored picture to the 384-pixel thumbnail. Sizes 6000x4000 and
// 800x600 (the latter fits the 2048 box, so only its thumbnail is resized), paired and
// alternated in one run. The outputs are compared (dimensions, bytes) and each side's peak
// resident memory is taken from a fresh process doing one save. Then images per second for 100
// mixed files saved with every core busy.
#include "core/allocator.h"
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

double load_average() {
    double l[1] = {0};
    return getloadavg(l, 1) == 1 ? l[0] : -1;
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

// The same pipeline with `vips thumbnail`, which shrinks a JPEG while it decodes as save_image
// does: the fair reference for our time (`vips resize` decodes the whole picture first).
std::string cli_thumbnail_pipeline(const fs::path& in, const fs::path& out_dir) {
    const fs::path mid = out_dir / "mid-t.ppm", tppm = out_dir / "thumb-t.ppm";
    std::ostringstream c;
    c << "vips thumbnail " << in << " " << mid << " " << STORED_BOX << " --height " << STORED_BOX
      << " --size down && cwebp -quiet -q 85 " << mid << " -o " << (out_dir / "out-t.webp")
      << " && vips thumbnail " << mid << " " << tppm << " " << THUMBNAIL_BOX << " --height " << THUMBNAIL_BOX
      << " --size down && cwebp -quiet -q 85 " << tppm << " -o " << (out_dir / "thumb-t.webp");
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

    const std::string shrinking = cli_thumbnail_pipeline(in, dir / "cli");
    const auto fair = alternate(rounds, ours, [&] {
        if (std::system(shrinking.c_str()) != 0)
            std::fprintf(stderr, "vips thumbnail or cwebp failed\n");
    });
    print_pair(std::string("save_image ") + label + " / vips thumbnail + cwebp", "ours", "tools", fair);
    std::printf("  ours / (tools shrinking on load - start-up) %.3f; load average %.1f\n",
                fair.a_ms() / std::max(1.0, fair.b_ms() - start), load_average());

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

// Camera photos: 4000x3000 JPEGs with a camera's EXIF block (written by exiftool), as a drop of
// real photos brings them. Made once per run in the bench folder.
std::vector<fs::path> camera_photos(int n) {
    const fs::path dir = bench_dir() / "photos";
    fs::create_directories(dir);
    std::vector<fs::path> paths;
    for (int i = 0; i < n; ++i) {
        paths.push_back(dir / ("IMG_" + std::to_string(1000 + i) + ".jpg"));
        std::ofstream(paths.back(), std::ios::binary) << photo(4000, 3000, "jpeg", 100 + i);
    }
    std::string cmd = "exiftool -q -overwrite_original -Make=Canon '-Model=Canon EOS 80D' "
                      "'-DateTimeOriginal=2026:06:01 10:00:00' -ExposureTime=1/250 -FNumber=5.6 -ISO=200 "
                      "-FocalLength=35 -Orientation#=1 -Software=Firmware";
    for (const auto& p : paths)
        cmd += " " + p.string();
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "exiftool failed (is libimage-exiftool-perl installed?); photos have no EXIF\n");
    return paths;
}

// Saves files first, first + step, ... one after another, each as the page stores a drop ("original").
int save_list(const std::vector<std::string>& args) {
    const fs::path out = args[0];
    const std::size_t first = std::stoul(args[1]), step = std::stoul(args[2]);
    const auto s = store_in(out);
    int failed = 0;
    for (std::size_t i = first; i + 3 < args.size(); i += step) {
        auto r = save_image(
            SaveImageRequest{"p" + std::to_string(i), read_all(args[3 + i]), std::string("original"), false},
            s);
        failed += r ? 0 : 1;
    }
    return failed ? 1 : 0;
}

// A drop of 50 camera photos on the back end: the same save_image calls four at once in one
// process (as the application runs them), against four separate processes each doing a quarter
// (the fair reference: no state shared), and one after another; rounds interleaved.
void photo_drop(const char* self, int rounds) {
    const auto paths = camera_photos(50);
    std::vector<std::string> files;
    for (const auto& p : paths)
        files.push_back(read_all(p));
    const fs::path out = bench_dir() / "photo-drop";
    fs::create_directories(out);
    const auto s = store_in(out);
    int round = 0;
    auto in_process = [&](unsigned workers) {
        const int r = round++;
        return save_all(files, s, workers, [r](std::size_t i) {
            return SaveImageRequest{"q" + std::to_string(r * 100 + int(i)), "", std::string("original"),
                                    false};
        });
    };
    auto processes = [&] {
        const double t0 = tobrel::bench::now_ms();
        std::vector<pid_t> kids;
        for (int k = 0; k < 4; ++k) {
            std::vector<std::string> args{self, "--save-list", out.string(), std::to_string(k), "4"};
            for (const auto& p : paths)
                args.push_back(p.string());
            const pid_t pid = fork();
            if (pid == 0) {
                std::vector<char*> argv;
                for (auto& a : args)
                    argv.push_back(a.data());
                argv.push_back(nullptr);
                execv(argv[0], argv.data());
                _exit(127);
            }
            kids.push_back(pid);
        }
        for (pid_t k : kids) {
            int status = 0;
            waitpid(k, &status, 0);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                std::fprintf(stderr, "a save process failed\n");
        }
        return tobrel::bench::now_ms() - t0;
    };
    std::vector<double> four, apart, serial, ratio, serial_ratio;
    for (int r = 0; r < rounds; ++r) {
        double a, b, c;
        if (r % 2 == 0) {
            a = in_process(4), b = processes(), c = in_process(1);
        } else {
            c = in_process(1), b = processes(), a = in_process(4);
        }
        four.push_back(a), apart.push_back(b), serial.push_back(c);
        ratio.push_back(a / b), serial_ratio.push_back(c / b);
        std::printf("  round %d: four at once in one process %.0f ms, four processes %.0f ms, one after "
                    "another %.0f ms\n",
                    r + 1, a, b, c);
        std::fflush(stdout);
    }
    std::printf("50 camera photos 4000x3000 stored as PNG: four at once in one process / four processes "
                "%.2f (%.2f-%.2f); one after another / four processes %.2f (%.2f-%.2f); medians %.0f, %.0f, "
                "%.0f ms; %d rounds, load average %.1f\n",
                tobrel::bench::median(ratio), *std::min_element(ratio.begin(), ratio.end()),
                *std::max_element(ratio.begin(), ratio.end()), tobrel::bench::median(serial_ratio),
                *std::min_element(serial_ratio.begin(), serial_ratio.end()),
                *std::max_element(serial_ratio.begin(), serial_ratio.end()), tobrel::bench::median(four),
                tobrel::bench::median(apart), tobrel::bench::median(serial), rounds, load_average());
    std::size_t stored = 0;
    for (int i = 0; i < 50; ++i)
        stored += fs::file_size(out / ("p" + std::to_string(i) + ".png"));
    std::printf("  stored PNG per photo %.2f MB (photo JPEG %.2f MB)\n", double(stored) / 50 / 1048576.0,
                double(fs::file_size(paths[0])) / 1048576.0);
}

// The stored picture's deflate: the 2048-box PNG of a camera photo encoded at each zlib level
// with the row filters libvips offers, time (median of 5) and size against the default's.
void png_levels() {
    const std::string jpeg = photo(4000, 3000, "jpeg", 7);
    auto fitted = decode_fitted(jpeg, STORED_BOX);
    if (!fitted)
        std::abort();
    const DecodedImage& img = fitted->image;
    VipsImage* v = vips_image_new_from_memory(img.pixels.get(), std::size_t(img.width) * img.height * 3,
                                              int(img.width), int(img.height), 3, VIPS_FORMAT_UCHAR);
    auto encode = [&](int level, int filter) {
        void* buf = nullptr;
        std::size_t len = 0;
        if (vips_pngsave_buffer(v, &buf, &len, "compression", level, "filter", filter, nullptr))
            std::abort();
        g_free(buf);
        return len;
    };
    struct Filter {
        const char* name;
        int flags;
    };
    const Filter filters[] = {{"none", VIPS_FOREIGN_PNG_FILTER_NONE},
                              {"sub", VIPS_FOREIGN_PNG_FILTER_SUB},
                              {"all", VIPS_FOREIGN_PNG_FILTER_ALL}};
    const std::size_t base = encode(6, VIPS_FOREIGN_PNG_FILTER_ALL);
    std::printf("PNG of the %ux%u stored picture, zlib level x row filter: ms (median of 5), size / level 6 "
                "all filters (%.2f MB); load average %.1f\n",
                img.width, img.height, double(base) / 1048576.0, load_average());
    for (const Filter& f : filters)
        for (int level : {0, 1, 2, 3, 6, 9}) {
            std::vector<double> ms;
            std::size_t len = 0;
            for (int i = 0; i < 5; ++i)
                ms.push_back(tobrel::bench::time_ms([&] { len = encode(level, f.flags); }));
            std::printf("  level %d, filter %-4s: %6.0f ms (%.0f-%.0f), size %.3f\n", level, f.name,
                        tobrel::bench::median(ms), *std::min_element(ms.begin(), ms.end()),
                        *std::max_element(ms.begin(), ms.end()), double(len) / double(base));
            std::fflush(stdout);
        }
    g_object_unref(v);
}

} // namespace

int main(int argc, char** argv) {
    // As the application starts: a bounded set of malloc arenas, before any thread.
    tobrel::allocator::bound_arenas();
    VIPS_INIT("bench");
    if (argc == 4 && std::string(argv[1]) == "--save-one") {
        auto r = save_image(SaveImageRequest{"photo", read_all(argv[2]), std::string("webp"), false},
                            store_in(argv[3]));
        return r ? 0 : 1;
    }
    if (argc == 4 && std::string(argv[1]) == "--make-photos") {
        // For the drop in the real window: the camera photos, moved into the folder named.
        for (const auto& p : camera_photos(std::stoi(argv[3])))
            fs::rename(p, fs::path(argv[2]) / p.filename());
        fs::remove_all(bench_dir());
        return 0;
    }
    if (argc >= 5 && std::string(argv[1]) == "--save-list")
        return save_list(std::vector<std::string>(argv + 2, argv + argc));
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
    if (only.empty() || only == "png-levels")
        png_levels();
    if (only.empty() || only == "photos")
        photo_drop(self.c_str(), 5);
    std::filesystem::remove_all(bench_dir());
    return 0;
}
