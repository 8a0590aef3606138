// The application's main loop: schemes and the web context, the window, the dispatcher and the
// setup hook at the ready event, then the loop until the window closes or the page exits.
#include "shell/shell_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/packed_files.h"
#include "shell/bridge_script.h"

namespace tobrel::shell {
namespace detail {

std::string clip(std::string_view s, std::size_t n) {
    return s.size() <= n ? std::string(s) : std::string(s.substr(0, n)) + "...";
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

namespace {

// WebKit zooms the page by the screen's resolution over 96 dpi (GDK_DPI_SCALE, the desktop's text
// scaling) without counting it in devicePixelRatio: a canvas sized by that ratio alone is drawn
// at too few pixels and stretched. The page is told the zoom, at start and when it changes.
double page_zoom() {
    GdkScreen* screen = gdk_screen_get_default();
    const double dpi = screen ? gdk_screen_get_resolution(screen) : -1;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

} // namespace

int Shell::run() {
    // WebKit takes a second or so to start its processes and ask for the page; the bundle is
    // unpacked meanwhile instead of on the UI thread when it is asked for.
    first_files_.start(config::entry_page_files());

    const char* automation = std::getenv("TOBREL_WEBVIEW_AUTOMATION");
    automation_ = automation && std::strcmp(automation, "1") == 0;

    // The policy lists the hash of each script the page is given, as injected (key included).
    injected_scripts_ = {bridge_script(b_.ipc_key, page_zoom())};
    std::vector<std::string> hashes;
    for (const std::string& script : injected_scripts_)
        hashes.push_back(script_hash_source(script));
    csp_ = config::content_security_policy(ctx_.security, hashes);

    web_ = webkit_web_context_new();
    use_web_process_module();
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

    if (GdkScreen* screen = gdk_screen_get_default()) {
        g_signal_connect(screen, "notify::resolution", G_CALLBACK(+[](GdkScreen*, GParamSpec*, gpointer p) {
                             char payload[64];
                             std::snprintf(payload, sizeof payload, "{\"zoom\":%.6g}", page_zoom());
                             static_cast<Shell*>(p)->deliver_event("page-zoom", payload);
                         }),
                         this);
    }

    loop_ = g_main_loop_new(nullptr, FALSE);
    // The ready event: the window is created hidden, then the dispatcher and the setup hook.
    create_window();
    if (b_.make_dispatcher)
        dispatcher_ = b_.make_dispatcher(*this);
    if (b_.setup) {
        if (auto err = b_.setup(*this)) {
            std::fprintf(stderr, "Failed to setup app: %s\n", err->c_str());
            return 101;
        }
    }
    g_main_loop_run(loop_);
    if (b_.on_exit)
        b_.on_exit(*this);
    if (gtk_window_)
        gtk_widget_destroy(GTK_WIDGET(gtk_window_));
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return exit_status_;
}

} // namespace detail

Builder::Builder() : ipc_key(detail::random_key()) {}

void show_start_refusal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE,
                                               "%s", "Tobrel is already running");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tobrel is already running");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

int run(Builder builder, config::AppContext context) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running tobrel application: cannot open the display\n");
        return 101;
    }
    // Lives until exit: tasks may still answer through it while the process ends.
    auto* shell = new detail::Shell(std::move(builder), std::move(context));
    return shell->run();
}

} // namespace tobrel::shell
