#pragma once
// Binding command bodies to the names of the command table.
//
// A module binds its bodies in its own file src/app/bind_<module>.cpp (which links tobrel_<module>):
//
//     #include "app/binding.h"
//     TOBREL_BIND_COMMANDS(storage) {
//         commands.bind("get_board", [](const tobrel::app::Context& ctx, std::string board_id)
//                                        -> tobrel::Result<tobrel::json::Value> { ... });
//     }
//
// A body takes the Context first, then one parameter per argument of its table row, in the row's
// order; the parameter types follow the argument kinds:
//
//     text                 std::string            optional: std::optional<std::string>
//     boolean              bool                   optional: std::optional<bool>
//     unsigned 64-bit      std::uint64_t
//     list of text         std::vector<std::string>
//     JSON value           json::Value            (null included)
//     record               T with an ArgReader<T> specialisation (see below); optional: std::optional<T>
//     list of records      std::vector<T>         optional: std::optional<std::vector<T>>
//     whole request        WholeRequest
//
// It returns Result<R>. R may be void (answers null), bool, an integer, std::string, json::Value,
// std::optional<R> (null when empty), std::vector<R>, Bytes (the byte commands), or any type with
// a ReplyWriter<R> specialisation. A failure's text is answered as a JSON string.
//
// The arguments are read before the body runs, in row order; the first bad one answers
// "invalid args `<key>` for command `<name>`: <cause>" and the body is not called. bind() checks
// the parameter list against the table and throws std::logic_error on a mismatch, so a wrong
// binding fails the test that binds everything (tests/app) rather than a user's command.
//
// Records: a record type described for the JSON engine (json_record, see json/record.h) is read
// and written through that description; nothing else is needed. A type read or written some
// other way specialises ArgReader<T> (static Result<T> read(const json::Value&)) or
// ReplyWriter<T> (static void write(json::Writer&, const T&)).
//
// The Context gives the command name, the EventSink for events to the page, the application's
// data and log directories, and its managed state. Byte commands: `save_image` and `save_export_file`
// take a WholeRequest (raw body and headers); `load_image`, `load_cloud_image` and
// `read_external_image` return Result<Bytes>.
#include "app/command_table.h"
#include "app/dispatch.h"
#include "core/events.h"
#include "core/managed_state.h"
#include "core/result.h"
#include "json/messages.h"
#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"

#include <concepts>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tobrel::app {

// The application's directories as the shell resolved them.
struct Paths {
    std::filesystem::path data_dir; // application data directory (config.json, window-state.json)
    std::filesystem::path log_dir;
};

// What a body may reach of the application. Valid for the duration of the call.
class Context {
public:
    Context(std::string_view command, EventSink& events, const Paths& paths, ManagedState* state = nullptr)
        : command_(command), events_(&events), paths_(&paths), state_(state) {}
    std::string_view command() const { return command_; }
    EventSink& events() const { return *events_; }
    const Paths& paths() const { return *paths_; }
    // The application's managed state value of type T; nullptr when none was registered.
    template <class T> T* state() const { return state_ ? state_->get<T>() : nullptr; }

private:
    std::string_view command_;
    EventSink* events_;
    const Paths* paths_;
    ManagedState* state_;
};

// The request as it came, for the commands that read it themselves.
struct WholeRequest {
    std::string body; // JSON text, or the raw bytes when !body_is_json
    bool body_is_json = true;
    std::map<std::string, std::string> headers; // names in lower case
    // The value of a header, the name compared without regard to case.
    const std::string* header(std::string_view name) const;
};

// A raw byte reply; the page receives an ArrayBuffer.
struct Bytes {
    std::string data;
};

// What the reading of one command's arguments works on.
struct Payload {
    Request* request = nullptr;        // a whole-request body takes it over (no copy of large bodies)
    const json::Value* args = nullptr; // the parsed body when it was JSON text and parsed
    std::string parse_error;           // why the JSON text did not parse
};

// How a record argument is read from its JSON value; by default through the JSON engine's
// description of the type.
template <typename T> struct ArgReader {
    static Result<T> read(const json::Value& v) { return json::from_value<T>(v); }
};
// How a reply value is written; by default through the JSON engine's description of the type.
template <typename T> struct ReplyWriter {
    static void write(json::Writer& w, const T& v) { json::write(w, v); }
};

// One bound body, erased: reads the arguments, runs the body, forms the reply.
using Invoker = std::function<Reply(const Context&, const CommandSpec&, const Payload&)>;

