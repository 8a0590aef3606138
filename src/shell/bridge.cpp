// The native side of the command bridge: the sender checks (view, origin, per-run key), the
// request's name, headers and body, routing to the plugins or the dispatcher, and the one answer
// of each request.
#include "core/ascii.h"
#include "shell/shell_internal.h"

#include <sys/random.h>
#include <unistd.h>

#include <gio/gunixfdlist.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "core/kept_buffers.h"
#include "core/log.h"
#include "core/runtime.h"
#include "shell/bridge_script.h"

namespace tobrel::shell::detail {
namespace {

bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string json_string(std::string_view s) {
    return js_string_literal(s);
}

// Answers `req` with `reply`, or with the first `size` bytes of the file `shared` (taken over)
// when one is given and the page's process can still read it. UI thread.
void answer(Shell* shell, WebKitURISchemeRequest* req, const std::string& callback_id, app::Reply reply,
            int shared, std::uint64_t size) {
    SoupMessageHeaders* h = cors_headers();
    soup_message_headers_append(h, "X-Tobrel-Callback", callback_id.c_str());
    const char* type = reply.body_is_json ? "application/json" : "application/octet-stream";
    const int status = reply.ok ? 200 : 400;
    if (shared >= 0) {
        // The file first: the page's bridge takes whichever comes first and waits for the other.
        const std::string token = random_key();
        if (shell->send_shared(token, shared, size)) {
            soup_message_headers_append(h, "X-Tobrel-Shared", token.c_str());
            finish(req, status, type, {}, h);
            g_object_unref(req);
            return;
        }
        reply.body = file_bytes(shared, size); // the page's process went away meanwhile
        ::close(shared);
    }
    answer_in_parts(req, status, type, std::move(reply.body), h);
    g_object_unref(req);
}

// One request of the page: answered exactly once, on the UI thread. When every copy of the reply
// function is gone unanswered (a body threw, or forgot), the page still gets one failure.
class Responder {
public:
    Responder(Shell* shell, WebKitURISchemeRequest* req, std::string ok_id, std::string err_id,
              std::string name)
        : shell_(shell), req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))), ok_id_(std::move(ok_id)),
          err_id_(std::move(err_id)), name_(std::move(name)) {}
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder() {
        if (!sent_.load()) {
            log::error(TARGET, "command " + clip(name_, 64) + " ended without an answer");
            send({false, json_string("command " + name_ + " ended without an answer"), true});
        }
    }

    void send(app::Reply reply) {
        if (sent_.exchange(true)) {
            log::error(TARGET, "second answer to command " + clip(name_, 64) + " ignored");
            return;
        }
        // Copied here, on the thread that answers, rather than on the UI thread.
        int shared = -1;
        if (reply.body.size() >= SHARED_REPLY_BYTES && shell_->page_maps_replies())
            shared = sealed_memory_file(reply.body);
        const std::uint64_t size = reply.body.size();
        if (shared >= 0)
            tobrel::kept_texts().give(std::exchange(reply.body, {}));
        post(std::move(reply), shared, size);
    }

    // A successful reply of the first `size` bytes of the file `fd` (taken over).
    void send_file(int fd, std::uint64_t size, bool json) {
        if (sent_.exchange(true)) {
            ::close(fd);
            log::error(TARGET, "second answer to command " + clip(name_, 64) + " ignored");
            return;
        }
        post(app::Reply{true, {}, json}, fd, size);
    }

private:
    void post(app::Reply reply, int shared, std::uint64_t size) {
        WebKitURISchemeRequest* req = req_;
        req_ = nullptr;
        // Chosen before the capture: the order in which a lambda's captures are made is unspecified.
        std::string callback_id = reply.ok ? ok_id_ : err_id_;
        on_main([shell = shell_, req, id = std::move(callback_id), reply = std::move(reply), shared,
                 size]() mutable {
            shell->reply_in_order(
                [shell, req, id = std::move(id), reply = std::move(reply), shared, size]() mutable {
                    answer(shell, req, id, std::move(reply), shared, size);
                });
        });
    }

    Shell* shell_;
    WebKitURISchemeRequest* req_;
    std::string ok_id_, err_id_, name_;
    std::atomic<bool> sent_{false};
};

