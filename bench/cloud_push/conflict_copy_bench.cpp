// A conflict copy of a realistic 10,000-element board with its listing (create_conflict_copy:
// new ids for the board and every element, references remapped, the copy's file written and its
// entry added to boards.json under the list lock) against the plain floor of that work: serialise
// the same document plus atomic_write of it, then serialise plus atomic_write of a boards.json of
// the same size. Both grow the list by one entry per run. Temporary directory, fsync included.
// Each run copies a board of another name: a listed copy of the same work would be reported
// again instead of made (that lookup is the only cost then, not the copy).
#include "board_sample.h"
#include "cloud/push/upload_conflict.h"
#include "core/atomic_write.h"
#include "core/log.h"
#include "paired.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/board_store.h"
#include "storage/data_area.h"

#include <cstdio>
#include <filesystem>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <variant>

namespace fs = std::filesystem;
using namespace tobrel;

int main() {
    log::set_outputs({});
    const auto dir = fs::temp_directory_path() / ("tobrel-bench-copy-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    storage::set_app_data_dir(dir / "app");
    const storage::DataArea area = storage::resolve_data_area().value();
    // A list of a working account's size around the board.
    for (int i = 0; i < 200; ++i)
        if (!storage::create_board(area, "Board " + std::to_string(i), std::nullopt))
            std::abort();
    model::BoardData doc = bench::realistic_board(10000, "source-board");
    // The sample's references name no element of the board; a working board's join its elements,
    // and the copy carries each over to the new id.
    for (std::size_t i = 0; i < doc.elements.size(); ++i) {
        std::size_t next = i;
        auto other = [&] { return doc.elements[(next = next * 7919 + 13) % doc.elements.size()].id(); };
        std::visit(
            [&](auto& k) {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, model::ColumnElement>) {
                    for (auto& c : k.children)
                        c = other();
                } else if constexpr (std::is_same_v<K, model::ConnectorElement>) {
                    for (auto* end : {&k.start_endpoint, &k.end_endpoint})
                        if (auto* a = std::get_if<model::AttachedEndpoint>(&end->value))
                            a->element_id = other();
                }
            },
            doc.elements[i].kind);
    }
    if (!storage::save_board(area, doc))
        std::abort();
    doc = storage::read_board_file("source-board").value();

    storage::BoardList plain_list = storage::load_board_list(area).value();
    const fs::path plain_list_file = dir / "plain-boards.json";
    int round = 0, copies = 0;
    const std::string name = doc.board.name;
    auto next_work = [&] { doc.board.name = name + " " + std::to_string(copies); };
    auto copy = [&] {
        auto c = cloud::push::create_conflict_copy(area, doc);
        if (!c)
            std::abort();
        ++copies;
    };
    auto plain = [&] {
        // The document itself under another id (no copy of it: the floor is its serialisation).
        const std::string source_id = std::exchange(doc.board.id, "plain-" + std::to_string(++round));
        auto bytes = model::serialize_board_data(doc);
        if (!bytes || !atomic_write(dir / (doc.board.id + ".json"), *bytes))
            std::abort();
        plain_list.boards.push_back(doc.board);
        doc.board.id = source_id;
        auto list = storage::serialize_board_list(plain_list);
        if (!list || !atomic_write(plain_list_file, *list))
            std::abort();
    };
    std::printf("board file %.2f MB, %zu boards listed\n",
                double(model::serialize_board_data(doc).value().size()) / 1e6, plain_list.boards.size());
    bench::print_pair("create_conflict_copy / serialise + atomic_write (board, list)", "copy", "plain",
                      bench::alternate_prepared(
                          21, next_work, copy, [] {}, plain));
    // Every run listed its own copy.
    if (storage::load_board_list(area).value().boards.size() != plain_list.boards.size())
        std::abort();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
