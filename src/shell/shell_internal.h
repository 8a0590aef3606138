#pragma once
// Inside of the shell, shared by its parts: the window (window.cpp), the application's scheme
// (scheme.cpp), the command bridge (bridge.cpp), events to the page (events.cpp) and the main
// loop (shell.cpp). Only the shell's own sources include this header.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/first_files.h"
#include "shell/page_outbox.h"
#include "shell/shared_reply.h"
#include "shell/shell.h"

namespace tobrel::shell::detail {

inline constexpr std::string_view TARGET = "app_lib::shell";

// `s`, cut to `n` bytes with "..." when longer; for log lines.
std::string clip(std::string_view s, std::size_t n);
// Runs `fn` on the main context: at once when already there, else queued. Any thread.
void on_main(std::function<void()> fn);

// The headers every reply of the command bridge carries (its cross-origin grant to the page).
SoupMessageHeaders* cors_headers();
// Answers a scheme request with `body`. Takes over `headers` when given. UI thread.
void finish(WebKitURISchemeRequest* req, int status, const char* content_type, std::string body,
            SoupMessageHeaders* headers);

// A reply body as bytes WebKit can hold; its buffer is kept for later large reads once freed.
GBytes* reply_bytes(std::string body);
// Answers a scheme request with `bytes` (taken over). Takes over `headers` when given. UI thread.
void finish_bytes(WebKitURISchemeRequest* req, int status, const char* content_type, GBytes* bytes,
                  SoupMessageHeaders* headers);

// A reply larger than one part goes to the page in parts: the answer carries the first and names
// the rest, which the page asks for by the reserved name below (UI thread).
inline constexpr std::size_t REPLY_PART_BYTES = 4u << 20;
inline constexpr std::string_view REPLY_PART_NAME = "__reply_part";
void answer_in_parts(WebKitURISchemeRequest* req, int status, const char* content_type, std::string body,
                     SoupMessageHeaders* headers);
void serve_reply_part(WebKitURISchemeRequest* req, SoupMessageHeaders* request_headers);

// The messages of the web process module (web_process/page_bytes.cpp), see shell/shared_reply.h.
inline constexpr const char* SHARED_REPLY_MESSAGE = "tobrel-shared-reply";
inline constexpr const char* SHARED_READY_MESSAGE = "tobrel-shared-ready";

// A fresh per-run key of the command bridge: hex of 128 random bits.
std::string random_key();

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
            out.push_back({model ? model : "",
                           {g.x, g.y, g.width, g.height},
                           gdk_monitor_get_scale_factor(m),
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
    explicit StateWindow(tobrel::shell::detail::Window* w) : w_(w), g_(w->gtk()) {}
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
        if (!g)
            return false;
        return (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    }
    Result<void> set_outer_position(std::int32_t x, std::int32_t y) override {
        const int s = w_->scale();
        gtk_window_move(g_, x / s, y / s);
        return {};
    }
    Result<void> set_inner_size(std::uint32_t width, std::uint32_t height) override {
        const int s = w_->scale();
        gtk_window_resize(g_, std::max(1, static_cast<int>(width) / s),
                          std::max(1, static_cast<int>(height) / s));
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
    tobrel::shell::detail::Window* w_;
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
        if (StateWindow* w = main_())
            return {w};
        return {};
    }
    std::vector<window_state::Rect> monitors() override {
        std::vector<window_state::Rect> out;
        GdkDisplay* d = gdk_display_get_default();
        if (!d)
            return out;
        for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i)
            out.push_back(physical(gdk_display_get_monitor(d, i)));
        return out;
    }
    std::optional<window_state::Rect> primary_monitor() override {
        GdkDisplay* d = gdk_display_get_default();
        GdkMonitor* m = d ? gdk_display_get_primary_monitor(d) : nullptr;
        if (!m)
            return std::nullopt;
        return physical(m);
    }

private:
    static window_state::Rect physical(GdkMonitor* m) {
        GdkRectangle g;
        gdk_monitor_get_geometry(m, &g);
        const int s = std::max(1, gdk_monitor_get_scale_factor(m));
        return {g.x * s, g.y * s, static_cast<std::uint32_t>(g.width * s),
                static_cast<std::uint32_t>(g.height * s)};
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
        : b_(std::move(b)), ctx_(std::move(ctx)), paths_(resolve_paths(ctx_.identity.identifier)),
          events_(this), desktop_([this] { return state_window_.get(); }) {}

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
        if (loop_)
            g_main_loop_quit(loop_);
    }

    const std::vector<std::string>& injected_scripts() const override { return injected_scripts_; }
    int run();
    void deliver_event(std::string_view event, std::string payload_json);
    // Sends `answer` (a command's reply) after the events waiting for the page.
    void reply_in_order(std::function<void()> answer) { outbox_.reply(std::move(answer)); }
    // Whether the page's process has said it maps shared replies. Any thread.
    bool page_maps_replies() const { return page_maps_replies_.load(); }
    // Hands the page's process the file `fd`, whose first `size` bytes it reads for the page's
    // bridge under `token`, and takes `fd` over; false (and `fd` left to the caller) when that
    // process has no module to read it. UI thread.
    bool send_shared(const std::string& token, int fd, std::uint64_t size);

private:
    void create_window();
    // Where WebKit finds the web process module, and the view's messages from it.
    void use_web_process_module();
    void listen_to_web_process();
    static void on_app_scheme(WebKitURISchemeRequest* req, gpointer self);
    static void on_ipc(WebKitURISchemeRequest* req, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    // The page gets the close request first and the window closes when it is done, or when the
    // bound has passed.
    void ask_page_before_close();
    void finish_close();
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
    void handle_ipc(WebKitURISchemeRequest* req);
    // Hands a request whose body is read to its plugin or the dispatcher. UI thread.
    void route(app::Request request, app::ReplyFn reply, ReplyFileFn reply_file);
    void refuse(WebKitURISchemeRequest* req, std::string_view why, std::string_view name);
    bool send_events(std::vector<PageEvent> events);

    Builder b_;
    config::AppContext ctx_;
    Paths paths_;
    PageEvents events_;
    GtkDesktop desktop_;
    std::string csp_;
    FirstFiles first_files_;                    // the entry page and its script and style, unpacked ahead
    std::vector<std::string> injected_scripts_; // at document start, top frame, own origin only
    std::unique_ptr<app::Dispatcher> dispatcher_;
    GMainLoop* loop_ = nullptr;
    WebKitWebContext* web_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWindow* gtk_window_ = nullptr;
    std::unique_ptr<Window> window_;
    std::unique_ptr<StateWindow> state_window_;
    bool automation_ = false;
    std::atomic<bool> page_maps_replies_{false};
    int exit_status_ = 0;
    enum class Closing { No, Asking, Allowed };
    Closing closing_ = Closing::No;
    guint close_timer_ = 0;
    PageOutbox outbox_{[this](std::vector<PageEvent> events) { return send_events(std::move(events)); }};
};

} // namespace tobrel::shell::detail
