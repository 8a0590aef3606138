// What a push does with a refused save, through sync_to_cloud against the stand-in over real
// HTTP: a refused parent, a row that is gone, server errors in a row, and a board the server kept
// under an id of its own.
#include "cloud/offline_queue/connectivity.h"
#include "cloud_pull/pull_support.h"
#include "cloud_push/device.h"
#include "cloud_push/image_element.h"
#include "cloud_upload/png.h"
#include "storage/board_store.h"
#include "storage/reparent.h"
#include "sync_state/sync_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace tobrel;
using namespace tobrel::testing;

namespace {

// Pushes boards to the tenant of a simulated device and checks what a save that is refused, fails
// or comes back with another id leaves behind in the reply, the log, the board file and the list
// entry. A test builds a Device, writes local edits through storage, prepares the tenant with
// faults or SQL where needed and then pushes; the logged requests show how many saves went out. A
// save that no fault catches reaches the real procedure. The connectivity tracker is global, so
// tests that read it compare with an earlier count or record a success first.
const Json SAVES = {{"method", "POST"},
                    {"pathPattern", "^/rest/v1/rpc/(upsert_board_atomic|save_board_atomic)"}};

// The body is JSON dumped to text, as it would arrive over the wire. P0001 is PostgreSQL's code
// for an exception raised inside a procedure and is the same for all refusals here, so message and
// details alone tell them apart.
Json refusal(const std::string& message, const std::string& details) {
    return {{"type", "reply"},
            {"status", 400},
            {"body",
             Json{{"code", "P0001"}, {"details", details}, {"hint", nullptr}, {"message", message}}.dump()}};
}

std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Folder {
    std::string folder, board;
};
// A board inside a folder that only this device knows: the cloud refuses it as a parent.
Folder board_in_local_folder(Device& a) {
    auto area = a.area();
    auto folder = storage::create_board(area, "Folder", std::nullopt);
    auto b = storage::create_board(area, "B", std::nullopt);
    model::BoardData doc = a.file(b->id);
    doc.elements = {note("n1", "one", 0)};
    EXPECT_TRUE(storage::save_board(area, doc).ok());
    // The folder is never pushed, so this gives the board a parent id that has no row in the
    // cloud.
    EXPECT_TRUE(storage::update_board_parent(b->id, folder->id).ok());
    return {folder->id, b->id};
}

} // namespace

TEST(UploadRecovery, ARefusedParentMovesTheBoardToTheTopLevelAndSendsItOnce) {
    struct Case {
        const char* name;
        bool refused_again; // the re-send is refused the same way
    };
    for (const Case c : {Case{"re-sent", false}, Case{"refused again", true}}) {
        Device a;
        auto logs = capture_logs();
        const Folder f = board_in_local_folder(a);
        if (c.refused_again) {
            // Only the second matching save is faulted; the first still gets its refusal from the
            // real procedure.
            Json second = SAVES;
            second["nth"] = 2;
            a.tenant.add_fault(second, refusal("invalid_parent_board", "parent is not live"));
        }
        a.tenant.clear_requests();
        // The first save goes to the real procedure, which refuses the unknown folder.
        const Json reply = a.push(f.board);
        const auto saves = a.logged("/rest/v1/rpc/upsert_board_atomic");
        // One save with the folder as parent and one with null. The count stays at two when the
        // re-send is refused as well, so the board is moved and sent again once and not in a loop.
        // The assertion also guards the indexing of saves below.
        ASSERT_EQ(saves.size(), 2u) << c.name;
        EXPECT_EQ(Json::parse(saves[0].at("body").get<std::string>()).at("p_parent_id"), f.folder) << c.name;
        EXPECT_EQ(Json::parse(saves[1].at("body").get<std::string>()).at("p_parent_id"), nullptr) << c.name;
        EXPECT_EQ(logs->count("the board was moved to the top level locally and is being sent again"), 1u)
            << c.name;
        // Locally at the top level, with a key there, whatever the cloud said to the re-send.
        const auto& entry = a.entry(f.board);
        EXPECT_FALSE(entry.parent_id.has_value()) << c.name;
        EXPECT_TRUE(entry.sort_key.has_value()) << c.name;
        EXPECT_TRUE(entry.placement_pending.value_or(false)) << c.name;
        EXPECT_FALSE(a.file(f.board).board.parent_id.has_value()) << c.name;
        if (c.refused_again) {
            ASSERT_EQ(reply.at("errors").size(), 1u) << reply.dump();
            EXPECT_EQ(reply.at("errors")[0].at("code"), "NOT_FOUND");
            EXPECT_EQ(reply.at("itemsSynced"), 0);
            EXPECT_EQ(logs->count("could not be uploaded because the cloud refuses its parent"), 1u);
            EXPECT_FALSE(a.file(f.board).board.synced);
        } else {
            EXPECT_EQ(reply.at("errors"), Json::array()) << reply.dump();
            EXPECT_EQ(reply.at("itemsSynced"), 1);
            EXPECT_TRUE(a.file(f.board).board.synced);
            EXPECT_EQ(
                a.tenant.sql("select parent_id from boards where id = $1", Json::array({f.board}))[0].at(
                    "parent_id"),
                nullptr);
        }
    }
}

