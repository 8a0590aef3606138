/*
 * Finds the per-application data folder and keeps config.json in it, a small file that may name
 * another directory for the data. Loads and saves both go through app_data_dir first, so the
 * folder exists before a file in it is touched. Trouble with the folder is returned as an error,
 * while a missing or bad config file only yields defaults. Setting a custom directory loads the
 * config, changes two fields and saves it; effective_data_dir reads the file again on each call,
 * so a change takes effect without a restart. The folder override and its counter are the only
 * state held in memory, under one mutex.
 */
#include "device_config/device_config.h"

#include "core/atomic_write.h"
#include "core/log.h"
#include "core/private_dir.h"
#include "core/time_text.h"
#include "core/utf8.h"
#include "json/json.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace tobrel::device_config {
namespace fs = std::filesystem;

// Ties the JSON keys to the members. Only version is required, so {"version": "1.0.0"} reads with
// both optionals empty, while {} fails: the default in the struct does not stand in for an absent
// key.
constexpr auto json_record(json::Of<DeviceConfig>) {
    using namespace json::describe;
    return record<DeviceConfig>(
        "struct DeviceConfig", field("version", &DeviceConfig::version, required, needs_value),
        field("dataDirectory", &DeviceConfig::data_directory, optional, may_leave_off),
        field("migratedAt", &DeviceConfig::migrated_at, optional, may_leave_off));
}

namespace {

constexpr const char* TARGET = "app_lib::device_config";

std::mutex APP_DIR_MUTEX;
fs::path APP_DIR_OVERRIDE;
std::uint64_t APP_DIR_SETTINGS = 0;

// Strings go through the JSON writer, so quotes or control characters in a path cannot break up
// the log line. An absent field shows as None, a present one as Some(...).
std::string debug_form(const DeviceConfig& c) {
    auto opt = [](const std::optional<std::string>& v) {
        if (!v)
            return std::string("None");
        std::string s = "Some(";
        json::append_string(s, *v);
        return s + ")";
    };
    std::string version;
    json::append_string(version, c.version);
    return "DeviceConfig { version: " + version + ", data_directory: " + opt(c.data_directory) +
           ", migrated_at: " + opt(c.migrated_at) + " }";
}

} // namespace

std::string lossy_text(const fs::path& path) {
    const std::string& s = path.native();
    if (utf8::is_valid(s))
        return s;
    std::string out;
    out.reserve(s.size());
    // Copies whole valid sequences and steps over a bad byte singly, so decoding can pick up again
    // at the very next byte. The bytes 61 FF FE 62 come out as "a", two U+FFFD and "b".
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        const std::size_t n = utf8::decode_at(s, i, cp);
        if (n == 0) {
            // The UTF-8 bytes of U+FFFD. One bad byte grows to three, so the text can end up
            // longer than the size reserved.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s, i, n);
            i += n;
        }
    }
    return out;
}

void set_app_data_dir(fs::path dir) {
    std::lock_guard lock(APP_DIR_MUTEX);
    APP_DIR_OVERRIDE = std::move(dir);
    // Counts calls, not changes: the same folder again, or an empty path, also moves it on. It
    // changes under the same lock as the folder.
    ++APP_DIR_SETTINGS;
}

std::uint64_t app_data_dir_settings() {
    std::lock_guard lock(APP_DIR_MUTEX);
    return APP_DIR_SETTINGS;
}

Result<fs::path> app_data_dir() {
    fs::path dir;
    {
        // The lock covers just the copy, so the environment lookup and the folder creation below
        // run without holding up other callers.
        std::lock_guard lock(APP_DIR_MUTEX);
        dir = APP_DIR_OVERRIDE;
    }
    if (dir.empty()) {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        // A relative or empty XDG_DATA_HOME is ignored and HOME is used instead. With HOME=/home/u
        // the result is /home/u/.local/share/com.tobrel.desktop. An override is taken as it is,
        // with no identifier added.
        if (xdg && *xdg == '/') {
            dir = fs::path(xdg) / APP_IDENTIFIER;
        } else {
            const char* home = std::getenv("HOME");
            if (!home || *home != '/')
                return fail("Failed to get app data directory: HOME is not set");
            dir = fs::path(home) / ".local" / "share" / APP_IDENTIFIER;
        }
    }
    // Boards, settings and the log live here: only the user may enter it.
    if (auto made = make_private_dir(dir); !made)
        return fail("Failed to create app data directory: " + made.error());
    return dir;
}

