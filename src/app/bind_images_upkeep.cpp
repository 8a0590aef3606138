// Bodies of the image commands for outside files and upkeep.
#include "app/binding.h"
#include "images/cleanup.h"
#include "images/external_image.h"
#include "images/migrate.h"

TOBREL_BIND_COMMANDS(images_upkeep) {
    using tobrel::Result;
    using tobrel::app::Bytes;
    using tobrel::app::Context;
    commands.bind("read_external_image", [](const Context&, const std::string& file_path) -> Result<Bytes> {
        // Bytes wraps the result only after the error check, as value() needs a success.
        auto bytes = tobrel::images::read_external_image(file_path);
        if (!bytes)
            return tobrel::fail(bytes.error());
        return Bytes{std::move(bytes).value()};
    });
    // gc_start is read as an unsigned 64-bit number, so -1 or 1.5 is refused before this body
    // runs.
    commands.bind("cleanup_orphan_images",
                  [](const Context&, std::uint64_t gc_start) -> Result<tobrel::images::CleanupResult> {
                      return tobrel::images::cleanup_orphan_images(gc_start);
                  });
    // The one command here that needs the context: the migration gets the event sink.
    commands.bind("migrate_images", [](const Context& ctx) -> Result<tobrel::images::ImageMigrationResult> {
        return tobrel::images::migrate_images(ctx.events());
    });
}