// Covers the two cases in which the move to the top level does not take place: the board has no
// parent to drop, or its file has a newer version than the one being pushed. Both report NOT_FOUND
// after a single save.
TEST(UploadRecovery, ARefusedParentThatCannotBeRehomedChangesNothing) {
    // At the top level already; and in a folder, but advanced by a pull while the save was out.
    for (const bool advanced : {false, true}) {
        Device a;
        auto logs = capture_logs();
        auto area = a.area();
        std::string id;
        if (advanced) {
            id = board_in_local_folder(a).board;
            // The save is held without an answer until release, which leaves time to change the
            // file while the push is waiting. After the release it is refused because of the
            // unknown folder.
            a.tenant.add_fault(SAVES, {{"type", "hold"}});
        } else {
            auto b = storage::create_board(area, "B", std::nullopt);
            id = b->id;
            a.tenant.add_fault(SAVES, refusal("invalid_parent_board", "parent is not live"));
        }
        const auto file = *storage::board_file_path(*area.boards_dir(), id);
        const std::string list_before = file_bytes(area.root / "boards.json");
        const std::string file_before = file_bytes(file);
        Json reply;
        // The push runs on its own thread because a held save would otherwise block the test
        // before it could write the file and release the hold.
        std::thread t([&] { reply = a.push(id); });
        if (advanced) {
            ASSERT_TRUE(a.tenant.wait_for_holds(1));
            auto doc = a.file(id);
            // Raising the version and writing the file directly imitates a pull: the file is now
            // one version ahead of what the push read, which stops the re-homing. This has to
            // happen after the hold is reached, or the push could read the raised version from the
            // start.
            doc.board.sync_version += 1;
            ASSERT_TRUE(storage::write_board_file(*area.boards_dir(), doc).ok());
            a.tenant.release(a.tenant.holds().at(0).at("id"));
        }
        t.join();
        const std::string list_now = file_bytes(area.root / "boards.json"), file_now = file_bytes(file);
        ASSERT_EQ(reply.at("errors").size(), 1u) << advanced << reply.dump();
        EXPECT_EQ(reply.at("errors")[0].at("code"), "NOT_FOUND") << advanced;
        EXPECT_EQ(logs->count(advanced ? "was advanced by the cloud during the sync (file version"
                                       : "was not re-homed (already at the top level"),
                  1u)
            << advanced;
        EXPECT_EQ(a.logged("/rest/v1/rpc/upsert_board_atomic").size(), 1u) << advanced; // never re-sent
        // The byte comparison is left to the other case, since here the test has rewritten the
        // file itself; what counts is that entry and file both keep their parent.
        if (advanced) {
            EXPECT_TRUE(a.entry(id).parent_id.has_value());
            EXPECT_TRUE(a.file(id).board.parent_id.has_value());
        } else {
            EXPECT_EQ(list_now, list_before);
            EXPECT_EQ(file_now, file_before);
        }
    }
}

