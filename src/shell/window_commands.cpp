/*
 * Tells from the session's environment whether a window can be pinned: a Wayland session gets a
 * refusal with its reason, anything else gets support. The environment is read through a passed
 * function, so a caller can supply other values than the process's own.
 */
#include "shell/window_commands.h"

#include <glib.h>

#include <cstdlib>

namespace tobrel::shell {
namespace {

// Unicode White_Space.
bool is_white_space(gunichar u) {
    switch (u) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return u >= 0x2000 && u <= 0x200A;
    }
}

// The UTF-8 value with white space removed at both ends; nullopt when unset or not UTF-8.
std::optional<std::string> trimmed(const EnvGet& env, const char* name) {
    auto v = env(name);
    // Validation must come first, because the GLib calls below assume well-formed UTF-8.
    if (!v || !g_utf8_validate(v->data(), static_cast<gssize>(v->size()), nullptr)) return std::nullopt;
    const char* begin = v->data();
    const char* end = begin + v->size();
    while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    // Walks back by whole characters, never into the middle of one; a blank value ends up empty,
    // not nullopt.
    while (end > begin) {
        const char* prev = g_utf8_prev_char(end);
        if (!is_white_space(g_utf8_get_char(prev))) break;
        end = prev;
    }
    return std::string(begin, end);
}

} // namespace

EnvGet process_env_get() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v) return std::nullopt;
        return std::string(v);
    };
}

bool session_is_wayland(const EnvGet& env) {
    if (auto t = trimmed(env, "XDG_SESSION_TYPE"); t && g_ascii_strcasecmp(t->c_str(), "wayland") == 0 &&
                                                     t->size() == 7)
        return true;
    // A non-blank display name is enough by itself: XDG_SESSION_TYPE "x11" with WAYLAND_DISPLAY
    // "wayland-0" still counts as Wayland.
    if (auto d = trimmed(env, "WAYLAND_DISPLAY"); d && !d->empty()) return true;
    return false;
}

WindowPinSupport get_window_pin_support(const EnvGet& env) {
    if (session_is_wayland(env)) return {false, "wayland"};
    return {true, std::nullopt};
}

void set_back_button_active(bool) {}

} // namespace tobrel::shell
