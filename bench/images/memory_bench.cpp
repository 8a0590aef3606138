// Memory kept per imported picture: a batch of `save_image` calls of one 4096x4096 picture, run on
// the application's blocking pool four at a time (as the page sends them), in a fresh process.
// Prints the resident size before the first save, at the batch's peak, right after the batch and
// after an idle spell, for a PNG and a JPEG source, each in a process of its own.
// Arguments: [saves per batch, default 60] [idle seconds, default 10].
#include "core/allocator.h"
#include "core/runtime.h"
#include "images/store.h"

#include <vips/vips.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tobrel::images;

// VmRSS or VmHWM of this process in MiB.
double status_mib(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field, 0) == 0)
            return std::strtod(line.c_str() + std::string(field).size(), nullptr) / 1024.0;
    return 0;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string photo(int side, const char* saver) {
    std::vector<unsigned char> px(std::size_t(side) * side * 3);
    std::mt19937 rng(11);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            unsigned char* p = &px[(std::size_t(y) * side + x) * 3];
            const int n = int(rng() % 24);
            p[0] = static_cast<unsigned char>((x * 255 / side + n) & 255);
            p[1] = static_cast<unsigned char>((y * 255 / side + n) & 255);
            p[2] = static_cast<unsigned char>(((x + y) * 128 / (2 * side) + 64 + n) & 255);
        }
    VipsImage* v = vips_image_new_from_memory(px.data(), px.size(), side, side, 3, VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    std::size_t len = 0;
    const int rc = std::string(saver) == "png" ? vips_pngsave_buffer(v, &buf, &len, "compression", 1, nullptr)
                                               : vips_jpegsave_buffer(v, &buf, &len, "Q", 90, nullptr);
    g_object_unref(v);
    if (rc)
        std::abort();
    std::string out(static_cast<char*>(buf), len);
    g_free(buf);
    return out;
}

// One batch in this process; prints one table row.
int run_batch(const char* saver, int saves, int idle_seconds) {
    if (VIPS_INIT("memory-bench") != 0)
        return 1;
    const std::string bytes = photo(4096, saver);
    const fs::path dir = fs::temp_directory_path() / ("tobrel-memory-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ImageStore store;
    store.images_dir = [dir]() -> tobrel::Result<fs::path> { return dir; };
    const double before = status_mib("VmRSS:");
    reset_peak();

    std::mutex m;
    std::condition_variable cv;
    int started = 0, finished = 0, failed = 0;
    constexpr int AT_ONCE = 4;
    for (;;) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return started - finished < AT_ONCE; });
        if (started == saves)
            break;
        const int i = started++;
        lock.unlock();
        tobrel::runtime::spawn_blocking([&, i] {
            const auto r = save_image(
                SaveImageRequest{"p" + std::to_string(i), bytes, std::string("original"), false}, store);
            std::lock_guard done(m);
            failed += !r;
            ++finished;
            cv.notify_all();
        });
    }
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return finished == saves; });
    }
    const double peak = status_mib("VmHWM:");
    const double after = status_mib("VmRSS:");
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double idle = status_mib("VmRSS:");
    std::printf("| %s, %d saves | %.0f MiB | %.0f MiB | %.0f MiB | %.0f MiB | %.2f |%s\n", saver, saves,
                before, peak, after, idle, idle / before, failed ? " (some saves failed)" : "");
    std::fflush(stdout);
    fs::remove_all(dir);
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    const int saves = argc > 1 ? std::atoi(argv[1]) : 60;
    const int idle = argc > 2 ? std::atoi(argv[2]) : 10;
    // As the application starts (TOBREL_BENCH_UNBOUNDED=1 leaves the allocator as it comes, for
    // the figure without the bound).
    if (!std::getenv("TOBREL_BENCH_UNBOUNDED"))
        tobrel::allocator::bound_arenas();
    std::printf("| 4096x4096 source | before | peak | right after | after %d s idle | idle / before |\n"
                "|---|---|---|---|---|---|\n",
                idle);
    std::fflush(stdout);
    int rc = 0;
    for (const char* saver : {"png", "jpeg"}) {
        const pid_t child = ::fork();
        if (child == 0)
            std::_Exit(run_batch(saver, saves, idle));
        int status = 0;
        ::waitpid(child, &status, 0);
        rc |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    return rc;
}
