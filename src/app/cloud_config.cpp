/*
 * Writes the two backend configuration replies as JSON objects with camelCase keys; success_reply
 * reaches these writers through ReplyWriter.
 */
#include "app/cloud_config.h"

namespace tobrel::app {

void ReplyWriter<CloudConfigStatus>::write(json::Writer& w, const CloudConfigStatus& s) {
    w.begin_object();
    w.key("isConfigured");
    w.boolean(s.is_configured);
    w.key("message");
    w.string(s.message);
    // With nothing missing the key is left out altogether, not written as an empty array.
    if (!s.missing_config.empty()) {
        w.key("missingConfig");
        w.begin_array();
        for (const auto& m : s.missing_config)
            w.string(m);
        w.end_array();
    }
    w.end_object();
}

void ReplyWriter<PublicBackendSettings>::write(json::Writer& w, const PublicBackendSettings& s) {
    w.begin_object();
    w.key("baseUrl");
    w.string(s.base_url);
    w.key("anonKey");
    w.string(s.anon_key);
    w.end_object();
}

} // namespace tobrel::app
