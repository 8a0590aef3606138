/*
 * Uploads one image from the local images folder for a board and answers where it was stored. The
 * board id and path are checked first, then read_image_for_upload supplies the bytes, MIME type
 * and pixel size, and authorized_config supplies what upload_image_bytes needs for the request.
 * Each step returns at its first failure.
 */
#include "cloud/upload/upload_command.h"
#include "cloud/client/config.h"
#include "cloud/client/image_upload.h"
#include "cloud/token_refresh/token_refresh.h"
#include "cloud/upload/read_image.h"
#include "core/log.h"
#include "core/utf8.h"
#include "images/names.h"
#include "security/validate.h"

namespace tobrel::cloud {

CloudResult<UploadImageResult> upload_image_to_cloud(EventSink& events, std::string_view image_path,
                                                     std::string_view board_id) {
    if (!security::id_pattern_matches(board_id))
        return fail(CloudError::told("Invalid board ID format"));
    // A C string ends at its first NUL, so the system would open a shorter path than the one
    // checked here.
    if (image_path.find('\0') != std::string_view::npos)
        return fail(CloudError::told("Invalid image path"));
    auto dir = images::images_dir();
    if (!dir)
        return fail(CloudError::told(dir.error()));
    auto resolved = images::confine_path(*dir, std::filesystem::path(std::string(image_path)));
    if (!resolved)
        return fail(CloudError::told("Image path is outside the allowed directory"));
    // Taken from the resolved path, not from the caller's text; this name goes to the upload and
    // into the log.
    const std::string name = resolved->filename().string();
    if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name))
        return fail(CloudError::told("Invalid filename"));
    // The file is read and decoded before any request, so an unsuitable one costs no traffic.
    auto image = read_image_for_upload(*resolved);
    // Only the sentence reaches the caller; the error's kind and pixel size are dropped here.
    if (!image)
        return fail(CloudError::told(image.error().message));
    auto authorized = authorized_config(events);
    if (!authorized)
        return fail(CloudError::told(authorized.error()));
    auto path = upload_image_bytes(authorized->config, authorized->token, board_id, image->bytes, name,
                                   image->mime_type, image->width, image->height);
    if (!path)
        return fail(std::move(path).error());
    log::info("app_lib::cloud::upload",
              "Uploaded image to cloud: " + name + " (" + std::to_string(image->bytes.size()) + " bytes)");
    return UploadImageResult{true, std::move(*path), image->bytes.size(), std::move(image->mime_type)};
}

} // namespace tobrel::cloud
