/*
 * Carries a request from its name to one reply. dispatch finds the table row and its bound body,
 * answers a failure when either is absent, runs UI-thread rows on the calling thread and hands the
 * rest to the spawn function inside a shared Task. Both ways go through run, which parses the body
 * when the row reads keys, calls the invoker and turns exceptions into failure replies. max_body
 * derives the size limit for a name from the same table row.
 */
#include "app/command_dispatcher.h"

#include <algorithm>

#include "core/log.h"
#include "json/text_reader.h"

#include <exception>

namespace tobrel::app {
namespace {

class DropEvents final : public EventSink {
public:
    void emit(std::string_view, std::string) override {}
};

// Holds the reply channel; answers at most once, and once at least: if the request is dropped
// unanswered (a task that never ran, a body that escaped), the page still gets a failure.
class Responder {
public:
    Responder(std::string name, ReplyFn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    // A task's Responder dies with the last reference to its Task, so a closure that the spawner
    // drops unrun still ends here.
    ~Responder() {
        if (fn_) {
            log::error("app_lib", "Command " + name_ + " ended without an answer");
            send(detail::failure_reply("Command " + name_ + " ended without an answer"));
        }
    }
    void send(Reply reply) {
        if (!fn_)
            return;
        // The channel is emptied before the call, so a nested send or the destructor finds it used
        // even if fn throws.
        ReplyFn fn = std::move(fn_);
        fn_ = nullptr;
        // The destructor calls send too, and an exception leaving a destructor would end the
        // process.
        try {
            fn(std::move(reply));
        } catch (...) {
            log::error("app_lib", "Reply to command " + name_ + " could not be delivered");
        }
    }

private:
    std::string name_;
    ReplyFn fn_;
};

// False for list_boards, which has no arguments, and for save_image, whose body must stay as it
// came; neither body is parsed.
bool reads_keys(const CommandSpec& spec) {
    return spec.arg_count > 0 && !spec.takes_whole_request();
}

// Runs one command to its reply. Never throws.
Reply run(const CommandSpec& spec, const Invoker& invoker, Request& request, EventSink& events,
          const Paths& paths, ManagedState* state) {
    try {
        Payload payload;
        payload.request = &request;
        json::Value parsed;
        if (reads_keys(spec) && request.body_is_json && !request.body.empty()) {
            auto v = json::parse(request.body);
            if (v) {
                // payload.args points at parsed, which is declared outside this block so that it
                // outlives the invoker call.
                parsed = std::move(v).value();
                payload.args = &parsed;
            } else {
                payload.parse_error = v.error();
            }
        }
        const Context ctx(spec.name, events, paths, state);
        return invoker(ctx, spec, payload);
    } catch (const std::exception& e) {
        log::error("app_lib", "Command " + std::string(spec.name) + " failed: " + e.what());
    } catch (...) {
        log::error("app_lib", "Command " + std::string(spec.name) + " failed");
    }
    return detail::failure_reply("Command " + std::string(spec.name) + " failed unexpectedly");
}

} // namespace

std::string not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

// dispatch dereferences both without a check. An empty spawn gets no default: calling it throws
// std::bad_function_call, which dispatch answers with "could not be started".
CommandDispatcher::CommandDispatcher(Options options) : o_(std::move(options)) {
    if (!o_.events)
        o_.events = std::make_shared<DropEvents>();
    if (!o_.commands)
        o_.commands = std::make_shared<Commands>();
}

std::size_t CommandDispatcher::max_body(std::string_view name) const {
    const CommandSpec* spec = find_command(name);
    if (!spec)
        return DEFAULT_MAX_BODY;
    // Tested first because this is a whole-request command too; the next test would give it 72 MiB
    // instead of 1 GiB.
    if (spec->name == "save_export_file")
        return MAX_EXPORT_BODY;
    if (spec->takes_whole_request())
        return MAX_WHOLE_REQUEST_BODY;
    std::size_t cap = DEFAULT_MAX_BODY;
    for (const ArgSpec& a : spec->args()) {
        if (a.kind == ArgKind::Record || a.kind == ArgKind::RecordList)
            cap = std::max(cap, MAX_RECORD_BODY);
        if (a.kind == ArgKind::Json)
            cap = std::max(cap, MAX_JSON_VALUE_BODY);
    }
    return cap;
}

void CommandDispatcher::dispatch(Request request, ReplyFn reply) {
    const CommandSpec* spec = find_command(request.name);
    const Invoker* invoker = spec ? o_.commands->find(*spec) : nullptr;
    if (!invoker) {
        // A declared command whose body is not built yet answers like an unknown one.
        reply(detail::failure_reply(not_found_text(request.name)));
        return;
    }
    if (spec->runs == Runs::UiThread) {
        reply(run(*spec, *invoker, request, *o_.events, o_.paths, o_.state));
        return;
    }

    struct Task {
        Task(const CommandSpec* s, const Invoker* i, std::string name, ReplyFn reply, const Options& o)
            : spec(s), invoker(i), responder(std::move(name), std::move(reply)), commands(o.commands),
              events(o.events), paths(o.paths), state(o.state) {}
        const CommandSpec* spec;
        const Invoker* invoker;
        Request request;
        Responder responder;
        std::shared_ptr<const Commands> commands; // keeps the invoker alive
        std::shared_ptr<EventSink> events;
        Paths paths;
        ManagedState* state;
    };
    // std::function needs a copyable closure and Responder cannot be copied, hence the shared_ptr.
    // The name is copied here, before request may be moved from below.
    auto task = std::make_shared<Task>(spec, invoker, request.name, std::move(reply), o_);
    if (reads_keys(*spec) || spec->takes_whole_request())
        task->request = std::move(request);
    // The task moves off the UI thread before any argument is parsed.
    try {
        o_.spawn([task] {
            task->responder.send(
                run(*task->spec, *task->invoker, task->request, *task->events, task->paths, task->state));
        });
    } catch (...) {
        log::error("app_lib", "Command " + std::string(spec->name) + " could not be started");
        task->responder.send(
            detail::failure_reply("Command " + std::string(spec->name) + " could not be started"));
    }
}

} // namespace tobrel::app
