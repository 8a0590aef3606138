// The full sync through `sync_all`, by name through the dispatcher, signed in through this case's
// keyring, against the stand-in over real HTTP, on real data areas in temporary directories.
#include "cloud/auth/account.h"
#include "cloud/client/listing.h"
#include "cloud/full_sync/full_sync.h"
#include "cloud/full_sync/pending_deletes.h"
#include "cloud/full_sync/sort_key_push.h"
#include "cloud/offline_queue/connectivity.h"
#include "cloud/pull/pull.h"
#include "cloud/push/encoding.h"
#include "cloud/sync/sync_guard.h"
#include "cloud_full_sync/sync_device.h"
#include "core/atomic_write.h"
#include "sync_state/sync_state.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace tobrel;
using namespace tobrel::testing;
using model::Element;

namespace {

// Saves a board holding a single note, whose text is the board's name, and returns the board's id.
// One name goes in, so the list that comes back has one entry and the lambda can ignore its index.
std::string make_board(Device& a, const std::string& name) {
    return make_boards(a.area(), {name}, [&](int) { return std::vector<Element>{note("n0", name, 0)}; })
        .at(0);
}

// Copies the events out under the sink's lock, since a cycle on another thread may still be adding
// to them. The non-throwing parse turns unreadable text into a value that is no object, so such
// payloads, and events without a "phase" such as the renewed token's, are passed over.
std::vector<Json> progress(Device& a) {
    std::vector<Json> out;
    std::lock_guard lock(a.commands.events->m);
    for (const auto& p : a.commands.events->payloads) {
        auto v = Json::parse(p, nullptr, false);
        if (v.is_object() && v.contains("phase"))
            out.push_back(std::move(v));
    }
    return out;
}

// Read as this process's readers read it: under the sync-state lock, which the cycle's lastSyncAt
// write (finished after the reply) holds from before the reply until its file is in place.
Json sync_state_json(Device& a) {
    std::lock_guard lock(sync_state::SYNC_STATE_LOCK);
    std::ifstream in(a.area().root / "sync-state.json");
    return Json::parse(in);
}

} // namespace

// Device B of a case: runs only when a case started this program as the other device.
TEST(OtherDevice, Sync) {
    const char* dir = std::getenv(OTHER_DEVICE_DIR_VAR);
    if (!dir)
        GTEST_SKIP() << "runs only as the other device of a case";
    storage::set_app_data_dir(dir);
    // Only the directory variable decides whether this test runs. Once it is set, the user and the
    // arguments must be set too, because both are turned into strings without a null check; empty
    // arguments are allowed and read as {}.
    ASSERT_TRUE(storage::set_current_user(std::string(std::getenv(OTHER_DEVICE_USER_VAR))).ok());
    Dispatch commands{dir};
    const auto args = Json::parse(std::string(std::getenv(OTHER_DEVICE_ARGS_VAR)).empty()
                                      ? std::string("{}")
                                      : std::string(std::getenv(OTHER_DEVICE_ARGS_VAR)));
    if (args.value("autoDelete", false)) {
        ASSERT_TRUE(call_command(*commands.d, "set_auto_delete_orphaned_boards", R"({"enabled":true})").ok);
    }
    // The other device's own edits, saved through its store before it syncs.
    auto area = *storage::resolve_data_area();
    // Each edit names a board, a note and the new text. The patch carries just the changed note,
    // so the board's other elements are not part of the save. An edit whose note id matches
    // nothing saves nothing and fails nothing.
    for (const auto& e : args.value("edits", Json::array())) {
        auto doc = storage::read_board_file(e.at("board").get<std::string>());
        ASSERT_TRUE(doc.ok()) << doc.error();
        for (auto& el : doc->elements)
            if (auto* n = el.as<model::NoteElement>(); n && n->id == e.at("note").get<std::string>()) {
                n->content = e.at("text").get<std::string>();
                ASSERT_TRUE(storage::save_elements_patch(area, doc->board, {el}, {}, std::nullopt).ok());
            }
    }
    auto r = commands.sync_all();
    Json out;
    out["ok"] = r.ok;
    // A successful body is JSON and is stored parsed; a failed one is stored as plain text, so the
    // file stays valid JSON either way.
    out["reply"] = r.ok ? Json::parse(r.body) : Json(r.body);
    // The stream is a temporary, so the file is flushed and closed when this statement ends. A
    // failed ASSERT further up returns before this point and leaves no reply.json.
    std::ofstream(std::filesystem::path(dir) / "reply.json") << out.dump();
}

