// What the command layer costs per request: the UI-thread part of dispatch (name lookup, reply of
// a UI-thread command, starting a task) and the worker's argument reading of a large patch.
#include "app/command_dispatcher.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace tobrel;
using namespace tobrel::app;

namespace {

// The fields json_record below names. patch() also writes a "type" member, which this record does
// not describe.
struct Element {
    std::string id;
    double x = 0, y = 0;
};
constexpr auto json_record(json::Of<Element>) {
    using namespace json::describe;
    return record<Element>("struct Element", field("id", &Element::id, required, needs_value),
                           field("x", &Element::x, required, needs_value),
                           field("y", &Element::y, required, needs_value));
}
struct Board {
    std::string id;
};
constexpr auto json_record(json::Of<Board>) {
    using namespace json::describe;
    return record<Board>("struct Board", field("id", &Board::id, required, needs_value));
}

// Handler bodies are kept trivial so that the figures are those of the command layer. The
// parameter types of save_elements_patch decide what a request must be read into. Its last
// parameter is optional and patch() sends nothing for it.
std::shared_ptr<Commands> commands() {
    auto c = std::make_shared<Commands>();
    c->bind("set_back_button_active", [](const Context&, bool) -> Result<void> { return {}; });
    c->bind("get_board", [](const Context&, std::string id) -> Result<std::string> { return id; });
    c->bind("save_elements_patch",
            [](const Context&, Board, std::vector<Element> changed, std::vector<std::string>,
               std::optional<Board>) -> Result<bool> { return !changed.empty(); });
    return c;
}

// For 2 elements this gives ids el-0 and el-1 with x 0.000000 and 1.500000, since std::to_string
// writes six decimals. The comma goes before each element but the first, so 0 elements still gives
// valid JSON with an empty array.
std::string patch(int elements) {
    std::string s = R"({"board":{"id":"b1"},"removedIds":["a","b"],"changed":[)";
    for (int i = 0; i < elements; ++i) {
        if (i)
            s += ',';
        s += R"({"id":"el-)" + std::to_string(i) + R"(","x":)" + std::to_string(i * 1.5) +
             R"(,"y":-3.25,"type":"note"})";
    }
    return s + "]}";
}

void BM_unknown_name(benchmark::State& state) {
    // The last callback drops the function it receives, so nothing but the work inside dispatch is
    // timed. The name sent, get_boards, differs by one letter from the bound get_board.
    CommandDispatcher d{{commands(), nullptr, {}, [](std::function<void()>) {}}};
    for (auto _ : state)
        d.dispatch(Request{"get_boards", "{}", true, {}}, [](Reply r) { benchmark::DoNotOptimize(r); });
}
BENCHMARK(BM_unknown_name);

void BM_ui_thread_command(benchmark::State& state) {
    CommandDispatcher d{{commands(), nullptr, {}, [](std::function<void()>) {}}};
    for (auto _ : state)
        d.dispatch(Request{"set_back_button_active", R"({"active":true})", true, {}},
                   [](Reply r) { benchmark::DoNotOptimize(r); });
}
BENCHMARK(BM_ui_thread_command);

// The UI thread's share of a task command: the task is built and handed over, not run.
void BM_task_start(benchmark::State& state) {
    // Declared before the dispatcher, whose callback holds a reference to it, so it is destroyed
    // after it.
    std::vector<std::function<void()>> held;
    CommandDispatcher d{
        {commands(), nullptr, {}, [&held](std::function<void()> fn) { held.push_back(std::move(fn)); }}};
    const std::string body = patch(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Copying the body into the request is left out of the figure; at 10,000 elements it would
        // add a cost that grows with the patch. The request is then moved into dispatch for the
        // same reason.
        state.PauseTiming();
        Request r{"save_elements_patch", body, true, {}};
        state.ResumeTiming();
        d.dispatch(std::move(r), [](Reply) {});
        state.PauseTiming();
        // The held tasks run untimed and are dropped before the next round, so they do not pile up
        // over the iterations.
        for (auto& fn : held)
            fn();
        held.clear();
        state.ResumeTiming();
    }
}
// The count is fixed because the timed part is small beside the untimed task run. Left to choose,
// the library would repeat until enough timed work had added up.
BENCHMARK(BM_task_start)->Arg(10)->Arg(10000)->Iterations(2000);

// The worker's share: parsing and reading every argument of a patch, then the reply.
void BM_task_run(benchmark::State& state) {
    std::vector<std::function<void()>> held;
    CommandDispatcher d{
        {commands(), nullptr, {}, [&held](std::function<void()> fn) { held.push_back(std::move(fn)); }}};
    const std::string body = patch(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // Building and handing over the task is untimed here, the reverse of BM_task_start.
        d.dispatch(Request{"save_elements_patch", body, true, {}},
                   [](Reply r) { benchmark::DoNotOptimize(r); });
        state.ResumeTiming();
        for (auto& fn : held)
            fn();
        // Clearing happens with the clock running, so destroying the task and what it still owns
        // counts towards the run.
        held.clear();
    }
    // The rate refers to the request text; the bytes of the reply are not counted.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_task_run)->Arg(10)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
