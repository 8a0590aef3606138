// Reading of save_image requests from the page: the JSON form (with its base64 data) and the raw
// form's headers. Never a crash; a request that is read has an id and bytes within the limit.
#include "images/store.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tobrel::images;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto r = read_save_image_json(text)) {
        if (r->id.empty() || r->bytes.empty() || r->bytes.size() > MAX_IMAGE_BYTES)
            std::abort();
    }
    const auto split = text.find('\n');
    const std::string id = text.substr(0, split == std::string::npos ? text.size() : split);
    if (auto r = read_save_image_raw(text, {{"x-image-id", id}, {"X-Image-Format", text.substr(0, 4)}})) {
        if (r->id.empty())
            std::abort();
        for (unsigned char c : r->id)
            if (c != '\t' && (c < 0x20 || c > 0x7e))
                std::abort();
    }
    return 0;
}
