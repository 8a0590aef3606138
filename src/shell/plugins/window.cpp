/*
 * Sets whether a window stays above the others, answering other commands as not found; the value
 * is checked first, and only then is a window looked up and changed.
 */
#include "shell/plugins/window.h"

#include "shell/plugins/reply.h"
#include "shell/shell.h"

namespace tobrel::shell::plugins {
namespace {

using nlohmann::json;

class WindowPlugin final : public Plugin {
public:
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command != "set_always_on_top")
            return reply(not_found(r));
        auto value = always_on_top_value(r.request);
        if (!value.ok())
            return reply(reply_error(value.error()));
        // Parsed again for the optional label. A missing label, or one that is not a string,
        // leaves the request's own window as the target.
        auto args = json::parse(r.request.body, nullptr, false);
        std::string label = r.window_label;
        if (args.is_object() && args.contains("label") && args["label"].is_string())
            label = args["label"];
        MainWindow* w = app.window(label);
        if (w == nullptr)
            return reply(reply_error("window not found: " + label));
        w->set_always_on_top(*value);
        reply(reply_json("null"));
    }
};

} // namespace

Result<bool> always_on_top_value(const app::Request& request) {
    auto args = args_of(request);
    if (!args.ok())
        return fail(args.error());
    // A missing value and one of another type, such as 1 or "true", get the same error.
    auto it = args->find("value");
    if (it == args->end() || !it->is_boolean()) {
        return fail("invalid args `value` for command `set_always_on_top`: expected a boolean");
    }
    return it->get<bool>();
}

std::shared_ptr<Plugin> make_window_plugin() {
    return std::make_shared<WindowPlugin>();
}

} // namespace tobrel::shell::plugins
