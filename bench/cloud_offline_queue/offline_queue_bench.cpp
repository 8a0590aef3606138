// The offline queue commands on a queue of 999 operations with 10 KB payloads (about 10 MB of
// file), each against the unavoidable part of its work:
//   offline_queue_operation (merging into a pending operation, so the queue keeps its size)
//     against serialising the same queue and replacing the file with atomic_write; goal <= 1.2.
//   offline_get_queue_summary against reading and parsing the file; goal <= 1.1.
// Both commands go through the dispatcher by name with JSON arguments, as the page calls them.
#include "app/command_dispatcher.h"
#include "cloud/offline_queue/offline_queue.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "ratio.h"
#include "storage/data_area.h"
#include "storage/read_capped.h"

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace json = tobrel::json;
namespace oq = tobrel::cloud::offline_queue;

class NoLog : public tobrel::log::Output {
public:
    std::string write_line(std::string_view) override { return {}; }
};

// About 10 KB: an element-like object of short texts and numbers.
json::Value payload(int n) {
    json::Object o;
    for (int k = 0; k < 40; ++k)
        o.set("field" + std::to_string(k), std::string(220, static_cast<char>('a' + (n + k) % 26)));
    o.set("x", n * 1.5);
    o.set("y", -n);
    o.set("tags", json::Array{"one", "two", json::Value(n)});
    return o;
}

struct Setup {
    fs::path file;
    oq::OfflineQueue queue;
    std::unique_ptr<tobrel::app::CommandDispatcher> dispatcher;
    std::string merge_args;
};

Setup& setup() {
    static Setup s = [] {
        Setup s;
        tobrel::log::set_outputs({std::make_shared<NoLog>()});
        const auto dir = fs::temp_directory_path() / ("tobrel-bench-offline-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        tobrel::storage::set_app_data_dir(dir);
        const auto area = tobrel::storage::resolve_data_area().value();
        s.file = oq::offline_queue_path(area);
        s.queue = oq::new_offline_queue();
        for (int i = 0; i < 999; ++i) {
            oq::OfflineOperation op;
            op.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
            op.operationType = oq::OperationType::UpdateElement;
            op.boardId = "board-" + std::to_string(i % 20);
            op.elementId = "element-" + std::to_string(i);
            op.data = payload(i);
            op.createdAt = "2026-01-01T00:00:00+00:00";
            op.status = i == 998 ? oq::OperationStatus::Pending : oq::OperationStatus::Completed;
            s.queue.operations.push_back(std::move(op));
        }
        (void)oq::save_offline_queue(s.file, s.queue);
        auto commands = std::make_shared<tobrel::app::Commands>();
        tobrel::app::bind_registered(*commands);
        s.dispatcher = std::make_unique<tobrel::app::CommandDispatcher>(
            tobrel::app::CommandDispatcher::Options{commands, nullptr, tobrel::app::Paths{dir, dir / "logs"},
                                                    [](std::function<void()> fn) { fn(); }});
        s.merge_args =
            R"({"operationType":"update_element","boardId":"board-18","elementId":"element-998","data":)" +
            json::to_text(payload(998)).value() + "}";
        return s;
    }();
    return s;
}

bool call(const std::string& name, const std::string& args) {
    bool ok = false;
    setup().dispatcher->dispatch(tobrel::app::Request{name, args, true, {}},
                                 [&](tobrel::app::Reply r) { ok = r.ok; });
    return ok;
}

void BM_queue_operation_command(benchmark::State& state) {
    for (auto _ : state)
        if (!call("offline_queue_operation", setup().merge_args))
            state.SkipWithError("command failed");
}

void BM_serialize_and_atomic_write(benchmark::State& state) {
    const fs::path target = setup().file.parent_path() / "plain.json";
    for (auto _ : state) {
        auto text = oq::serialize_offline_queue(setup().queue);
        if (!text || !tobrel::atomic_write(target, *text))
            state.SkipWithError("write failed");
    }
}

void BM_queue_summary_command(benchmark::State& state) {
    for (auto _ : state)
        if (!call("offline_get_queue_summary", "{}"))
            state.SkipWithError("command failed");
}

void BM_read_and_parse(benchmark::State& state) {
    for (auto _ : state) {
        auto text = tobrel::storage::read_file_capped(setup().file, "offline queue");
        if (!text || !oq::parse_offline_queue(*text))
            state.SkipWithError("parse failed");
    }
}

BENCHMARK(BM_queue_operation_command)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_serialize_and_atomic_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_queue_summary_command)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_and_parse)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Outside every timed loop: the queue file, and one call of each command, which pays the
    // process's first growth of its heap for a 10 MB queue.
    setup();
    call("offline_queue_operation", setup().merge_args);
    call("offline_get_queue_summary", "{}");
    const int rc = tobrel::bench::run_with_ratios(
        argc, argv,
        {{"offline_queue_operation / serialise + atomic_write", "BM_queue_operation_command/real_time",
          "BM_serialize_and_atomic_write/real_time"},
         {"offline_get_queue_summary / read + parse", "BM_queue_summary_command/real_time",
          "BM_read_and_parse/real_time"}});
    std::error_code ec;
    fs::remove_all(setup().file.parent_path().parent_path(), ec);
    return rc;
}
