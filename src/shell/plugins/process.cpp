/*
 * Ends the application on the page's command, or restarts it. Both commands reply before they ask
 * the application to exit. A restart only leaves a request behind, which a handler run at process
 * exit picks up to replace the process with a new run.
 */
#include "shell/plugins/process.h"

#include "shell/plugins/reply.h"
#include "shell/shell.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tobrel::shell::plugins {
namespace {

using nlohmann::json;

// The host is stored before the flag is set, so a thread that sees the flag also sees the host.
std::atomic<bool> RESTART_REQUESTED{false};
Host* RESTART_HOST = nullptr;

void restart_at_exit() {
    if (!RESTART_REQUESTED || RESTART_HOST == nullptr)
        return;
    // A return means that the restart failed; the process is already exiting, so the error goes to
    // stderr.
    const std::string error = restart_process(RESTART_HOST->executable, RESTART_HOST->args);
    std::fprintf(stderr, "%s\n", error.c_str());
}

class ProcessPlugin final : public Plugin {
public:
    explicit ProcessPlugin(std::shared_ptr<Host> host) : host_(std::move(host)) {}
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command == "exit") {
            // Parsing does not throw: a broken body, or a code that is missing or not an integer,
            // exits with 0.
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

private:
    std::shared_ptr<Host> host_;
};

} // namespace

std::string restart_process(const std::filesystem::path& executable, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string exe = executable.string();
    argv.push_back(exe.data());
    // execv takes mutable pointers. The copy is complete before addresses are taken, as later
    // growth could move the strings.
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    return "Failed to restart the application: " + std::string(std::strerror(errno));
}

std::shared_ptr<Plugin> make_process_plugin(std::shared_ptr<Host> host) {
    // Exit handlers run in reverse order of registration, so those registered after this one run
    // before the process is replaced.
    std::atexit(restart_at_exit);
    return std::make_shared<ProcessPlugin>(std::move(host));
}

} // namespace tobrel::shell::plugins
