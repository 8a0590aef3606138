#pragma once
// Whole-file replacement that a reader or a crashed process sees as either the old or the new
// content: temporary file beside the target, fsync, rename, fsync of the directory.
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace tobrel {

// Size and modification time of a file as written; the store keeps it as a write baseline.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_sec = 0;
    std::uint32_t modified_nsec = 0; // 0 to 999,999,999
    bool operator==(const FileStamp&) const = default;
};

// The system calls atomic_write makes, so tests can make each one fail. Every function returns
// the syscall's result and leaves errno set on failure, as the real call does.
struct FileOps {
    int (*open)(const char* path, int flags, unsigned mode);
    long (*write)(int fd, const void* buf, unsigned long len);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*stat)(const char* path, struct stat* st);
};
const FileOps& system_file_ops();

// Success carries the stamp when it could be read (its absence is no failure).
using WriteResult = Result<std::optional<FileStamp>>;

WriteResult atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
WriteResult atomic_write(const std::filesystem::path& target, std::string_view bytes);
WriteResult atomic_write(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         const FileOps& ops);

// The temporary name used for a target with counter value n and process id pid.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t n, long pid);

// The operating system's text for an error number: "<description> (os error N)".
std::string os_error_text(int err);

// The stamp of an existing file (following links), if it can be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

} // namespace tobrel
