/*
 * Decides whether a plugin call from the page may run and whether its path or address is
 * acceptable. parse_plugin_command splits a call name, and check_grant looks such a pair up in a
 * sorted constant table and tests the caller. Arguments are judged separately: check_read_scope
 * answers the canonical path to open and check_url_scope a rebuilt address, so callers must go on
 * with the returned value and not with their input. OneTimeReads is the changing state here,
 * guarded by its own mutex. Refusals come back as failed results carrying a message.
 */
#include "config/permissions.h"

#include "core/ascii.h"
#include "core/utf8.h"

#include <algorithm>
#include <array>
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
    {"clipboard-manager", "read_file_uris"},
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
    {"opener", "reveal_item_in_dir", S::AppDataRead},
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

// Leaves scope out of the order, so a key made of plugin and command alone finds its entry
// whatever scope that entry has.
constexpr bool grant_less(const Grant& a, const Grant& b) {
    return a.plugin != b.plugin ? a.plugin < b.plugin : a.command < b.command;
}
// Adding or removing a grant means changing this number too, so the length of the list cannot
// change unnoticed.
static_assert(GRANTS.size() == 110);
// An entry out of order could make the bisecting in find_grant miss grants that are present, so
// the build stops instead. Equal neighbours pass this check.
static_assert(std::is_sorted(GRANTS.begin(), GRANTS.end(), grant_less));

// Plain ranges do not depend on the locale and handle a negative char, for which std::isalpha is
// undefined.
bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters a URL holds as they are: unreserved, reserved and the percent sign.
bool is_url_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) ||
           std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

// A percent sign that does not start an escape is a percent sign; everything a URL may not hold
// literally (spaces, quotes, non-ASCII) is escaped, so the handler gets a plain ASCII address.
std::string percent_encoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    // Traced on "50% a%20": the first percent sign is followed by a space, so it becomes "%25";
    // the space becomes "%20"; the final "%20" is already an escape and stays. The result is
    // "50%25%20a%20", and encoding that again changes nothing.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The bound on i + 2 comes before the two reads, so a percent sign among the last two
        // characters counts as a literal one.
        const bool escape = c == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
        if (is_url_char(c) && (c != '%' || escape)) {
            out.push_back(c);
        } else {
            // Through unsigned char, byte 0xC3 gives the indexes 12 and 3 and so "%C3"; a negative
            // char would index outside HEX.
            const auto b = static_cast<unsigned char>(c);
            out += {'%', HEX[b >> 4], HEX[b & 15]};
        }
    }
    return out;
}

// The address as a refusal shows it: what could split or reorder the text is escaped.
std::string shown_url(std::string_view url) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    char32_t cp = 0;
    for (std::size_t i = 0; i < url.size();) {
        // A length of 0 is taken as no valid character at this place. One byte is then escaped and
        // decoding resumes at the next, so the loop still advances on broken input.
        std::size_t len = utf8::decode_at(url, i, cp);
        const bool plain = len != 0 && !utf8::is_line_control(cp);
        if (len == 0)
            len = 1;
        // The bytes of one character share one treatment: a multi-byte character is either copied
        // whole or escaped whole.
        for (std::size_t k = i; k < i + len; ++k) {
            const auto b = static_cast<unsigned char>(url[k]);
            if (plain)
                out.push_back(url[k]);
            else
                out += {'%', HEX[b >> 4], HEX[b & 15]};
        }
        i += len;
    }
    return out;
}