TEST(UploadRecovery, ABoardWhoseRowIsGoneIsDetachedOnce) {
    Device a;
    auto logs = capture_logs();
    auto area = a.area();
    const std::string id = a.pushed_board({note("n1", "one", 0)});
    model::BoardData doc;
    // Deleted elsewhere: the row no longer takes saves.
    a.tenant.sql("update boards set deleted_at = now() where id = $1", Json::array({id}));
    const std::uint64_t failures = cloud::offline_queue::CONNECTIVITY_TRACKER.failure_count();
    // The second round shows that detaching happens once: both pushes fail with NOT_FOUND and keep
    // the new text in the file, yet the id is listed once and the message is logged once.
    for (int i = 0; i < 2; ++i) {
        doc = a.file(id);
        doc.elements[0] = note("n1", "edit " + std::to_string(i), 0);
        ASSERT_TRUE(storage::save_board(area, doc).ok());
        const Json reply = a.push(id);
        ASSERT_EQ(reply.at("errors").size(), 1u) << reply.dump();
        EXPECT_EQ(reply.at("errors")[0].at("code"), "NOT_FOUND");
        EXPECT_EQ(content_of(a.file(id), "n1"), "edit " + std::to_string(i));
    }
    const auto state = *sync_state::load_sync_state(sync_state::sync_state_path(area.root));
    EXPECT_EQ(state.cloudDetachedBoardIds, std::vector<std::string>{id});
    EXPECT_EQ(logs->count("no longer exists in the cloud or is no longer writable by this account"), 1u);
    EXPECT_EQ(cloud::offline_queue::CONNECTIVITY_TRACKER.failure_count(), failures);

    // Without a cloud id the same answer is an ordinary failure.
    auto fresh = storage::create_board(area, "Fresh", std::nullopt);
    // The board has never been pushed, so it has no cloud id to detach. The same kind of refusal
    // is then logged as a failed sync and counted, and the detached list keeps its single id.
    a.tenant.add_fault(SAVES, refusal("Board not found or access denied: " + fresh->id, ""));
    const Json reply = a.push(fresh->id);
    ASSERT_EQ(reply.at("errors").size(), 1u) << reply.dump();
    EXPECT_EQ(logs->count("Failed to sync board " + fresh->id), 1u);
    EXPECT_EQ(cloud::offline_queue::CONNECTIVITY_TRACKER.failure_count(), failures + 1);
    EXPECT_EQ(
        sync_state::load_sync_state(sync_state::sync_state_path(area.root))->cloudDetachedBoardIds.size(),
        1u);
}

TEST(UploadRecovery, ThreeServerErrorsInARowAcrossBoardsGoOffline) {
    Device a;
    auto logs = capture_logs();
    auto area = a.area();
    // Clears failures left by earlier tests in the same process; a leftover one would make the
    // threshold come early.
    cloud::offline_queue::CONNECTIVITY_TRACKER.record_success();
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(storage::create_board(area, "B" + std::to_string(i), std::nullopt)->id);
    Json three = SAVES;
    three["count"] = 3;
    a.tenant.add_fault(three, {{"type", "reply"}, {"status", 503}, {"body", "{}"}});
    for (int i = 0; i < 3; ++i) {
        // Checked before each push: with 0, 1 and 2 failures the tracker is still online, and the
        // third failure, each on a different board, takes it offline.
        EXPECT_EQ(cloud::offline_queue::CONNECTIVITY_TRACKER.is_online(), true) << i;
        const Json reply = a.push(ids[i]);
        ASSERT_EQ(reply.at("errors").size(), 1u) << reply.dump();
        EXPECT_EQ(reply.at("errors")[0].at("code"), "SERVER_UNAVAILABLE");
    }
    EXPECT_FALSE(cloud::offline_queue::CONNECTIVITY_TRACKER.is_online());
    EXPECT_EQ(logs->count("Connectivity threshold reached, entering offline mode"), 1u);
    // A save that goes through brings it back.
    EXPECT_EQ(a.push(ids[3]).at("itemsSynced"), 1);
    EXPECT_TRUE(cloud::offline_queue::CONNECTIVITY_TRACKER.is_online());
}

