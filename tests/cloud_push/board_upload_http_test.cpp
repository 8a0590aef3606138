// The push of one board through sync_to_cloud, by name through the dispatcher, signed in through
// this case's keyring, against the stand-in over real HTTP; the second device is a forked process
// with a data directory of its own that pulls what the first pushed.
#include "app/command_dispatcher.h"
#include "cloud/auth/desktop_store.h"
#include "cloud/pull/pull.h"
#include "cloud/push/encoding.h"
#include "cloud/push/upload_conflict.h"
#include "cloud/sync/sync_guard.h"
#include "cloud/token_refresh/token_refresh.h"
#include "cloud_push/device.h"
#include "cloud_upload/png.h"
#include "core/time_text.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/board_store.h"
#include "storage/data_area.h"
#include "storage/reparent.h"
#include "storage/store.h"
#include "support/commands.h"
#include "support/devbackend.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tobrel;
using namespace tobrel::testing;
using Json = nlohmann::json;
namespace fs = std::filesystem;
using model::Element;

namespace {

// A board with one element of every kind; its image lives in this board's cloud storage already.
std::vector<Element> every_kind(const std::string& storage_path) {
    model::ImageElement img;
    img.id = "img";
    img.src = storage_path;
    img.original_width = 2;
    img.original_height = 2;
    img.crop = model::CropRect{0, 0, 1, 1};
    model::TodoElement todo;
    todo.id = "todo";
    // One item leaves its last field empty and the other sets it, so both forms of the optional
    // value make the round trip.
    todo.items = {{"a", "buy", false, std::nullopt}, {"b", "sell", true, 2}};
    todo.z_index = 2;
    model::SwatchElement swatch;
    swatch.id = "sw";
    swatch.color = "#112233";
    swatch.z_index = 3;
    model::ColumnElement column;
    column.id = "col";
    column.title = "C";
    // References point into the same list: the column holds the image by id, and the connector's
    // first end attaches to the note by id. Renaming an element here means changing its references
    // too.
    column.children = {"img"};
    column.padding = 8;
    column.title_font_size = 14;
    column.z_index = 4;
    model::LinkElement link;
    link.id = "link";
    link.link_type = "url";
    link.label = "L";
    link.url = "https://example.test/";
    link.z_index = 5;
    model::ConnectorElement conn;
    conn.id = "conn";
    conn.start_endpoint.value = model::AttachedEndpoint{"note", "top-center"};
    // One end is attached and the other is a free point, so both alternatives of the endpoint
    // variant are written and read back.
    conn.end_endpoint.value = model::FreeEndpoint{10, 20};
    conn.control_point = model::ControlPoint{1, 2};
    conn.line_color = "#000";
    conn.z_index = 6;
    std::vector<Element> out{img, note("note", "hello", 1), todo, swatch, column, link, conn};
    // An absent lock travels as the column's false and comes back so: the file says false here.
    for (auto& e : out)
        std::visit([](auto& k) { k.width = k.height = 40, k.locked = false; }, e.kind);
    return out;
}

} // namespace

