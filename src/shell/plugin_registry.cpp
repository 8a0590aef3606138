/*
 * Keeps plugins by name and decides whether a page call reaches one. `route` applies its tests in
 * a fixed order: permission, then existence, then the JSON limits. The first that fails answers
 * the call with a JSON string and ends it, so a caller without permission does not learn whether
 * the plugin exists.
 */
#include "shell/plugins.h"

#include "json/text_reader.h"

namespace tobrel::shell {
namespace {

std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // Where `char` is signed, bytes from 0x80 up are negative and would pass for control
        // characters below.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[u >> 4]);
            out.push_back(hex[u & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

} // namespace

void PluginRegistry::add(std::string name, std::shared_ptr<Plugin> plugin, std::size_t max_body) {
    // Adding a name again replaces its earlier entry, limit included.
    plugins_[std::move(name)] = Entry{std::move(plugin), max_body};
}

std::size_t PluginRegistry::max_body(std::string_view plugin) const {
    auto it = plugins_.find(plugin);
    return it == plugins_.end() ? DEFAULT_PLUGIN_MAX_BODY : it->second.max_body;
}

void PluginRegistry::set_permission_check(PermissionCheck check) {
    check_ = std::move(check);
}

bool PluginRegistry::has(std::string_view name) const {
    return plugins_.find(name) != plugins_.end();
}

std::optional<std::pair<std::string, std::string>> PluginRegistry::parse_name(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    // Splits at the first bar: `plugin:fs|read_file` gives `fs` and `read_file`. Either part may
    // come out empty.
    const auto bar = name.find('|');
    if (bar == std::string_view::npos)
        return std::nullopt;
    return std::make_pair(std::string(name.substr(0, bar)), std::string(name.substr(bar + 1)));
}

void PluginRegistry::route(AppHandle& app, PluginRequest request, app::ReplyFn reply) const {
    std::optional<std::string> refusal;
    if (!check_)
        refusal = request.plugin + "." + request.command + " not allowed";
    else
        refusal = check_(request);
    if (refusal) {
        reply({false, json_string(*refusal), true});
        return;
    }
    auto it = plugins_.find(request.plugin);
    if (it == plugins_.end()) {
        reply({false, json_string("plugin " + request.plugin + " not found"), true});
        return;
    }
    // The plugins read their arguments with a parser of their own; the engine's limits come first.
    if (request.request.body_is_json && !request.request.body.empty()) {
        // Parsed only as a test: the result is dropped and the plugin receives the original body.
        if (auto parsed = json::parse(request.request.body); !parsed) {
            reply({false,
                   json_string("invalid args for command plugin:" + request.plugin + "|" + request.command +
                               ": " + parsed.error()),
                   true});
            return;
        }
    }
    // `request` is moved from here, so anything that reads it must come earlier.
    it->second.plugin->invoke(app, std::move(request), std::move(reply));
}

} // namespace tobrel::shell
