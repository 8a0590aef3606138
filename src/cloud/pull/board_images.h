#pragma once
// The cloud images of a board document: each storage path named by an image's src or thumbnail
// that the area's images folder lacks is fetched through a signed address and stored under the
// path's last segment. Only a raster image name of the store's form is accepted, and only bytes
// that are an image of that format; the file is written with flushes before it counts.
#include "cloud/client/config.h"
#include "model/board_data.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::cloud::pull {

struct CloudImageFile {
    std::string file_name;
    bool downloaded = false; // false: the file was there already
};

// The distinct storage paths of the document's images (src, then thumbnail), in order.
std::vector<std::string> board_image_paths(const model::BoardData& document);
// The local name of a storage path (its last component; none for a path ending in "." or "..").
std::optional<std::string> local_image_name(std::string_view storage_path);

std::optional<CloudImageFile> download_cloud_image(const CloudConfig& config, std::string_view access_token,
                                                   std::string_view storage_path,
                                                   const std::filesystem::path& images_dir);
// The number of images fetched and stored; failures are logged and not counted.
std::size_t download_board_images(std::string_view access_token, std::size_t concurrency,
                                  const std::filesystem::path& area_root, const CloudConfig& config,
                                  const model::BoardData& document);

} // namespace tobrel::cloud::pull