// Three boards with the same seven elements, and a folder without any, go up from this process.
// What each must look like is taken from its file after the push; a child process then pulls,
// writes its own view of the same boards to a file, and the parent compares the two.
TEST(BoardUpload, PushedBoardsOfEveryKindPullOnAnotherDeviceWithEqualContent) {
    Device a;
    auto area = a.area();
    auto folder = storage::create_board(area, "Folder", std::nullopt);
    ASSERT_TRUE(folder.ok()) << folder.error();
    std::vector<std::string> ids{folder->id};
    std::map<std::string, Json> expected;
    for (int i = 0; i < 3; ++i) {
        auto b = storage::create_board(area, "Board " + std::to_string(i), std::nullopt);
        ASSERT_TRUE(b.ok()) << b.error();
        const std::string path = a.user.id + "/" + b->id + "/pic.png";
        // The object is stored before the board file names it, under a path made of the user id
        // and the board id, which is why each board needs a path and an object of its own.
        a.tenant.put_object(path, png_bytes(2, 2), "image/png");
        model::BoardData doc = a.file(b->id);
        doc.elements = every_kind(path);
        doc.viewport = model::ViewportState{1.25, 3, 4};
        auto saved = storage::save_board(area, doc);
        ASSERT_TRUE(saved.ok()) << saved.error();
        ids.push_back(b->id);
    }
    // The folder is ids[0], so ids[2] is "Board 1", the second of the three. Filing it comes
    // before the pushes, and the folder, first in ids, is pushed ahead of the board that refers to
    // it.
    ASSERT_TRUE(storage::update_board_parent(ids[2], folder->id).ok());
    for (const auto& id : ids) {
        const auto reply = a.push(id);
        EXPECT_EQ(reply.at("success"), true) << reply.dump();
        EXPECT_EQ(reply.at("itemsSynced"), 1) << reply.dump();
        // Read again after the push, because the push updates the synced state in both the board
        // file and the list entry. Taking the expected value earlier would compare the other
        // device with a state that came before the write-back.
        const auto doc = a.file(id);
        EXPECT_TRUE(doc.board.synced) << id;
        EXPECT_TRUE(a.entry(id).synced) << id;
        // The value is written as text and parsed again so that both devices' boards are compared
        // as JSON structures, whatever order their object keys were written in.
        std::string text;
        json::Writer w(text);
        w.value(cloud::push::board_data_to_value(doc));
        expected[id] = Json::parse(text);
    }
    EXPECT_EQ(a.entry(ids[2]).parent_id, folder->id);

    // Device B: its own data directory in its own process, pulling with the account's token.
    const std::string token = a.user.access_token;
    const std::string user = a.user.id;
    const auto b_dir = a.tmp / "b";
    // A separate process is needed because the data folder and the current user are settings of
    // the process. The child changes its own copies, and the parent's stay on device A.
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it runs neither the test framework's shutdown nor the
    // destructor of the Device it inherited. Its code names the step that stopped it: 2 for
    // setting the user, 3 for the pull, 4 for a board that could not be read.
    if (pid == 0) {
        storage::set_app_data_dir(b_dir);
        if (!storage::set_current_user(user).ok())
            ::_exit(2);
        NullEvents events;
        // The token comes from the callback, a copy taken before the fork, so the child's pull
        // does not depend on a sign-in of its own.
        auto pulled = cloud::pull::run_cloud_pull(events, [&]() -> Result<std::string> { return token; });
        if (!pulled || !pulled->errors.empty())
            ::_exit(3);
        Json got;
        for (const auto& [id, _] : expected) {
            auto doc = storage::read_board_file(id);
            if (!doc)
                ::_exit(4);
            std::string text;
            json::Writer w(text);
            w.value(cloud::push::board_data_to_value(*doc));
            got[id] = Json::parse(text);
        }
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file. That has to happen here, since _exit would not flush a stream that was still
        // open.
        std::ofstream(b_dir / "pulled.json") << got.dump();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked before the file is opened, as the child writes it only on success. The message
    // prints the raw wait status: on Linux exit code 3 shows as 768, because the code sits in the
    // second byte.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "device B status " << status;
    std::ifstream in(b_dir / "pulled.json");
    const Json got = Json::parse(in);
    for (const auto& [id, value] : expected) {
        // The pull stamps a creation time of its own; the rest is what A pushed.
        Json want = value, have = got.at(id);
        want["board"].erase("createdAt");
        have["board"].erase("createdAt");
        EXPECT_EQ(have, want) << id;
    }
}

TEST(BoardUpload, OneEditOnALargeBoardGoesUpAsADeltaOfOneRow) {
    Device a;
    auto area = a.area();
    auto b = storage::create_board(area, "Big", std::nullopt);
    ASSERT_TRUE(b.ok());
    model::BoardData doc = a.file(b->id);
    for (int i = 0; i < 10000; ++i)
        doc.elements.push_back(note("n" + std::to_string(i), "x", i));
    // The first save and push put the whole board in the cloud, which gives the later edit a base
    // to be a delta against.
    ASSERT_TRUE(storage::save_board(area, doc).ok());
    ASSERT_EQ(a.push(b->id).at("itemsSynced"), 1);

    // Without this the log would still hold the first upload, and the check that no whole save was
    // sent would see it.
    a.tenant.clear_requests();
    doc = a.file(b->id);
    auto edited = note("n42", "edited", 42);
    // One note is changed and another removed in a single patch. The request must therefore carry
    // n42 as its one changed element and n7 as its one removed id, with the other 9,998 notes left
    // out.
    ASSERT_TRUE(storage::save_elements_patch(area, doc.board, {edited}, {"n7"}, std::nullopt).ok());
    const auto reply = a.push(b->id);
    EXPECT_EQ(reply.at("itemsSynced"), 1) << reply.dump();
    auto delta = a.logged("/rest/v1/rpc/save_board_delta");
    ASSERT_EQ(delta.size(), 1u);
    const Json body = Json::parse(delta[0].at("body").get<std::string>());
    ASSERT_EQ(body.at("p_changed_elements").size(), 1u);
    EXPECT_EQ(body.at("p_changed_elements")[0].at("id"), "n42");
    EXPECT_EQ(body.at("p_removed_element_ids"), Json::array({"n7"}));
    EXPECT_TRUE(a.logged("/rest/v1/rpc/save_board_atomic").empty());

    const auto rows =
        a.tenant.sql("select id, data->>'content' as content from elements where board_id = $1 and "
                     "deleted_at is null order by z_index",
                     Json::array({b->id}));
    const auto after = a.file(b->id);
    // Ten thousand notes less n7 leave 9,999 on both sides. Removed rows are filtered out by
    // deleted_at, and sorting by z_index puts the rest in the file's order, so they can be
    // compared by position.
    ASSERT_EQ(rows.size(), after.elements.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // ASSERT rather than EXPECT, so that a shift by one row stops at the first mismatch
        // instead of reporting thousands.
        ASSERT_EQ(rows[i].at("id"), after.elements[i].id());
        ASSERT_EQ(rows[i].at("content"), after.elements[i].as<Element::Note>()->content);
    }
    EXPECT_TRUE(after.board.synced);
}

TEST(BoardUpload, AnEditSavedWhileTheSaveIsHeldStaysAndGoesUpNext) {
    Device a;
    auto area = a.area();
    auto b = storage::create_board(area, "B", std::nullopt);
    model::BoardData doc = a.file(b->id);
    doc.elements = {note("n1", "one", 0), note("n2", "two", 1)};
    ASSERT_TRUE(storage::save_board(area, doc).ok());
    ASSERT_EQ(a.push(b->id).at("itemsSynced"), 1);
    doc = a.file(b->id);
    ASSERT_TRUE(
        storage::save_elements_patch(area, doc.board, {note("n1", "first edit", 0)}, {}, std::nullopt).ok());

    a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/save_board_delta"}}, {{"type", "hold"}});
    Json held;
    std::thread t([&] { held = a.push(b->id); });
    // Once the hold is reached, the request with the first edit has already been built. An edit
    // saved from here on cannot be part of it.
    ASSERT_TRUE(a.tenant.wait_for_holds(1));
    doc = a.file(b->id);
    ASSERT_TRUE(
        storage::save_elements_patch(area, doc.board, {note("n2", "made meanwhile", 1)}, {}, std::nullopt)
            .ok());
    a.tenant.release(a.tenant.holds().at(0).at("id"));
    t.join();
    // The reply is written by the thread, so it may be read only after the join.
    EXPECT_EQ(held.at("itemsSynced"), 1) << held.dump();
    auto after = a.file(b->id);
    // The held save succeeded for what it carried, yet both the file and the list entry stay
    // unsynced, because n2 changed in the meantime. Marking them synced here would leave that edit
    // without an upload.
    EXPECT_FALSE(after.board.synced);
    EXPECT_FALSE(a.entry(b->id).synced);
    EXPECT_EQ(after.elements[1].as<Element::Note>()->content, "made meanwhile");
    // The new version is taken even though the board stays unsynced: the first push made it 1 and
    // the held one 2. With the old base of 1, the next push would look like a conflict with this
    // device's own save.
    EXPECT_EQ(after.board.sync_version, 2);

    const auto next = a.push(b->id);
    EXPECT_EQ(next.at("itemsSynced"), 1) << next.dump();
    EXPECT_TRUE(a.file(b->id).board.synced);
    const auto rows =
        a.tenant.sql("select data->>'content' as c from elements where board_id = $1 and deleted_at is null "
                     "order by z_index",
                     Json::array({b->id}));
    // The first text arrived with the held save and the second with the push after it, so neither
    // edit replaced the other.
    EXPECT_EQ(rows, Json::parse(R"([{"c":"first edit"},{"c":"made meanwhile"}])"));
    EXPECT_EQ(next.at("conflicts"), Json::array());
}

TEST(BoardUpload, ACutDuringTheSaveLeavesTheFileAndTheNextPushMakesNoCopy) {
    // Both kinds of cut must look alike to the device: an unsuccessful reply with a single
    // NETWORK_TIMEOUT and a file that has not changed by a byte. The outcome after the following
    // push must be the same too.
    for (const char* cut : {"drop", "dropAfterCommit"}) {
        Device a;
        auto area = a.area();
        auto b = storage::create_board(area, "B", std::nullopt);
        model::BoardData doc = a.file(b->id);
        doc.elements = {note("n1", "one", 0)};
        ASSERT_TRUE(storage::save_board(area, doc).ok());
        ASSERT_EQ(a.push(b->id).at("itemsSynced"), 1);
        doc = a.file(b->id);
        // The lambda edits a copy and is called on the spot, so doc keeps the state that was read.
        // A whole save is used here rather than a patch, which is why the fault below is set on
        // the atomic procedure.
        ASSERT_TRUE(storage::save_board(area,
                                        [&] {
                                            auto d = doc;
                                            d.elements[0] = note("n1", "two", 0);
                                            return d;
                                        }())
                        .ok());
        const auto path = *storage::board_file_path(*area.boards_dir(), b->id);
        auto bytes = [&] {
            std::ifstream f(path);
            return std::string(std::istreambuf_iterator<char>(f), {});
        };
        // Taken after the local edit, so it holds the unsynced "two". Comparing bytes also catches
        // a rewrite that changed just a flag or a version.
        const std::string before = bytes();

        a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/save_board_atomic"}}, {{"type", cut}});
        const auto failed = a.push(b->id);
        EXPECT_EQ(failed.at("success"), false) << cut;
        ASSERT_EQ(failed.at("errors").size(), 1u) << cut;
        EXPECT_EQ(failed.at("errors")[0].at("code"), "NETWORK_TIMEOUT") << cut;
        EXPECT_EQ(bytes(), before) << cut;

        // The fault was used up by the push before, so this one gets through without the test
        // having to remove it.
        const auto next = a.push(b->id);
        EXPECT_EQ(next.at("success"), true) << cut << next.dump();
        EXPECT_EQ(next.at("conflicts"), Json::array()) << cut;
        const auto after = a.file(b->id);
        EXPECT_TRUE(after.board.synced) << cut;
        // Compared with the row itself and not with a fixed number, since the cloud may have
        // counted the cut save in one case and not in the other. What matters is that both sides
        // agree.
        EXPECT_EQ(after.board.sync_version,
                  a.tenant.sql("select sync_version from boards where id = $1", Json::array({b->id}))[0].at(
                      "sync_version"))
            << cut;
        EXPECT_EQ(a.tenant.sql(
                      "select data->>'content' as c from elements where board_id = $1 and deleted_at is null",
                      Json::array({b->id})),
                  Json::parse(R"([{"c":"two"}])"))
            << cut;
        EXPECT_EQ(storage::load_board_list(area)->boards.size(), 1u) << cut; // no conflict copy listed
    }
}

TEST(BoardUpload, OneSingleBoardPushAtATimeAndNeverBesideAWholeSync) {
    Device a;
    auto b = storage::create_board(a.area(), "B", std::nullopt);
    // Holding a read of the boards table keeps the first push unfinished, with its guard taken,
    // for as long as the two refusals below are checked.
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}}, {{"type", "hold"}});
    Json first;
    std::thread t([&] { first = a.push(b->id); });
    ASSERT_TRUE(a.tenant.wait_for_holds(1));
    // The same board is refused while its push is under way, and so is a whole sync. Both calls
    // return on this thread while the first is still held, so they are turned away and not queued.
    EXPECT_EQ(error_text(*a.d, "sync_to_cloud", R"({"boardId":")" + b->id + "\"}"),
              "Board '" + b->id + "' is already being synced or global sync is in progress");
    EXPECT_EQ(error_text(*a.d, "sync_from_cloud", "{}"),
              "Sync already in progress or individual boards are being synced");
    a.tenant.release(a.tenant.holds().at(0).at("id"));
    t.join();
    EXPECT_EQ(first.at("itemsSynced"), 1) << first.dump();
    // Asked after the first push has ended, so the answer comes from the check of the id and not
    // from a guard still in use.
    EXPECT_EQ(error_text(*a.d, "sync_to_cloud", R"({"boardId":""})"), "board ID cannot be empty");

    // The board's guard and the whole-sync flag raced a thousand times: never both held.
    int both = 0;
    for (int i = 0; i < 1000; ++i) {
        std::atomic<bool> go{false};
        // The holders live outside the threads so that a guard once taken is kept until the end of
        // the round. If it were released with its thread, the other side could then succeed
        // rightly and be counted as an overlap. Leaving the round frees both for the next one.
        std::unique_ptr<std::optional<cloud::sync::BoardSyncGuard>> board;
        std::unique_ptr<std::optional<cloud::sync::WholeSyncGuard>> whole;
        std::thread x([&] {
            while (!go) {
            }
            board = std::make_unique<std::optional<cloud::sync::BoardSyncGuard>>(
                cloud::sync::try_begin_board_sync("b"));
        });
        std::thread y([&] {
            while (!go) {
            }
            whole = std::make_unique<std::optional<cloud::sync::WholeSyncGuard>>(
                cloud::sync::try_begin_whole_sync());
        });
        // Both threads spin on this flag, so their attempts start as close together as possible;
        // thread start-up alone would tend to put one well ahead of the other.
        go = true;
        x.join();
        y.join();
        // Adds one when both attempts succeeded. A round in which just one side, or neither, got
        // its guard adds nothing, so this tests exclusion and not progress.
        both += board->has_value() && whole->has_value();
    }
    EXPECT_EQ(both, 0);
}

