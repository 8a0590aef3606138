// Any JSON text parsed into a generic value, then typed as a board document by both value paths
// (get_board and the save_board argument). They must agree (but that the argument refuses the
// elements of unknown kinds a file keeps), and what get_board accepts must write and read back to
// the same document through the text path.
#include "model/board_data.h"
#include "json/text_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tobrel::model;
    auto value = tobrel::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value.ok())
        return 0;
    auto patch = deserialize_patch_board_data(*value);
    auto viewport = deserialize_patch_viewport(*value);
    (void)viewport;
    auto get = parse_board_data_for_get(std::move(*value));
    const bool keeps_unknown_kinds = get.ok() && !get->kept_elements.empty();
    if (get.ok() != patch.ok() && !(keeps_unknown_kinds && !patch.ok()))
        std::abort();
    if (!get.ok()) {
        if (get.error() != patch.error())
            std::abort();
        return 0;
    }
    if (patch.ok() && !(*get == *patch))
        std::abort();
    auto text = serialize_board_data(*get);
    if (!text.ok())
        std::abort();
    auto back = parse_board_data(*text);
    if (!back.ok() || !(*back == *get))
        std::abort();
    return 0;
}
