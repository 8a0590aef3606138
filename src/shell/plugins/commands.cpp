/*
 * These command bodies turn a page request into an action and answer it with an app::Reply.
 * Arguments flow through args_of, which yields a JSON object, and then through typed lookups; a
 * failure travels as a Result and is turned into an error reply before the action starts. File
 * reads and opened addresses also pass a scope check in config, which has to come before the file
 * or address is touched. No state is kept here between calls: the one-time read grants belong to
 * the caller and are passed in.
 */
#include "shell/plugins/commands.h"

#include "core/log.h"
#include "core/log_file.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tobrel::shell::plugins {
namespace {

using nlohmann::json;

// An empty body counts as {}, so a call without arguments fails later with the message about the
// missing key, not as unparsable JSON. The parser runs with exceptions off and marks bad input as
// discarded. Valid JSON that is not an object, such as [1], is refused too, because the lookups
// that follow need keys.
Result<json> args_of(const app::Request& request) {
    if (!request.body_is_json) {
        return fail("command " + request.name + " expected a JSON argument object but the IPC call used a bytes payload");
    }
    auto value = json::parse(request.body.empty() ? std::string("{}") : request.body, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return fail("invalid args for command " + request.name);
    return value;
}

// A missing key and a value of another type give the same error. An empty string passes, so a
// caller that needs content has to check for it.
Result<std::string> string_arg(const json& args, const char* key, const std::string& command) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return fail("invalid args `" + std::string(key) + "` for command `" + command + "`: expected a string");
    }
    return it->get<std::string>();
}

// Checks and reads go through one descriptor, so the type and size tested belong to the file being
// read even if the path is replaced meanwhile. O_NOFOLLOW refuses a symbolic link as the last path
// component; links among the parent directories are still followed. Each return after the open has
// to close the descriptor.
Result<std::string> read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail("failed to open file at path: " + path.string() + " with error: " + std::strerror(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("failed to open file at path: " + path.string() + " with error: not a regular file");
    }
    if (static_cast<std::uint64_t>(st.st_size) > MAX_READ_FILE_BYTES) {
        ::close(fd);
        return fail("The file " + path.string() + " is too large to read.");
    }
    std::string bytes;
    // The reported size is only a first guess. For a 10-byte file the buffer starts at 10, the
    // first read fills it, the buffer grows to 65546, and the next read returns 0 and ends the
    // loop.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        // A full buffer must grow before the next read, since a read of zero bytes returns 0 and
        // would look like the end of the file. This also covers a file whose reported size is 0.
        // At MAX_READ_FILE_BYTES the loop stops instead of growing.
        if (done == bytes.size()) {
            if (bytes.size() >= MAX_READ_FILE_BYTES) break;
            bytes.resize(std::min<std::size_t>(bytes.size() + 65536, MAX_READ_FILE_BYTES)); // the file grew
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // errno is saved first because close may overwrite it.
            const int e = errno;
            ::close(fd);
            return fail("failed to read file at path: " + path.string() + " with error: " + std::strerror(e));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Drops the unused tail, which is there when the buffer was grown or the file shrank during
    // the read.
    bytes.resize(done);
    return bytes;
}

// Accepts the integers 1 to 5 or a level name in any ASCII case. Anything else gives none,
// including a fractional number such as 3.0, which JSON parsing does not store as an integer.
std::optional<log::Level> level_of(const json& v) {
    if (v.is_number_integer()) {
        switch (v.get<int>()) {
        case 1: return log::Level::Trace;
        case 2: return log::Level::Debug;
        case 3: return log::Level::Info;
        case 4: return log::Level::Warn;
        case 5: return log::Level::Error;
        default: return std::nullopt;
        }
    }
    if (v.is_string()) {
        const auto s = v.get<std::string>();
        for (auto l : {log::Level::Trace, log::Level::Debug, log::Level::Info, log::Level::Warn, log::Level::Error}) {
            std::string name(log::level_name(l));
            if (g_ascii_strcasecmp(name.c_str(), s.c_str()) == 0) return l;
        }
    }
    return std::nullopt;
}

} // namespace

// In the three reply builders the first field tells success from failure, and the last tells a
// JSON body from raw bytes. The text given to reply_json must already be JSON, while reply_error
// encodes its message itself.
app::Reply reply_json(std::string text) { return {true, std::move(text), true}; }
app::Reply reply_error(const std::string& message) { return {false, json(message).dump(), true}; }
app::Reply reply_bytes(std::string bytes) { return {true, std::move(bytes), false}; }

