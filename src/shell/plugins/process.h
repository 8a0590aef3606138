#pragma once
// The process plugin: exit, and restart into the same executable (an installed update).
#include "shell/plugins/host.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tobrel::shell::plugins {

// process|restart: replaces the process by a new run of `executable` with the same arguments.
// Only returns on failure.
std::string restart_process(const std::filesystem::path& executable, const std::vector<std::string>& args);

// Also arranges the restart at process exit, after the exit handlers have run.
std::shared_ptr<Plugin> make_process_plugin(std::shared_ptr<Host> host);

} // namespace tobrel::shell::plugins
