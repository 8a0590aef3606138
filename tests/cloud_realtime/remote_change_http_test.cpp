// Realtime notices against the stand-in over real HTTP, into a real data area: the targeted pull
// of one board, shared by concurrent notices, and what it may and may not overwrite.
#include "cloud/realtime/remote_change.h"
#include "cloud_pull/pull_fixture.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/data_area.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

using namespace tobrel;
using namespace tobrel::testing;
namespace fs = std::filesystem;

namespace {

Result<std::optional<std::string>> remote_change(Account& a, Events& events, const std::string& id) {
    return cloud::realtime::apply_remote_change(
        events, [&]() -> Result<std::string> { return a.token(); }, "boards", id);
}

} // namespace

// A board this device lists, synced at an older version.
void listed_synced(PullFixture& f, const std::string& id, int version) {
    f.local_board(id, "Local", version, {});
    auto doc = f.file(id);
    doc.board.synced = true;
    ASSERT_TRUE(storage::write_board_file(f.root / "boards", doc).ok());
}

TEST_F(PullFixture, ConcurrentNoticesForOneBoardShareOneTargetedPull) {
    listed_synced(*this, "b1", 1);
    board("b1", "One", 3);
    notes("b1", 5, "cloud");
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}}, {{"type", "delay"}, {"ms", 400}});
    a.tenant.clear_requests();
    std::vector<std::future<Result<std::optional<std::string>>>> calls;
    for (int i = 0; i < 20; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return remote_change(a, events, "b1"); }));
    std::set<std::string> replies;
    for (auto& c : calls) {
        auto r = c.get();
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_TRUE(*r);
        replies.insert(**r);
    }
    EXPECT_EQ(replies.size(), 1u);
    EXPECT_EQ(logged(a.tenant, "/rest/v1/boards").size(), 1u);
    EXPECT_EQ(element_gets(), 1u);
    const auto doc = model::parse_board_data(*replies.begin()).value();
    EXPECT_EQ(doc.elements.size(), 5u);
    EXPECT_EQ(file("b1").elements.size(), 5u);
}

// A leader that ends by an exception leaves no caller waiting: each caller that waited on it
// pulls on its own, and a later notice leads a new pull.
TEST_F(PullFixture, CallersOfAnAbandonedTargetedPullEachPullOnTheirOwn) {
    listed_synced(*this, "b1", 1);
    board("b1", "One", 3);
    notes("b1", 2, "cloud");
    std::atomic<bool> first{true};
    cloud::realtime::TARGETED_PULL_LEADER_FOR_TESTS = [&] {
        if (!first.exchange(false))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the others join meanwhile
        throw std::runtime_error("leader gone");
    };
    a.tenant.clear_requests();
    std::vector<std::future<Result<std::optional<std::string>>>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return remote_change(a, events, "b1"); }));
    int thrown = 0;
    std::set<std::string> replies;
    for (auto& c : calls) {
        try {
            auto r = c.get();
            ASSERT_TRUE(r.ok()) << r.error();
            ASSERT_TRUE(*r);
            replies.insert(**r);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "leader gone");
            ++thrown;
        }
    }
    cloud::realtime::TARGETED_PULL_LEADER_FOR_TESTS = nullptr;
    EXPECT_EQ(thrown, 1);
    EXPECT_EQ(replies.size(), 1u); // seven replies, all the same document
    EXPECT_GE(logged(a.tenant, "/rest/v1/boards").size(), 1u);
    EXPECT_EQ(file("b1").elements.size(), 2u);
    auto again = remote_change(a, events, "b1"); // nothing left in flight for the board
    ASSERT_TRUE(again.ok()) << again.error();
}

