// Reading and writing a generated board-like document of about 5 MB: our typed reader and writer
// against nlohmann::json's untyped parse and dump of the same bytes. The goal is a read ratio of
// at most 1.0: typing the document in one pass should cost no more than a generic parse.
#include "json/json.h"
#include "model/board.h"
#include "ratio.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace bench_doc {

// An element with the mix of fields the board file holds: texts, floats, integers, booleans.
struct Element {
    std::string type;
    std::string id;
    double x = 0, y = 0, width = 0, height = 0, rotation = 0;
    std::int32_t z_index = 0;
    std::optional<bool> locked;
    std::optional<double> opacity;
    std::optional<std::string> content;
    std::optional<std::string> color;
    std::optional<std::string> src;
    std::int32_t sync_version = 1;
    bool synced = false;
    bool operator==(const Element&) const = default;
};
// clang-format off
constexpr auto json_record(tobrel::json::Of<Element>) {
    using namespace tobrel::json::describe;
    return record<Element>("struct Element",
        field("type",        &Element::type,         required,        needs_value),
        field("id",          &Element::id,           required,        needs_value),
        field("x",           &Element::x,            required,        needs_value),
        field("y",           &Element::y,            required,        needs_value),
        field("width",       &Element::width,        required,        needs_value),
        field("height",      &Element::height,       required,        needs_value),
        field("rotation",    &Element::rotation,     required_or(0.0), needs_value),
        field("zIndex",      &Element::z_index,      required,        needs_value),
        field("locked",      &Element::locked,       optional,        needs_value),
        field("opacity",     &Element::opacity,      optional,        needs_value),
        field("content",     &Element::content,      optional,        needs_value),
        field("color",       &Element::color,        optional,        needs_value),
        field("src",         &Element::src,          optional,        needs_value),
        field("syncVersion", &Element::sync_version, required_or(1),  may_leave_off),
        field("synced",      &Element::synced,       required_or(false), may_leave_off));
}
// clang-format on

struct Viewport {
    double zoom = 1, pan_x = 0, pan_y = 0;
    bool operator==(const Viewport&) const = default;
};
constexpr auto json_record(tobrel::json::Of<Viewport>) {
    using namespace tobrel::json::describe;
    return record<Viewport>("struct ViewportState",
        field("zoom", &Viewport::zoom, required, needs_value),
        field("panX", &Viewport::pan_x, required, needs_value),
        field("panY", &Viewport::pan_y, required, needs_value));
}

struct Document {
    tobrel::model::Board board;
    std::vector<Element> elements;
    std::optional<Viewport> viewport;
    bool operator==(const Document&) const = default;
};
constexpr auto json_record(tobrel::json::Of<Document>) {
    using namespace tobrel::json::describe;
    return record<Document>("struct BoardData",
        field("board", &Document::board, required, needs_value),
        field("elements", &Document::elements, required, needs_value),
        field("viewport", &Document::viewport, optional, needs_value));
}

Document make_document(std::size_t elements) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> coord(-5000, 5000), size(20, 800);
    Document d;
    d.board.id = "board-0001";
    d.board.name = "Reference \"moods\" \xe2\x80\x94 spring";
    d.board.created_at = "2026-03-01T10:00:00+00:00";
    d.board.updated_at = "2026-03-02T11:30:00.125+00:00";
    d.board.settings = tobrel::model::BoardSettings{tobrel::model::BackgroundColors{"#fafafa", "#111111"}, "#ffeb3b",
                                                    std::nullopt};
    for (std::size_t i = 0; i < elements; ++i) {
        Element e;
        e.type = i % 3 == 0 ? "image" : "note";
        e.id = "el-" + std::to_string(i) + "-4f1c2d9e";
        e.x = coord(rng);
        e.y = coord(rng);
        e.width = size(rng);
        e.height = std::round(size(rng));
        e.rotation = i % 5 == 0 ? 12.5 : 0;
        e.z_index = static_cast<std::int32_t>(i);
        if (i % 4 == 0) e.locked = false;
        if (i % 2 == 0) e.opacity = 0.85;
        if (e.type == "note")
            e.content = "<p>Note " + std::to_string(i) +
                        ": colour study, \"warm\" palette\\n with line\nbreaks and \xc3\xa9 accents</p>" +
                        std::string(200, 'x');
        e.color = "#ffcc00";
        if (e.type == "image") e.src = "img-" + std::to_string(i) + ".webp";
        e.sync_version = 3;
        e.synced = i % 2 == 0;
        d.elements.push_back(std::move(e));
    }
    d.viewport = Viewport{1.25, -340.5, 120};
    return d;
}

const Document& document() {
    static const Document d = make_document(12000);
    return d;
}
const std::string& text() {
    static const std::string t = *tobrel::json::to_text(document());
    return t;
}

} // namespace bench_doc

namespace {

void BM_typed_read(benchmark::State& state) {
    const auto& t = bench_doc::text();
    for (auto _ : state) {
        auto d = tobrel::json::from_text<bench_doc::Document>(t);
        if (!d.ok()) state.SkipWithError(d.error().c_str());
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_value_parse(benchmark::State& state) {
    const auto& t = bench_doc::text();
    for (auto _ : state) {
        auto v = tobrel::json::parse(t);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_nlohmann_parse(benchmark::State& state) {
    const auto& t = bench_doc::text();
    for (auto _ : state) {
        auto j = nlohmann::json::parse(t);
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

void BM_typed_write(benchmark::State& state) {
    const auto& d = bench_doc::document();
    for (auto _ : state) {
        auto t = tobrel::json::to_text(d);
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_doc::text().size()));
}

void BM_nlohmann_dump(benchmark::State& state) {
    const auto j = nlohmann::json::parse(bench_doc::text());
    for (auto _ : state) {
        auto t = j.dump();
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bench_doc::text().size()));
}

BENCHMARK(BM_typed_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_value_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_typed_write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann_dump)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    std::printf("document: %zu bytes, %zu elements\n", bench_doc::text().size(), bench_doc::document().elements.size());
    return tobrel::bench::run_with_ratios(argc, argv,
                                          {{"typed read / nlohmann parse", "BM_typed_read", "BM_nlohmann_parse"},
                                           {"value parse / nlohmann parse", "BM_value_parse", "BM_nlohmann_parse"},
                                           {"typed write / nlohmann dump", "BM_typed_write", "BM_nlohmann_dump"}});
}
