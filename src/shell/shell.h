#pragma once
// The application shell on GTK 3 and WebKitGTK 4.1: the window `main`, the main loop, the packed
// front end under the application's own scheme, the command bridge, events to the page.
// This header knows no GTK, so the command layer can hold an AppHandle without a window.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch.h"
#include "config/app_context.h"
#include "core/events.h"
#include "shell/paths.h"
#include "shell/plugins.h"
#include "shell/state.h"
#include "window_state/window_state.h"

namespace tobrel::shell {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

struct MonitorInfo {
    std::string name;
    Rect area; // logical pixels, in the screen's coordinates
    int scale = 1;
    bool primary = false;
};

// A window of the application. UI thread only.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual const std::string& label() const = 0;
    virtual void show() = 0;
    virtual bool is_visible() const = 0;
    virtual Rect bounds() const = 0; // outer position and size, logical pixels
    virtual void set_bounds(const Rect& r) = 0;
    virtual bool is_maximized() const = 0;
    virtual void maximize() = 0;
    virtual std::vector<MonitorInfo> monitors() const = 0;
    virtual void set_always_on_top(bool on) = 0;
    virtual void close() = 0;
};

// What the command layer and the plugins reach of the running application.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual const config::AppContext& context() const = 0;
    virtual const Paths& paths() const = 0;
    virtual ManagedState& state() = 0;
    virtual EventSink& events() = 0;                             // any thread
    virtual MainWindow* window(std::string_view label) = 0;      // UI thread; nullptr when absent
    virtual window_state::Desktop& desktop() = 0;                // UI thread; physical pixels
    virtual void run_on_ui_thread(std::function<void()> fn) = 0; // any thread
    // Runs `body` as an async function in the main view's page; `done` gets the JSON text of its
    // result, or nullopt when it threw or there is no page. UI thread. For tests and benchmarks.
    virtual void run_page_script(std::string body, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void exit(int status) = 0; // ends the main loop
    // The scripts injected into the page before any of its own, as injected; the policy lists
    // their hashes. Known from the ready event on.
    virtual const std::vector<std::string>& injected_scripts() const = 0;
};

enum class WindowEventKind { CloseRequested, Moved, Resized };
struct WindowEvent {
    std::string label;
    WindowEventKind kind;
};

// Assembled before the configuration exists; the key of the command bridge is made here.
struct Builder {
    Builder();
    std::string ipc_key; // per-run, hex of 128 random bits
    ManagedState state;
    PluginRegistry plugins;
    // Called at the ready event, before the setup hook, to make the command dispatcher.
    std::function<std::unique_ptr<app::Dispatcher>(AppHandle&)> make_dispatcher;
    // Runs once at the ready event after the window was created hidden; an error text stops the
    // process with "Failed to setup app: {}".
    std::function<std::optional<std::string>(AppHandle&)> setup;
    std::function<void(AppHandle&, const WindowEvent&)> on_window_event;
    std::function<void(AppHandle&)> on_exit; // the loop is about to end
    // Plugins that work on the view itself: called once with the main view (a WebKitWebView*)
    // right after it is made, and each time its page starts loading anew (first load, reload).
    std::function<void(AppHandle&, void* view)> on_view_created;
    std::function<void(AppHandle&)> on_page_load_started;
};

// A start that cannot go on (another instance holds the data directory): the text goes to
// standard error and, when a display can be opened, into a message window that waits to be
// closed, since a start from the desktop has no terminal to show it.
void show_start_refusal(const std::string& text);

// Builds the application and runs the main loop; returns the process exit status.
// Automation for WebDriver is enabled only when TOBREL_WEBVIEW_AUTOMATION is "1".
int run(Builder builder, config::AppContext context);

} // namespace tobrel::shell
