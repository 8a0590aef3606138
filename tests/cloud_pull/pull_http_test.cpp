// The cloud pull against the stand-in over real HTTP, into a real data area: the other device is
// played by seeding rows and objects.
#include "cloud/client/listing.h"
#include "cloud/offline_queue/connectivity.h"
#include "cloud/offline_queue/offline_queue.h"
#include "cloud/pull/orphans.h"
#include "cloud/pull/pull.h"
#include "cloud/sync/sync_guard.h"
#include "cloud_client/standin_account.h"
#include "cloud_pull/pull_fixture.h"
#include "cloud_pull/pull_support.h"
#include "storage/board_files.h"
#include "storage/board_list.h"
#include "storage/board_store.h"
#include "storage/data_area.h"
#include "storage/limits.h"
#include "storage/sanitize.h"
#include "storage/store.h"
#include "support/temp_dir.h"
#include "sync_state/sync_state.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <thread>

using namespace tobrel;
using namespace tobrel::testing;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// The explicit length keeps the literal's terminating zero: 8 signature bytes, 12 of text and 1
// zero make 21. A copy that treats the image as a C string would come out shorter and fail the
// comparison.
const std::string PNG("\x89PNG\r\n\x1a\n-image-bytes", 21);

} // namespace

// The two boards here and the 98 of the loop make the 100 that the later counts rest on. The
// boards of the loop sit under "folder", so parents are covered by the same pull.
TEST_F(PullFixture, FreshAreaGetsEveryBoardOnce) {
    board("folder", "Folder", 2);
    board("tmpl", "Template", 1, "is_template = true");
    for (int i = 1; i <= 98; ++i) {
        const std::string id = "b" + std::to_string(i);
        board(id, "Board " + std::to_string(i), 3, "parent_id = 'folder'");
        notes(id, 3);
    }
    // Both the source and the thumbnail of the image element name this one object, whose path is
    // user, board and file name.
    const std::string img = a.user.id + "/b1/pic.png";
    a.tenant.put_object(img, PNG, "image/png");
    element("b1", "img", "image", {{"src", img}, {"thumbnailSrc", img}});
    element("b1", "col", "column", {{"children", {"img"}}, {"title", "C"}});
    element("b1", "todo", "todo", {{"items", {{{"id", "i"}, {"text", "x"}, {"completed", true}}}}});
    element("b1", "sw", "swatch", {{"color", "#fff"}});
    element("b1", "lnk", "link", {{"url", "https://example.test"}});
    element("b1", "con", "connector",
            {{"startEndpoint", {{"kind", "attached"}, {"elementId", "img"}, {"anchor", "top"}}}});

    auto r = pull();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->errors.empty()) << cloud::sync::serialize_sync_result(*r);
    // 100 downloads, and the same 100 boards keyed by the first pull's board-order adoption.
    EXPECT_EQ(r->itemsSynced, 200u);
    const auto l = list();
    ASSERT_EQ(l.boards.size(), 100u);
    std::set<std::string> ids;
    for (const auto& b : l.boards) {
        ids.insert(b.id);
        EXPECT_TRUE(b.synced);
        // The list and the board file each store a version, and the two have to agree after a
        // download.
        EXPECT_EQ(file(b.id).board.sync_version, b.sync_version);
    }
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_EQ(storage::find_board(l.boards, "tmpl")->is_template, true);
    EXPECT_EQ(storage::find_board(l.boards, "b7")->parent_id, "folder");
    EXPECT_EQ(file("b7").elements.size(), 3u);
    const auto b1 = file("b1");
    EXPECT_EQ(b1.elements.size(), 9u);
    // Only the last part of the object path becomes the local file name; the user and board parts
    // are dropped.
    EXPECT_EQ(read_file(root / "images" / "pic.png"), PNG);

    // One announcement, then each count once.
    ASSERT_EQ(events.payloads.size(), 101u);
    // Compared as text, so the order of the keys in the payload is fixed by this line as well.
    EXPECT_EQ(events.payloads[0], R"({"phase":"download","current":0,"total":100})");
    // A set makes the check independent of the order in which counts arrive. With 100 payloads,
    // 100 distinct values mean that no count was sent twice.
    std::set<std::uint64_t> counts;
    for (std::size_t i = 1; i < events.payloads.size(); ++i)
        counts.insert(Json::parse(events.payloads[i]).at("current").get<std::uint64_t>());
    EXPECT_EQ(counts.size(), 100u);
    EXPECT_EQ(*counts.rbegin(), 100u);
    ASSERT_TRUE(watermark());

    // Taken after the first pull, so that any further elements request made by the second one
    // would show as a difference.
    const auto gets = element_gets();
    auto again = pull();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->itemsSynced, 0u);
    EXPECT_EQ(element_gets(), gets); // no board fetched again
}

// Both local boards are unsynced at version 3 while the cloud is at 5. Their contents decide the
// outcome: "c1" differs from the cloud and needs a copy, "same" matches it and needs none.
TEST_F(PullFixture, ConflictCopyIsListedBeforeTheCloudVersionLands) {
    local_board("c1", "Mine", 3, {note("n1", "local words")});
    // Equal to the cloud row in id, position, z and text: notes("same", 1, "t") inserts e1 at x =
    // 1 with z_index 1.
    local_board("same", "Same", 3, {note("e1", "t", 1)});
    board("c1", "Mine", 5);
    notes("c1", 2, "cloud words");
    board("same", "Same", 5);
    notes("same", 1, "t");
    // The plan compares each conflict with the cloud (one elements read); the update's own read is held.
    a.tenant.add_fault(
        {{"method", "GET"}, {"path", "/rest/v1/elements"}, {"pathPattern", "board_id=eq.c1"}, {"nth", 2}},
        {{"type", "hold"}});
    // The pull runs on its own thread because it will block on the held request while this thread
    // inspects and edits the area.
    auto running = std::async(std::launch::async, [&] { return pull(); });
    ASSERT_TRUE(a.tenant.wait_for_holds(1));

    auto during = list();
    // Points into `during`, so that list has to stay alive and unchanged for as long as the
    // pointer is used.
    const model::Board* copy = nullptr;
    for (const auto& b : during.boards)
        if (b.name == "Mine (Conflict Copy)")
            copy = &b;
    ASSERT_NE(copy, nullptr) << "the copy is listed while the download is held";
    // The copy has its content on disk as well, so the local words already exist twice before the
    // cloud version may replace the original.
    EXPECT_EQ(file(copy->id).elements.at(0).as<model::NoteElement>()->content, "local words");
    EXPECT_EQ(storage::find_board(during.boards, "c1")->synced, false);

    // Saved while the cloud version downloads: lands in a second copy. A board created meanwhile stays.
    auto area = storage::resolve_data_area();
    ASSERT_TRUE(area.ok());
    // Still the local content, since the cloud version has not landed. The save adds n2 after the
    // first copy was made, so that copy cannot contain it.
    auto edited = file("c1");
    edited.elements.push_back(note("n2", "later words"));
    ASSERT_TRUE(storage::save_board(*area, edited).ok());
    ASSERT_TRUE(storage::create_board(*area, "Made meanwhile", std::nullopt).ok());
    // Assigning a failed result destroys the DataArea this thread was holding, before the pull is
    // allowed to continue.
    area = Result<storage::DataArea>(fail("released"));

    // Without the release the pull would stay blocked and running.get() below would wait for it.
    for (const auto& h : a.tenant.holds())
        a.tenant.release(h.at("id").get<std::string>());
    auto r = running.get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->errors.empty()) << cloud::sync::serialize_sync_result(*r);
    ASSERT_EQ(r->conflicts.size(), 2u);
    EXPECT_EQ(r->conflicts[0].remoteVersion, 5);
    EXPECT_EQ(r->conflicts[0].localVersion, 3);

    const auto after = list();
    // Adding the comparison result counts matches, as true adds 1 and false adds 0.
    std::size_t copies = 0, made = 0;
    for (const auto& b : after.boards) {
        copies += b.name == "Mine (Conflict Copy)";
        made += b.name == "Made meanwhile";
        EXPECT_NE(b.name, "Same (Conflict Copy)"); // equal content makes no copy
    }
    // One copy comes from the plan, with n1 alone, and one from the save made during the download,
    // with n1 and n2.
    EXPECT_EQ(copies, 2u);
    EXPECT_EQ(made, 1u);
    const auto c1 = file("c1");
    // Exactly the cloud's e1 and e2. The local notes must not be merged into the board; they live
    // on in the copies.
    ASSERT_EQ(c1.elements.size(), 2u);
    EXPECT_EQ(c1.elements[0].as<model::NoteElement>()->content, "cloud words");
    EXPECT_EQ(c1.board.sync_version, 5);
    EXPECT_EQ(storage::find_board(after.boards, "c1")->sync_version, 5);
}

