#include "shell/plugins/fs.h"

#include "core/runtime.h"
#include "shell/plugins/reply.h"
#include "shell/shell.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel::shell::plugins {
namespace {

Result<std::string> read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail("failed to open file at path: " + path.string() + " with error: " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("failed to open file at path: " + path.string() + " with error: not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > MAX_READ_FILE_BYTES) {
        ::close(fd);
        return fail("The file " + path.string() + " is too large to read.");
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() >= MAX_READ_FILE_BYTES)
                break;
            bytes.resize(std::min<std::size_t>(bytes.size() + 65536, MAX_READ_FILE_BYTES)); // the file grew
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return fail("failed to read file at path: " + path.string() + " with error: " + std::strerror(e));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

class FsPlugin final : public Plugin {
public:
    explicit FsPlugin(std::shared_ptr<Host> host) : host_(std::move(host)) {}
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command != "read_file")
            return reply(not_found(r));
        runtime::spawn_blocking([host = host_, dir = app.paths().app_data_dir, req = std::move(r.request),
                                 reply] { reply(fs_read_file(dir, host->reads, req)); });
    }

private:
    std::shared_ptr<Host> host_;
};

} // namespace

app::Reply fs_read_file(const std::filesystem::path& app_data_dir, config::OneTimeReads& once,
                        const app::Request& request) {
    auto args = args_of(request);
    if (!args.ok())
        return reply_error(args.error());
    auto path = string_arg(*args, "path", "read_file");
    if (!path.ok())
        return reply_error(path.error());
    auto allowed = config::check_read_scope(app_data_dir, *path, &once);
    if (!allowed.ok())
        return reply_error(allowed.error());
    auto bytes = read_whole(*allowed);
    if (!bytes.ok())
        return reply_error(bytes.error());
    return reply_bytes(std::move(bytes).value());
}

std::shared_ptr<Plugin> make_fs_plugin(std::shared_ptr<Host> host) {
    return std::make_shared<FsPlugin>(std::move(host));
}

} // namespace tobrel::shell::plugins
