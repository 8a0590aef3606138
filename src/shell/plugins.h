#pragma once
// Routing of "plugin:<plugin>|<command>" calls from the page. Each call passes the permission
// check before its plugin sees it; with no check installed every plugin call is refused.
// Plugins live in src/shell/plugins/ and are registered at start-up.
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

struct PluginRequest {
    std::string plugin;       // "fs", "clipboard-manager", ...
    std::string command;      // "read_file", ...
    std::string window_label; // the window the call came from ("main")
    bool local_page = true;   // the call came from the packed page (always, given the origin check)
    app::Request request;     // payload and headers as the page sent them
};

class Plugin {
public:
    virtual ~Plugin() = default;
    // Called on the UI thread; answers exactly once through `reply`, from any thread.
    virtual void invoke(AppHandle& app, PluginRequest request, app::ReplyFn reply) = 0;
};

// Returns the refusal text, or nullopt when the call is granted.
using PermissionCheck = std::function<std::optional<std::string>(const PluginRequest&)>;

class PluginRegistry {
public:
    void add(std::string name, std::shared_ptr<Plugin> plugin);
    void set_permission_check(PermissionCheck check);
    bool has(std::string_view name) const;

    // {plugin, command} of a "plugin:<plugin>|<command>" name; nullopt for any other name.
    static std::optional<std::pair<std::string, std::string>> parse_name(std::string_view name);

    // Checks the permission, then hands the call to its plugin; refusals and unknown plugins are
    // answered here as failures.
    void route(AppHandle& app, PluginRequest request, app::ReplyFn reply) const;

private:
    std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins_;
    PermissionCheck check_;
};

} // namespace tobrel::shell
