#pragma once
// The log plugin: the page's own records in the application's log.
#include "app/dispatch.h"
#include "shell/plugins.h"

#include <memory>

namespace tobrel::shell::plugins {

// log|log {level (1 trace .. 5 error, or its name), message, location?}: one record under the
// target "webview".
app::Reply log_log(const app::Request& request);

std::shared_ptr<Plugin> make_log_plugin();

} // namespace tobrel::shell::plugins
