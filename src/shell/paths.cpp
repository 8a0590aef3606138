/*
 * Derives the data and log directories from an environment lookup passed in by the caller, with an
 * overload that supplies the real environment. For identifier `x` and XDG_DATA_HOME `/data` they
 * are `/data/x` and `/data/x/logs`.
 */
#include "shell/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tobrel::shell {

Paths resolve_paths(std::string_view identifier,
                    const std::function<std::optional<std::string>(const char*)>& env) {
    std::filesystem::path base;
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && (*xdg)[0] == '/') {
        base = *xdg;
    } else {
        std::string home;
        // An empty HOME counts as unset, and the user's password entry is asked instead.
        if (auto h = env("HOME"); h && !h->empty())
            home = *h;
        else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
        base = std::filesystem::path(home) / ".local" / "share";
    }
    Paths p;
    p.app_data_dir = base / std::string(identifier);
    p.app_log_dir = p.app_data_dir / "logs";
    return p;
}

Paths resolve_paths(std::string_view identifier) {
    return resolve_paths(identifier, [](const char* n) -> std::optional<std::string> {
        const char* v = std::getenv(n);
        // A `std::string` must not be built from a null pointer.
        if (!v)
            return std::nullopt;
        return std::string(v);
    });
}

} // namespace tobrel::shell
