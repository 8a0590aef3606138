#pragma once
// A table of bodies for one typed reader, each with whether it must read, and the compact text a
// value writes: the record readers' tests of cloud replies.
#include "json/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tobrel::testing {

template <typename T> std::string written(const T& v) {
    auto t = json::to_text(v);
    EXPECT_TRUE(t.ok());
    return t.ok() ? *t : std::string();
}

// One reader, one body, and whether it must read.
struct ReadCase {
    const char* what;
    std::string body;
    bool reads;
};

template <typename T> void run_table(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        auto r = json::from_text<T>(c.body);
        EXPECT_EQ(r.ok(), c.reads) << c.what << ": " << c.body << (r.ok() ? "" : " -> " + r.error());
    }
}

} // namespace tobrel::testing
