// Reading and writing a realistic board of all seven kinds at 1,000, 10,000 and 100,000 elements:
// the board reader (`parse_board_data`, the typed one-pass read of a board file) and the whole
// `get_board` command (file read, to-do upgrade check, typed read, element cache, reply text, run
// through the real command dispatcher on a temporary data area) against nlohmann::json's untyped
// parse of the same text and against simdjson's On-Demand walk of every value (strings unescaped,
// numbers converted), the speed anchor. Each figure is paired and alternated with its reference
// in one run; per element costs show the scaling, peak heap is given relative to the file size.
#include "app/binding.h"
#include "app/command_dispatcher.h"
#include "board_sample.h"
#include "core/atomic_write.h"
#include "heap.h"
#include "model/board_data.h"
#include "paired.h"
#include "storage/board_files.h"
#include "storage/board_store.h"
#include "storage/data_area.h"
#include "json/json.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tobrel;
using bench::alternate;
using bench::peak_heap_of;
using bench::print_pair;

// Every value visited, as a reader that builds its own structures would.
std::size_t walk(simdjson::ondemand::value v) {
    using T = simdjson::ondemand::json_type;
    std::size_t n = 1;
    switch (v.type().value()) {
    case T::object:
        for (auto field : v.get_object()) {
            n += field.unescaped_key().value().size();
            n += walk(field.value().value());
        }
        break;
    case T::array:
        for (auto item : v.get_array())
            n += walk(item.value());
        break;
    case T::number: {
        double d = v.get_double().value();
        n += d > 0;
        break;
    }
    case T::string:
        n += v.get_string().value().size();
        break;
    case T::boolean:
        n += v.get_bool().value();
        break;
    case T::null:
        n += v.is_null().value();
        break;
    }
    return n;
}

struct Store {
    fs::path dir;
    storage::DataArea area;
    std::shared_ptr<app::Commands> commands = std::make_shared<app::Commands>();
    std::unique_ptr<app::CommandDispatcher> dispatcher;
    Store() {
        dir = fs::temp_directory_path() / ("tobrel-bench-json-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        storage::set_app_data_dir(dir);
        area = storage::resolve_data_area().value();
        app::bind_registered(*commands);
        // Tasks run at once on this thread, so one dispatch is the whole command.
        dispatcher = std::make_unique<app::CommandDispatcher>(
            app::CommandDispatcher::Options{commands, nullptr, {}, [](std::function<void()> fn) { fn(); }});
    }
    ~Store() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The reply text of get_board.
    std::string get_board(const std::string& id) {
        std::string out;
        dispatcher->dispatch(app::Request{"get_board", R"({"boardId":")" + id + R"("})", true, {}},
                             [&](app::Reply r) {
                                 if (!r.ok)
                                     std::fprintf(stderr, "get_board failed: %s\n", r.body.c_str());
                                 out = std::move(r.body);
                             });
        return out;
    }
};

void run_size(Store& store, std::size_t n, int rounds) {
    const std::string id = "bench-" + std::to_string(n);
    const model::BoardData doc = bench::realistic_board(n, id);
    const std::string text = model::serialize_board_data(doc).value();
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("\n-- %zu elements, %.2f MB of board-file text\n", n, mb);
    // Written as the store writes it; the file is what get_board opens.
    (void)atomic_write(storage::board_file_path(*store.area.boards_dir(), id).value(), text);
    const simdjson::padded_string padded(text);
    simdjson::ondemand::parser parser;

    auto typed = [&] {
        auto d = model::parse_board_data(text);
        if (!d)
            std::fprintf(stderr, "read failed: %s\n", d.error().c_str());
    };
    auto nlohmann_parse = [&] {
        auto j = nlohmann::json::parse(text);
        if (j.size() != 3)
            std::abort();
    };
    auto simd = [&] {
        auto d = parser.iterate(padded);
        if (walk(d.get_value().value()) == 0)
            std::abort();
    };
    auto get = [&] {
        if (store.get_board(id).size() != text.size())
            std::fprintf(stderr, "get_board reply differs in size\n");
    };
    auto value_parse = [&] {
        auto v = json::parse(text);
        if (!v)
            std::abort();
    };
    auto typed_write = [&] {
        auto t = model::serialize_board_data(doc);
        if (!t)
            std::abort();
    };
    const nlohmann::json j = nlohmann::json::parse(text);
    auto nlohmann_dump = [&] {
        auto t = j.dump();
        if (t.empty())
            std::abort();
    };

    const auto a = alternate(rounds, typed, nlohmann_parse);
    print_pair("parse_board_data / nlohmann parse", "ours", "nlohmann", a);
    print_pair("parse_board_data / simdjson On-Demand walk", "ours", "simdjson",
               alternate(rounds, typed, simd));
    const auto g = alternate(rounds, get, nlohmann_parse);
    print_pair("get_board command / nlohmann parse", "get_board", "nlohmann", g);
    print_pair("generic value parse / nlohmann parse", "value", "nlohmann",
               alternate(rounds, value_parse, nlohmann_parse));
    print_pair("board writer / nlohmann dump", "ours", "nlohmann",
               alternate(rounds, typed_write, nlohmann_dump));
    std::printf("per element: parse_board_data %.2f us, get_board %.2f us, nlohmann parse %.2f us\n",
                a.a_ms() * 1e3 / double(n), g.a_ms() * 1e3 / double(n), a.b_ms() * 1e3 / double(n));
    const double file = static_cast<double>(text.size());
    std::printf("peak heap / file: parse_board_data %.2f, get_board %.2f, nlohmann parse %.2f\n",
                double(peak_heap_of(typed)) / file, double(peak_heap_of(get)) / file,
                double(peak_heap_of(nlohmann_parse)) / file);
}

} // namespace

// With an element count as argument, only that size runs (for profiling one size).
int main(int argc, char** argv) {
    Store store;
    const std::size_t only = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
    for (auto [n, rounds] : {std::pair<std::size_t, int>{1000, 41}, {10000, 21}, {100000, 5}})
        if (!only || only == n)
            run_size(store, n, rounds);
    return 0;
}
