// A process killed while it writes the cloud-named copy of a 50 MiB image leaves no such file,
// or the whole of it, never a part; the next start sweeps what it left and the next copy is whole.
#include "cloud/push/image_push.h"
#include "core/atomic_write.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace fs = std::filesystem;
using namespace tobrel;

namespace {

std::vector<std::string> temp_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (temp_file_writer(e.path().filename().string()))
            out.push_back(e.path().filename().string());
    return out;
}

// Forks a writer of `name` and kills it as soon as its temporary file appears; true when the kill
// landed before the copy was renamed into place.
bool kill_during_copy(const fs::path& images, const std::string& name, const std::string& bytes) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, images.c_str(), IN_CREATE), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        auto w = cloud::push::write_mirror(images, name, bytes);
        ::_exit(w.ok() && *w ? 0 : 1);
    }
    EXPECT_GT(child, 0);
    alignas(inotify_event) char buf[4096];
    bool seen = false;
    for (pollfd p{watch, POLLIN, 0}; !seen && ::poll(&p, 1, 10'000) == 1;) {
        const ssize_t n = ::read(watch, buf, sizeof buf);
        for (ssize_t at = 0; n > 0 && at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            if (ev->len > 0 && temp_file_writer(ev->name))
                seen = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(watch);
    EXPECT_TRUE(seen) << "the writer made no temporary file";
    return WIFSIGNALED(status) && !fs::exists(images / name);
}

TEST(MirrorCopy, AKilledWriterLeavesNoPartialCloudNamedFile) {
    tobrel::testing::TempDir tmp;
    const storage::DataArea area{tmp.path(), std::nullopt};
    const fs::path images = tmp / "images";
    fs::create_directories(images);
    std::string bytes(50u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + (i >> 12));

    std::optional<std::string> killed;
    for (int attempt = 0; attempt < 5 && !killed; ++attempt) {
        const std::string name = "copy" + std::to_string(attempt) + ".png";
        if (kill_during_copy(images, name, bytes))
            killed = name;
        if (fs::exists(images / name)) { // the writer finished first: the file is whole
            EXPECT_EQ(fs::file_size(images / name), bytes.size());
            EXPECT_TRUE(tobrel::testing::read_file(images / name) == bytes);
        }
    }
    ASSERT_TRUE(killed) << "no kill landed during a copy in five tries";
    EXPECT_EQ(temp_files(images).size(), 1u); // the killed writer's part-written temporary file

    // The start sweep removes the dead writer's leftover; the next push writes the copy whole.
    EXPECT_EQ(storage::remove_leftover_temp_files(area), 1u);
    EXPECT_TRUE(temp_files(images).empty());
    auto next = cloud::push::write_mirror(images, *killed, bytes);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_TRUE(*next);
    EXPECT_TRUE(tobrel::testing::read_file(images / *killed) == bytes);
}

} // namespace
