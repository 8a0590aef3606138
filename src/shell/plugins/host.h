#pragma once
// What the plugins share for the life of the process: the options they were installed with, the
// executable and arguments as started (before an update replaces the file), the one-time file
// reads granted by drops and dialogs, and the connections and updater made at first use.
#include "config/permissions.h"
#include "shell/plugins/register.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tobrel::shell::plugins {

class WebSocketPlugin;
class UpdaterPlugin;

struct Host {
    Host();
    ~Host();
    PluginOptions options;
    std::filesystem::path executable;
    std::vector<std::string> args;
    config::OneTimeReads reads;
    std::unique_ptr<WebSocketPlugin> websocket; // UI thread
    std::unique_ptr<UpdaterPlugin> updater;     // UI thread
};

} // namespace tobrel::shell::plugins
