#pragma once
// Moving images that no board of the data area refers to into its quarantine folder, and
// deleting what has sat in quarantine for 30 days.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "json/record.h"

namespace tobrel::images {

struct CleanupResult {
    std::uint64_t quarantined_count = 0;
    std::vector<std::string> quarantined_files;
    std::uint64_t bytes_freed = 0;
    std::uint64_t expired_deleted = 0;
    bool operator==(const CleanupResult&) const = default;
};
constexpr auto json_record(json::Of<CleanupResult>) {
    using namespace json::describe;
    return record<CleanupResult>(
        "struct CleanupResult",
        field("quarantined_count", &CleanupResult::quarantined_count, required, needs_value),
        field("quarantined_files", &CleanupResult::quarantined_files, required, needs_value),
        field("bytes_freed", &CleanupResult::bytes_freed, required, needs_value),
        field("expired_deleted", &CleanupResult::expired_deleted, required, needs_value));
}

inline constexpr std::int64_t CLEANUP_GRACE_SECONDS = 60;
inline constexpr std::int64_t QUARANTINE_RETENTION_SECONDS = 2'592'000;
inline constexpr std::size_t CLEANUP_MAX_ENTRIES = 50'000;
inline constexpr std::size_t MAX_QUARANTINED_FILES_SCANNED_PER_BOARD = 5;

using ImageRefs = std::unordered_set<std::string>;

// Adds a reference and, when it holds a "/" that is not its last character, the part after the
// last "/".
void add_image_ref(ImageRefs& refs, std::string_view ref);
// The image references of one board file: src and thumbnailSrc of image elements,
// previewImageSrc of links. Fails with the "Cleanup aborted: ..." texts.
Result<void> collect_image_refs(std::string_view board_id, std::string_view bytes, ImageRefs& refs);
// Adds the names a board's image may also be stored under (the WebP twin a conversion replaced
// it with, its thumbnail), so whatever follows a board's images follows these too.
void add_derived_image_names(ImageRefs& refs);
// A "." that is not the first character, and png/jpg/jpeg/gif/webp/bmp/svg (any case) after the last.
bool has_image_extension(std::string_view text);

// One run over the current data area. `gc_start` is the caller's start time (Unix seconds).
Result<CleanupResult> cleanup_orphan_images(std::uint64_t gc_start);

// For tests: called once the references are collected, before any file moves.
void set_cleanup_probe_hook(std::function<void()> hook);

} // namespace tobrel::images
