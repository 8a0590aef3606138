// Whole-process figures of the shell under a real window, in a small program of its own with a
// ping dispatcher: the bridge round trip of a no-argument command (answered on the UI thread, and
// as a task on the runtime) beside a raw fetch of a packed file on the app's scheme (the request
// path underneath the bridge), and the time from exec of this program to the page's first script.
// The start-up of the real executable is bench/shell/startup_bench.py. Starts a private Xvfb when
// no display is set. Prints figures only.
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "core/runtime.h"
#include "shell/shell.h"

namespace {

// Wall-clock time, because it is compared with the page's performance.timeOrigin, which counts
// from the Unix epoch and comes from another process. A steady clock has no such shared origin.
double wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The page's clock is coarse (whole milliseconds), so each round trip is taken on the native side:
// with sequential calls, the time between two arrivals is one whole round trip (reply out, promise
// settled in the page, next request in).
std::vector<double> UI_ARRIVALS, TASK_ARRIVALS;

// Used for differences between arrivals within one process, where a step of the wall clock would
// distort the figures.
double steady_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The first interval kept runs from arrival `warmup` to the next one. With a warm-up of 200, 3,200
// arrivals leave 2,999 intervals; with 201 arrivals or fewer the result is empty.
std::vector<double> intervals(const std::vector<double>& arrivals, std::size_t warmup) {
    std::vector<double> out;
    for (std::size_t i = warmup + 1; i < arrivals.size(); ++i)
        out.push_back(arrivals[i] - arrivals[i - 1]);
    return out;
}

// Stamps the arrival before choosing a branch, so the cost of handing the reply to a task falls
// inside the measured interval. Any name other than "ping" is recorded as a task call.
class PingDispatcher final : public tobrel::app::Dispatcher {
public:
    void dispatch(tobrel::app::Request req, tobrel::app::ReplyFn reply) override {
        (req.name == "ping" ? UI_ARRIVALS : TASK_ARRIVALS).push_back(steady_ms());
        if (req.name == "ping")
            return reply({true, "null", true});
        // The reply function is moved into the task because dispatch returns before the task has
        // to run.
        tobrel::runtime::spawn([reply = std::move(reply)] { reply({true, "null", true}); });
    }
};

// Sequential round trips measured in the page, after a warm-up.
constexpr const char* SCRIPT = R"JS(
  while (!(document.readyState === 'complete' && window.__TOBREL_BRIDGE__))
    await new Promise(r => setTimeout(r, 5));
  const b = window.__TOBREL_BRIDGE__;
  const nav = performance.getEntriesByType('navigation')[0];
  const firstScript = performance.timeOrigin + nav.domContentLoadedEventStart;
  async function run(name, n) {
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await b.invoke(name);
    return (performance.now() - t0) / n;
  }
  // The same page-side mean for a raw fetch of a packed file on the app's scheme.
  async function fetches(n) {
    const t0 = performance.now();
    for (let i = 0; i < n; i++) await (await fetch(location.href)).arrayBuffer();
    return (performance.now() - t0) / n;
  }
  const f1 = await fetches(3200);
  const ui = await run('ping', 3200);
  const task = await run('ping_task', 3200);
  const f2 = await fetches(3200);
  return {firstScript, pageMean: {ui, task, fetch: (f1 + f2) / 2}};
)JS";

// Runs `body` once the packed page has loaded (scripts started earlier die with the blank page).
void when_loaded(tobrel::shell::AppHandle& app, std::string body,
                 std::function<void(std::optional<std::string>)> done) {
    // Asks the page whether it is ready and, on any answer but true, including a failed script,
    // asks again after 2 ms. There is no limit on the attempts. `app` is held by reference and
    // must outlive the pending timers.
    app.run_page_script(
        "return location.protocol === 'tobrel:' && document.readyState === 'complete' && "
        "!!window.__TOBREL_BRIDGE__;",
        [&app, body = std::move(body), done = std::move(done)](std::optional<std::string> r) mutable {
            if (r && *r == "true")
                return app.run_page_script(std::move(body), std::move(done));
            // GLib's timer takes a plain function pointer and a data pointer, so the closure with
            // its captures lives on the heap. It moves its captures out when called and can
            // therefore run once.
            auto* again =
                new std::function<void()>([&app, body = std::move(body), done = std::move(done)]() mutable {
                    when_loaded(app, std::move(body), std::move(done));
                });
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, 2,
                [](gpointer p) -> gboolean {
                    (*static_cast<std::function<void()>*>(p))();
                    // Ends the timer after one call. GLib then runs the destroy function passed
                    // below, which deletes the closure.
                    return G_SOURCE_REMOVE;
                },
                again, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        });
}

