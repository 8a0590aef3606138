#include "app/cloud_config.h"
#include "core/utf8.h"

#include <cstdlib>

#ifndef TOBREL_SUPABASE_URL_DEFAULT
#define TOBREL_SUPABASE_URL_DEFAULT ""
#endif
#ifndef TOBREL_SUPABASE_ANON_KEY_DEFAULT
#define TOBREL_SUPABASE_ANON_KEY_DEFAULT ""
#endif

namespace tobrel::app {
namespace {

} // namespace

std::string env_or_default(const char* name, std::string_view fallback) {
    const char* raw = std::getenv(name);
    if (!raw)
        return std::string(fallback);
    const std::string_view v(raw);
    // Split into code points, refusing invalid UTF-8, and trim white space at both ends.
    std::size_t first = v.size(), last = 0;
    for (std::size_t i = 0; i < v.size();) {
        char32_t cp;
        const std::size_t len = utf8::decode_at(v, i, cp);
        if (len == 0)
            return std::string(fallback);
        if (!utf8::is_space(cp)) {
            if (first == v.size())
                first = i;
            last = i + len;
        }
        i += len;
    }
    if (first == v.size())
        return std::string(fallback);
    return std::string(v.substr(first, last - first));
}

CloudConfigStatus check_cloud_config(std::string_view url_default, std::string_view key_default) {
    CloudConfigStatus s;
    if (env_or_default(SUPABASE_URL_VAR, url_default).empty())
        s.missing_config.push_back(std::string(SUPABASE_URL_VAR) + " environment variable not set");
    if (env_or_default(SUPABASE_ANON_KEY_VAR, key_default).empty())
        s.missing_config.push_back(std::string(SUPABASE_ANON_KEY_VAR) + " environment variable not set");
    s.is_configured = s.missing_config.empty();
    s.message = s.is_configured ? "Cloud sync is configured and ready"
                                : "Cloud sync is not configured. Set environment variables to enable.";
    return s;
}

CloudConfigStatus check_cloud_config() {
    return check_cloud_config(TOBREL_SUPABASE_URL_DEFAULT, TOBREL_SUPABASE_ANON_KEY_DEFAULT);
}

void ReplyWriter<CloudConfigStatus>::write(json::Writer& w, const CloudConfigStatus& s) {
    w.begin_object();
    w.key("isConfigured");
    w.boolean(s.is_configured);
    w.key("message");
    w.string(s.message);
    if (!s.missing_config.empty()) {
        w.key("missingConfig");
        w.begin_array();
        for (const auto& m : s.missing_config)
            w.string(m);
        w.end_array();
    }
    w.end_object();
}

} // namespace tobrel::app
