#pragma once
// The file-system plugin: fs|read_file only, within its scope.
#include "app/dispatch.h"
#include "config/permissions.h"
#include "shell/plugins.h"
#include "shell/plugins/host.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace tobrel::shell::plugins {

inline constexpr std::uint64_t MAX_READ_FILE_BYTES = 256ull << 20;

// fs|read_file {path, options}: the whole file as bytes; paths outside the application data
// directory are refused unless handed over once (dropped or chosen in a dialog).
app::Reply fs_read_file(const std::filesystem::path& app_data_dir, config::OneTimeReads& once,
                        const app::Request& request);
// The same, answered through `reply`, or through `reply_file` (when given) for a file of at least
// SHARED_REPLY_BYTES, which then goes to the page as a memory file (shell/shared_reply.h).
void fs_read_file(const std::filesystem::path& app_data_dir, config::OneTimeReads& once,
                  const app::Request& request, const app::ReplyFn& reply, const ReplyFileFn& reply_file);

std::shared_ptr<Plugin> make_fs_plugin(std::shared_ptr<Host> host);

} // namespace tobrel::shell::plugins