// [userinfo@]host[:port] with a host of letters, digits, "-._~", percent escapes and non-ASCII
// letters of an international name (the caller has checked the UTF-8), or a bracketed IPv6 address. A
// backslash, a space or a second "@" ends the address differently for different readers, so none is accepted.
bool is_authority(std::string_view a) {
    // Splitting at the last "@" leaves earlier ones in the user part, where the loop below refuses
    // them.
    const auto at = a.rfind('@');
    std::string_view host = a;
    if (at != std::string_view::npos) {
        const std::string_view user = a.substr(0, at);
        for (char c : user)
            if (!is_url_char(c) || c == '@' || c == '/' || c == '?' || c == '#' || c == '[' || c == ']')
                return false;
        host = a.substr(at + 1);
    }
    std::string_view port;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        // A closing bracket at index 1 is the empty pair "[]".
        if (close == std::string_view::npos || close == 1)
            return false;
        for (char c : host.substr(1, close - 1))
            if (!is_hex(c) && c != ':' && c != '.')
                return false;
        // Behind the bracket only a port may follow: "[::1]:80" passes this test, "[::1]x" does
        // not.
        const std::string_view after = host.substr(close + 1);
        if (!after.empty() && after[0] != ':')
            return false;
        if (!after.empty())
            port = after.substr(1);
    } else {
        // Splits at the first colon, so in "a:80:90" the port text is "80:90" and fails the digit
        // check at the end.
        const auto p = host.find(':');
        if (p != std::string_view::npos) {
            port = host.substr(p + 1);
            host = host.substr(0, p);
        }
        if (host.empty())
            return false;
        for (std::size_t i = 0; i < host.size(); ++i) {
            const char c = host[i];
            if (c == '%') {
                if (i + 2 >= host.size() || !is_hex(host[i + 1]) || !is_hex(host[i + 2]))
                    return false;
                // Moves to the second hex digit; the loop's own step then goes past the escape.
                i += 2;
            } else if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '-' && c != '.' && c != '_' &&
                       c != '~' && static_cast<unsigned char>(c) < 0x80) {
                return false;
            }
        }
    }
    // At most five characters, checked to be digits below, mean that std::stoi can neither
    // overflow nor throw. 65535 passes and 65536 is refused; an empty port, as in "host:", is
    // accepted.
    if (port.size() > 5)
        return false;
    for (char c : port)
        if (!is_ascii_digit(c))
            return false;
    return port.empty() || std::stoi(std::string(port)) <= 65535;
}

} // namespace

std::span<const Grant> granted_commands() {
    return GRANTS;
}

const Grant* find_grant(std::string_view plugin, std::string_view command) {
    const Grant key{plugin, command};
    // lower_bound gives the first entry not less than the key, which for an ungranted command is
    // merely a neighbour, so both names are compared again. The test for the end must come before
    // the iterator is read.
    auto it = std::lower_bound(GRANTS.begin(), GRANTS.end(), key, grant_less);
    if (it == GRANTS.end() || it->plugin != plugin || it->command != command)
        return nullptr;
    return &*it;
}

std::optional<PluginCommandName> parse_plugin_command(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix))
        return std::nullopt;
    name.remove_prefix(prefix.size());
    // The first bar splits, and later ones stay in the command. "plugin:fs|read_file" gives "fs"
    // and "read_file"; an empty name on either side is refused.
    const auto bar = name.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size())
        return std::nullopt;
    return PluginCommandName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

Result<void> check_grant(std::string_view plugin, std::string_view command, const Caller& caller) {
    // An unknown command, a wrong window and a page that is not local give the same message, so
    // the caller cannot tell which applied. The entry's scope is not looked at: success for "fs"
    // and "read_file" says nothing yet about the path.
    if (find_grant(plugin, command) == nullptr || caller.window_label != GRANTED_WINDOW ||
        !caller.local_page) {
        return fail("plugin:" + std::string(plugin) + "|" + std::string(command) +
                    " not allowed. Command not found or not granted to this window");
    }
    return {};
}

// Stores the canonical form because check_read_scope asks with a canonical path. A path that
// cannot be resolved is dropped without notice. Since paths_ is a set, allowing a file twice
// before it is read still gives one read.
void OneTimeReads::allow(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec)
        return;
    // Locked after the file system work, so a slow disk does not hold up other threads.
    std::lock_guard lock(lock_);
    paths_.insert(std::move(canonical));
}

// Expects a canonical path, as it is compared with the stored ones without resolving. Finding and
// erasing happen under one lock, so of two simultaneous calls for one permission just one gets
// true.
bool OneTimeReads::take(const std::filesystem::path& path) {
    std::lock_guard lock(lock_);
    return paths_.erase(path) > 0;
}

void OneTimeReads::allow_as(const std::string& shown, const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec)
        return;
    std::lock_guard lock(lock_);
    // A second file with the same shown name replaces the first, so the name then opens the file
    // chosen last.
    shown_[shown] = std::move(canonical);
}

