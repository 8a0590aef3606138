#pragma once
// Making the missing thumbnails of stored raster images and recording them in the board files,
// with progress events to the page.
#include <cstdint>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/result.h"
#include "json/record.h"

namespace tobrel::images {

struct ImageMigrationResult {
    std::uint64_t thumbnails_generated = 0;
    std::uint64_t skipped = 0;
    std::uint64_t errors = 0;
    std::vector<std::string> error_messages;
};
constexpr auto json_record(json::Of<ImageMigrationResult>) {
    using namespace json::describe;
    return record<ImageMigrationResult>(
        "struct ImageMigrationResult",
        field("thumbnails_generated", &ImageMigrationResult::thumbnails_generated, required, needs_value),
        field("skipped", &ImageMigrationResult::skipped, required, needs_value),
        field("errors", &ImageMigrationResult::errors, required, needs_value),
        field("error_messages", &ImageMigrationResult::error_messages, required, needs_value));
}

// The thumbnail name of a source: up to its first ".", then "_thumb.webp".
std::string migration_thumbnail_name(const std::string& src);

// One run over the current data area; progress goes to `events` as image-migration-progress.
Result<ImageMigrationResult> migrate_images(EventSink& events);

} // namespace tobrel::images
