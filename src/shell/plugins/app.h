#pragma once
// The app plugin: the application's version, name and identifier.
#include "shell/plugins.h"

#include <memory>

namespace tobrel::shell::plugins {

std::shared_ptr<Plugin> make_app_plugin();

} // namespace tobrel::shell::plugins
