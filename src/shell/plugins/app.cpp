/*
 * Answers three commands from the identity in the application's context, each as a JSON string,
 * and any other command as not found. It keeps no state of its own.
 */
#include "shell/plugins/app.h"

#include "shell/plugins/reply.h"
#include "shell/shell.h"

namespace tobrel::shell::plugins {
namespace {

using nlohmann::json;

class AppInfoPlugin final : public Plugin {
public:
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        const auto& id = app.context().identity;
        // Each branch returns with its reply, which keeps the answer to one per call.
        if (r.command == "version")
            return reply(reply_json(json(id.version).dump()));
        if (r.command == "name")
            return reply(reply_json(json(id.product_name).dump()));
        if (r.command == "identifier")
            return reply(reply_json(json(id.identifier).dump()));
        reply(not_found(r));
    }
};

} // namespace

std::shared_ptr<Plugin> make_app_plugin() {
    return std::make_shared<AppInfoPlugin>();
}

} // namespace tobrel::shell::plugins
