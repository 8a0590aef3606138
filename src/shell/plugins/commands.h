#pragma once
// Bodies of the plugin commands the page calls, each answering the bridge's reply. They read their
// arguments from the JSON request body and run only after the permission check let the call in.
#include "app/dispatch.h"
#include "config/permissions.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tobrel::shell::plugins {

app::Reply reply_json(std::string json);
app::Reply reply_error(const std::string& message);
app::Reply reply_bytes(std::string bytes);

inline constexpr std::uint64_t MAX_READ_FILE_BYTES = 256ull << 20;

// fs|read_file {path, options}: the whole file as bytes; paths outside the application data
// directory are refused unless handed over once (dropped or chosen in a dialog).
app::Reply fs_read_file(const std::filesystem::path& app_data_dir, config::OneTimeReads& once,
                        const app::Request& request);

// log|log {level (1 trace .. 5 error, or its name), message, location?}: one record under the
// target "webview".
app::Reply log_log(const app::Request& request);

// opener|open_url {url, with?}: the address in the desktop's default handler, within the scheme scope.
app::Reply opener_open_url(const app::Request& request);
// opener|reveal_item_in_dir {path}: shows an existing file in the file manager.
app::Reply opener_reveal_item_in_dir(const app::Request& request);

// The `value` of window|set_always_on_top {label?, value}; an error text when it is missing.
Result<bool> always_on_top_value(const app::Request& request);

// process|restart: replaces the process by a new run of `executable` with the same arguments.
// Only returns on failure.
std::string restart_process(const std::filesystem::path& executable, const std::vector<std::string>& args);

// The paths of a "text/uri-list" drop: local file: addresses only, percent-decoded and absolute.
std::vector<std::string> paths_from_uri_list(const std::string& uri_list);

} // namespace tobrel::shell::plugins
