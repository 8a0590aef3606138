#include "app/cloud_config.h"

#include <cstdlib>

#ifndef TOBREL_SUPABASE_URL_DEFAULT
#define TOBREL_SUPABASE_URL_DEFAULT ""
#endif
#ifndef TOBREL_SUPABASE_ANON_KEY_DEFAULT
#define TOBREL_SUPABASE_ANON_KEY_DEFAULT ""
#endif

namespace tobrel::app {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid UTF-8.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    std::size_t len;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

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
        const std::size_t len = utf8_at(v, i, cp);
        if (len == 0)
            return std::string(fallback);
        if (!is_white_space(cp)) {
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
