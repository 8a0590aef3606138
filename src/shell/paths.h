#pragma once
// The application's per-user directories, named by its identifier under the XDG base directories.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::shell {

struct Paths {
    std::filesystem::path app_data_dir; // $XDG_DATA_HOME/<identifier> (default ~/.local/share)
    std::filesystem::path app_log_dir;  // <app_data_dir>/logs
};

// `env` reads a variable (nullopt when unset). A relative XDG_DATA_HOME is ignored, as the XDG
// rules say. Nothing is created here.
Paths resolve_paths(std::string_view identifier,
                    const std::function<std::optional<std::string>(const char*)>& env);
Paths resolve_paths(std::string_view identifier);

} // namespace tobrel::shell