// One board is an update and one is new, so both ways of fetching elements fail in the same pull.
// The pull as a whole still succeeds and reports an error for each board.
TEST_F(PullFixture, FailedFetchesAreItemErrorsAndHoldTheWatermark) {
    local_board("u1", "Updated", 1, {note("n1", "old")});
    {
        // The helper leaves a board unsynced, which would make the newer cloud version a conflict.
        // Marked as synced, version 1 against 2 is a plain update. The block ends the use of the
        // area before the pull starts.
        auto area = storage::resolve_data_area();
        auto l = storage::update_board_list(*area, [](const storage::BoardListEdit& e) {
            auto list = *e.load();
            // The index is fine here because "u1" is the only board in the list. Load and save
            // happen inside one update_board_list call.
            list.boards[0].synced = true;
            return e.save(list);
        });
        ASSERT_TRUE(l.ok());
    }
    board("u1", "Updated", 2);
    notes("u1", 1, "new");
    board("n1", "New", 1);
    notes("n1", 1);
    // A count of 0 keeps the fault active for each matching request until clear_faults, so neither
    // board gets through on another try.
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/elements"}, {"count", 0}},
                       {{"type", "reply"}, {"status", 500}, {"body", "{}"}});
    auto r = pull();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->errors.size(), 2u) << cloud::sync::serialize_sync_result(*r);
    EXPECT_EQ(r->itemsSynced, 1u); // nothing downloaded; u1 keyed by the board-order adoption
    auto l = list();
    // A new board without its elements may appear neither in the list nor on disk; a list entry
    // alone would point at a file that does not exist.
    EXPECT_EQ(storage::find_board(l.boards, "n1"), nullptr);
    EXPECT_FALSE(fs::exists(root / "boards" / "board-n1.json"));
    // The old version number stays with the old content. Taking the new number without the
    // elements would make the board look up to date.
    EXPECT_EQ(storage::find_board(l.boards, "u1")->sync_version, 1);
    // Later pulls list only rows changed since the watermark. If it moved past these two boards
    // now, the next pull would not see them again.
    EXPECT_FALSE(watermark());

    a.tenant.clear_faults();
    auto next = pull();
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_TRUE(next->errors.empty()) << cloud::sync::serialize_sync_result(*next);
    // Both boards arrive in the next pull although their cloud rows did not change in between,
    // which shows that the unset watermark is what brings them back.
    l = list();
    ASSERT_NE(storage::find_board(l.boards, "n1"), nullptr);
    EXPECT_EQ(storage::find_board(l.boards, "u1")->sync_version, 2);
    EXPECT_EQ(file("u1").elements.at(0).as<model::NoteElement>()->content, "new");
    EXPECT_TRUE(watermark());
}

// With at most 1000 rows per reply, 2500 notes need at least three requests: 1000, 1000 and 500. A
// reader that took the first short reply as the whole board would store 1000.
TEST_F(PullFixture, LargeBoardArrivesWholeThroughCappedPages) {
    board("big", "Big", 1);
    notes("big", 2500);
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/elements"}, {"count", 0}},
                       {{"type", "pageCap"}, {"rows", 1000}});
    auto r = pull();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->errors.empty()) << cloud::sync::serialize_sync_result(*r);
    EXPECT_EQ(file("big").elements.size(), 2500u);
}

TEST_F(PullFixture, HostileRowsWriteNothingOutsideTheArea) {
    // Two ids contain a path separator and the third has 101 characters. Board ids become part of
    // a file name, so these rows must be refused before a path is built from them.
    for (const std::string& id : std::vector<std::string>{"../x", "a/b", std::string(101, 'z')})
        board(id, "Bad", 1);
    board("ok", "Fine", 1);
    const std::string dir = a.user.id + "/ok/";
    // One good image and four that must not be stored: a dot-dot name, a name with a space, an
    // SVG, and HTML under a .png name.
    const std::vector<std::pair<std::string, std::string>> objects = {
        {dir + "good.png", PNG},
        {dir + "..", PNG},
        {dir + "a b.png", PNG},
        {dir + "x.svg", "<svg/>"},
        {dir + "page.png", "<html><script>1</script></html>"}};
    int n = 0;
    for (const auto& [path, bytes] : objects) {
        // No object is uploaded for the dot-dot name; only the element below refers to it. The
        // others are all uploaded as image/png, so the declared type says nothing about the bytes.
        if (!path.ends_with(".."))
            a.tenant.put_object(path, bytes, "image/png");
        element("ok", "i" + std::to_string(++n), "image", {{"src", path}});
    }
    auto r = pull();
    ASSERT_TRUE(r.ok()) << r.error();
    // Equal to the number of refused board rows. Four image sources are refused too, so a refused
    // input does not always add an error of its own.
    EXPECT_EQ(r->errors.size(), 3u) << cloud::sync::serialize_sync_result(*r);
    // The walk starts at the app folder and not at the account's area, so a file written into a
    // neighbouring folder would also turn up here, with a path that begins with "..".
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(tmp / "app"))
        if (e.is_regular_file() && e.path().filename() != ".instance.lock")
            files.push_back(fs::relative(e.path(), root).string());
    // Directory iteration has no defined order, and the comparison below is for an exact sequence.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"boards.json", "boards/board-ok.json", "images/good.png",
                                               "sync-state.json"}));
    EXPECT_EQ(list().boards.size(), 1u);
}

TEST_F(PullFixture, GuardRefusesASecondPullAndClearsOnEveryWayOut) {
    board("b1", "B", 1);
    // Holding the board listing keeps the first pull inside the guard for as long as the test
    // needs.
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/boards"}}, {{"type", "hold"}});
    auto token = [&]() -> Result<std::string> { return a.token(); };
    auto running =
        std::async(std::launch::async, [&] { return cloud::pull::sync_from_cloud_guarded(events, token); });
    // Once the request is held, the first pull is known to have taken the guard. Starting the
    // second call earlier would leave it to chance which of the two is refused.
    ASSERT_TRUE(a.tenant.wait_for_holds(1));
    const auto lines = logs->lines.size();
    auto refused = cloud::pull::sync_from_cloud_guarded(events, token);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Sync already in progress or individual boards are being synced");
    // A refusal writes no log line, so it is not reported as a failed sync attempt.
    EXPECT_EQ(logs->lines.size(), lines);
    for (const auto& h : a.tenant.holds())
        a.tenant.release(h.at("id").get<std::string>());
    ASSERT_TRUE(running.get().ok());
    // Checked after get() has returned, when the guarded call has ended and must have given the
    // flag back.
    EXPECT_FALSE(cloud::sync::SYNC_IN_PROGRESS.load());

    // A pull that fails (here its token) clears the flag too, and counts towards going offline.
    auto no_token = [] { return Result<std::string>(fail("no token")); };
    auto failed = cloud::pull::sync_from_cloud_guarded(events, no_token);
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(cloud::sync::SYNC_IN_PROGRESS.load());
    EXPECT_EQ(logs->count("Sync attempt failed (cloud pull): no token"), 1u);
    (void)cloud::pull::sync_from_cloud_guarded(events, no_token);
    // Two failures in a row are still below the threshold; the next one is the third and crosses
    // it.
    EXPECT_EQ(logs->count("Connectivity threshold reached, entering offline mode"), 0u);
    (void)cloud::pull::sync_from_cloud_guarded(events, no_token);
    EXPECT_EQ(logs->count("Connectivity threshold reached, entering offline mode"), 1u);
    EXPECT_FALSE(cloud::offline_queue::CONNECTIVITY_TRACKER.is_online());
    // One success brings the tracker back online and reports the three failures before it. The
    // tracker is shared by the whole process, so this also leaves it online for tests that run
    // later.
    EXPECT_TRUE(cloud::pull::sync_from_cloud_guarded(events, token).ok());
    EXPECT_TRUE(cloud::offline_queue::CONNECTIVITY_TRACKER.is_online());
    EXPECT_EQ(logs->count("Sync recovered (cloud pull) after 3 failed attempt(s)"), 1u);
}

