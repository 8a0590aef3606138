#pragma once
// What every plugin shares: its replies to the bridge, the JSON argument object of a call, and
// the refusal of a command the plugin does not have.
#include "app/dispatch.h"
#include "core/result.h"
#include "shell/plugins.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tobrel::shell::plugins {

app::Reply reply_json(std::string json);
app::Reply reply_error(const std::string& message);
app::Reply reply_bytes(std::string bytes);

// The call's argument object (an empty body is an empty object).
Result<nlohmann::json> args_of(const app::Request& request);
// The string `key` of `args`, or the "invalid args" text of `command`.
Result<std::string> string_arg(const nlohmann::json& args, const char* key, const std::string& command);

// The text a refused or unknown plugin command is answered with.
std::string refusal(const PluginRequest& r);
// A granted command this application does not build is refused like an unknown one.
app::Reply not_found(const PluginRequest& r);

} // namespace tobrel::shell::plugins