TEST(FullSync, ChangedBoardsGoUpFiveAtATimeInListOrderWithProgressAndLastSyncAt) {
    Device a;
    std::vector<std::string> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(make_board(a, "Board " + std::to_string(i)));
    // Slow saves, so that the batch's bound shows in the stand-in's gauge.
    a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/upsert_board_atomic"}, {"count", 0}},
                       {{"type", "delay"}, {"ms", 150}, {"count", 0}});
    const Json reply = a.sync();
    ASSERT_EQ(reply.at("success"), true) << reply.dump();
    EXPECT_TRUE(reply.at("errors").empty()) << reply.dump();
    const Json gauges = a.tenant.gauges();
    ASSERT_TRUE(gauges.contains("POST /rest/v1/rpc/upsert_board_atomic")) << gauges.dump();
    const auto& saves = gauges.at("POST /rest/v1/rpc/upsert_board_atomic");
    EXPECT_EQ(saves.at("count"), 12);
    // Five is the bound itself. The lower limit of two shows that saves really overlapped, without
    // which a purely serial upload would satisfy the upper limit as well.
    EXPECT_LE(saves.at("peak").get<int>(), 5);
    EXPECT_GE(saves.at("peak").get<int>(), 2);
    // More boards are in work than five, but at no moment are more than five requests of any
    // kind on the way (a request ending in the millisecond another starts is not counted twice).
    std::vector<std::pair<std::string, int>> edges;
    for (const auto& e : a.tenant.requests()) {
        // Sign-in traffic and other paths do not count towards the limit, so the sweep keeps to
        // the REST calls.
        if (e.at("path").get<std::string>().rfind("/rest/v1/", 0) != 0)
            continue;
        ASSERT_TRUE(e.at("end").is_string()) << e.dump();
        edges.emplace_back(e.at("start").get<std::string>(), 1);
        edges.emplace_back(e.at("end").get<std::string>(), -1);
    }
    // Sweeps over the start and end times: each start adds one, each end takes one away. At equal
    // times the pair's second value decides, and -1 sorts before +1. A request from .100 to .250
    // and another starting at .250 give +1, -1, +1, so the running sum peaks at 1, not 2.
    std::sort(edges.begin(), edges.end());
    int in_flight = 0, most = 0;
    for (const auto& [at, step] : edges)
        most = std::max(most, in_flight += step);
    EXPECT_LE(most, 5);
    for (const auto& b : a.list().boards)
        EXPECT_TRUE(b.synced) << b.id;

    // The pull's events, then upload 0/12, one per board (1..12), then complete 0/0.
    const auto events = progress(a);
    // Starts at the end of the list, so that with no upload event at all the size check below
    // fails and stops the test before anything is indexed.
    std::size_t first_upload = events.size();
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].at("phase") == "upload") {
            first_upload = i;
            break;
        }
    // Fourteen is the opening 0/12, twelve events for the boards and the closing "complete".
    ASSERT_EQ(events.size(), first_upload + 14) << Json(events).dump();
    for (std::size_t i = 0; i < first_upload; ++i)
        EXPECT_EQ(events[i].at("phase"), "download") << events[i].dump();
    EXPECT_EQ(events[first_upload], (Json{{"phase", "upload"}, {"current", 0}, {"total", 12}}));
    // Boards finish in any order, so the events are compared as sets. Twelve distinct whole
    // numbers with smallest 1 and largest 12 can only be 1 to 12, each reported once.
    std::set<int> currents;
    std::set<std::string> items;
    for (std::size_t i = first_upload + 1; i < first_upload + 13; ++i) {
        EXPECT_EQ(events[i].at("phase"), "upload");
        EXPECT_EQ(events[i].at("total"), 12);
        currents.insert(events[i].at("current").get<int>());
        items.insert(events[i].at("currentItem").get<std::string>());
    }
    EXPECT_EQ(currents.size(), 12u);
    EXPECT_EQ(*currents.begin(), 1);
    EXPECT_EQ(*currents.rbegin(), 12);
    EXPECT_EQ(items, std::set<std::string>(ids.begin(), ids.end()));
    EXPECT_EQ(events.back(), (Json{{"phase", "complete"}, {"current", 0}, {"total", 0}}));
    EXPECT_EQ(sync_state_json(a).at("lastSyncAt"), reply.at("syncedAt"));

    // Nothing changed since: the next cycle only lists, sends no upload event and still completes.
    a.tenant.clear_faults();
    // Both logs must be emptied first; the first cycle's saves and upload events would otherwise
    // be taken for the idle cycle's.
    a.tenant.clear_requests();
    a.commands.events->payloads.clear();
    const Json idle = a.sync();
    EXPECT_EQ(idle.at("success"), true) << idle.dump();
    for (const auto& e : a.tenant.requests())
        EXPECT_TRUE(e.at("method") == "GET" &&
                    e.at("path").get<std::string>().rfind("/rest/v1/boards?", 0) == 0)
            << e.at("method") << " " << e.at("path");
    const auto idle_events = progress(a);
    for (const auto& e : idle_events)
        EXPECT_NE(e.at("phase"), "upload") << e.dump();
    ASSERT_FALSE(idle_events.empty());
    EXPECT_EQ(idle_events.back(), (Json{{"phase", "complete"}, {"current", 0}, {"total", 0}}));

    // The list settled: a cycle with nothing to change in it does not write it again, and still
    // records its time.
    const auto list_stamp = file_stamp(a.area().boards_json());
    // Makes sure there is a stamp to compare, so that the equality after the next cycle says
    // something about a real file.
    ASSERT_TRUE(list_stamp);
    const Json again = a.sync();
    EXPECT_EQ(again.at("success"), true) << again.dump();
    EXPECT_EQ(file_stamp(a.area().boards_json()), list_stamp);
    EXPECT_EQ(sync_state_json(a).at("lastSyncAt"), again.at("syncedAt"));
}

