#pragma once
// The opener plugin: addresses in the desktop's default handler, files shown in the file manager.
#include "app/dispatch.h"
#include "core/result.h"
#include "shell/plugins.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tobrel::shell::plugins {

// An address within the scheme scope in the desktop's default handler; the error is the scope's
// refusal or the handler's own text. Also how the browser sign-in opens the browser.
Result<void> open_in_default_handler(const std::string& url);
// opener|open_url {url, with?}: the address in the desktop's default handler, within the scheme scope.
app::Reply opener_open_url(const app::Request& request);
// opener|reveal_item_in_dir {path}: shows an existing file of the application data directory in
// the file manager.
app::Reply opener_reveal_item_in_dir(const std::filesystem::path& app_data_dir, const app::Request& request);

std::shared_ptr<Plugin> make_opener_plugin();

} // namespace tobrel::shell::plugins