namespace detail {

std::string arg_failure(std::string_view command, std::string_view key, std::string_view cause);
std::string json_string(std::string_view text);
Reply failure_reply(std::string_view message);

template <typename T> struct is_optional : std::false_type {};
template <typename T> struct is_optional<std::optional<T>> : std::true_type {};
template <typename T> struct is_vector : std::false_type {};
template <typename T, typename A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <typename T> struct is_result : std::false_type {};
template <typename T, typename E> struct is_result<Result<T, E>> : std::true_type { using value_type = T; };

template <typename T>
constexpr bool is_record = !std::is_same_v<T, std::string> && !std::is_same_v<T, bool> &&
                           !std::is_same_v<T, std::uint64_t> && !std::is_same_v<T, json::Value> &&
                           !is_optional<T>::value && !is_vector<T>::value && !std::is_same_v<T, WholeRequest>;

// The table kind a parameter type reads, and whether it may be absent.
template <typename P> constexpr std::pair<ArgKind, bool> kind_of() {
    using T = std::remove_cvref_t<P>;
    if constexpr (is_optional<T>::value) {
        return {kind_of<typename T::value_type>().first, true};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return {ArgKind::Text, false};
    } else if constexpr (std::is_same_v<T, bool>) {
        return {ArgKind::Boolean, false};
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return {ArgKind::U64, false};
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return {ArgKind::Json, false};
    } else if constexpr (std::is_same_v<T, WholeRequest>) {
        return {ArgKind::WholeRequest, false};
    } else if constexpr (is_vector<T>::value) {
        if constexpr (std::is_same_v<typename T::value_type, std::string>)
            return {ArgKind::TextList, false};
        else
            return {ArgKind::RecordList, false};
    } else {
        return {ArgKind::Record, false};
    }
}

// Reading of one value of a known key (not missing; null only for a required argument or a
// JSON value). Returns the cause on failure.
Result<std::string> read_text(const json::Value& v);
Result<bool> read_bool(const json::Value& v);
Result<std::uint64_t> read_u64(const json::Value& v);
Result<std::vector<std::string>> read_text_list(const json::Value& v);
std::string expected_sequence(const json::Value& v);

template <typename T> Result<T> read_value(const json::Value& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        return read_text(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(v);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return read_u64(v);
    } else if constexpr (std::is_same_v<T, json::Value>) {
        return v;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return read_text_list(v);
    } else if constexpr (is_vector<T>::value) {
        using E = typename T::value_type;
        if (!v.is_array())
            return fail(expected_sequence(v));
        T out;
        out.reserve(v.as_array().size());
        for (const json::Value& item : v.as_array()) {
            auto r = ArgReader<E>::read(item);
            if (!r)
                return fail(std::move(r).error());
            out.push_back(std::move(r).value());
        }
        return out;
    } else {
        return ArgReader<T>::read(v);
    }
}

WholeRequest whole_request(const Payload& p);

// Locates the value of a keyed argument: the cause of a failure, or the value (null pointer when
// an optional argument has none).
struct Located {
    std::string cause;
    const json::Value* value = nullptr;
};
Located locate(const CommandSpec& spec, const ArgSpec& arg, const Payload& p);

template <typename P>
Result<std::remove_cvref_t<P>> read_arg(const CommandSpec& spec, const ArgSpec& arg, const Payload& p) {
    using T = std::remove_cvref_t<P>;
    if constexpr (std::is_same_v<T, WholeRequest>) {
        return whole_request(p);
    } else {
        Located at = locate(spec, arg, p);
        if (!at.cause.empty())
            return fail(arg_failure(spec.name, arg.key, at.cause));
        if constexpr (is_optional<T>::value) {
            if (!at.value || at.value->is_null())
                return T{};
            auto r = read_value<typename T::value_type>(*at.value);
            if (!r)
                return fail(arg_failure(spec.name, arg.key, r.error()));
            return T{std::move(r).value()};
        } else {
            auto r = read_value<T>(*at.value);
            if (!r)
                return fail(arg_failure(spec.name, arg.key, r.error()));
            return std::move(r).value();
        }
    }
}

template <typename R> void write_reply_value(json::Writer& w, const R& v) {
    if constexpr (std::is_same_v<R, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_integral_v<R> && std::is_signed_v<R>) {
        w.integer(static_cast<std::int64_t>(v));
    } else if constexpr (std::is_integral_v<R>) {
        w.integer(static_cast<std::uint64_t>(v));
    } else if constexpr (std::is_same_v<R, std::string>) {
        w.string(v);
    } else if constexpr (std::is_same_v<R, json::Value>) {
        w.value(v);
    } else if constexpr (is_optional<R>::value) {
        if (v)
            write_reply_value(w, *v);
        else
            w.null();
    } else if constexpr (is_vector<R>::value) {
        w.begin_array();
        for (const auto& item : v)
            write_reply_value(w, item);
        w.end_array();
    } else {
        ReplyWriter<R>::write(w, v);
    }
}

// A reply value may hand its writer a buffer to write into (ReplyWriter<T>::take_buffer(T&),
// answering the buffer emptied), so a large reply reuses memory already in use.
template <typename T>
concept GivesReplyBuffer = requires(T& v) {
    { ReplyWriter<T>::take_buffer(v) } -> std::same_as<std::string>;
};

template <typename R> Reply success_reply(R&& value) {
    using T = std::remove_cvref_t<R>;
    if constexpr (std::is_same_v<T, Bytes>) {
        return Reply{true, std::move(value.data), false};
    } else {
        std::string out;
        if constexpr (GivesReplyBuffer<T> && !std::is_const_v<std::remove_reference_t<R>>) {
            out = ReplyWriter<T>::take_buffer(value);
            out.clear();
        }
        json::Writer w(out);
        write_reply_value(w, value);
        if (!w.ok())
            return failure_reply("JSON error: " + w.error());
        return Reply{true, std::move(out), true};
    }
}

template <typename F> struct body_traits : body_traits<decltype(&F::operator())> {};
template <typename C, typename R, typename... A> struct body_traits<R (C::*)(const Context&, A...) const> {
    using result = R;
    using params = std::tuple<A...>;
};
template <typename C, typename R, typename... A> struct body_traits<R (C::*)(const Context&, A...)> {
    using result = R;
    using params = std::tuple<A...>;
};
template <typename R, typename... A> struct body_traits<R (*)(const Context&, A...)> {
    using result = R;
    using params = std::tuple<A...>;
};

void check_binding(const CommandSpec& spec, std::size_t param_count, const std::pair<ArgKind, bool>* kinds,
                   bool replies_bytes);

template <typename... A, std::size_t... I>
bool read_all(const CommandSpec& spec, const Payload& p,
              std::tuple<std::optional<std::remove_cvref_t<A>>...>& out, std::string& error,
              std::index_sequence<I...>) {
    // Reads in parameter order and stops at the first failure.
    return ([&] {
        auto r = read_arg<A>(spec, spec.args()[I], p);
        if (!r) {
            error = std::move(r).error();
            return false;
        }
        std::get<I>(out).emplace(std::move(r).value());
        return true;
    }() && ...);
}

template <typename F, typename R, typename... A> Invoker make_invoker(F body, std::tuple<A...>*) {
    return [body = std::move(body)](const Context& ctx, const CommandSpec& spec, const Payload& p) -> Reply {
        std::tuple<std::optional<std::remove_cvref_t<A>>...> values;
        std::string error;
        if (!read_all<A...>(spec, p, values, error, std::index_sequence_for<A...>{}))
            return failure_reply(error);
        R result = std::apply([&](auto&... v) { return body(ctx, std::move(*v)...); }, values);
        if (!result)
            return failure_reply(result.error());
        if constexpr (std::is_void_v<typename is_result<R>::value_type>) {
            return Reply{true, "null", true};
        } else {
            return success_reply(std::move(result).value());
        }
    };
}

} // namespace detail