std::optional<std::filesystem::path> OneTimeReads::take_shown(const std::string& shown) {
    std::lock_guard lock(lock_);
    auto it = shown_.find(shown);
    if (it == shown_.end())
        return std::nullopt;
    // Moved out before the erase, which destroys the stored path.
    auto path = std::move(it->second);
    shown_.erase(it);
    return path;
}

Result<std::filesystem::path> check_read_scope(const std::filesystem::path& app_data_dir,
                                               std::string_view path, OneTimeReads* once) {
    const std::string shown(path);
    const std::filesystem::path requested(shown);
    // A relative path would depend on the working directory, and an embedded zero byte would end
    // the name early in system calls that take C strings.
    if (path.empty() || !requested.is_absolute() || shown.find('\0') != std::string::npos) {
        return fail("forbidden path: " + shown);
    }
    // A chosen file that reached the page under a name made valid UTF-8 is opened by its own name.
    if (once != nullptr) {
        // Looked up by the exact text received and before any resolving, since a name made valid
        // need not exist on disk. The permission is used up here, even if opening the file fails
        // later.
        if (auto chosen = once->take_shown(shown))
            return *chosen;
    }
    // Resolving first means "..", "." and symbolic links cannot lead out of the directory.
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(requested, ec);
    if (ec) {
        // A path that does not exist is only reported as missing when it would be in scope.
        const auto base = std::filesystem::weakly_canonical(app_data_dir, ec);
        const auto lexical = requested.lexically_normal();
        // The request could not be resolved, so ".." is folded by text alone: with base
        // "/data/app", "/data/app/../x" becomes "/data/x", which is "../x" from the base and so
        // forbidden. An empty result means that no relative path exists, and it must be ruled out
        // before begin() is read.
        auto rel = lexical.lexically_relative(base);
        if (!ec && !rel.empty() && *rel.begin() != "..")
            return fail("failed to open file at path: " + shown);
        return fail("forbidden path: " + shown);
    }
    // If the data directory itself cannot be resolved, nothing counts as inside it, and only a
    // one-time permission can still admit the path.
    const auto base = std::filesystem::canonical(app_data_dir, ec);
    if (!ec) {
        // Whole components are compared, not characters: from base "/data/app", "/data/app2/f" is
        // "../app2/f" and lies outside, though the texts begin alike. The directory itself gives
        // "." and does not count as inside.
        auto rel = canonical.lexically_relative(base);
        if (!rel.empty() && *rel.begin() != ".." && rel != ".")
            return canonical;
    }
    // Reached when the directory rule did not admit the path, so a read inside the directory
    // leaves a one-time permission unspent.
    if (once != nullptr && once->take(canonical))
        return canonical;
    return fail("forbidden path: " + shown);
}

Result<std::string> check_url_scope(std::string_view url) {
    // The address is read here, not matched by prefix: what the handler receives is exactly what
    // was judged, with nothing a handler or a reader could take for a line break or a reordering.
    const auto refused = [&] { return fail("Not allowed to open url " + shown_url(url)); };
    const auto colon = url.find(':');
    // A colon that was found means url is not empty, so url[0] may be read; the order of these
    // tests matters.
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(url[0]))
        return refused();
    std::string scheme;
    for (char c : url.substr(0, colon)) {
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return refused();
        // Lower case lets "HTTPS" match the list below, and it is also the form that goes into the
        // result.
        scheme.push_back(ascii::lower(c));
    }
    if (scheme != "mailto" && scheme != "tel" && scheme != "http" && scheme != "https")
        return refused();
    // Must run before is_authority, which lets bytes of 0x80 and above through because this loop
    // has checked them.
    char32_t cp = 0;
    for (std::size_t i = 0; i < url.size();) {
        const std::size_t len = utf8::decode_at(url, i, cp);
        if (len == 0 || utf8::is_line_control(cp))
            return refused();
        i += len;
    }
    std::string_view rest = url.substr(colon + 1);
    std::string out = scheme + ":";
    if (scheme == "http" || scheme == "https") {
        if (!rest.starts_with("//"))
            return refused();
        rest.remove_prefix(2);
        const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
        if (!is_authority(authority))
            return refused();
        out += "//";
        out += percent_encoded(authority);
        rest.remove_prefix(authority.size());
    } else if (rest.empty()) {
        // A bare "mailto:" or "tel:" holds nothing to hand on.
        return refused();
    }
    out += percent_encoded(rest);
    return out;
}

} // namespace tobrel::config
