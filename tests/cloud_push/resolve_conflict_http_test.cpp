// resolve_conflict through the dispatcher, signed in through this case's keyring, against the
// stand-in over real HTTP, after a real upload conflict made the board's conflict copy.
#include "cloud/push/encoding.h"
#include "cloud/sync/sync_guard.h"
#include "cloud_push/device.h"
#include "cloud_push/image_element.h"
#include "cloud_upload/png.h"
#include "storage/board_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

using namespace tobrel;
using namespace tobrel::testing;
using model::Element;

namespace {

std::string resolve_args(const std::string& board, const std::string& strategy,
                         const std::string& copy = "") {
    // An empty copy id leaves the key out instead of sending an empty string; the keep_both call
    // without a copy depends on that.
    Json args = {{"boardId", board}, {"strategy", strategy}};
    if (!copy.empty())
        args["conflictCopyId"] = copy;
    return args.dump();
}

// Gives the note texts in element order and passes over other kinds, so added images do not
// disturb a comparison.
std::vector<std::string> notes_of(const model::BoardData& doc) {
    std::vector<std::string> out;
    for (const auto& e : doc.elements)
        if (const auto* n = e.as<Element::Note>())
            out.push_back(n->content);
    return out;
}

// Reads the whole file, so a before-and-after comparison notices a change in any field. A file
// that cannot be opened gives an empty string.
std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream f(p);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs keep_local with the save of its resolution held in the stand-in, does `meanwhile` while it
// waits there, then lets the save go on and returns the command's reply.
Json keep_local_while_its_save_is_held(Device& a, const Conflicted& c,
                                       const std::function<void()>& meanwhile) {
    // The hold has to be in place before the thread starts, or the save could pass before anything
    // waits for it.
    a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/save_board_atomic"}}, {{"type", "hold"}});
    Json reply;
    // The command returns only after its save is answered, so it needs its own thread while this
    // one makes the change and releases the hold.
    std::thread t([&] {
        reply = Json::parse(ok_body(*a.d, "resolve_conflict", resolve_args(c.board, "keep_local", c.copy)));
    });
    if (a.tenant.wait_for_holds(1)) {
        meanwhile();
        a.tenant.release(a.tenant.holds().at(0).at("id"));
    } else {
        ADD_FAILURE() << "the resolution's save never reached the stand-in";
    }
    // Joined on both paths: destroying a joinable thread would end the process, and the reply may
    // be read only once the thread has finished writing it.
    t.join();
    return reply;
}

} // namespace

TEST(ResolveConflict, KeepLocalPushesTheCopysWorkOverTheCloudAndRetiresTheCopy) {
    Device a;
    const Conflicted c = make_conflict(a);
    // The remote notes are in the board's file at this point, so the local notes found there later
    // must have come from the copy.
    ASSERT_EQ(notes_of(a.file(c.board)), (std::vector<std::string>{"one", "remote two"}));

    const Json reply =
        Json::parse(ok_body(*a.d, "resolve_conflict", resolve_args(c.board, "keep_local", c.copy)));
    EXPECT_EQ(reply.at("success"), true) << reply.dump();
    EXPECT_EQ(reply.at("itemsSynced"), 1) << reply.dump();
    EXPECT_EQ(reply.at("conflicts"), Json::array());
    const auto doc = a.file(c.board);
    EXPECT_EQ(notes_of(doc), (std::vector<std::string>{"local one", "two"}));
    EXPECT_TRUE(doc.board.synced);
    EXPECT_EQ(doc.board.name, "B");
    EXPECT_EQ(doc.board.sync_version, 3);
    EXPECT_TRUE(a.entry(c.board).synced);
    // The copy has to leave both the list and the disk; the next two checks look at one each.
    const auto list = *storage::load_board_list(a.area());
    ASSERT_EQ(list.boards.size(), 1u);
    EXPECT_FALSE(storage::read_board_file(c.copy).ok());
    EXPECT_EQ(cloud_notes(a, c.board), Json::parse(R"(["local one","two"])"));

    // Device B pulls: the board with the local content, and no copy anywhere.
    const Json b = pull_on_other_device(a, a.tmp / "b");
    ASSERT_FALSE(b.is_null());
    // The array has exactly one board, so a conflict copy that had reached the cloud would show up
    // here as a second entry.
    EXPECT_EQ(b, Json::parse(R"([{"id":")" + c.board + R"(","name":"B","notes":["local one","two"]}])"));
}

