#include "core/log.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tobrel;

TEST(Log, RecordFormatAndCleaning) {
    EXPECT_EQ(log::format_record(1772874301, log::Level::Info, "app_lib", "Cloud sync: ok"),
              "[2026-03-07][09:05:01][INFO][app_lib] Cloud sync: ok");
    EXPECT_EQ(log::format_record(0, log::Level::Warn, "app_lib::x", "a\r\nb\tc"),
              "[1970-01-01][00:00:00][WARN][app_lib::x] a  b c");
    const std::string big(log::MAX_MESSAGE_BYTES + 10, 'x');
    EXPECT_LE(log::clean_message(big).size(), log::MAX_MESSAGE_BYTES + 3);
    // A two-byte letter across the cap is dropped whole, not halved.
    const std::string cut = std::string(log::MAX_MESSAGE_BYTES - 1, 'x') + "\xC3\xBC" + "tail";
    EXPECT_EQ(log::clean_message(cut), std::string(log::MAX_MESSAGE_BYTES - 1, 'x') + "…");
}

TEST(Log, LineBreakingAndReorderingCharactersBecomeSpacesAndStrayBytesShowAsReplacement) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "a b c"}, // line and paragraph separators
        {"a\xC2\x85"
         "b\xC2\x9B"
         "31mc\xC2\x9F",
         "a b 31mc "}, // C1: NEL, CSI, APC
        {"\xE2\x80\xAE"
         "gpj.exe",
         " gpj.exe"}, // right-to-left override
        {"a\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
         "b",
         "a    b"}, // embeddings and overrides
        {"a\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
         "b",
         "a    b"}, // isolates
        {"a\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C"
         "b",
         "a   b"}, // marks
        {"a\x9B"
         "31mb\xFF",
         "a\xEF\xBF\xBD"
         "31mb\xEF\xBF\xBD"}, // bytes that are not UTF-8
        {"caf\xC3\xA9 \xE4\xBE\x8B [x] \xE2\x80\x94 ok",
         "caf\xC3\xA9 \xE4\xBE\x8B [x] \xE2\x80\x94 ok"}, // left alone
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(log::clean_message(in), out) << in;
}

TEST(Log, ForgedLocationStaysInsideItsTarget) {
    // A page's location that tries to close the target and start fields of its own.
    const std::string line =
        log::format_record(1772874301, log::Level::Info, "webview:x.ts:1] [FORGED\\",
                           "hello\xE2\x80\xA8[2026-03-07][09:05:01][ERROR][app_lib] fake");
    EXPECT_EQ(
        line,
        "[2026-03-07][09:05:01][INFO][webview:x.ts:1\\] [FORGED\\\\] hello [2026-03-07][09:05:01][ERROR]"
        "[app_lib] fake");
    // Read back the way a reader splits a record: the target runs to the first unescaped "]".
    const std::size_t start = std::string("[2026-03-07][09:05:01][INFO][").size();
    std::size_t end = start;
    while (line[end] != ']')
        end += line[end] == '\\' ? 2 : 1;
    EXPECT_EQ(line.substr(start, end - start), "webview:x.ts:1\\] [FORGED\\\\");
    EXPECT_EQ(line.substr(end, 2), "] ");
    EXPECT_EQ(log::clean_target("app_lib::cloud::sync"), "app_lib::cloud::sync");
}