TEST(FullSync, ASecondWholeSyncOrABoardPushRunningRefusesTheCycle) {
    Device a;
    const std::string id = make_board(a, "Held");
    a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/upsert_board_atomic"}},
                       {{"type", "hold"}});
    Json first;
    std::thread t([&] { first = a.sync(); });
    // Once the save is held, the first cycle is certainly inside its upload and still owns the
    // whole-sync guard. Calling the second sync earlier would leave it to chance which of the two
    // is refused.
    ASSERT_TRUE(a.tenant.wait_for_holds(1));
    const auto refused = a.commands.sync_all();
    EXPECT_FALSE(refused.ok);
    // The error travels as a JSON string, so the quotation marks belong to the expected body.
    EXPECT_EQ(refused.body, "\"Sync already in progress or individual boards are being synced\"");
    a.tenant.release(a.tenant.holds().at(0).at("id").get<std::string>());
    // The first cycle's reply is written by the other thread and may be read only after this join.
    t.join();
    EXPECT_EQ(first.at("success"), true) << first.dump();

    // Now the other way round: no cycle runs, but a single board's guard is held until the end of
    // the test, and that alone must refuse the cycle.
    auto board_guard = cloud::sync::try_begin_board_sync(id);
    ASSERT_TRUE(board_guard.has_value());
    const auto while_board = a.commands.sync_all();
    EXPECT_EQ(while_board.body, "\"Sync already in progress or individual boards are being synced\"");
    // A refused cycle must not leave the flag set, or each later sync in this process would be
    // refused as well.
    EXPECT_FALSE(cloud::sync::SYNC_IN_PROGRESS.load());
}

