#pragma once
// Checks shared by the fuzz targets of the reply readers.
#include "json/json.h"

#include <cstdlib>
#include <string_view>

namespace tobrel::fuzzing {

inline void require(bool ok) {
    if (!ok)
        std::abort();
}

// What a strict reader accepts survives a write and a second read unchanged.
template <typename T> void round_trip(std::string_view text) {
    auto read = tobrel::json::from_text<T>(text);
    if (!read.ok())
        return;
    auto written = tobrel::json::to_text(*read);
    require(written.ok());
    auto again = tobrel::json::from_text<T>(*written);
    require(again.ok() && *again == *read);
}

// A reader that must only never crash.
template <typename T> void reads(std::string_view text) {
    (void)tobrel::json::from_text<T>(text);
}

} // namespace tobrel::fuzzing