// Runs the shell with the ping dispatcher, evaluates the script in its window and prints the
// result as one line of JSON on stdout, where launch picks it up. The exit code is 0 if the script
// gave a result and 1 otherwise.
int child(bool round_trip) {
    tobrel::shell::Builder builder;
    builder.make_dispatcher = [](tobrel::shell::AppHandle&) -> std::unique_ptr<tobrel::app::Dispatcher> {
        return std::make_unique<PingDispatcher>();
    };
    builder.setup = [round_trip](tobrel::shell::AppHandle& app) -> std::optional<std::string> {
        app.window("main")->show();
        // The start-up variant keeps the script up to its first "  async function", which covers
        // the wait for the bridge and the firstScript line, and adds a return of its own. That
        // text and its indentation in SCRIPT must stay after the firstScript line.
        const std::string body =
            round_trip ? SCRIPT
                       : std::string(SCRIPT).substr(0, std::string(SCRIPT).find("  async function")) +
                             "  return {firstScript};";
        when_loaded(app, body, [&app](std::optional<std::string> json) {
            if (json) {
                auto out = nlohmann::json::parse(*json);
                // The first 200 arrivals of each kind are dropped as warm-up. In the start-up
                // variant the script makes no calls, and main reads firstScript alone.
                out["ui"] = intervals(UI_ARRIVALS, 200);
                out["task"] = intervals(TASK_ARRIVALS, 200);
                std::printf("%s\n", out.dump().c_str());
            } else {
                std::printf("null\n");
            }
            // Stdout is a pipe when launch starts this process, hence fully buffered, so the line
            // is flushed before the exit is requested.
            std::fflush(stdout);
            app.exit(json ? 0 : 1);
        });
        return std::nullopt;
    };
    return tobrel::shell::run(std::move(builder), tobrel::config::build_app_context());
}

struct Run {
    double t0 = 0;
    nlohmann::json out;
};

// Starts this program again with stdout on a pipe and waits for its result. If no JSON can be
// read, `out` is not an object, which is what main tests for.
Run launch(const char* self, bool round_trip) {
    int pipefd[2];
    if (pipe(pipefd) != 0)
        std::exit(1);
    Run r;
    // Taken before the fork, so the start-up figure includes creating the process.
    r.t0 = wall_ms();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        execl(self, self, round_trip ? "--child-rt" : "--child", static_cast<char*>(nullptr));
        // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
        // parent, which exit would run and flush a second time.
        _exit(127);
    }
    // The parent has to give up its write end, or read would not see the end of the stream after
    // the child exits.
    close(pipefd[1]);
    std::string text;
    char buf[65536];
    ssize_t n;
    // Read to the end before waitpid: a child blocked on a full pipe could not exit while the
    // parent waited for it.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Finds the last line that starts with a brace, so other output printed ahead of the result is
    // skipped. For "note\n{...}" parsing starts at the brace. The final false makes bad input
    // yield a discarded value instead of an exception.
    const auto brace = text.rfind("\n{");
    r.out = nlohmann::json::parse(brace == std::string::npos ? text : text.substr(brace + 1), nullptr, false);
    return r;
}

// Picks the sorted value at index p times the size, rounded down and capped at the last, with no
// interpolation. Five values at 0.5 give index 2, the middle one; 2,999 at 0.99 give index 2,969.
// The list must hold at least one value.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    // The last argument 0 leaves a value already set in the environment alone.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // The child modes are handled before anything else, so a child neither starts a display server
    // nor launches further children.
    if (argc > 1 && std::string(argv[1]) == "--child")
        return child(false);
    if (argc > 1 && std::string(argv[1]) == "--child-rt")
        return child(true);

    pid_t xvfb = 0;
    if (!std::getenv("DISPLAY")) {
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        xvfb = fork();
        if (xvfb == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // With -displayfd the server chooses a free display itself and writes its number to
            // the inherited pipe once it is ready for connections.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        // With this end closed, the read loop also finishes if the server fails to start, and
        // `number` then stays empty.
        close(fds[1]);
        std::string number;
        char c;
        // Blocks until the server has reported, so no window is opened too early. An answer of
        // "99" and a newline gives DISPLAY the value ":99".
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        close(fds[0]);
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }

    std::vector<double> startup;
    for (int i = 0; i < 5; ++i) {
        Run r = launch(argv[0], false);
        // Both values are wall-clock milliseconds since the epoch, so their difference is the
        // start-up time. A launch without a result is left out, which is why the number of runs is
        // printed.
        if (r.out.is_object())
            startup.push_back(r.out["firstScript"].get<double>() - r.t0);
    }
    Run rt = launch(argv[0], true);
    if (!startup.empty())
        std::printf("start-up of the bench program, exec to the page's first script: median %.1f ms, best "
                    "%.1f ms (%zu runs)\n",
                    percentile(startup, 0.5), *std::min_element(startup.begin(), startup.end()),
                    startup.size());
    if (rt.out.is_object()) {
        for (const char* kind : {"ui", "task"}) {
            // The percentiles come from the arrival times taken natively, while the ratio sets two
            // page-side means against each other. The fetch mean averages a pass before the calls
            // and one after, so slow drift weighs less on the comparison.
            auto t = rt.out[kind].get<std::vector<double>>();
            const double mean = rt.out["pageMean"][kind].get<double>();
            const double fetch = rt.out["pageMean"]["fetch"].get<double>();
            std::printf("bridge round trip, no-argument command (%s): p50 %.3f ms, p99 %.3f ms (%zu calls); "
                        "page-side "
                        "mean %.3f ms against %.3f ms for a raw fetch of a packed file, ratio %.2f\n",
                        std::string(kind) == "ui" ? "answered on the UI thread"
                                                  : "answered by a runtime task",
                        percentile(t, 0.5), percentile(t, 0.99), t.size(), mean, fetch, mean / fetch);
        }
    } else {
        std::printf("bridge round trip: no result\n");
    }
    // The value is 0 when a display was already set and -1 if the fork failed. Passing either to
    // kill would signal a whole group of processes instead of the server.
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return 0;
}
