// WebKit's own start-up floor on this machine: a GTK window with one WebView and a tiny inline
// page, nothing else. Under WebKitWebDriver (TOBREL_WEBVIEW_AUTOMATION=1) it hands the driver its
// view, as the application does, so `startup_bench.py` times it the same way (the page names the
// bridge object the harness waits for; there is no bridge). An inline page has no navigation
// timing entry, so the page notes its DOMContentLoaded itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* PAGE =
    "<!doctype html><html><head><meta charset=utf-8><title>floor</title>"
    "<script>window.__TOBREL_BRIDGE__ = {};"
    "document.addEventListener('DOMContentLoaded', () => {"
    " window.__FIRST_SCRIPT_AT__ = performance.timeOrigin + performance.now(); });</script></head><body>floor</body></html>";

WebKitWebView* VIEW = nullptr;

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) { return VIEW; }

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
    const char* automation = std::getenv("TOBREL_WEBVIEW_AUTOMATION");
    const bool automated = automation && std::strcmp(automation, "1") == 0;

    WebKitWebContext* context = webkit_web_context_new();
    if (automated) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(&on_automation_started), nullptr);
    }
    VIEW = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        automated, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(VIEW));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(VIEW, PAGE, "http://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
