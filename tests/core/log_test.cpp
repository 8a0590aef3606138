#include "core/log.h"

#include <gtest/gtest.h>

using namespace tobrel;

TEST(Log, RecordFormatAndCleaning) {
    EXPECT_EQ(log::format_record(1772874301, log::Level::Info, "app_lib", "Cloud sync: ok"),
              "[2026-03-07][09:05:01][INFO][app_lib] Cloud sync: ok");
    EXPECT_EQ(log::format_record(0, log::Level::Warn, "app_lib::x", "a\r\nb\tc"),
              "[1970-01-01][00:00:00][WARN][app_lib::x] a  b c");
    const std::string big(log::MAX_MESSAGE_BYTES + 10, 'x');
    EXPECT_LE(log::clean_message(big).size(), log::MAX_MESSAGE_BYTES + 3);
}
