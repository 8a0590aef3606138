// The board store on a realistic board of all seven kinds (1,000 and 10,000 elements; the store
// refuses more), each case paired and alternated with its reference in one run:
//   save_elements_patch of one changed element on an opened board (cache warm, stamp current,
//     boards.json unchanged) against serialising the same document plus atomic_write of it, and
//     against atomic_write alone of bytes already serialised (the floor of any save);
//   save_board of the whole document against serialise + atomic_write;
//   get_board against nlohmann::json's untyped parse of the same file's text.
// Temporary directory on the build machine's disk, fsync included.
#include "board_sample.h"
#include "core/atomic_write.h"
#include "paired.h"
#include "storage/board_store.h"
#include "storage/data_area.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace model = tobrel::model;
using namespace tobrel;
using bench::alternate;
using bench::print_pair;

const storage::DataArea& area() {
    static const storage::DataArea a = [] {
        const auto dir = fs::temp_directory_path() / ("tobrel-bench-storage-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        storage::set_app_data_dir(dir);
        return storage::resolve_data_area().value();
    }();
    return a;
}

void set_x(model::Element& e, double x) {
    std::visit([&](auto& k) { k.x = x; }, e.kind);
}

void run_size(std::size_t n, int rounds) {
    const std::string id = "bench-" + std::to_string(n);
    model::BoardData doc = bench::realistic_board(n, id);
    std::printf("\n-- %zu elements\n", n);
    if (!storage::save_board(area(), doc))
        std::abort();
    if (!storage::get_board(area(), id))
        std::abort();

    // The reference document gets the same change each round.
    model::BoardData plain = doc;
    plain.board.id = "plain-" + std::to_string(n);
    const fs::path plain_file = area().root / ("plain-" + std::to_string(n) + ".json");
    const fs::path floor_file = area().root / ("floor-" + std::to_string(n) + ".json");
    const std::string ready = model::serialize_board_data(plain).value();
    std::printf("board file %.2f MB\n", double(ready.size()) / 1e6);

    const std::size_t at = n / 2;
    int round = 0;
    auto patch = [&] {
        model::Element e = doc.elements[at];
        set_x(e, 100 + ++round);
        auto r = storage::save_elements_patch(area(), doc.board, {std::move(e)}, {}, doc.viewport);
        if (!r || !*r)
            std::fprintf(stderr, "patch save failed\n");
    };
    auto serialise_and_write = [&] {
        set_x(plain.elements[at], 100 + ++round);
        auto bytes = model::serialize_board_data(plain);
        if (!atomic_write(plain_file, *bytes))
            std::abort();
    };
    auto write_only = [&] {
        if (!atomic_write(floor_file, ready))
            std::abort();
    };
    print_pair("save_elements_patch / serialise + atomic_write", "patch", "plain",
               alternate(rounds, patch, serialise_and_write));
    print_pair("save_elements_patch / atomic_write of ready bytes", "patch", "write",
               alternate(rounds, patch, write_only));

    auto whole = [&] {
        model::BoardData d = doc;
        set_x(d.elements[at], 100 + ++round);
        auto r = storage::save_board(area(), std::move(d));
        if (!r || !*r)
            std::fprintf(stderr, "save_board failed\n");
    };
    auto copy_serialise_and_write = [&] {
        model::BoardData d = plain;
        set_x(d.elements[at], 100 + ++round);
        auto bytes = model::serialize_board_data(d);
        if (!atomic_write(plain_file, *bytes))
            std::abort();
    };
    print_pair("save_board / copy + serialise + atomic_write", "save_board", "plain",
               alternate(rounds, whole, copy_serialise_and_write));

    auto get = [&] {
        auto d = storage::get_board(area(), id);
        if (!d)
            std::abort();
    };
    auto nlohmann_parse = [&] {
        auto j = nlohmann::json::parse(ready);
        if (j.size() != 3)
            std::abort();
    };
    print_pair("get_board / nlohmann parse", "get_board", "nlohmann", alternate(rounds, get, nlohmann_parse));
}

} // namespace

int main() {
    run_size(1000, 41);
    run_size(10000, 21);
    std::printf("\n100,000 elements: refused by the store (a board holds at most 10,000 elements)\n");
    std::error_code ec;
    fs::remove_all(area().root.parent_path(), ec);
    return 0;
}
