#include "shell/shell.h"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/packed_files.h"
#include "core/log.h"
#include "shell/bridge_script.h"

namespace tobrel::shell {
namespace {

constexpr std::string_view TARGET = "app_lib::shell";

std::string random_key() {
    unsigned char raw[16];
    std::size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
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

bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string json_string(std::string_view s) { return js_string_literal(s); }

std::string clip(std::string_view s, std::size_t n) {
    return s.size() <= n ? std::string(s) : std::string(s.substr(0, n)) + "...";
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    return true;
}

// Runs `fn` on the main context: at once when already there, else queued.
void on_main(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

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

// One request of the page: answered exactly once, on the UI thread. When every copy of the reply
// function is gone unanswered (a body threw, or forgot), the page still gets one failure.
class Responder {
public:
    Responder(WebKitURISchemeRequest* req, std::string ok_id, std::string err_id, std::string name)
        : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))), ok_id_(std::move(ok_id)), err_id_(std::move(err_id)),
          name_(std::move(name)) {}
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
        WebKitURISchemeRequest* req = req_;
        req_ = nullptr;
        on_main([req, id = reply.ok ? ok_id_ : err_id_, reply = std::move(reply)]() mutable {
            SoupMessageHeaders* h = cors_headers();
            soup_message_headers_append(h, "X-Tobrel-Callback", id.c_str());
            finish(req, reply.ok ? 200 : 400, reply.body_is_json ? "application/json" : "application/octet-stream",
                   std::move(reply.body), h);
            g_object_unref(req);
        });
    }

private:
    WebKitURISchemeRequest* req_;
    std::string ok_id_, err_id_, name_;
    std::atomic<bool> sent_{false};
};

class Window final : public MainWindow {
public:
    Window(std::string label, GtkWindow* w) : label_(std::move(label)), w_(w) {}
    const std::string& label() const override { return label_; }
    void show() override { gtk_widget_show(GTK_WIDGET(w_)); }
    bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(w_)); }
    Rect bounds() const override {
        Rect r;
        gtk_window_get_position(w_, &r.x, &r.y);
        gtk_window_get_size(w_, &r.width, &r.height);
        return r;
    }
    void set_bounds(const Rect& r) override {
        gtk_window_move(w_, r.x, r.y);
        gtk_window_resize(w_, r.width, r.height);
    }
    bool is_maximized() const override { return gtk_window_is_maximized(w_); }
    void maximize() override { gtk_window_maximize(w_); }
    std::vector<MonitorInfo> monitors() const override {
        std::vector<MonitorInfo> out;
        GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w_));
        const int n = gdk_display_get_n_monitors(d);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(d, i);
            GdkRectangle g;
            gdk_monitor_get_geometry(m, &g);
            const char* model = gdk_monitor_get_model(m);
            out.push_back({model ? model : "", {g.x, g.y, g.width, g.height}, gdk_monitor_get_scale_factor(m),
                           static_cast<bool>(gdk_monitor_is_primary(m))});
        }
        return out;
    }
    void set_always_on_top(bool on) override { gtk_window_set_keep_above(w_, on); }
    void close() override { gtk_window_close(w_); }

    int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w_))); }
    GtkWindow* gtk() const { return w_; }

private:
    std::string label_;
    GtkWindow* w_;
};

// The main window as the window-state logic sees it: physical pixels (logical times the scale).
class StateWindow final : public window_state::Window {
public:
    explicit StateWindow(tobrel::shell::Window* w) : w_(w), g_(w->gtk()) {}
    std::string label() const override { return w_->label(); }
    std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() override {
        int x = 0, y = 0;
        gtk_window_get_position(g_, &x, &y);
        const int s = w_->scale();
        return std::make_pair(x * s, y * s);
    }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> inner_size() override {
        int w = 0, h = 0;
        gtk_window_get_size(g_, &w, &h);
        const int s = w_->scale();
        return std::make_pair(static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s));
    }
    std::optional<bool> is_maximized() override { return static_cast<bool>(gtk_window_is_maximized(g_)); }
    std::optional<bool> is_minimized() override {
        GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(g_));
        if (!g) return false;
        return (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    Result<void> set_outer_position(std::int32_t x, std::int32_t y) override {
        const int s = w_->scale();
        gtk_window_move(g_, x / s, y / s);
        return {};
    }
    Result<void> set_inner_size(std::uint32_t width, std::uint32_t height) override {
        const int s = w_->scale();
        gtk_window_resize(g_, std::max(1, static_cast<int>(width) / s), std::max(1, static_cast<int>(height) / s));
        return {};
    }
    Result<void> maximize() override {
        gtk_window_maximize(g_);
        return {};
    }
    Result<void> unminimize() override {
        gtk_window_deiconify(g_);
        return {};
    }
    Result<void> show() override {
        gtk_widget_show(GTK_WIDGET(g_));
        return {};
    }


private:
    tobrel::shell::Window* w_;
    GtkWindow* g_;
};

