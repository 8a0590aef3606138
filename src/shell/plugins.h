#pragma once
// Routing of "plugin:<plugin>|<command>" calls from the page. Each call passes the permission
// check before its plugin sees it; with no check installed every plugin call is refused.
// Plugins live in src/shell/plugins/ and are registered at start-up.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/dispatch.h"

namespace tobrel::shell {

class AppHandle;

// Answers a call, successfully, with the first `size` bytes (or JSON text, `json`) of the file
// open read-only as `fd`, which it takes over: the page's process reads them from it (see
// shell/shared_reply.h). Any thread, once, instead of the reply.
using ReplyFileFn = std::function<void(int fd, std::uint64_t size, bool json)>;

struct PluginRequest {
    std::string plugin;       // "fs", "clipboard-manager", ...
    std::string command;      // "read_file", ...
    std::string window_label; // the window the call came from ("main")
    bool local_page = true;   // the call came from the packed page (always, given the origin check)
    app::Request request;     // payload and headers as the page sent them
    ReplyFileFn reply_file;   // set when the page maps such files
};

class Plugin {
public:
    virtual ~Plugin() = default;
    // Called on the UI thread; answers exactly once through `reply`, from any thread.
    virtual void invoke(AppHandle& app, PluginRequest request, app::ReplyFn reply) = 0;
};

// Returns the refusal text, or nullopt when the call is granted.
using PermissionCheck = std::function<std::optional<std::string>(const PluginRequest&)>;

// A plugin's arguments are small JSON objects; a plugin that takes more says so when added.
inline constexpr std::size_t DEFAULT_PLUGIN_MAX_BODY = 64u << 10;

class PluginRegistry {
public:
    void add(std::string name, std::shared_ptr<Plugin> plugin,
             std::size_t max_body = DEFAULT_PLUGIN_MAX_BODY);
    // The largest body the shell reads for a call of `plugin` (known or not).
    std::size_t max_body(std::string_view plugin) const;
    void set_permission_check(PermissionCheck check);
    bool has(std::string_view name) const;

    // {plugin, command} of a "plugin:<plugin>|<command>" name; nullopt for any other name.
    static std::optional<std::pair<std::string, std::string>> parse_name(std::string_view name);

    // Checks the permission and that JSON arguments pass the JSON engine's limits (nesting),
    // then hands the call to its plugin; refusals and unknown plugins are answered here as failures.
    void route(AppHandle& app, PluginRequest request, app::ReplyFn reply) const;

private:
    struct Entry {
        std::shared_ptr<Plugin> plugin;
        std::size_t max_body = DEFAULT_PLUGIN_MAX_BODY;
    };
    std::map<std::string, Entry, std::less<>> plugins_;
    PermissionCheck check_;
};

} // namespace tobrel::shell
