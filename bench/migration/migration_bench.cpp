// Start-up migrations and export writes:
// - the data-version migration of a version-less list of 10,000 and 100,000 boards (backup,
//   four steps, pretty write), against its floor: the same list read, parsed, pretty-written and
//   replaced with atomic_write, no steps; time and peak heap per byte of the list;
// - the old layout's move of 10,000 images into local/ (the start-up delay it causes): by rename
//   on one file system against mv of the folders' entries, and by the verified copy (local/ on
//   the shared-memory file system) against cp -a and rm -r;
// - save_export_file of 200 MB against atomic_write of the same bytes (goal: ratio ≤ 1.1).
// TOBREL_BENCH_MIGRATION_SCALE scales the counts (1 = the full size).
#include "board_purge/board_purge.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "device_config/device_config.h"
#include "export/export_files.h"
#include "heap.h"
#include "migration/migration.h"
#include "paired.h"
#include "user_data/user_data.h"
#include "json/text_reader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
namespace bench = tobrel::bench;

namespace {

// The factor is read with atof, so text that is not a number gives 0 and the generated counts drop
// to zero. With 0.5 the runs use 5,000 and 50,000 boards, 5,000 images and a 100 MB export.
double scale() {
    const char* s = std::getenv("TOBREL_BENCH_MIGRATION_SCALE");
    return s ? std::atof(s) : 1.0;
}

// The stream is a temporary, destroyed at the end of its statement, so the bytes are flushed and
// the file closed before put returns. An existing file is truncated, and a failed write is not
// reported.
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Discards log lines, so writing them out does not enter the measured times.
struct Quiet : tobrel::log::Output {
    std::string write_line(std::string_view) override { return {}; }
};

// The text has no "version" key, which is what makes the list version-less. Parent ids repeat
// every 40 boards: boards 0 and 40 both get folder-0.
std::string versionless_list(int boards) {
    std::string list = R"({"boards":[)";
    for (int i = 0; i < boards; ++i)
        list +=
            std::string(i ? "," : "") + R"({"id":"board-)" + std::to_string(i) +
            R"(-3f9a1c2e","name":"Board )" + std::to_string(i) +
            R"(","createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z","parentId":"folder-)" +
            std::to_string(i % 40) + R"("})";
    return list + "]}";
}

void data_version(const fs::path& root, int boards) {
    const fs::path app = root / "app";
    fs::remove_all(app);
    tobrel::device_config::set_app_data_dir(app);
    const fs::path file = app / "local" / "boards.json";
    const std::string list = versionless_list(boards);
    // Removing the whole of local/ also clears what the previous run left there, so each run
    // starts from the same version-less list and not from an already migrated one.
    auto reset = [&] {
        fs::remove_all(app / "local");
        put(file, list);
    };
    // The reset is timed on both sides, which pulls the ratio towards 1. If it took 20 ms beside
    // 60 ms of migration and 40 ms of reference work, the ratio would be 80/60 = 1.33 and not 1.5.
    const auto p = bench::alternate(
        5,
        [&] {
            reset();
            tobrel::migration::run_data_migration();
        },
        [&] {
            reset();
            auto doc = tobrel::json::parse(slurp(file));
            (void)tobrel::atomic_write(file, tobrel::board_purge::to_pretty_json(*doc));
        });
    bench::print_pair("migration " + std::to_string(boards) + " boards (incl. reset)", "migrate",
                      "parse+write", p);
    // Done outside peak_heap_of, so that rewriting the list does not count towards the migration's
    // peak.
    reset();
    const long long peak = bench::peak_heap_of([] { tobrel::migration::run_data_migration(); });
    std::printf("  list %.1f MB; peak heap %.1f MB = %.2f x the list\n", list.size() / 1e6, peak / 1e6,
                double(peak) / double(list.size()));
}

// Builds the layout with boards.json and images/ directly under app. Wiping app first removes the
// results of the previous round, including local/ when that lies inside app. At 2,048 bytes an
// image, 10,000 images come to about 20.5 MB.
void old_layout(const fs::path& app, int images) {
    fs::remove_all(app);
    put(app / "boards.json", R"({"version":"0.5.0","boards":[]})");
    for (int i = 0; i < images; ++i)
        put(app / "images" / ("img" + std::to_string(i) + ".webp"), std::string(2048, 'i'));
}

