// Readers of save replies on arbitrary bytes: a version is only ever a 32-bit value the text
// really holds, conflict details only numbers written after their names, and a time stamp that
// passes its checks carries nothing a query filter could misread.
#include "cloud/client/board_save.h"
#include "json/json.h"

#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace tobrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // fits_i32 on the text as a JSON string and, when it parses, as a JSON value.
    const auto as_string = cloud::fits_i32(json::Value(std::string(text)));
    if (as_string) {
        const std::string digits = std::to_string(*as_string);
        if (text.find(digits.substr(digits[0] == '-' ? 1 : 0)) == std::string_view::npos)
            std::abort();
    }
    if (auto v = json::parse(text)) {
        if (auto n = cloud::fits_i32(*v);
            n && !(v->is_string() || (v->kind() == json::Kind::Int && v->as_int() == *n)))
            std::abort();
    }
    (void)cloud::sync_version_in_reply(text);

    if (auto pair = cloud::parse_version_conflict_details(text)) {
        if (text.find("expected=") == std::string_view::npos ||
            text.find("actual=") == std::string_view::npos)
            std::abort();
    }
    (void)cloud::classify_sync_error_body(text);

    if (!cloud::validate_timestamp(text)) {
        if (text.size() > 40 || text.size() < 20)
            std::abort();
        for (char c : text)
            if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == 'Z' || c == '.' ||
                  c == '+'))
                std::abort();
    }
    return 0;
}