// Bodies up to this size are read at once on the UI thread (most calls); the rest on a worker.
constexpr std::size_t QUICK_BODY_BYTES = 256u << 10;

enum class BodyRead { Done, TooLarge, Failed };

// Appends the stream to `out` until its end, or stops once `out` holds more than `limit` bytes.
BodyRead read_body(GInputStream* body, std::string& out, std::size_t limit) {
    char buf[65536];
    for (;;) {
        const std::size_t room = limit - std::min(limit, out.size());
        // One byte past the limit tells a body that ends at it from one that goes on.
        const gssize n = g_input_stream_read(body, buf, std::min(sizeof buf, room + 1), nullptr, nullptr);
        if (n < 0)
            return BodyRead::Failed;
        if (n == 0)
            return BodyRead::Done;
        out.append(buf, static_cast<std::size_t>(n)); // kept: a later read with a higher limit goes on
        if (out.size() > limit)
            return BodyRead::TooLarge;
    }
}

app::Reply body_refusal(const std::string& name, std::size_t cap, BodyRead why) {
    if (why == BodyRead::Failed)
        return {false, json_string("The request body of command " + name + " could not be read"), true};
    return {false,
            json_string("The request body of command " + name + " is larger than its limit of " +
                        std::to_string(cap) + " bytes"),
            true};
}

// The rest of each reply sent in parts, by its token, until the page has taken every part (or,
// should it never ask, until PARTS_KEPT_SECONDS have passed). WebKit's loader for one response
// costs more per piece the more pieces that response already holds, so a reply of hundreds of
// megabytes in one response took time growing with the square of its size; parts of a few
// megabytes keep each response short and the whole linear in size.
constexpr guint PARTS_KEPT_SECONDS = 120;
struct PartedReply {
    GBytes* whole;
    std::size_t parts;
    std::size_t served;
    guint timer;
};
std::unordered_map<std::string, PartedReply>& parted_replies() {
    static std::unordered_map<std::string, PartedReply> replies;
    return replies;
}
void drop_parted(const std::string& token) {
    auto& replies = parted_replies();
    auto it = replies.find(token);
    if (it == replies.end())
        return;
    if (it->second.timer)
        g_source_remove(it->second.timer);
    g_bytes_unref(it->second.whole);
    replies.erase(it);
}

} // namespace

void answer_in_parts(WebKitURISchemeRequest* req, int status, const char* content_type, std::string body,
                     SoupMessageHeaders* headers) {
    if (body.size() <= REPLY_PART_BYTES)
        return finish(req, status, content_type, std::move(body), headers);
    const std::size_t size = body.size();
    GBytes* whole = reply_bytes(std::move(body));
    std::string token = random_key();
    const std::size_t parts = (size + REPLY_PART_BYTES - 1) / REPLY_PART_BYTES;
    auto* kept_token = new std::string(token);
    const guint timer = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, PARTS_KEPT_SECONDS,
        [](gpointer p) -> gboolean {
            const std::string& t = *static_cast<std::string*>(p);
            auto& replies = parted_replies();
            if (auto it = replies.find(t); it != replies.end())
                it->second.timer = 0;
            drop_parted(t);
            return G_SOURCE_REMOVE;
        },
        kept_token, [](gpointer p) { delete static_cast<std::string*>(p); });
    parted_replies()[token] = PartedReply{whole, parts, 1, timer};
    soup_message_headers_replace(headers, "X-Tobrel-Parts", std::to_string(parts).c_str());
    soup_message_headers_replace(headers, "X-Tobrel-Part-Token", token.c_str());
    soup_message_headers_replace(headers, "X-Tobrel-Part-Size", std::to_string(REPLY_PART_BYTES).c_str());
    soup_message_headers_replace(headers, "X-Tobrel-Length", std::to_string(size).c_str());
    finish_bytes(req, status, content_type, g_bytes_new_from_bytes(whole, 0, REPLY_PART_BYTES), headers);
}

