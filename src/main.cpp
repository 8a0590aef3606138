// Process start-up, in this order: the environment (.env, the DMA-BUF renderer switch), the
// application's assembly (bridge key, plugins, managed state, handlers), the configuration built
// on a thread with an 8 MiB stack, then the shell's main loop, which ends the process.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <optional>

#include "app/binding.h"
#include "app/command_dispatcher.h"
#include "app/setup.h"
#include "cloud/oauth/flow.h"
#include "config/app_context.h"
#include "core/allocator.h"
#include "core/log.h"
#include "core/log_file.h"
#include "core/runtime.h"
#include "export/export_files.h"
#include "images/external_image.h"
#include "images/vips_library.h"
#include "shell/dotenv.h"
#include "shell/plugins/clipboard.h"
#include "shell/plugins/dialog.h"
#include "shell/plugins/opener.h"
#include "shell/plugins/register.h"
#include "shell/shell.h"
#include "storage/data_area.h"
#include "window_state/window_state.h"

namespace {

using namespace tobrel;

constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<config::AppContext> context;
    bool failed = false;
};

void* build_context(void* p) {
    auto* job = static_cast<ContextJob*>(p);
    try {
        job->context = config::build_app_context();
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

config::AppContext build_context_on_big_stack() {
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

// The export commands' save dialog: shown on the UI thread, waited for on the command's worker.
class GtkSaveDialog final : public export_files::SaveDialog {
public:
    explicit GtkSaveDialog(shell::AppHandle& app) : app_(app) {}
    Result<std::optional<std::string>> choose(const std::vector<export_files::DialogFilter>& filters,
                                              const std::string& suggested_name) override {
        std::vector<shell::plugins::FileFilter> gtk_filters;
        gtk_filters.reserve(filters.size());
        for (const auto& f : filters)
            gtk_filters.push_back({f.name, f.extensions});
        auto done = std::make_shared<std::promise<std::optional<std::string>>>();
        auto answer = done->get_future();
        app_.run_on_ui_thread([done, gtk_filters = std::move(gtk_filters), suggested_name] {
            shell::plugins::dialog_save(
                nullptr, "", suggested_name, gtk_filters,
                [done](std::optional<std::string> path) { done->set_value(std::move(path)); });
        });
        return answer.get();
    }

private:
    shell::AppHandle& app_;
};

// Shared between the setup hook, the window-event handler and the exit handler (UI thread).
struct WindowTracking {
    std::shared_ptr<window_state::WindowStateTracker> tracker; // registered by the setup hook
    std::optional<std::filesystem::path> data_dir;
};

void run() {
    const shell::DotenvLoad dotenv = shell::load_dotenv();
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
    images::set_image_library_home(); // the environment is written only here, before any thread

    shell::Builder builder;
    auto tracking = std::make_shared<WindowTracking>();
    auto sweep_leftovers = std::make_shared<bool>(false); // this process holds the data directory

    // The save dialog's issued paths, registered before the command handler exists.
    builder.state.emplace<export_files::ExportAuthorizations>();

    builder.make_dispatcher = [](shell::AppHandle& app) -> std::unique_ptr<app::Dispatcher> {
        auto commands = std::make_shared<app::Commands>();
        app::bind_registered(*commands);
        app::CommandDispatcher::Options o;
        o.commands = commands;
        o.events = std::shared_ptr<EventSink>(&app.events(), [](EventSink*) {}); // lives until exit
        o.paths = {app.paths().app_data_dir, app.paths().app_log_dir};
        o.spawn = [](std::function<void()> fn) { runtime::spawn(std::move(fn)); };
        o.state = &app.state();
        export_files::set_save_dialog(std::make_shared<GtkSaveDialog>(app));
        // The browser sign-in opens the browser the way the page's "Open URL" does.
        cloud::set_url_opener(
            [](const std::string& url) { return shell::plugins::open_in_default_handler(url); });
        return std::make_unique<app::CommandDispatcher>(std::move(o));
    };

    builder.setup = [tracking, dotenv, sweep_leftovers](shell::AppHandle& app) -> std::optional<std::string> {
        tracking->data_dir = app.paths().app_data_dir;
        app::SetupEnv env;
        env.log_dir = app.paths().app_log_dir;
        env.data_dir = tracking->data_dir;
        env.desktop = &app.desktop();
        env.tracker = &tracking->tracker;
        env.spawn = [](std::function<void()> fn) { runtime::spawn(std::move(fn)); };
        app::use_local_data_steps(env);
        if (auto r = app::setup_app(env); !r)
            return r.error();
        // From here on, what the clipboard holds whenever this process takes it is remembered, so
        // that a clipboard manager's copy of it never unlocks an outside image read.
        shell::plugins::clipboard::watch_ownership();
        // A file in some parent folder that points the back end elsewhere is worth a look.
        for (const std::string& key : dotenv.applied)
            if (shell::dotenv_key_is_cloud_address(key))
                log::warn("app_lib", "The .env file " + dotenv.file->string() + " sets " + key);
        // What killed writers left can go. The sweep never touches this process's own temporary
        // files, so it runs beside the first page instead of before the window.
        if (*sweep_leftovers)
            runtime::spawn_blocking([] { storage::remove_leftover_temp_files_everywhere(); });
        return std::nullopt;
    };

    builder.on_window_event = [tracking](shell::AppHandle& app, const shell::WindowEvent& e) {
        window_state::Window* w = app.desktop().window(e.label);
        if (!w)
            return;
        const auto kind = e.kind == shell::WindowEventKind::CloseRequested
                              ? window_state::WindowEvent::CloseRequested
                          : e.kind == shell::WindowEventKind::Moved ? window_state::WindowEvent::Moved
                                                                    : window_state::WindowEvent::Resized;
        if (tracking->tracker)
            window_state::handle_window_event(*w, kind, *tracking->tracker, tracking->data_dir);
    };

    shell::plugins::install_plugins(builder);
    // The back end reads the clipboard through the same GTK clipboard as the page.
    images::set_clipboard_service(std::make_shared<shell::plugins::clipboard::GtkClipboardText>());

    builder.on_exit = [tracking](shell::AppHandle&) {
        window_state::save_window_state(tracking->tracker.get(), tracking->data_dir);
    };

    auto context = build_context_on_big_stack();
    // A second instance on the same data directory would overwrite the first one's files: refuse
    // before any window is shown. A directory that cannot be made at all is left to the setup
    // hook, which reports it as the failed start-up it is.
    if (auto claimed = storage::hold_instance_lock();
        !claimed && claimed.error().rfind("Another instance", 0) == 0) {
        shell::show_start_refusal(claimed.error());
        std::exit(1);
    } else if (claimed) {
        *sweep_leftovers = true; // only this process writes the directory now
    }
    std::exit(shell::run(std::move(builder), std::move(context)));
}

} // namespace

int main() {
    allocator::bound_arenas();
    try {
        run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error while running tobrel application: %s\n", e.what());
    }
    return 101;
}