TEST(BoardUpload, ASaveRefusedForANewerCloudVersionKeepsTheLocalWorkAsAListedCopy) {
    struct Case {
        const char* name;
        const char* remote_note; // the note the other device edited
        const char* remote_text;
        bool copy; // false: the cloud holds the local content already
        bool fetch_fails;
    };
    // The local edit is the same in every case: n1 becomes "local one". The third case has the
    // other device write that very text, so nothing would be lost and no copy is due. In the
    // fourth the cloud's content cannot be fetched after the refusal.
    const Case cases[] = {
        {"different notes", "n2", "remote two", true, false},
        {"the same note", "n1", "remote one", true, false},
        {"the same content", "n1", "local one", false, false},
        {"fetch fails", "n2", "remote two", false, true},
    };
    for (const Case& c : cases) {
        Device a;
        auto area = a.area();
        auto b = storage::create_board(area, "B", std::nullopt);
        model::BoardData doc = a.file(b->id);
        doc.elements = {note("n1", "one", 0), note("n2", "two", 1)};
        ASSERT_TRUE(storage::save_board(area, doc).ok());
        ASSERT_EQ(a.push(b->id).at("itemsSynced"), 1) << c.name;
        doc = a.file(b->id);
        doc.elements[0] = note("n1", "local one", 0);
        ASSERT_TRUE(storage::save_board(area, doc).ok());
        // Read back from disk after the save, so the comparison in the failing case includes
        // whatever saving itself put into the file.
        const model::BoardData local = a.file(b->id);

        // The path without a suffix covers the atomic and the delta procedure alike, so the case
        // does not depend on which one the push picks.
        a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/save_board"}}, {{"type", "hold"}});
        Json reply;
        std::thread t([&] { reply = a.push(b->id); });
        ASSERT_TRUE(a.tenant.wait_for_holds(1)) << c.name;
        // The other device saves while this push is held, taking the cloud from version 1 to 2.
        // The held request was built on version 1 and is refused on release. Saving earlier would
        // let the push find the cloud ahead before it sent anything.
        save_elsewhere(a, b->id, c.remote_note, c.remote_text);
        // Added once the push has reached its save, so earlier reads of the elements are left
        // alone and the fetch that follows the refusal is what gets the 500.
        if (c.fetch_fails)
            a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/elements"}, {"count", 0}},
                               {{"type", "reply"}, {"status", 500}, {"body", "{}"}});
        a.tenant.release(a.tenant.holds().at(0).at("id"));
        t.join();

        const auto list = *storage::load_board_list(area);
        const auto after = a.file(b->id);
        // A refused save counts as nothing synced, even where the board ends up with the cloud's
        // content and no error is reported.
        EXPECT_EQ(reply.at("itemsSynced"), 0) << c.name << reply.dump();
        if (c.fetch_fails) {
            ASSERT_EQ(reply.at("errors").size(), 1u) << c.name << reply.dump();
            EXPECT_EQ(reply.at("errors")[0].at("code"), "SYNC_CONFLICT") << c.name;
            EXPECT_EQ(reply.at("conflicts"), Json::array()) << c.name;
            EXPECT_EQ(list.boards.size(), 1u) << c.name;
            // Without the cloud's content the conflict cannot be settled, so the board must remain
            // exactly as saved, still unsynced, for a later push. No copy is made, since the
            // original still holds the work.
            EXPECT_EQ(cloud::push::board_data_to_value(after), cloud::push::board_data_to_value(local))
                << c.name;
            EXPECT_FALSE(after.board.synced) << c.name;
            EXPECT_FALSE(a.entry(b->id).synced) << c.name;
            continue;
        }
        EXPECT_EQ(reply.at("errors"), Json::array()) << c.name << reply.dump();
        // The board holds the cloud's version, synced at the cloud's version.
        EXPECT_EQ(content_of(after, c.remote_note), c.remote_text) << c.name;
        EXPECT_TRUE(after.board.synced) << c.name;
        EXPECT_EQ(after.board.sync_version, 2) << c.name;
        EXPECT_TRUE(a.entry(b->id).synced) << c.name;
        // The board list keeps its own record of the version and the synced flag, so it must move
        // together with the file.
        EXPECT_EQ(a.entry(b->id).sync_version, 2) << c.name;
        if (!c.copy) {
            EXPECT_EQ(reply.at("conflicts"), Json::array()) << c.name;
            EXPECT_EQ(list.boards.size(), 1u) << c.name;
            continue;
        }
        ASSERT_EQ(reply.at("conflicts").size(), 1u) << c.name << reply.dump();
        const Json& conflict = reply.at("conflicts")[0];
        EXPECT_EQ(conflict.at("boardId"), b->id) << c.name;
        // The conflict gives the versions that met: the other device's save made the cloud 2,
        // while this device was still based on 1. The board itself has moved on to 2 by now.
        EXPECT_EQ(conflict.at("remoteVersion"), 2) << c.name;
        EXPECT_EQ(conflict.at("localVersion"), 1) << c.name;
        const std::string copy_id = conflict.at("conflictCopyId");
        ASSERT_EQ(list.boards.size(), 2u) << c.name;
        ASSERT_NE(storage::find_board(list.boards, copy_id), nullptr) << c.name;
        // The copy holds exactly the local work, under new element ids.
        const auto copy = a.file(copy_id);
        ASSERT_EQ(copy.elements.size(), 2u) << c.name;
        // Both notes are checked, because the copy is the whole local board and not just the
        // edited note: n2 is still "two" even where the other device changed it. The notes are
        // found by position, as their ids are new.
        EXPECT_EQ(copy.elements[0].as<Element::Note>()->content, "local one") << c.name;
        EXPECT_EQ(copy.elements[1].as<Element::Note>()->content, "two") << c.name;
        // A second push has nothing left to do: no second copy.
        const auto again = a.push(b->id);
        // The first push left the board synced with the cloud's content, so meeting it again must
        // not count as a conflict. The list stays at two boards.
        EXPECT_EQ(again.at("conflicts"), Json::array()) << c.name << again.dump();
        EXPECT_EQ(storage::load_board_list(area)->boards.size(), 2u) << c.name;
    }
}

