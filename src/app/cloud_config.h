#pragma once
// Whether the backend connection is configured: its base URL and publishable key come from the
// environment over built-in defaults, which are build settings (empty unless a build sets them,
// so a plain build runs local-only).
#include "app/binding.h"

#include <string>
#include <string_view>
#include <vector>

namespace tobrel::app {

inline constexpr const char* SUPABASE_URL_VAR = "TOBREL_SUPABASE_URL";
inline constexpr const char* SUPABASE_ANON_KEY_VAR = "TOBREL_SUPABASE_ANON_KEY";

// The variable's value trimmed of white space; the fallback when it is unset, not valid UTF-8,
// or empty after trimming.
std::string env_or_default(const char* name, std::string_view fallback);

struct CloudConfigStatus {
    bool is_configured = false;
    std::string message;
    std::vector<std::string> missing_config; // left out of the JSON when empty
};

CloudConfigStatus check_cloud_config();
// With explicit built-in defaults, for tests of both kinds of build.
CloudConfigStatus check_cloud_config(std::string_view url_default, std::string_view key_default);

template <> struct ReplyWriter<CloudConfigStatus> {
    static void write(json::Writer& w, const CloudConfigStatus& s);
};

} // namespace tobrel::app
