#pragma once
// The one reader for data files: refuses anything above 128 MiB before reading a byte, and tells
// a missing file apart from an unusable one.
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tobrel::storage {

inline constexpr std::uint64_t MAX_DATA_FILE_BYTES = 134'217'728;

struct ReadFileError {
    enum class Kind { NotFound, TooLarge, Io };
    Kind kind;
    std::string message;
    int sys_errno = 0; // the system's error number for NotFound and Io
};

using CappedRead = Result<std::string, ReadFileError>;

// Only "does not exist" (ENOENT, ENOTDIR) is NotFound; permission, I/O, loops and reads of a
// folder are Io. `display_name` names the file in messages ("board file", "boards.json").
CappedRead read_file_capped(const std::filesystem::path& path, std::string_view display_name);
// The same read of the file `name` inside the open folder `dir_fd`.
CappedRead read_file_capped_at(int dir_fd, const char* name, std::string_view display_name);

// Whether a status failure errno means the file is simply not there.
inline bool is_absent_errno(int err) {
    return err == ENOENT || err == ENOTDIR;
}

enum class Presence { Present, Absent };
// The status of a path: present, absent (ENOENT/ENOTDIR), or the error for any other failure,
// worded "Failed to read {display_name}: {system text}".
Result<Presence> probe_file(const std::filesystem::path& path, std::string_view display_name);

} // namespace tobrel::storage