// The monitors and windows the window-state logic works with, in physical pixels.
class GtkDesktop final : public window_state::Desktop {
public:
    explicit GtkDesktop(std::function<StateWindow*()> main) : main_(std::move(main)) {}
    window_state::Window* window(std::string_view label) override {
        StateWindow* w = main_();
        return w && w->label() == label ? w : nullptr;
    }
    std::vector<window_state::Window*> windows() override {
        if (StateWindow* w = main_()) return {w};
        return {};
    }
    std::vector<window_state::Rect> monitors() override {
        std::vector<window_state::Rect> out;
        GdkDisplay* d = gdk_display_get_default();
        if (!d) return out;
        for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) out.push_back(physical(gdk_display_get_monitor(d, i)));
        return out;
    }
    std::optional<window_state::Rect> primary_monitor() override {
        GdkDisplay* d = gdk_display_get_default();
        GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
        if (!m) return std::nullopt;
        return physical(m);
    }

private:
    static window_state::Rect physical(GdkMonitor* m) {
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        const int s = std::max(1, gdk_monitor_get_scale_factor(m));
        return {g.x * s, g.y * s, static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)};
    }
    std::function<StateWindow*()> main_;
};

class Shell;

class PageEvents final : public EventSink {
public:
    explicit PageEvents(Shell* shell) : shell_(shell) {}
    void emit(std::string_view event, std::string payload_json) override;

private:
    Shell* shell_;
};

class Shell final : public AppHandle {
public:
    Shell(Builder b, config::AppContext ctx)
        : b_(std::move(b)), ctx_(std::move(ctx)), paths_(resolve_paths(ctx_.identity.identifier)), events_(this),
          desktop_([this] { return state_window_.get(); }) {}

    const config::AppContext& context() const override { return ctx_; }
    const Paths& paths() const override { return paths_; }
    ManagedState& state() override { return b_.state; }
    EventSink& events() override { return events_; }
    MainWindow* window(std::string_view label) override {
        return window_ && window_->label() == label ? window_.get() : nullptr;
    }
    window_state::Desktop& desktop() override { return desktop_; }
    void run_page_script(std::string body, std::function<void(std::optional<std::string>)> done) override;
    void run_on_ui_thread(std::function<void()> fn) override { on_main(std::move(fn)); }
    void exit(int status) override {
        exit_status_ = status;
        if (loop_) g_main_loop_quit(loop_);
    }

