#pragma once
// The front end's grants for "plugin:<plugin>|<command>" calls, as data, and the checks that run
// before any plugin code: who may call (window label, packed local page) and, for two commands,
// which arguments are in scope. The application's own commands are not governed here.
#include "core/result.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tobrel::config {

enum class GrantScope {
    None,
    AppDataRead, // the path must lie under the application data directory (or be handed over, for reads)
    UrlSchemes,  // the address must start with one of the allowed schemes
};

struct Grant {
    std::string_view plugin;
    std::string_view command;
    GrantScope scope = GrantScope::None;
};

// Every granted command. Grants apply to the window `main` only, and only to the packed pages.
std::span<const Grant> granted_commands();
const Grant* find_grant(std::string_view plugin, std::string_view command);

inline constexpr std::string_view GRANTED_WINDOW = "main";

struct Caller {
    std::string window_label; // label of the window whose page made the call
    bool local_page = false;  // true only for pages served from the application's own scheme
};

// Splits "plugin:<plugin>|<command>"; none when the name has another form.
struct PluginCommandName {
    std::string plugin;
    std::string command;
};
std::optional<PluginCommandName> parse_plugin_command(std::string_view name);

// Refuses a call that is not granted to the caller. Scope checks run separately, on the arguments.
Result<void> check_grant(std::string_view plugin, std::string_view command, const Caller& caller);

// Paths the user handed to the application (dropped on the window, chosen in an open dialog):
// each becomes readable once, outside the application data directory too. Thread-safe.
class OneTimeReads {
public:
    void allow(const std::filesystem::path& path);
    // A chosen file whose name is not valid UTF-8 reaches the page under `shown`, its name made
    // valid (JSON carries only UTF-8); one read of `shown` then opens `path`.
    void allow_as(const std::string& shown, const std::filesystem::path& path);
    // True (and the permission is used up) when `path` was allowed and not read since.
    bool take(const std::filesystem::path& path);
    // The chosen file that `shown` stands for (the permission is used up), if any.
    std::optional<std::filesystem::path> take_shown(const std::string& shown);

private:
    std::mutex lock_;
    std::set<std::filesystem::path> paths_;
    std::map<std::string, std::filesystem::path> shown_;
};

// The read scope: an absolute path whose canonical form lies under the (canonical) application
// data directory, or one that `once` allows. Answers the canonical path to open.
Result<std::filesystem::path> check_read_scope(const std::filesystem::path& app_data_dir,
                                               std::string_view path, OneTimeReads* once);

// The opener scope: a "mailto:", "tel:", "http://" or "https://" address (the scheme in any case)
// that is valid UTF-8 without control, line-separator or bidirectional characters, and whose web
// address has a well-formed host and port. Answers the address to hand to the desktop handler:
// the scheme in lower case and what a URL may not hold literally (spaces, non-ASCII) escaped.
Result<std::string> check_url_scope(std::string_view url);

} // namespace tobrel::config