// A command that fails is reported on stderr and the benchmark goes on. The string is parsed by
// the shell and the callers put paths in unquoted, so those paths must contain no spaces or shell
// characters.
void run(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

void legacy(const fs::path& root, const fs::path& other_fs, int images) {
    const fs::path app = root / "legacy";
    tobrel::device_config::set_app_data_dir(app);
    // The rename case comes first, so it runs before the copy case sets a custom data directory.
    for (bool across : {false, true}) {
        const fs::path base = across ? other_fs : app;
        const fs::path local = base / "local";
        const auto p = bench::alternate(
            3,
            [&] {
                old_layout(app, images);
                // Needed for the copy case, where local/ lies outside app and old_layout does not
                // clear it. In the rename case it is already gone with app.
                fs::remove_all(local);
                if (across) {
                    fs::create_directories(other_fs);
                    (void)tobrel::device_config::set_custom_data_directory(other_fs.string());
                }
                (void)tobrel::user_data::run_legacy_migration();
            },
            [&] {
                // The reference builds the same old layout inside its timed run, so the setup cost
                // falls on both sides alike.
                old_layout(app, images);
                fs::remove_all(local);
                // The target folder has to exist beforehand, because mv -t takes an existing
                // directory.
                fs::create_directories(local / "images");
                const std::string from = app.string() + "/images", to = local.string() + "/images";
                // The parts are joined with && so that the source folder is removed after a
                // successful copy and not otherwise. "/." copies the folder's entries instead of
                // nesting the folder itself. In the rename branch, find passes many names to each
                // mv, which avoids both one process per image and an overlong argument list, and
                // rmdir succeeds only once the folder is empty.
                if (across)
                    run("cp -a " + from + "/. " + to + "/ && rm -r " + from + " && mv " + app.string() +
                        "/boards.json " + local.string() + "/");
                else
                    run("find " + from + " -mindepth 1 -maxdepth 1 -exec mv -t " + to + " {} + && rmdir " +
                        from + " && mv " + app.string() + "/boards.json " + local.string() + "/");
            });
        bench::print_pair(std::string("old layout, ") + std::to_string(images) + " images " +
                              (across ? "by copy (incl. setup)" : "by rename (incl. setup)"),
                          "ours", across ? "cp+rm" : "mv", p);
        fs::remove_all(other_fs);
        fs::remove_all(app);
    }
}

void export_write(const fs::path& root, std::size_t bytes) {
    std::string body(bytes, '\0');
    // Puts a marker at the start of each 4,096-byte block and leaves the rest zero. The marker
    // wraps after 256 blocks, so block 256 gets 0 again.
    for (std::size_t i = 0; i < body.size(); i += 4096)
        body[i] = char(i / 4096);
    tobrel::export_files::ExportAuthorizations issued;
    const fs::path out = root / "export.pdf", ref = root / "reference.pdf";
    // Encoded once, ahead of the timed runs. The string must outlive them, since the request holds
    // a pointer to it.
    const std::string header = [&] {
        // The header's base64 of the path, as the page sends it.
        static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::string s = out.string();
        std::string o;
        std::size_t i = 0;
        for (; i + 2 < s.size(); i += 3) {
            // Three bytes form one 24-bit number, cut into four 6-bit digits from the top. "/tm"
            // is 0x2F746D, which gives 11, 55, 17, 45 and so "L3Rt". The unsigned char casts keep
            // a byte above 127 from sign-extending over its neighbours.
            const unsigned n =
                (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
            for (int sh : {18, 12, 6, 0})
                o += A[(n >> sh) & 63];
        }
        // One byte left over fills two digits and takes "==", two bytes fill three digits and take
        // "=". A length divisible by 3 enters neither branch.
        if (i + 1 == s.size()) {
            const unsigned n = (unsigned char)s[i] << 16;
            o += A[(n >> 18) & 63], o += A[(n >> 12) & 63], o += "==";
        } else if (i + 2 == s.size()) {
            const unsigned n = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
            o += A[(n >> 18) & 63], o += A[(n >> 12) & 63], o += A[(n >> 6) & 63], o += '=';
        }
        return o;
    }();
    const auto p = bench::alternate(
        7,
        [&] {
            // The path is issued ahead of each save, inside the timed run, so the cost of issuing
            // counts as part of the save.
            issued.issue(out);
            auto r = tobrel::export_files::save_export_file(issued, {&header, false, body});
            if (!r)
                std::fprintf(stderr, "save_export_file: %s\n", r.error().c_str());
        },
        [&] { (void)tobrel::atomic_write(ref, body); });
    bench::print_pair("save_export_file " + std::to_string(bytes / 1000000) + " MB", "save", "atomic_write",
                      p);
}

} // namespace

int main() {
    // Set before anything is measured, so that the migrations already log to Quiet.
    tobrel::log::set_outputs({std::make_shared<Quiet>()});
    char tmpl[] = "/tmp/tobrel-bench-migration-XXXXXX";
    const fs::path root = ::mkdtemp(tmpl);
    const fs::path shm = fs::path("/dev/shm") / ("tobrel-bench-migration-" + std::to_string(::getpid()));
    const double s = scale();
    data_version(root, int(10000 * s));
    data_version(root, int(100000 * s));
    // Without the shared-memory file system there is no second file system to copy to, and both
    // old-layout cases are skipped, the rename one included.
    if (fs::is_directory("/dev/shm"))
        legacy(root, shm, int(10000 * s));
    export_write(root, std::size_t(200e6 * s));
    fs::remove_all(root);
    fs::remove_all(shm);
}