void serve_reply_part(WebKitURISchemeRequest* req, SoupMessageHeaders* in) {
    const char* token = soup_message_headers_get_one(in, "X-Tobrel-Part-Token");
    const char* index_text = soup_message_headers_get_one(in, "X-Tobrel-Part");
    auto& replies = parted_replies();
    auto it = token ? replies.find(token) : replies.end();
    char* end = nullptr;
    const unsigned long long index = index_text ? std::strtoull(index_text, &end, 10) : 0;
    if (it == replies.end() || !index_text || end == index_text || *end || index == 0 ||
        index >= it->second.parts) {
        finish(req, 404, "application/json", json_string("no such reply part"), cors_headers());
        return;
    }
    PartedReply& r = it->second;
    const std::size_t size = g_bytes_get_size(r.whole);
    const std::size_t offset = static_cast<std::size_t>(index) * REPLY_PART_BYTES;
    GBytes* part = g_bytes_new_from_bytes(r.whole, offset, std::min(REPLY_PART_BYTES, size - offset));
    if (++r.served == r.parts)
        drop_parted(std::string(it->first));
    finish_bytes(req, 200, "application/octet-stream", part, cors_headers());
}

bool Shell::send_shared(const std::string& token, int fd, std::uint64_t size) {
    if (!view_ || !page_maps_replies())
        return false;
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1); // owns fd from here
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        SHARED_REPLY_MESSAGE, g_variant_new("(st)", token.c_str(), static_cast<guint64>(size)), fds);
    g_object_unref(fds);
    webkit_web_view_send_message_to_page(view_, message, nullptr, nullptr, nullptr);
    return true;
}

void Shell::use_web_process_module() {
    // The build's own directory unless the environment names another (an installed layout).
    const char* dir = std::getenv("TOBREL_WEB_PROCESS_DIR");
#ifdef TOBREL_WEB_PROCESS_DIR
    if (!dir || !*dir)
        dir = TOBREL_WEB_PROCESS_DIR;
#endif
    if (dir && *dir)
        webkit_web_context_set_web_extensions_directory(web_, dir);
}

void Shell::listen_to_web_process() {
    g_signal_connect(view_, "user-message-received",
                     G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer p) -> gboolean {
                         if (std::strcmp(webkit_user_message_get_name(message), SHARED_READY_MESSAGE) != 0)
                             return FALSE;
                         static_cast<Shell*>(p)->page_maps_replies_.store(true);
                         return TRUE;
                     }),
                     this);
    // A new web process says so again once its page exists.
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                         static_cast<Shell*>(p)->page_maps_replies_.store(false);
                     }),
                     this);
}

std::string random_key() {
    unsigned char raw[16];
    std::size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "no random source for the command bridge key\n");
            std::exit(101);
        }
        got += static_cast<std::size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string key;
    for (unsigned char c : raw) {
        key.push_back(hex[c >> 4]);
        key.push_back(hex[c & 15]);
    }
    return key;
}

void Shell::on_ipc(WebKitURISchemeRequest* req, gpointer self) {
    static_cast<Shell*>(self)->handle_ipc(req);
}

void Shell::refuse(WebKitURISchemeRequest* req, std::string_view why, std::string_view name) {
    // One line, never any key material.
    log::warn(TARGET, "IPC request refused (" + std::string(why) + ") for command " + clip(name, 64));
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
}