// Pulls killed at random points, then one clean pull: the list parses and names each board once,
// and every local edit that was saved is in its board or in exactly one listed copy.
TEST_F(PullFixture, KilledPullsLoseNoLocalEdit) {
    // All 100 boards are at version 2 in the cloud. The first ten also exist here, unsynced at
    // version 1 with a note of their own, so each of them needs a conflict copy; the other 90 are
    // plain downloads.
    for (int i = 1; i <= 100; ++i) {
        const std::string id = "k" + std::to_string(i);
        board(id, "Board " + std::to_string(i), 2);
        notes(id, 20, "cloud " + id);
        if (i <= 10)
            local_board(id, "Board " + std::to_string(i), 1, {note("mine", "mine " + id)});
    }
    // A delay of 20 ms on each elements read stretches the pull, so that more of the random kills
    // land between its writes.
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/elements"}, {"count", 0}},
                       {{"type", "delay"}, {"ms", 20}});
    // Seeded anew for each run, so the points at which the pulls are killed differ from run to
    // run.
    std::mt19937 random(std::random_device{}());
    int killed_mid_run = 0;
    for (int round = 0; round < 50; ++round) {
        const pid_t pid = ::fork();
        // The child must leave through _exit. A normal return would run the rest of the test and
        // the fixture's destructor in a second process, on the same folder and tenant.
        if (pid == 0) {
            (void)pull();
            ::_exit(0);
        }
        // Waits between 20 and 1200 ms. SIGKILL cannot be caught, so the child gets no chance to
        // finish a write or tidy up.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 1200)(random)));
        killed_mid_run += ::kill(pid, SIGKILL) == 0;
        // Waiting for the child ensures it is gone before the next round, so two pulls of this
        // test never work in the area at the same time.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    a.tenant.clear_faults();
    // This pull starts from whatever the killed ones left behind and has to finish without an item
    // error.
    auto r = pull();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->errors.empty()) << cloud::sync::serialize_sync_result(*r);
    EXPECT_GT(killed_mid_run, 0);

    const auto l = list();
    std::map<std::string, int> listed;
    for (const auto& b : l.boards)
        ++listed[b.id];
    for (const auto& [id, n] : listed)
        EXPECT_EQ(n, 1) << id;
    for (int i = 1; i <= 10; ++i) {
        const std::string mine = "mine k" + std::to_string(i);
        // Counts the notes with this text over all listed boards. Zero would be a lost edit, and
        // two or more would mean that a repeated pull made another copy of an edit already kept.
        int holders = 0;
        for (const auto& b : l.boards)
            for (const auto& e : file(b.id).elements)
                if (const auto* n = e.as<model::NoteElement>(); n && n->content == mine)
                    ++holders;
        EXPECT_EQ(holders, 1) << mine;
        // The original has moved on to the cloud version, so the one holder counted above is a
        // copy and not the board itself.
        EXPECT_EQ(file("k" + std::to_string(i)).board.sync_version, 2);
    }
}

// A sign-out while boards download stops the pull before its next write: nothing of this
// account lands in the signed-out area, and the account's list is not written.
TEST_F(PullFixture, SignOutMidPullStopsIt) {
    board("b1", "One", 1);
    notes("b1", 1);
    // Held at the elements read, the pull has already listed the board and has yet to write it.
    // That is the moment at which the sign-out matters.
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/elements"}}, {{"type", "hold"}});
    auto running = std::async(std::launch::async, [&] { return pull(); });
    ASSERT_TRUE(a.tenant.wait_for_holds(1));
    // The user changes under the running pull. The area it resolved at its start is no longer the
    // current one when the reply arrives.
    ASSERT_TRUE(storage::set_current_user(std::nullopt).ok());
    for (const auto& h : a.tenant.holds())
        a.tenant.release(h.at("id").get<std::string>());
    auto r = running.get();
    // A changed area ends the whole pull with a failure, unlike a failed board, which is only an
    // entry in `errors` of a successful result.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), cloud::pull::AREA_CHANGED_MESSAGE);
    EXPECT_FALSE(fs::exists(root / "boards" / "board-b1.json"));
    EXPECT_FALSE(fs::exists(root / "boards.json"));
    EXPECT_FALSE(fs::exists(tmp / "app" / "local" / "boards.json"));
}

TEST_F(PullFixture, UnparseableFileIsHeldBackThenSetAsideAndReplaced) {
    // Synced at version 1 with the cloud at 2, so the unreadable file written below is the only
    // obstacle to a normal update.
    local_board("u1", "Broken", 1, {note("n1", "old")});
    {
        auto area = storage::resolve_data_area();
        ASSERT_TRUE(storage::update_board_list(*area, [](const storage::BoardListEdit& e) {
                        auto list = *e.load();
                        list.boards[0].synced = true;
                        return e.save(list);
                    }).ok());
    }
    // Written after the list was edited and directly to disk, past the store, so the list still
    // describes a good board while its file does not parse.
    write_file(root / "boards" / "board-u1.json", "{not a board");
    board("u1", "Broken", 2);
    notes("u1", 1, "cloud");

    auto first = pull();
    ASSERT_TRUE(first.ok()) << first.error();
    // The first sighting changes nothing on disk: the file keeps its bytes, the counter for the
    // board goes to 1, and the watermark stays unset so the board is listed again.
    EXPECT_EQ(first->errors.size(), 1u) << cloud::sync::serialize_sync_result(*first);
    EXPECT_EQ(read_file(root / "boards" / "board-u1.json"), "{not a board");
    EXPECT_EQ(sync_state::load_sync_state(root / "sync-state.json")->boardMetadataUnparseableCounts.at("u1"),
              1u);
    EXPECT_FALSE(watermark());

    auto second = pull();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->errors.empty()) << cloud::sync::serialize_sync_result(*second);
    // At the second sighting the file is moved aside under the reported name and the cloud version
    // takes its place. The old bytes must survive the move, as they may be the only trace of local
    // work.
    ASSERT_EQ(second->quarantinedBoardFiles.size(), 1u);
    EXPECT_EQ(read_file(root / "boards" / second->quarantinedBoardFiles[0].quarantinedFile), "{not a board");
    EXPECT_EQ(file("u1").elements.at(0).as<model::NoteElement>()->content, "cloud");
    // Replacing the file ends the counting, but the board stays marked as quarantined and gets a
    // refresh entry starting at 0. Both are cleared only by a later pull that can read the file.
    auto st = sync_state::load_sync_state(root / "sync-state.json").value();
    EXPECT_TRUE(st.boardMetadataUnparseableCounts.empty());
    EXPECT_EQ(st.quarantinedBoardIds, std::vector<std::string>{"u1"});
    EXPECT_EQ(st.pendingBoardMetadataRefresh.at("u1"), 0u);

    // The next pull finds the file readable again: the quarantine and the refresh end.
    auto third = pull();
    ASSERT_TRUE(third.ok()) << third.error();
    st = sync_state::load_sync_state(root / "sync-state.json").value();
    EXPECT_TRUE(st.quarantinedBoardIds.empty());
    EXPECT_TRUE(st.pendingBoardMetadataRefresh.empty());
    EXPECT_EQ(logs->count("board file(s) are readable again"), 1u);
}

