// Body of the command that makes a board's missing publication renditions before publishing.
#include "app/binding.h"
#include "app/plain_text.h"
#include "cloud/publication_renditions/renditions.h"

// The cloud call and its conversion by plain_text both run inside guarded, so an exception from
// either becomes the command's failure answer. The reply is a summary of the preparation;
// publishing itself is a separate command.
TOBREL_BIND_COMMANDS(cloud_publication_renditions) {
    using tobrel::Result;
    using tobrel::app::Context;
    namespace cloud = tobrel::cloud;
    commands.bind("prepare_publication_renditions",
                  [](const Context& ctx, std::string board_id) -> Result<cloud::RenditionPrepareSummary> {
                      return tobrel::app::guarded("prepare_publication_renditions", [&] {
                          return tobrel::app::plain_text(
                              cloud::prepare_publication_renditions(ctx.events(), board_id));
                      });
                  });
}
