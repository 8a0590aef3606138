// The application's own scheme: the packed front end, with the content security policy on its
// pages, and the reply plumbing the command bridge shares.
#include "shell/shell_internal.h"

#include "config/packed_files.h"
#include "core/kept_buffers.h"
#include "shell/bridge_script.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// A response body handed to WebKit in pieces its messages to the web process carry inline. WebKit
// asks for 8 KiB at a time, and a message over 4 KiB goes through a shared-memory mapping of its
// own, made and unmapped for every piece: on this kind of machine the unmapping (a flush on every
// processor the process runs on) cost more than the copy, 0.2-0.8 ms a piece against 0.03-0.17 ms
// inline, so a 2.4 MB board took 300 such pieces. The margin below 4 KiB is the message's own
// header. The stream never blocks, so WebKit's reads complete on the main loop without a thread.
constexpr gsize INLINE_PIECE = 3840;

struct TobrelReplyStream {
    GInputStream parent;
    GBytes* bytes;
    gsize offset;
};
struct TobrelReplyStreamClass {
    GInputStreamClass parent_class;
};

void tobrel_reply_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(TobrelReplyStream, tobrel_reply_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM,
                                              tobrel_reply_stream_pollable_init))

gssize reply_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
    auto* self = reinterpret_cast<TobrelReplyStream*>(stream);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(self->bytes, &size));
    const gsize n = std::min({count, size - self->offset, INLINE_PIECE});
    if (n)
        std::memcpy(buffer, data + self->offset, n);
    self->offset += n;
    return static_cast<gssize>(n);
}

void reply_stream_finalize(GObject* object) {
    g_bytes_unref(reinterpret_cast<TobrelReplyStream*>(object)->bytes);
    G_OBJECT_CLASS(tobrel_reply_stream_parent_class)->finalize(object);
}

void tobrel_reply_stream_class_init(TobrelReplyStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = reply_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = reply_stream_read;
}

void tobrel_reply_stream_init(TobrelReplyStream* self) {
    self->bytes = nullptr;
    self->offset = 0;
}

gboolean reply_stream_can_poll(GPollableInputStream*) {
    return TRUE;
}
gboolean reply_stream_is_readable(GPollableInputStream*) {
    return TRUE;
}

GSource* reply_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
    // Always readable: a source that fires at once.
    GSource* ready = g_timeout_source_new(0);
    GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
    g_source_unref(ready);
    return source;
}

gssize reply_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count,
                                     GError** error) {
    return reply_stream_read(G_INPUT_STREAM(stream), buffer, count, nullptr, error);
}

void tobrel_reply_stream_pollable_init(GPollableInputStreamInterface* iface) {
    iface->can_poll = reply_stream_can_poll;
    iface->is_readable = reply_stream_is_readable;
    iface->create_source = reply_stream_create_source;
    iface->read_nonblocking = reply_stream_read_nonblocking;
}

// Takes over `bytes`.
GInputStream* reply_stream_new(GBytes* bytes) {
    auto* self = static_cast<TobrelReplyStream*>(g_object_new(tobrel_reply_stream_get_type(), nullptr));
    self->bytes = bytes;
    return G_INPUT_STREAM(self);
}

} // namespace

namespace tobrel::shell::detail {

SoupMessageHeaders* cors_headers() {
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(APP_ORIGIN).c_str());
    soup_message_headers_append(h, "Access-Control-Expose-Headers",
                                "X-Tobrel-Callback, X-Tobrel-Parts, X-Tobrel-Part-Token, X-Tobrel-Part-Size, "
                                "X-Tobrel-Length, X-Tobrel-Shared, Content-Type");
    return h;
}

GBytes* reply_bytes(std::string body) {
    // A large body's buffer is kept for the next large file read once WebKit is done with it.
    auto* owned = new std::string(std::move(body));
    return g_bytes_new_with_free_func(
        owned->data(), owned->size(),
        [](gpointer p) {
            auto* text = static_cast<std::string*>(p);
            tobrel::kept_texts().give(std::move(*text));
            delete text;
        },
        owned);
}

void finish_bytes(WebKitURISchemeRequest* req, int status, const char* content_type, GBytes* bytes,
                  SoupMessageHeaders* headers) {
    const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
    GInputStream* stream = reply_stream_new(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
    if (content_type)
        webkit_uri_scheme_response_set_content_type(resp, content_type);
    if (headers) {
        // Once headers are given they are the whole header set the page sees.
        if (content_type)
            soup_message_headers_replace(headers, "Content-Type", content_type);
        webkit_uri_scheme_response_set_http_headers(resp, headers);
    }
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(stream);
}

void finish(WebKitURISchemeRequest* req, int status, const char* content_type, std::string body,
            SoupMessageHeaders* headers) {
    finish_bytes(req, status, content_type, reply_bytes(std::move(body)), headers);
}

void Shell::on_app_scheme(WebKitURISchemeRequest* req, gpointer self_ptr) {
    auto* self = static_cast<Shell*>(self_ptr);
    const char* path = webkit_uri_scheme_request_get_path(req);
    const config::PackedFile* entry = config::resolve_packed(path && *path ? path : "/");
    std::optional<config::ServedFile> ahead = self->first_files_.take(entry);
    config::ServedFile file = ahead   ? std::move(*ahead)
                              : entry ? config::serve_entry(*entry)
                                      : config::ServedFile{};
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (file.is_html)
        soup_message_headers_append(h, "Content-Security-Policy", self->csp_.c_str());
    soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
    const std::string mime(file.mime_type);
    finish(req, 200, mime.c_str(), std::move(file.bytes), h);
}

} // namespace tobrel::shell::detail