void Shell::handle_ipc(WebKitURISchemeRequest* req) {
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(req);
    const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
    const bool from_app = origin && APP_ORIGIN == origin;

    if (method && std::strcmp(method, "OPTIONS") == 0) {
        // CORS preflight of the bridge's own headers; it carries no key and reaches no command.
        if (!from_app)
            return refuse(req, "wrong origin", "(preflight)");
        SoupMessageHeaders* h = cors_headers();
        soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST");
        soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
        soup_message_headers_append(h, "Access-Control-Max-Age", "86400");
        finish(req, 204, nullptr, {}, h);
        return;
    }

    const char* raw_path = webkit_uri_scheme_request_get_path(req);
    std::string name;
    bool name_ok = false;
    if (raw_path && raw_path[0] == '/') {
        if (char* decoded = g_uri_unescape_string(raw_path + 1, nullptr)) {
            name = decoded;
            g_free(decoded);
            name_ok = g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
        }
    }
    const std::string shown = name_ok ? name : std::string("(invalid name)");

    if (webkit_uri_scheme_request_get_web_view(req) != view_)
        return refuse(req, "not the main view", shown);
    if (!from_app)
        return refuse(req, "wrong origin", shown);
    const char* key = in ? soup_message_headers_get_one(in, "X-Tobrel-Key") : nullptr;
    if (!key || !same_key(key, b_.ipc_key))
        return refuse(req, "invalid key", shown);
    if (!method || std::strcmp(method, "POST") != 0)
        return refuse(req, "not a POST", shown);

    if (name_ok && name == REPLY_PART_NAME)
        return serve_reply_part(req, in);

    const char* ok_id = soup_message_headers_get_one(in, "X-Tobrel-Callback");
    const char* err_id = soup_message_headers_get_one(in, "X-Tobrel-Error");
    auto responder = std::make_shared<Responder>(this, req, ok_id ? ok_id : "", err_id ? err_id : "", shown);
    app::ReplyFn reply = [responder](app::Reply r) { responder->send(std::move(r)); };
    ReplyFileFn reply_file = [responder](int fd, std::uint64_t size, bool json) {
        responder->send_file(fd, size, json);
    };

    if (!name_ok) {
        reply({false, json_string("Command name is not valid UTF-8"), true});
        return;
    }

    app::Request request;
    request.name = std::move(name);
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, in);
    const char *hn, *hv;
    while (soup_message_headers_iter_next(&it, &hn, &hv)) {
        std::string k = ascii::lower(hn);
        if (k.starts_with("x-tobrel-"))
            continue; // the bridge's own headers never reach a command
        request.headers.emplace(std::move(k), hv);
    }
    const char* type = soup_message_headers_get_content_type(in, nullptr);
    request.body_is_json = !(type && ascii::equal_ignoring_case(type, "application/octet-stream"));
    auto plugin = PluginRegistry::parse_name(request.name);
    const std::size_t cap = plugin        ? b_.plugins.max_body(plugin->first)
                            : dispatcher_ ? dispatcher_->max_body(request.name)
                                          : app::DEFAULT_MAX_BODY;
    GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
    if (!body)
        return route(std::move(request), std::move(reply), std::move(reply_file));

    // The first bytes are read here; a body that goes on is read to its end, or to one byte past
    // its command's limit, on a blocking worker, so a large body never holds up the window.
    const BodyRead first = read_body(body, request.body, std::min(cap, QUICK_BODY_BYTES));
    if (first == BodyRead::Done) {
        g_object_unref(body);
        return route(std::move(request), std::move(reply), std::move(reply_file));
    }
    if (first == BodyRead::Failed || cap <= QUICK_BODY_BYTES) {
        g_object_unref(body);
        return reply(body_refusal(request.name, cap, first));
    }
    runtime::spawn_blocking([this, body, cap, request = std::move(request), reply = std::move(reply),
                             reply_file = std::move(reply_file)]() mutable {
        const BodyRead rest = read_body(body, request.body, cap);
        g_object_unref(body);
        if (rest != BodyRead::Done) {
            request.body = {};
            return reply(body_refusal(request.name, cap, rest));
        }
        on_main([this, request = std::move(request), reply = std::move(reply),
                 reply_file = std::move(reply_file)]() mutable {
            route(std::move(request), std::move(reply), std::move(reply_file));
        });
    });
}

void Shell::route(app::Request request, app::ReplyFn reply, ReplyFileFn reply_file) {
    if (auto plugin = PluginRegistry::parse_name(request.name)) {
        PluginRequest pr{
            plugin->first, plugin->second,     window_ ? window_->label() : "",
            true,          std::move(request), page_maps_replies() ? std::move(reply_file) : ReplyFileFn()};
        b_.plugins.route(*this, std::move(pr), std::move(reply));
        return;
    }
    if (!dispatcher_) {
        reply({false, json_string("Command " + request.name + " not found"), true});
        return;
    }
    dispatcher_->dispatch(std::move(request), std::move(reply));
}

} // namespace tobrel::shell::detail