// A failing board holds back the watermark for two pulls. At the third it is reported as stalled
// instead of as an error, and the watermark moves, so that one board cannot hold up the rest for
// good.
TEST_F(PullFixture, ABoardFailingThreePullsRunningStopsHoldingTheWatermark) {
    local_board("u1", "Failing", 1, {note("n1", "old")});
    {
        auto area = storage::resolve_data_area();
        ASSERT_TRUE(storage::update_board_list(*area, [](const storage::BoardListEdit& e) {
                        auto list = *e.load();
                        // Synced again, so that version 2 is an update that fails and not a
                        // conflict.
                        list.boards[0].synced = true;
                        return e.save(list);
                    }).ok());
    }
    board("u1", "Failing", 2);
    notes("u1", 1, "new");
    // Active until the end of the test, so that none of its thirteen pulls can fetch the elements.
    a.tenant.add_fault({{"method", "GET"}, {"path", "/rest/v1/elements"}, {"count", 0}},
                       {{"type", "reply"}, {"status", 500}, {"body", "{}"}});
    // Pulls one and two show the ordinary handling: one item error each, nothing stalled, no
    // watermark.
    for (int i = 1; i <= 2; ++i) {
        auto r = pull();
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->errors.size(), 1u) << i;
        EXPECT_TRUE(r->boardsWithStalledUpdates.empty()) << i;
        EXPECT_FALSE(watermark()) << i;
    }
    auto third = pull();
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_TRUE(third->errors.empty()) << cloud::sync::serialize_sync_result(*third);
    ASSERT_EQ(third->boardsWithStalledUpdates.size(), 1u);
    EXPECT_EQ(third->boardsWithStalledUpdates[0].boardId, "u1");
    EXPECT_TRUE(watermark());
    // The watermark has now passed the board's row, so the refresh entry is what keeps the update
    // from being forgotten. It starts at 0 and counts the full listings that follow.
    auto st = sync_state::load_sync_state(root / "sync-state.json").value();
    EXPECT_EQ(st.boardMetadataFailureCounts.at("u1"), 3u);
    EXPECT_EQ(st.pendingBoardMetadataRefresh.at("u1"), 0u);
    EXPECT_EQ(logs->count("times running"), 1u);

    // The queued refresh makes every later pull take the full list; the board keeps failing, is
    // counted once per full listing, and is given up on the tenth: out of the maps, still reported.
    for (std::uint32_t n = 1; n <= 10; ++n) {
        // For n = 1 the refresh count goes from 0 to 1, for n = 9 it reaches 9, and at n = 10 both
        // entries are removed. The failure count stays at 3 throughout and does not grow with
        // these pulls.
        auto r = pull();
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->errors.empty()) << n << cloud::sync::serialize_sync_result(*r);
        ASSERT_EQ(r->boardsWithStalledUpdates.size(), 1u) << n;
        st = sync_state::load_sync_state(root / "sync-state.json").value();
        if (n < 10) {
            EXPECT_EQ(st.pendingBoardMetadataRefresh.at("u1"), n);
            EXPECT_EQ(st.boardMetadataFailureCounts.at("u1"), 3u);
        }
    }
    EXPECT_FALSE(st.pendingBoardMetadataRefresh.contains("u1"));
    EXPECT_FALSE(st.boardMetadataFailureCounts.contains("u1"));
    EXPECT_EQ(logs->count("Giving up on refreshing board 'Failing' (u1) after 10 full board-list pulls"), 1u);
}

// Each board stands for one combination of baseline, local change and cloud change. A baseline
// holds the cloud's name and parent as last seen, which is how a local rename can be told from an
// old value.
TEST_F(PullFixture, CloudRenamesAndMovesAreTakenOnlyWhereTheLocalValueIsUnchanged) {
    board("f", "Folder", 1);
    for (const auto* id : {"keep", "both", "moved", "nobase_unsynced", "nobase_synced", "big"})
        board(id, id, 2, std::string(id) == "moved" ? "parent_id = 'f'" : "");
    auto first = pull();
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->errors.empty()) << cloud::sync::serialize_sync_result(*first);
    auto l = list();
    // The folder and the six boards of the loop each get a baseline from their first download.
    ASSERT_EQ(l.cloud_metadata_baselines.size(), 7u);
    EXPECT_EQ(l.cloud_metadata_baselines.at("moved").parent_id, "f");

    // Local changes: a rename of "both", two boards without a baseline, one of them unsynced.
    auto area = storage::resolve_data_area();
    ASSERT_TRUE(storage::update_board_list(*area, [](const storage::BoardListEdit& e) {
                    auto list = *e.load();
                    // Only the list entry is renamed. The file keeps the name "both", which the
                    // check of the files below relies on.
                    storage::find_board(list.boards, "both")->name = "Mine";
                    // Without a baseline the synced flag has to decide: an unsynced board keeps
                    // its local name, a synced one takes the cloud's.
                    storage::find_board(list.boards, "nobase_unsynced")->synced = false;
                    list.cloud_metadata_baselines.erase("nobase_unsynced");
                    list.cloud_metadata_baselines.erase("nobase_synced");
                    return e.save(list);
                }).ok());
    // A file above the load limit: sparse, so the test writes no 129 MiB.
    const fs::path big = root / "boards" / "board-big.json";
    // Growing the file fills it with zero bytes up to 129 MiB, so it is no longer valid JSON
    // either. The time is read afterwards, so a later difference can only come from the pull.
    fs::resize_file(big, 129ull << 20);
    const auto big_time = fs::last_write_time(big);
    // Reads the list from disk at each call, so the same lambda gives the version before and after
    // the second pull.
    const auto version_of = [&](const std::string& id) {
        return storage::find_board(list().boards, id)->sync_version;
    };
    const int keep_version = version_of("keep");
    // Copied into a string, because the list it comes from is a temporary that ends with this
    // statement.
    const std::string keep_stamp = storage::find_board(list().boards, "keep")->updated_at;

    // Only the name changes and sync_version does not, so these rows carry new metadata without a
    // new version of the content.
    for (const auto* id : {"keep", "both", "nobase_unsynced", "nobase_synced", "big"})
        a.tenant.sql("update boards set name = $2 where id = $1",
                     Json::array({id, std::string("Cloud ") + id}));
    a.tenant.sql("update boards set parent_id = null where id = 'moved'");
    auto second = pull();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->errors.empty()) << cloud::sync::serialize_sync_result(*second);
    // "keep", "moved", "nobase_synced" and "big" take a cloud value. "both" and "nobase_unsynced"
    // keep their local names and are not counted.
    EXPECT_EQ(second->itemsSynced, 4u);

    l = list();
    struct Want {
        const char* id;
        std::string name;
        std::optional<std::string> parent;
    };
    // The parent is expected to be empty in each row: "moved" was taken out of its folder in the
    // cloud, and the others never had one.
    for (const Want& w : std::vector<Want>{{"keep", "Cloud keep", {}},
                                           {"both", "Mine", {}},
                                           {"moved", "moved", {}},
                                           {"nobase_unsynced", "nobase_unsynced", {}},
                                           {"nobase_synced", "Cloud nobase_synced", {}},
                                           {"big", "Cloud big", {}}}) {
        const auto* b = storage::find_board(l.boards, w.id);
        ASSERT_TRUE(b) << w.id;
        EXPECT_EQ(b->name, w.name) << w.id;
        EXPECT_EQ(b->parent_id, w.parent) << w.id;
        // The file of "big" cannot be parsed, so only its list entry is compared.
        if (std::string(w.id) != "big") {
            // The local rename was made in the list only; the file is not rewritten without a change.
            EXPECT_EQ(file(w.id).board.name, std::string(w.id) == "both" ? "both" : w.name) << w.id;
            EXPECT_EQ(file(w.id).board.parent_id, w.parent) << w.id;
        }
        // Every matched row leaves the cloud's values as the new baseline.
        EXPECT_EQ(l.cloud_metadata_baselines.at(w.id).name,
                  std::string(w.id) == "moved" ? "moved" : std::string("Cloud ") + w.id);
    }
    // Taking a name from the cloud must not raise the version in the list or in the file, although
    // updated_at does change.
    EXPECT_EQ(version_of("keep"), keep_version);
    EXPECT_EQ(file("keep").board.sync_version, keep_version);
    EXPECT_NE(storage::find_board(l.boards, "keep")->updated_at, keep_stamp);
    // The oversized file is neither opened for rewriting nor replaced: size and time stay as they
    // were, and the board is reported instead.
    EXPECT_EQ(fs::file_size(big), 129ull << 20);
    EXPECT_EQ(fs::last_write_time(big), big_time);
    ASSERT_EQ(second->oversizedBoardFiles.size(), 1u);
    EXPECT_EQ(second->oversizedBoardFiles[0].boardId, "big");
    EXPECT_EQ(logs->count("is too large for this app to open, so only the board list was updated"), 1u);
}

