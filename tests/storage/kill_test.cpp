// A writer killed at any instant never leaves a board file or boards.json that fails to parse or
// holds anything but the previous or the next content.
#include "core/atomic_write.h"
#include "storage/board_store.h"
#include "support/temp_dir.h"
#include "json/json.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tobrel::storage;
namespace model = tobrel::model;

namespace {

model::Element killed_note(int i, double x) {
    model::NoteElement n;
    n.id = "n" + std::to_string(i);
    n.x = x;
    n.width = 10;
    n.height = 10;
    n.title = "t";
    n.content = std::string(200, 'c');
    return n;
}

// Saves forever: round r moves every element to x = r and renames the board "r<r>"; one byte on
// `done` after each round.
[[noreturn]] void save_loop(const DataArea& area, int start, int done) {
    for (int r = start;; ++r) {
        model::Board b;
        b.id = "k";
        b.name = "r" + std::to_string(r);
        b.created_at = b.updated_at = "2024-01-01T00:00:00+00:00";
        std::vector<model::Element> changed;
        for (int i = 0; i < 200; ++i)
            changed.push_back(killed_note(i, r));
        (void)save_elements_patch(area, b, std::move(changed), {}, std::nullopt);
        const char byte = 1;
        if (::write(done, &byte, 1) != 1)
            ::_exit(3);
    }
}

// Waits up to ten seconds for one byte; false on timeout or end.
bool next_round(int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 10'000) == 1 && ::read(fd, &byte, 1) == 1;
}

std::vector<std::string> temp_files(const DataArea& area) {
    std::vector<std::string> out;
    for (const fs::path& dir : {area.root, area.boards_folder()})
        for (const auto& e : fs::directory_iterator(dir))
            if (tobrel::temp_file_writer(e.path().filename().string()))
                out.push_back(e.path().filename().string());
    return out;
}

TEST(KilledWriter, BoardFileAndListAlwaysParseAsOneRound) {
    tobrel::testing::TempDir tmp;
    set_app_data_dir(tmp / "app");
    const DataArea area = resolve_data_area().value();
    std::mt19937 rng(12345);
    int last_round = 0, last_listed = 0;
    std::chrono::microseconds round{0};
    for (int kill = 0; kill < 100; ++kill) {
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(done[0]);
            save_loop(area, last_round + 1, done[1]);
        }
        ::close(done[1]);
        // The first writer finishes two rounds, which measures one round's length on this
        // machine however loaded it is; every later kill lands anywhere within two such lengths
        // of the fork.
        bool finished = true;
        if (kill == 0) {
            finished = next_round(done[0]);
            const auto start = std::chrono::steady_clock::now();
            finished = finished && next_round(done[0]);
            round = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                          start);
        } else {
            std::this_thread::sleep_for(round * static_cast<long>(rng() % 1000) / 500);
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(done[0]);
        ASSERT_TRUE(finished) << "the first writer finished no two rounds within ten seconds";

        const fs::path file = area.boards_folder() / "board-k.json";
        ASSERT_TRUE(fs::exists(file)); // the first writer wrote it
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
            // The list is written after the board file, so it names a round no later than the
            // file's, and never goes back. (A writer killed between the two writes leaves it behind
            // the file until a later writer finishes a round.)
            const int listed = std::stoi(list->boards[0].name.substr(1));
            ASSERT_LE(listed, last_round);
            ASSERT_GE(listed, last_listed);
            last_listed = listed;
        }
    }
    EXPECT_GT(last_round, 0);
    // What the killed writers left behind goes; the files themselves stay.
    remove_leftover_temp_files(area);
    EXPECT_EQ(temp_files(area), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(area.boards_folder() / "board-k.json"));
    EXPECT_TRUE(fs::exists(area.boards_json()));
    set_app_data_dir({});
}

} // namespace
