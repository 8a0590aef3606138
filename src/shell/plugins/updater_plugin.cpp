/*
 * Runs the updater for the page and answers in JSON. UpdaterCommands picks the command and makes
 * the shared UpdaterPlugin at first use. check leaves its result in found_ and
 * download_and_install works from that, so a check must have found a version first. Network and
 * disk work goes through run_blocking_, and reply is called at the end of the job.
 */
#include "shell/plugins/updater_plugin.h"

#include "core/log.h"
#include "core/runtime.h"
#include "shell/plugins/reply.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

namespace tobrel::shell::plugins {

using nlohmann::json;

void UpdaterPlugin::check(app::ReplyFn reply) {
    run_blocking_([this, reply = std::move(reply)] {
        auto result = updater::check(config_);
        if (!result.ok()) {
            log::warn("app_lib::updater", "Update check failed: " + result.error());
            return reply(reply_error(result.error()));
        }
        {
            std::lock_guard lock(lock_);
            // An empty result is stored too, so a check that finds nothing withdraws an earlier
            // offer, while a failed check leaves it in place. The lock is needed because this runs
            // in a blocking job while download_and_install reads found_ on its caller's thread.
            found_ = *result;
        }
        if (!result->has_value())
            return reply(reply_json("null"));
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
        // The job works on its own copy, so a check that finishes meanwhile cannot change what is
        // being installed.
        update = found_;
    }
    if (!update)
        return reply(reply_error("No update is available to download; check for updates first."));
    run_blocking_([this, reply = std::move(reply), update = *update] {
        updater::Progress progress{
            [this](std::optional<std::uint64_t> length) {
                // contentLength is null when the server gave no length, so the page cannot count
                // on a percentage.
                events_.emit(UPDATER_PROGRESS_EVENT,
                             json{{"event", "Started"},
                                  {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}}
                                 .dump());
            },
            [this](std::size_t chunk) {
                events_.emit(UPDATER_PROGRESS_EVENT,
                             json{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}.dump());
            },
            [this] {
                // Sent once the bytes are in but before the signature is verified; the page learns
                // the outcome from the reply.
                events_.emit(UPDATER_PROGRESS_EVENT, json{{"event", "Finished"}}.dump());
            }};
        auto package = updater::download(config_, update, progress);
        if (!package.ok()) {
            log::error("app_lib::updater", "Update download failed: " + package.error());
            return reply(reply_error(package.error()));
        }
        // install relies on download having verified these bytes, so it must not be reached after
        // a failed download.
        auto installed = updater::install(config_, *package);
        if (!installed.ok()) {
            log::error("app_lib::updater", installed.error());
            return reply(reply_error(installed.error()));
        }
        log::info("app_lib::updater", "Installed version " + update.version);
        reply(reply_json("null"));
    });
}

namespace {

class UpdaterCommands final : public Plugin {
public:
    explicit UpdaterCommands(std::shared_ptr<Host> host) : host_(std::move(host)) {}
    void invoke(AppHandle& app, PluginRequest r, app::ReplyFn reply) override {
        if (r.command == "check")
            return updater(app).check(std::move(reply));
        if (r.command == "download_and_install")
            return updater(app).download_and_install(std::move(reply));
        reply(not_found(r));
    }

private:
    UpdaterPlugin& updater(AppHandle& app) {
        // One instance is kept in the host, because download_and_install needs the found_ that
        // check left behind. timeout_seconds and max_package_bytes keep their defaults, 60 seconds
        // and 512 MiB.
        if (!host_->updater) {
            updater::Config c;
            c.endpoints = host_->options.updater.endpoints;
            c.pubkey = host_->options.updater.pubkey;
            c.current_version = app.context().identity.version;
            c.target = updater::default_target();
            c.ca_file = host_->options.updater_ca_file;
            c.install_path = host_->executable;
            host_->updater = std::make_unique<UpdaterPlugin>(
                c, app.events(), [](std::function<void()> fn) { runtime::spawn_blocking(std::move(fn)); });
        }
        return *host_->updater;
    }
    std::shared_ptr<Host> host_;
};

} // namespace

std::shared_ptr<Plugin> make_updater_plugin(std::shared_ptr<Host> host) {
    return std::make_shared<UpdaterCommands>(std::move(host));
}

} // namespace tobrel::shell::plugins
