// The board and element row readers on arbitrary bytes: whatever the text path accepts reads the
// same from the parsed value and survives a write and a second read unchanged.
#include "cloud/client/rows.h"
#include "json/json.h"

#include <cstdlib>
#include <string_view>

namespace {

void require(bool ok) {
    if (!ok)
        std::abort();
}

template <typename T> void check(std::string_view text, const tobrel::Result<tobrel::json::Value>& parsed) {
    auto rows = tobrel::json::from_text<std::vector<T>>(text);
    if (!rows.ok())
        return;
    require(parsed.ok());
    auto from_value = tobrel::json::from_value<std::vector<T>>(*parsed);
    require(from_value.ok() && *from_value == *rows);
    auto written = tobrel::json::to_text(*rows);
    require(written.ok());
    auto again = tobrel::json::from_text<std::vector<T>>(*written);
    require(again.ok() && *again == *rows);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = tobrel::json::parse(text);
    check<tobrel::cloud::CloudBoard>(text, parsed);
    check<tobrel::cloud::CloudElement>(text, parsed);
    return 0;
}
