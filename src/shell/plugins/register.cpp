/*
 * Sets up the plugins on the builder around one shared Host. The host is filled before the plugins
 * are made, then shared by those that need options, start data or one-time reads. Requests are
 * judged by a common permission check, and two callbacks tie the host to the view's drops and to
 * page loads.
 */
#include "shell/plugins/register.h"

#include "shell/plugins/app.h"
#include "shell/plugins/clipboard.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/drag_drop.h"
#include "shell/plugins/fs.h"
#include "shell/plugins/host.h"
#include "shell/plugins/log.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/process.h"
#include "shell/plugins/reply.h"
#include "shell/plugins/updater_plugin.h"
#include "shell/plugins/websocket_plugin.h"
#include "shell/plugins/window.h"

#include <gtk/gtk.h>

#include <fstream>
#include <set>

namespace tobrel::shell::plugins {
namespace {

// The kernel ends each argument with a zero byte, and the first one, the program name, is left out
// because restart_process puts the executable there. "app", "--x" gives "--x"; empty arguments are
// kept.
std::vector<std::string> process_args() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    bool first = true;
    while (std::getline(in, arg, '\0')) {
        if (!first)
            args.push_back(arg);
        first = false;
    }
    return args;
}

} // namespace

// Defined here because host.h only declares the two plugin classes, and destroying their
// unique_ptr needs the complete types.
Host::Host() = default;
Host::~Host() = default;

void install_plugins(Builder& builder, PluginOptions options) {
    auto host = std::make_shared<Host>();
    host->options = std::move(options);
    std::error_code ec;
    // Read at start, since Linux marks this link as deleted once the running file is replaced. On
    // failure the path stays empty and nothing is thrown.
    host->executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    host->args = process_args();

    // Granted plugins this application does not build are refused like ungranted ones.
    static const std::set<std::string, std::less<>> BUILT{"updater", "process", "clipboard-manager", "fs",
                                                          "opener",  "dialog",  "websocket",         "log",
                                                          "window",  "app"};
    // A returned text refuses the request and nullopt lets it through. The grant is checked first,
    // so an ungranted plugin gets that error whether it is built or not. A new plugin needs an
    // entry in BUILT as well as an add below.
    builder.plugins.set_permission_check([](const PluginRequest& r) -> std::optional<std::string> {
        auto granted = config::check_grant(r.plugin, r.command, {r.window_label, r.local_page});
        if (!granted.ok())
            return granted.error();
        if (!BUILT.contains(r.plugin))
            return refusal(r);
        return std::nullopt;
    });
    builder.plugins.add("updater", make_updater_plugin(host));
    builder.plugins.add("process", make_process_plugin(host));
    // Text the page copies, and messages to the backend's realtime service, may be larger.
    builder.plugins.add("clipboard-manager", clipboard::make_plugin(), 8u << 20);
    builder.plugins.add("fs", make_fs_plugin(host));
    builder.plugins.add("opener", make_opener_plugin());
    builder.plugins.add("dialog", make_dialog_plugin(host));
    builder.plugins.add("websocket", make_websocket_plugin(host), 1u << 20);
    builder.plugins.add("log", make_log_plugin());
    builder.plugins.add("window", make_window_plugin());
    builder.plugins.add("app", make_app_plugin());

    // Drops are granted in the same one-time reads that the fs plugin checks.
    builder.on_view_created = [host](AppHandle& app, void* view) {
        attach_drag_drop(GTK_WIDGET(view), app.events(), host->reads);
    };
    // The websocket plugin is made at first use, so it may not exist yet when a page starts to
    // load.
    builder.on_page_load_started = [host](AppHandle&) {
        if (host->websocket)
            host->websocket->page_unloaded();
    };
}

} // namespace tobrel::shell::plugins