TEST(BoardUpload, ARemoteVersionBeyondThirtyTwoBitsIsSaturated) {
    const std::pair<std::int64_t, std::int32_t> table[] = {{3, 3},
                                                           {2147483647, 2147483647},
                                                           {3000000000, 2147483647},
                                                           {-3000000000, 2147483647},
                                                           {-2147483648, -2147483648}};
    // Values within 32 bits pass unchanged, including the lowest, -2147483648. Those outside
    // become 2147483647 on either side: -3000000000 gives the maximum too, not the minimum.
    for (auto [actual, want] : table)
        EXPECT_EQ(cloud::push::saturated_remote_version(actual), want) << actual;
}

// A push that stopped after it listed the conflict copy and before it replaced the board leaves
// the copy and the unsynced local board; the next push meets the conflict again and reports that
// copy instead of making a second one, whether the save is refused or the cloud is found ahead
// before sending.
TEST(BoardUpload, WorkAlreadyKeptAsACopyIsNotCopiedAgain) {
    for (const bool refused : {true, false}) {
        const char* name = refused ? "save refused" : "cloud ahead before sending";
        Device a;
        auto area = a.area();
        const std::string id = a.pushed_board({note("n1", "one", 0), note("n2", "two", 1)});
        model::BoardData doc = a.file(id);
        doc.elements[0] = note("n1", "local one", 0);
        ASSERT_TRUE(storage::save_board(area, doc).ok());
        // Making the copy directly, without replacing the board, recreates the state of a push
        // that stopped halfway: the copy is listed while the original still holds "local one" and
        // is unsynced.
        auto earlier = cloud::push::create_conflict_copy(area, a.file(id));
        ASSERT_TRUE(earlier.ok()) << earlier.error();

        Json reply;
        // The two routes differ in when the other device saves. During the hold, the push has
        // already sent its request and learns of the newer version from the refusal; before the
        // push, it finds the newer version while still preparing.
        if (refused) {
            a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/save_board"}}, {{"type", "hold"}});
            std::thread t([&] { reply = a.push(id); });
            ASSERT_TRUE(a.tenant.wait_for_holds(1)) << name;
            save_elsewhere(a, id, "n2", "remote two");
            a.tenant.release(a.tenant.holds().at(0).at("id"));
            t.join();
        } else {
            save_elsewhere(a, id, "n2", "remote two");
            reply = a.push(id);
        }
        ASSERT_EQ(reply.at("conflicts").size(), 1u) << name << reply.dump();
        EXPECT_EQ(reply.at("conflicts")[0].at("conflictCopyId"), *earlier->conflictCopyId) << name;
        // After a refused save the board takes the cloud's content, so n1 is back to "one" and n2
        // is "remote two". When the cloud was found ahead before sending, this push leaves the
        // local notes in the board. The earlier copy is the same in both.
        const Json board_notes =
            refused ? Json::array({"one", "remote two"}) : Json::array({"local one", "two"});
        const Json want = Json::array({{{"id", id}, {"name", "B"}, {"notes", board_notes}},
                                       {{"id", *earlier->conflictCopyId},
                                        {"name", "B (Conflict Copy)"},
                                        {"notes", Json::array({"local one", "two"})}}});
        // Comparing the whole list also rules out a second copy under another name or id.
        EXPECT_EQ(board_list_summary(), want) << name;
    }
}