TEST_F(PullFixture, TargetedPullNeverGoesBackNorOverwritesUnsyncedWork) {
    struct Case {
        const char* what;
        bool synced;
        int local, cloud;
        bool written;
        bool copy; // a listed conflict copy keeps the local edits
    };
    const std::vector<Case> cases = {
        {"unsynced, cloud older", false, 5, 4, false, false},
        {"unsynced, cloud equal", false, 5, 5, false, false},
        {"unsynced, cloud newer", false, 5, 6, true, true},
        {"synced, cloud older", true, 5, 4, false, false},
        {"synced, cloud equal", true, 5, 5, true, false},
        {"synced, cloud newer", true, 5, 6, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "t" + std::to_string(++n);
        local_board(id, "Local", c.local, {note("mine", "local words")});
        auto area = storage::resolve_data_area();
        auto doc = file(id);
        doc.board.synced = c.synced;
        ASSERT_TRUE(storage::write_board_file(root / "boards", doc).ok());
        board(id, "Cloud", c.cloud);
        notes(id, 1, "cloud words");
        const std::size_t boards_before = list().boards.size();
        auto r = remote_change(a, events, id);
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        EXPECT_EQ(r->has_value(), c.written) << c.what;
        const auto now = file(id);
        EXPECT_EQ(now.elements.at(0).as<model::NoteElement>()->content,
                  c.written ? "cloud words" : "local words")
            << c.what;
        const auto l = list();
        EXPECT_EQ(l.boards.size(), boards_before + (c.copy ? 1 : 0)) << c.what;
        if (c.copy) {
            const auto& copy = l.boards.back();
            EXPECT_EQ(file(copy.id).elements.at(0).as<model::NoteElement>()->content, "local words")
                << c.what;
        }
        if (c.written) {
            EXPECT_EQ(storage::find_board(l.boards, id)->sync_version, c.cloud) << c.what;
            EXPECT_TRUE(storage::find_board(l.boards, id)->synced) << c.what;
        }
    }

    // A file above the load limit is never written and asks for no full pull.
    local_board("big", "Big", 1, {});
    board("big", "Big", 2);
    const fs::path big = root / "boards" / "board-big.json";
    fs::resize_file(big, 129ull << 20);
    const auto stamp = fs::last_write_time(big);
    a.tenant.clear_requests();
    auto r = remote_change(a, events, "big");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_EQ(fs::last_write_time(big), stamp);
    EXPECT_EQ(fs::file_size(big), 129ull << 20);
    EXPECT_EQ(logs->count("falling back to sync_from_cloud"), 0u);

    // An unparseable file falls back to the full pull, which holds it back before setting it aside.
    local_board("bad", "Bad", 1, {});
    board("bad", "Bad", 2);
    write_file(root / "boards" / "board-bad.json", "{not a board");
    r = remote_change(a, events, "bad");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_EQ(read_file(root / "boards" / "board-bad.json"), "{not a board");
    EXPECT_EQ(logs->count("apply_remote_change: targeted pull for boards/bad failed"), 1u);

    // A board deleted in the cloud: null, nothing written, no full pull.
    a.tenant.clear_requests();
    r = remote_change(a, events, "gone");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(*r);
    EXPECT_FALSE(fs::exists(root / "boards" / "board-gone.json"));
    EXPECT_TRUE(logged(a.tenant, "/rest/v1/boards?select=id").empty());
}

// A board made on another device arrives with its notice: listed with its name, in its folder,
// with its elements, as the full pull lists every new board (a file alone would not show it).
TEST_F(PullFixture, ABoardNewToThisDeviceArrivesListedWithItsNotice) {
    listed_synced(*this, "fold", 1);
    board("fold", "Folder", 1);
    auto first = remote_change(a, events, "fold");
    ASSERT_TRUE(first.ok()) << first.error();
    board("fresh", "Made elsewhere", 1, "parent_id = 'fold'");
    notes("fresh", 3, "from the other device");
    auto r = remote_change(a, events, "fresh");
    ASSERT_TRUE(r.ok()) << r.error();
    const auto l = list();
    const model::Board* entry = storage::find_board(l.boards, "fresh");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "Made elsewhere");
    EXPECT_EQ(entry->parent_id, "fold");
    EXPECT_EQ(entry->cloud_id, "fresh");
    EXPECT_TRUE(entry->synced);
    EXPECT_EQ(file("fresh").elements.size(), 3u);
    EXPECT_EQ(logs->count("falling back to sync_from_cloud"), 0u);
    // Its next notice is a targeted pull of a listed board.
    element("fresh", "e9", "note", {{"content", "more"}});
    a.tenant.sql("update boards set sync_version = 2 where id = 'fresh'");
    r = remote_change(a, events, "fresh");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(*r);
    EXPECT_EQ(file("fresh").elements.size(), 4u);
}
