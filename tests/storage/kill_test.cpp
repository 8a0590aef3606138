// A writer killed at any instant never leaves a board file or boards.json that fails to parse or
// holds anything but the previous or the next content.
#include "json/json.h"
#include "storage/board_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tobrel::storage;
namespace model = tobrel::model;

namespace {

model::Element note(int i, double x) {
    model::NoteElement n;
    n.id = "n" + std::to_string(i);
    n.x = x;
    n.width = 10;
    n.height = 10;
    n.title = "t";
    n.content = std::string(200, 'c');
    return n;
}

// Saves forever: round r moves every element to x = r and renames the board "r<r>".
[[noreturn]] void save_loop(const DataArea& area, int start) {
    for (int r = start;; ++r) {
        model::Board b;
        b.id = "k";
        b.name = "r" + std::to_string(r);
        b.created_at = b.updated_at = "2024-01-01T00:00:00+00:00";
        std::vector<model::Element> changed;
        for (int i = 0; i < 200; ++i) changed.push_back(note(i, r));
        (void)save_elements_patch(area, b, std::move(changed), {}, std::nullopt);
    }
}

TEST(KilledWriter, BoardFileAndListAlwaysParseAsOneRound) {
    tobrel::testing::TempDir tmp;
    set_app_data_dir(tmp / "app");
    const DataArea area = resolve_data_area().value();
    std::mt19937 rng(12345);
    int last_round = 0;
    for (int kill = 0; kill < 100; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_loop(area, last_round + 1);
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        const fs::path file = area.boards_folder() / "board-k.json";
        if (!fs::exists(file)) continue; // killed before the first write
        auto doc = model::parse_board_data(tobrel::testing::read_file(file));
        ASSERT_TRUE(doc.ok()) << "kill " << kill << ": " << doc.error();
        ASSERT_EQ(doc->elements.size(), 200u);
        const double x = std::visit([](const auto& k) { return k.x; }, doc->elements.front().kind);
        for (const auto& e : doc->elements) // one round, never a mixture
            ASSERT_EQ(std::visit([](const auto& k) { return k.x; }, e.kind), x);
        ASSERT_GE(static_cast<int>(x), last_round);
        last_round = static_cast<int>(x);
        if (fs::exists(area.boards_json())) {
            auto list = parse_board_list(tobrel::testing::read_file(area.boards_json()));
            ASSERT_TRUE(list.ok()) << list.error();
            ASSERT_EQ(list->boards.size(), 1u);
            // The list is written after the board file: the same round or the one before.
            const int listed = std::stoi(list->boards[0].name.substr(1));
            ASSERT_TRUE(listed == last_round || listed == last_round - 1) << listed << " vs " << last_round;
        }
    }
    EXPECT_GT(last_round, 0);
    set_app_data_dir({});
}

} // namespace