// A backend without the rule that only the save procedures write versions lets another client set
// a board's version to the integer limit, past which no save can step it. The next edit is met as
// a conflict the user can resolve: the edit is kept as a board of its own, which goes up, and the
// board takes the cloud's content; no cycle keeps failing.
TEST(BoardUpload, ABoardAtTheVersionLimitKeepsTheEditAsAConflictCopy) {
    Device a;
    auto area = a.area();
    const std::string id = a.pushed_board({note("n1", "one", 0)});
    a.tenant.sql("update boards set sync_version = 2147483647 where id = $1", Json::array({id}));
    // Pulling first brings the local file to the limit as well, so the later conflict comes from
    // the version having no next step and not from this device being behind.
    const Json pulled = Json::parse(ok_body(*a.d, "sync_from_cloud", "{}"));
    ASSERT_EQ(pulled.at("errors"), Json::array()) << pulled.dump();
    ASSERT_EQ(a.file(id).board.sync_version, 2147483647);

    model::BoardData doc = a.file(id);
    ASSERT_TRUE(
        storage::save_elements_patch(area, doc.board, {note("n2", "typed at the limit", 1)}, {}, std::nullopt)
            .ok());
    // Both sides stand at 2147483647 and the edit would need one more, which a 32-bit integer
    // cannot hold. The push must report this as a conflict with a copy, and with no error.
    const auto reply = a.push(id);
    EXPECT_EQ(reply.at("errors"), Json::array()) << reply.dump();
    ASSERT_EQ(reply.at("conflicts").size(), 1u) << reply.dump();
    const std::string copy = reply.at("conflicts")[0].at("conflictCopyId");
    // The copy's elements have ids of their own.
    std::vector<std::string> kept;
    for (const auto& e : a.file(copy).elements)
        kept.push_back(e.as<Element::Note>()->content);
    // The patch added just n2, yet the copy holds both notes, as it is made from the whole board.
    EXPECT_EQ(kept, (std::vector<std::string>{"one", "typed at the limit"}));

    // The copy starts as a board of its own, free of the version at the limit, so its upload goes
    // through where the original's could not.
    const auto next = a.push(copy);
    EXPECT_EQ(next.at("errors"), Json::array()) << next.dump();
    // The copy is looked up in the cloud by its name, and the join with its elements shows that
    // they went up with it. In z_index order the note typed at the limit comes second.
    const auto rows = a.tenant.sql(
        "select e.data->>'content' as content from elements e join boards b on b.id = e.board_id "
        "where b.name = $1 and e.deleted_at is null order by e.z_index",
        Json::array({a.file(copy).board.name}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("content"), "typed at the limit");
}

// The app killed after the cloud committed a save and before the board file took the new
// version: the next save meets the cloud one version ahead, holding what this device sent. That
// is the device's own save, so the board goes up again on top of it, with the edit made since,
// and no copy of the device's own work appears.
TEST(BoardUpload, AnOwnSaveWhoseWriteBackWasLostIsNoConflict) {
    Device a;
    auto area = a.area();
    const std::string id = a.pushed_board({note("n1", "one", 0)});
    const fs::path file = area.root / "boards" / ("board-" + id + ".json");
    model::BoardData doc = a.file(id);
    ASSERT_TRUE(
        storage::save_elements_patch(area, doc.board, {note("n2", "sent, then killed", 1)}, {}, std::nullopt)
            .ok());
    // Both files are kept, because a push writes the version and the synced flag to each. Putting
    // back one alone would leave a mix that this lost write-back does not produce.
    const std::string file_before = read_file(file), list_before = read_file(area.boards_json());
    ASSERT_EQ(a.push(id).at("itemsSynced"), 1);
    // The write-back lost: the files as they were before the answer came, read afresh at restart.
    write_file(file, file_before);
    write_file(area.boards_json(), list_before);
    // Restoring the files is not enough within one process: what is remembered about the board and
    // its edits would still reflect the finished push. Both are cleared so that the next read
    // starts from disk, as after a restart.
    storage::forget_board(id);
    storage::clear_board_edit_tracking(id);

    // The file is at version 1 again with n2 unsent, while the cloud is at 2 and already has n2.
    // Adding n3 now gives the push something new on top of work that went up before.
    doc = a.file(id);
    ASSERT_TRUE(storage::save_elements_patch(area, doc.board, {note("n3", "typed after the restart", 2)}, {},
                                             std::nullopt)
                    .ok());
    const auto reply = a.push(id);
    EXPECT_EQ(reply.at("errors"), Json::array()) << reply.dump();
    EXPECT_EQ(reply.at("conflicts"), Json::array()) << reply.dump();
    const auto listed = *storage::load_board_list(area);
    EXPECT_EQ(listed.boards.size(), 1u);
    for (const auto& b : listed.boards)
        EXPECT_EQ(b.name.find("Conflict Copy"), std::string::npos) << b.name;
    const auto rows =
        a.tenant.sql("select id, data->>'content' as content from elements where board_id = $1 and "
                     "deleted_at is null order by z_index",
                     Json::array({id}));
    // Three rows mean that n2, sent a second time, was matched with its existing row and not added
    // again.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].at("content"), "typed after the restart");
    const auto row = a.tenant.sql("select sync_version from boards where id = $1", Json::array({id}));
    // The version is compared with the cloud's row, so the check holds however many steps the
    // recovery took.
    EXPECT_EQ(a.file(id).board.sync_version, row[0].at("sync_version").get<int>());
    EXPECT_TRUE(a.entry(id).synced);
}

// An edit-share recipient's ordinary saves of the owner's filed board (a whole save and a delta)
// carry neither a folder nor a sort key, so the board stays in her folder and at her place.
TEST(BoardUpload, AnEditorsSavesLeaveTheOwnersFolderAndOrder) {
    Device a; // the editor
    auto owner = a.tenant.create_user("board-owner@example.test");
    // The folder and the board belong to the owner, with sort keys "a0" and "a1". These are the
    // values both saves must leave as they are.
    a.tenant.sql("insert into boards (id, user_id, name, sort_key, parent_id) values ('fold', $1, 'Folder', "
                 "'a0', null), ('filed', $1, 'Filed', 'a1', 'fold')",
                 Json::array({owner.id}));
    a.tenant.sql(
        "insert into elements (board_id, id, user_id, element_type, x, y, width, height, rotation, z_index, "
        "data) values ('filed', 'n1', $1, 'note', 0, 0, 100, 50, 0, 0, "
        "'{\"title\":\"T\",\"content\":\"first\"}')",
        Json::array({owner.id}));
    a.tenant.sql("insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) "
                 "values ('filed', $1, $2, 'edit')",
                 Json::array({a.user.id, a.user.email}));
    // The pull brings the shared board into the editor's own data folder, from which the pushes
    // below read it. The share row has to exist first, or there would be nothing for her to pull.
    NullEvents events;
    auto pulled =
        cloud::pull::run_cloud_pull(events, [&]() -> Result<std::string> { return a.user.access_token; });
    ASSERT_TRUE(pulled.ok()) << pulled.error();
    ASSERT_TRUE(pulled->errors.empty()) << cloud::sync::serialize_sync_result(*pulled);
    // The copy holds a sort key of its own, which a save of the owner's board would have sent.
    ASSERT_TRUE(storage::check_stored_sort_key("filed").has_value());

    struct Case {
        const char* name;
        bool delta;
    };
    // The cases share one board and build on each other: the delta starts from what the whole save
    // left. The text names the case, so a save that did not arrive would show the previous case's
    // text.
    for (const Case c : {Case{"whole save", false}, Case{"delta save", true}}) {
        // Cleared in each round, since the log is expected to hold exactly one save per case.
        a.tenant.clear_requests();
        auto area = a.area();
        model::BoardData doc = a.file("filed");
        const std::string text = std::string("editor's ") + c.name;
        if (c.delta) {
            ASSERT_TRUE(
                storage::save_elements_patch(area, doc.board, {note("n1", text, 0)}, {}, std::nullopt).ok());
        } else {
            doc.elements = {note("n1", text, 0)};
            ASSERT_TRUE(storage::save_board(area, doc).ok());
        }
        const Json reply = a.push("filed");
        ASSERT_EQ(reply.at("itemsSynced"), 1) << c.name << ": " << reply.dump();
        const auto saves = a.logged("/rest/v1/rpc/save_board");
        ASSERT_EQ(saves.size(), 1u) << c.name;
        EXPECT_EQ(saves[0].at("path"),
                  c.delta ? "/rest/v1/rpc/save_board_delta" : "/rest/v1/rpc/save_board_atomic")
            << c.name;
        // The key must be absent: contains is true for a null as well, so a request that sent an
        // explicit null for the folder would not pass.
        EXPECT_FALSE(Json::parse(saves[0].at("body").get<std::string>()).contains("p_parent_id")) << c.name;
        // A push may send no PATCH to the boards table at all, and then this loop checks nothing.
        // The row read below is what settles the outcome in either case.
        for (const auto& patch : a.logged("/rest/v1/boards")) {
            if (patch.at("method") == "PATCH") {
                EXPECT_FALSE(Json::parse(patch.at("body").get<std::string>()).contains("sort_key")) << c.name;
            }
        }
        const auto row = a.tenant.sql("select parent_id, sort_key from boards where id = 'filed'");
        EXPECT_EQ(row[0].at("parent_id"), "fold") << c.name;
        EXPECT_EQ(row[0].at("sort_key"), "a1") << c.name;
        EXPECT_EQ(cloud_notes(a, "filed"), Json::array({text})) << c.name;
    }
}

// A board deleted in the cloud while this device edits it: the sync keeps it here as an orphan,
// names it by its name where its upload failed, and keeps it, on request, as a new board that the
// next sync uploads with the edit; nothing of the old id is left behind.
TEST(BoardUpload, ABoardDeletedInTheCloudWhileEditedHereIsKeptAsANewBoard) {
    Device a;
    const std::string id = a.pushed_board({note("n1", "before", 0)}, "Trip");
    // The row is marked and not removed, so the cloud still knows the id as deleted, and the check
    // near the end can see that the mark is still there.
    a.tenant.sql("update boards set deleted_at = now() where id = $1", Json::array({id}));
    auto area = a.area();
    model::BoardData doc = a.file(id);
    doc.elements = {note("n1", "edited while it was deleted elsewhere", 0)};
    // Edited after the deletion and before a sync, so the device holds unsent work on a board it
    // does not yet know is gone.
    ASSERT_TRUE(storage::save_board(area, doc).ok());

    const Json first = Json::parse(ok_body(*a.d, "sync_all", "{}"));
    ASSERT_EQ(first.at("orphanedBoards").size(), 1u) << first.dump();
    EXPECT_EQ(first.at("orphanedBoards").at(0).at("boardName"), "Trip");
    // The loop accepts a reply without errors. If there are some, their messages must not show the
    // raw id, and one for this board must begin with its name: rfind with position 0 matches at
    // the start alone.
    for (const auto& e : first.at("errors")) {
        const std::string message = e.at("message");
        EXPECT_EQ(message.find(id), std::string::npos) << message;
        if (e.at("itemId") == id) {
            EXPECT_EQ(message.rfind("\"Trip\" is no longer in the cloud", 0), 0u) << message;
        }
    }

    const Json kept = Json::parse(ok_body(*a.d, "keep_board_as_new", R"({"boardId":")" + id + "\"}"));
    const std::string fresh = kept.at("id");
    EXPECT_NE(fresh, id);
    EXPECT_EQ(kept.at("name"), "Trip");
    // The new board must come without a cloud link; one carried over would tie it to the deleted
    // row and not let it upload as new.
    EXPECT_FALSE(kept.contains("cloudId")) << kept.dump();
    const auto list = *storage::load_board_list(area);
    EXPECT_EQ(storage::find_board(list.boards, id), nullptr);
    ASSERT_NE(storage::find_board(list.boards, fresh), nullptr);
    EXPECT_FALSE(fs::exists(area.root / "boards" / ("board-" + id + ".json")));
    // The note is found under "n1", so keeping a board as new leaves its element ids alone, unlike
    // a conflict copy, whose elements get new ones.
    EXPECT_EQ(content_of(a.file(fresh), "n1"), "edited while it was deleted elsewhere");

    const Json second = Json::parse(ok_body(*a.d, "sync_all", "{}"));
    EXPECT_EQ(second.at("errors"), Json::array()) << second.dump();
    // The default lets the key be missing or hold an empty list; either means that no orphan is
    // left.
    EXPECT_EQ(second.value("orphanedBoards", Json::array()), Json::array()) << second.dump();
    EXPECT_EQ(cloud_notes(a, fresh), Json::array({"edited while it was deleted elsewhere"}));
    EXPECT_TRUE(a.entry(fresh).synced);
    // The old row stays deleted, untouched by the new board.
    EXPECT_FALSE(a.tenant.sql("select deleted_at from boards where id = $1", Json::array({id}))[0]
                     .at("deleted_at")
                     .is_null());
    // Refused for a board that is gone, and for one without a cloud link.
    EXPECT_EQ(error_text(*a.d, "keep_board_as_new", R"({"boardId":")" + id + "\"}"),
              "Board not found: " + id);
    // This board was created and never pushed, so it exists in the list but has no cloud board to
    // part from. The refusal names it by name, whereas the one above has just the id to go by.
    const std::string local = storage::create_board(area, "Local only", std::nullopt)->id;
    EXPECT_EQ(error_text(*a.d, "keep_board_as_new", R"({"boardId":")" + local + "\"}"),
              "Board 'Local only' is not linked to a cloud board");
}