app::Reply fs_read_file(const std::filesystem::path& app_data_dir, config::OneTimeReads& once,
                        const app::Request& request) {
    auto args = args_of(request);
    if (!args.ok()) return reply_error(args.error());
    auto path = string_arg(*args, "path", "read_file");
    if (!path.ok()) return reply_error(path.error());
    auto allowed = config::check_read_scope(app_data_dir, *path, &once);
    if (!allowed.ok()) return reply_error(allowed.error());
    // Reads the path the scope check returned, not the string from the page: a name granted
    // through allow_as stands for a file whose real name differs.
    auto bytes = read_whole(*allowed);
    if (!bytes.ok()) return reply_error(bytes.error());
    return reply_bytes(std::move(bytes).value());
}

app::Reply log_log(const app::Request& request) {
    auto args = args_of(request);
    if (!args.ok()) return reply_error(args.error());
    auto message = string_arg(*args, "message", "log");
    if (!message.ok()) return reply_error(message.error());
    // Only an absent level falls back to Info. One that is present but unusable, null included, is
    // an error.
    auto level = args->contains("level") ? level_of((*args)["level"]) : std::optional(log::Level::Info);
    if (!level) return reply_error("invalid args `level` for command `log`: expected a level from 1 to 5");
    // The record's target names where on the page it came from, when the page says.
    std::string location;
    if (const auto it = args->find("location"); it != args->end() && it->is_string()) location = it->get<std::string>();
    // The facility replaces control characters, so a page message stays one line.
    log::write_from_page(*level, location, *message);
    return reply_json("null");
}

app::Reply opener_open_url(const app::Request& request) {
    auto args = args_of(request);
    if (!args.ok()) return reply_error(args.error());
    auto url = string_arg(*args, "url", "open_url");
    if (!url.ok()) return reply_error(url.error());
    // Has to precede the launch, which hands the address to whatever handler the desktop has
    // registered for it.
    if (auto scope = config::check_url_scope(*url); !scope.ok()) return reply_error(scope.error());
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no handler";
        g_clear_error(&error);
        return reply_error("Failed to open " + *url + ": " + text);
    }
    return reply_json("null");
}

app::Reply opener_reveal_item_in_dir(const app::Request& request) {
    auto args = args_of(request);
    if (!args.ok()) return reply_error(args.error());
    auto path = string_arg(*args, "path", "reveal_item_in_dir");
    if (!path.ok()) return reply_error(path.error());
    std::error_code ec;
    const std::filesystem::path p(*path);
    // A relative path is refused because its meaning would depend on the working directory. The
    // error_code overload keeps exists from throwing, so a path that cannot be examined counts as
    // missing.
    if (!p.is_absolute() || !std::filesystem::exists(p, ec)) return reply_error("The path " + *path + " does not exist.");
    GFile* file = g_file_new_for_path(p.c_str());
    gchar* uri = g_file_get_uri(file);
    g_object_unref(file);
    // The file manager's own interface selects the item; without one the folder is opened.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus != nullptr) {
        const gchar* uris[] = {uri, nullptr};
        // In the format, ^as takes the null-terminated array and the last s is an empty startup
        // id. The calling thread waits up to 5000 ms. Errors are not collected because a null
        // result leads to the folder fallback below.
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (result != nullptr) {
            shown = true;
            g_variant_unref(result);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    // For /home/a/b.txt this opens /home/a, without selecting the file.
    if (!shown) {
        GFile* dir = g_file_new_for_path(p.parent_path().c_str());
        gchar* dir_uri = g_file_get_uri(dir);
        g_object_unref(dir);
        shown = g_app_info_launch_default_for_uri(dir_uri, nullptr, &error);
        g_free(dir_uri);
    }
    if (!shown) {
        std::string text = error ? error->message : "no file manager";
        g_clear_error(&error);
        return reply_error("Failed to reveal " + *path + ": " + text);
    }
    return reply_json("null");
}

// Only a JSON boolean passes; 1 and "true" are refused.
Result<bool> always_on_top_value(const app::Request& request) {
    auto args = args_of(request);
    if (!args.ok()) return fail(args.error());
    auto it = args->find("value");
    if (it == args->end() || !it->is_boolean()) {
        return fail("invalid args `value` for command `set_always_on_top`: expected a boolean");
    }
    return it->get<bool>();
}

// The pointers in argv refer to exe and copy, so neither may change before execv. args must not
// include the program name: "/a" with {"-x"} gives "/a", "-x" and the closing null that execv
// requires.
std::string restart_process(const std::filesystem::path& executable, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string exe = executable.string();
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    return "Failed to restart the application: " + std::string(std::strerror(errno));
}

std::vector<std::string> paths_from_uri_list(const std::string& uri_list) {
    std::vector<std::string> paths;
    gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
    for (gchar** u = uris; u && *u; ++u) {
        gchar* path = g_filename_from_uri(*u, nullptr, nullptr); // local file: addresses only
        if (path != nullptr && g_path_is_absolute(path)) paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    return paths;
}

} // namespace tobrel::shell::plugins