TEST(FullSync, QueuedBoardDeletesAreSettledOneByOne) {
    Device a;
    // Rows in the cloud: one to delete, one answered 500, one the owner rule refuses.
    std::vector<std::string> cloud;
    for (const char* name : {"gone", "flaky", "foreign"}) {
        const std::string id = make_board(a, name);
        cloud.push_back(id);
    }
    // The boards must have rows in the cloud before their deletes are queued. The ids stay in
    // creation order: cloud[0] is "gone", cloud[1] "flaky", cloud[2] "foreign".
    ASSERT_EQ(a.sync().at("success"), true);
    ASSERT_EQ(a.tenant.sql("select count(*)::int as n from boards").at(0).at("n"), 3);
    const std::string missing = "0f0e0d0c-0000-4000-8000-000000000001";
    a.tenant.add_fault({{"method", "PATCH"}, {"pathPattern", "id=eq\\." + cloud[1]}},
                       {{"type", "reply"}, {"status", 500}, {"body", R"({"message":"boom"})"}});
    a.tenant.add_fault(
        {{"method", "PATCH"}, {"pathPattern", "id=eq\\." + cloud[2]}},
        {{"type", "reply"},
         {"status", 403},
         {"body",
          R"({"code":"42501","details":null,"hint":null,"message":"Only the board owner may change boards.deleted_at"})"}});
    // Hold the first delete so another entry can be queued while the step runs.
    a.tenant.add_fault({{"method", "PATCH"}, {"pathPattern", "id=eq\\." + cloud[0]}}, {{"type", "hold"}});

    const auto state_file = a.area().root / "sync-state.json";
    using sync_state::PendingOperation;
    // Five of the seven entries are board deletes, the ones the step works on. The update and the
    // element delete share ids with them, which shows that entries are chosen by operation and
    // kind and not by id alone.
    const std::vector<PendingOperation> queued{
        {"delete", "board", cloud[0], "2026-01-01T00:00:00+00:00", std::nullopt},
        {"update", "board", cloud[1], "2026-01-01T00:00:00+00:00", std::nullopt},
        {"delete", "board", cloud[1], "2026-01-01T00:00:01+00:00", std::nullopt},
        {"delete", "board", cloud[2], "2026-01-01T00:00:02+00:00", cloud[2]},
        {"delete", "board", "../x", "2026-01-01T00:00:03+00:00", std::nullopt},
        {"delete", "board", missing, "2026-01-01T00:00:04+00:00", std::nullopt},
        {"delete", "element", "e1", "2026-01-01T00:00:05+00:00", cloud[0]},
    };
    for (const auto& op : queued)
        ASSERT_TRUE(sync_state::append_pending_operation(state_file, op).ok());
    a.tenant.clear_requests();

    auto logs = capture_logs();
    Json reply;
    std::thread t([&] { reply = a.sync(); });
    ASSERT_TRUE(a.tenant.wait_for_holds(1));
    const PendingOperation meanwhile{"delete", "board", "late-one", "2026-01-01T00:00:09+00:00",
                                     std::nullopt};
    // The step has already taken its entries from the queue and waits on its first PATCH. This one
    // lands in the file behind its back, so writing back the list it read at the start would lose
    // it.
    ASSERT_TRUE(sync_state::append_pending_operation(state_file, meanwhile).ok());
    a.tenant.release(a.tenant.holds().at(0).at("id").get<std::string>());
    t.join();
    // Log capture ends only after the join, so that the cycle's last lines are still recorded.
    log::set_outputs({});

    EXPECT_EQ(reply.at("boardsDeleted"), 1) << reply.dump();
    // One PATCH each, in queue order; none for the unusable id.
    std::vector<std::string> patched;
    for (const auto& e : a.logged("PATCH", "/rest/v1/boards?"))
        patched.push_back(e.at("path"));
    // Five deletes minus "../x", which is dropped before any request. "late-one" has no PATCH
    // either, as it came after the step had read the queue.
    ASSERT_EQ(patched.size(), 4u);
    EXPECT_NE(patched[0].find(cloud[0]), std::string::npos);
    EXPECT_NE(patched[1].find(cloud[1]), std::string::npos);
    EXPECT_NE(patched[2].find(cloud[2]), std::string::npos);
    EXPECT_NE(patched[3].find(missing), std::string::npos);
    const auto rows = a.tenant.sql("select id, deleted_at is not null as deleted from boards order by name");
    for (const auto& r : rows)
        EXPECT_EQ(r.at("deleted"), r.at("id") == cloud[0]) << r.dump();

    // Kept: the 500; untouched: the other kinds; preserved: the entry queued meanwhile.
    auto state = sync_state::load_sync_state(state_file);
    ASSERT_TRUE(state.ok());
    // From the seven entries, the soft-deleted board, the 403, the unusable id and the board
    // without a row are gone. The remaining ones keep their order, with the late entry last.
    EXPECT_EQ(state->pendingOperations,
              (std::vector<PendingOperation>{queued[1], queued[2], queued[6], meanwhile}));
    EXPECT_EQ(logs->count("Processing 5 pending board delete(s)"), 1u);
    EXPECT_EQ(logs->count("Processed 1 pending board delete(s)"), 1u);
    EXPECT_EQ(logs->count("Dropping a pending delete with an unusable board id ../x"), 1u);
    EXPECT_EQ(
        logs->count("Dropping the pending delete of board " + cloud[2] + ": the cloud refuses it for good"),
        1u);
    EXPECT_EQ(logs->count("Dropping the pending delete of board " + missing + ": the cloud has no board row"),
              1u);
    EXPECT_EQ(logs->count("Failed to soft-delete board " + cloud[1] + " in cloud"), 1u);
}

TEST(FullSync, RemovingSettledEntriesTakesTheFirstEqualOneEach) {
    TempDir tmp;
    const auto file = tmp / "sync-state.json";
    using sync_state::PendingOperation;
    // The two differ only in their last field, which is enough to make them different entries.
    const PendingOperation x{"delete", "board", "b1", "t", std::nullopt},
        y{"delete", "board", "b1", "t", "b1"};
    for (const auto& op : {x, x, y, x})
        ASSERT_TRUE(sync_state::append_pending_operation(file, op).ok());
    // Each requested entry removes at most one match. From x, x, y, x the x takes the first,
    // leaving x, y, x; the first y leaves x, x; the second y finds nothing, which is not an error.
    ASSERT_TRUE(cloud::full_sync::remove_pending_operations(file, {x, y, y}).ok());
    EXPECT_EQ(sync_state::load_sync_state(file)->pendingOperations, (std::vector<PendingOperation>{x, x}));

    using O = cloud::full_sync::PendingDeleteOutcome;
    // Settled means the entry may leave the queue: soft-deleted and dropped both do, kept does
    // not. Only the soft-deleted one adds to the count reported to the user, hence two settled but
    // one counted.
    const auto tally =
        cloud::full_sync::tally_pending_deletes({{x, O::SoftDeleted}, {y, O::Kept}, {x, O::Dropped}});
    EXPECT_EQ(tally.soft_deleted, 1u);
    EXPECT_EQ(tally.settled, (std::vector<PendingOperation>{x, x}));
}