    int run();
    void deliver_event(std::string_view event, std::string payload_json);

private:
    void create_window();
    static void on_app_scheme(WebKitURISchemeRequest* req, gpointer self);
    static void on_ipc(WebKitURISchemeRequest* req, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
    void handle_ipc(WebKitURISchemeRequest* req);
    void refuse(WebKitURISchemeRequest* req, std::string_view why, std::string_view name);

    Builder b_;
    config::AppContext ctx_;
    Paths paths_;
    PageEvents events_;
    GtkDesktop desktop_;
    std::string csp_;
    std::unique_ptr<app::Dispatcher> dispatcher_;
    GMainLoop* loop_ = nullptr;
    WebKitWebContext* web_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWindow* gtk_window_ = nullptr;
    std::unique_ptr<Window> window_;
    std::unique_ptr<StateWindow> state_window_;
    bool automation_ = false;
    int exit_status_ = 0;
};

void PageEvents::emit(std::string_view event, std::string payload_json) {
    if (!valid_event_name(event)) {
        log::warn(TARGET, "event with an invalid name not emitted: " + clip(event, 64));
        return;
    }
    shell_->deliver_event(event, std::move(payload_json));
}

void Shell::deliver_event(std::string_view event, std::string payload_json) {
    // The payload travels as a string and is parsed by the page, so a malformed payload can only
    // fail to parse, never run as script.
    std::string js = "window.__TOBREL_DELIVER__&&window.__TOBREL_DELIVER__(" + js_string_literal(b_.ipc_key) + "," +
                     js_string_literal(event) + "," + js_string_literal(payload_json) + ")";
    on_main([this, js = std::move(js)] {
        if (!view_) return;
        webkit_web_view_evaluate_javascript(view_, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    });
}

void Shell::run_page_script(std::string body, std::function<void(std::optional<std::string>)> done) {
    if (!view_) return done(std::nullopt);
    auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
            std::unique_ptr<std::function<void(std::optional<std::string>)>> f(
                static_cast<std::function<void(std::optional<std::string>)>*>(p));
            GError* err = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
            if (!v) {
                g_clear_error(&err);
                return (*f)(std::nullopt);
            }
            char* json = jsc_value_to_json(v, 0);
            std::optional<std::string> out;
            if (json) out = json;
            else out = "null";
            g_free(json);
            g_object_unref(v);
            (*f)(std::move(out));
        },
        cb);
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

void Shell::on_ipc(WebKitURISchemeRequest* req, gpointer self) { static_cast<Shell*>(self)->handle_ipc(req); }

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
        if (!from_app) return refuse(req, "wrong origin", "(preflight)");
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

    if (webkit_uri_scheme_request_get_web_view(req) != view_) return refuse(req, "not the main view", shown);
    if (!from_app) return refuse(req, "wrong origin", shown);
    const char* key = in ? soup_message_headers_get_one(in, "X-Tobrel-Key") : nullptr;
    if (!key || !same_key(key, b_.ipc_key)) return refuse(req, "invalid key", shown);
    if (!method || std::strcmp(method, "POST") != 0) return refuse(req, "not a POST", shown);

    const char* ok_id = soup_message_headers_get_one(in, "X-Tobrel-Callback");
    const char* err_id = soup_message_headers_get_one(in, "X-Tobrel-Error");
    auto responder = std::make_shared<Responder>(req, ok_id ? ok_id : "", err_id ? err_id : "", shown);
    app::ReplyFn reply = [responder](app::Reply r) { responder->send(std::move(r)); };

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
        gchar* lower = g_ascii_strdown(hn, -1);
        std::string k = lower;
        g_free(lower);
        if (k.starts_with("x-tobrel-")) continue; // the bridge's own headers never reach a command
        request.headers.emplace(std::move(k), hv);
    }
    const char* type = soup_message_headers_get_content_type(in, nullptr);
    request.body_is_json = !(type && g_ascii_strcasecmp(type, "application/octet-stream") == 0);
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(req)) {
        char buf[65536];
        gssize n;
        while ((n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0)
            request.body.append(buf, static_cast<std::size_t>(n));
        g_object_unref(body);
    }

    if (auto plugin = PluginRegistry::parse_name(request.name)) {
        PluginRequest pr{plugin->first, plugin->second, window_ ? window_->label() : "", true, std::move(request)};
        b_.plugins.route(*this, std::move(pr), std::move(reply));
        return;
    }
    if (!dispatcher_) {
        reply({false, json_string("Command " + request.name + " not found"), true});
        return;
    }
    dispatcher_->dispatch(std::move(request), std::move(reply));
}

// Only the application's own pages are ever shown; outside addresses go through the opener.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) {
    if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && t != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    const std::string prefix = std::string(APP_ORIGIN) + "/";
    const bool own = uri && (std::strncmp(uri, prefix.c_str(), prefix.size()) == 0 || APP_ORIGIN == uri);
    if (own && t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    log::info(TARGET, "navigation refused: " + clip(uri ? uri : "", 200));
    webkit_policy_decision_ignore(d);
    return TRUE;
}

gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    if (self->b_.on_window_event) self->b_.on_window_event(*self, {self->ctx_.window.label, WindowEventKind::CloseRequested});
    return FALSE;
}