Result<DeviceConfig> parse_device_config(std::string_view text) {
    return json::from_text<DeviceConfig>(text);
}

std::string serialize_device_config(const DeviceConfig& config) {
    auto text = json::to_pretty_text(config);
    return text ? std::move(*text) : std::string{}; // only text fields: writing cannot fail
}

Result<DeviceConfig> load_device_config() {
    auto app = app_data_dir();
    if (!app)
        return fail(app.error());
    const fs::path file = *app / CONFIG_FILE;
    struct stat st;
    // Checked apart from the read so that a first run without a file logs at debug level, while a
    // file that exists but cannot be used gets a warning.
    if (::stat(file.c_str(), &st) != 0) {
        log::debug(TARGET, "No config.json found, using defaults");
        return DeviceConfig{};
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream buf;
    if (in)
        buf << in.rdbuf();
    if (!in || in.bad()) {
        log::warn(TARGET, "Failed to read config.json, using defaults: " + os_error_text(errno));
        return DeviceConfig{};
    }
    const std::string text = buf.str();
    if (!utf8::is_valid(text)) {
        log::warn(TARGET, "Failed to read config.json, using defaults: stream did not contain valid UTF-8");
        return DeviceConfig{};
    }
    auto config = parse_device_config(text);
    if (!config) {
        log::warn(TARGET, "Failed to parse config.json (corrupted?), using defaults: " + config.error());
        return DeviceConfig{};
    }
    log::debug(TARGET, "Loaded config.json: " + debug_form(*config));
    return config;
}

Result<void> save_device_config(const DeviceConfig& config) {
    auto app = app_data_dir();
    if (!app)
        return fail(app.error());
    if (auto w = atomic_write(*app / CONFIG_FILE, serialize_device_config(config)); !w)
        return fail("Failed to write config.json: " + w.error());
    log::info(TARGET, "Saved config.json");
    return {};
}

bool is_accessible_dir(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // stat does not need read permission on the directory itself, so opening it is what shows that
    // it can be listed.
    DIR* d = ::opendir(path.c_str());
    if (!d)
        return false;
    ::closedir(d);
    return true;
}

Result<void> set_custom_data_directory(const std::string& path) {
    struct stat st;
    // Tested here as well as in is_accessible_dir so that a wrong path and a directory that may
    // not be read give different messages.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("Path does not exist or is not a directory: " + path);
    if (!is_accessible_dir(path))
        return fail("Cannot access directory: " + path);
    // Starting from the stored config keeps its version. A corrupt file loads as defaults, and the
    // save below then replaces it.
    auto config = load_device_config();
    if (!config)
        return fail(config.error());
    config->data_directory = path;
    config->migrated_at = now_rfc3339();
    if (auto r = save_device_config(*config); !r)
        return r;
    log::info(TARGET, "Set custom data directory: " + path);
    return {};
}

Result<fs::path> effective_data_dir() {
    auto config = load_device_config();
    if (!config)
        return fail(config.error());
    if (config->data_directory) {
        if (is_accessible_dir(*config->data_directory)) {
            log::debug(TARGET, "Using custom data directory: " + *config->data_directory);
            return fs::path(*config->data_directory);
        }
        // The config is left as it is, so a directory that is away for a while, such as an
        // unmounted drive, is used again once it can be listed.
        log::warn(TARGET, "Custom data directory is not accessible: " + *config->data_directory +
                              ", falling back to default");
    }
    return app_data_dir();
}

} // namespace tobrel::device_config
