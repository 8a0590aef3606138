#pragma once
// Stale-write protection for board files: a board file is not replaced by a document whose
// syncVersion is below the one on disk, unless the file still carries the stamp of the store's
// own last write (then nobody else has replaced it and no read is needed).
#include "core/atomic_write.h"
#include "core/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tobrel::storage {

// `board.syncVersion` (or `board.sync_version`) of a board file's text, without reading the
// document: none when the text is not one JSON value of that shape, the version is null or
// absent, or it is given twice.
std::optional<std::int64_t> probe_sync_version(std::string_view text);

// The on-disk version (clamped to 2147483647 outside the 32-bit range), or none. Read failures
// other than a missing file are logged.
std::optional<std::int32_t> read_disk_sync_version(const std::filesystem::path& path);

struct StaleWriteOutcome {
    bool written = false;           // false: skipped, the file on disk is newer
    std::optional<FileStamp> stamp; // of the written file
};

Result<StaleWriteOutcome> atomic_write_if_not_stale(const std::filesystem::path& path, std::string_view bytes,
                                                    std::int32_t incoming_version,
                                                    const std::optional<FileStamp>& expected_stamp);

} // namespace tobrel::storage