TEST(FullSync, OversizedBoardFilesAreReportedAndNotUploaded) {
    Device a;
    const std::string big = make_board(a, "Big");
    const std::string at_bound = make_board(a, "At the bound");
    const auto dir = *a.area().boards_dir();
    // One byte over the bound: sparse, never opened. At the bound: a readable board padded with blanks.
    std::filesystem::resize_file(dir / ("board-" + big + ".json"), 134'217'729);
    {
        const auto path = dir / ("board-" + at_bound + ".json");
        const auto size = std::filesystem::file_size(path);
        // Append mode keeps the board's JSON at the front. Blanks after a JSON value are still
        // valid JSON, so the file reaches exactly 134,217,728 bytes (128 MiB) and can be read. The
        // block closes the stream, so the size checked next is final.
        std::ofstream out(path, std::ios::app);
        out << std::string(134'217'728 - size, ' ');
    }
    ASSERT_EQ(std::filesystem::file_size(dir / ("board-" + at_bound + ".json")), 134'217'728u);
    // The bound is inclusive: a file of exactly that size passes and one byte more is reported. An
    // id without a file and an unusable id are left out of the result without an error.
    EXPECT_EQ(cloud::full_sync::find_oversized_board_files(dir, {at_bound, big, "no-file", "../x"}),
              std::vector<std::string>{big});

    const Json reply = a.sync();
    // The big board is reported in a list of its own, by id and name, and not among the errors;
    // its neighbour still goes up in the same cycle.
    EXPECT_EQ(reply.at("oversizedBoardFiles"), (Json::array({{{"boardId", big}, {"boardName", "Big"}}})))
        << reply.dump();
    EXPECT_TRUE(reply.at("errors").empty()) << reply.dump();
    EXPECT_EQ(a.tenant.sql("select name from boards"), (Json::array({{{"name", "At the bound"}}})));
    std::filesystem::remove(dir / ("board-" + at_bound + ".json"));
    std::filesystem::remove(dir / ("board-" + big + ".json"));
}

TEST(FullSync, ConnectivityFollowsCyclesThatReachTheBackend) {
    Device a;
    auto& tracker = cloud::offline_queue::CONNECTIVITY_TRACKER;
    // The tracker is shared by the whole process, so the test sets a known state before it counts
    // failures.
    tracker.set_online(true);
    make_board(a, "One");
    // Signed out: three failed cycles go offline.
    ASSERT_TRUE(cloud::clear_credentials_with_timeout().ok());
    cloud::reset_refresh_state();
    for (int i = 0; i < 3; ++i) {
        const auto r = a.commands.sync_all();
        EXPECT_FALSE(r.ok);
        // The first two failures (i = 0 and 1) leave the tracker online; the third switches it to
        // offline.
        EXPECT_EQ(tracker.is_online(), i < 2) << i;
    }
    EXPECT_EQ(tracker.failure_count(), 3u);
    a.sign_in();
    EXPECT_EQ(a.sync().at("success"), true);
    EXPECT_TRUE(tracker.is_online());
    // One cycle that reaches the backend clears the whole count, so the second half of the test
    // again needs three failures to go offline.
    EXPECT_EQ(tracker.failure_count(), 0u);

    // Backend unreachable with a fresh token: the cycles return results, yet count as failed.
    make_board(a, "Two");
    setenv(cloud::SUPABASE_URL_VAR, "http://127.0.0.1:9", 1);
    for (int i = 0; i < 3; ++i) {
        const Json r = a.sync();
        // Unlike the signed-out cycles above, these give a reply with success false in place of a
        // command error, so the tracker cannot go by the command's outcome alone.
        EXPECT_EQ(r.at("success"), false) << r.dump();
        EXPECT_EQ(tracker.is_online(), i < 2) << i;
    }
    // The failed cycles must not replace the earlier time with null; the field may be absent or
    // hold a value.
    EXPECT_FALSE(sync_state_json(a).contains("lastSyncAt") && sync_state_json(a).at("lastSyncAt").is_null());
    setenv(cloud::SUPABASE_URL_VAR, a.tenant.url().c_str(), 1);
    const Json clean = a.sync();
    EXPECT_EQ(clean.at("success"), true) << clean.dump();
    for (const auto& b : a.list().boards)
        EXPECT_TRUE(b.synced) << b.name;
    EXPECT_TRUE(tracker.is_online());
    EXPECT_EQ(tracker.failure_count(), 0u);
}

