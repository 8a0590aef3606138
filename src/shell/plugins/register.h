#pragma once
// Puts the application's plugins on the builder: the permission check for every plugin call, the
// plugins the page uses, the file drops on the main view and the page-reload teardown.
#include "config/updater_settings.h"
#include "shell/shell.h"

namespace tobrel::shell::plugins {

struct PluginOptions {
    config::UpdaterSettings updater = config::updater_settings();
    std::string updater_ca_file; // extra trusted roots for the update server (tests); empty: system
};

void install_plugins(Builder& builder, PluginOptions options = {});

} // namespace tobrel::shell::plugins
