// Body of the command that gives an opened board's cloud images their missing thumbnails.
#include "app/binding.h"
#include "app/plain_text.h"
#include "cloud/thumbnail_backfill/thumbnail_backfill.h"

TOBREL_BIND_COMMANDS(cloud_thumbnail_backfill) {
    using tobrel::Result;
    using tobrel::app::Context;
    namespace cloud = tobrel::cloud;
    // The candidates come with the request and the reply is a list of its own type. A caller
    // should match the two by their contents, not assume one attached thumbnail for each
    // candidate.
    commands.bind(
        "backfill_cloud_thumbnails",
        [](const Context& ctx, std::string board_id, std::vector<cloud::ThumbnailCandidate> candidates)
            -> Result<std::vector<cloud::AttachedThumbnail>> {
            // Capturing by reference avoids copying the candidate list; the arguments stay alive
            // until guarded returns.
            return tobrel::app::guarded("backfill_cloud_thumbnails", [&] {
                return tobrel::app::plain_text(
                    cloud::backfill_cloud_thumbnails(ctx.events(), board_id, candidates));
            });
        });
}