TEST(FullSync, SortKeysGoUpInChunksAndSettleOnlyTheKeysStillHeld) {
    Device a;
    auto area = a.area();
    // 2,500 pending boards whose rows exist in the cloud, the stand-in applying every second key.
    a.tenant.sql("insert into boards (id, user_id, name) select 'c' || g, $1::uuid, 'B' || g from "
                 "generate_series(1, 2500) g",
                 Json::array({a.user.id}));
    a.tenant.settings({{"sortKeysPartial", true}});
    storage::BoardList list;
    for (int i = 1; i <= 2500; ++i) {
        model::Board b;
        b.id = "b" + std::to_string(i);
        b.name = "B" + std::to_string(i);
        b.cloud_id = "c" + std::to_string(i);
        b.synced = true;
        // Builds "a", one of 62 characters and a last digit from 1 to 9, so no key ends in zero.
        // Board 1 gets "a12" and board 2500 gets "aK8", as 2500 % 62 is 20 and 2500 % 9 + 1 is 8.
        // Keys repeat after 558 boards, which does no harm here.
        b.sort_key =
            "a" + std::string(1, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"[i % 62]) +
            std::to_string(i % 9 + 1);
        // The boards count as synced; just their place in the list is still owed to the cloud, and
        // this mark is what the push settles.
        b.placement_pending = true;
        list.boards.push_back(b);
    }
    // Not offered: another account's board, a malformed key, a board without a cloud row.
    model::Board foreign = list.boards[0], malformed = list.boards[1], local = list.boards[2];
    foreign.id = "foreign", foreign.user_id = "someone-else", foreign.cloud_id = "cf";
    // The key "a10" ends in zero, which makes it malformed. The warning checked at the end names
    // this board and key.
    malformed.id = "malformed", malformed.sort_key = "a10", malformed.cloud_id = "cm";
    local.id = "local", local.cloud_id.reset();
    for (const auto& b : {foreign, malformed, local})
        list.boards.push_back(b);
    ASSERT_TRUE(
        storage::update_board_list(area, [&](storage::BoardListEdit& e) { return e.write(list); }).ok());
    // The list has 2,503 boards; the three added last must not be among the offers.
    const auto offers = cloud::full_sync::collect_sort_key_offers(list, {}, a.user.id);
    ASSERT_EQ(offers.size(), 2500u);

    // The first call is held while the user moves board b1 again.
    a.tenant.add_fault({{"method", "POST"}, {"path", "/rest/v1/rpc/set_board_sort_keys"}},
                       {{"type", "hold"}});
    auto logs = capture_logs();
    auto token = a.user.access_token;
    auto config = cloud::load_cloud_config();
    ASSERT_TRUE(config.ok());
    Result<void> pushed = {};
    std::thread t([&] { pushed = cloud::full_sync::push_board_sort_keys(area, token, *config, list, {}); });
    ASSERT_TRUE(a.tenant.wait_for_holds(1));
    // Changes the stored list only. The push still works from the list it was handed, where b1 has
    // the key "a12", so on settling it meets "a0V" in the file and must leave that board pending.
    ASSERT_TRUE(storage::update_board_list(area, [&](storage::BoardListEdit& e) -> Result<void> {
                    auto l = *e.load();
                    storage::find_board(l.boards, "b1")->sort_key = "a0V";
                    return e.write(l);
                }).ok());
    a.tenant.release(a.tenant.holds().at(0).at("id").get<std::string>());
    t.join();
    log::set_outputs({});
    ASSERT_TRUE(pushed.ok()) << pushed.error();

    const auto calls = a.logged("POST", "/rest/v1/rpc/set_board_sort_keys");
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::size_t> sizes;
    for (const auto& c : calls)
        sizes.push_back(Json::parse(c.at("body").get<std::string>()).at("p_items").size());
    // Chunks hold at most 1,000 items, so 2,500 offers make two full calls and one of 500.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
    EXPECT_EQ(Json::parse(calls[2].at("body").get<std::string>()).at("p_items").back(),
              (Json{{"id", "c2500"}, {"sort_key", list.boards[2499].sort_key.value()}}));
    const auto after = a.list();
    for (const auto& b : after.boards) {
        const bool stays = b.id == "b1" || b.id == "foreign" || b.id == "malformed" || b.id == "local";
        // Refused keys lose their mark just like applied ones, because the cloud's key will
        // replace them. The mark stays on b1, whose key changed during the call, and on the three
        // boards that were never offered.
        EXPECT_EQ(b.placement_pending.has_value(), stays) << b.id;
    }
    EXPECT_EQ(storage::find_board(after.boards, "b1")->sort_key, "a0V");
    // Every second item refused: 1,250 refused, and b1 (first, applied) left out of the count.
    EXPECT_EQ(logs->count("Pushed 1249 board sort key(s)"), 1u);
    EXPECT_EQ(
        logs->count("1250 board sort key(s) were refused by the server and will be replaced by the cloud's"),
        1u);
    EXPECT_EQ(logs->count("Not offering board malformed's malformed sort key a10 to the server"), 1u);
}

TEST(FullSync, SortKeysStopForGoodWhenTheProcedureIsMissing) {
    Device a;
    auto area = a.area();
    storage::BoardList list;
    model::Board b;
    b.id = "b1", b.name = "B", b.cloud_id = "c1", b.synced = true, b.sort_key = "a0",
    b.placement_pending = true;
    list.boards = {b};
    ASSERT_TRUE(
        storage::update_board_list(area, [&](storage::BoardListEdit& e) { return e.write(list); }).ok());
    auto config = cloud::load_cloud_config();
    struct Case {
        std::string body;
        bool stops;
    };
    // The order matters, since the flag stays set once raised. The first answer has the right code
    // but does not name the procedure, so it is an ordinary error. The second names it, with the
    // letter case of code and name changed, and the push ends without error and raises the flag.
    for (const Case& c :
         {Case{R"({"code":"PGRST202","message":"nothing here"})", false},
          Case{R"({"code":"pgrst202","message":"Could not find the function public.SET_BOARD_SORT_KEYS"})",
               true}}) {
        a.tenant.add_fault({{"path", "/rest/v1/rpc/set_board_sort_keys"}},
                           {{"type", "reply"}, {"status", 404}, {"body", c.body}});
        const auto r = cloud::full_sync::push_board_sort_keys(area, a.user.access_token, *config, list, {});
        EXPECT_EQ(r.ok(), c.stops) << c.body;
        EXPECT_EQ(cloud::BOARDS_SORT_KEY_MISSING.load(), c.stops);
    }
    a.tenant.clear_requests();
    // With the flag up, the push succeeds without sending anything, and the board keeps its
    // pending mark.
    EXPECT_TRUE(cloud::full_sync::push_board_sort_keys(area, a.user.access_token, *config, list, {}).ok());
    EXPECT_TRUE(a.logged("POST", "/rest/v1/rpc/set_board_sort_keys").empty());
    EXPECT_EQ(a.list().boards[0].placement_pending, true);
    // The flag belongs to the process; left set, it would silently stop the sort key push in tests
    // that run later.
    cloud::BOARDS_SORT_KEY_MISSING.store(false);
}

TEST(FullSync, ASignOutMidCycleStopsItBeforeItsNextWrite) {
    Device a;
    for (int i = 0; i < 8; ++i)
        make_board(a, "Board " + std::to_string(i));
    // Taken before the sign-out, because the sync state checked at the end is the one in the
    // account's own directory.
    const auto root = a.area().root;
    // The first five saves are held while the user signs out.
    const std::string rule = a.tenant.add_fault(
        {{"method", "POST"}, {"path", "/rest/v1/rpc/upsert_board_atomic"}, {"count", 0}}, {{"type", "hold"}});
    app::Reply reply;
    std::thread t([&] { reply = a.commands.sync_all(); });
    ASSERT_TRUE(a.tenant.wait_for_holds(5));
    // Signed out as the app does it (the stored session goes too, so a restore the held boards'
    // later steps make cannot sign the user in again); the boards stay where they are.
    ASSERT_TRUE(cloud::local_sign_out(*a.commands.events, [](EventSink&) {}).ok());
    // Given the rule's id in place of a single hold's, this lets go all five saves together.
    a.tenant.release(rule);
    t.join();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "\"" + std::string(cloud::pull::AREA_CHANGED_MESSAGE) + "\"");
    const Json state = Json::parse(std::ifstream(root / "sync-state.json"));
    EXPECT_FALSE(state.contains("lastSyncAt") && !state.at("lastSyncAt").is_null()) << state.dump();
    // Nothing of the account reached the signed-out area, and boards not yet started were not sent.
    EXPECT_FALSE(std::filesystem::exists(*storage::local_data_dir() / "boards.json"));
    // The five saves already on the way still complete in the cloud; the sign-out stops only what
    // would come after them.
    EXPECT_EQ(a.tenant.sql("select count(*)::int as n from boards").at(0).at("n"), 5);
    // The three boards in work that waited for a turn to send never sent.
    EXPECT_EQ(a.logged("POST", "/rest/v1/rpc/upsert_board_atomic").size(), 5u);
}

