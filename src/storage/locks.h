#pragma once
// Serialisation of board-list rewrites and the one-instance rule for a data directory.
#include "core/result.h"

#include <filesystem>
#include <mutex>

namespace tobrel::storage {

namespace detail {
// One mutex per data area, taken only by BoardListEdit (storage/board_list.h): every
// read-change-write of an area's boards.json holds it from the read to the write, so overlapping
// writers never drop each other's entries.
std::unique_lock<std::mutex> lock_board_list(const std::filesystem::path& area_root);
} // namespace detail

// The same lock for the data-management code: lock_board_list in store.h.

// An advisory lock on a data directory, held for the life of the process, so that a second
// running instance cannot share (and overwrite) the same files.
class InstanceLock {
public:
    InstanceLock() = default;
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

inline constexpr const char* INSTANCE_LOCK_FILE = ".instance.lock";

// Refuses with "Another instance of the application is already running with the data directory
// {dir}. Close it and try again." when another process (or another holder) has it.
Result<InstanceLock> lock_data_directory(const std::filesystem::path& data_dir);

} // namespace tobrel::storage