TEST_F(PullFixture, BoardOrderAdoptionIsRecordedOnceAndRetriedOnADatabaseWithoutKeys) {
    // One board brings a key from the cloud and one has none, so the adoption has to keep the
    // first and make up the second.
    board("k", "Keyed", 1, "sort_key = 'a0'");
    board("u", "Unkeyed", 1);
    auto first = pull();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(sync_state::load_sync_state(root / "sync-state.json")->boardOrderAdopted);
    EXPECT_EQ(storage::find_board(list().boards, "k")->sort_key, "a0");
    // The generated key sorts after the existing one, which places the board without a key behind
    // the keyed board.
    EXPECT_GT(*storage::find_board(list().boards, "u")->sort_key, "a0");
    // Empties the request log, so that the search below sees the listing of the second pull and
    // not that of the first.
    a.tenant.clear_requests();
    ASSERT_TRUE(pull().ok());
    const auto all_rows = logged(a.tenant, "/rest/v1/boards");
    bool since_used = false;
    for (const auto& r : all_rows)
        since_used |= r.at("path").get<std::string>().find("updated_at=gt.") != std::string::npos;
    EXPECT_TRUE(since_used) << "the second pull lists by the watermark";

    // An older deployment without the column: the adoption fails and is not recorded, so the
    // first pull of every run lists everything again.
    cloud::BOARDS_SORT_KEY_MISSING = false;
    // A second account with its own tenant and area. The fixture's helpers stay bound to `a`, so
    // from here on the rows, the token and the paths are spelled out.
    Account legacy = make_account("legacy");
    setenv(cloud::SUPABASE_URL_VAR, legacy.tenant.url().c_str(), 1);
    setenv(cloud::SUPABASE_ANON_KEY_VAR, legacy.tenant.anon_key().c_str(), 1);
    ASSERT_TRUE(storage::set_current_user(legacy.user.id).ok());
    // Names no version or sort key, as the board() helper's rows belong to the other tenant and
    // this database has no key column.
    legacy.tenant.sql("insert into boards (id, user_id, name) values ('l1', $1, 'L')",
                      Json::array({legacy.user.id}));
    const fs::path legacy_root = tmp / "app" / "users" / legacy.user.id;
    for (int i = 0; i < 2; ++i) {
        cloud::BOARDS_SORT_KEY_MISSING = false; // each pull as the first of a new run of the app
        legacy.tenant.clear_requests();
        auto r = cloud::pull::run_cloud_pull(events, [&]() -> Result<std::string> { return legacy.token(); });
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_TRUE(r->errors.empty()) << cloud::sync::serialize_sync_result(*r);
        // Must stay false after a failed adoption. Recording it would let the next pull list by
        // the watermark, and the boards would then never get their order.
        EXPECT_FALSE(sync_state::load_sync_state(legacy_root / "sync-state.json")->boardOrderAdopted);
        for (const auto& req : logged(legacy.tenant, "/rest/v1/boards"))
            EXPECT_EQ(req.at("path").get<std::string>().find("updated_at=gt."), std::string::npos) << i;
    }
    // One message for each of the two pulls, which shows that the adoption was tried again and not
    // given up after the first failure.
    EXPECT_EQ(
        logs->count(
            "Could not adopt cloud board order (will retry next pull): this database has no boards.sort_key "
            "column yet"),
        2u);
    // The flag belongs to the process, so it is put back for the tests that run after this one.
    cloud::BOARDS_SORT_KEY_MISSING = false;
}

