#include "config/permissions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace tobrel::config {
namespace {

using S = GrantScope;

// Sorted by plugin, then command, so lookups can bisect.
constexpr std::array GRANTS = std::to_array<Grant>({
    {"app", "bundle_type"},
    {"app", "identifier"},
    {"app", "name"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    {"app", "shell_version"},
    {"app", "supports_multiple_windows"},
    {"app", "version"},
    {"clipboard-manager", "read_image"},
    {"clipboard-manager", "read_text"},
    {"clipboard-manager", "write_text"},
    {"dialog", "open"},
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    {"fs", "read_file", S::AppDataRead},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "new"},
    {"image", "rgba"},
    {"image", "size"},
    {"log", "log"},
    {"menu", "append"},
    {"menu", "create_default"},
    {"menu", "get"},
    {"menu", "insert"},
    {"menu", "is_checked"},
    {"menu", "is_enabled"},
    {"menu", "items"},
    {"menu", "new"},
    {"menu", "popup"},
    {"menu", "prepend"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "set_accelerator"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_help_menu_for_nsapp"},
    {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu_for_nsapp"},
    {"menu", "set_checked"},
    {"menu", "set_enabled"},
    {"menu", "set_icon"},
    {"menu", "set_text"},
    {"menu", "text"},
    {"opener", "open_url", S::UrlSchemes},
    {"opener", "reveal_item_in_dir"},
    {"path", "basename"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "is_absolute"},
    {"path", "join"},
    {"path", "normalize"},
    {"path", "resolve"},
    {"path", "resolve_directory"},
    {"process", "exit"},
    {"process", "restart"},
    {"resources", "close"},
    {"tray", "get_by_id"},
    {"tray", "new"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_icon_with_as_template"},
    {"tray", "set_menu"},
    {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_title"},
    {"tray", "set_tooltip"},
    {"tray", "set_visible"},
    {"updater", "check"},
    {"updater", "download"},
    {"updater", "download_and_install"},
    {"updater", "install"},
    {"websocket", "connect"},
    {"websocket", "send"},
    {"webview", "get_all_webviews"},
    {"webview", "internal_toggle_devtools"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"window", "activity_name"},
    {"window", "available_monitors"},
    {"window", "current_monitor"},
    {"window", "cursor_position"},
    {"window", "get_all_windows"},
    {"window", "inner_position"},
    {"window", "inner_size"},
    {"window", "internal_toggle_maximize"},
    {"window", "is_always_on_top"},
    {"window", "is_closable"},
    {"window", "is_decorated"},
    {"window", "is_enabled"},
    {"window", "is_focused"},
    {"window", "is_fullscreen"},
    {"window", "is_maximizable"},
    {"window", "is_maximized"},
    {"window", "is_minimizable"},
    {"window", "is_minimized"},
    {"window", "is_resizable"},
    {"window", "is_visible"},
    {"window", "monitor_from_point"},
    {"window", "outer_position"},
    {"window", "outer_size"},
    {"window", "primary_monitor"},
    {"window", "scale_factor"},
    {"window", "scene_identifier"},
    {"window", "set_always_on_top"},
    {"window", "theme"},
    {"window", "title"},
});

constexpr bool grant_less(const Grant& a, const Grant& b) {
    return a.plugin != b.plugin ? a.plugin < b.plugin : a.command < b.command;
}
static_assert(GRANTS.size() == 109);
static_assert(std::is_sorted(GRANTS.begin(), GRANTS.end(), grant_less));

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

} // namespace

std::span<const Grant> granted_commands() { return GRANTS; }

const Grant* find_grant(std::string_view plugin, std::string_view command) {
    const Grant key{plugin, command};
    auto it = std::lower_bound(GRANTS.begin(), GRANTS.end(), key, grant_less);
    if (it == GRANTS.end() || it->plugin != plugin || it->command != command) return nullptr;
    return &*it;
}

std::optional<PluginCommandName> parse_plugin_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto bar = name.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
    return PluginCommandName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

Result<void> check_grant(std::string_view plugin, std::string_view command, const Caller& caller) {
    if (find_grant(plugin, command) == nullptr || caller.window_label != GRANTED_WINDOW || !caller.local_page) {
        return fail("plugin:" + std::string(plugin) + "|" + std::string(command) +
                    " not allowed. Command not found or not granted to this window");
    }
    return {};
}

void OneTimeReads::allow(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return;
    std::lock_guard lock(lock_);
    paths_.insert(std::move(canonical));
}

bool OneTimeReads::take(const std::filesystem::path& path) {
    std::lock_guard lock(lock_);
    return paths_.erase(path) > 0;
}

Result<std::filesystem::path> check_read_scope(const std::filesystem::path& app_data_dir, std::string_view path,
                                               OneTimeReads* once) {
    const std::string shown(path);
    const std::filesystem::path requested(shown);
    if (path.empty() || !requested.is_absolute() || shown.find('\0') != std::string::npos) {
        return fail("forbidden path: " + shown);
    }
    // Resolving first means "..", "." and symbolic links cannot lead out of the directory.
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(requested, ec);
    if (ec) {
        // A path that does not exist is only reported as missing when it would be in scope.
        const auto base = std::filesystem::weakly_canonical(app_data_dir, ec);
        const auto lexical = requested.lexically_normal();
        auto rel = lexical.lexically_relative(base);
        if (!ec && !rel.empty() && *rel.begin() != "..") return fail("failed to open file at path: " + shown);
        return fail("forbidden path: " + shown);
    }
    const auto base = std::filesystem::canonical(app_data_dir, ec);
    if (!ec) {
        auto rel = canonical.lexically_relative(base);
        if (!rel.empty() && *rel.begin() != ".." && rel != ".") return canonical;
    }
    if (once != nullptr && once->take(canonical)) return canonical;
    return fail("forbidden path: " + shown);
}

Result<void> check_url_scope(std::string_view url) {
    // Schemes compare without regard to case; everything after them is the handler's business.
    for (std::string_view allowed : {"mailto:", "tel:", "http://", "https://"}) {
        if (starts_with_ci(url, allowed)) return {};
    }
    return fail("Not allowed to open url " + std::string(url));
}

} // namespace tobrel::config
