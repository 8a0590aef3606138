#pragma once
// The fixed list of commands the page may call: for each, where it runs and which arguments it
// reads, by key and kind, in reading order. The argument readers and the binding checks are
// derived from this one table, so a body can never read an argument the table does not declare.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tobrel::app {

enum class ArgKind : std::uint8_t {
    Text,         // a JSON string
    Boolean,      // true or false
    U64,          // a non-negative JSON integer that fits 64 bits
    TextList,     // an array of strings
    Json,         // any JSON value, null included
    Record,       // a named record (object or array of its fields), read by its own mapping
    RecordList,   // an array of such records
    WholeRequest, // the body gets the payload and headers untouched; nothing is read here
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind = ArgKind::Text;
    bool optional = false;      // may be missing or null
    std::string_view type = {}; // record type name for Record and RecordList
};

enum class Runs : std::uint8_t { UiThread, Task };
enum class ReplyKind : std::uint8_t { Json, Bytes };

inline constexpr std::size_t MAX_ARGS = 4;

struct CommandSpec {
    std::string_view name;
    Runs runs = Runs::Task;
    std::array<ArgSpec, MAX_ARGS> arg_storage{};
    std::uint8_t arg_count = 0;
    ReplyKind reply = ReplyKind::Json;
    std::string_view owner; // the module whose body answers it

    std::span<const ArgSpec> args() const { return {arg_storage.data(), arg_count}; }
    bool takes_whole_request() const {
        return arg_count == 1 && arg_storage[0].kind == ArgKind::WholeRequest;
    }
};

// All declared commands, grouped by owner.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup (no trimming, folding or aliases); null when the name is unknown.
const CommandSpec* find_command(std::string_view name);

// Index of a command in command_table(), for per-command storage.
std::size_t command_index(const CommandSpec& spec);

std::string_view arg_kind_name(ArgKind kind);

} // namespace tobrel::app
