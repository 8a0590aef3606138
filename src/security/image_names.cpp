/*
 * Tells object keys from other image sources by characters alone: "a/b.png" passes, "/a/b.png" and
 * "b.png" do not.
 */
#include "security/image_names.h"

namespace tobrel::security {

bool is_cloud_storage_path(std::string_view source) {
    return !source.empty() && source.front() != '/' && source.find('\\') == std::string_view::npos &&
           source.find(':') == std::string_view::npos && source.find('/') != std::string_view::npos;
}

} // namespace tobrel::security