gboolean Shell::on_configure(GtkWidget*, GdkEventConfigure*, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    if (self->b_.on_window_event) {
        self->b_.on_window_event(*self, {self->ctx_.window.label, WindowEventKind::Moved});
        self->b_.on_window_event(*self, {self->ctx_.window.label, WindowEventKind::Resized});
    }
    return FALSE;
}

void Shell::on_destroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    self->view_ = nullptr;
    self->state_window_.reset();
    self->window_.reset();
    self->gtk_window_ = nullptr;
    if (self->loop_) g_main_loop_quit(self->loop_);
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->ctx_.identity.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(self->ctx_.identity.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_create_web_view), self);
}

WebKitWebView* Shell::on_create_web_view(WebKitAutomationSession*, gpointer p) { return static_cast<Shell*>(p)->view_; }

void Shell::create_window() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string script = bridge_script(b_.ipc_key);
    const std::string allow = std::string(APP_ORIGIN) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager", ucm,
                                         "settings", settings, "is-controlled-by-automation", automation_,
                                         nullptr));
    g_object_unref(ucm);
    g_object_unref(settings);

    // Only the application's own pages are ever shown; outside addresses go through the opener.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&decide_policy), nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
                         auto* self = static_cast<Shell*>(p);
                         if (event == WEBKIT_LOAD_STARTED && self->b_.on_page_load_started) {
                             self->b_.on_page_load_started(*self);
                         }
                     }),
                     this);

    gtk_window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(gtk_window_, ctx_.window.title.c_str());
    gtk_window_set_default_size(gtk_window_, ctx_.window.width, ctx_.window.height);
    gtk_container_add(GTK_CONTAINER(gtk_window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    window_ = std::make_unique<Window>(ctx_.window.label, gtk_window_);
    state_window_ = std::make_unique<StateWindow>(window_.get());
    if (b_.on_view_created) b_.on_view_created(*this, view_);

    g_signal_connect(gtk_window_, "delete-event", G_CALLBACK(&Shell::on_delete), this);
    g_signal_connect(gtk_window_, "configure-event", G_CALLBACK(&Shell::on_configure), this);
    g_signal_connect(gtk_window_, "destroy", G_CALLBACK(&Shell::on_destroy), this);

    const std::string uri = std::string(APP_ORIGIN) + ctx_.window.entry_path;
    webkit_web_view_load_uri(view_, uri.c_str());
}

int Shell::run() {
    const char* automation = std::getenv("TOBREL_WEBVIEW_AUTOMATION");
    automation_ = automation && std::strcmp(automation, "1") == 0;

    csp_ = config::content_security_policy(ctx_.security, {script_hash_source(bridge_script_template())});

    web_ = webkit_web_context_new();
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(web_);
    const std::string app_scheme(APP_SCHEME), ipc_scheme(IPC_SCHEME);
    webkit_security_manager_register_uri_scheme_as_secure(sm, app_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, app_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(sm, ipc_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, ipc_scheme.c_str());
    webkit_web_context_register_uri_scheme(web_, app_scheme.c_str(), &Shell::on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(web_, ipc_scheme.c_str(), &Shell::on_ipc, this, nullptr);

    if (automation_) {
        webkit_web_context_set_automation_allowed(web_, TRUE);
        g_signal_connect(web_, "automation-started", G_CALLBACK(&Shell::on_automation_started), this);
    }

    loop_ = g_main_loop_new(nullptr, FALSE);
    // The ready event: the window is created hidden, then the dispatcher and the setup hook.
    create_window();
    if (b_.make_dispatcher) dispatcher_ = b_.make_dispatcher(*this);
    if (b_.setup) {
        if (auto err = b_.setup(*this)) {
            std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
            return 101;
        }
    }
    g_main_loop_run(loop_);
    if (b_.on_exit) b_.on_exit(*this);
    if (gtk_window_) gtk_widget_destroy(GTK_WIDGET(gtk_window_));
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return exit_status_;
}

} // namespace

Builder::Builder() : ipc_key(random_key()) {}

int run(Builder builder, config::AppContext context) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running tobrel application: cannot open the display\n");
        return 101;
    }
    // Lives until exit: tasks may still answer through it while the process ends.
    auto* shell = new Shell(std::move(builder), std::move(context));
    return shell->run();
}

} // namespace tobrel::shell
