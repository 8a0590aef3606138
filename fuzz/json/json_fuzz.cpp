// The text reader on arbitrary bytes: generic values, the board record and a record with every
// rule. Whatever is accepted must write back to text that reads to the same thing, and a record
// the text path accepts must read the same from the parsed value.
#include "fuzz_records.h"
#include "model/board.h"
#include "json/json.h"

#include <cstdlib>
#include <string_view>

namespace {

void require(bool ok) {
    if (!ok)
        std::abort();
}

template <typename T>
void check_record(std::string_view text, const tobrel::Result<tobrel::json::Value>& parsed) {
    auto typed = tobrel::json::from_text<T>(text);
    if (!typed.ok())
        return;
    auto written = tobrel::json::to_text(*typed);
    require(written.ok());
    auto again = tobrel::json::from_text<T>(*written);
    require(again.ok() && *again == *typed);
    require(*tobrel::json::to_text(*again) == *written);
    auto pretty = tobrel::json::to_pretty_text(*typed);
    require(pretty.ok() && tobrel::json::from_text<T>(*pretty).value() == *typed);
    // Accepted from text means accepted, equally, from the parsed value.
    require(parsed.ok());
    auto from_value = tobrel::json::from_value<T>(*parsed);
    require(from_value.ok() && *from_value == *typed);
    require(tobrel::json::from_value<T>(tobrel::json::to_value(*typed)).value() == *typed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = tobrel::json::parse(text);
    if (parsed.ok()) {
        auto compact = tobrel::json::to_text(*parsed);
        require(compact.ok());
        auto back = tobrel::json::parse(*compact);
        require(back.ok() && *back == *parsed);
        require(*tobrel::json::to_text(*back) == *compact);
        auto pretty = tobrel::json::to_pretty_text(*parsed);
        require(pretty.ok() && tobrel::json::parse(*pretty).value() == *parsed);
    }
    check_record<tobrel::model::Board>(text, parsed);
    check_record<fuzzrec::Shape>(text, parsed);
    return 0;
}
