/*
 * Reports pin support as absent under Wayland and present elsewhere, judging the session from two
 * environment values. Each lookup goes through the EnvGet passed in, so a caller can substitute
 * its own values; process_env_get supplies the real environment.
 */
#include "window_commands/window_commands.h"
#include "core/ascii.h"

#include "core/utf8.h"

#include <cstdlib>

namespace tobrel::window_commands {
namespace {

// The UTF-8 value with white space removed at both ends; nullopt when unset or not UTF-8.
std::optional<std::string> trimmed(const EnvGet& env, const char* name) {
    auto v = env(name);
    if (!v || !utf8::is_valid(*v))
        return std::nullopt;
    // The size marks that no visible character was found yet. A blank value leaves begin there and
    // end at 0, so the check below returns an empty string rather than nullopt; " ab " gives begin
    // 1 and end 3.
    std::size_t begin = v->size(), end = 0;
    for (std::size_t i = 0; i < v->size();) {
        char32_t cp = 0;
        const std::size_t n = utf8::decode_at(*v, i, cp);
        if (!utf8::is_space(cp)) {
            if (begin == v->size())
                begin = i;
            end = i + n;
        }
        i += n;
    }
    if (begin >= end)
        return std::string();
    return v->substr(begin, end - begin);
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii::lower(a[i]) != ascii::lower(b[i]))
            return false;
    return true;
}

} // namespace

EnvGet process_env_get() {
    return [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v)
            return std::nullopt;
        // Copied at once, since later changes to the environment may invalidate the pointer from
        // getenv.
        return std::string(v);
    };
}

bool session_is_wayland(const EnvGet& env) {
    if (auto t = trimmed(env, "XDG_SESSION_TYPE"); t && ascii_iequals(*t, "wayland"))
        return true;
    if (auto d = trimmed(env, "WAYLAND_DISPLAY"); d && !d->empty())
        return true;
    return false;
}

WindowPinSupport get_window_pin_support(const EnvGet& env) {
    if (session_is_wayland(env))
        return {false, "wayland"};
    return {true, std::nullopt};
}

void set_back_button_active(bool) {}

} // namespace tobrel::window_commands
