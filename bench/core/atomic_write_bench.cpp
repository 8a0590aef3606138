// atomic_write of a 4 MiB buffer against the same write + fsync + rename written inline: the
// helper should add no copies, so the ratio should be close to 1.0.
#include "core/atomic_write.h"
#include "ratio.h"

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Filled on the first call and shared by both benchmarks, so each writes the same 4 * 1,048,576 =
// 4,194,304 bytes.
const std::string& payload() {
    static const std::string p(4 << 20, 'x');
    return p;
}
// The process id in the name keeps concurrent runs out of each other's files; the directory is
// created on the first call only.
std::filesystem::path bench_dir() {
    static const auto d = [] {
        auto p = std::filesystem::temp_directory_path() / ("tobrel-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    return d;
}

void BM_atomic_write(benchmark::State& state) {
    const auto target = bench_dir() / "a.json";
    for (auto _ : state) {
        auto r = tobrel::atomic_write(target, std::string_view(payload()));
        if (!r.ok())
            state.SkipWithError(r.error().c_str());
    }
}

void BM_inline_write_fsync_rename(benchmark::State& state) {
    const auto target = bench_dir() / "b.json";
    // Kept beside the target because rename cannot cross file systems.
    const auto tmp = bench_dir() / "b.tmp";
    for (auto _ : state) {
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        const char* p = payload().data();
        std::size_t left = payload().size();
        // write may take fewer bytes than asked, so the loop resumes at the first unwritten byte.
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::fsync(fd);
        ::rename(tmp.c_str(), target.c_str());
        // Syncing the directory makes the rename itself durable; the file's own fsync covers only
        // its contents.
        int dfd = ::open(bench_dir().c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(dfd);
        ::close(dfd);
        ::close(fd);
    }
}

// MinTime(1.0) adds "/min_time:1.000" to the reported name, so changing it here means changing the
// names main passes too.
BENCHMARK(BM_atomic_write)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_inline_write_fsync_rename)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    int rc = tobrel::bench::run_with_ratios(
        argc, argv,
        {{"atomic_write / inline write+fsync+rename", "BM_atomic_write/min_time:1.000",
          "BM_inline_write_fsync_rename/min_time:1.000"}});
    std::filesystem::remove_all(bench_dir());
    return rc;
}
