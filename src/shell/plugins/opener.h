#pragma once
// The opener plugin: addresses in the desktop's default handler, files shown in the file manager.
#include "app/dispatch.h"
#include "shell/plugins.h"

#include <filesystem>
#include <memory>

namespace tobrel::shell::plugins {

// opener|open_url {url, with?}: the address in the desktop's default handler, within the scheme scope.
app::Reply opener_open_url(const app::Request& request);
// opener|reveal_item_in_dir {path}: shows an existing file of the application data directory in
// the file manager.
app::Reply opener_reveal_item_in_dir(const std::filesystem::path& app_data_dir, const app::Request& request);

std::shared_ptr<Plugin> make_opener_plugin();

} // namespace tobrel::shell::plugins
