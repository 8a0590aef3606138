/*
 * Chooses the front end's base address: the environment's value if it passes a strict check,
 * otherwise the one compiled in. The check works from left to right, taking off the scheme,
 * cutting the rest into authority and path, then splitting the authority into host and port, each
 * with its own allowed characters. Nothing is cached, so a changed variable shows at the next
 * call.
 */
#include "cloud/client/frontend_url.h"

#include <cstdlib>

#ifndef TOBREL_FRONTEND_URL_DEFAULT
#error "TOBREL_FRONTEND_URL_DEFAULT is set by src/cloud/client/CMakeLists.txt"
#endif

namespace tobrel::cloud {
namespace {

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Visible ASCII that may stand in a path as written (no quoting or bracket characters).
bool path_char(char c) {
    // Bytes above 0x7F are refused whether char is signed (they are negative, so below 0x20) or
    // unsigned.
    if (c <= 0x20 || c >= 0x7F)
        return false;
    for (char bad : std::string_view("\\\"<>`{}|^?#"))
        if (c == bad)
            return false;
    return true;
}

std::string_view without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    return s;
}

} // namespace

std::string_view built_in_frontend_url() {
    return TOBREL_FRONTEND_URL_DEFAULT;
}

bool is_acceptable_frontend_url(std::string_view url) {
    bool secure = true;
    if (url.starts_with("https://"))
        url.remove_prefix(8);
    else if (url.starts_with("http://")) {
        url.remove_prefix(7);
        secure = false;
    } else
        return false;
    const std::size_t slash = url.find('/');
    // Without a slash the authority is all that remains, so a "?" straight after the host still
    // fails the host or port check.
    std::string_view authority = url.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
    for (char c : path)
        if (!path_char(c))
            return false;
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":"))
            return false;
        port = rest.empty() ? rest : rest.substr(1);
        for (char c : host.substr(1, host.size() - 2))
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':'))
                return false;
        if (host.size() < 3)
            return false;
    } else {
        // The first colon decides, which also refuses user info: "a:b@c" gives the port "b@c",
        // which is not all digits.
        if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty())
                return false;
        }
        if (host.empty() || host.front() == '.' || host.front() == '-')
            return false;
        for (char c : host)
            if (!host_char(c))
                return false;
    }
    if (port.size() > 5)
        return false;
    for (char c : port)
        if (c < '0' || c > '9')
            return false;
    if (secure)
        return true;
    // The port is already split off, so "localhost:3000" passes; the comparison is exact, so
    // "LOCALHOST" does not.
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

std::string frontend_base_url() {
    const char* value = std::getenv(FRONTEND_URL_VAR);
    // An empty variable has no scheme and falls back to the built-in address.
    if (value && is_acceptable_frontend_url(value))
        return std::string(without_trailing_slashes(value));
    return std::string(without_trailing_slashes(built_in_frontend_url()));
}

} // namespace tobrel::cloud
