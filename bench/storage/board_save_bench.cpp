// save_elements_patch of one changed element on an opened board of N elements, against the
// unavoidable part: serialising the same document and replacing the file with atomic_write. The
// ratio shows what the save adds on top (merge, checks, list comparison); goal <= 1.2.
// get_board of the 10,000-element board is measured on its own (goal < 50 ms).
#include "core/atomic_write.h"
#include "ratio.h"
#include "storage/board_store.h"
#include "storage/limits.h"

#include <filesystem>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace model = tobrel::model;
using namespace tobrel::storage;

model::Element note(int i, double x) {
    model::NoteElement n;
    n.id = "element-" + std::to_string(i);
    n.x = x;
    n.y = i % 700;
    n.width = 180;
    n.height = 120;
    n.z_index = i;
    n.title = "Note " + std::to_string(i);
    n.content = "Some text of a note with **bold** words and a list\n- one\n- two";
    return n;
}

model::Board board_record(const std::string& id) {
    model::Board b;
    b.id = id;
    b.name = "Bench";
    b.created_at = b.updated_at = "2024-01-01T00:00:00+00:00";
    return b;
}

const DataArea& area() {
    static const DataArea a = [] {
        const auto dir = fs::temp_directory_path() / ("tobrel-bench-storage-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        set_app_data_dir(dir);
        return resolve_data_area().value();
    }();
    return a;
}

std::string board_with(int n) {
    const std::string id = "bench-" + std::to_string(n);
    model::BoardData doc{board_record(id), {}, std::nullopt};
    for (int i = 0; i < n; ++i) doc.elements.push_back(note(i, i % 1000));
    (void)save_board(area(), std::move(doc));
    (void)get_board(area(), id);
    return id;
}

void BM_save_elements_patch(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (static_cast<std::size_t>(n) > MAX_ELEMENTS_PER_BOARD) {
        // The store refuses such boards; the plain figure for this size is the cost it avoids.
        state.SkipWithError("refused: a board holds at most 10,000 elements");
        for (auto _ : state) {
        }
        return;
    }
    const std::string id = board_with(n);
    int round = 0;
    for (auto _ : state) {
        auto r = save_elements_patch(area(), board_record(id), {note(n / 2, ++round)}, {}, std::nullopt);
        if (!r || !*r) state.SkipWithError("save failed");
    }
}

void BM_serialize_and_atomic_write(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    model::BoardData doc{board_record("plain"), {}, std::nullopt};
    for (int i = 0; i < n; ++i) doc.elements.push_back(note(i, i % 1000));
    const fs::path target = area().root / ("plain-" + std::to_string(n) + ".json");
    int round = 0;
    for (auto _ : state) {
        std::visit([&](auto& k) { k.x = ++round; }, doc.elements[static_cast<std::size_t>(n / 2)].kind);
        auto bytes = model::serialize_board_data(doc);
        auto w = tobrel::atomic_write(target, *bytes);
        if (!w) state.SkipWithError(w.error().c_str());
    }
}

void BM_get_board(benchmark::State& state) {
    const std::string id = board_with(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto doc = get_board(area(), id);
        if (!doc) state.SkipWithError(doc.error().c_str());
        benchmark::DoNotOptimize(doc);
    }
}

BENCHMARK(BM_save_elements_patch)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_serialize_and_atomic_write)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_get_board)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const int rc = tobrel::bench::run_with_ratios(
        argc, argv,
        {{"patch/plain 1000", "BM_save_elements_patch/1000/real_time", "BM_serialize_and_atomic_write/1000/real_time"},
         {"patch/plain 10000", "BM_save_elements_patch/10000/real_time", "BM_serialize_and_atomic_write/10000/real_time"}});
    std::error_code ec;
    fs::remove_all(area().root.parent_path(), ec);
    return rc;
}
