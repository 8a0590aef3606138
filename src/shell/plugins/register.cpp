#include "shell/plugins/register.h"

#include "core/runtime.h"
#include "shell/plugins/clipboard.h"
#include "shell/plugins/commands.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/drag_drop.h"
#include "shell/plugins/updater_plugin.h"
#include "shell/plugins/websocket_plugin.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <unistd.h>

namespace tobrel::shell::plugins {
namespace {

using nlohmann::json;

// What the plugins share for the life of the process. Made on the UI thread at the first call
// that needs the running application.
struct Host {
    PluginOptions options;
    std::filesystem::path executable; // as started, before an update replaces the file
    std::vector<std::string> args;
    config::OneTimeReads reads;
    std::unique_ptr<WebSocketPlugin> websocket;
    std::unique_ptr<UpdaterPlugin> updater;

    WebSocketPlugin& websockets(AppHandle& app) {
        if (!websocket) websocket = std::make_unique<WebSocketPlugin>(app.events());
        return *websocket;
    }
    UpdaterPlugin& update(AppHandle& app) {
        if (!updater) {
            updater::Config c;
            c.endpoints = options.updater.endpoints;
            c.pubkey = options.updater.pubkey;
            c.current_version = app.context().identity.version;
            c.target = updater::default_target();
            c.ca_file = options.updater_ca_file;
            c.install_path = executable;
            updater = std::make_unique<UpdaterPlugin>(
                c, app.events(), [](std::function<void()> fn) { runtime::spawn_blocking(std::move(fn)); });
        }
        return *updater;
    }
};

std::atomic<bool> RESTART_REQUESTED{false};
Host* RESTART_HOST = nullptr;

std::string refusal(const PluginRequest& r) {
    return "plugin:" + r.plugin + "|" + r.command + " not allowed. Command not found or not granted to this window";
}

// A granted command this application does not build is refused like an unknown one.
app::Reply not_found(const PluginRequest& r) { return reply_error(refusal(r)); }

std::vector<std::string> process_args() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    bool first = true;
    while (std::getline(in, arg, '\0')) {
        if (!first) args.push_back(arg);
        first = false;
    }
    return args;
}

class HostPlugin : public Plugin {
public:
    explicit HostPlugin(std::shared_ptr<Host> host) : host_(std::move(host)) {}

protected:
    std::shared_ptr<Host> host_;
};

class FsPlugin final : public HostPlugin {
public:
    using HostPlugin::HostPlugin;
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command != "read_file") return reply(not_found(r));
        runtime::spawn_blocking([host = host_, dir = app.paths().app_data_dir, req = std::move(r.request), reply] {
            reply(fs_read_file(dir, host->reads, req));
        });
    }
};

class ClipboardPlugin final : public Plugin {
public:
    void invoke(AppHandle&, PluginRequest r, app::ReplyFn reply) override {
        if (r.command == "read_text") {
            auto text = clipboard::read_text();
            return reply(reply_json(text ? json(*text).dump() : "null"));
        }
        if (r.command == "read_image") {
            auto image = clipboard::read_image();
            return reply(image ? reply_bytes(clipboard::image_reply_bytes(*image)) : reply_json("null"));
        }
        if (r.command == "write_text") {
            auto args = json::parse(r.request.body, nullptr, false);
            if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
                return reply(reply_error("invalid args `text` for command `write_text`: expected a string"));
            }
            clipboard::write_text(args["text"].get<std::string>());
            return reply(reply_json("null"));
        }
        reply(not_found(r));
    }
};

class LogPlugin final : public Plugin {
public:
    void invoke(AppHandle&, PluginRequest r, app::ReplyFn reply) override {
        if (r.command != "log") return reply(not_found(r));
        reply(log_log(r.request));
    }
};

class OpenerPlugin final : public Plugin {
public:
    void invoke(AppHandle&, PluginRequest r, app::ReplyFn reply) override {
        if (r.command == "open_url") return reply(opener_open_url(r.request));
        if (r.command == "reveal_item_in_dir") return reply(opener_reveal_item_in_dir(r.request));
        reply(not_found(r));
    }
};

class DialogPlugin final : public HostPlugin {
public:
    using HostPlugin::HostPlugin;
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command != "open") return reply(not_found(r));
        (void)app;
        dialog_open(nullptr, host_->reads, r.request, std::move(reply));
    }
};