TEST(UploadRecovery, ImagesStoredUnderAnotherIdThanTheServerKeptArePushedAgain) {
    Device a;
    auto logs = capture_logs();
    auto area = a.area();
    auto b = storage::create_board(area, "B", std::nullopt);
    const auto images = area.root / "images";
    std::filesystem::create_directories(images);
    // The temporary stream closes at the end of the statement, so the picture is complete on disk
    // before the push reads it.
    std::ofstream(images / "a.png") << png_bytes(4, 4);
    model::BoardData doc = a.file(b->id);
    doc.elements = {image("i1", "a.png")};
    ASSERT_TRUE(storage::save_board(area, doc).ok());
    doc = a.file(b->id);
    // The cloud has a row under the local id (an earlier create whose answer was lost), so the
    // images go there; the create answers that the server keeps the board under another id.
    const std::string kept = "c2-" + b->id.substr(0, 8);
    // Both rows start at the file's version, so the second save, made under the kept id, meets no
    // version conflict.
    a.tenant.sql(
        "insert into boards (id, user_id, name, sync_version) values ($1, $2, 'B', $3), ($4, $2, 'B', $3)",
        Json::array({b->id, a.user.id, doc.board.sync_version, kept}));
    // Only the create is answered by the fault. The later save under the kept id goes to the real
    // procedure, whose result is compared further down.
    a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/upsert_board_atomic"}},
                       {{"type", "reply"},
                        {"status", 200},
                        {"body", Json{{"id", kept}, {"sync_version", doc.board.sync_version}}.dump()}});
    a.tenant.clear_requests();
    const Json reply = a.push(b->id);
    EXPECT_EQ(reply.at("itemsSynced"), 1) << reply.dump();
    EXPECT_EQ(reply.at("errors"), Json::array()) << reply.dump();
    EXPECT_EQ(logs->count("cloud_id mismatch for board " + b->id), 1u);

    const auto after = a.file(b->id);
    EXPECT_EQ(after.board.cloud_id, kept);
    const auto* img = after.elements.at(0).as<model::ImageElement>();
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->src.rfind(a.user.id + "/" + kept + "/", 0), 0u) << img->src;
    // The second save under the kept id carries the re-pushed path, and the file knows its version.
    const auto saves = a.logged("/rest/v1/rpc/save_board_atomic");
    ASSERT_EQ(saves.size(), 1u);
    const Json body = Json::parse(saves[0].at("body").get<std::string>());
    EXPECT_EQ(body.at("p_board_id"), kept);
    EXPECT_EQ(body.at("p_elements")[0].at("data").at("src"), img->src);
    const auto row = a.tenant.sql("select sync_version from boards where id = $1", Json::array({kept}));
    EXPECT_EQ(after.board.sync_version, row[0].at("sync_version"));
    EXPECT_TRUE(after.board.synced);
    EXPECT_EQ(a.entry(b->id).sync_version, after.board.sync_version);
    // Nothing left to do: the next push is a no-op, not a conflict.
    const Json next = a.push(b->id);
    EXPECT_EQ(next.at("conflicts"), Json::array());
    EXPECT_EQ(next.at("errors"), Json::array());
}

TEST(UploadRecovery, AVersionConflictWithUnreadableDetailsIsStillKeptAsACopy) {
    Device a;
    auto area = a.area();
    const std::string id = a.pushed_board({note("n1", "one", 0)});
    model::BoardData doc;
    doc = a.file(id);
    doc.elements[0] = note("n1", "local", 0);
    ASSERT_TRUE(storage::save_board(area, doc).ok());
    // expected=x holds no number, so no remote version can be taken from the refusal; the conflict
    // then carries -1 in its place.
    a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/save_board"}},
                       refusal("sync_version_conflict", "expected=x"));
    const Json reply = a.push(id);
    ASSERT_EQ(reply.at("conflicts").size(), 1u) << reply.dump();
    EXPECT_EQ(reply.at("conflicts")[0].at("remoteVersion"), -1);
    EXPECT_EQ(reply.at("errors"), Json::array());
    const std::string copy = reply.at("conflicts")[0].at("conflictCopyId");
    EXPECT_EQ(content_of(a.file(copy), a.file(copy).elements.at(0).id()), "local");
    EXPECT_EQ(content_of(a.file(id), "n1"), "one"); // the cloud's version
}
