#pragma once
// The page side of the command bridge, injected into the application's top frame before any page
// script. The per-run key lives only inside the script's closure.
#include <string>
#include <string_view>

namespace tobrel::shell {

inline constexpr std::string_view APP_SCHEME = "tobrel";
inline constexpr std::string_view APP_ORIGIN = "tobrel://localhost";
inline constexpr std::string_view IPC_SCHEME = "ipc";
inline constexpr std::string_view IPC_BASE = "ipc://localhost/";

// What is injected: the template called with `key` and the page's zoom at start (see page_zoom).
std::string bridge_script(std::string_view key, double page_zoom = 1);
// The policy's hash source of a script: "'sha256-<base64>'".
std::string script_hash_source(std::string_view script);

// `text` as a JavaScript string literal (also safe for U+2028 and U+2029).
std::string js_string_literal(std::string_view text);

} // namespace tobrel::shell
