/*
 * Supports command binding with argument lookup, type checks, failure texts and the store of bound
 * bodies. locate finds an argument's JSON value or the reason it cannot be had, and the read
 * functions turn such a value into a C++ type or a type failure. check_binding compares a body's
 * signature with its row in the command table and throws when they differ. Commands keeps one slot
 * for each table row, and both of its vectors use command_index, so the table must keep its size
 * and order after construction.
 */
#include "app/binding.h"

#include "core/ascii.h"

#include <algorithm>
#include <mutex>

namespace tobrel::app {
namespace {

// Folds ASCII letters only, which is enough for header names: "X-Export-Path" equals
// "x-export-path". Different lengths fail first, so indexing b by a's length stays in range.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii::lower(a[i]) != ascii::lower(b[i]))
            return false;
    return true;
}

std::string kind_text(ArgKind kind, bool optional) {
    std::string s(arg_kind_name(kind));
    if (optional)
        s += " (optional)";
    return s;
}

} // namespace

// The first matching header wins when a name is repeated. The pointer leads into headers, so it
// lasts only as long as this request and its header list stay unchanged; null means the header is
// absent.
const std::string* WholeRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equal_ignoring_case(k, name))
            return &v;
    return nullptr;
}

namespace detail {

// For key board_id, command get_board and cause X the text is: invalid args `board_id` for command
// `get_board`: X.
std::string arg_failure(std::string_view command, std::string_view key, std::string_view cause) {
    std::string s = "invalid args `";
    s += key;
    s += "` for command `";
    s += command;
    s += "`: ";
    s += cause;
    return s;
}

std::string json_string(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

// The message goes out as a JSON string, so a quote or line break in it cannot spoil the reply.
Reply failure_reply(std::string_view message) {
    return Reply{false, json_string(message), true};
}

Result<std::string> read_text(const json::Value& v) {
    if (!v.is_string())
        return fail(json::invalid_type(json::found(v), json::EXPECT_STRING));
    return v.as_string();
}

Result<bool> read_bool(const json::Value& v) {
    if (!v.is_bool())
        return fail(json::invalid_type(json::found(v), json::EXPECT_BOOL));
    return v.as_bool();
}

Result<std::uint64_t> read_u64(const json::Value& v) {
    // A negative integer or a number with a fraction is a type failure, like any other non-u64.
    if (v.kind() == json::Kind::Int && v.as_int() >= 0)
        return static_cast<std::uint64_t>(v.as_int());
    // The parser can hold an integer under either kind. This one is unsigned already, so it needs
    // no sign check.
    if (v.kind() == json::Kind::UInt)
        return v.as_uint();
    return fail(json::invalid_type(json::found(v), json::EXPECT_U64));
}

std::string expected_sequence(const json::Value& v) {
    return json::invalid_type(json::found(v), json::EXPECT_SEQUENCE);
}

// One item that is not a string fails the whole list, so a caller never gets a partial one. An
// empty array gives an empty list.
Result<std::vector<std::string>> read_text_list(const json::Value& v) {
    if (!v.is_array())
        return fail(expected_sequence(v));
    std::vector<std::string> out;
    out.reserve(v.as_array().size());
    for (const json::Value& item : v.as_array()) {
        if (!item.is_string())
            return fail(json::invalid_type(json::found(item), json::EXPECT_STRING));
        out.push_back(item.as_string());
    }
    return out;
}

// Although p is const, the request it points to is not, and its body and headers are moved out.
// Take them once per payload. body_is_json is copied and stays readable, and a payload without a
// request gives a default WholeRequest.
WholeRequest whole_request(const Payload& p) {
    WholeRequest w;
    if (p.request) {
        w.body = std::move(p.request->body);
        w.body_is_json = p.request->body_is_json;
        w.headers = std::move(p.request->headers);
    }
    return w;
}

// The order decides which cause is reported: a bytes payload, then a parse error, then a missing
// key. The first two also fail optional arguments. A missing optional key leaves both value and
// cause empty, which means none. The value points into p.args and is not a copy.
Located locate(const CommandSpec& spec, const ArgSpec& arg, const Payload& p) {
    Located at;
    if (p.request && !p.request->body_is_json) {
        at.cause = "command " + std::string(spec.name) + " expected a value for key " + std::string(arg.key) +
                   " but the IPC call used a bytes payload";
        return at;
    }
    if (!p.parse_error.empty()) {
        at.cause = p.parse_error;
        return at;
    }
    at.value = p.args ? p.args->find(arg.key) : nullptr; // a non-object holds no keys
    if (!at.value && !arg.optional)
        at.cause = "command " + std::string(spec.name) + " missing required key " + std::string(arg.key);
    return at;
}

// kinds must hold param_count entries. The count is compared first, so the loop cannot run past
// the table's arguments: a body with three parameters against a row with two throws before any
// kind is read. Position matters too, as kinds[i] is compared with the table's argument i.
void check_binding(const CommandSpec& spec, std::size_t param_count, const std::pair<ArgKind, bool>* kinds,
                   bool replies_bytes) {
    const std::string where = "binding of " + std::string(spec.name) + ": ";
    if (param_count != spec.arg_count)
        throw std::logic_error(where + "the body takes " + std::to_string(param_count) +
                               " arguments, the table " + std::to_string(spec.arg_count));
    for (std::size_t i = 0; i < param_count; ++i) {
        const ArgSpec& a = spec.args()[i];
        if (kinds[i].first != a.kind || kinds[i].second != a.optional)
            throw std::logic_error(where + "argument " + std::to_string(i) + " (" + std::string(a.key) +
                                   ") is " + kind_text(a.kind, a.optional) +
                                   " in the table, the body reads " +
                                   kind_text(kinds[i].first, kinds[i].second));
    }
    if (replies_bytes != (spec.reply == ReplyKind::Bytes))
        throw std::logic_error(where + (replies_bytes ? "the body answers bytes, the table JSON"
                                                      : "the table answers bytes, the body JSON"));
}

} // namespace detail

// Slots start empty, and an empty invoker is what marks a command as not bound.
Commands::Commands() : invokers_(command_table().size()), bound_by_(command_table().size()) {}

void Commands::set(const CommandSpec& spec, Invoker invoker) {
    Invoker& slot = invokers_[command_index(spec)];
    // Checked before the slot is written, so a second binding throws and leaves the first in
    // place.
    if (slot)
        throw std::logic_error("command " + std::string(spec.name) + " is bound twice");
    slot = std::move(invoker);
    // Records the current module_, which must therefore be set before that module binds its
    // commands.
    bound_by_[command_index(spec)] = module_;
}

std::string_view Commands::bound_by(const CommandSpec& spec) const {
    return bound_by_[command_index(spec)];
}

// The pointer leads into this object's own slot, so it must not outlive the Commands it came from.
const Invoker* Commands::find(const CommandSpec& spec) const {
    const Invoker& slot = invokers_[command_index(spec)];
    return slot ? &slot : nullptr;
}

// A name that is not in the table gives false, the same as a known command without a body.
bool Commands::is_bound(std::string_view name) const {
    const CommandSpec* spec = find_command(name);
    return spec && find(*spec);
}

// Names come in table order, whatever order the modules were bound in.
std::vector<std::string_view> Commands::bound_names() const {
    std::vector<std::string_view> names;
    for (const CommandSpec& c : command_table())
        if (find(c))
            names.push_back(c.name);
    return names;
}

} // namespace tobrel::app
