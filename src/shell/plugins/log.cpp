/*
 * Writes a record sent by the page into the application's log. The plugin answers within the call
 * itself: log_log checks the message and then the level, and writes nothing unless both are valid.
 * Success is answered with a JSON null.
 */
#include "shell/plugins/log.h"

#include "core/log.h"
#include "core/log_file.h"
#include "shell/plugins/reply.h"

#include <glib.h>

namespace tobrel::shell::plugins {
namespace {

using nlohmann::json;

// Accepts a number or a name: 4 gives Warn, and names match without regard to ASCII case. 0, 6, a
// fraction such as 3.0 and a boolean give nothing, which the caller turns into an error.
std::optional<log::Level> level_of(const json& v) {
    if (v.is_number_integer()) {
        switch (v.get<int>()) {
        case 1:
            return log::Level::Trace;
        case 2:
            return log::Level::Debug;
        case 3:
            return log::Level::Info;
        case 4:
            return log::Level::Warn;
        case 5:
            return log::Level::Error;
        default:
            return std::nullopt;
        }
    }
    if (v.is_string()) {
        const auto s = v.get<std::string>();
        for (auto l :
             {log::Level::Trace, log::Level::Debug, log::Level::Info, log::Level::Warn, log::Level::Error}) {
            std::string name(log::level_name(l));
            if (g_ascii_strcasecmp(name.c_str(), s.c_str()) == 0)
                return l;
        }
    }
    return std::nullopt;
}

class LogPlugin final : public Plugin {
public:
    void invoke(AppHandle&, PluginRequest r, app::ReplyFn reply) override {
        if (r.command != "log")
            return reply(not_found(r));
        reply(log_log(r.request));
    }
};

} // namespace

app::Reply log_log(const app::Request& request) {
    auto args = args_of(request);
    if (!args.ok())
        return reply_error(args.error());
    auto message = string_arg(*args, "message", "log");
    if (!message.ok())
        return reply_error(message.error());
    // A missing level means Info, but a level that is present and unusable, null included, is
    // refused rather than replaced by the default.
    auto level = args->contains("level") ? level_of((*args)["level"]) : std::optional(log::Level::Info);
    if (!level)
        return reply_error("invalid args `level` for command `log`: expected a level from 1 to 5");
    // The record's target names where on the page it came from, when the page says.
    std::string location;
    // The location is optional: when it is missing or not a string, the record is still written,
    // with an empty location.
    if (const auto it = args->find("location"); it != args->end() && it->is_string())
        location = it->get<std::string>();
    // The facility replaces control characters, so a page message stays one line.
    log::write_from_page(*level, location, *message);
    return reply_json("null");
}

std::shared_ptr<Plugin> make_log_plugin() {
    return std::make_shared<LogPlugin>();
}

} // namespace tobrel::shell::plugins
