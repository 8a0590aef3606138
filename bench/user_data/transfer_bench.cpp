// Moving 1,000 boards and 10,000 images from local/ into an account's area with transfer_boards,
// against the system tools doing the same file work: by rename on one file system against mv of
// every board file and image, and by the verified copy (users/ on the shared-memory file system)
// against cp -a, diff -rq and rm -r. Then purging 100 boards among 10,000 survivors.
// Each pair runs alternately, several times; the figure is the ratio of the medians.
// TOBREL_BENCH_TRANSFER_SCALE scales the counts (1 = the full size). Arguments name the cases
// to run ("rename", "copy", "purge"); none runs all three.
#include "board_purge/board_purge.h"
#include "device_config/device_config.h"
#include "storage/data_area.h"
#include "user_data/user_data.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace ud = tobrel::user_data;

namespace {

double scale() {
    const char* s = std::getenv("TOBREL_BENCH_TRANSFER_SCALE");
    return s ? std::atof(s) : 1.0;
}

void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// local/ of `app` with `boards` boards, each naming its share of `images` images of 1 KiB.
void make_area(const fs::path& area, int boards, int images) {
    fs::remove_all(area);
    std::string list = R"({"version":"0.5.0","boards":[)";
    const int per = std::max(1, images / boards);
    for (int b = 0; b < boards; ++b) {
        const std::string id = "board" + std::to_string(b);
        list += std::string(b ? "," : "") + R"({"id":")" + id + R"(","name":"B"})";
        std::string doc = R"({"board":{"id":")" + id + R"("},"elements":[)";
        for (int i = 0; i < per; ++i) {
            const std::string name = "img" + std::to_string(b * per + i) + ".png";
            doc += std::string(i ? "," : "") + R"({"type":"image","id":"e)" + std::to_string(i) +
                   R"(","src":")" + name + "\"}";
            put(area / "images" / name, std::string(1024, char('a' + i % 26)));
        }
        put(area / "boards" / ("board-" + id + ".json"), doc + "]}");
    }
    put(area / "boards.json", list + "]}");
}

double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run(const char* cmd) {
    if (std::system(cmd) != 0)
        std::fprintf(stderr, "failed: %s\n", cmd);
}

// Alternating pairs: ours, then the tools' reference, each on a fresh tree.
void pair(const char* label, const fs::path& app, const fs::path& users, int boards, int images, int reps) {
    std::vector<double> ours, ref;
    const fs::path local = app / "local", dest = users / "U";
    for (int r = 0; r < reps; ++r) {
        make_area(local, boards, images);
        fs::remove_all(dest);
        fs::create_directories(dest);
        run("sync");
        ours.push_back(seconds([&] {
            auto s = ud::transfer_boards(local, dest, "U");
            if (!s)
                std::fprintf(stderr, "transfer failed: %s\n", s.error().c_str());
        }));
        make_area(local, boards, images);
        fs::remove_all(dest);
        fs::create_directories(dest / "boards");
        fs::create_directories(dest / "images");
        run("sync");
        const bool same_fs = users.string().rfind("/dev/shm", 0) != 0;
        const std::string l = local.string(), d = dest.string();
        const std::string cmd = same_fs ? "cd " + l + "/boards && find . -maxdepth 1 -type f -exec mv -t " +
                                              d + "/boards {} + && cd " + l +
                                              "/images && find . -maxdepth 1 -type f -exec mv -t " + d +
                                              "/images {} +"
                                        : "cp -a " + l + "/boards " + l + "/images " + d + "/ && diff -rq " +
                                              l + "/boards " + d + "/boards && diff -rq " + l + "/images " +
                                              d + "/images && rm -r " + l + "/boards " + l + "/images";
        ref.push_back(seconds([&] { run(cmd.c_str()); }));
    }
    std::printf("%-48s ours %.3f s, tools %.3f s, ratio %.2f\n", label, median(ours), median(ref),
                median(ours) / median(ref));
}

} // namespace

int main(int argc, char** argv) {
    auto wanted = [&](const char* name) {
        if (argc < 2)
            return true;
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == name)
                return true;
        return false;
    };
    const int boards = std::max(1, int(1000 * scale())), images = std::max(1, int(10000 * scale()));
    const fs::path base = fs::temp_directory_path() / ("tobrel-bench-transfer-" + std::to_string(::getpid()));
    const fs::path app = base / "app";
    fs::create_directories(app);
    tobrel::device_config::set_app_data_dir(app);
    std::printf("%d boards, %d images of 1 KiB\n", boards, images);
    if (wanted("rename"))
        pair("transfer by rename vs mv (one file system)", app, app / "users", boards, images, 5);
    if (wanted("copy") && fs::is_directory("/dev/shm")) {
        const fs::path shm = fs::path("/dev/shm") / ("tobrel-bench-transfer-" + std::to_string(::getpid()));
        pair("transfer by verified copy vs cp -a + diff -rq + rm -r", app, shm, boards, images, 5);
        fs::remove_all(shm);
    }
    // Purge: 100 boards among 10,000 survivors (scaled), the survivors' scan dominating.
    const int survivors = std::max(1, int(10000 * scale())), purged = std::max(1, int(100 * scale()));
    std::vector<double> times;
    for (int r = 0; r < 3 && wanted("purge"); ++r) {
        make_area(app / "local", survivors + purged, survivors + purged);
        std::vector<std::string> purge_ids, keep_ids;
        for (int b = 0; b < survivors + purged; ++b)
            (b < purged ? purge_ids : keep_ids).push_back("board" + std::to_string(b));
        run("sync");
        times.push_back(seconds(
            [&] { (void)tobrel::board_purge::purge_boards(app / "local", purge_ids, keep_ids, {}); }));
    }
    if (!times.empty())
        std::printf("purge %d boards among %d survivors                ours %.3f s\n", purged, survivors,
                    median(times));
    fs::remove_all(base);
    return 0;
}
