#pragma once
// The window plugin: of its granted commands only set_always_on_top changes anything.
#include "app/dispatch.h"
#include "core/result.h"
#include "shell/plugins.h"

#include <memory>

namespace tobrel::shell::plugins {

// The `value` of window|set_always_on_top {label?, value}; an error text when it is missing.
Result<bool> always_on_top_value(const app::Request& request);

std::shared_ptr<Plugin> make_window_plugin();

} // namespace tobrel::shell::plugins
