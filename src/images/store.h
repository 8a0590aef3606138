#pragma once
// The image store's commands as plain functions: saving, and loading, listing and deleting stored
// images. The images folder comes from a resolver called once per operation, so a sign-in or
// sign-out between two commands moves the later one to the other data area.
#include "core/events.h"
#include "core/result.h"
#include "images/conversion.h"
#include "images/names.h"
#include "images/save.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tobrel::images {

using DirResolver = std::function<Result<std::filesystem::path>()>;

struct ImageStore {
    DirResolver images_dir = [] { return tobrel::images::images_dir(); };
    SvgSupport svg = default_svg_support();
    EventSink* events = nullptr;
    ConversionQueue* queue = nullptr; // the process-wide queue when null
};

// The stored image's names and size (its conversion, if any, already scheduled), or the error.
Result<ProcessResult> save_image(const SaveImageRequest& request, const ImageStore& store);
// The stored file's bytes; a file replaced by its WebP twin is answered with the twin's bytes.
Result<std::string> load_image(std::string_view image_path, const ImageStore& store);
Result<std::vector<std::string>> list_images(const ImageStore& store);
Result<void> delete_image(std::string_view image_path, const ImageStore& store);

} // namespace tobrel::images
