#pragma once
// Directories that hold the user's boards, settings and log: only their owner may list or enter
// them, whatever the umask.
#include "core/result.h"

#include <filesystem>

namespace tobrel {

// Creates `dir` when missing (its missing parents with the usual mode, `dir` itself 0700). An
// existing directory of this user that others may enter is narrowed to 0700; one owned by
// someone else is left as it is. Fails only when `dir` cannot be made a directory.
Result<void> make_private_dir(const std::filesystem::path& dir);

} // namespace tobrel
