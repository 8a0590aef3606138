#pragma once
// Checks for every identifier and file name that becomes part of a path or a query, and the
// confinement of built paths to the folder they belong in. Pure functions; messages are the
// user-facing sentences callers pass on unchanged.
#include "core/result.h"

#include <filesystem>
#include <string_view>

namespace tobrel::security {

inline constexpr std::size_t MAX_ID_BYTES = 100;
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// The identifier pattern: one or more ASCII letters, digits, "_" or "-", nothing else.
bool id_pattern_matches(std::string_view text);

// `kind` is the word that names the id in messages ("board", "parent_board", "target", ...).
Result<void> validate_id(std::string_view id, std::string_view kind);
Result<void> validate_user_id(std::string_view user_id);
Result<void> validate_file_name(std::string_view name);

// The canonical form of `target` when it lies inside `base` (the base itself counts); a missing
// target is resolved through its parent, which must exist.
Result<std::filesystem::path> confine_path(const std::filesystem::path& base,
                                           const std::filesystem::path& target);

// The path of the file `name` directly inside `dir`: the folders above `dir` made canonical, the
// names of `dir` itself and of the file never resolved, so a folder swapped for a link is met by
// the no-follow opens that use the path rather than resolved here. A name that is a symbolic link is refused
// with "{what} {name} is a symbolic link, which is not followed", so a link planted in the data area can
// never send a read, write or delete to another file; a name with a separator, "." or ".." is "Invalid path".
Result<std::filesystem::path> confine_file(const std::filesystem::path& dir, std::string_view name,
                                           std::string_view what);

} // namespace tobrel::security
