// The content-range total on arbitrary bytes: a total is answered only for decimal digits after
// the last "/" (blanks and one "+" aside), and equals their value.
#include "cloud/client/listing.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto total = tobrel::cloud::content_range_total(text);
    if (!total)
        return 0;
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos)
        std::abort();
    std::string digits;
    for (const char c : text.substr(slash + 1))
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c != ' ' && c != '\t' && c != '+')
            std::abort();
    if (digits.empty() || std::stoull(digits) != *total)
        std::abort();
    return 0;
}
