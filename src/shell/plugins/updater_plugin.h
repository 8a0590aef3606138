#pragma once
// The page's side of the updater. updater|check answers the newer version's metadata {version,
// currentVersion, date, body} or null; updater|download_and_install downloads the update found by
// the last check, reporting "updater-download-progress" events {event: "Started", data:
// {contentLength}} / {event: "Progress", data: {chunkLength}} / {event: "Finished"}, verifies its
// signature and installs it; process|restart then starts the new version.
#include "app/dispatch.h"
#include "core/events.h"
#include "shell/plugins/host.h"
#include "shell/plugins/updater.h"

#include <functional>
#include <mutex>
#include <optional>

namespace tobrel::shell::plugins {

inline constexpr const char* UPDATER_PROGRESS_EVENT = "updater-download-progress";

class UpdaterPlugin {
public:
    using RunBlocking = std::function<void(std::function<void()>)>;
    UpdaterPlugin(updater::Config config, EventSink& events, RunBlocking run_blocking)
        : config_(std::move(config)), events_(events), run_blocking_(std::move(run_blocking)) {}

    void check(app::ReplyFn reply);
    void download_and_install(app::ReplyFn reply);

private:
    updater::Config config_;
    EventSink& events_;
    RunBlocking run_blocking_;
    std::mutex lock_;
    std::optional<updater::UpdateInfo> found_;
};

// The updater's plugin commands; the updater itself is made at the first call.
std::shared_ptr<Plugin> make_updater_plugin(std::shared_ptr<Host> host);

} // namespace tobrel::shell::plugins
