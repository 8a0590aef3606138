// The write-back of a push's cloud values into a board file that changed under the push: the
// merge rules, the outcomes that write nothing, and saves of the store racing the write-back.
#include "cloud/push/push_snapshot.h"
#include "cloud_push/image_element.h"
#include "storage/area_fixture.h"
#include "storage/board_files.h"
#include "storage/board_store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace tobrel;
using namespace tobrel::cloud::push;
using tobrel::testing::image;
using tobrel::testing::read_file;

namespace {

model::NoteElement note(const std::string& id, std::string content = "") {
    model::NoteElement n;
    n.id = id;
    n.width = n.height = 100;
    n.content = std::move(content);
    return n;
}

const model::ImageElement& image_of(const model::BoardData& d, const std::string& id) {
    for (const auto& e : d.elements)
        if (const auto* i = e.as<model::ImageElement>(); i && i->id == id)
            return *i;
    throw std::runtime_error("no image " + id);
}

class PersistTest : public tobrel::testing::AreaTest {
protected:
    storage::DataArea area() { return storage::resolve_data_area().value(); }
    // The board as the store wrote it, and its file path.
    model::BoardData saved(std::vector<model::Element> elements) {
        model::BoardData d;
        d.board.id = "b1";
        d.board.name = "B";
        d.board.created_at = d.board.updated_at = "2026-01-01T00:00:00Z";
        d.elements = std::move(elements);
        EXPECT_TRUE(storage::save_board(area(), d).ok());
        return file();
    }
    model::BoardData file() { return storage::read_board_file("b1").value(); }
    std::filesystem::path path() { return *area().boards_dir() / "board-b1.json"; }
};

} // namespace

TEST_F(PersistTest, MergesOnlyWhatThePushOwns) {
    auto start = saved({image("e1", "a.png", "a_t.webp"), image("e2", "b.png", "b_t.webp"),
                        image("e3", "c.png", std::nullopt)});
    auto snap = build_push_snapshot(start);
    EXPECT_EQ(snap.expected_sync_version, 1);
    ASSERT_EQ(snap.snapshot_refs.size(), 3u);

    // Meanwhile the user changes e1's src, removes e2's thumbnail, gives e3 one, adds a note.
    auto user = start;
    std::get<model::ImageElement>(user.elements[0].kind).src = "new.png";
    std::get<model::ImageElement>(user.elements[1].kind).thumbnail_src.reset();
    std::get<model::ImageElement>(user.elements[2].kind).thumbnail_src = "mine.webp";
    user.elements.push_back(note("n1", "typed meanwhile"));
    ASSERT_TRUE(storage::save_board(area(), user).ok());

    auto pushed = start;
    pushed.board.cloud_id = "c1";
    pushed.board.user_id = "u1";
    pushed.board.sync_version = 4;
    pushed.elements[0] = image("e1", "u1/c1/a.png", "u1/c1/a_t.webp");
    pushed.elements[1] = image("e2", "u1/c1/b.png", "u1/c1/b_t.webp");
    pushed.elements[2] = image("e3", "u1/c1/c.png", std::nullopt);
    auto out = persist_cloud_paths(area(), pushed, snap);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, PersistOutcome::Persisted);

    auto now = file();
    EXPECT_EQ(now.board.cloud_id, "c1");
    EXPECT_EQ(now.board.user_id, "u1");
    EXPECT_EQ(now.board.sync_version, 4);
    EXPECT_EQ(image_of(now, "e1").src, "new.png");                  // the user's src stays
    EXPECT_EQ(image_of(now, "e1").thumbnail_src, "u1/c1/a_t.webp"); // the thumbnail still moves
    EXPECT_EQ(image_of(now, "e2").src, "u1/c1/b.png");
    EXPECT_EQ(image_of(now, "e2").thumbnail_src, std::nullopt); // removed stays removed
    EXPECT_EQ(image_of(now, "e3").thumbnail_src, "mine.webp");  // given meanwhile stays
    ASSERT_EQ(now.elements.size(), 4u);
    EXPECT_EQ(now.elements[3].id(), "n1");
    EXPECT_EQ(snap.expected_sync_version, 4);
    EXPECT_EQ(snap.written_refs["e2"].src, std::vector<std::string>{"u1/c1/b.png"});
    EXPECT_TRUE(snap.written_refs["e1"].src.empty());

    // A second persist of the same push replaces its own earlier value, not taking it for an
    // edit; a file with another user id keeps its own.
    pushed.elements[1] = image("e2", "u1/c1/b2.png", std::nullopt);
    pushed.board.user_id = "someone-else";
    ASSERT_EQ(persist_cloud_paths(area(), pushed, snap).value(), PersistOutcome::Persisted);
    EXPECT_EQ(image_of(file(), "e2").src, "u1/c1/b2.png");
    EXPECT_EQ(file().board.user_id, "u1");
    EXPECT_EQ(snap.written_refs["e2"].src, (std::vector<std::string>{"u1/c1/b.png", "u1/c1/b2.png"}));
}