// The bodies bound to declared commands. A declared command without a body answers exactly like
// an unknown name.
class Commands {
public:
    Commands();

    template <typename F> void bind(std::string_view name, F body) {
        using traits = detail::body_traits<std::decay_t<F>>;
        using R = typename traits::result;
        using Params = typename traits::params;
        static_assert(detail::is_result<R>::value, "a body returns tobrel::Result<T>");
        const CommandSpec* spec = find_command(name);
        if (!spec)
            throw std::logic_error("binding of an undeclared command " + std::string(name));
        const auto kinds = []<typename... A>(std::tuple<A...>*) {
            return std::array<std::pair<ArgKind, bool>, sizeof...(A) + 1>{
                {detail::kind_of<A>()..., std::pair<ArgKind, bool>{ArgKind::Text, false}}};
        }(static_cast<Params*>(nullptr));
        detail::check_binding(*spec, std::tuple_size_v<Params>, kinds.data(),
                              std::is_same_v<typename detail::is_result<R>::value_type, Bytes>);
        set(*spec, detail::make_invoker<std::decay_t<F>, R>(std::move(body), static_cast<Params*>(nullptr)));
    }

    const Invoker* find(const CommandSpec& spec) const;
    bool is_bound(std::string_view name) const;
    std::vector<std::string_view> bound_names() const;

    // The module whose binding function is running; bind_registered names each in turn, so every
    // body records where it was bound.
    void binding_module(std::string module) { module_ = std::move(module); }
    // The module that bound `spec` ("" when unbound, or bound outside bind_registered).
    std::string_view bound_by(const CommandSpec& spec) const;

private:
    void set(const CommandSpec& spec, Invoker invoker);
    std::vector<Invoker> invokers_;
    std::vector<std::string> bound_by_;
    std::string module_;
};

// Binds the bodies of every module that has a src/app/bind_<module>.cpp (the list is generated
// by the build from those file names).
void bind_registered(Commands& commands);
// Those modules, in name order.
std::vector<std::string> registered_modules();

// Runs a command body, turning an escaped exception (allocation failure and the like) into the
// "{} task failed: {}" answer instead of losing the request.
template <typename F> auto guarded(const char* name, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        return fail(std::string(name) + " task failed: " + e.what());
    } catch (...) {
        return fail(std::string(name) + " task failed: unknown error");
    }
}

} // namespace tobrel::app

// Opens the binding function of a module; used once, in src/app/bind_<module>.cpp with the same
// <module>. Inside, `commands` is the Commands to bind to.
#define TOBREL_BIND_COMMANDS(module)                                                                         \
    void tobrel_bind_module_##module([[maybe_unused]] ::tobrel::app::Commands& commands)