// The cycle reads the session while it does its local reads; without one it still fails with the
// session's text, whatever else is missing, and sends and writes nothing.
TEST(FullSync, WithoutAStoredSessionTheCycleFailsWithItsTextAndSendsAndWritesNothing) {
    struct Case {
        const char* name;
        bool delete_queued;
        bool configured;
    };
    for (const Case& c : {Case{"nothing queued", false, true}, Case{"a delete queued", true, true},
                          Case{"no configuration either", true, false}}) {
        SCOPED_TRACE(c.name);
        Device a;
        const std::string id = make_board(a, "Unsynced");
        const auto root = a.area().root;
        if (c.delete_queued)
            ASSERT_TRUE(sync_state::append_pending_operation(
                            root / "sync-state.json",
                            {"delete", "board", id, "2026-01-01T00:00:00+00:00", std::nullopt})
                            .ok());
        // A file that does not exist reads as an empty string, so the comparison also covers a
        // sync-state.json that was not there before and must not appear with content.
        auto bytes = [&](const char* file) {
            std::ifstream in(root / file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string state_before = bytes("sync-state.json"), list_before = bytes("boards.json");
        ASSERT_TRUE(cloud::clear_credentials_with_timeout().ok());
        cloud::reset_refresh_state();
        // With the address missing as well, two things are wrong at once, and the session's
        // message must be the one that comes out.
        if (!c.configured)
            unsetenv(cloud::SUPABASE_URL_VAR);
        a.tenant.clear_requests();

        EXPECT_EQ(error_text(*a.commands.d, "sync_all", "{}"), cloud::NOT_AUTHENTICATED_MESSAGE);
        EXPECT_TRUE(a.tenant.requests().empty()) << a.tenant.requests().size();
        EXPECT_EQ(bytes("sync-state.json"), state_before);
        EXPECT_EQ(bytes("boards.json"), list_before);
    }
}

// A stored token about to expire is renewed once, at the cycle's first need of it, and the whole
// cycle (the queued delete, the pull, the upload) runs on the new one.
TEST(FullSync, AnExpiringStoredTokenIsRenewedOnceAndTheCycleRunsOnTheNewOne) {
    Device a;
    const std::string gone = make_board(a, "Gone");
    // Gives the first board a row in the cloud, so that deleting it afterwards leaves a
    // soft-delete for the next cycle to send.
    ASSERT_EQ(a.sync().at("success"), true);
    make_board(a, "Kept");
    ASSERT_TRUE(storage::delete_board(a.area(), gone).ok()); // queues its soft-delete
    // Keeps the user's real tokens and moves only the stored expiry to 60 seconds from now, near
    // enough to count as expiring while the refresh token can still be used.
    cloud::StoredCredentials expiring{
        a.user.id, a.user.access_token, a.user.refresh_token,
        format_rfc3339(std::chrono::system_clock::now() + std::chrono::seconds(60)), a.user.email};
    ASSERT_TRUE(cloud::store_credentials_with_timeout(expiring).ok());
    cloud::reset_refresh_state();
    a.tenant.clear_requests();
    a.commands.events->payloads.clear();

    const Json r = a.sync();
    EXPECT_EQ(r.at("success"), true) << r.dump();
    EXPECT_EQ(r.at("boardsDeleted"), 1) << r.dump();
    // The delete, the pull and the upload all need a token, yet only one renewal may go out. The
    // renewal turns the refresh token over, so the steps have to share its result.
    EXPECT_EQ(a.logged("POST", "/auth/v1/token").size(), 1u);
    auto stored = cloud::read_stored_credentials();
    ASSERT_TRUE(stored.ok()) << stored.error();
    ASSERT_TRUE(stored->access_token && stored->refresh_token && stored->expires_at);
    EXPECT_NE(*stored->refresh_token, a.user.refresh_token); // the stand-in turns it over at each use
    EXPECT_FALSE(cloud::is_token_expiring(stored->expires_at)) << *stored->expires_at;
    std::size_t announced = 0;
    for (const auto& p : a.commands.events->payloads)
        if (p == "{\"access_token\":\"" + *stored->access_token + "\"}")
            ++announced;
    EXPECT_EQ(announced, 1u);
    for (const auto& b : a.list().boards)
        EXPECT_TRUE(b.synced) << b.name;
    // Every request after the renewal carried a session the backend took.
    for (const auto& e : a.tenant.requests())
        EXPECT_NE(e.at("status"), 401) << e.dump();
}