TEST_F(PersistTest, AdvancedOrDeletedFilesAreLeftAlone) {
    auto start = saved({image("e1", "a.png", std::nullopt)});
    auto snap = build_push_snapshot(start);
    auto pushed = start;
    pushed.elements[0] = image("e1", "u1/b1/a.png", std::nullopt);

    auto pulled = start;
    pulled.board.sync_version = 2; // a pull wrote a newer version meanwhile
    ASSERT_TRUE(storage::write_board_file(*area().boards_dir(), pulled).ok());
    const std::string before = read_file(path());
    EXPECT_EQ(persist_cloud_paths(area(), pushed, snap).value(), PersistOutcome::AdvancedByCloud);
    EXPECT_EQ(read_file(path()), before);
    EXPECT_EQ(snap.expected_sync_version, 1);
    EXPECT_TRUE(snap.written_refs.empty());

    std::filesystem::remove(path());
    EXPECT_EQ(persist_cloud_paths(area(), pushed, snap).value(), PersistOutcome::Deleted);
    EXPECT_FALSE(std::filesystem::exists(path()));

    auto bad = pushed;
    bad.board.id = "../b1";
    EXPECT_EQ(persist_cloud_paths(area(), bad, snap).error(), "Invalid board ID format");

    tobrel::testing::write_file(path(), "{not json");
    auto unreadable = persist_cloud_paths(area(), pushed, snap);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(read_file(path()), "{not json");
}

// Every note a patch save adds while write-backs of the same board run must be in the final file.
TEST_F(PersistTest, StoreSavesRacingWriteBacksAreNeverLost) {
    constexpr int N = 200;
    auto start = saved({image("e1", "a.png", std::nullopt)});
    auto snap = build_push_snapshot(start);
    std::thread writer([&] {
        for (int i = 0; i < N; ++i) {
            auto pushed = start;
            pushed.elements[0] = image("e1", "u1/b1/x" + std::to_string(i) + ".png", std::nullopt);
            auto r = persist_cloud_paths(area(), pushed, snap);
            ASSERT_TRUE(r.ok()) << r.error();
        }
    });
    for (int i = 0; i < N; ++i) {
        auto r = storage::save_elements_patch(area(), start.board, {note("n" + std::to_string(i))}, {},
                                              std::nullopt);
        ASSERT_TRUE(r.ok()) << r.error();
    }
    writer.join();
    auto final_file = file();
    std::set<std::string> ids;
    for (const auto& e : final_file.elements)
        ids.insert(e.id());
    for (int i = 0; i < N; ++i)
        EXPECT_TRUE(ids.count("n" + std::to_string(i))) << "lost note n" << i;
}

// A write-back that comes while a patch save holds its base list must not be undone by that
// save's write: the patch's note and the write-back's cloud path both end in the file.
TEST_F(PersistTest, APatchSaveNeverUndoesAWriteBackArrivingAfterItsRead) {
    auto start = saved({image("e1", "a.png", std::nullopt)});
    auto snap = build_push_snapshot(start);
    auto pushed = start;
    pushed.elements[0] = image("e1", "u1/b1/a.png", std::nullopt);
    const auto where = area();
    std::future<Result<PersistOutcome>> persisted;
    storage::PATCH_BASE_READ_PAUSE_FOR_TESTS = [&] {
        persisted = std::async(std::launch::async, [&] { return persist_cloud_paths(where, pushed, snap); });
        // Time for the write-back to land if nothing holds it back; held back, it waits its turn.
        persisted.wait_for(std::chrono::milliseconds(500));
    };
    auto r = storage::save_elements_patch(where, start.board, {note("n1")}, {}, std::nullopt);
    storage::PATCH_BASE_READ_PAUSE_FOR_TESTS = nullptr;
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(persisted.valid());
    auto out = persisted.get();
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, PersistOutcome::Persisted);
    auto now = file();
    EXPECT_EQ(image_of(now, "e1").src, "u1/b1/a.png");
    ASSERT_EQ(now.elements.size(), 2u);
    EXPECT_EQ(now.elements[1].id(), "n1");
}

TEST(OwnCloudPath, OnlyThisBoardsPlainPaths) {
    struct Case {
        const char* path;
        bool own;
    };
    const Case cases[] = {
        {"u/b/x.png", true},
        {"u/b", false},
        {"u/other/x.png", false},
        {"../../x", false},
        {"u/b/..", false},
        {"u/b/./x.png", false},
        {"u//x.png", false},
        {"u/b/", false},
        {"/u/b/x.png", false},
        {"x.png", false},
        {"https://h/u/b/x.png", false},
        {"u\\b/x.png", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_own_cloud_path(c.path, "b"), c.own) << c.path;
}
