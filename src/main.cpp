// Process start-up, in this order: the environment (.env, the DMA-BUF renderer switch), the
// application's assembly, the configuration built on a thread with an 8 MiB stack, then the shell's
// main loop, which ends the process.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "config/app_context.h"
#include "shell/dotenv.h"
#include "shell/shell.h"
#include "shell/window_commands.h"

namespace {

// Until the command table is joined here: the window commands, every other name unknown.
class WindowCommands final : public tobrel::app::Dispatcher {
public:
    void dispatch(tobrel::app::Request request, tobrel::app::ReplyFn reply) override {
        if (request.name == "get_window_pin_support") return reply({true, tobrel::shell::window_pin_support_json(), true});
        reply({false, "\"Command " + request.name + " not found\"", true});
    }
};

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<tobrel::config::AppContext> context;
    bool failed = false;
};

void* build_context(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->context = tobrel::config::build_app_context();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

tobrel::config::AppContext build_context_on_big_stack() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &build_context, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(101);
    }
    pthread_join(thread, nullptr);
    if (job.failed || !job.context) {
        std::fprintf(stderr, "the application context failed during creation\n");
        std::exit(101);
    }
    return std::move(*job.context);
}

void run() {
    tobrel::shell::load_dotenv();
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);

    tobrel::shell::Builder builder;
    builder.make_dispatcher = [](tobrel::shell::AppHandle&) -> std::unique_ptr<tobrel::app::Dispatcher> {
        return std::make_unique<WindowCommands>();
    };
    builder.setup = [](tobrel::shell::AppHandle& app) -> std::optional<std::string> {
        if (auto* w = app.window(app.context().window.label)) w->show();
        return std::nullopt;
    };

    auto context = build_context_on_big_stack();
    std::exit(tobrel::shell::run(std::move(builder), std::move(context)));
}

} // namespace

int main() {
    try {
        run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running tobrel application: %s\n", e.what());
    }
    return 101;
}
