/*
 * Fetches one cloud image into the local images folder and returns the file's bytes. The path's
 * form, the access token, the configuration and the folder are settled in that order before
 * download_cloud_image runs, and the first failure ends the call with its own text. The bytes then
 * come from the file on disk, not from the download's result.
 */
#include "cloud/upload/load_cloud_image.h"
#include "cloud/client/config.h"
#include "cloud/pull/board_images.h"
#include "cloud/token_refresh/token_refresh.h"
#include "images/names.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tobrel::cloud {

CloudResult<std::string> load_cloud_image(EventSink& events, std::string_view storage_path) {
    const std::string path(storage_path);
    if (!images::is_cloud_storage_path(storage_path))
        return fail(CloudError::told("Not a cloud storage path: " + path));
    // Runs before the folder is looked at, so an image already stored there also needs a usable
    // token.
    auto token = get_valid_access_token(events);
    if (!token)
        return fail(CloudError::told("Not signed in: " + token.error()));
    auto config = load_cloud_config();
    if (!config)
        return fail(CloudError::told(config.error()));
    auto dir = images::images_dir();
    if (!dir)
        return fail(CloudError::told(dir.error()));
    auto file = pull::download_cloud_image(*config, *token, storage_path, *dir);
    if (!file)
        return fail(CloudError::told("Failed to download cloud image: " + path));
    // The file name comes back from the download, so the joined path is confined to the images
    // folder before it is opened.
    auto resolved = images::confine_path(*dir, *dir / file->file_name);
    if (!resolved)
        return fail(CloudError::told(resolved.error()));
    std::ifstream in(*resolved, std::ios::binary);
    if (!in)
        return fail(
            CloudError::told(std::string("Failed to read cloud image file: ") + std::strerror(errno)));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail(
            CloudError::told(std::string("Failed to read cloud image file: ") + std::strerror(errno)));
    return bytes;
}

} // namespace tobrel::cloud
