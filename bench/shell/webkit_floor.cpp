// WebKit's own start-up floor on this machine: a GTK window with one WebView and a tiny inline
// page, nothing else. Under WebKitWebDriver (TOBREL_WEBVIEW_AUTOMATION=1) it hands the driver its
// view, as the application does, so `startup_bench.py` times it the same way (the page names the
// bridge object the harness waits for; there is no bridge). An inline page has no navigation
// timing entry, so the page notes its DOMContentLoaded itself.
//
// With a page file as its argument (and optionally the page's fragment as the second) it loads
// that page instead, in an 800 x 600 window as the frame benches use, and prints the one message
// the page posts to its "floor" handler, then quits: `cursor_floor.py` times WebKit's own cost of
// moving cursors that way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* PAGE = "<!doctype html><html><head><meta charset=utf-8><title>floor</title>"
                             "<script>window.__TOBREL_BRIDGE__ = {};"
                             "document.addEventListener('DOMContentLoaded', () => {"
                             " window.__FIRST_SCRIPT_AT__ = performance.timeOrigin + performance.now(); "
                             "});</script></head><body>floor</body></html>";

WebKitWebView* VIEW = nullptr;

void on_floor_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::printf("%s\n", text);
    std::fflush(stdout);
    g_free(text);
    gtk_main_quit();
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
    return VIEW;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "webkit-floor");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), nullptr);
}

} // namespace

int main(int argc, char** argv) {
    // The application's renderer choice, so the floor is the same WebKit set-up.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    gtk_init(&argc, &argv);
    const char* page_file = argc > 1 ? argv[1] : nullptr;
    std::string page = PAGE, base = "http://localhost/";
    if (page_file) {
        gchar* text = nullptr;
        if (!g_file_get_contents(page_file, &text, nullptr, nullptr)) {
            std::fprintf(stderr, "webkit_floor: cannot read %s\n", page_file);
            return 1;
        }
        page = text;
        g_free(text);
        if (argc > 2)
            base += std::string("#") + argv[2];
    }
    const char* automation = std::getenv("TOBREL_WEBVIEW_AUTOMATION");
    const bool automated = automation && std::strcmp(automation, "1") == 0;

    WebKitWebContext* context = webkit_web_context_new();
    if (automated) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), nullptr);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (page_file) {
        g_signal_connect(content, "script-message-received::floor", G_CALLBACK(&on_floor_message), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "floor");
    }
    VIEW = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content, "is-controlled-by-automation", automated, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (page_file)
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    else
        gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(VIEW));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(VIEW, page.c_str(), base.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
