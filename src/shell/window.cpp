// The window `main` and its view: creation (hidden), the page's navigation confinement, window
// events for the window-state tracker, the close request handed to the page first, and the
// WebDriver session's view in automation mode.
#include "shell/shell_internal.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "shell/bridge_script.h"

namespace tobrel::shell::detail {
namespace {

// Only the application's own pages are ever shown; outside addresses go through the opener.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer) {
    // Other decision types, such as responses, get WebKit's default handling; only navigations and
    // new windows are judged here.
    if (t != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        t != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* a =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    const std::string prefix = std::string(APP_ORIGIN) + "/";
    // The slash at the end of the prefix matters: without it, an address that merely begins with
    // the origin's text and goes on with more host characters would pass. The bare origin, which
    // has no slash, is therefore compared on its own.
    const bool own = uri && (std::strncmp(uri, prefix.c_str(), prefix.size()) == 0 || APP_ORIGIN == uri);
    // A new window is refused even for an own address, since only a navigation action leaves here
    // with FALSE.
    if (own && t == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    log::info(TARGET, "navigation refused: " + clip(uri ? uri : "", 200));
    webkit_policy_decision_ignore(d);
    return TRUE;
}

} // namespace

// How long a close waits for the page to commit its editors and save pending edits.
constexpr guint CLOSE_HANDOFF_LIMIT_MS = 3000;
// The page's close handler (installed by the boards controller); a page without one closes at once.
constexpr const char* CLOSE_HANDOFF_SCRIPT =
    "const h = window.__TOBREL_BEFORE_CLOSE__; if (typeof h === 'function') await h(); return true;";

// Starts the handoff that on_delete holds the window open for. The page's answer and the timer
// race, and both end in finish_close, where the first one wins. The state and the timer are set
// before the script runs, so that an answer finds them in place however early it comes.
void Shell::ask_page_before_close() {
    closing_ = Closing::Asking;
    close_timer_ = g_timeout_add(
        CLOSE_HANDOFF_LIMIT_MS,
        +[](gpointer p) -> gboolean {
            auto* self = static_cast<Shell*>(p);
            // Returning G_SOURCE_REMOVE already ends this source, so the id is cleared first;
            // otherwise finish_close would remove the same source a second time.
            self->close_timer_ = 0;
            log::info(TARGET, "the page did not finish before the window closed");
            self->finish_close();
            return G_SOURCE_REMOVE;
        },
        this);
    // The result is ignored: a handler that throws lets the window close just as one that returns.
    run_page_script(CLOSE_HANDOFF_SCRIPT, [this](const std::optional<std::string>&) { finish_close(); });
}

void Shell::finish_close() {
    // The loser of the race stops here, so a late answer from the page cannot request a second
    // close.
    if (closing_ != Closing::Asking)
        return;
    closing_ = Closing::Allowed;
    if (close_timer_)
        g_source_remove(close_timer_);
    close_timer_ = 0;
    // This brings on another delete-event, which on_delete now lets through because the state is
    // Allowed.
    if (gtk_window_)
        gtk_window_close(gtk_window_);
}

// A normal close passes here twice. The first time the state is No, so the page is asked and TRUE
// keeps the window. Further requests while the page is working are swallowed. Once finish_close
// has set Allowed, CloseRequested is reported and FALSE lets GTK destroy the window, which leads
// to on_destroy. Observers thus hear of the close only after the page had its turn.
gboolean Shell::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    if (self->closing_ != Closing::Allowed && self->view_) {
        if (self->closing_ == Closing::No)
            self->ask_page_before_close();
        return TRUE;
    }
    if (self->b_.on_window_event)
        self->b_.on_window_event(*self, {self->ctx_.window.label, WindowEventKind::CloseRequested});
    return FALSE;
}

// GTK sends one event for both kinds of change, so a pure move is reported as Resized too, and
// observers must compare the bounds themselves. FALSE lets GTK go on with its own handling.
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
    if (self->close_timer_)
        g_source_remove(self->close_timer_);
    self->close_timer_ = 0;
    // From here on the pointers into the destroyed window are dropped, so window() and the
    // desktop's lookup find nothing. The state window goes before the window it points to.
    self->view_ = nullptr;
    self->state_window_.reset();
    self->window_.reset();
    self->gtk_window_ = nullptr;
    if (self->loop_)
        g_main_loop_quit(self->loop_);
}

// Names the application to the WebDriver session and connects the handler that gives the session
// its view.
void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    auto* self = static_cast<Shell*>(p);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->ctx_.identity.product_name.c_str());
    unsigned part[3] = {0, 0, 0}; // major, minor, micro: as many as the version names
    const std::string& version = self->ctx_.identity.version;
    const char* at = version.data();
    const char* const end = at + version.size();
    // Reads up to three numbers parted by dots and leaves the rest at 0: "1.4" gives 1, 4, 0, and
    // "2.5.1-beta" gives 2, 5, 1, as the hyphen ends the loop.
    for (unsigned& n : part) {
        const auto [next, ec] = std::from_chars(at, end, n);
        if (ec != std::errc() || next == end || *next != '.')
            break;
        at = next + 1;
    }
    webkit_application_info_set_version(info, part[0], part[1], part[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Shell::on_create_web_view), self);
}

// The session drives the existing main view instead of getting a new one.
WebKitWebView* Shell::on_create_web_view(WebKitAutomationSession*, gpointer p) {
    return static_cast<Shell*>(p)->view_;
}

// Needs the web context and the injected scripts to be set beforehand. The load comes last, so
// that the policy, the load listener and the plugins are in place for the first page.
void Shell::create_window() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const std::string allow = std::string(APP_ORIGIN) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    for (const std::string& script : injected_scripts_) {
        WebKitUserScript* us =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(ucm, us);
        webkit_user_script_unref(us);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

    // The context, the content manager and the automation flag can only be given at construction,
    // hence g_object_new with properties.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager",
                                         ucm, "settings", settings, "is-controlled-by-automation",
                                         automation_, nullptr));
    // The view holds its own references by now.
    g_object_unref(ucm);
    g_object_unref(settings);

    listen_to_web_process();
    // Only the application's own pages are ever shown; outside addresses go through the opener.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&decide_policy), nullptr);
    g_signal_connect(view_, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer p) {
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
    // Only the view is marked visible; it appears once the window itself is shown.
    gtk_widget_show(GTK_WIDGET(view_));
    window_ = std::make_unique<Window>(ctx_.window.label, gtk_window_);
    state_window_ = std::make_unique<StateWindow>(window_.get());
    if (b_.on_view_created)
        b_.on_view_created(*this, view_);

    g_signal_connect(gtk_window_, "delete-event", G_CALLBACK(&Shell::on_delete), this);
    g_signal_connect(gtk_window_, "configure-event", G_CALLBACK(&Shell::on_configure), this);
    g_signal_connect(gtk_window_, "destroy", G_CALLBACK(&Shell::on_destroy), this);

    const std::string uri = std::string(APP_ORIGIN) + ctx_.window.entry_path;
    webkit_web_view_load_uri(view_, uri.c_str());
}

} // namespace tobrel::shell::detail
