#pragma once
// Which element image sources are object keys in the cloud's storage. The store needs this
// without the image library (which itself builds on the store), so the rule lives here.
#include <string_view>

namespace tobrel::security {

// A relative object key with at least one "/", no "\" and no ":" (so no scheme or drive letter).
bool is_cloud_storage_path(std::string_view source);

} // namespace tobrel::security