class WindowPlugin final : public Plugin {
public:
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command != "set_always_on_top") return reply(not_found(r));
        auto value = always_on_top_value(r.request);
        if (!value.ok()) return reply(reply_error(value.error()));
        auto args = json::parse(r.request.body, nullptr, false);
        std::string label = r.window_label;
        if (args.is_object() && args.contains("label") && args["label"].is_string()) label = args["label"];
        MainWindow* w = app.window(label);
        if (w == nullptr) return reply(reply_error("window not found: " + label));
        w->set_always_on_top(*value);
        reply(reply_json("null"));
    }
};

class AppInfoPlugin final : public Plugin {
public:
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        const auto& id = app.context().identity;
        if (r.command == "version") return reply(reply_json(json(id.version).dump()));
        if (r.command == "name") return reply(reply_json(json(id.product_name).dump()));
        if (r.command == "identifier") return reply(reply_json(json(id.identifier).dump()));
        reply(not_found(r));
    }
};

class ProcessPlugin final : public HostPlugin {
public:
    using HostPlugin::HostPlugin;
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command == "exit") {
            auto args = json::parse(r.request.body, nullptr, false);
            int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                           ? args["code"].get<int>()
                           : 0;
            reply(reply_json("null"));
            return app.exit(code);
        }
        if (r.command == "restart") {
            // The loop ends first so that the exit handlers (window state) run; the new run
            // starts from the exit of this one.
            RESTART_HOST = host_.get();
            RESTART_REQUESTED = true;
            reply(reply_json("null"));
            return app.exit(0);
        }
        reply(not_found(r));
    }
};

class UpdaterCommands final : public HostPlugin {
public:
    using HostPlugin::HostPlugin;
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command == "check") return host_->update(app).check(std::move(reply));
        if (r.command == "download_and_install") return host_->update(app).download_and_install(std::move(reply));
        reply(not_found(r));
    }
};

class WebSocketCommands final : public HostPlugin {
public:
    using HostPlugin::HostPlugin;
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command == "connect") return host_->websockets(app).connect(r.request, std::move(reply));
        if (r.command == "send") return reply(host_->websockets(app).send(r.request));
        reply(not_found(r));
    }
};

void restart_at_exit() {
    if (!RESTART_REQUESTED || RESTART_HOST == nullptr) return;
    const std::string error = restart_process(RESTART_HOST->executable, RESTART_HOST->args);
    std::fprintf(stderr, "%s\n", error.c_str());
}

} // namespace

void install_plugins(Builder& builder, PluginOptions options) {
    auto host = std::make_shared<Host>();
    host->options = std::move(options);
    std::error_code ec;
    host->executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    host->args = process_args();
    std::atexit(restart_at_exit);

    // Granted plugins this application does not build are refused like ungranted ones.
    static const std::set<std::string, std::less<>> BUILT{"updater", "process", "clipboard-manager", "fs", "opener",
                                                          "dialog", "websocket", "log", "window", "app"};
    builder.plugins.set_permission_check([](const PluginRequest& r) -> std::optional<std::string> {
        auto granted = config::check_grant(r.plugin, r.command, {r.window_label, r.local_page});
        if (!granted.ok()) return granted.error();
        if (!BUILT.contains(r.plugin)) return refusal(r);
        return std::nullopt;
    });
    builder.plugins.add("updater", std::make_shared<UpdaterCommands>(host));
    builder.plugins.add("process", std::make_shared<ProcessPlugin>(host));
    builder.plugins.add("clipboard-manager", std::make_shared<ClipboardPlugin>());
    builder.plugins.add("fs", std::make_shared<FsPlugin>(host));
    builder.plugins.add("opener", std::make_shared<OpenerPlugin>());
    builder.plugins.add("dialog", std::make_shared<DialogPlugin>(host));
    builder.plugins.add("websocket", std::make_shared<WebSocketCommands>(host));
    builder.plugins.add("log", std::make_shared<LogPlugin>());
    builder.plugins.add("window", std::make_shared<WindowPlugin>());
    builder.plugins.add("app", std::make_shared<AppInfoPlugin>());

    builder.on_view_created = [host](AppHandle& app, void* view) {
        attach_drag_drop(GTK_WIDGET(view), app.events(), host->reads);
    };
    builder.on_page_load_started = [host](AppHandle&) {
        if (host->websocket) host->websocket->page_unloaded();
    };
}

} // namespace tobrel::shell::plugins