namespace {

// Changes the area's sync-state.json in one locked step.
void edit_state(const fs::path& root, const std::function<void(sync_state::SyncState&)>& change) {
    // Held from the load to the save, so that another change made under the same lock cannot fall
    // between them and be overwritten with older values.
    std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
    const fs::path p = root / "sync-state.json";
    auto st = sync_state::load_sync_state(p);
    ASSERT_TRUE(st.ok());
    change(*st);
    ASSERT_TRUE(sync_state::save_sync_state(p, *st).ok());
}

// A queued deletion can name a board in two ways, and the test needs both: op("element", "e1",
// "op_board") names it in the last field, op("board", "op_target") as the target itself.
sync_state::PendingOperation op(std::string target_type, std::string target,
                                std::optional<std::string> board = {}) {
    return {"delete", std::move(target_type), std::move(target), "2026-01-01T00:00:00+00:00",
            std::move(board)};
}

// Sorted, so that results can be compared without fixing the order in which a pull reports boards.
std::vector<std::string> ref_ids(const std::vector<cloud::sync::BoardRef>& refs) {
    std::vector<std::string> out;
    for (const auto& r : refs)
        out.push_back(r.boardId);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(PullFixture, OrphansAreReportedAndAutoDeletedOnlyWithoutLocalWork) {
    // Each board is named after the reason it should be kept, except "plain", which has none and
    // is the one that may go.
    const std::vector<std::string> orphans = {"plain",       "unsynced", "op_board", "op_target",
                                              "quarantined", "detached", "edited"};
    board("live", "Live", 1);
    for (const auto& id : orphans)
        board(id, id, 1);
    board("lc_cloud", "By cloud id", 1);
    // All nine boards are downloaded first. The reasons for keeping them are added afterwards, as
    // local state on top of synced boards.
    ASSERT_TRUE(pull().ok());
    // A board whose local id differs from its cloud id, named by a queued operation's cloud id.
    auto area = storage::resolve_data_area();
    ASSERT_TRUE(storage::update_board_list(*area, [](const storage::BoardListEdit& e) {
                    auto list = *e.load();
                    for (auto& b : list.boards)
                        if (b.id == "unsynced")
                            b.synced = false;
                    return e.save(list);
                }).ok());
    // The rows stay in the cloud and are only stamped as deleted. From then on the id listing
    // leaves them out, which makes the local boards orphans.
    for (const auto& id : orphans)
        a.tenant.sql("update boards set deleted_at = now() where id = $1", Json::array({id}));
    a.tenant.sql("update boards set deleted_at = now() where id = 'lc_cloud'");
    edit_state(root, [](sync_state::SyncState& s) {
        // One operation names its board in the board field, the other two name it as their target,
        // so the keep test has to look at both fields.
        s.pendingOperations = {op("element", "e1", "op_board"), op("board", "op_target"),
                               op("board", "lc_cloud")};
        s.quarantinedBoardIds = {"quarantined"};
        s.cloudDetachedBoardIds = {"detached"};
    });
    // Set aside with its cloud copy not yet downloaded: the list entry points at no file.
    write_file(root / "boards" / "board-quarantined.json.corrupt-100", "x");
    // Two set-aside files now exist for this board, "corrupt-100" and "corrupt-100-2". The report
    // is expected to name the second, which holds the real content.
    fs::rename(root / "boards" / "board-quarantined.json",
               root / "boards" / "board-quarantined.json.corrupt-100-2");

    // Off: every orphan reported, none removed.
    auto off = pull();
    ASSERT_TRUE(off.ok()) << off.error();
    EXPECT_FALSE(off->autoDeleteOrphanedBoardsEnabled);
    std::vector<std::string> all = orphans;
    all.push_back("lc_cloud");
    std::sort(all.begin(), all.end());
    EXPECT_EQ(ref_ids(off->orphanedBoards), all);
    EXPECT_EQ(off->boardsAutoDeleted, 0u);
    // "live", the seven orphans and "lc_cloud" are all still listed.
    EXPECT_EQ(list().boards.size(), 9u);

    // On: only the orphans without local work go; an edit saved after the keep tests keeps its board.
    edit_state(root, [](sync_state::SyncState& s) { s.autoDeleteOrphanedBoards = true; });
    // The hook runs when "edited" has already passed the keep tests as a synced board. The save
    // makes it unsynced, so the deletion has to look again right before it removes anything.
    cloud::pull::AUTO_DELETE_PAUSE_FOR_TESTS = [&] {
        auto doc = file("edited");
        doc.board.synced = false;
        doc.elements.push_back(note("late", "saved while the pull was deciding"));
        ASSERT_TRUE(storage::save_board(*area, doc).ok());
    };
    auto on = pull();
    // Cleared before the first assertion that could leave the test, because the hook refers to
    // local variables that end with it.
    cloud::pull::AUTO_DELETE_PAUSE_FOR_TESTS = nullptr;
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_TRUE(on->autoDeleteOrphanedBoardsEnabled);
    EXPECT_EQ(on->boardsAutoDeleted, 1u);
    EXPECT_EQ(ref_ids(on->autoDeletedBoards), std::vector<std::string>{"plain"});
    std::vector<std::string> kept = all;
    std::erase(kept, "plain");
    // A board removed by the pull is reported only as deleted; the other seven are still reported
    // as orphans.
    EXPECT_EQ(ref_ids(on->orphanedBoards), kept);
    // Only the quarantined board carries the name of its set-aside file; for the others the field
    // has to be empty.
    for (const auto& r : on->orphanedBoards)
        EXPECT_EQ(r.quarantinedFile, r.boardId == "quarantined"
                                         ? std::optional<std::string>("board-quarantined.json.corrupt-100-2")
                                         : std::nullopt)
            << r.boardId;
    EXPECT_FALSE(fs::exists(root / "boards" / "board-plain.json"));
    const auto l = list();
    EXPECT_EQ(storage::find_board(l.boards, "plain"), nullptr);
    for (const auto& id : kept) {
        EXPECT_NE(storage::find_board(l.boards, id), nullptr) << id;
        // The quarantined board is left out because its file was renamed above. It is kept as a
        // list entry without a board file.
        if (id != "quarantined")
            EXPECT_TRUE(fs::exists(root / "boards" / ("board-" + id + ".json"))) << id;
    }
    EXPECT_TRUE(fs::exists(root / "boards" / "board-quarantined.json.corrupt-100-2"));
    // The board was seeded without notes, so the one element is the note saved from the hook.
    EXPECT_EQ(file("edited").elements.size(), 1u);
    // Two pulls have run, yet each reason is logged once: the pull with the option off reports
    // orphans without giving reasons for keeping them.
    EXPECT_EQ(
        logs->count(
            "Keeping orphaned board 'unsynced' (unsynced): it has local changes that were never uploaded"),
        1u);
    EXPECT_EQ(logs->count(
                  "Keeping orphaned board 'edited' (edited): it has local changes that were never uploaded"),
              1u);
    EXPECT_EQ(
        logs->count("Keeping orphaned board 'op_board' (op_board): it still has queued sync operations"), 1u);
    EXPECT_EQ(
        logs->count("Keeping orphaned board 'op_target' (op_target): it still has queued sync operations"),
        1u);
    EXPECT_EQ(
        logs->count("Keeping orphaned board 'By cloud id' (lc_cloud): it still has queued sync operations"),
        1u);
    EXPECT_EQ(logs->count("Keeping orphaned board 'quarantined' (quarantined): its board file was set aside"),
              1u);
    EXPECT_EQ(logs->count("Keeping orphaned board 'detached' (detached): it is cloud-detached (#3203)"), 1u);
    EXPECT_EQ(logs->count("Auto-deleted orphaned board 'plain' (plain)"), 1u);
}

TEST_F(PullFixture, AnUnprovenOrEmptyIdListingRemovesNothing) {
    // The only board of the account, so deleting it below leaves the id listing completely empty.
    board("b1", "One", 1);
    ASSERT_TRUE(pull().ok());
    edit_state(root, [](sync_state::SyncState& s) { s.autoDeleteOrphanedBoards = true; });
    a.tenant.sql("update boards set deleted_at = now() where id = 'b1'");

    // No exact count: the orphan check is skipped, nothing reported.
    a.tenant.add_fault({{"method", "GET"}, {"pathPattern", "select=id&"}, {"count", 0}},
                       {{"type", "omitContentRange"}});
    auto unproven = pull();
    ASSERT_TRUE(unproven.ok()) << unproven.error();
    EXPECT_TRUE(unproven->orphanCheckSkipped);
    EXPECT_TRUE(unproven->orphanedBoards.empty());
    a.tenant.clear_faults();

    // The cloud lists no board at all while a synced cloud board is here: a failed read, not a
    // deleted library.
    const std::size_t guard_lines =
        logs->count("The cloud returned NO board ids while this device holds synced cloud boards");
    // Counted before the pull, so that the check at the end is for one new line and does not
    // depend on what earlier pulls logged.
    const std::size_t warn_lines = logs->count("Auto-delete is on, but the cloud id set came back empty");
    auto empty = pull();
    ASSERT_TRUE(empty.ok()) << empty.error();
    // An empty listing is treated differently from an unproven one: the check counts as skipped
    // and nothing is deleted, but the board is still reported.
    EXPECT_TRUE(empty->orphanCheckSkipped);
    EXPECT_EQ(ref_ids(empty->orphanedBoards), std::vector<std::string>{"b1"});
    EXPECT_EQ(empty->boardsAutoDeleted, 0u);
    EXPECT_TRUE(fs::exists(root / "boards" / "board-b1.json"));
    EXPECT_EQ(logs->count("The cloud returned NO board ids while this device holds synced cloud boards"),
              guard_lines + 1);
    EXPECT_EQ(logs->count("Auto-delete is on, but the cloud id set came back empty"), warn_lines + 1);
}

// Two data folders of one account, as on two computers: a board deleted in the cloud leaves the
// folder that holds no work of it and stays, reported, in the one that edited it meanwhile.
TEST_F(PullFixture, TwoDataFoldersOfOneAccountEachKeepTheirOwnWork) {
    board("shared", "Shared", 1);
    board("stay", "Stay", 1);
    notes("shared", 1, "cloud");
    const fs::path app2 = tmp / "app2";
    const fs::path root2 = app2 / "users" / a.user.id;
    // Selects the folder and then the user again before each pull, because the area depends on
    // both. file() and list() of the fixture keep reading the first folder.
    auto pull_in = [&](const fs::path& app) {
        storage::set_app_data_dir(app);
        EXPECT_TRUE(storage::set_current_user(a.user.id).ok());
        return pull();
    };
    ASSERT_TRUE(pull_in(tmp / "app").ok());
    ASSERT_TRUE(pull_in(app2).ok());
    ASSERT_TRUE(fs::exists(root2 / "boards" / "board-shared.json"));
    // Deletion is switched on in both folders, so the different outcomes can only come from the
    // work each of them holds.
    for (const auto& r : {root, root2})
        edit_state(r, [](sync_state::SyncState& s) { s.autoDeleteOrphanedBoards = true; });
    // The last pull left the second folder selected. The save below goes to the current area, so
    // the first one has to be selected again.
    storage::set_app_data_dir(tmp / "app");
    ASSERT_TRUE(storage::set_current_user(a.user.id).ok());
    {
        auto doc = file("shared");
        doc.elements.push_back(note("mine", "typed on the first computer"));
        ASSERT_TRUE(storage::save_board(*storage::resolve_data_area(), doc).ok());
    }
    a.tenant.sql("update boards set deleted_at = now() where id = 'shared'");

    auto first = pull_in(tmp / "app");
    ASSERT_TRUE(first.ok()) << first.error();
    // The edit left the board unsynced here, so this folder keeps and reports it with both notes,
    // the cloud's and its own.
    EXPECT_EQ(ref_ids(first->orphanedBoards), std::vector<std::string>{"shared"});
    EXPECT_EQ(first->boardsAutoDeleted, 0u);
    EXPECT_EQ(file("shared").elements.size(), 2u);
    EXPECT_EQ(logs->count(
                  "Keeping orphaned board 'Shared' (shared): it has local changes that were never uploaded"),
              1u);

    auto second = pull_in(app2);
    ASSERT_TRUE(second.ok()) << second.error();
    // The second folder has no work on the board. It is deleted at once and no longer appears
    // among the orphans.
    EXPECT_TRUE(second->orphanedBoards.empty());
    EXPECT_EQ(ref_ids(second->autoDeletedBoards), std::vector<std::string>{"shared"});
    EXPECT_FALSE(fs::exists(root2 / "boards" / "board-shared.json"));
    for (const auto& r : {root, root2}) {
        auto l = storage::read_board_list_at(r / "boards.json").value();
        EXPECT_NE(storage::find_board(l.boards, "stay"), nullptr) << r;
        // The right side is true only for the first folder, so one line checks both that the board
        // is kept there and that it is gone from the second.
        EXPECT_EQ(storage::find_board(l.boards, "shared") != nullptr, r == root) << r;
    }
    storage::set_app_data_dir(tmp / "app");
}

TEST_F(PullFixture, ARevokedShareIsPurgedAndItsUnsyncedEditsKeptAsOwnBoards) {
    // The owner shares two boards with another account; that account pulls them.
    auto other = a.tenant.create_user("other@example.test");
    // The ids name the state each board will be in when the share ends: untouched, edited without
    // an upload, and named by the offline queue.
    for (const auto* id : {"shared", "edited", "queued"}) {
        board(id, std::string("Shared ") + id, 1);
        notes(id, 1, "owner's");
        a.tenant.sql("insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) "
                     "values ($1, $2, $3, 'edit')",
                     Json::array({id, other.id, other.email}));
    }
    // A board of its own, so its id listing is not empty once the shares are gone.
    a.tenant.sql("insert into boards (id, user_id, name) values ('own', $1, 'Own')", Json::array({other.id}));
    const std::string img = a.user.id + "/shared/pic.png";
    a.tenant.put_object(img, PNG, "image/png");
    element("shared", "img", "image", {{"src", img}});
    // From here on the storage works in the other account's area. The fixture's `root` still
    // belongs to the owner, so the paths below start from other_root.
    ASSERT_TRUE(storage::set_current_user(other.id).ok());
    const fs::path other_root = tmp / "app" / "users" / other.id;
    auto pull_as_other = [&] {
        return cloud::pull::run_cloud_pull(events,
                                           [&]() -> Result<std::string> { return other.access_token; });
    };
    auto first = pull_as_other();
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->errors.empty()) << cloud::sync::serialize_sync_result(*first);
    const fs::path image_file = other_root / "images" / "pic.png";
    ASSERT_TRUE(fs::exists(image_file));

    // An edit of the second board that never reached the cloud.
    auto area = storage::resolve_data_area();
    auto doc = model::parse_board_data(read_file(other_root / "boards" / "board-edited.json")).value();
    // Marked as unsynced, which tells the purge that this content exists nowhere else.
    doc.board.synced = false;
    doc.elements.push_back(note("mine", "the other account's unsynced words"));
    ASSERT_TRUE(storage::save_board(*area, doc).ok());
    // The third board stays synced but an operation of the offline queue names it; the purge
    // drops that operation, so its board is kept too.
    namespace oq = cloud::offline_queue;
    // The queued change is the only sign of local work on this board: its file and its synced flag
    // look untouched.
    auto queue = oq::new_offline_queue();
    oq::OfflineOperation op;
    op.id = "00000000-0000-4000-8000-000000000001";
    op.operationType = oq::OperationType::UpdateBoard;
    op.boardId = "queued";
    op.data = json::parse(R"({"name":"queued offline"})").value();
    op.createdAt = "2026-01-01T00:00:00Z";
    queue.operations.push_back(op);
    ASSERT_TRUE(oq::save_offline_queue(oq::offline_queue_path(*area), queue).ok());

    // Ends all three shares in one step. The boards themselves still exist in the cloud and belong
    // to the owner.
    a.tenant.sql("delete from board_shares");
    auto second = pull_as_other();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second->errors.empty()) << cloud::sync::serialize_sync_result(*second);
    // All three are reported as revoked, including the two whose content is kept. They must not be
    // counted as orphans as well.
    EXPECT_EQ(ref_ids(second->revokedBoards), (std::vector<std::string>{"edited", "queued", "shared"}));
    EXPECT_TRUE(second->orphanedBoards.empty());
    for (const auto* id : {"shared", "edited", "queued"})
        EXPECT_FALSE(fs::exists(other_root / "boards" / ("board-" + std::string(id) + ".json"))) << id;
    // The image was used by "shared" alone, which leaves no copy behind, so its file goes too.
    EXPECT_FALSE(fs::exists(image_file));
    EXPECT_TRUE(oq::load_offline_queue(oq::offline_queue_path(*area)).value().operations.empty());