TEST(ResolveConflict, KeepLocalLeavesACopyEditedDuringTheResolution) {
    Device a;
    const Conflicted c = make_conflict(a);
    // The user edits the copy while the resolution's save waits.
    const Json reply = keep_local_while_its_save_is_held(a, c, [&] {
        // Takes the copy's second note, "two", and saves it back under the same id with new text,
        // so the patch replaces the note and adds none.
        model::BoardData copy = a.file(c.copy);
        auto n = *copy.elements[1].as<Element::Note>();
        n.content = "copy edited";
        EXPECT_TRUE(storage::save_elements_patch(a.area(), copy.board, {n}, {}, std::nullopt).ok());
    });
    EXPECT_EQ(reply.at("itemsSynced"), 1) << reply.dump();
    // The held save already carried "two", so the cloud gets the text from before the edit. "copy
    // edited" then exists only in the copy, which is why the copy must outlive a successful
    // resolution.
    EXPECT_EQ(cloud_notes(a, c.board), Json::parse(R"(["local one","two"])"));
    EXPECT_EQ(notes_of(a.file(c.copy)), (std::vector<std::string>{"local one", "copy edited"}));
    EXPECT_EQ(storage::load_board_list(a.area())->boards.size(), 2u);
}

TEST(ResolveConflict, KeepLocalMeetingAnotherSaveKeepsTheCopy) {
    Device a;
    const Conflicted c = make_conflict(a);
    // The other save changes n2 in the cloud while the resolution's save is held, so once released
    // that save meets a board that has moved on.
    const Json reply =
        keep_local_while_its_save_is_held(a, c, [&] { save_elsewhere(a, c.board, "n2", "remote three"); });
    ASSERT_EQ(reply.at("conflicts").size(), 1u) << reply.dump();
    // The new conflict names the copy that already exists. Together with the two listed boards
    // below, this shows that no second copy was made.
    EXPECT_EQ(reply.at("conflicts")[0].at("conflictCopyId"), c.copy);
    // The board's file follows the newest cloud state, "remote three", which leaves the copy as
    // the place where the local notes are kept.
    EXPECT_EQ(notes_of(a.file(c.board)), (std::vector<std::string>{"one", "remote three"}));
    EXPECT_EQ(notes_of(a.file(c.copy)), (std::vector<std::string>{"local one", "two"}));
    EXPECT_EQ(storage::load_board_list(a.area())->boards.size(), 2u);
}

TEST(ResolveConflict, KeepRemoteKeepBothAndTheRefusals) {
    Device a;
    const Conflicted c = make_conflict(a);
    auto area = a.area();
    const auto boards_json = area.root / "boards.json";

    // The strategy is checked only once the board's guard is taken.
    {
        // With the guard held, a wrong strategy gets the guard's message and not the strategy's,
        // which proves the order of the two checks. The guard is given back at the end of this
        // block; the calls below need it free.
        auto held = cloud::sync::try_begin_board_sync(c.board);
        ASSERT_TRUE(held);
        EXPECT_EQ(error_text(*a.d, "resolve_conflict", resolve_args(c.board, "Keep_both", c.copy)),
                  "Board '" + c.board + "' is already being synced or global sync is in progress");
    }
    // Strategies are matched by exact case, and the message repeats the text as it was given, even
    // when that is empty.
    for (const char* wrong : {"Keep_both", "KEEP_LOCAL", ""})
        EXPECT_EQ(error_text(*a.d, "resolve_conflict", resolve_args(c.board, wrong, c.copy)),
                  std::string("Invalid resolution strategy: ") + wrong);

    // keep_both without a copy, or with a missing one, changes nothing.
    const std::string list_before = bytes_of(boards_json);
    // The list and the board's file are both kept as bytes, because a refused keep_both must leave
    // the two untouched.
    const std::string file_before = bytes_of(*storage::board_file_path(*area.boards_dir(), c.board));
    EXPECT_EQ(error_text(*a.d, "resolve_conflict", resolve_args(c.board, "keep_both")),
              "Cannot keep both versions: this conflict names no conflict copy, so the copy holding your "
              "local version "
              "cannot be verified. No board was changed -- sync again to detect the conflict afresh.");
    EXPECT_EQ(error_text(*a.d, "resolve_conflict", resolve_args(c.board, "keep_both", "gone")),
              "Conflict copy 'gone' not found. The copy may have been deleted.");
    EXPECT_EQ(bytes_of(boards_json), list_before);
    EXPECT_EQ(bytes_of(*storage::board_file_path(*area.boards_dir(), c.board)), file_before);

    // keep_both with the copy: both listed, the board synced and its baseline dropped.
    {
        auto doc = a.file(c.board);
        // Set to false on disk first, so the true found afterwards can only come from the
        // resolution.
        doc.board.synced = false;
        ASSERT_TRUE(storage::write_board_file(*area.boards_dir(), doc).ok());
    }
    const Json both =
        Json::parse(ok_body(*a.d, "resolve_conflict", resolve_args(c.board, "keep_both", c.copy)));
    EXPECT_EQ(both.at("itemsSynced"), 1) << both.dump();
    EXPECT_TRUE(a.file(c.board).board.synced);
    EXPECT_TRUE(a.entry(c.board).synced);
    // The list entry and the file must carry the same time after the resolution.
    EXPECT_EQ(a.entry(c.board).updated_at, a.file(c.board).board.updated_at);
    EXPECT_EQ(storage::load_board_list(area)->cloud_metadata_baselines.count(c.board), 0u);
    EXPECT_EQ(storage::load_board_list(area)->boards.size(), 2u);
    EXPECT_EQ(notes_of(a.file(c.copy)), (std::vector<std::string>{"local one", "two"}));

    // keep_remote fetches by the board's cloud id: here another cloud board's, unlike its own id.
    const std::string other = a.pushed_board({note("o1", "other cloud", 0)}, "Other");
    {
        auto doc = a.file(c.board);
        doc.board.cloud_id = other;
        // This local note is there to be lost: keep_remote replaces the elements with the cloud's,
        // and "edited after" must be gone.
        doc.elements = {note("n1", "edited after", 0)};
        doc.board.synced = false;
        ASSERT_TRUE(storage::write_board_file(*area.boards_dir(), doc).ok());
    }
    const Json remote = Json::parse(ok_body(*a.d, "resolve_conflict", resolve_args(c.board, "keep_remote")));
    EXPECT_EQ(remote.at("itemsSynced"), 1) << remote.dump();
    const auto doc = a.file(c.board);
    EXPECT_EQ(notes_of(doc), (std::vector<std::string>{"other cloud"}));
    // Only the content comes from the other cloud board. The local id stays, so the file remains
    // the same board, still linked to that cloud id.
    EXPECT_EQ(doc.board.id, c.board);
    EXPECT_EQ(doc.board.cloud_id, other);
    EXPECT_TRUE(doc.board.synced);
    EXPECT_TRUE(a.entry(c.board).synced);
    EXPECT_TRUE(storage::read_board_file(c.copy).ok()); // the copy stays

    // A board the cloud does not hold is refused, and nothing is written.
    auto lonely = storage::create_board(area, "Lonely", std::nullopt);
    const std::string lonely_before = bytes_of(*storage::board_file_path(*area.boards_dir(), lonely->id));
    EXPECT_EQ(error_text(*a.d, "resolve_conflict", resolve_args(lonely->id, "keep_remote")),
              "Remote board not found: " + lonely->id);
    EXPECT_EQ(bytes_of(*storage::board_file_path(*area.boards_dir(), lonely->id)), lonely_before);
    // After a failing resolution the guard is free again.
    EXPECT_TRUE(cloud::sync::try_begin_board_sync(lonely->id).has_value());
}

