// Bodies of the cloud image commands.
#include "app/binding.h"
#include "app/plain_text.h"
#include "cloud/upload/load_cloud_image.h"
#include "cloud/upload/upload_command.h"

TOBREL_BIND_COMMANDS(cloud_upload) {
    // The image is named by its path, so its bytes do not travel through the request; the upload
    // code works from the path and the board id.
    commands.bind("upload_image_to_cloud",
                  [](const tobrel::app::Context& ctx, std::string image_path,
                     std::string board_id) -> tobrel::Result<tobrel::cloud::UploadImageResult> {
                      return tobrel::app::guarded("upload_image_to_cloud", [&] {
                          return tobrel::app::plain_text(
                              tobrel::cloud::upload_image_to_cloud(ctx.events(), image_path, board_id));
                      });
                  });
    commands.bind(
        "load_cloud_image",
        [](const tobrel::app::Context& ctx, std::string storage_path) -> tobrel::Result<tobrel::app::Bytes> {
            // The return type is written out because the failure branch and the Bytes branch
            // return different types.
            return tobrel::app::guarded("load_cloud_image", [&]() -> tobrel::Result<tobrel::app::Bytes> {
                auto bytes =
                    tobrel::app::plain_text(tobrel::cloud::load_cloud_image(ctx.events(), storage_path));
                if (!bytes)
                    return tobrel::fail(bytes.error());
                // The wrapper marks the reply as bytes. check_binding throws when a body's reply
                // and the command table disagree on bytes or JSON, so changing this type means
                // changing the table row too.
                return tobrel::app::Bytes{std::move(*bytes)};
            });
        });
}
