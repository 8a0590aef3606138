#pragma once
// The bytes of a cloud image for the page: the area's images folder is its cache, so an image
// already there costs no download.
#include "cloud/client/errors.h"
#include "core/events.h"

#include <string>
#include <string_view>

namespace tobrel::cloud {

CloudResult<std::string> load_cloud_image(EventSink& events, std::string_view storage_path);

} // namespace tobrel::cloud
