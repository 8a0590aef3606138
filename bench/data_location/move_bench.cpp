// Moving a data directory of 1,000 boards and 10,000 images (about 0.85 GB) with
// change_data_location, against the same work done by the system tools: cp -a, then sync -f of
// the target file system, then diff -rq of the two trees (copy, flush, compare by content).
// Same file system (the temporary directory) and another one (a tmpfs), pairs interleaved, and
// the peak memory of moving one 2 GB file. TOBREL_BENCH_MOVE_SCALE scales the tree (1 = the full
// size), TOBREL_BENCH_MOVE_ROUNDS sets the pairs (5), TOBREL_BENCH_MOVE_ONLY=same|other one case.
#include "data_location/data_location.h"
#include "device_config/device_config.h"
#include "paired.h"
#include "ratio.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;
namespace dl = tobrel::data_location;
namespace dc = tobrel::device_config;

namespace {

struct NullSink : tobrel::EventSink {
    void emit(std::string_view, std::string) override {}
};

double scale() {
    const char* s = std::getenv("TOBREL_BENCH_MOVE_SCALE");
    return s ? std::atof(s) : 1.0;
}

// Another file system: a tmpfs this process mounts in a mount namespace of its own (as root).
const char* OTHER_FS = "/tmp/tobrel-bench-other-fs";

fs::path base_dir(bool other_fs) {
    if (other_fs)
        return fs::path(OTHER_FS) / "move";
    const char* t = std::getenv("TMPDIR");
    return fs::path(t && *t ? t : "/tmp") / "tobrel-bench-move";
}

void write_bytes(const fs::path& p, std::size_t n, std::mt19937& rng) {
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    std::ofstream(p, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
}

// The source application folder: local/ with the board list, boards and images.
const fs::path& source_tree() {
    static const fs::path src = [] {
        const fs::path app = base_dir(false) / "app";
        fs::remove_all(app);
        const fs::path local = app / "local";
        fs::create_directories(local / "boards");
        fs::create_directories(local / "images");
        std::mt19937 rng(7);
        const int boards = std::max(1, int(1000 * scale())), images = std::max(1, int(10000 * scale()));
        std::string list = R"({"version":"0.5.0","boards":[)";
        for (int i = 0; i < boards; ++i) {
            list += (i ? "," : "") + std::string(R"({"id":"b)") + std::to_string(i) + "\"}";
            write_bytes(local / "boards" / ("board-b" + std::to_string(i) + ".json"), 20000, rng);
        }
        std::ofstream(local / "boards.json") << list << "]}";
        for (int i = 0; i < images; ++i)
            write_bytes(local / "images" / ("img-" + std::to_string(i) + ".webp"), 83000, rng);
        return app;
    }();
    return src;
}

void reset(const fs::path& target) {
    fs::remove_all(target);
    fs::create_directories(target);
    for (const char* f : {"config.json", "replaced_data.json", "migration_state.json"})
        fs::remove(source_tree() / f);
}

// One move of the tree into an emptied target.
void run_move(bool other_fs) {
    const fs::path target = base_dir(other_fs) / "target";
    dc::set_app_data_dir(source_tree());
    NullSink sink;
    auto r = dl::change_data_location(sink, target.string(), true);
    if (!r) {
        std::fprintf(stderr, "move failed: %s\n", r.error().c_str());
        std::exit(1);
    }
}

// The same work by the system tools: copy, flush the target file system, compare by content.
void run_tools(bool other_fs) {
    const fs::path target = base_dir(other_fs) / "target";
    const std::string src = (source_tree() / "local").string();
    const std::string cmd = "cp -a " + src + " " + target.string() + "/ && sync -f " + target.string() +
                            " && diff -rq " + src + " " + (target / "local").string() + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "cp/sync/diff failed\n");
        std::exit(1);
    }
}

// An emptied target and everything already on disk, so neither side pays for the other's writes.
void prepare(bool other_fs) {
    reset(base_dir(other_fs) / "target");
    ::sync();
}

int rounds() {
    const char* s = std::getenv("TOBREL_BENCH_MOVE_ROUNDS");
    return s ? std::max(1, std::atoi(s)) : 5;
}

// Move and tools alternate pair by pair (which goes first alternates too), so a burst of load
// from other work on the machine falls on both alike.
void paired(bool other_fs) {
    using namespace tobrel::bench;
    auto p = alternate_prepared(
        rounds(), [&] { prepare(other_fs); }, [&] { run_move(other_fs); }, [&] { prepare(other_fs); },
        [&] { run_tools(other_fs); });
    const auto r = p.ratios();
    std::printf(
        "move / (cp -a + sync -f + diff -rq), %s: move %.0f ms (%.0f-%.0f) | tools %.0f ms (%.0f-%.0f) | "
        "ratio %.3f (range %.3f-%.3f, %zu pairs)\n",
        other_fs ? "other file system" : "same file system", p.a_ms(), quantile(p.a, 0), quantile(p.a, 1),
        p.b_ms(), quantile(p.b, 0), quantile(p.b, 1), p.ratio(), quantile(r, 0), quantile(r, 1), r.size());
    std::fflush(stdout);
    reset(base_dir(other_fs) / "target");
}

long max_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Peak memory while moving one 2 GB file: the copy and the hashes work in 1 MiB chunks.
void BM_move_2gb_file_memory(benchmark::State& state) {
    const fs::path app = base_dir(false) / "app-big", target = base_dir(false) / "target-big";
    fs::remove_all(app);
    fs::create_directories(app / "local");
    {
        std::ofstream out(app / "local" / "big.bin", std::ios::binary);
        std::string chunk(1 << 20, 'z');
        for (int i = 0; i < int(2048 * std::min(1.0, scale() * 10)); ++i)
            out.write(chunk.data(), chunk.size());
    }
    dc::set_app_data_dir(app);
    NullSink sink;
    long before = 0, after = 0;
    for (auto _ : state) {
        fs::remove_all(target);
        fs::create_directories(target);
        fs::remove(app / "config.json");
        before = max_rss_kib();
        auto r = dl::change_data_location(sink, target.string(), true);
        if (!r)
            state.SkipWithError(r.error().c_str());
        after = max_rss_kib();
    }
    state.counters["peak_rss_growth_MiB"] = double(after - before) / 1024.0;
    fs::remove_all(app);
    fs::remove_all(target);
    dc::set_app_data_dir({});
}

BENCHMARK(BM_move_2gb_file_memory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    fs::create_directories(OTHER_FS);
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", OTHER_FS, "tmpfs", 0, "size=3g") != 0)
        std::fprintf(stderr, "no tmpfs of its own (needs root): the other-file-system cases fail\n");
    const char* only = std::getenv("TOBREL_BENCH_MOVE_ONLY"); // "same" or "other" runs one case
    std::printf("tree: %zu bytes\n", static_cast<std::size_t>(dl::dir_size(source_tree())));
    if (!only || std::string(only) == "same")
        paired(false);
    if (!only || std::string(only) == "other")
        paired(true);
    const int rc = tobrel::bench::run_with_ratios(argc, argv, {});
    fs::remove_all(base_dir(false));
    fs::remove_all(base_dir(true));
    return rc;
}
