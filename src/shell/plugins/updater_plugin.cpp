#include "shell/plugins/updater_plugin.h"

#include "core/log.h"
#include "shell/plugins/commands.h"

#include <nlohmann/json.hpp>

namespace tobrel::shell::plugins {

using nlohmann::json;

void UpdaterPlugin::check(app::ReplyFn reply) {
    run_blocking_([this, reply] {
        auto result = updater::check(config_);
        if (!result.ok()) {
            log::warn("app_lib::updater", "Update check failed: " + result.error());
            return reply(reply_error(result.error()));
        }
        {
            std::lock_guard lock(lock_);
            found_ = *result;
        }
        if (!result->has_value()) return reply(reply_json("null"));
        const auto& u = **result;
        reply(reply_json(json{{"version", u.version},
                              {"currentVersion", u.current_version},
                              {"date", u.date.empty() ? json(nullptr) : json(u.date)},
                              {"body", u.notes}}
                             .dump()));
    });
}

void UpdaterPlugin::download_and_install(app::ReplyFn reply) {
    std::optional<updater::UpdateInfo> update;
    {
        std::lock_guard lock(lock_);
        update = found_;
    }
    if (!update) return reply(reply_error("No update is available to download; check for updates first."));
    run_blocking_([this, reply, update = *update] {
        updater::Progress progress{
            [this](std::optional<std::uint64_t> length) {
                events_.emit(UPDATER_PROGRESS_EVENT,
                             json{{"event", "Started"},
                                  {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}}
                                 .dump());
            },
            [this](std::size_t chunk) {
                events_.emit(UPDATER_PROGRESS_EVENT,
                             json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}.dump());
            },
            [this] { events_.emit(UPDATER_PROGRESS_EVENT, json{{"event", "Finished"}}.dump()); }};
        auto package = updater::download(config_, update, progress);
        if (!package.ok()) {
            log::error("app_lib::updater", "Update download failed: " + package.error());
            return reply(reply_error(package.error()));
        }
        auto installed = updater::install(config_, *package);
        if (!installed.ok()) {
            log::error("app_lib::updater", installed.error());
            return reply(reply_error(installed.error()));
        }
        log::info("app_lib::updater", "Installed version " + update.version);
        reply(reply_json("null"));
    });
}

} // namespace tobrel::shell::plugins
