// Bodies of the cloud image commands.
#include "app/binding.h"
#include "cloud/upload/upload_command.h"

TOBREL_BIND_COMMANDS(cloud_upload) {
    commands.bind("upload_image_to_cloud",
                  [](const tobrel::app::Context& ctx, std::string image_path,
                     std::string board_id) -> tobrel::Result<tobrel::cloud::UploadImageResult> {
                      return tobrel::app::guarded("upload_image_to_cloud", [&] {
                          return tobrel::cloud::upload_image_to_cloud(ctx.events(), image_path, board_id);
                      });
                  });
}