    auto l = storage::read_board_list_at(other_root / "boards.json").value();
    // The account's own board and two copies. "shared" held no local work, so nothing of it
    // remains.
    ASSERT_EQ(l.boards.size(), 3u);
    ASSERT_NE(storage::find_board(l.boards, "own"), nullptr);
    // The copies get new ids, so they are told apart by their size: two elements for the edited
    // board and one for the queued one.
    std::map<std::size_t, std::string> copies; // element count → copy id
    for (const auto& copy : l.boards) {
        if (copy.id == "own")
            continue;
        // A copy belongs to this account, has no cloud id and is unsynced, so nothing ties it to
        // the owner's board any more.
        EXPECT_EQ(copy.user_id, other.id);
        EXPECT_FALSE(copy.cloud_id);
        EXPECT_FALSE(copy.synced);
        auto kept = model::parse_board_data(read_file(other_root / "boards" / ("board-" + copy.id + ".json")))
                        .value();
        EXPECT_EQ(kept.board.user_id, other.id);
        EXPECT_FALSE(kept.board.cloud_id);
        copies[kept.elements.size()] = copy.id;
        // The unsynced note was appended after the owner's note, so it is the second element of
        // this copy.
        if (kept.elements.size() == 2)
            EXPECT_EQ(kept.elements[1].as<model::NoteElement>()->content,
                      "the other account's unsynced words");
    }
    EXPECT_EQ(copies.size(), 2u); // the edited board's (2 elements) and the queued board's (1)
}

