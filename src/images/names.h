#pragma once
// Names of stored images, the images folder of a data area, and how an image source is told apart
// as an object key of the cloud's storage. Everything here except images_dir_in is pure.
#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tobrel::images {

// The images folder of the current data area (users/{id}/images or local/images), created when
// missing. Resolved afresh by every call.
Result<std::filesystem::path> images_dir();
// The folder `images` inside a data area, created with any missing parents (mode 0777 less the
// umask). Not made canonical: callers confine their file paths with confine_path.
Result<std::filesystem::path> images_dir_in(const std::filesystem::path& data_area);

// Success, or the first failing rule's sentence. Accepted names are one or more ASCII letters,
// digits, "_" or "-", one dot, and png, jpg, jpeg, gif, webp, bmp or svg in lower case.
Result<void> validate_image_path(std::string_view name);

// Non-empty, no leading "/", no "\", no ":" anywhere (so no scheme and no drive letter) and at
// least one "/": the form of an object key such as user/board/file.png.
bool is_cloud_storage_path(std::string_view source);

// The same name with the extension ".webp"; absent for an invalid name or one already ".webp".
std::optional<std::string> webp_twin_name(std::string_view name);

// The store's id rules with the kind word "image": success or a sentence such as
// "image ID cannot be empty".
Result<void> validate_image_id(std::string_view id);

// The store's path confinement: the canonical target when it lies inside `base`, or its sentence.
Result<std::filesystem::path> confine_path(const std::filesystem::path& base,
                                           const std::filesystem::path& target);

// A stored file's path in the images folder; a name that is a symbolic link is refused
// ("Image file {name} is a symbolic link, which is not followed").
Result<std::filesystem::path> image_file_path(const std::filesystem::path& images_dir, std::string_view name);

} // namespace tobrel::images
