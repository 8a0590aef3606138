/*
 * Wraps results and errors as bridge replies and reads the JSON arguments of a call. In the
 * replies built here the first field marks success and the last one a JSON payload; only
 * reply_bytes sends raw data.
 */
#include "shell/plugins/reply.h"

namespace tobrel::shell::plugins {

using nlohmann::json;

app::Reply reply_json(std::string text) {
    return {true, std::move(text), true};
}
app::Reply reply_error(const std::string& message) {
    // Dumping the message as a JSON string quotes and escapes it, so quotes or line breaks in it
    // stay valid JSON.
    return {false, json(message).dump(), true};
}
app::Reply reply_bytes(std::string bytes) {
    return {true, std::move(bytes), false};
}

Result<json> args_of(const app::Request& request) {
    if (!request.body_is_json) {
        return fail("command " + request.name +
                    " expected a JSON argument object but the IPC call used a bytes payload");
    }
    auto value = json::parse(request.body.empty() ? std::string("{}") : request.body, nullptr, false);
    // Parsing runs without exceptions, so broken text arrives as a discarded value. Valid JSON
    // such as 5 or [] is refused too.
    if (value.is_discarded() || !value.is_object())
        return fail("invalid args for command " + request.name);
    return value;
}

Result<std::string> string_arg(const json& args, const char* key, const std::string& command) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) {
        return fail("invalid args `" + std::string(key) + "` for command `" + command +
                    "`: expected a string");
    }
    return it->get<std::string>();
}

std::string refusal(const PluginRequest& r) {
    return "plugin:" + r.plugin + "|" + r.command +
           " not allowed. Command not found or not granted to this window";
}

app::Reply not_found(const PluginRequest& r) {
    return reply_error(refusal(r));
}

} // namespace tobrel::shell::plugins
