#pragma once
// Loading of a `.env` file into the process environment at start-up. Only the application's own
// variables (prefix TOBREL_) and WEBKIT_DISABLE_DMABUF_RENDERER are taken from the file: a file in
// some parent directory must not be able to redirect the back end, install proxies or load native
// modules through GTK_*/GIO_*/LD_* variables. Variables already set in the environment win.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::shell {

// The environment as the loader sees it, so the rules run in tests without touching the process.
struct EnvAccess {
    std::function<std::optional<std::string>(const std::string&)> get; // raw bytes of a set variable
    std::function<void(const std::string&, const std::string&)> set;
};
EnvAccess process_env();

// The switch of the window's remote control (WebDriver); read from the real environment only.
inline constexpr std::string_view AUTOMATION_VAR = "TOBREL_WEBVIEW_AUTOMATION";
// Where WebKit loads the shell's web-process module from: code that runs in the page's process, so
// it too is read from the real environment only.
inline constexpr std::string_view WEB_PROCESS_DIR_VAR = "TOBREL_WEB_PROCESS_DIR";

bool dotenv_key_allowed(std::string_view key);
// The backend settings and the object-store hosts: a file that sets them sends the user's sign-in
// or images elsewhere, so the log says so once logging is up.
bool dotenv_key_is_cloud_address(std::string_view key);

// Applies the assignments of `text` (the whole file) in order. Returns the parse error text when a
// line cannot be parsed (it names the line and the position, never the line's text); earlier
// assignments stay applied. A line that is not valid UTF-8 ends the load silently.
std::optional<std::string> apply_dotenv(std::string_view text, const EnvAccess& env);

// The `.env` of `start` or of the nearest parent that has one (following symbolic links; entries
// that are not regular files are passed over).
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

struct DotenvLoad {
    std::optional<std::filesystem::path> file; // the file read, when one was
    std::vector<std::string> applied;          // the keys it set, in file order
};

// Start-up step: find, read and apply; a parse error is written to standard error as
// "Failed to parse .env file: {}"; everything else (no file, unreadable) passes silently.
DotenvLoad load_dotenv();

} // namespace tobrel::shell
