#pragma once
// The dispatcher behind the shell's bridge: finds the command by exact name, runs the six
// UI-thread commands at once and every other one as a task, reads the arguments by key, and
// answers each request exactly once.
#include "app/binding.h"
#include "app/dispatch.h"
#include "core/events.h"

#include <functional>
#include <memory>

namespace tobrel::app {

class CommandDispatcher final : public Dispatcher {
public:
    // Starts a task; the shell passes the shared runtime's spawn.
    using Spawn = std::function<void(std::function<void()>)>;

    struct Options {
        std::shared_ptr<const Commands> commands;
        std::shared_ptr<EventSink> events; // a sink that drops events when not given
        Paths paths;
        Spawn spawn;
        ManagedState* state = nullptr; // the application's managed state; lives until exit
    };

    explicit CommandDispatcher(Options options);
    void dispatch(Request request, ReplyFn reply) override;
    std::size_t max_body(std::string_view name) const override;

private:
    Options o_;
};

// The body limits by what a command reads: a whole request carries an image or export file of up
// to 50 MiB (also as base64 inside JSON) with its headers; whole board documents and element lists
// may be as large as a board file may be read back; other JSON values and plain keys need far less.
inline constexpr std::size_t MAX_WHOLE_REQUEST_BODY = 72u << 20;
// An exported file (a PDF of a large board) may be far larger than any stored image; the page
// renders it whole in memory anyway, so the bound only keeps a runaway body from filling memory.
inline constexpr std::size_t MAX_EXPORT_BODY = std::size_t(1) << 30;
inline constexpr std::size_t MAX_RECORD_BODY = 128u << 20;
inline constexpr std::size_t MAX_JSON_VALUE_BODY = 16u << 20;

// "Command <name> not found", the answer to unknown names and to declared names without a body.
std::string not_found_text(std::string_view name);

} // namespace tobrel::app
