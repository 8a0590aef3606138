/*
 * Answers the page's read_file command with the bytes of a file that the read scope allows. The
 * plugin hands the request to a blocking task, where arguments, scope, file type and size are
 * checked in that order, and the first failure ends the request with its error text. A large file
 * is passed on as a descriptor when the caller offers a way for that; otherwise its content is
 * read into memory.
 */
#include "shell/plugins/fs.h"

#include "core/runtime.h"
#include "shell/plugins/reply.h"
#include "shell/shared_reply.h"
#include "shell/shell.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel::shell::plugins {
namespace {

// The open file at `path` when it is a regular file within the size limit.
Result<int> open_checked(const std::filesystem::path& path) {
    // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail("failed to open file at path: " + path.string() + " with error: " + std::strerror(errno));
    // The checks ask the open descriptor, not the path, so they describe the very file that will
    // be read even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("failed to open file at path: " + path.string() + " with error: not a regular file");
    }
    // A file of exactly 268435456 bytes (256 << 20) still passes.
    if (static_cast<std::uint64_t>(st.st_size) > MAX_READ_FILE_BYTES) {
        ::close(fd);
        return fail("The file " + path.string() + " is too large to read.");
    }
    // The caller owns the descriptor from here on.
    return fd;
}

// Zero when the size cannot be had; read_whole then starts with an empty buffer and grows it.
std::uint64_t size_of(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Takes the size as a first guess and reads until read() returns 0. A 100-byte file fills its
// buffer, which grows to 65636 for the read that finds the end, and the result is cut back to 100.
// The descriptor stays open for the caller.
Result<std::string> read_whole(const std::filesystem::path& path, int fd) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size_of(fd)));
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            // A file that grows past the limit during the read is cut there, not refused.
            if (bytes.size() >= MAX_READ_FILE_BYTES)
                break;
            bytes.resize(std::min<std::size_t>(bytes.size() + 65536, MAX_READ_FILE_BYTES)); // the file grew
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            return fail("failed to read file at path: " + path.string() + " with error: " + std::strerror(e));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// Closes the descriptor on all the returns of fs_read_file. It must not be copied, as both copies
// would close the same number.
struct Fd {
    int fd;
    ~Fd() { ::close(fd); }
};

class FsPlugin final : public Plugin {
public:
    explicit FsPlugin(std::shared_ptr<Host> host) : host_(std::move(host)) {}
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command != "read_file")
            return reply(not_found(r));
        // The task shares ownership of the host, because it uses the one-time reads after invoke
        // has returned.
        runtime::spawn_blocking([host = host_, dir = app.paths().app_data_dir, req = std::move(r.request),
                                 reply, reply_file = std::move(r.reply_file)] {
            fs_read_file(dir, host->reads, req, reply, reply_file);
        });
    }

private:
    std::shared_ptr<Host> host_;
};

} // namespace

void fs_read_file(const std::filesystem::path& app_data_dir, config::OneTimeReads& once,
                  const app::Request& request, const app::ReplyFn& reply, const ReplyFileFn& reply_file) {
    auto args = args_of(request);
    if (!args.ok())
        return reply(reply_error(args.error()));
    auto path = string_arg(*args, "path", "read_file");
    if (!path.ok())
        return reply(reply_error(path.error()));
    auto allowed = config::check_read_scope(app_data_dir, *path, &once);
    if (!allowed.ok())
        return reply(reply_error(allowed.error()));
    auto opened = open_checked(*allowed);
    if (!opened.ok())
        return reply(reply_error(opened.error()));
    const Fd file{*opened};
    const std::uint64_t size = size_of(file.fd);
    if (reply_file && size >= SHARED_REPLY_BYTES) {
        // The page's process reads the file itself, through a descriptor of its own that can only
        // read this file, as far as its length now; nothing is copied here.
        const int given = ::fcntl(file.fd, F_DUPFD_CLOEXEC, 0);
        if (given < 0)
            return reply(reply_error("failed to read file at path: " + allowed->string() +
                                     " with error: " + std::strerror(errno)));
        // `file` closes its own descriptor on return, while the duplicate stays open for the
        // receiver. Both share one file offset, still 0 because nothing was read here.
        return reply_file(given, size, false);
    }
    auto bytes = read_whole(*allowed, file.fd);
    if (!bytes.ok())
        return reply(reply_error(bytes.error()));
    reply(reply_bytes(std::move(bytes).value()));
}

// Without a `reply_file` the other overload answers before it returns, so its callback may write
// to the local `out`.
app::Reply fs_read_file(const std::filesystem::path& app_data_dir, config::OneTimeReads& once,
                        const app::Request& request) {
    app::Reply out;
    fs_read_file(app_data_dir, once, request, [&out](app::Reply r) { out = std::move(r); }, {});
    return out;
}

std::shared_ptr<Plugin> make_fs_plugin(std::shared_ptr<Host> host) {
    return std::make_shared<FsPlugin>(std::move(host));
}

} // namespace tobrel::shell::plugins
