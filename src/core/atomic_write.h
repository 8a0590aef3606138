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

// Which file a path named and how it was last written; the store keeps it as a write baseline.
// Size and modification time alone miss a foreign rewrite that keeps the size and sets the old
// modification time back, so the stamp also holds the inode (a rename puts a new one in place)
// and the change time, which no tool can set back.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_sec = 0;
    std::uint32_t modified_nsec = 0; // 0 to 999,999,999
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_sec = 0;
    std::uint32_t changed_nsec = 0;
    bool operator==(const FileStamp&) const = default;
};
// The stamp of a status record, if its times are valid.
std::optional<FileStamp> stamp_of_status(const struct stat& st);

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
                         const FileOps& ops, bool flush_folder = true);
// The file's bytes are flushed before the rename as always, but the folder is not flushed after
// it: the file is whole whatever happens, and a power loss may only bring back the one it
// replaced. For records whose newest value costs nothing to lose.
WriteResult atomic_write_unflushed_rename(const std::filesystem::path& target, std::string_view bytes);

// The same replacement made inside an open folder: the temporary file, the rename and the flush
// all name the file relative to `dir_fd`, so a folder swapped for a link after it was opened is
// never written through. `name` is a plain file name.
WriteResult atomic_write_at(int dir_fd, const std::string& name, std::string_view bytes);

// An atomic_write failure without the name of the step that failed ("Failed to rename temp file: "
// and the like): the system's text, for messages that already say which file could not be written.
std::string_view write_failure_cause(std::string_view error);

// The temporary name used for a target with counter value n and process id pid.
std::filesystem::path temp_path_for(const std::filesystem::path& target, std::uint64_t n, long pid);

// Removes the temporary files atomic_write left in `dir` (names "{stem}.tmp.{n}.{pid}") whose
// writer process no longer runs, as a killed writer leaves them; answers how many went. Other
// names, links, folders and the files of a live process (this one included) are never touched.
std::size_t remove_orphaned_temp_files(const std::filesystem::path& dir);
// Whether a file name has the temporary form and, if so, its writer's process id.
std::optional<long> temp_file_writer(std::string_view name);

// The operating system's text for an error number: "<description> (os error N)".
std::string os_error_text(int err);

// The stamp of an existing file (following links), if it can be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

} // namespace tobrel