// Values another client of the backend may write into the account's rows, each in a field the pull
// copies into the board file or the list: the pull must adopt each as a value the save core
// accepts, so the user's next edit of the board is written and read back after a restart.
TEST_F(PullFixture, HostileCloudValuesNeverCostTheNextEdit) {
    // The board of a second user is shared with this account, so the pull can see it although the
    // account does not own it. The "stranger" case uses it as a parent.
    auto b = a.tenant.create_user("b@example.test");
    a.tenant.sql("insert into boards (id, user_id, name) values ('foreign', $1, 'B board')",
                 Json::array({b.id}));
    a.tenant.sql("insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) "
                 "values ('foreign', $1, 'owner@example.test', 'edit')",
                 Json::array({a.user.id}));
    // Each case sets one or a few values of a board row or of a single element, and leaves the
    // rest harmless so that a failure points at its cause.
    struct Case {
        std::string id;
        std::string name;      // the cloud's name
        std::string board_sql; // more of the board row, as "column = value, ..."
        std::string type;      // a hostile element of this kind, or none
        // The order matters: seed_element passes the entries by index into the columns x, y,
        // width, height and rotation.
        Json geometry;         // [x, y, width, height, rotation]
        Json data;
        bool before_first_pull = false; // an update of a board this device has, or a new board
    };
    const Json ok_geometry = Json::array({0, 0, 10, 10, 0});
    const std::string long_text(1200, 'x');
    // Each round adds one character of two bytes, so the name has 300 characters but 600 bytes. A
    // length check gives different results depending on which of them it counts.
    std::string wide_name;
    for (int i = 0; i < 300; ++i)
        wide_name += "\xC3\xA9"; // 600 bytes
    // Covers names, parents, versions, geometry, markup in text, and unknown words in fields with
    // fixed choices. 2147483647 and -2147483648 are the ends of a signed 32-bit integer, so the
    // upper one has no room for an increment. Cases without an element type pass nullptr, which is
    // never read.
    const std::vector<Case> cases = {
        {"angle", "<b>A2</b>", "", "", ok_geometry, nullptr},
        {"angle_update", "<b>A2</b>", "sync_version = 5", "", ok_geometry, nullptr, true},
        {"blank", "   ", "", "", ok_geometry, nullptr},
        {"wide", wide_name, "", "", ok_geometry, nullptr, true},
        {"self", "Self", "parent_id = 'self'", "", ok_geometry, nullptr},
        {"self_update", "Self", "parent_id = 'self_update', sync_version = 3", "", ok_geometry, nullptr,
         true},
        {"stranger", "Under B", "parent_id = 'foreign'", "", ok_geometry, nullptr},
        {"ghost", "Under nothing", "parent_id = 'nowhere'", "", ok_geometry, nullptr},
        {"top", "Top", "sync_version = 2147483647", "", ok_geometry, nullptr},
        {"top_update", "Top", "sync_version = 2147483647", "", ok_geometry, nullptr, true},
        {"negative", "Negative", "sync_version = -5", "", ok_geometry, nullptr},
        {"bottom", "Bottom", "sync_version = -2147483648", "", ok_geometry, nullptr, true},
        {"far", "Far", "", "note", Json::array({1e12, -1e300, 10, 10, 0}), {{"content", "ok"}}},
        {"sizes", "Sizes", "", "note", Json::array({0, 0, 0, -5, 0}), {{"content", "ok"}}},
        {"huge",
         "Huge",
         "",
         "image",
         Json::array({0, 0, 1e6, 20000, 0}),
         {{"src", "data:,"}, {"opacity", 7}}},
        {"turned", "Turned", "", "swatch", Json::array({0, 0, 10, 10, -90}), {{"color", "red"}}},
        {"spun",
         "Spun",
         "sync_version = 9",
         "swatch",
         Json::array({0, 0, 10, 10, 720.5}),
         {{"color", "#12345"}},
         true},
        {"markup_note",
         "Markup",
         "",
         "note",
         ok_geometry,
         {{"title", "<i>" + long_text}, {"content", "<script>1</script>"}}},
        {"markup_todo",
         "Todo",
         "sync_version = 4",
         "todo",
         ok_geometry,
         {{"items",
           Json::array({{{"id", "t1"}, {"text", "<b>" + long_text}, {"completed", false}, {"indent", 99}}})}},
         true},
        {"markup_column", "Column", "", "column", ok_geometry, {{"title", ">"}}},
        {"markup_image", "Image", "", "image", ok_geometry, {{"src", "data:,"}, {"title", "<img>"}}},
        {"bad_link",
         "Link",
         "",
         "link",
         ok_geometry,
         {{"label", "<a>"}, {"linkType", "board"}, {"targetBoardId", "../x"}}},
        {"bad_connector",
         "Connector",
         "",
         "connector",
         ok_geometry,
         {{"label", "<x>"},
          {"startEndpoint", {{"kind", "attached"}, {"elementId", "a b"}, {"anchor", "top-1"}}},
          {"endEndpoint", {{"kind", "attached"}, {"elementId", "e1"}, {"anchor", "center"}}},
          {"lineColor", "javascript:alert(1)"},
          {"dashStyle", "wavy"},
          {"arrowDirection", "up"},
          {"lineType", "spline"}}},
    };
    auto seed_element = [&](const Case& c) {
        // Cases that concern only the board row have no element to insert.
        if (c.type.empty())
            return;
        a.tenant.sql(
            "insert into elements (board_id, id, user_id, element_type, x, y, width, height, rotation, "
            "z_index, "
            "data) values ($1, 'hostile', $2, $3, $4, $5, $6, $7, $8, 1, $9::jsonb) on conflict (board_id, "
            "id) "
            "do update set x = excluded.x, y = excluded.y, width = excluded.width, height = excluded.height, "
            "rotation = excluded.rotation, data = excluded.data, element_type = excluded.element_type",
            Json::array({c.id, a.user.id, c.type, c.geometry[0], c.geometry[1], c.geometry[2], c.geometry[3],
                         c.geometry[4], c.data.dump()}));
    };
    // Boards this device has before the hostile write: clean first, then changed in the cloud.
    for (const auto& c : cases)
        if (c.before_first_pull) {
            // Starts at version 2 with an ordinary name and one note, so the device holds a good
            // board before the bad values arrive.
            board(c.id, "Clean " + c.id, 2);
            notes(c.id, 1);
        }
    // Brings in the boards just seeded; the cases without the flag have no row yet and first
    // appear in the second pull.
    auto first = pull();
    ASSERT_TRUE(first.ok()) << first.error();
    for (const auto& c : cases) {
        if (c.before_first_pull) {
            // Raises the version from 2 to 3, so that the row counts as an update of the board on
            // this device.
            a.tenant.sql("update boards set name = $2, sync_version = sync_version + 1 where id = $1",
                         Json::array({c.id, c.name}));
        } else {
            board(c.id, c.name, 1);
            notes(c.id, 1);
        }
        // Runs after the row exists, which lets a board name itself as its parent, and after the
        // version was set, so a version given here wins: "angle_update" ends at 5 and not at 3.
        if (!c.board_sql.empty())
            a.tenant.sql("update boards set " + c.board_sql + " where id = $1", Json::array({c.id}));
        seed_element(c);
    }
    auto second = pull();
    ASSERT_TRUE(second.ok()) << second.error();
    // The bad values must not turn into item errors, because a refused board would never reach the
    // user at all.
    EXPECT_TRUE(second->errors.empty()) << cloud::sync::serialize_sync_result(*second);

    auto area = storage::resolve_data_area();
    ASSERT_TRUE(area.ok());
    for (const auto& c : cases) {
        // Adds the case's id to each failure message in this round; the assertions alone would not
        // tell which board failed.
        SCOPED_TRACE(c.id);
        // Kept in a variable because `listed` points into it.
        const auto boards = list();
        const auto* listed = storage::find_board(boards.boards, c.id);
        ASSERT_TRUE(listed);
        EXPECT_TRUE(storage::validate_board_name(listed->name).ok()) << listed->name;
        // A board that is its own parent would form a loop in the folder tree. The "self" cases
        // try this once with a new board and once with an update.
        EXPECT_NE(listed->parent_id, std::optional<std::string>(c.id));
        // One parent belongs to another user and the other does not exist. In both cases the board
        // is placed at the top level instead of under a folder that cannot hold it.
        if (c.id == "stranger" || c.id == "ghost")
            EXPECT_EQ(listed->parent_id, std::nullopt);
        if (c.id == "angle")
            EXPECT_EQ(listed->name, "\u2039b\u203AA2\u2039/b\u203A");
        // The user's next edits as the window sends them: a whole save, then a patch.
        auto opened = storage::get_board(*area, c.id);
        // The board has to open with the adopted values before anything is edited; the edits below
        // start from exactly what was opened.
        ASSERT_TRUE(opened.ok()) << opened.error();
        model::BoardData doc{opened->board, *opened->elements, opened->viewport};
        doc.elements.push_back(note("mine", "typed after the pull", 50));
        auto whole = storage::save_board(*area, doc);
        ASSERT_TRUE(whole.ok()) << whole.error();
        // The result carries a flag of its own. A save that returned ok with false would pass the
        // line above, so both are checked.
        EXPECT_TRUE(*whole);
        // Carries the board as it was opened before the whole save, together with one new element
        // and an empty list in the next argument.
        auto patched = storage::save_elements_patch(*area, opened->board, {note("mine2", "and a patch", 51)},
                                                    {}, std::nullopt);
        ASSERT_TRUE(patched.ok()) << patched.error();
        EXPECT_TRUE(*patched);
    }
    // After a restart: the registries are gone, the files are read again.
    for (const auto& c : cases) {
        // All boards are forgotten before the first one is opened again, so the loop below cannot
        // be served from what the saves left in memory.
        storage::forget_board(c.id);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto opened = storage::get_board(*area, c.id);
        ASSERT_TRUE(opened.ok()) << opened.error();
        std::set<std::string> ids;
        for (const auto& e : *opened->elements) {
            ids.insert(e.id());
            // Each element read back from disk has to pass the same validation as a save,
            // including the one that arrived with bad values.
            EXPECT_TRUE(storage::validate_element(e).ok()) << storage::validate_element(e).error();
        }
        EXPECT_TRUE(ids.contains("mine") && ids.contains("mine2"));
        // The bad element must still be there in each case that had one. Dropping it would also
        // satisfy the validation, but would lose the user's content.
        EXPECT_EQ(ids.contains("hostile"), !c.type.empty());
        EXPECT_TRUE(storage::validate_board_name(opened->board.name).ok());
    }
    // The boards now carry local edits on top of the adopted values, and a further pull has to
    // cope with them without an item error.
    auto third = pull();
    ASSERT_TRUE(third.ok()) << third.error();
    EXPECT_TRUE(third->errors.empty()) << cloud::sync::serialize_sync_result(*third);
}