TEST(ResolveConflict, KeepLocalWithAFailingImageUploadIsWithheld) {
    Device a;
    auto area = a.area();
    const Conflicted c = make_conflict(a);
    const auto images = area.root / "images";
    std::filesystem::create_directories(images);
    // Real image files must exist under these names, so that the uploads fail through the refused
    // PUT and not for want of a file.
    for (const char* name : {"a.png", "b.png", "c.png"})
        std::ofstream(images / name) << png_bytes(4, 4);
    {
        // The images go into the copy and not the board, since the copy's content is what
        // keep_local pushes.
        auto copy = a.file(c.copy);
        copy.elements.push_back(image("i1", "a.png"));
        copy.elements.push_back(image("i2", "b.png"));
        copy.elements.push_back(image("i3", "c.png"));
        ASSERT_TRUE(storage::write_board_file(*area.boards_dir(), copy).ok());
    }
    a.tenant.settings({{"presignMode", "single"}});
    // The refusal meets one upload: the message below counts 1 of 3, and the second resolution
    // passes without the fault being removed.
    a.tenant.add_fault({{"method", "PUT"}, {"host", "objects"}},
                       {{"type", "reply"}, {"status", 403}, {"body", ""}});
    a.tenant.clear_requests();
    const Json reply =
        Json::parse(ok_body(*a.d, "resolve_conflict", resolve_args(c.board, "keep_local", c.copy)));
    EXPECT_EQ(reply.at("success"), false) << reply.dump();
    EXPECT_EQ(reply.at("itemsSynced"), 0);
    ASSERT_EQ(reply.at("errors").size(), 1u) << reply.dump();
    EXPECT_EQ(reply.at("errors")[0].at("itemType"), "image_upload");
    EXPECT_EQ(reply.at("errors")[0].at("message"), "1 of 3 image uploads failed; the local board was not "
                                                   "pushed, to keep bare filenames out of the cloud");
    EXPECT_TRUE(a.logged("/rest/v1/rpc/save_board").empty());
    // The board stays unsynced and the copy stays on disk, so the same command can be repeated
    // with the same arguments.
    EXPECT_FALSE(a.entry(c.board).synced);
    EXPECT_TRUE(storage::read_board_file(c.copy).ok());
    EXPECT_EQ(cloud_notes(a, c.board), Json::parse(R"(["one","remote two"])"));

    // Once the store takes the image, the next resolution pushes the local work.
    const Json next =
        Json::parse(ok_body(*a.d, "resolve_conflict", resolve_args(c.board, "keep_local", c.copy)));
    EXPECT_EQ(next.at("itemsSynced"), 1) << next.dump();
    EXPECT_EQ(cloud_notes(a, c.board), Json::parse(R"(["local one","two"])"));
    // The copy goes only now, after a push that took its notes to the cloud.
    EXPECT_FALSE(storage::read_board_file(c.copy).ok());
}
