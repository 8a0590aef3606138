#pragma once
// The reader's failure texts and the descriptions of a value found, shared by every reading path.
// Callers pass these texts on inside their own messages.
#include "json/value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tobrel::json {

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view variant, std::string_view expected);

// What was found, as the first placeholder of the invalid-type and invalid-value texts.
inline constexpr std::string_view FOUND_NULL = "null";
inline constexpr std::string_view FOUND_SEQUENCE = "sequence";
inline constexpr std::string_view FOUND_MAP = "map";
std::string found_bool(bool b);
std::string found_integer(std::int64_t i);
std::string found_integer(std::uint64_t u);
std::string found_float(double d);
std::string found_string(std::string_view s);
std::string found(const Value& v);

// Names of the number types in expectation texts.
inline constexpr std::string_view EXPECT_I32 = "i32";
inline constexpr std::string_view EXPECT_U32 = "u32";
inline constexpr std::string_view EXPECT_I64 = "i64";
inline constexpr std::string_view EXPECT_U64 = "u64";
inline constexpr std::string_view EXPECT_F64 = "f64";
inline constexpr std::string_view EXPECT_STRING = "a string";
inline constexpr std::string_view EXPECT_BOOL = "a boolean";
inline constexpr std::string_view EXPECT_SEQUENCE = "a sequence";
inline constexpr std::string_view EXPECT_MAP = "a map";

} // namespace tobrel::json
