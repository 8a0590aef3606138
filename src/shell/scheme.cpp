// The application's own scheme: the packed front end, with the content security policy on its
// pages, and the reply plumbing the command bridge shares.
#include "shell/shell_internal.h"

#include "config/packed_files.h"
#include "shell/bridge_script.h"

namespace tobrel::shell::detail {

SoupMessageHeaders* cors_headers() {
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(APP_ORIGIN).c_str());
    soup_message_headers_append(h, "Access-Control-Expose-Headers", "X-Tobrel-Callback, Content-Type");
    return h;
}

void finish(WebKitURISchemeRequest* req, int status, const char* content_type, std::string body,
            SoupMessageHeaders* headers) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    if (content_type) webkit_uri_scheme_response_set_content_type(resp, content_type);
    if (headers) {
        // Once headers are given they are the whole header set the page sees.
        if (content_type) soup_message_headers_replace(headers, "Content-Type", content_type);
        webkit_uri_scheme_response_set_http_headers(resp, headers);
    }
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void Shell::on_app_scheme(WebKitURISchemeRequest* req, gpointer self_ptr) {
    auto* self = static_cast<Shell*>(self_ptr);
    const char* path = webkit_uri_scheme_request_get_path(req);
    config::ServedFile file = config::serve_packed(path && *path ? path : "/");
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (file.is_html) soup_message_headers_append(h, "Content-Security-Policy", self->csp_.c_str());
    soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
    const std::string mime(file.mime_type);
    finish(req, 200, mime.c_str(), std::move(file.bytes), h);
}

} // namespace tobrel::shell::detail
