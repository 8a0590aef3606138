// Board-file bytes through the one-pass reader. Whatever it accepts must write, read back to the
// same document, and write the same bytes again; the get_board path must accept it too (elements
// of unknown kinds kept as the same values, the text path keeping their bytes).
#include "model/board_data.h"
#include "json/text_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

bool same_but_kept_bytes(tobrel::model::BoardData a, tobrel::model::BoardData b) {
    if (a.kept_elements.size() != b.kept_elements.size())
        return false;
    for (std::size_t i = 0; i < a.kept_elements.size(); ++i) {
        auto x = tobrel::json::parse(a.kept_elements[i]);
        auto y = tobrel::json::parse(b.kept_elements[i]);
        if (!x.ok() || !y.ok() || !(*x == *y))
            return false;
    }
    a.kept_elements.clear();
    b.kept_elements.clear();
    return a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tobrel::model;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto doc = parse_board_data(bytes);
    if (!doc.ok())
        return 0;
    auto once = serialize_board_data(*doc);
    if (!once.ok())
        std::abort(); // every number read is finite
    auto again = parse_board_data(*once);
    if (!again.ok() || !(*again == *doc))
        std::abort();
    auto twice = serialize_board_data(*again);
    if (!twice.ok() || *twice != *once)
        std::abort();
    auto value = tobrel::json::parse(bytes);
    if (!value.ok())
        std::abort();
    auto via_get = parse_board_data_for_get(std::move(*value));
    if (!via_get.ok() || !same_but_kept_bytes(*via_get, *doc))
        std::abort();
    return 0;
}
